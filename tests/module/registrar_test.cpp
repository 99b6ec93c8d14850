// The registrar on its own: the script grammar (tables of good and bad scripts), the
// replacement variables, and runs against a scratch tree under HKCU.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "module/registrar.h"
#include "registry_helpers.h"

using namespace QuorvelSettings::Registrar;
using qvtest::KeyExists;
using qvtest::ReadValue;

namespace {

// Both sides of a comparison go through this, so that a failure prints readable text. Two
// different characters beyond ASCII both become '?' and would compare equal, so the expected texts
// in the tables keep to ASCII.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

// A canonical one-line form of a parsed script, to compare whole structures in a table.
std::wstring Data(const ScriptValue& v) {
    // The number is printed in decimal whatever the script's notation, so d 0x1F comes out as
    // d:31. Text is printed as parsed, without doubling its apostrophes again: a script's 'a''b'''
    // shows as s:'a'b''.
    if (v.type == REG_DWORD) return L"d:" + std::to_wstring(v.number);
    return (v.type == REG_EXPAND_SZ ? L"e:'" : L"s:'") + v.text + L"'";
}

// Recurses through the subkeys. Values are printed before subkeys whatever their order in the
// script, so this form does not show how the two were interleaved.
std::wstring Print(const ScriptKey& key) {
    std::wstring s;
    if (key.flag == KeyFlag::NoRemove) s += L"NoRemove ";
    if (key.flag == KeyFlag::ForceRemove) s += L"ForceRemove ";
    s += L"[" + key.name + L"]";
    // Printing depends on the flag and not on the text, which keeps an empty default apart from a
    // missing one: A = s '' gives [A]=s:'', a bare A gives [A].
    if (key.hasDefault) s += L"=" + Data(key.defaultValue);
    // A key with an empty body prints like a key without one, so the tables cannot tell A { } from
    // A.
    if (!key.values.empty() || !key.subkeys.empty()) {
        s += L"{";
        for (const ScriptValue& v : key.values)
            s += std::wstring(v.noRemove ? L"NoRemove " : L"") + L"val [" + v.name + L"]=" + Data(v) + L";";
        for (const ScriptKey& k : key.subkeys) s += Print(k) + L";";
        s += L"}";
    }
    return s;
}

std::wstring Print(const Script& script) {
    // Indexed by the numeric value of the root enumerator, so the order here has to follow that
    // enumeration. A root added there without a name here would read past the end of the table.
    static const wchar_t* const kRoots[] = {L"HKCR", L"HKCU", L"HKLM", L"HKU"};
    std::wstring s;
    for (const ScriptRoot& root : script.roots) {
        s += kRoots[static_cast<int>(root.root)];
        s += L"{";
        for (const ScriptKey& k : root.keys) s += Print(k) + L";";
        s += L"}";
    }
    return s;
}

}  // namespace

// Each row is parsed, printed back in the canonical form and compared as a single string, so one
// mismatch shows the whole structure that was built.
TEST(RegistrarParse, GoodScripts) {
    struct Case {
        const char* what;
        const wchar_t* text;
        const wchar_t* printed;
    } cases[] = {
        {"empty", L"", L""},
        {"blanks only", L" \r\n\t ", L""},
        {"one key", L"HKCR { Foo }", L"HKCR{[Foo];}"},
        {"long root names, any case", L"hkey_local_machine { A } HKEY_CURRENT_USER { B } hku { C } Hkcr { D }",
         L"HKLM{[A];}HKCU{[B];}HKU{[C];}HKCR{[D];}"},
        {"the class registration shape",
         L"HKCR\n{\n    NoRemove CLSID\n    {\n        ForceRemove {D7FA6489-FB64-494D-B96E-DC4D2ADC06E8} = s 'Ctrl Class'\n"
         L"        {\n            ForceRemove Programmable\n            InprocServer32 = s 'C:\\x\\y.dll'\n"
         L"            {\n                val ThreadingModel = s 'Both'\n            }\n"
         L"            TypeLib = s '{D8A53890-33A5-4754-B168-D4836D854675}'\n        }\n    }\n}\n",
         L"HKCR{NoRemove [CLSID]{ForceRemove [{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}]=s:'Ctrl Class'{"
         L"ForceRemove [Programmable];[InprocServer32]=s:'C:\\x\\y.dll'{val [ThreadingModel]=s:'Both';};"
         L"[TypeLib]=s:'{D8A53890-33A5-4754-B168-D4836D854675}';};};}"},
        {"value types and flags",
         L"HKLM { K { val A = s 'x' NoRemove val B = d '1' val C = d 0x1F val D = e '%SystemRoot%\\x' "
         L"val E = d 4294967295 val F = D '0' val G = S 'y' } }",
         L"HKLM{[K]{val [A]=s:'x';NoRemove val [B]=d:1;val [C]=d:31;val [D]=e:'%SystemRoot%\\x';"
         L"val [E]=d:4294967295;val [F]=d:0;val [G]=s:'y';};}"},
        {"keywords without regard to case", L"HKCR { noremove A { VAL v = s '1' } FORCEREMOVE B { nOrEmOvE Val w = s '2' } }",
         L"HKCR{NoRemove [A]{val [v]=s:'1';};ForceRemove [B]{NoRemove val [w]=s:'2';};}"},
        {"apostrophes doubled inside quotes", L"HKCR { 'it''s' = s 'a''b''' { val 'x y' = s '''' } }",
         L"HKCR{[it's]=s:'a'b''{val [x y]=s:''';};}"},
        {"quoted keywords are names", L"HKCR { 'NoRemove' { val 'val' = s 'val' } 'val' }",
         L"HKCR{[NoRemove]{val [val]=s:'val';};[val];}"},
        {"default value without a body, then a sibling", L"HKCR { A = s 'a' B = s 'b' { C } }",
         L"HKCR{[A]=s:'a';[B]=s:'b'{[C];};}"},
        {"empty data and empty body", L"HKCR { A = s '' { } }", L"HKCR{[A]=s:'';}"},
        {"no blanks needed around '=' and quotes", L"HKCR { A=s'x' { val B=d'1'} }", L"HKCR{[A]=s:'x'{val [B]=d:1;};}"},
        {"a byte order mark", L"\xFEFFHKCR { A }", L"HKCR{[A];}"},
        {"text across lines inside quotes", L"HKCR { A = s 'one\ntwo' }", L"HKCR{[A]=s:'one\ntwo';}"},
    };
    for (const Case& c : cases) {
        // Script and error record are new for each row, so nothing parsed for one row can leak
        // into the next.
        Script script;
        ParseError error;
        const HRESULT hr = Parse(c.text, script, &error);
        EXPECT_EQ(hr, S_OK) << c.what << ": " << Narrow(error.message) << " (line " << error.line << ")";
        // Compared even when Parse failed, since EXPECT does not stop the loop; the remaining rows
        // are still checked.
        EXPECT_EQ(Narrow(Print(script)), Narrow(c.printed)) << c.what;
    }
}

TEST(RegistrarParse, BadScriptsFailWithALineAndAReason) {
    std::wstring deep = L"HKCR {";
    // Together with the root's own brace this opens 41 levels, and the next loop closes 41. The
    // braces balance, so depth is the only thing left to complain about.
    for (int i = 0; i < 40; ++i) deep += L" K {";
    for (int i = 0; i < 41; ++i) deep += L" }";
    struct Case {
        const char* what;
        // An owning string, because the deeply nested script is built at run time while the other
        // rows are literals.
        std::wstring text;
        size_t line;
        const wchar_t* reason;  // part of the message
    } cases[] = {
        {"missing closing brace", L"HKCR { Foo", 1, L"missing '}'"},
        {"missing closing brace of a key", L"HKCR\n{\n  A\n  {\n    B\n}\n", 7, L"missing '}'"},
        {"no brace after the root", L"HKCR Foo }", 1, L"expected '{'"},
        {"unknown root", L"HKXX { }", 1, L"expected a root key"},
        {"a stray closing brace", L"HKCR { } }", 1, L"expected a root key"},
        {"braces stand alone", L"HKCR{ A }", 1, L"expected a root key"},
        {"a named value directly under a root", L"HKCR { val A = s 'x' }", 1, L"directly under a root"},
        {"ForceRemove on a value", L"HKCR { K { ForceRemove val A = s 'x' } }", 1, L"ForceRemove applies to keys"},
        {"unknown value type", L"HKCR { K = x 'y' }", 1, L"unknown value type 'x'"},
        {"a number that is none", L"HKCR { K = d 'abc' }", 1, L"no 32-bit unsigned number"},
        {"a number too large", L"HKCR { K = d '4294967296' }", 1, L"no 32-bit unsigned number"},
        {"a negative number", L"HKCR { K = d '-1' }", 1, L"no 32-bit unsigned number"},
        {"an empty number", L"HKCR { K = d '' }", 1, L"no 32-bit unsigned number"},
        {"a bare 0x", L"HKCR { K = d 0x }", 1, L"no 32-bit unsigned number"},
        {"unterminated quotes", L"HKCR {\n K = s 'unterminated }\n", 2, L"closing apostrophe"},
        {"type without data", L"HKCR { K = s }", 1, L"expected the data"},
        {"'=' without a type", L"HKCR { K = }", 1, L"expected a value type"},
        {"a value without a name", L"HKCR { K { val = s 'x' } }", 1, L"expected the name of a value"},
        {"a value with an empty name", L"HKCR { K { val '' = s 'x' } }", 1, L"needs a name"},
        {"a value without '='", L"HKCR { K { val A s 'x' } }", 1, L"expected '='"},
        {"a key without a name", L"HKCR { = s 'x' }", 1, L"expected the name of a key"},
        {"a key with an empty name", L"HKCR { '' }", 1, L"a key needs a name"},
        {"a flag without a key", L"HKCR { NoRemove }", 1, L"expected the name of a key"},
        {"a backslash in a key name", L"HKCR { 'Software\\Classes' }", 1, L"backslash"},
        {"nesting too deep", deep, 1, L"nested too deeply"},
        {"the error on its own line", L"HKCR\n{\n    A = q 'x'\n}\n", 3, L"unknown value type"},
    };
    for (const Case& c : cases) {
        Script script;
        ParseError error;
        EXPECT_EQ(Parse(c.text, script, &error), kScriptSyntaxError) << c.what;
        // A failed parse hands back no partial result. In "HKCR { } }" a complete root comes
        // before the stray brace, and even that one must not be left in the script.
        EXPECT_TRUE(script.roots.empty()) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << Narrow(error.message);
        // Only a part of the message is looked for, so the wording around it may change without
        // breaking the table.
        EXPECT_NE(error.message.find(c.reason), std::wstring::npos) << c.what << ": " << Narrow(error.message);
    }
    Script script;
    EXPECT_EQ(Parse(L"HKCR {", script, nullptr), kScriptSyntaxError) << "no error record wanted";
}

TEST(RegistrarParse, Substitution) {
    // Module carries its apostrophe doubled, ready for use between a script's quotes, and
    // Module_Raw carries it single. Substitute inserts both exactly as given and does no quoting
    // of its own.
    const std::vector<Replacement> replacements = {
        {L"APPID", L"{78F72667-1FAB-4136-96EB-BFC598177DE0}"},
        {L"Module", L"C:\\it''s\\x.dll"},
        {L"Module_Raw", L"C:\\it's\\x.dll"},
        {L"EMPTY", L""},
    };
    // Names match without regard to case, and a doubled percent sign yields a single one. So
    // %%APPID%% becomes the literal text %APPID% and is not replaced in turn.
    struct Good {
        const wchar_t* text;
        const wchar_t* expected;
    } good[] = {
        {L"", L""},
        {L"no variables", L"no variables"},
        {L"%APPID%", L"{78F72667-1FAB-4136-96EB-BFC598177DE0}"},
        {L"%appid%-%AppId%", L"{78F72667-1FAB-4136-96EB-BFC598177DE0}-{78F72667-1FAB-4136-96EB-BFC598177DE0}"},
        {L"'%MODULE%' %module_raw%", L"'C:\\it''s\\x.dll' C:\\it's\\x.dll"},
        {L"100%% sure %%APPID%%", L"100% sure %APPID%"},
        {L"[%EMPTY%]", L"[]"},
    };
    for (const Good& g : good) {
        std::wstring out;
        ParseError error;
        EXPECT_EQ(Substitute(g.text, replacements, out, &error), S_OK) << Narrow(g.text) << ": " << Narrow(error.message);
        EXPECT_EQ(Narrow(out), Narrow(g.expected)) << Narrow(g.text);
    }
    struct Bad {
        const wchar_t* text;
        size_t line;
        const wchar_t* reason;
    } bad[] = {
        {L"%UNKNOWN%", 1, L"unknown replacement variable %UNKNOWN%"},
        {L"a\nb %APPID", 2, L"without its closing"},
        {L"%MODULE %", 1, L"unknown replacement variable"},
        {L"\n\n%APP_ID%", 3, L"unknown"},
    };
    for (const Bad& b : bad) {
        std::wstring out;
        ParseError error;
        EXPECT_EQ(Substitute(b.text, replacements, out, &error), kScriptSyntaxError) << Narrow(b.text);
        EXPECT_EQ(error.line, b.line) << Narrow(b.text);
        EXPECT_NE(error.message.find(b.reason), std::wstring::npos) << Narrow(error.message);
    }
    // A path with an apostrophe survives the quoting of a script.
    Script script;
    // Substitution produces K = s 'C:\it''s\x.dll', and Parse folds the doubled apostrophe back
    // into one. With the single apostrophe of Module_Raw the quoted text would end after "it".
    std::wstring text;
    ASSERT_EQ(Substitute(L"HKCR { K = s '%Module%' }", replacements, text, nullptr), S_OK);
    ASSERT_EQ(Parse(text, script, nullptr), S_OK);
    EXPECT_EQ(Narrow(script.roots.at(0).keys.at(0).defaultValue.text), "C:\\it's\\x.dll");
}

namespace {

// The scripts below spell this key out as nested names instead of using the constant, so a new
// name has to be entered there as well.
const wchar_t kScratch[] = L"Software\\QvRegistrarTest";

// Gives each test an empty scratch key and an empty per-user class key. Both are removed before
// the test as well as after it, so that what an aborted run left behind cannot influence the
// result.
class RegistrarRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a tree
        // that could not be cleared.
        ASSERT_TRUE(qvtest::DeleteTree(HKEY_CURRENT_USER, kScratch));
        ASSERT_TRUE(qvtest::DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\QvRegistrarTestClass"));
    }
    void TearDown() override {
        qvtest::DeleteTree(HKEY_CURRENT_USER, kScratch);
        qvtest::DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\QvRegistrarTestClass");
    }
    static std::wstring Path(const wchar_t* sub) { return std::wstring(kScratch) + L"\\" + sub; }
    static HRESULT RunText(const wchar_t* text, Mode mode, bool perUser = false) {
        Target target;
        target.classesRootPerUser = perUser;
        ParseError error;
        const HRESULT hr = RunScript(text, {{L"WHO", L"registrar"}}, mode, target, &error);
        // The message belongs to script errors alone. It must stay empty even when the run fails
        // in the registry, as in the access-denied test, where only the HRESULT tells what
        // happened.
        EXPECT_TRUE(error.message.empty()) << Narrow(error.message);
        return hr;
    }
};

// Software and QvRegistrarTest are NoRemove so that unregistration passes through them and leaves
// them in place. The keys inside cover the flags one by one: Keep with a removable and a kept
// value, Plain with neither flag, Fresh with ForceRemove, Shared for a foreign subkey. %%TEMP%%
// reaches the parser as %TEMP%.
const wchar_t kScript[] =
    L"HKCU\n"
    L"{\n"
    L"    NoRemove Software\n"
    L"    {\n"
    L"        NoRemove QvRegistrarTest\n"
    L"        {\n"
    L"            NoRemove Keep = s 'kept by %WHO%'\n"
    L"            {\n"
    L"                val Gone = s 'g'\n"
    L"                NoRemove val Stays = d '7'\n"
    L"            }\n"
    L"            Plain = s 'p'\n"
    L"            {\n"
    L"                val V = e '%%TEMP%%'\n"
    L"                Child = s 'c'\n"
    L"            }\n"
    L"            ForceRemove Fresh\n"
    L"            {\n"
    L"                val New = d 0x10\n"
    L"            }\n"
    L"            Shared\n"
    L"            {\n"
    L"                Inner\n"
    L"            }\n"
    L"        }\n"
    L"    }\n"
    L"}\n";

}  // namespace

TEST_F(RegistrarRun, RegisterThenUnregisterFollowsTheFlags) {
    // Left-overs a ForceRemove key must lose, and a subkey nobody scripted.
    ASSERT_TRUE(qvtest::SetString(HKEY_CURRENT_USER, Path(L"Fresh"), L"Old", L"old"));
    ASSERT_TRUE(qvtest::SetString(HKEY_CURRENT_USER, Path(L"Fresh\\OldSub"), nullptr, L"x"));
    ASSERT_TRUE(qvtest::SetString(HKEY_CURRENT_USER, Path(L"Shared\\Foreign"), nullptr, L"f"));

    for (int round = 0; round < 2; ++round) {  // registering twice gives the same tree
        SCOPED_TRACE(round);
        ASSERT_EQ(RunText(kScript, Mode::Register), S_OK);
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), nullptr).value().text, L"kept by registrar");
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), L"Gone").value().text, L"g");
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), L"Stays").value().number, 7u);
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Plain"), nullptr).value().text, L"p");
        // Kept as an optional and asserted before use, because type and text are both checked. The
        // text must still be the unexpanded %TEMP%.
        const auto v = ReadValue(HKEY_CURRENT_USER, Path(L"Plain"), L"V");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(v->text, L"%TEMP%");
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Plain\\Child"), nullptr).value().text, L"c");
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Fresh"), L"New").value().number, 16u);
        // ForceRemove cleared the key before it was filled: the value Old and the subkey OldSub,
        // put there before the first round, are gone and only the scripted value is left.
        EXPECT_EQ(qvtest::ValueNames(HKEY_CURRENT_USER, Path(L"Fresh")), std::vector<std::wstring>{L"New"});
        EXPECT_TRUE(qvtest::SubkeyNames(HKEY_CURRENT_USER, Path(L"Fresh")).empty());
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Shared\\Inner")));
        // Shared has no ForceRemove, so registering adds Inner beside the unscripted subkey and
        // leaves that subkey alone.
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Shared\\Foreign")));
    }

    for (int round = 0; round < 2; ++round) {  // the second run finds everything gone: no error
        SCOPED_TRACE(round);
        ASSERT_EQ(RunText(kScript, Mode::Unregister), S_OK);
        // NoRemove on the key covers its default value too, but not its named values: Gone
        // disappears below, while Stays is kept by a flag of its own.
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), nullptr).value().text, L"kept by registrar");
        EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), L"Gone"));
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Path(L"Keep"), L"Stays").value().number, 7u);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Plain")));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Fresh")));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Shared\\Inner")));
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Shared\\Foreign"))) << "a foreign subkey keeps its parent";
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kScratch));
    }
}

TEST_F(RegistrarRun, UnregisteringWhatNeverExistedSucceeds) {
    EXPECT_EQ(RunText(kScript, Mode::Unregister), S_OK);
    // The NoRemove keys on the way down must not be created by an unregistration either.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kScratch));
    EXPECT_EQ(RunText(L"HKCR { QvRegistrarTestClass }", Mode::Unregister, true), S_OK);
}

TEST_F(RegistrarRun, PerUserPutsClassesRootUnderTheUsersClasses) {
    ASSERT_EQ(RunText(L"HKCR { QvRegistrarTestClass = s 'mine' }", Mode::Register, true), S_OK);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Software\\Classes\\QvRegistrarTestClass", nullptr).value().text, L"mine");
    // Reads the machine's branch directly, because HKEY_CLASSES_ROOT merges it with the user's
    // classes and would show the key in both cases.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\QvRegistrarTestClass"));
    ASSERT_EQ(RunText(L"HKCR { QvRegistrarTestClass = s 'mine' }", Mode::Unregister, true), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\QvRegistrarTestClass"));
}

TEST_F(RegistrarRun, ARegistryFailureStopsTheRunWithItsError) {
    ASSERT_TRUE(qvtest::SetString(HKEY_CURRENT_USER, Path(L"Locked"), nullptr, L"l"));
    // Before, Locked and After are handled in script order, so which of them exist afterwards
    // shows how far the run got.
    const wchar_t* script =
        L"HKCU { NoRemove Software { NoRemove QvRegistrarTest { Before Locked { Inside } After } } }";
    {
        // Write access comes back at the end of this block. The unregistration after it and the
        // clean-up in TearDown both depend on that.
        qvtest::ReadOnlyKeyScope readOnly(HKEY_CURRENT_USER, Path(L"Locked"));
        ASSERT_TRUE(readOnly.active());
        EXPECT_EQ(RunText(script, Mode::Register), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Before")));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Locked\\Inside")));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"After"))) << "the run goes no further than the failure";
        EXPECT_EQ(RunText(script, Mode::Unregister), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    // With access restored the same script succeeds, although After and Inside were never created.
    EXPECT_EQ(RunText(script, Mode::Unregister), S_OK);
}

TEST(RegistrarRunScript, ASyntaxErrorWritesNothing) {
    // This test does not use the fixture, so it has to clear the scratch key itself before it can
    // claim that nothing was written.
    ASSERT_TRUE(qvtest::DeleteTree(HKEY_CURRENT_USER, kScratch));
    ParseError error;
    // The error sits in B, behind the well-formed QvRegistrarTest { A }. A run that wrote while it
    // parsed would already have created the scratch key by then.
    const HRESULT hr = RunScript(L"HKCU { NoRemove Software { QvRegistrarTest { A } B = x 'y' } }", {}, Mode::Register,
                                 Target{}, &error);
    EXPECT_EQ(hr, kScriptSyntaxError);
    EXPECT_FALSE(error.message.empty());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kScratch));
    // An unknown replacement variable ends the run with the same code as a grammar error, and the
    // error record may be null here too.
    EXPECT_EQ(RunScript(L"HKCU { %NOPE% }", {}, Mode::Register, Target{}, nullptr), kScriptSyntaxError);
}
