#include "qvctl_check.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "files/numbers.h"
#include "files/text.h"
#include "model/bank.h"
#include "model/catalogue.h"
#include "qvctl_text.h"
#include "setting_rules.h"

namespace qvctl {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;

namespace {

constexpr char kRootName[] = "ZORPGSettings";
constexpr char kSettingsName[] = "Settings";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// True when the whole text (blanks around it aside) is one number of the form the reader
// converts; the reader itself converts the longest valid prefix and ignores the rest.
bool IsWholeNumber(const std::string& text, bool integer) {
    const std::string t = Trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    if (integer)
        std::strtol(t.c_str(), &end, 0);
    else
        std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && errno != ERANGE;
}

class Checker {
public:
    explicit Checker(FileCheck& out) : out_(out) {}

    void Problem(const TiXmlNode* at, const std::string& message, int brokenRule = -1) {
        out_.problems.push_back({at ? at->Row() : 0, message, brokenRule});
    }

    // The number a load reads from a Value attribute (the reader's own conversions), and
    // what is wrong with its text.
    double ReadValue(const TiXmlElement& e, const std::string& what, bool integer) {
        const std::string* text = e.Attribute(std::string("Value"));
        if (!text) {
            Problem(&e, what + " has no Value; a load takes it as 0");
            return 0;
        }
        double read;
        if (integer) {
            char* end = nullptr;
            const long l = std::strtol(text->c_str(), &end, 0);
            read = end == text->c_str() ? 0 : l;
        } else {
            read = QuorvelSettings::Files::ReadNumber(text->c_str(), text->size());
        }
        if (!IsWholeNumber(*text, integer)) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.9g", read);
            Problem(&e, what + " Value " + Quoted(*text) + " is not " + (integer ? "an integer" : "a number") +
                            "; a load takes it as " + shown);
        }
        return read;
    }

    void Scalar(const TiXmlElement& e, int setting, const std::string& name) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
        const double read = ReadValue(e, name, t.type == kQvSetT_LongInt);
        SettingValue value;
        value.type = t.type;
        if (t.type == kQvSetT_Boolean) return;  // any number: 0 is false, others true
        if (t.type == kQvSetT_Float) {
            const float f = static_cast<float>(read);
            if (!std::isfinite(f)) {
                Problem(&e, name + " Value is not finite as a float; a load refuses the whole file");
                return;
            }
            value.real = f;
        } else {
            value.integer = static_cast<long>(read);
        }
        if (const std::string refusal = RuleRefusal(setting, value); !refusal.empty()) Problem(&e, refusal, setting);
    }

    void FloatArray(const TiXmlElement& e, const std::string& name) {
        const std::string* count = e.Attribute(std::string("Count"));
        size_t elems = 0;
        for (const TiXmlElement* x = e.FirstChildElement("Elem"); x; x = x->NextSiblingElement("Elem")) {
            ++elems;
            const float f = static_cast<float>(ReadValue(*x, name + " entry " + std::to_string(elems), false));
            if (!std::isfinite(f)) Problem(x, name + " entry " + std::to_string(elems) + " is not finite as a float; a load refuses the whole file");
        }
        if (elems == 0) {
            Problem(&e, name + " has no <Elem>; a load leaves the setting as it is");
            return;
        }
        if (!count || !IsWholeNumber(*count, true) || std::strtol(count->c_str(), nullptr, 10) < 0) {
            Problem(&e, name + " has no Count of entries, or one that is not a number");
            return;
        }
        const long wanted = std::strtol(count->c_str(), nullptr, 10);
        if (static_cast<size_t>(wanted) != elems)
            Problem(&e, name + " Count " + std::to_string(wanted) + " does not fit its " + std::to_string(elems) +
                            " <Elem>; a load takes " + std::to_string(wanted) + " entries" +
                            (static_cast<size_t>(wanted) > elems ? ", the missing ones as 0" : ", the rest ignored"));
    }

    void Bytes(const TiXmlElement& e, int setting, const std::string& name) {
        const std::string* text = e.Attribute(std::string("Value"));
        SettingValue value;
        value.type = kQvSetT_ByteArray;
        if (!text || !Base64Decode(Trimmed(*text), value.bytes)) {
            Problem(&e, name + " Value is not Base64");
            return;
        }
        if (const std::string refusal = RuleRefusal(setting, value); !refusal.empty()) Problem(&e, refusal, setting);
    }

    void Setting(const TiXmlElement& e, std::vector<int>& firstLine) {
        const std::string& element = e.ValueStr();
        const int setting = QuorvelSettings::FindSettingByName(Wide(element).c_str());
        const std::string name = "<" + element + ">";
        if (setting < 0) {
            const std::vector<std::string> close = ClosestSettings(element, 1);
            Problem(&e, name + " is no setting; a load ignores it" + (close.empty() ? "" : " (did you mean " + close[0] + "?)"));
            return;
        }
        if (!QuorvelSettings::IsTransferable(setting)) {
            Problem(&e, name + " is not carried in settings files; a load ignores it");
            return;
        }
        if (firstLine[setting]) {
            Problem(&e, "a second " + name + "; a load takes the one on line " + std::to_string(firstLine[setting]));
            return;
        }
        firstLine[setting] = e.Row();
        out_.carried[setting] = true;
        ++out_.settingsFound;
        switch (kCatalogue[setting].type) {
            case kQvSetT_Boolean:
            case kQvSetT_LongInt:
            case kQvSetT_Float: Scalar(e, setting, name); break;
            case kQvSetT_FloatArray: FloatArray(e, name); break;
            case kQvSetT_ByteArray: Bytes(e, setting, name); break;
            default: break;  // strings: any text
        }
    }

private:
    FileCheck& out_;
};

}  // namespace

FileCheck CheckSettingsDocument(std::string text) {
    FileCheck out;
    out.carried.assign(kSettingCount, false);
    Checker check(out);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.find('\0') != std::string::npos) {
        check.Problem(nullptr, "the file holds a zero byte before its end; a load reads only the text before it");
        text.resize(text.find('\0'));
    }
    // The reader takes text that is not UTF-8 one byte per character.
    if (!QuorvelSettings::Files::IsUtf8(text.data(), text.size()))
        text = QuorvelSettings::Files::Latin1ToUtf8(text.data(), text.size());
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        out.problems.push_back({document.ErrorRow(), std::string("not XML: ") + document.ErrorDesc() +
                                                         "; a load refuses the whole file"});
        return out;
    }
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        check.Problem(nullptr, "no root element; a load refuses the whole file");
        return out;
    }
    if (root->ValueStr() != kRootName)
        check.Problem(root, "the root is <" + root->ValueStr() + ">, not <" + kRootName + ">: no settings document");
    const TiXmlElement* settings = root->FirstChildElement(kSettingsName);
    if (!settings) {
        check.Problem(root, std::string("no <") + kSettingsName + "> element; a load resets every setting to its default");
        return out;
    }
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
        if (e != settings) check.Problem(e, "<" + e->ValueStr() + "> is no part of a settings document; a load ignores it");
    std::vector<int> firstLine(kSettingCount, 0);
    for (const TiXmlElement* e = settings->FirstChildElement(); e; e = e->NextSiblingElement()) check.Setting(*e, firstLine);
    std::stable_sort(out.problems.begin(), out.problems.end(),
                     [](const FileProblem& a, const FileProblem& b) { return a.line < b.line; });
    return out;
}

}  // namespace qvctl
