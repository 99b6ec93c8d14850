// The administrative template as `qvctl policy template` writes it, read back with TinyXML
// and checked against the catalogue and the policy key the component reads.
#include <windows.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "model/catalogue.h"
#include "tests/support/process.h"
#include "store/policy.h"
#include "tests/support/child.h"
#include "tests/support/debug_output.h"

namespace {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }  // ASCII names and paths

// Lets unique_ptr close a C file. It calls the deleter only for a pointer that is not null, so a
// failed open is never passed to fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Parses a file; the document's error text when it is not well-formed XML.
std::string Load(const std::wstring& path, TiXmlDocument& doc) {
    // Opened here because the path is wide; TinyXML then reads from the open file.
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
    if (!file) return "cannot open " + Narrow(path);
    if (!doc.LoadFile(file.get())) return std::string(doc.ErrorDesc()) + " at row " + std::to_string(doc.ErrorRow());
    return "";
}

// The shortest text that reads back as the same float: -6.5 gives "-6.5" and 0.1f gives "0.1".
// to_chars writes no terminating zero, so the string is built from the two pointers.
std::string FloatText(float f) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, f);
    return std::string(buffer, r.ptr);
}

// Every "$(table.id)" reference in the attributes below `e`.
void CollectReferences(const TiXmlElement* e, std::multimap<std::string, std::string>& refs) {
    // Matches only when the reference is the whole attribute value: "$(string.E_x)" gives the
    // table "string" and the id "E_x". Static, so that the recursion does not compile it again for
    // each element.
    static const std::regex pattern(R"(^\$\((string|presentation)\.([^)]+)\)$)");
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        std::smatch m;
        // A named copy, because the match results point into this string until the pair is stored.
        const std::string value = a->ValueStr();
        if (std::regex_match(value, m, pattern)) refs.emplace(m[1], m[2]);
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) CollectReferences(c, refs);
}

// Runs qvctl once for the suite and keeps both parsed files for the tests to read. Parse errors
// are stored as text, and each test asserts that they are empty before it touches a document.
class PolicyTemplate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = qvtest::BesideSelf(L"policy-template");
        const qvtest::ProcessResult r = qvtest::RunProcess(
            qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"policy", L"template", L"--out", dir_}));
        ASSERT_EQ(0u, r.exitCode) << r.out << r.err;
        // The two files belong together: the first holds the policies, the second, in the folder
        // of its language, the texts and presentations they refer to.
        admxError_ = Load(dir_ + L"\\QuorvelSettings.admx", admx_);
        admlError_ = Load(dir_ + L"\\en-US\\QuorvelSettings.adml", adml_);
    }

    static inline std::wstring dir_;
    static inline TiXmlDocument admx_, adml_;
    static inline std::string admxError_, admlError_;
};

TEST_F(PolicyTemplate, BothFilesAreWellFormedAndEveryReferenceResolves) {
    // Has to come first, as the root elements used below exist only in a document that was parsed.
    ASSERT_EQ("", admxError_);
    ASSERT_EQ("", admlError_);
    const TiXmlElement* resources = adml_.RootElement()->FirstChildElement("resources");
    ASSERT_TRUE(resources);
    std::set<std::string> strings, presentations;
    // insert tells through its second member whether the id was new, so a repeated id fails at
    // once.
    for (const TiXmlElement* s = resources->FirstChildElement("stringTable")->FirstChildElement("string"); s;
         s = s->NextSiblingElement("string"))
        EXPECT_TRUE(strings.insert(s->Attribute("id")).second) << "string id twice: " << s->Attribute("id");
    for (const TiXmlElement* p = resources->FirstChildElement("presentationTable")->FirstChildElement("presentation"); p;
         p = p->NextSiblingElement("presentation"))
        presentations.insert(p->Attribute("id"));

    std::multimap<std::string, std::string> refs;
    CollectReferences(admx_.RootElement(), refs);
    // Without any reference the loop below would pass without checking a thing.
    ASSERT_FALSE(refs.empty());
    for (const auto& [table, id] : refs) {
        // The pattern lets through only "string" and "presentation", so whatever is not the first
        // is the second.
        const auto& ids = table == "string" ? strings : presentations;
        EXPECT_TRUE(ids.count(id)) << table << "." << id << " is missing from the ADML";
    }

    // Every category a policy or category names as parent is declared.
    std::set<std::string> categories;
    const TiXmlElement* root = admx_.RootElement();
    for (const TiXmlElement* c = root->FirstChildElement("categories")->FirstChildElement("category"); c;
         c = c->NextSiblingElement("category"))
        categories.insert(c->Attribute("name"));
    for (const char* section : {"categories", "policies"}) {
        for (const TiXmlElement* e = root->FirstChildElement(section)->FirstChildElement(); e; e = e->NextSiblingElement()) {
            // An element without a parentCategory is skipped; only a parent that is named has to
            // be declared.
            if (const TiXmlElement* parent = e->FirstChildElement("parentCategory")) {
                EXPECT_TRUE(categories.count(parent->Attribute("ref"))) << parent->Attribute("ref");
            }
        }
    }
}

// Each policy writes one value the component reads: the key of its tree, a setting's storage
// name, the element its type needs, and the published range (no bounds where it is inverted).
TEST_F(PolicyTemplate, EveryPolicyNamesASettingWhereTheComponentReadsItWithItsRange) {
    ASSERT_EQ("", admxError_);
    ASSERT_EQ("", admlError_);
    std::map<std::string, std::string> explain;
    // Maps each string id to its text, so that the loop can find a policy's explanation by name.
    // GetText gives null for an empty element, which a std::string must not be built from.
    for (const TiXmlElement* s = adml_.RootElement()->FirstChildElement("resources")->FirstChildElement("stringTable")
                                     ->FirstChildElement("string");
         s; s = s->NextSiblingElement("string"))
        explain[s->Attribute("id")] = s->GetText() ? s->GetText() : "";

    const std::string root = Narrow(QuorvelSettings::PolicyKeyPath());
    // Maps the full registry key of a policy to the short name of its tree. A policy with some
    // other key is not found here and ends the test.
    const std::map<std::string, std::string> trees = {{root + "\\Locked", "Locked"}, {root + "\\Defaults", "Defaults"}};
    // The settings seen so far in each tree. A setting may occur once under Locked and once under
    // Defaults, but not twice in the same one.
    std::map<std::string, std::set<int>> covered;
    int inverted = 0;
    for (const TiXmlElement* p = admx_.RootElement()->FirstChildElement("policies")->FirstChildElement("policy"); p;
         p = p->NextSiblingElement("policy")) {
        const std::string name = p->Attribute("name");
        SCOPED_TRACE(name);
        const auto tree = trees.find(p->Attribute("key"));
        // An ASSERT, because the iterator is dereferenced further down.
        ASSERT_NE(trees.end(), tree) << p->Attribute("key");
        EXPECT_STREQ("Machine", p->Attribute("class"));
        const TiXmlElement* element = p->FirstChildElement("elements")->FirstChildElement();
        ASSERT_TRUE(element);
        // One policy sets one value, so there is no second element.
        EXPECT_FALSE(element->NextSiblingElement());
        const std::string valueName = element->Attribute("valueName");
        const int setting = QuorvelSettings::FindSettingByName(std::wstring(valueName.begin(), valueName.end()).c_str());
        // Stops on a name the catalogue does not know, since a negative result would index before
        // its start.
        ASSERT_GE(setting, 0) << valueName;
        EXPECT_TRUE(covered[tree->second].insert(setting).second) << "twice in one tree";
        const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
        // A minimum above the maximum means that the setting has no published range. Bounds sit in
        // the long or the float fields according to the type; for a Boolean the result is not
        // used.
        const bool hasRange = t.type == kQvSetT_LongInt ? t.min.l <= t.max.l : t.min.f <= t.max.f;
        // The explanation's id is the policy's name after "E_". An unknown id gives an empty text,
        // in which the range of a float is then not found.
        const std::string& text = explain["E_" + name];
        switch (t.type) {
            case kQvSetT_Boolean:
                EXPECT_EQ("boolean", element->ValueStr());
                break;
            case kQvSetT_LongInt:
                EXPECT_EQ("decimal", element->ValueStr());
                // Without a range the element spans all that a DWORD can hold, from 0 to
                // 4294967295, which is 2 to the power of 32 less 1.
                EXPECT_EQ(hasRange ? std::to_string(t.min.l) : "0", element->Attribute("minValue"));
                EXPECT_EQ(hasRange ? std::to_string(t.max.l) : "4294967295", element->Attribute("maxValue"));
                break;
            case kQvSetT_Float:
                // A float is typed in as text, an element checked here for no bounds, so its range
                // has to stand in the explanation: for -6.5 to 6.5 that would be "Published range:
                // -6.5 to 6.5."
                EXPECT_EQ("text", element->ValueStr());
                if (hasRange) {
                    EXPECT_NE(std::string::npos,
                              text.find("Published range: " + FloatText(t.min.f) + " to " + FloatText(t.max.f) + "."))
                        << text;
                } else {
                    EXPECT_EQ(std::string::npos, text.find("Published range")) << text;
                }
                break;
            default:
                ADD_FAILURE() << "an array or string setting in the template";
        }
        // Booleans are left out, as their range says nothing here.
        if (!hasRange && t.type != kQvSetT_Boolean) ++inverted;
    }
    EXPECT_EQ(8, inverted);  // the four inverted ranges, in both trees

    // Collects from the catalogue the settings that a policy can hold. Comparing whole sets works
    // both ways: a setting missing from a tree fails, and so does one that should not be there.
    std::set<int> scalars;
    for (int s = 0; s < kSettingCount; ++s)
        if (QuorvelSettings::IsPolicyType(kCatalogue[s].type)) scalars.insert(s);
    EXPECT_EQ(scalars, covered["Locked"]);
    EXPECT_EQ(scalars, covered["Defaults"]);
}

// What qvctl says of a setting an administrator locked, and of one with a site default, with
// the policy values left as the policy engine leaves them (reg.exe, 64-bit view).
TEST(PolicyVerbs, WritableAndDescribeShowTheLockAndTheSiteDefault) {
    const std::wstring root = L"HKLM\\" + std::wstring(QuorvelSettings::PolicyKeyPath());
    auto reg = [](const std::vector<std::wstring>& args) {
        std::vector<std::wstring> all = args;
        // Appended to each call, so that reg.exe writes to the 64-bit view even when it is itself
        // a 32-bit program.
        all.push_back(L"/reg:64");
        return qvtest::RunProcess(qvtest::CommandLine(L"reg.exe", all)).exitCode;
    };
    auto qvctl = [](const std::vector<std::wstring>& args) {
        return qvtest::RunProcess(qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), args));
    };
    // Starts without policy values from an earlier run; there may be none, so the result is not
    // checked.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, QuorvelSettings::PolicyKeyPath());
    // The float is stored as text, the way the template's text element would write it, while the
    // whole number 12 below is a REG_DWORD.
    ASSERT_EQ(0u, reg({L"add", root + L"\\Locked", L"/v", L"kQvSet_GainDBCenter", L"/t", L"REG_SZ", L"/d", L"-6.5", L"/f"}));
    ASSERT_EQ(0u, reg({L"add", root + L"\\Defaults", L"/v", L"kQvSet_PulsegridBarCount", L"/t", L"REG_DWORD", L"/d", L"12", L"/f"}));

    qvtest::ProcessResult r = qvctl({L"writable", L"GainDBCenter"});
    EXPECT_NE(std::string::npos, r.out.find("not writable (locked by policy, held at -6.5)")) << r.out;
    // A site default only replaces the starting value, so the setting has to remain writable.
    r = qvctl({L"writable", L"PulsegridBarCount"});
    EXPECT_NE(std::string::npos, r.out.find("kQvSet_PulsegridBarCount: writable")) << r.out;

    r = qvctl({L"describe", L"GainDBCenter"});
    EXPECT_NE(std::string::npos, r.out.find("policy lock      -6.5 (locked by policy)")) << r.out;
    r = qvctl({L"describe", L"PulsegridBarCount"});
    EXPECT_NE(std::string::npos, r.out.find("site default     12")) << r.out;
    // The ten spaces matter. The line of the site default has five after the same word, so this
    // search cannot be satisfied by that line.
    EXPECT_NE(std::string::npos, r.out.find("default          12")) << r.out;  // the traits' default

    // The doctor lists both and reports a value the component ignores, without failing.
    ASSERT_EQ(0u, reg({L"add", root + L"\\Locked", L"/v", L"kQvSet_RenderMute", L"/t", L"REG_SZ", L"/d", L"on", L"/f"}));
    // Now three values are present: a valid lock, a valid default and a text that RenderMute does
    // not accept.
    r = qvctl({L"doctor"});
    EXPECT_NE(std::string::npos, r.out.find("kQvSet_GainDBCenter is locked by policy at -6.5")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("kQvSet_PulsegridBarCount has the site default 12")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Locked\\kQvSet_RenderMute ignored")) << r.out;

    // The component reports it once in the debugger output, however often it reads the policy.
    const qvtest::DebugRun run = qvtest::RunUnderDebugger(
        qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"get", L"RenderMute", L"GainDBCenter", L"RenderMute"}));
    EXPECT_EQ(0u, run.exitCode);
    int reports = 0;
    // Each comparison adds 0 or 1, so this counts the lines that carry the report.
    for (const std::string& line : run.lines) reports += line.find("Locked\\kQvSet_RenderMute ignored") != std::string::npos;
    // RenderMute is asked for twice within one process, with another setting in between, and still
    // only one line may appear.
    EXPECT_EQ(1, reports);
    // The lock would otherwise stay in force for whatever reads the settings next on this machine.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, QuorvelSettings::PolicyKeyPath());
}

}  // namespace
