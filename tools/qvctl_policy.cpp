/*
 * Builds a Group Policy template from the settings catalogue and turns a setting's lock and site
 * default into text. WriteTemplate fills two XML trees side by side, the ADMX with policies and
 * the ADML with the strings and presentations those policies refer to, and saves them at the end.
 * The ids in the one must match the ids in the other, so both sides derive them from the same
 * helpers and prefixes. The text functions at the end ask the policy store on each call and share
 * ValueText with the template.
 */
#include "qvctl_policy.h"

#include <windows.h>
#include <shlobj.h>

#include <tinyxml.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "model/catalogue.h"
#include "qvctl_text.h"
#include "store/policy.h"

namespace qvctl::policy {

namespace {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;
using QuorvelSettings::SettingTraits;

// The identity of the template: Group Policy tells ADMX files apart by their target namespace, and
// two files declaring the same one collide.
constexpr const char* kNamespace = "Velkorcomputer.Policies.QuorvelSettings";
constexpr const char* kAdmxSchema = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions";

// The settings the component takes from the policy key: every Boolean, LongInt and Float.
bool InTemplate(int s) { return QuorvelSettings::IsPolicyType(kCatalogue[s].type); }

// A published range whose minimum is above its maximum would refuse every value: no bounds.
bool HasRange(const SettingTraits& t) {
    // Equal bounds still count as a range: 5 to 5 is true, 1 to 0 is false. A NaN bound compares
    // false, so it also means no range.
    switch (t.type) {
        case kQvSetT_LongInt: return t.min.l <= t.max.l;
        case kQvSetT_Float: return t.min.f <= t.max.f;
        default: return false;
    }
}

// to_chars gives the shortest text that reads back as the same float, with a point in any locale:
// 0.1f becomes "0.1". That text fits easily in 32 bytes. It has no terminating zero, hence the
// string is built up to r.ptr.
std::string FloatText(float f) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, f);
    return std::string(buffer, r.ptr);
}

// The type decides which member of the value is read, so `t` must be the traits of the setting `v`
// belongs to. Types outside the three give an empty string.
std::string ValueText(const SettingTraits& t, const QuorvelSettings::SettingValue& v) {
    switch (t.type) {
        case kQvSetT_Boolean: return v.b ? "true" : "false";
        case kQvSetT_LongInt: return std::to_string(v.l);
        case kQvSetT_Float: return FloatText(v.f);
        default: return "";
    }
}

std::string Name(int s) { return Utf8(kCatalogue[s].name); }
std::string DeviceText(const SettingTraits& t) { return Utf8(QuorvelSettings::DeviceName(t.device)); }
std::string ClassText(const SettingTraits& t) { return Utf8(QuorvelSettings::ClassName(t.cls)); }
// Used both to declare a category and to point a policy at its parent. If the two spellings
// differed, the parentCategory reference would name nothing.
std::string CategoryOf(const char* tree, const SettingTraits& t) {
    return std::string(tree) + "_" + DeviceText(t) + "_" + ClassText(t);
}
std::string SubkeyPath(const wchar_t* subkey) {
    return Utf8(QuorvelSettings::PolicyKeyPath()) + "\\" + Utf8(subkey);
}

// LinkEndChild takes ownership of the new element, so the document frees it and callers must not
// delete what they get back.
TiXmlElement* Add(TiXmlNode* parent, const char* name) {
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}
void AddText(TiXmlNode* parent, const char* name, const std::string& text) {
    Add(parent, name)->LinkEndChild(new TiXmlText(text));
}
// The reference form ADMX uses for ADML entries: table "string" and id "S_X" give "$(string.S_X)".
std::string Ref(const char* table, const std::string& id) { return "$(" + std::string(table) + "." + id + ")"; }

// Begins with a space because it is appended to a finished sentence. With bounds 0 and 100 it
// reads " Published range: 0 to 100."; a Boolean adds nothing.
std::string RangeText(const SettingTraits& t) {
    if (t.type == kQvSetT_Boolean) return "";
    if (!HasRange(t)) return " The catalogue publishes no usable range for this setting, so none is enforced.";
    return " Published range: " + ValueText(t, t.min) + " to " + ValueText(t, t.max) + ".";
}

std::string ValueHelp(const SettingTraits& t) {
    switch (t.type) {
        case kQvSetT_Boolean: return " Checked is on, cleared is off.";
        case kQvSetT_Float: return " Enter a decimal number such as -6.5.";
        default: return "";
    }
}

// The policy elements: one value named by the setting's storage name.
void AddElements(TiXmlElement* policy, int s) {
    // The id "Value" is what the refId in AddPresentation points to. The two switches must stay in
    // step: boolean with checkBox, decimal with decimalTextBox, text with textBox.
    const SettingTraits& t = kCatalogue[s];
    TiXmlElement* elements = Add(policy, "elements");
    const std::string valueName = Name(s);
    switch (t.type) {
        case kQvSetT_Boolean: {
            TiXmlElement* b = Add(elements, "boolean");
            b->SetAttribute("id", "Value");
            b->SetAttribute("valueName", valueName);
            // Both states are spelled out, so a cleared box in an enabled policy stores an
            // explicit 0 instead of leaving the choice to the editor.
            Add(Add(b, "trueValue"), "decimal")->SetAttribute("value", "1");
            Add(Add(b, "falseValue"), "decimal")->SetAttribute("value", "0");
            break;
        }
        case kQvSetT_LongInt: {
            TiXmlElement* d = Add(elements, "decimal");
            d->SetAttribute("id", "Value");
            d->SetAttribute("valueName", valueName);
            // A decimal element holds an unsigned 32-bit number: a negative bound cannot be said.
            if (HasRange(t) && t.min.l >= 0) {
                d->SetAttribute("minValue", std::to_string(t.min.l));
                d->SetAttribute("maxValue", std::to_string(t.max.l));
            } else {
                // The bounds are written even when there is no usable range, because the ADMX
                // schema otherwise caps a decimal at 9999. A published range of -10 to 10 lands
                // here, one of 0 to 10 above.
                d->SetAttribute("minValue", "0");
                d->SetAttribute("maxValue", "4294967295");
            }
            break;
        }
        // Floats come here. ADMX has no element for fractions, so the value is entered and stored
        // as text, and `required` makes the editor refuse an empty box.
        default: {
            TiXmlElement* x = Add(elements, "text");
            x->SetAttribute("id", "Value");
            x->SetAttribute("valueName", valueName);
            x->SetAttribute("required", "true");
            break;
        }
    }
}

void AddPresentation(TiXmlElement* table, int s) {
    const SettingTraits& t = kCatalogue[s];
    TiXmlElement* p = Add(table, "presentation");
    // One presentation serves both trees: the locked and the default policy of a setting refer to
    // the same "P_" id.
    p->SetAttribute("id", "P_" + Name(s));
    const std::string label = Name(s);
    switch (t.type) {
        case kQvSetT_Boolean: {
            TiXmlElement* c = Add(p, "checkBox");
            c->SetAttribute("refId", "Value");
            c->LinkEndChild(new TiXmlText(label));
            break;
        }
        case kQvSetT_LongInt: {
            TiXmlElement* d = Add(p, "decimalTextBox");
            d->SetAttribute("refId", "Value");
            // The box holds unsigned numbers, so a negative default is shown as 0: -5 becomes 0, 7
            // stays 7.
            d->SetAttribute("defaultValue", std::to_string(t.def.l >= 0 ? t.def.l : 0));
            d->LinkEndChild(new TiXmlText(label));
            break;
        }
        default: {
            TiXmlElement* x = Add(p, "textBox");
            x->SetAttribute("refId", "Value");
            // A textBox takes its label and default as child elements, unlike the two controls
            // above, whose label is their own text.
            AddText(x, "label", label);
            AddText(x, "defaultValue", FloatText(t.def.f));
            break;
        }
    }
}

// Lets unique_ptr close the file on each way out of Save. unique_ptr does not call it for a null
// pointer.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool Save(TiXmlDocument& doc, const std::wstring& path) {
    // Binary mode keeps the line breaks as the printer makes them; text mode would turn each
    // "\r\n" into "\r\r\n".
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"wb"));
    if (!file) return false;
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    printer.SetLineBreak("\r\n");
    doc.Accept(&printer);
    return std::fwrite(printer.CStr(), 1, printer.Size(), file.get()) == printer.Size();
}

struct Tree {
    const char* name;       // category and policy-name prefix
    const wchar_t* subkey;  // below the policy key
    const char* display;
};
// Each policy is written once per row. The subkey pointers are compared by address in
// WriteTemplate, so a row must use the constant itself and not a copy of its text.
constexpr Tree kTrees[] = {
    {"Locked", QuorvelSettings::kPolicyLockedKey, "Locked settings"},
    {"Defaults", QuorvelSettings::kPolicyDefaultsKey, "Site defaults"},
};

}  // namespace

int WriteTemplate(const std::wstring& outDir) {
    const std::wstring languageDir = outDir + L"\\en-US";
    // Creates the missing parents too, so this one call also makes outDir. The function wants a
    // fully qualified path. A folder that already exists is fine, and a second run goes on to
    // rewrite the files.
    const int made = SHCreateDirectoryExW(nullptr, languageDir.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
        Err("cannot create %s (error %d)\n", Utf8(languageDir).c_str(), made);
        return 1;
    }

    TiXmlDocument admx, adml;
    admx.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    adml.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));

    TiXmlElement* definitions = Add(&admx, "policyDefinitions");
    definitions->SetAttribute("xmlns", kAdmxSchema);
    definitions->SetAttribute("revision", "1.0");
    definitions->SetAttribute("schemaVersion", "1.0");
    TiXmlElement* namespaces = Add(definitions, "policyNamespaces");
    TiXmlElement* target = Add(namespaces, "target");
    target->SetAttribute("prefix", "quorvel");
    target->SetAttribute("namespace", kNamespace);
    // The revision the ADML must at least have; it goes with the `revision` set on
    // policyDefinitionResources below.
    Add(definitions, "resources")->SetAttribute("minRequiredRevision", "1.0");
    TiXmlElement* supported = Add(Add(definitions, "supportedOn"), "definitions");
    TiXmlElement* support = Add(supported, "definition");
    support->SetAttribute("name", "SUPPORTED_Component");
    support->SetAttribute("displayName", Ref("string", "SUPPORTED_Component"));

    TiXmlElement* resources = Add(&adml, "policyDefinitionResources");
    resources->SetAttribute("xmlns", kAdmxSchema);
    resources->SetAttribute("revision", "1.0");
    resources->SetAttribute("schemaVersion", "1.0");
    AddText(resources, "displayName", "Audio settings component");
    AddText(resources, "description", "Locks and site defaults of the audio settings component, generated from its catalogue.");
    TiXmlElement* inner = Add(resources, "resources");
    TiXmlElement* strings = Add(inner, "stringTable");
    TiXmlElement* presentations = Add(inner, "presentationTable");
    std::set<std::string> stringIds;
    auto addString = [&](const std::string& id, const std::string& text) {
        // The first text for an id wins and later ones are dropped, which keeps the ids in the
        // string table unique.
        if (!stringIds.insert(id).second) return;
        TiXmlElement* e = Add(strings, "string");
        e->SetAttribute("id", id);
        e->LinkEndChild(new TiXmlText(text));
    };
    addString("SUPPORTED_Component", "The audio settings component, version 1.1.2 and later");

    // Categories: the component, its two trees, and below each one per device and class.
    TiXmlElement* categories = Add(definitions, "categories");
    // Adds the category and its display string together, so the "Cat_" reference has its entry in
    // the ADML. A null parent makes a top-level category.
    auto addCategory = [&](const std::string& name, const std::string& display, const char* parent) {
        TiXmlElement* c = Add(categories, "category");
        c->SetAttribute("name", name);
        c->SetAttribute("displayName", Ref("string", "Cat_" + name));
        if (parent) Add(c, "parentCategory")->SetAttribute("ref", parent);
        addString("Cat_" + name, display);
    };
    addCategory("QuorvelSettings", "Audio settings component", nullptr);
    for (const Tree& tree : kTrees) {
        addCategory(tree.name, tree.display, "QuorvelSettings");
        // Many settings share a device and class, so this set lets each pair through once per
        // tree. Pairs without a setting in the template get no category.
        std::set<std::string> made;
        for (int s = 0; s < kSettingCount; ++s) {
            if (!InTemplate(s)) continue;
            const SettingTraits& t = kCatalogue[s];
            const std::string name = CategoryOf(tree.name, t);
            if (made.insert(name).second) addCategory(name, DeviceText(t) + " - " + ClassText(t), tree.name);
        }
    }

    TiXmlElement* policies = Add(definitions, "policies");
    for (int s = 0; s < kSettingCount; ++s) {
        if (!InTemplate(s)) continue;
        const SettingTraits& t = kCatalogue[s];
        const std::string name = Name(s);
        // The name string and the presentation are added once per setting, outside the loop over
        // the trees. One setting thus yields one of each, but two policies.
        addString("S_" + name, name);
        AddPresentation(presentations, s);
        const std::string facts = " (" + Utf8(QuorvelSettings::TypeName(t.type)) + ", " + DeviceText(t) + ", " +
                                  ClassText(t) + "; catalogue default " + ValueText(t, t.def) + ")." + RangeText(t) +
                                  ValueHelp(t);
        for (const Tree& tree : kTrees) {
            // The tree prefix keeps policy names unique: setting X gives Locked_X and Defaults_X.
            // Both show the same display name and are told apart by their category.
            const std::string policyName = std::string(tree.name) + "_" + name;
            TiXmlElement* p = Add(policies, "policy");
            p->SetAttribute("name", policyName);
            p->SetAttribute("class", "Machine");
            p->SetAttribute("displayName", Ref("string", "S_" + name));
            p->SetAttribute("explainText", Ref("string", "E_" + policyName));
            p->SetAttribute("presentation", Ref("presentation", "P_" + name));
            // Both policies write the same value name, and only the subkey differs. The class
            // "Machine" puts the key under HKEY_LOCAL_MACHINE.
            p->SetAttribute("key", SubkeyPath(tree.subkey));
            Add(p, "parentCategory")->SetAttribute("ref", CategoryOf(tree.name, t));
            Add(p, "supportedOn")->SetAttribute("ref", "SUPPORTED_Component");
            AddElements(p, s);
            // Compares pointers, not text. It holds because kTrees was filled from this same
            // constant.
            const std::string what = tree.subkey == QuorvelSettings::kPolicyLockedKey
                                         ? "Holds " + name + " at the value entered; users and applications cannot change it"
                                         : "Replaces the catalogue default of " + name +
                                               " with the value entered; users may still change it";
            addString("E_" + policyName, what + facts);
        }
    }

    const std::wstring admxPath = outDir + L"\\QuorvelSettings.admx";
    const std::wstring admlPath = languageDir + L"\\QuorvelSettings.adml";
    // The ADML is tried only after the ADMX has been saved, so a failure of the second leaves the
    // first on disk.
    if (!Save(admx, admxPath) || !Save(adml, admlPath)) {
        Err("cannot write the template into %s\n", Utf8(outDir).c_str());
        return 1;
    }
    Out("wrote %s and %s\n", Utf8(admxPath).c_str(), Utf8(admlPath).c_str());
    return 0;
}

std::string LockText(int setting) {
    QuorvelSettings::SettingValue v{};
    // `v` counts only when the call returns true; the "-" stands for no lock and keeps it distinct
    // from a real value such as 0 or false.
    if (!QuorvelSettings::Policy::Locked(setting, &v)) return "-";
    return ValueText(kCatalogue[setting], v) + " (locked by policy)";
}

std::string SiteDefaultText(int setting) {
    QuorvelSettings::SettingValue v{};
    if (!QuorvelSettings::Policy::SiteDefault(setting, &v)) return "-";
    return ValueText(kCatalogue[setting], v);
}

std::string LockedWhy(int setting) {
    QuorvelSettings::SettingValue held{};
    // Callers test the result for emptiness: RunWritable takes a non-empty text as the reason a
    // write is refused.
    if (!QuorvelSettings::Policy::Locked(setting, &held)) return "";
    return "locked by policy, held at " + ValueText(kCatalogue[setting], held);
}

}  // namespace qvctl::policy
