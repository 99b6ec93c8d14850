// qvctl as a user runs it: qvctl.exe started as a process with pipes, the DLL beside it
// registered for real, the settings in the run's registry, and (where present) qvstream.exe
// playing the audio side.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "QuorvelSettingsIPC.h"
#include "json.h"
#include "tests/support/process.h"
#include "model/layout.h"
#include "store/journal.h"
#include "tests/support/child.h"

namespace {

using qvtest::ChildProcess;
using qvtest::CommandLine;
using qvtest::Json;
using qvtest::ProcessResult;

// Longest time one qvctl run may take before it counts as hung. It stays above the 60000 ms given
// as --duration to the counted watches that go through Ctl, so such a watch can end on its own
// limit and show its output, not be cut off by the runner.
constexpr unsigned long kRunTimeoutMs = 120000;
// Longest wait for a line from a child that keeps running, and for qvstream to end once told to.
// It has to cover the 3 s a stream must be active before a watch lists it.
constexpr unsigned long kEventTimeoutMs = 30000;

// Relative to a root key, because the same path is looked up under HKEY_CURRENT_USER after
// register --user and under HKEY_LOCAL_MACHINE after a plain register.
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}";
// The profile that several tests write to without deleting it, so values stay in it from one test
// to the next and each test must set what it reads. TearDownTestSuite deletes it. Some expected
// texts spell the name out again, so a rename has to change those too.
const wchar_t kScratchApp[] = L"qvctl_test.exe";

// Each call starts a new process, so what a second call reads back has gone through the registry
// and not through memory of the first. The input becomes the child's standard input. Nothing is
// checked here: the caller must look at exitCode, and the set-up calls that ignore it do not
// notice a refusal.
ProcessResult Ctl(const std::vector<std::wstring>& args, const std::string& input = {}) {
    return qvtest::RunProcess(CommandLine(qvtest::BesideSelf(L"qvctl.exe"), args), input, kRunTimeoutMs);
}

// What a failing check prints about the run.
std::string Show(const ProcessResult& r) {
    std::ostringstream s;
    s << "exit " << r.exitCode << (r.timedOut ? " (timed out)" : "") << "\n--- stdout\n" << r.out << "--- stderr\n"
      << r.err;
    return s.str();
}

// The output parsed as one JSON document; a failure names the command and shows the text.
Json ParsedOrFail(const ProcessResult& r, const std::string& what) {
    Json doc;
    std::string error;
    // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value.
    // After a parse error the caller therefore gets doc as the parser left it and goes on to its
    // own checks, which may fail as well.
    EXPECT_TRUE(qvtest::ParseJson(r.out, doc, error)) << what << ": " << error << "\n" << Show(r);
    return doc;
}

// The JSON objects a watch or log printed, one a line; a line that does not parse fails.
std::vector<Json> JsonLines(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::vector<Json> events;
    while (std::getline(lines, line)) {
        Json event;
        std::string error;
        EXPECT_TRUE(qvtest::ParseJson(line, event, error)) << error << "\n" << line;
        // Added even when the line did not parse, so the size of the result is the number of lines
        // printed and checks by index still point at the right line.
        events.push_back(event);
    }
    return events;
}

// True only if the key opens for reading, so a key this user may not read counts as absent.
// KEY_WOW64_64KEY looks in the 64-bit view whatever the bitness of the test itself.
bool KeyExists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Reads the unnamed value of a key. A missing key, a missing value, a type other than REG_SZ and
// text too long for the buffer all give an empty string, so callers can take empty to mean that
// nothing usable is registered.
std::wstring DefaultValue(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return {};
    wchar_t data[1024] = {};
    // One wchar_t less than the buffer is offered: 2046 of its 2048 bytes. The registry may hold a
    // string without its end zero, and since the buffer starts zeroed, the last element then still
    // ends the text.
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? data : L"";
}

// Only builds the path and creates nothing. GetTempPathW ends its result with a backslash, so the
// name is appended directly. The names are fixed, which is why a leftover of an earlier run can be
// there and several tests delete the file before they use it.
std::wstring TempFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// Binary mode keeps line ends and zero bytes as they are on disk, which the comparison of a saved
// file with the output of save - depends on. A file that does not open gives an empty string, so
// the searches in the text then fail.
std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A float setting as a stream's key holds it, or NaN.
float StreamFloat(const std::wstring& keyName, const wchar_t* setting) {
    const std::wstring path = std::wstring(QuorvelSettings::VisibleInstancesKeyPath()) + L"\\" + keyName;
    HKEY key = nullptr;
    // NaN is the answer for failure because it equals nothing, not even itself: an EXPECT_EQ
    // against any expected gain then fails, where a 0 could pass for a real value.
    float value = std::nanf("");
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return value;
    DWORD type = 0, size = sizeof value;
    // The settings tree keeps a float as a REG_DWORD with the same 32 bits, so the bytes are read
    // straight into the float. For example -8.5 is stored as 0xC1080000. On a wrong type the query
    // may already have written to value, hence the reset to NaN.
    if (RegQueryValueExW(key, setting, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        value = std::nanf("");
    RegCloseKey(key);
    return value;
}

// Three tests assert this and so fail without qvstream.exe; the reset test only branches on it and
// still checks the reset itself.
bool HaveQvstream() { return GetFileAttributesW(qvtest::BesideSelf(L"qvstream.exe").c_str()) != INVALID_FILE_ATTRIBUTES; }

// A qvstream process (the audio side): registered until its standard input closes.
struct Stream {
    ChildProcess process;
    // Returns true only after qvstream has printed its registered line, not merely once the
    // process runs. KeyName depends on that line, so a test must assert Start before it asks for
    // the name.
    bool Start(const std::vector<std::wstring>& args) {
        return process.Start(CommandLine(qvtest::BesideSelf(L"qvstream.exe"), args)) &&
               process.WaitForOutput([](const std::string& o) { return o.find("registered") != std::string::npos; },
                                     kEventTimeoutMs);
    }
    // The name of its key under VisibleInstances, from "registered <number> <key name>".
    std::wstring KeyName() const {
        // Needs a successful Start: without the word in the output, find gives npos and substr
        // throws. The line is split at blanks, so "registered 4 abc" yields abc. Letters are
        // widened one by one, which holds for plain ASCII key names.
        std::istringstream line(process.out().substr(process.out().find("registered")));
        std::string word, number, key;
        line >> word >> number >> key;
        return std::wstring(key.begin(), key.end());
    }
    // Searches the whole output so far, not just what comes next, and matches parts of lines. A
    // line printed earlier would satisfy it at once, so tests wait for a value the stream has not
    // been sent before.
    bool Received(const std::string& line) {
        return process.WaitForOutput([&](const std::string& o) { return o.find(line) != std::string::npos; },
                                     kEventTimeoutMs);
    }
    // The order matters: closing the input is what tells qvstream to end, and Finish then collects
    // its exit code. With Finish first, the process would sit registered until the wait ran out.
    ProcessResult Stop() {
        process.CloseInput();
        return process.Finish(kEventTimeoutMs);
    }
};

// The tests share one settings tree and one registration, and nothing is put back between them
// automatically. A test therefore writes the values it relies on first, and those that change the
// registration or the global profile restore it before they end.
class QvctlTest : public ::testing::Test {
protected:
    // One clean settings tree and one machine registration for the whole suite.
    static void SetUpTestSuite() {
        HKEY software = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software) ==
            ERROR_SUCCESS) {
            // Values left by an earlier run would otherwise show up as current ones. The result is
            // ignored because the tree may well not exist yet, which is just as good a start.
            RegDeleteTreeW(software, L"Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings");
            RegCloseKey(software);
        }
        // The settings commands create the COM control, which fails with an HRESULT while the
        // class is not registered. So registering comes before the first test, and the ASSERT
        // stops the suite if it does not work.
        const ProcessResult r = Ctl({L"register"});
        ASSERT_EQ(r.exitCode, 0u) << Show(r);
    }
    // The global profile gets back the catalogue defaults of what the tests change.
    static void TearDownTestSuite() {
        Ctl({L"context", L"delete", kScratchApp});
        // -3 is the default that reset reports for SourceGainDB, and single tests write the same
        // value back when they are done with it. The result is not looked at, so a failure here
        // does not mark the suite as failed.
        Ctl({L"batch"}, "set SourceGainDB -3\nset VolumeBoostState false\nset ReverbId 0\nset ExpertState false\n");
    }
};

// The machine registration of the set-up still stands while the per-user one is added and removed.
// Only after the plain unregister are both gone, and that is the state in which creating the
// control must fail. The last part registers again, since the tests that follow need the class.
TEST_F(QvctlTest, RegistersPerUserAndPerMachineAndUnregisters) {
    ProcessResult r = Ctl({L"register", L"--user"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("for the current user"), std::string::npos) << Show(r);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClassKey));

    r = Ctl({L"unregister", L"--user"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));

    r = Ctl({L"unregister"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    // 0x80040154 is COM's code for a class that is not registered. It is a refused call, so the
    // exit code is 1 and not the 2 of a usage error, and the message must name the command that
    // repairs it.
    r = Ctl({L"get", L"SourceGainDB"});
    EXPECT_EQ(r.exitCode, 1u) << Show(r);
    EXPECT_NE(r.err.find("0x80040154"), std::string::npos) << Show(r);
    EXPECT_NE(r.err.find("qvctl register"), std::string::npos) << Show(r);

    r = Ctl({L"register"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    const std::wstring server = DefaultValue(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\InprocServer32");
    // Only the file name is looked for, because the folder in front of it is wherever the test and
    // the DLL were built.
    EXPECT_NE(server.find(L"ZORPGSettingsIPC.dll"), std::wstring::npos);
    r = Ctl({L"get", L"SourceGainDB"});
    EXPECT_EQ(r.exitCode, 0u) << Show(r);
}

TEST_F(QvctlTest, EveryCommandAnswersHelp) {
    // The empty list is qvctl without a command. Several of the others, such as get or reset, are
    // usage errors when run alone, so this also shows that --help is answered before the arguments
    // are checked.
    const std::vector<std::vector<std::wstring>> commands = {
        {}, {L"register"}, {L"unregister"}, {L"list"}, {L"get"}, {L"set"}, {L"reset"}, {L"describe"}, {L"context"}, {L"context", L"set"},
        {L"context", L"delete"}, {L"context", L"create"}, {L"streams"}, {L"watch"}, {L"save"}, {L"load"}, {L"batch"},
        {L"doctor"}, {L"range"}, {L"writable"}, {L"check"}};
    // By value, since --help is appended to the copy and the table is const.
    for (std::vector<std::wstring> args : commands) {
        args.push_back(L"--help");
        const ProcessResult r = Ctl(args);
        // Labels a failing row. The size is taken after --help was added, so the empty row has
        // size 1 and is called qvctl, while a subcommand row such as context set is labelled only
        // by its first word.
        const std::string row = args.size() > 1 ? std::string(args[0].begin(), args[0].end()) : "qvctl";
        EXPECT_EQ(r.exitCode, 0u) << row << "\n" << Show(r);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << row << "\n" << Show(r);
    }
}

// Exit code 2 is for mistakes qvctl finds in what was typed, as opposed to 1 for a call that was
// refused. Each explanation is searched for as part of standard error, so the wording around it
// may change freely.
TEST_F(QvctlTest, UsageErrorsExitTwoAndExplain) {
    struct Case {
        std::vector<std::wstring> args;
        const char* explanation;
    };
    // Some rows sit right at a limit. 4294967296 is 2^32, one more than the largest bit pattern a
    // LongInt accepts; 4294967295 is accepted in the round-trip test. -1e39 is a finite number but
    // too large for a float, whose limit is about 3.4e38. The load row uses a file this test does
    // not create, and still the unknown setting is what must be reported.
    const Case cases[] = {
        {{L"get", L"kQvSet_SourceGainD"}, "did you mean kQvSet_SourceGainDB"},
        {{L"get", L"BassBost"}, "kQvSet_BassBoost"},
        {{L"get", L"Zzzzzzzzzzzzzzzz"}, "qvctl list shows every name"},
        {{L"set", L"SourceGainDB", L"loud"}, "Float setting"},
        {{L"set", L"SourceGainDB", L"-6dB"}, "Float setting"},
        {{L"set", L"SourceGainDB", L"nan"}, "Float setting"},  // finite numbers only
        {{L"set", L"SourceGainDB", L"inf"}, "Float setting"},
        {{L"set", L"SourceGainDB", L"-1e39"}, "Float setting"},
        {{L"set", L"PulsegridGainBiquadCoef", L"1,infinity"}, "not 'infinity'"},
        {{L"set", L"PulsegridBloc1Bars", L"1:nan"}, "not '1:nan'"},
        {{L"set", L"ReverbId", L"1.5"}, "LongInt setting"},
        {{L"set", L"ReverbId", L"4294967296"}, "LongInt setting"},
        {{L"set", L"VolumeBoostState", L"maybe"}, "true or false"},
        {{L"set", L"PulsegridGainBiquadCoef", L"1,x"}, "not 'x'"},
        {{L"set", L"PulsegridBloc1Bars", L"1:2,3"}, "not '3'"},
        {{L"set", L"ApplicationContextGUID", L"hex:0g"}, "hexadecimal"},
        {{L"set", L"ApplicationContextGUID", L"abc"}, "Base64"},
        {{L"get", L"StreamApplicationName"}, "String setting"},
        {{L"set", L"SourceGainDB"}, "value is required"},
        {{L"frobnicate"}, "unknown command 'frobnicate'"},
        {{L"stream"}, "did you mean streams?"},
        {{L"regster"}, "did you mean register?"},
        {{L"rest", L"SourceGainDB"}, "did you mean reset?"},
        {{L"descibe", L"SourceGainDB"}, "did you mean describe?"},
        {{L"get"}, "name at least one setting"},
        {{L"get", L"--all", L"ReverbId"}, "not both"},
        {{L"reset"}, "name at least one setting"},
        {{L"reset", L"SourceGain"}, "did you mean kQvSet_SourceGainDB"},
        {{L"describe", L"SourceGain"}, "did you mean kQvSet_SourceGainDB"},
        {{L"list", L"--type", L"Decimal"}, "unknown type 'Decimal'"},
        {{L"load", L"settings.qsx", L"NoSuchSetting"}, "unknown setting 'NoSuchSetting'"},
        {{L"context", L"delete"}, "needs an application name"},
        {{L"watch", L"--count", L"-1"}, "--count"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Ctl(c.args);
        std::string row;
        for (const std::wstring& a : c.args) row += std::string(a.begin(), a.end()) + " ";
        // EXPECT lets the loop go on after a failing row, so one run shows all the rows that are
        // wrong; the row text in front says which command it was.
        EXPECT_EQ(r.exitCode, 2u) << row << "\n" << Show(r);
        EXPECT_NE(r.err.find(c.explanation), std::string::npos) << row << "\n" << Show(r);
    }
}

TEST_F(QvctlTest, RefusedCallsExitOneWithTheHresultAndTheReason) {
    // A document whose fourth line is a stray end tag.
    const std::wstring damaged = TempFile(L"qvctl_damaged.qsx");
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // disk before the first qvctl opens the file.
    std::ofstream(damaged.c_str(), std::ios::binary)
        << "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <Settings>\n        </kQvSet_SourceGainDB>\n"
           "    </Settings>\n</ZORPGSettings>\n";
    struct Case {
        std::vector<std::wstring> args;
        const char* refusal;  // the HRESULT and, after a call of the control, the reason its error object gives
    };
    // The refusals come from different places: from the control while reading, from the store
    // while writing, from the argument check on an empty array, from the XML parser with file and
    // line, and from qvctl's own opening of a file. 0x80070003 is the Windows error 3, path not
    // found, as an HRESULT; it appears because the folder itself is missing, not just the file.
    const Case cases[] = {
        // Settings of the virtual-audio-device service are read from its stream: there is none.
        {{L"get", L"OutputDeviceId"},
         "GetLongSetting(kQvSet_OutputDeviceId) refused: 0x8000FFFF E_UNEXPECTED: kQvSet_OutputDeviceId: the virtual "
         "audio device service publishes it, and it has no stream instance\n"},
        // Not supported settings: the store refuses them, and its diagnostic line says so.
        {{L"set", L"ReverbFilterLeft", L"hex:01"}, "0x8000FFFF E_UNEXPECTED: Error 26 (this feature is not supported) in function "},
        {{L"get", L"EQState"},
         "GetBoolSetting(kQvSet_EQState) refused: 0x8000FFFF E_UNEXPECTED: Error 26 (this feature is not supported) in "
         "function enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<bool>(enum EQuorvelSetting,bool "
         "&,bool)\n"},
        // A float array needs at least one element: no line, the HRESULT's message.
        {{L"set", L"PulsegridGainBiquadCoef", L""}, "0x80070057 E_INVALIDARG: an argument is not valid\n"},
        // A damaged document: the file and the line.
        {{L"load", damaged}, "qvctl_damaged.qsx:4: the XML does not parse: Error reading end tag.\n"},
        // qvctl's own open of the file, before any call of the control.
        {{L"load", L"C:\\no\\such\\folder\\settings.qsx"}, "0x80070003"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Ctl(c.args);
        std::string row;
        for (const std::wstring& a : c.args) row += std::string(a.begin(), a.end()) + " ";
        // These commands are well formed, names and value syntax included, so they get past the
        // usage checks and fail in the call. That is what separates exit code 1 here from the 2 of
        // the usage test.
        EXPECT_EQ(r.exitCode, 1u) << row << "\n" << Show(r);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << row << "\n" << Show(r);
        EXPECT_NE(r.err.find("refused"), std::string::npos) << row << "\n" << Show(r);
    }
    // The same load once more, since a table row holds a single text: the row looked for the file
    // and line, this looks for the line with the HRESULT and the function that failed.
    const ProcessResult r = Ctl({L"load", damaged});
    EXPECT_NE(r.err.find("LoadParameters refused: 0x8000FFFF E_UNEXPECTED: Error 4 in function ReadQsxFile: "),
              std::string::npos)
        << Show(r);
    DeleteFileW(damaged.c_str());
}

TEST_F(QvctlTest, ListShowsTheCatalogueWithTheControlsTraits) {
    ProcessResult r = Ctl({L"list"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // 218 is the number of settings in the catalogue, so adding or removing a setting changes it.
    // Unsupported settings are counted too, as a plain list leaves nothing out.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 218) << "a header and one row per setting";

    // The type and the name part narrow the list together. Exactly two rows must remain, left
    // before right; the third getline has to fail to prove there is no further row.
    r = Ctl({L"list", L"--type", L"float", L"GainDBFront"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    std::istringstream rows(r.out);
    std::string header, left, right, extra;
    std::getline(rows, header);
    std::getline(rows, left);
    std::getline(rows, right);
    EXPECT_FALSE(std::getline(rows, extra)) << Show(r);
    for (const std::string& row : {left, right}) {
        std::istringstream cells(row);
        std::string id, name, type, cls, device, def, min, max, supported, globalOnly;
        // Splits the row at blanks, so each column must print as a single word. A cell that was
        // empty or held a blank would shift the ones after it and break the comparisons below.
        cells >> id >> name >> type >> cls >> device >> def >> min >> max >> supported >> globalOnly;
        EXPECT_EQ(type, "Float") << row;
        EXPECT_EQ(def + " " + min + " " + max, "0 -36 18") << row;
        EXPECT_EQ(supported + " " + globalOnly, "yes no") << row;
    }
    EXPECT_NE(left.find("kQvSet_GainDBFrontLeft"), std::string::npos) << Show(r);
    EXPECT_NE(right.find("kQvSet_GainDBFrontRight"), std::string::npos) << Show(r);

    r = Ctl({L"list", L"--supported", L"State"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("kQvSet_ExpertState"), std::string::npos);
    // The blank after the name belongs to the search: it ends the name column, so a longer name
    // that merely starts with kQvSet_EQState would not count as a hit.
    EXPECT_EQ(r.out.find("kQvSet_EQState "), std::string::npos) << "kQvSet_EQState is not supported";

    r = Ctl({L"list", L"--json", L"ReverbId"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(r.out.front(), '[');
    // One connected piece of text, so the order of the members and the blanks between them are
    // tested along with the values. The traits of one object cannot be mixed up with those of
    // another this way.
    EXPECT_NE(r.out.find("\"name\": \"kQvSet_ReverbId\", \"type\": \"LongInt\", \"class\": \"Control\", \"device\": "
                         "\"All\", \"default\": 0, \"minimum\": 0, \"maximum\": 2147483647, \"supported\": true, "
                         "\"globalOnly\": false"),
              std::string::npos)
        << Show(r);
}

TEST_F(QvctlTest, SetThenGetRoundTripsEveryValueForm) {
    struct Case {
        const wchar_t* name;
        const wchar_t* typed;
        const char* printed;
    };
    // 0xFFFFFFFF read as a signed 32-bit number is -1, hence the row for 4294967295. 1e-42 prints
    // as 1.00053e-42 because the nearest float is 714 steps of the smallest subnormal, about
    // 1.4e-45 each. The hexadecimal rows print as Base64: the first three bytes 00 11 22 become
    // ABEi. 16777215 is 2^24 - 1, still exact in a float.
    const Case cases[] = {
        {L"kQvSet_VolumeBoostState", L"yes", "true"},
        {L"volumeboostSTATE", L"true", "true"},  // letter case aside, one name matches
        {L"KQVSET_VOLUMEBOOSTSTATE", L"no", "false"},
        {L"VolumeBoostState", L"false", "false"},
        {L"ReverbId", L"0x10", "16"},
        {L"ReverbId", L"-2", "-2"},
        {L"ReverbId", L"4294967295", "-1"},  // a 32-bit pattern
        {L"ReverbId", L"010", "10"},         // decimal, a leading zero included
        {L"ReverbId", L"09", "9"},
        {L"ReverbId", L"-0x10", "-16"},
        {L"SourceGainDB", L"-7.25", "-7.25"},
        {L"SourceGainDB", L"1.0000001", "1.0000001"},  // every float shown as it reads back
        {L"SourceGainDB", L"16777215", "16777215"},
        {L"PulsegridGainBiquadCoef", L"0.1,-123456.79,3e-38", "0.1,-123456.79,3e-38"},
        {L"SourceGainDB", L"1e-42", "1.00053e-42"},  // a subnormal float is a number too
        {L"PulsegridGainBiquadCoef", L"1, 0.5,-0.25", "1,0.5,-0.25"},
        {L"PulsegridBloc1Bars", L"1:5,3:2", "1:5,3:2"},
        {L"ApplicationContextGUID", L"hex:00112233445566778899aabbccddeeff", "ABEiM0RVZneImaq7zN3u/w=="},
        {L"ApplicationContextGUID", L"AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoLDA0ODw=="},
        {L"ApplicationContextGUID", L"0X000102030405060708090a0b0c0d0e0f", "AAECAwQFBgcICQoLDA0ODw=="},  // the hexadecimal
        {L"ApplicationContextGUID", L"HEX:A0B1A0B1A0B1A0B1A0B1A0B1A0B1A0B1", "oLGgsaCxoLGgsaCxoLGgsQ=="},  // prefixes in any case
    };
    // In a scratch application's profile, which the suite deletes at the end; --force, since
    // some forms are shown with values outside their settings' ranges.
    for (const Case& c : cases) {
        const std::string row = std::string(c.name, c.name + wcslen(c.name)) + " " +
                                std::string(c.typed, c.typed + wcslen(c.typed));
        // The set and the get below run in separate processes, so the value must survive the way
        // into the registry and back, not just be echoed.
        ProcessResult r = Ctl({L"--app", kScratchApp, L"set", L"--force", c.name, c.typed});
        ASSERT_EQ(r.exitCode, 0u) << row << "\n" << Show(r);
        // Only part of the line that set prints is compared, as text about the profile follows the
        // value. The exact comparison is the one on get --raw, which prints the bare value and a
        // line end.
        EXPECT_NE(r.out.find(std::string(" = ") + c.printed), std::string::npos) << row << "\n" << Show(r);
        r = Ctl({L"--app", kScratchApp, L"get", c.name, L"--raw"});
        ASSERT_EQ(r.exitCode, 0u) << row << "\n" << Show(r);
        EXPECT_EQ(r.out, std::string(c.printed) + "\n") << row << "\n" << Show(r);
    }
}

// The tools keep values to the published ranges (read so that each admits values); the
// component stores whatever --force hands it.
TEST_F(QvctlTest, ValuesOutsideTheirRangeAreRefusedUnlessForced) {
    // Known values inside the ranges. The refusals below must leave exactly these behind, which
    // the get after the loop checks.
    ASSERT_EQ(Ctl({L"batch"}, "set SourceGainDB -5\nset ReverbFilterId 2\n").exitCode, 0u);
    struct Case {
        std::vector<std::wstring> args;
        unsigned long exitCode;
        const char* said;  // on standard error for a refusal, standard output otherwise
    };
    // Where the published minimum lies above the maximum, the two ends are swapped, so the limits
    // 0 and -70 read as -70 to 0. Where the default lies outside, it is allowed as a single extra
    // value: for PulsegridOpacity 0 and 0.6 pass and 0.5 does not. The longer Base64 text has 24
    // characters with one fill character, which makes 18 - 1 = 17 bytes, one too many.
    const Case cases[] = {
        {{L"set", L"SourceGainDB", L"1000000"}, 2, "kQvSet_SourceGainDB takes -36 to 0: 1000000 is out of range"},
        {{L"set", L"SourceGainDB", L"-36.5"}, 2, "takes -36 to 0"},
        {{L"set", L"ReverbFilterId", L"99"}, 2, "kQvSet_ReverbFilterId takes 1 to 7: 99 is out of range"},
        {{L"set", L"ReverbFilterId", L"0"}, 2, "--force stores it anyway"},
        {{L"set", L"ApplicationContextGUID", L"hex:0102"}, 2, "takes exactly 16 bytes, not 2"},
        {{L"set", L"ApplicationContextGUID", L"AAECAwQFBgcICQoLDA0ODxA="}, 2, "not 17"},
        // Published with the minimum above the maximum: the two ends in either order.
        {{L"set", L"Compressor1ThresholdDB", L"1"}, 2, "takes -70 to 0: 1 is out of range"},
        // Published with the default outside the range: the range and the default.
        {{L"set", L"PulsegridOpacity", L"0.5"}, 2, "takes 0.6 to 1, or its default 0"},
        {{L"set", L"PulsegridOpacity", L"0"}, 0, "kQvSet_PulsegridOpacity = 0"},
        {{L"set", L"PulsegridOpacity", L"0.6"}, 0, "kQvSet_PulsegridOpacity = 0.6"},
        {{L"batch"}, 2, "line 2 of the batch"},  // fed below
        {{L"range", L"Compressor2ReferenceDB"}, 0, "-70 to 0\n  (the catalogue publishes the minimum 0 above the maximum -70"},
        {{L"range", L"PulsegridOpacity"}, 0, "0.6 to 1, or its default 0"},
        {{L"range", L"ApplicationContextGUID"}, 0, "exactly 16 bytes"},
        {{L"range", L"SourceGainDB"}, 0, "kQvSet_SourceGainDB  Float  -36 to 0\n"},
    };
    for (const Case& c : cases) {
        // The same input goes to each row, but it is meant for the batch row. Its first line is
        // valid and its second is above the maximum of 0, so the batch must be refused as a whole
        // and ReverbFilterId must not become 3.
        const ProcessResult r = Ctl(c.args, "set ReverbFilterId 3\nset SourceGainDB 3\n");
        std::string row;
        for (const std::wstring& a : c.args) row += std::string(a.begin(), a.end()) + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << row << "\n" << Show(r);
        // Picks the stream by the expected exit code: a refusal explains itself on standard error,
        // an answer comes on standard output.
        EXPECT_NE((c.exitCode ? r.err : r.out).find(c.said), std::string::npos) << row << "\n" << Show(r);
    }
    ProcessResult r = Ctl({L"get", L"SourceGainDB", L"ReverbFilterId", L"--raw"});
    // ReverbFilterId is still 2 and not 3, which shows that the valid first line of the refused
    // batch was not written either.
    EXPECT_EQ(r.out, "-5\n2\n") << "no refused value was written\n" << Show(r);

    // --force stores it: the component takes any value.
    r = Ctl({L"set", L"--force", L"SourceGainDB", L"1000000"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // For a batch, --force is given once on the command and applies to its lines; the lines
    // themselves have no such option.
    r = Ctl({L"batch", L"--force"}, "set ReverbFilterId 99\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"get", L"SourceGainDB", L"ReverbFilterId", L"--raw"});
    EXPECT_EQ(r.out, "1e+06\n99\n") << Show(r);

    // A file's values keep to the same rule: a load refuses them, naming the line.
    ASSERT_EQ(Ctl({L"set", L"SourceGainDB", L"-5"}).exitCode, 0u);
    const std::string document =
        "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <Settings>\n        <kQvSet_SourceGainDB Value=\"5\" />\n"
        "    </Settings>\n</ZORPGSettings>\n";
    r = Ctl({L"load", L"-", L"SourceGainDB"}, document);
    EXPECT_EQ(r.exitCode, 2u) << Show(r);
    EXPECT_NE(r.err.find("standard input:4: kQvSet_SourceGainDB takes -36 to 0: 5 is out of range"), std::string::npos) << Show(r);
    EXPECT_NE(r.err.find("nothing was loaded (--force loads them anyway"), std::string::npos) << Show(r);
    EXPECT_EQ(Ctl({L"get", L"SourceGainDB", L"--raw"}).out, "-5\n");
    r = Ctl({L"load", L"--force", L"-", L"SourceGainDB"}, document);
    EXPECT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(Ctl({L"get", L"SourceGainDB", L"--raw"}).out, "5\n");

    const Json d = ParsedOrFail(Ctl({L"describe", L"--json", L"PulsegridOpacity"}), "describe PulsegridOpacity");
    EXPECT_EQ(d["range"].text, "0.6 to 1, or its default 0") << "describe says what the published range means";
    EXPECT_NE(d["rangeNote"].text.find("lies outside the range"), std::string::npos);
    // The note is there only to explain a published range that cannot be taken literally. For an
    // ordinary range the member is present but null, so a reader of the JSON need not test whether
    // it exists.
    EXPECT_EQ(ParsedOrFail(Ctl({L"describe", L"--json", L"SourceGainDB"}), "describe")["rangeNote"].kind, Json::Kind::Null);
    Ctl({L"batch"}, "set SourceGainDB -3\nset ReverbFilterId 1\nset PulsegridOpacity 0\n");
}

// Two profiles get different values for one setting, -3 and -11, and each must read back its own.
// If the application's write leaked into the global profile, or the other way round, one of the
// later reads would show it.
TEST_F(QvctlTest, ApplicationContextKeepsItsOwnValues) {
    ProcessResult r = Ctl({L"set", L"SourceGainDB", L"-3"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("the global profile"), std::string::npos) << Show(r);
    r = Ctl({L"--app", kScratchApp, L"set", L"SourceGainDB", L"-11"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("the profile of qvctl_test.exe"), std::string::npos) << Show(r);

    // The same setting named twice, once short and once in full: get prints one line for each
    // argument, does not merge them, and uses the full name in both. Both show -3, as the
    // application's -11 stays out of the global profile.
    r = Ctl({L"get", L"SourceGainDB", L"kQvSet_SourceGainDB"});
    EXPECT_EQ(r.out, "kQvSet_SourceGainDB = -3\nkQvSet_SourceGainDB = -3\n") << Show(r);
    // --app after the command works as well.
    r = Ctl({L"get", L"SourceGainDB", L"--app", kScratchApp});
    EXPECT_EQ(r.out, "kQvSet_SourceGainDB = -11\n") << Show(r);

    // A global-only setting goes to the global profile whatever the context.
    r = Ctl({L"--app", kScratchApp, L"set", L"ExpertState", L"true"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("global-only"), std::string::npos) << Show(r);
    // Read without --app on purpose. The write was made in the application's context, so finding
    // true here proves that it went to the global profile.
    r = Ctl({L"get", L"ExpertState", L"--raw"});
    EXPECT_EQ(r.out, "true\n") << Show(r);
    // The global profile is shared with the other tests, so the changed setting goes back to its
    // default.
    r = Ctl({L"set", L"ExpertState", L"false"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
}

TEST_F(QvctlTest, ContextsAreListedAndDeleted) {
    const wchar_t* app = L"qvctl_context.exe";
    // Entering the context creates the profile, and the list below, run in another process, must
    // find it.
    ProcessResult r = Ctl({L"context", L"set", app});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("application context: qvctl_context.exe"), std::string::npos) << Show(r);

    r = Ctl({L"context", L"list"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("qvctl_context.exe\n"), std::string::npos) << Show(r);

    r = Ctl({L"--app", app, L"context"});
    EXPECT_NE(r.out.find("application context: qvctl_context.exe"), std::string::npos) << Show(r);
    // Clearing ends the context inside that one process only. The profile stays, as it takes the
    // delete below to remove it.
    r = Ctl({L"--app", app, L"context", L"clear"});
    EXPECT_NE(r.out.find("application context: none"), std::string::npos) << Show(r);

    r = Ctl({L"context", L"delete", app});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"context", L"list"});
    EXPECT_EQ(r.out.find("qvctl_context.exe"), std::string::npos) << Show(r);
}

// Entering a context creates its profile: commands that only read (or delete) refuse an
// application without one instead, and only writes or `context create` make one.
TEST_F(QvctlTest, ReadingCommandsCreateNoProfile) {
    const wchar_t* app = L"qvctl_absent.exe";
    // The registry is asked directly whether the profile exists. Asking qvctl could not tell a
    // profile that was there before from one made by the question.
    const std::wstring key = std::wstring(QuorvelSettings::ApplicationsKeyPath()) + L"\\" + app;
    const std::wstring file = TempFile(L"qvctl_test_absent.qsx");
    const std::vector<std::vector<std::wstring>> reading = {
        {L"get", L"SourceGainDB"}, {L"get", L"--all"}, {L"describe", L"SourceGainDB"}, {L"writable", L"SourceGainDB"},
        {L"save", file},           {L"streams"},       {L"watch", L"--count", L"1"},   {L"context"},
        {L"context", L"clear"},    {L"list", L"Gain"},
    };
    // The list command is in the table too, although its output comes from the catalogue: naming
    // an absent profile is refused no matter whether the command would have needed it.
    for (const std::vector<std::wstring>& command : reading) {
        std::vector<std::wstring> args = {L"--app", app};
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult r = Ctl(args);
        const std::string row(command[0].begin(), command[0].end());
        EXPECT_EQ(r.exitCode, 1u) << row << "\n" << Show(r);
        EXPECT_NE(r.err.find("no application profile qvctl_absent.exe exists; nothing was read ('qvctl context create "
                             "qvctl_absent.exe' makes one)"),
                  std::string::npos)
            << row << "\n" << Show(r);
        // Checked after each command and not once at the end, so a failure names the command that
        // made the key.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key.c_str())) << row << " made the profile";
    }
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing was saved";

    ProcessResult r = Ctl({L"context", L"delete", app});
    EXPECT_EQ(r.exitCode, 1u) << Show(r);
    EXPECT_NE(r.err.find("no application profile qvctl_absent.exe exists; nothing was deleted"), std::string::npos) << Show(r);

    r = Ctl({L"context", L"create", app});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(r.out, "created the application profile qvctl_absent.exe\n") << Show(r);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key.c_str()));
    // Creating a profile that exists is answered with a message and not with an error text, so
    // create can be repeated without losing the profile's values.
    r = Ctl({L"context", L"create", app});
    EXPECT_EQ(r.out, "the application profile qvctl_absent.exe exists already\n") << Show(r);
    // Profile names are key names: letter case aside.
    r = Ctl({L"--app", L"QVCTL_ABSENT.EXE", L"get", L"SourceGainDB"});
    EXPECT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"context", L"delete", app});
    EXPECT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key.c_str()));
}

// Replaces the DACL of a key below HKEY_LOCAL_MACHINE by one from SDDL; true when done.
bool SetKeyDacl(const std::wstring& path, const wchar_t* sddl) {
    // Opened with nothing but WRITE_DAC. That matters when a key has been made read-only: Windows
    // grants the owner of an object this right whatever its DACL says, and so the owner can open
    // the profile key a second time to give the access back.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool done = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    // ConvertStringSecurityDescriptorToSecurityDescriptorW allocates the descriptor with
    // LocalAlloc and leaves it to the caller. If the conversion failed the pointer is still null,
    // which LocalFree accepts. The && above means that the key is not touched in that case.
    LocalFree(descriptor);
    RegCloseKey(key);
    return done;
}

TEST_F(QvctlTest, WritableSaysWhetherAndWhereAWriteGoes) {
    const wchar_t* app = L"qvctl_writable.exe";
    ASSERT_EQ(Ctl({L"context", L"create", app}).exitCode, 0u);
    struct Case {
        std::vector<std::wstring> args;
        const char* said;
    };
    // The answer follows the setting first and the context second: an unsupported or String
    // setting cannot be written in any profile, and a global-only one goes to the global profile
    // even when --app names another.
    const Case cases[] = {
        {{L"writable", L"SourceGainDB"}, "kQvSet_SourceGainDB: writable (a write goes to the global profile and the streams"},
        {{L"--app", app, L"writable", L"sourcegaindb"}, "writable (a write goes to the profile of qvctl_writable.exe"},
        {{L"--app", app, L"writable", L"ExpertState"}, "writable, global-only (a write goes to the global profile and every stream"},
        {{L"writable", L"EQState"}, "kQvSet_EQState: not writable (not supported"},
        {{L"writable", L"StreamApplicationName"}, "not writable (a String setting"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Ctl(c.args);
        // A setting that is not writable still gives exit code 0, because the question was
        // answered. A script has to read the text.
        EXPECT_EQ(r.exitCode, 0u) << c.said << "\n" << Show(r);
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.said << "\n" << Show(r);
    }
    // A profile key this user may only read.
    const std::wstring key = std::wstring(QuorvelSettings::ApplicationsKeyPath()) + L"\\" + app;
    // KR for WD lets everyone read and nothing more. The P protects the list from inheritance;
    // without it, entries inherited from the parent key could still allow the write and the test
    // would prove nothing.
    ASSERT_TRUE(SetKeyDacl(key, L"D:P(A;;KR;;;WD)"));
    ProcessResult r = Ctl({L"--app", app, L"writable", L"SourceGainDB"});
    EXPECT_NE(r.out.find("not writable (this user may not write the profile of qvctl_writable.exe)"), std::string::npos)
        << Show(r);
    r = Ctl({L"--app", app, L"writable", L"ExpertState"});
    EXPECT_NE(r.out.find("writable, global-only"), std::string::npos) << "global-only writes go elsewhere\n" << Show(r);
    // Full access again, and inherited by what lies below, before the delete: a key that can only
    // be read cannot be removed, and the profile would stay for later runs.
    ASSERT_TRUE(SetKeyDacl(key, L"D:P(A;OICI;KA;;;WD)"));
    EXPECT_EQ(Ctl({L"context", L"delete", app}).exitCode, 0u);
}

// A class registration whose DLL is gone: qvctl points at the doctor.
TEST_F(QvctlTest, FailedCreationPointsAtTheDoctor) {
    const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
    // Kept to compare with at the end: registering again must bring back exactly this path.
    const std::wstring registered = DefaultValue(HKEY_LOCAL_MACHINE, server);
    ASSERT_FALSE(registered.empty());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, server.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    const wchar_t missing[] = L"C:\\no\\such\\folder\\ZORPGSettingsIPC.dll";
    // The size is in bytes and includes the end zero, as the registry expects for a REG_SZ. The
    // class key itself stays in place, so creation fails for want of the DLL and not with the code
    // for an unregistered class.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
    RegCloseKey(key);
    const ProcessResult r = Ctl({L"get", L"SourceGainDB"});
    EXPECT_EQ(r.exitCode, 1u) << Show(r);
    EXPECT_NE(r.err.find("CoCreateInstance(QuorvelSettingsCOMCtrl) refused"), std::string::npos) << Show(r);
    EXPECT_NE(r.err.find("'qvctl doctor' checks the class registration"), std::string::npos) << Show(r);
    // Registering overwrites the path that leads nowhere. Without this the tests that follow could
    // not create the control.
    ASSERT_EQ(Ctl({L"register"}).exitCode, 0u);
    EXPECT_EQ(DefaultValue(HKEY_LOCAL_MACHINE, server), registered);
}

TEST_F(QvctlTest, BatchAppliesAllLinesOrNone) {
    // The starting value for the three refused batches below. Each of them begins with a valid
    // line that would set 5, so a 1 at the end shows that the lines are all checked before the
    // first is written.
    ProcessResult r = Ctl({L"set", L"ReverbId", L"1"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);

    // A bad line anywhere: nothing is written.
    r = Ctl({L"batch"}, "set ReverbId 5\nset SourceGainDB nope\n");
    EXPECT_EQ(r.exitCode, 2u) << Show(r);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << Show(r);
    r = Ctl({L"batch"}, "set ReverbId 5\nset ReverbIdd 6\n");
    EXPECT_EQ(r.exitCode, 2u) << Show(r);
    EXPECT_NE(r.err.find("did you mean kQvSet_ReverbId"), std::string::npos) << Show(r);
    // A batch takes only some of the commands; get is not among them, and like a bad value it
    // refuses the whole input with exit code 2.
    r = Ctl({L"batch"}, "set ReverbId 5\nget ReverbId\n");
    EXPECT_EQ(r.exitCode, 2u) << Show(r);
    r = Ctl({L"get", L"ReverbId", L"--raw"});
    EXPECT_EQ(r.out, "1\n") << Show(r);

    // Comments, blank lines, CR LF line ends and values with blanks around them.
    r = Ctl({L"batch"}, "# two settings\r\n\r\nset ReverbId 7\r\n  set   SourceGainDB   -4.5  \r\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("2 setting(s) written"), std::string::npos) << Show(r);
    r = Ctl({L"get", L"ReverbId", L"SourceGainDB", L"--raw"});
    EXPECT_EQ(r.out, "7\n-4.5\n") << Show(r);

    // A line of any length: 3000 numbers, 12000 characters.
    std::string values;
    // The numbers run 0.5, 1.5 up to 6.5 and start over. A half is exact in a float and prints as
    // it was typed, so the same string can serve as the input and as the expected output.
    for (int i = 0; i < 3000; ++i) values += (i ? "," : "") + std::to_string(i % 7) + ".5";
    r = Ctl({L"--app", kScratchApp, L"batch"}, "set PulsegridGainBiquadCoef " + values + "\nset ReverbId 9\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("2 setting(s) written"), std::string::npos) << Show(r);
    r = Ctl({L"--app", kScratchApp, L"get", L"PulsegridGainBiquadCoef", L"ReverbId", L"--raw"});
    EXPECT_EQ(r.out, values + "\n9\n") << Show(r);

    // A refused write stops the batch; what came before it stays written.
    r = Ctl({L"batch"}, "set ReverbId 3\nset ReverbFilterLeft hex:01\nset ReverbId 4\n");
    EXPECT_EQ(r.exitCode, 1u) << Show(r);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << Show(r);
    r = Ctl({L"get", L"ReverbId", L"--raw"});
    EXPECT_EQ(r.out, "3\n") << Show(r);
}

TEST_F(QvctlTest, SavedFileLoadsBackAllOrSelectedSettings) {
    const std::wstring file = TempFile(L"qvctl_test_saved.qsx");
    DeleteFileW(file.c_str());
    // From the defaults, so that the file holds what this test wrote and no more.
    ASSERT_EQ(Ctl({L"reset", L"--all"}).exitCode, 0u);
    // The two writes and the save happen in one process, so the file must hold values that this
    // same process has only just set.
    ProcessResult r =
        Ctl({L"batch"}, "set SourceGainDB -9.5\nset VolumeBoostState true\nsave " + std::string(file.begin(), file.end()) + "\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("<kQvSet_SourceGainDB Value=\"-9.5\" />"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<kQvSet_VolumeBoostState Value=\"1\" />"), std::string::npos) << saved;

    // Moves both settings away from what the file holds. Without it the loads below could do
    // nothing and still seem to work.
    r = Ctl({L"batch"}, "set SourceGainDB 0\nset VolumeBoostState false\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // ReverbId is at its default after the reset, and a save leaves such settings out. Naming it
    // here therefore gives the count of one reset, while SourceGainDB is the one that is set from
    // the file.
    r = Ctl({L"load", file, L"SourceGainDB", L"ReverbId"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find(": 1 setting(s) set from the file, 1 reset to their defaults"), std::string::npos) << Show(r);
    r = Ctl({L"get", L"SourceGainDB", L"VolumeBoostState", L"--raw"});
    // The file has 1 for VolumeBoostState, yet false must remain: a setting that was not named is
    // neither loaded nor reset.
    EXPECT_EQ(r.out, "-9.5\nfalse\n") << "only the named settings are loaded\n" << Show(r);
    // The two settings and the context GUID, which a save always writes; the rest reset.
    r = Ctl({L"load", file});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find(": 3 setting(s) set from the file, "), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find(" reset to their defaults (not in the file)"), std::string::npos) << Show(r);
    r = Ctl({L"check", file});
    EXPECT_EQ(r.exitCode, 0u) << "a saved file checks clean\n" << Show(r);
    r = Ctl({L"get", L"SourceGainDB", L"VolumeBoostState", L"--raw"});
    EXPECT_EQ(r.out, "-9.5\ntrue\n") << Show(r);

    // A plain save writes the current profile as it is, also what another process wrote.
    const std::wstring plain = TempFile(L"qvctl_test_plain.qsx");
    DeleteFileW(plain.c_str());
    r = Ctl({L"--app", kScratchApp, L"set", L"SourceGainDB", L"-7.5"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // A separate process from the one that wrote -7.5, so the save cannot rely on what it has
    // itself set and has to take the profile from the registry.
    r = Ctl({L"--app", kScratchApp, L"save", plain});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    const std::string plainText = ReadFile(plain);
    EXPECT_NE(plainText.find("<ZORPGSettings>"), std::string::npos);
    EXPECT_NE(plainText.find("<kQvSet_SourceGainDB Value=\"-7.5\" />"), std::string::npos) << plainText;
    DeleteFileW(file.c_str());
    DeleteFileW(plain.c_str());
}

// The Unix path of a Windows path, as Wine's kernel32 gives it; empty when not under Wine.
std::string UnixPath(const std::wstring& windowsPath) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Only Wine's kernel32 exports this function, so a missing address means the test runs on
    // Windows proper and there is no Unix path to give.
    if (!unixName) return {};
    char* name = unixName(windowsPath.c_str());
    // Copied before the release below: the text is allocated on the process heap and belongs to
    // the caller, so it must be freed with HeapFree and not used afterwards. A null result becomes
    // an empty path.
    const std::string path = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

TEST_F(QvctlTest, FilesGoByUnixPathsAndStandardStreams) {
    ASSERT_EQ(Ctl({L"set", L"SourceGainDB", L"-6.5"}).exitCode, 0u);

    // A Unix absolute path is a path, not an option.
    const std::wstring file = TempFile(L"qvctl_test_unix path.qsx");
    // The name has a blank in it, so the path also has to survive the quoting of the command line.
    // A leftover file is removed first, so that what is read below can only come from this save.
    DeleteFileW(file.c_str());
    const std::string unix = UnixPath(file);
    ASSERT_FALSE(unix.empty()) << "runs under Wine";
    const std::wstring typed(unix.begin(), unix.end());
    ProcessResult r = Ctl({L"save", typed});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // Read by the Windows path what was saved by the Unix path: both must lead to the same file.
    const std::string onDisk = ReadFile(file);
    EXPECT_NE(onDisk.find("<kQvSet_SourceGainDB Value=\"-6.5\" />"), std::string::npos) << onDisk;

    // save -: the document on standard output, as the file holds it but for a trailing zero.
    r = Ctl({L"save", L"-"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // The document must start at the very first byte, so nothing else may be printed before it.
    // The message about the save goes to standard error for that reason, as the check further down
    // confirms.
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << Show(r);
    EXPECT_EQ(r.out.find('\0'), std::string::npos) << "no zero byte on standard output";
    // Cuts the file after its last character that is not zero, so only zeros at the end are
    // forgiven. Anything else that differs, line ends included, makes the comparison fail.
    EXPECT_EQ(r.out, onDisk.substr(0, onDisk.find_last_not_of('\0') + 1));
    EXPECT_NE(r.err.find("saved the global profile to standard output"), std::string::npos) << Show(r);
    EXPECT_EQ(GetFileAttributesW(L"-"), INVALID_FILE_ATTRIBUTES) << "no file named -";

    // load -: standard input; and a load by the Unix path.
    std::string edited = r.out;
    // The 4 is the length of the text -6.5. If the saved document did not contain it, find would
    // give npos and replace would throw, so this depends on the checks above.
    edited.replace(edited.find("-6.5"), 4, "-13.5");
    r = Ctl({L"load", L"-", L"SourceGainDB"}, edited);
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // No reset is counted, since the only setting named is in the document.
    EXPECT_NE(r.out.find("loaded standard input into the global profile: 1 setting(s) set from the file, 0 reset"),
              std::string::npos)
        << Show(r);
    EXPECT_EQ(Ctl({L"get", L"SourceGainDB", L"--raw"}).out, "-13.5\n");
    // The file still holds -6.5 while the edited copy set -13.5, so the value read afterwards
    // shows that this load took the file.
    r = Ctl({L"load", typed, L"SourceGainDB"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(Ctl({L"get", L"SourceGainDB", L"--raw"}).out, "-6.5\n");
    // Inside a batch, standard output is not available as the target of a save, and the line is
    // refused as a usage error.
    r = Ctl({L"batch"}, "save -\n");
    EXPECT_EQ(r.exitCode, 2u) << Show(r);
    DeleteFileW(file.c_str());
    Ctl({L"set", L"SourceGainDB", L"-3"});
}

TEST_F(QvctlTest, CheckReportsEachProblemWithItsLine) {
    const std::string document =
        "<?xml version=\"1.0\" ?>\n"
        "<ZORPGSettings>\n"
        "    <Settings>\n"
        "        <kQvSet_SourceGainDB Value=\"loud\" />\n"                       // 4
        "        <kQvSet_ReverbFilterId Value=\"99\" />\n"                       // 5
        "        <kQvSet_SourceGainDb Value=\"1\" />\n"                          // 6
        "        <kQvSet_SourceGainDB Value=\"-4\" />\n"                         // 7
        "        <kQvSet_ApplicationContextGUID Value=\"AQI=\" />\n"             // 8
        "        <kQvSet_PulsegridGainBiquadCoef Count=\"3\">\n"                 // 9
        "            <Elem Value=\"1\" />\n"
        "            <Elem Value=\"2x\" />\n"                                    // 11
        "        </kQvSet_PulsegridGainBiquadCoef>\n"
        "        <kQvSet_VolumeBoostState />\n"                                    // 13
        "        <kQvSet_SourceAudioMask Value=\"3\" />\n"                       // 14
        "        <kQvSet_ReverbId Value=\"7\" />\n"                              // 15: fine
        "    </Settings>\n"
        "    <Extra />\n"                                                          // 17
        "</ZORPGSettings>\n";
    const std::wstring file = TempFile(L"qvctl_test_check.qsx");
    {
        // The block closes the stream, so the whole text is on disk before qvctl reads the file.
        std::ofstream out(file.c_str(), std::ios::binary);
        out << document;
    }
    const std::string where = "qvctl_test_check.qsx:";
    // What a load would make of each problem is part of the message. Text is read as far as it is
    // a number, so 2x counts as 2 and loud as 0; the first of two equal elements wins; an array
    // takes its length from Count, so 3 with two elements leaves one entry at 0.
    const std::pair<int, const char*> expected[] = {
        {4, "Value \"loud\" is not a number; a load takes it as 0"},
        {5, "kQvSet_ReverbFilterId takes 1 to 7: 99 is out of range"},
        {6, "<kQvSet_SourceGainDb> is no setting; a load ignores it (did you mean kQvSet_SourceGainDB?)"},
        {7, "a second <kQvSet_SourceGainDB>; a load takes the one on line 4"},
        {8, "takes exactly 16 bytes, not 2"},
        {9, "Count 3 does not fit its 2 <Elem>; a load takes 3 entries, the missing ones as 0"},
        {11, "entry 2 Value \"2x\" is not a number; a load takes it as 2"},
        {13, "<kQvSet_VolumeBoostState> has no Value; a load takes it as 0"},
        {14, "<kQvSet_SourceAudioMask> is not carried in settings files"},
        {17, "<Extra> is no part of a settings document"},
    };
    // By the path and through standard input.
    for (const ProcessResult& r : {Ctl({L"check", file}), Ctl({L"check", L"-"}, document)}) {
        EXPECT_EQ(r.exitCode, 1u) << Show(r);
        for (const auto& [line, message] : expected) {
            // Searching for the number between colons works for both runs, whatever name precedes
            // it. The message is then looked for only up to the end of that line, so a text
            // reported for another line does not count.
            const size_t at = r.out.find(":" + std::to_string(line) + ": ");
            EXPECT_TRUE(at != std::string::npos && r.out.substr(at, r.out.find('\n', at) - at).find(message) != std::string::npos)
                << "line " << line << ": " << message << "\n" << Show(r);
        }
        // The total must match exactly. Without this a false alarm on a line that is not in the
        // table would go unnoticed.
        EXPECT_NE(r.out.find(std::to_string(std::size(expected)) + " problem(s)"), std::string::npos) << Show(r);
        EXPECT_EQ(r.out.find(":15:"), std::string::npos) << "a sound setting is no problem\n" << Show(r);
    }
    EXPECT_NE(Ctl({L"check", file}).out.find(where + "4: "), std::string::npos);

    // Documents that are no settings documents at all.
    const std::pair<std::string, const char*> wholes[] = {
        {"<?xml version=\"1.0\" ?>\n<Other>\n    <Settings />\n</Other>\n", ":2: the root is <Other>, not <ZORPGSettings>"},
        {"<ZORPGSettings>\n<Settings>\n<kQvSet_ReverbId Value=\"1\">\n</ZORPGSettings>\n", "not XML"},
        {"<ZORPGSettings>\n</ZORPGSettings>\n", "no <Settings> element; a load resets every setting"},
    };
    for (const auto& [text, message] : wholes) {
        const ProcessResult r = Ctl({L"check", L"-"}, text);
        EXPECT_EQ(r.exitCode, 1u) << text << "\n" << Show(r);
        EXPECT_NE(r.out.find(message), std::string::npos) << text << "\n" << Show(r);
    }
    DeleteFileW(file.c_str());
}

TEST_F(QvctlTest, LoadedValuesReachTheStreamsOfTheProfile) {
    ASSERT_TRUE(HaveQvstream()) << "qvstream.exe is missing beside the test; the build makes it";
    const std::wstring file = TempFile(L"qvctl_test_streams.qsx");
    ProcessResult r = Ctl({L"batch"}, "set SourceGainDB -8.5\nsave " + std::string(file.begin(), file.end()) + "\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // The file keeps -8.5 while the profile goes to 0. The stream starts from 0, so the later
    // change to -8.5 can only come from the load.
    r = Ctl({L"set", L"SourceGainDB", L"0"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);

    // An application without a profile of its own: the stream follows the global profile.
    Stream stream;
    ASSERT_TRUE(stream.Start({L"--app", L"qvctl_load.exe"})) << stream.process.err();
    EXPECT_EQ(StreamFloat(stream.KeyName(), L"kQvSet_SourceGainDB"), 0.0f);
    r = Ctl({L"load", file, L"SourceGainDB"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // Read without waiting: the value must be in the stream's key by the time the load has
    // returned. The notice to the stream's process may come later, so that one is waited for.
    EXPECT_EQ(StreamFloat(stream.KeyName(), L"kQvSet_SourceGainDB"), -8.5f);
    EXPECT_TRUE(stream.Received("changed kQvSet_SourceGainDB = -8.5")) << stream.process.out();
    EXPECT_EQ(stream.Stop().exitCode, 0u);
    DeleteFileW(file.c_str());
}

TEST_F(QvctlTest, WatchPrintsTheStateSentOnSubscribing) {
    // The count of two ends the watch; the duration is only a limit in case a notification does
    // not come. Both are sent on subscribing, so nothing has to change while it runs.
    ProcessResult r = Ctl({L"watch", L"--count", L"2", L"--duration", L"60000"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << Show(r);
    // Zero holds only if no stream is left over, which is why tests that start a qvstream stop it
    // before they end.
    EXPECT_NE(r.out.find("stream list changed: visible render streams: 0"), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("kQvSet_SourceAudioMask = 0"), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("sent on subscribing"), std::string::npos) << Show(r);

    // Without a count the duration alone ends the watch. Running out of time is the normal end, so
    // the exit code is 0.
    r = Ctl({L"watch", L"--duration", L"300"});
    EXPECT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_FALSE(r.timedOut);

    // The streams table redraws on the same notifications.
    r = Ctl({L"streams", L"--watch", L"--count", L"2", L"--duration", L"60000"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(r.out.rfind("-- ", 0), 0u) << Show(r);
    EXPECT_NE(r.out.find("stream list"), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("per application, through the control"), std::string::npos) << Show(r);
}

TEST_F(QvctlTest, WatchFollowsStreamsOfOtherProcesses) {
    ASSERT_TRUE(HaveQvstream()) << "qvstream.exe is missing beside the test; the build makes it";
    ChildProcess watch;
    // Started as a child and not through Ctl, because it has to run while the stream comes and
    // goes. The duration is longer than any single wait below.
    ASSERT_TRUE(watch.Start(CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"watch", L"--duration", L"120000"})));
    // The mask line is printed on subscribing. A stream started before that could already be in
    // the first list, and its arrival would not be seen as a change.
    ASSERT_TRUE(watch.WaitForOutput(
        [](const std::string& o) { return o.find("kQvSet_SourceAudioMask") != std::string::npos; }, kEventTimeoutMs))
        << watch.out() << watch.err();

    // Visible after 3 s of activity; the mask is changed only once the watch has seen the
    // stream, so its per-instance watcher is in place by then.
    Stream stream;
    ASSERT_TRUE(stream.Start({L"--app", L"qvctl_watch.exe"})) << stream.process.err();
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& o) { return o.find("visible render streams: 1 (qvctl_watch.exe)") != std::string::npos; },
        kEventTimeoutMs))
        << watch.out();
    // qvstream takes commands on its standard input. 63 sets the six lowest bits, one for each
    // channel of 5.1.
    stream.process.Send("mask 63\n");
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& o) { return o.find("kQvSet_SourceAudioMask = 63 (5.1)") != std::string::npos; },
        kEventTimeoutMs))
        << watch.out();

    // The watch has already printed a list with 0 streams when it subscribed. The search below
    // therefore starts behind the output so far, and the position is taken before Stop, so the new
    // line cannot slip in ahead of it.
    const size_t before = watch.out().size();
    const ProcessResult stopped = stream.Stop();
    EXPECT_EQ(stopped.exitCode, 0u) << Show(stopped);
    EXPECT_TRUE(watch.WaitForOutput(
        [&](const std::string& o) { return o.find("visible render streams: 0", before) != std::string::npos; },
        kEventTimeoutMs))
        << watch.out();
}

TEST_F(QvctlTest, StreamsTableAndWritesReachingStreams) {
    ASSERT_TRUE(HaveQvstream()) << "qvstream.exe is missing beside the test; the build makes it";
    ProcessResult r = Ctl({L"set", L"SourceGainDB", L"-3"});  // the global value the streams start from
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    Stream game, chat;
    // With --show-now the streams are in the table as soon as they are registered, so nothing here
    // has to wait for the 3 s of activity.
    ASSERT_TRUE(game.Start({L"--app", L"qvctl_game.exe", L"--mask", L"63", L"--meter", L"FL=-20,FR=-21", L"--show-now"}))
        << game.process.err();
    ASSERT_TRUE(chat.Start({L"--app", L"qvctl_chat.exe", L"--mask", L"3", L"--show-now"})) << chat.process.err();

    r = Ctl({L"streams"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    std::istringstream lines(r.out);
    std::string line, gameRow, chatRow;
    while (std::getline(lines, line)) {
        // The indented part names the applications again. Without skipping it, its lines would
        // replace the table rows found above.
        if (line.rfind("  ", 0) == 0) continue;  // the per-application part below the table
        if (line.find("qvctl_game.exe") != std::string::npos) gameRow = line;
        if (line.find("qvctl_chat.exe") != std::string::npos) chatRow = line;
    }
    EXPECT_NE(gameRow.find("render"), std::string::npos) << r.out;
    EXPECT_NE(gameRow.find("63 (5.1)"), std::string::npos) << r.out;
    EXPECT_NE(gameRow.find(" -20.0  -21.0"), std::string::npos) << r.out;
    EXPECT_NE(chatRow.find("3 (stereo)"), std::string::npos) << r.out;
    // The summary over both streams: 63 is the larger of the masks 63 and 3, and only the game was
    // given meter values.
    EXPECT_NE(r.out.find("largest mask 63 (5.1); loudest FL -20 dB"), std::string::npos) << r.out;
    const Json doc = ParsedOrFail(Ctl({L"streams", L"--json"}), "streams --json");
    const Json* gameJson = nullptr;
    for (const Json& i : doc["instances"].items)
        if (i["application"].text == "qvctl_game.exe") gameJson = &i;
    // Ends the test when the stream is missing, before the pointer is used below.
    ASSERT_NE(gameJson, nullptr) << "no game instance in the JSON table";
    EXPECT_EQ((*gameJson)["sourceMask"].number, 63);
    EXPECT_EQ((*gameJson)["direction"].text, "render");
    EXPECT_EQ((*gameJson)["metersDB"]["FR"].number, -21);
    EXPECT_EQ(doc["all"]["sourceMask"].number, 63);

    // A global-only setting reaches every stream; an application's write only its streams.
    r = Ctl({L"set", L"ExpertState", L"true"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_TRUE(game.Received("changed kQvSet_ExpertState = true")) << game.process.out();
    EXPECT_TRUE(chat.Received("changed kQvSet_ExpertState = true")) << chat.process.out();
    // The application's write is in its stream's key, and only there, when the call returns.
    r = Ctl({L"--app", L"qvctl_game.exe", L"set", L"SourceGainDB", L"-12"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(StreamFloat(game.KeyName(), L"kQvSet_SourceGainDB"), -12.0f);
    // The chat application has no profile of its own, so its stream stays with the global -3 that
    // was set before both started.
    EXPECT_EQ(StreamFloat(chat.KeyName(), L"kQvSet_SourceGainDB"), -3.0f) << "the stream keeps the global value";

    EXPECT_EQ(game.Stop().exitCode, 0u);
    EXPECT_EQ(chat.Stop().exitCode, 0u);
    // Stopping a stream must take it out of the table at once; the per-application part is
    // included, as the whole output is searched.
    r = Ctl({L"streams"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_EQ(r.out.find("qvctl_game.exe"), std::string::npos) << r.out;
    // The write for the game made a profile that would show up in later lists. Deleting the chat
    // profile may find nothing, so the results are not checked.
    Ctl({L"set", L"ExpertState", L"false"});
    Ctl({L"context", L"delete", L"qvctl_game.exe"});
    Ctl({L"context", L"delete", L"qvctl_chat.exe"});
}

TEST_F(QvctlTest, DescribeTellsTraitsChangeFlagAndSettingsFiles) {
    struct Case {
        const wchar_t* name;
        const char* type;
        const char* device;
        const char* flag;  // null: no change flag
        bool inFiles;
        bool globalOnly;
        bool supported;
    };
    // The flag follows how the setting is used: ModifiedRender or ModifiedCapture by its device,
    // ModifiedMonitor for what a stream reports about itself. The rows also show that the traits
    // are independent: ReverbGainFactor has a flag but is not in settings files, and
    // PulsegridBloc1Bars is supported without either.
    const Case cases[] = {
        {L"SourceGainDB", "Float", "Render", "ModifiedRender", true, false, true},
        {L"QuorvelCaptureState", "Boolean", "Capture", "ModifiedCapture", true, false, true},
        {L"SourceAudioMask", "LongInt", "Render", "ModifiedMonitor", false, false, true},
        {L"StreamVisibility", "Boolean", "All", "ModifiedMonitor", false, false, true},
        {L"ExpertState", "Boolean", "Render", "ModifiedRender", true, true, true},
        {L"EQState", "Boolean", "Render", nullptr, false, false, false},  // unsupported: never flagged
        {L"ReverbGainFactor", "Float", "Render", "ModifiedRender", false, false, true},
        {L"OutputDeviceId", "LongInt", "VADService", nullptr, false, true, false},
        {L"PulsegridBloc1Bars", "FloatCoupleArray", "Render", nullptr, false, false, true},
    };
    for (const Case& c : cases) {
        const std::string row(c.name, c.name + wcslen(c.name));
        const ProcessResult r = Ctl({L"describe", c.name, L"--json"});
        ASSERT_EQ(r.exitCode, 0u) << row << "\n" << Show(r);
        const Json d = ParsedOrFail(r, row);
        EXPECT_EQ(d["name"].text, "kQvSet_" + row) << r.out;
        EXPECT_EQ(d["type"].text, c.type) << r.out;
        EXPECT_EQ(d["device"].text, c.device) << r.out;
        // No flag must come out as JSON null. A missing member or an empty string would not do.
        if (c.flag)
            EXPECT_EQ(d["changeFlag"].text, c.flag) << r.out;
        else
            EXPECT_EQ(d["changeFlag"].kind, Json::Kind::Null) << r.out;
        EXPECT_EQ(d["inSettingsFiles"].boolean, c.inFiles) << r.out;
        EXPECT_EQ(d["globalOnly"].boolean, c.globalOnly) << r.out;
        EXPECT_EQ(d["supported"].boolean, c.supported) << r.out;
        // These differ from setting to setting, so the loop only asks that they are there; the
        // limits of one setting are compared further down.
        for (const char* key : {"id", "class", "default", "minimum", "maximum"}) EXPECT_TRUE(d.Has(key)) << key << " " << r.out;
    }
    // The text form and the traits the control publishes.
    const ProcessResult r = Ctl({L"describe", L"GainDBFrontLeft"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    // The blanks between label and value are part of the match, and so is the line end after the
    // numbers, which keeps 18 from matching 180.
    for (const char* line : {"default          0\n", "minimum          -36\n", "maximum          18\n",
                             "change flag      ModifiedRender", "settings files   carried"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << Show(r);
    const Json d = ParsedOrFail(Ctl({L"describe", L"GainDBFrontLeft", L"--json"}), "describe GainDBFrontLeft");
    EXPECT_EQ(d["minimum"].number, -36);
    EXPECT_EQ(d["maximum"].number, 18);
}

TEST_F(QvctlTest, ResetWritesDefaultsThroughTheSettersSoStreamsHearIt) {
    // All three values differ from their defaults, so a reset that did nothing would be seen.
    // ExpertState is not named in the reset and has to stay true.
    ProcessResult r = Ctl({L"batch"}, "set SourceGainDB -9\nset ReverbId 4\nset ExpertState true\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    if (HaveQvstream()) {
        Stream stream;
        ASSERT_TRUE(stream.Start({L"--app", L"qvctl_reset.exe"})) << stream.process.err();
        r = Ctl({L"reset", L"SourceGainDB", L"ReverbId"});
        ASSERT_EQ(r.exitCode, 0u) << Show(r);
        EXPECT_NE(r.out.find("kQvSet_SourceGainDB = -3  (the default; the global profile"), std::string::npos) << Show(r);
        EXPECT_TRUE(stream.Received("changed kQvSet_SourceGainDB = -3")) << stream.process.out();
        EXPECT_EQ(StreamFloat(stream.KeyName(), L"kQvSet_SourceGainDB"), -3.0f);
        EXPECT_EQ(stream.Stop().exitCode, 0u);
    } else {
        // The same reset without a stream to listen, so the checks below hold in either case.
        r = Ctl({L"reset", L"SourceGainDB", L"ReverbId"});
        ASSERT_EQ(r.exitCode, 0u) << Show(r);
    }
    r = Ctl({L"get", L"SourceGainDB", L"ReverbId", L"ExpertState", L"--raw"});
    EXPECT_EQ(r.out, "-3\n0\ntrue\n") << "only the named settings are reset\n" << Show(r);

    // --all in an application's profile resets that profile and leaves global-only settings.
    r = Ctl({L"--app", kScratchApp, L"batch"}, "set SourceGainDB -14\nset VolumeBoostState true\nset PulsegridBloc1Bars 1:2\n");
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"--app", kScratchApp, L"reset", L"--all"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_NE(r.out.find("global-only settings left alone"), std::string::npos) << Show(r);
    // The two profile settings are back at their defaults, but ExpertState still reads true: a
    // global-only setting does not belong to the application's profile, and resetting that one
    // must not change it for the others.
    r = Ctl({L"--app", kScratchApp, L"get", L"SourceGainDB", L"VolumeBoostState", L"ExpertState", L"--raw"});
    EXPECT_EQ(r.out, "-3\nfalse\ntrue\n") << Show(r);
    // The profile keeps its identity: its context GUID is not a setting to reset.
    r = Ctl({L"--app", kScratchApp, L"get", L"ApplicationContextGUID", L"--raw"});
    EXPECT_NE(r.out, "AAAAAAAAAAAAAAAAAAAAAA==\n") << Show(r);

    // In the global profile --all does include the global-only settings, so ExpertState now
    // becomes false. This also clears what the test wrote there.
    r = Ctl({L"reset", L"--all"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"get", L"ExpertState", L"--raw"});
    EXPECT_EQ(r.out, "false\n") << Show(r);
}

TEST_F(QvctlTest, GetAllShowsEveryReadableSettingOneLineEach) {
    ProcessResult r = Ctl({L"set", L"ReverbId", L"6"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    r = Ctl({L"get", L"--all"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    std::istringstream lines(r.out);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind("kQvSet_", 0), 0u) << line;
        EXPECT_NE(line.find(" = "), std::string::npos) << line;
    }
    // A lower bound and not the exact number, which is well below the 218 rows of list because
    // unsupported settings are left out.
    EXPECT_GT(count, 90u) << Show(r);
    EXPECT_NE(r.out.find("kQvSet_ReverbId = 6\n"), std::string::npos) << Show(r);
    EXPECT_EQ(r.out.find("kQvSet_EQState"), std::string::npos) << "unsupported settings hold no value";

    const Json all = ParsedOrFail(Ctl({L"get", L"--all", L"--json"}), "get --all --json");
    // The text has one line for each setting, so the JSON form must hold as many items as lines
    // were counted.
    EXPECT_EQ(all["settings"].items.size(), count);
    Ctl({L"set", L"ReverbId", L"0"});
}

TEST_F(QvctlTest, JsonOutputOfEveryCommandParses) {
    ASSERT_EQ(Ctl({L"--app", kScratchApp, L"set", L"PulsegridBloc1Bars", L"1:5,3:2"}).exitCode, 0u);
    // Two bytes are not a valid GUID and are refused without --force. The short value keeps the
    // expected Base64 text below easy to check.
    ASSERT_EQ(Ctl({L"--app", kScratchApp, L"set", L"--force", L"ApplicationContextGUID", L"hex:0102"}).exitCode, 0u);
    // Documents, and what each must hold.
    const std::vector<std::pair<std::vector<std::wstring>, std::vector<const char*>>> documents = {
        {{L"list", L"--json"}, {}},
        {{L"describe", L"--json", L"StreamApplicationName"}, {"name", "default"}},
        {{L"--app", kScratchApp, L"get", L"--json", L"PulsegridBloc1Bars", L"ApplicationContextGUID", L"SourceGainDB",
          L"ExpertState"},
         {"application", "settings"}},
        {{L"streams", L"--json"}, {"instances", "applications", "all"}},
        {{L"context", L"list", L"--json"}, {"applications"}},
    };
    for (const auto& [args, keys] : documents) {
        std::string row;
        for (const std::wstring& a : args) row += std::string(a.begin(), a.end()) + " ";
        const ProcessResult r = Ctl(args);
        EXPECT_EQ(r.exitCode, 0u) << row << "\n" << Show(r);
        const Json doc = ParsedOrFail(r, row);
        for (const char* key : keys) EXPECT_TRUE(doc.Has(key)) << row << key << "\n" << r.out;
    }
    // Values in their types' JSON forms.
    const Json got = ParsedOrFail(Ctl({L"--app", kScratchApp, L"get", L"--json", L"PulsegridBloc1Bars",
                                       L"ApplicationContextGUID", L"ExpertState"}),
                                  "get");
    EXPECT_EQ(got["application"].text, "qvctl_test.exe");
    // The settings come in the order they were asked for. 1:5,3:2 becomes a list of pairs, so
    // entry 1 of the value is the second pair, with 3 and 2. AQI= below is the Base64 of the bytes
    // 01 and 02.
    EXPECT_EQ(got["settings"][0]["value"][1][0].number, 3);
    EXPECT_EQ(got["settings"][0]["value"][1][1].number, 2);
    EXPECT_EQ(got["settings"][1]["value"].text, "AQI=");
    EXPECT_EQ(got["settings"][2]["value"].kind, Json::Kind::Bool);
    const Json contexts = ParsedOrFail(Ctl({L"context", L"list", L"--json"}), "context list");
    bool listed = false;
    for (const Json& name : contexts["applications"].items) listed = listed || name.text == "qvctl_test.exe";
    EXPECT_TRUE(listed) << "the scratch profile is listed";

    // watch: one object per line, each a document of its own.
    ProcessResult r = Ctl({L"watch", L"--json", L"--count", L"2", L"--duration", L"60000"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    const std::vector<Json> events = JsonLines(r.out);
    // Ends the test on a wrong count, since the two events are taken by index below. Their order
    // is fixed: first the stream list, then the mask.
    ASSERT_EQ(events.size(), 2u) << Show(r);
    EXPECT_EQ(events[0]["event"].text, "streamList") << r.out;
    EXPECT_EQ(events[0]["render"].kind, Json::Kind::Array) << r.out;
    EXPECT_TRUE(events[0]["initial"].boolean) << r.out;
    EXPECT_EQ(events[1]["name"].text, "kQvSet_SourceAudioMask") << r.out;
    EXPECT_EQ(events[1]["value"].number, 0) << r.out;
    // With a count of one the table is printed once, so the whole output is a single document and
    // can be parsed as such.
    r = Ctl({L"streams", L"--watch", L"--json", L"--count", L"1", L"--duration", L"60000"});
    ASSERT_EQ(r.exitCode, 0u) << Show(r);
    EXPECT_TRUE(ParsedOrFail(r, "streams --watch --json").Has("instances")) << r.out;
}

TEST_F(QvctlTest, JsonCarriesTheHresultOfARefusal) {
    // One setting refused among others: the document holds its HRESULT, the others' values.
    ProcessResult r = Ctl({L"get", L"--json", L"OutputDeviceId", L"SourceGainDB"});
    EXPECT_EQ(r.exitCode, 1u) << Show(r);
    Json doc = ParsedOrFail(r, "get");
    EXPECT_EQ(doc["settings"][0]["error"]["hresult"].text, "0x8000FFFF") << r.out;
    EXPECT_EQ(doc["settings"][0]["error"]["call"].text, "GetLongSetting(kQvSet_OutputDeviceId)") << r.out;
    EXPECT_NE(doc["settings"][0]["error"]["reason"].text.find("kQvSet_OutputDeviceId"), std::string::npos)
        << "the control's own reason\n" << r.out;
    EXPECT_EQ(doc["settings"][1]["value"].kind, Json::Kind::Number) << r.out;
    EXPECT_NE(r.err.find("0x8000FFFF"), std::string::npos) << "standard error explains as ever\n" << Show(r);

    // A command refused as a whole answers {"error": ...} instead of its document.
    for (const std::vector<std::wstring>& args :
         {std::vector<std::wstring>{L"--app", L"bad\\name", L"get", L"--json", L"SourceGainDB"},
          std::vector<std::wstring>{L"--app", L"bad\\name", L"watch", L"--json", L"--count", L"1"},
          std::vector<std::wstring>{L"--app", L"bad\\name", L"context", L"list", L"--json"}}) {
        r = Ctl(args);
        EXPECT_EQ(r.exitCode, 1u) << Show(r);
        doc = ParsedOrFail(r, "refused");
        // Only the start is compared: an HRESULT that reports a failure has its highest bit set,
        // whatever its facility and code are.
        EXPECT_EQ(doc["error"]["hresult"].text.rfind("0x8", 0), 0u) << r.out;
        EXPECT_EQ(doc["error"]["call"].text, "application profile bad\\name") << r.out;
        EXPECT_EQ(doc["error"]["code"].kind, Json::Kind::Number) << r.out;
    }
}

// ---- the change journal -------------------------------------------------------------------

std::vector<Json> ChangesOf(const std::vector<Json>& events, const std::string& name) {
    // A watch also prints events that are not changes, such as the stream list, and changes of
    // other settings. What is left keeps the order in which it was printed, which the comparison
    // by index needs.
    std::vector<Json> changes;
    for (const Json& e : events)
        if (e["event"].text == "change" && e["name"].text == name) changes.push_back(e);
    return changes;
}

// A registry editor's write beside the component: reg.exe sets the global profile's value.
ProcessResult EditorWritesGlobalFloat(const wchar_t* setting, float value) {
    // reg.exe takes the value as a whole number, so the float's bits are copied into a DWORD and
    // written in decimal: -7 is 0xC0E00000, which is 3235905536. The write bypasses the component,
    // so nothing is journalled by its writer. /f overwrites without asking, as nobody could
    // answer.
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return qvtest::RunProcess(L"reg.exe add \"HKLM\\" + std::wstring(QuorvelSettings::RootKeyPath()) + L"\\" +
                              QuorvelSettings::kGlobalProfileKey + L"\" /v " + setting + L" /t REG_DWORD /d " +
                              std::to_wstring(bits) + L" /f");
}

// A watch in a process of its own, ready once it printed the state sent on subscribing (it
// holds the watched profile's values by then).
bool StartWatch(ChildProcess& watch, const std::vector<std::wstring>& args) {
    return watch.Start(CommandLine(qvtest::BesideSelf(L"qvctl.exe"), args)) &&
           watch.WaitForOutput([](const std::string& o) { return o.find("kQvSet_SourceAudioMask") != std::string::npos; },
                               kEventTimeoutMs);
}

TEST_F(QvctlTest, WatchHearsEveryWriterInOrderWithWhoAndValues) {
    const wchar_t kApp[] = L"journal_watch.exe";
    // Written before the watch starts, so it is the value the watch holds and not one of the
    // changes it reports.
    ASSERT_EQ(Ctl({L"set", L"SourceGainDB", L"-3"}).exitCode, 0u);
    ChildProcess watch;
    ASSERT_TRUE(StartWatch(watch, {L"watch", L"--json", L"--duration", L"120000"})) << watch.out() << watch.err();

    const ProcessResult global = Ctl({L"set", L"SourceGainDB", L"-4"});
    const ProcessResult app = Ctl({L"--app", kApp, L"set", L"SourceGainDB", L"-9"});
    ASSERT_EQ(global.exitCode, 0u) << Show(global);
    ASSERT_EQ(app.exitCode, 0u) << Show(app);
    const ProcessResult editor = EditorWritesGlobalFloat(L"kQvSet_SourceGainDB", -7.0f);
    ASSERT_EQ(editor.exitCode, 0u) << Show(editor);
    // The editor's write is the last one made, so once it is reported the earlier changes are in
    // the output too and it can be read as a whole.
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& o) { return o.find("\"writer\": \"unknown\"") != std::string::npos; }, kEventTimeoutMs))
        << "the editor's write was not heard\n" << watch.out();
    const std::vector<Json> changes = ChangesOf(JsonLines(watch.out()), "kQvSet_SourceGainDB");

    struct Expected {
        unsigned long pid;  // 0: the writer unknown
        const char* context;
        const char* key;
        const char* application;
        double value;
        bool oldKnown;
        double old;
    };
    // One less than the end leaves out the terminating zero, which would otherwise become part of
    // the string and spoil the comparisons.
    const std::string appName(std::begin(kApp), std::end(kApp) - 1);
    // Two commands give three entries, because the first write for a new application also creates
    // its profile. The copy is made before the context is entered, so its context is null; the
    // write of -9 then has the context and knows the old value -4 from that copy.
    const Expected expected[] = {
        {global.pid, nullptr, "global", nullptr, -4, false, 0},
        // A new profile starts as a copy of the global one.
        {app.pid, nullptr, "application", appName.c_str(), -4, false, 0},
        {app.pid, appName.c_str(), "application", appName.c_str(), -9, true, -4},
        // The watch held the global value, so its process noticed the editor's write.
        {0, nullptr, "global", nullptr, -7, true, -4},
    };
    // ASSERT, because the loop indexes changes by the positions of expected.
    ASSERT_EQ(changes.size(), std::size(expected)) << watch.out();
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Json& c = changes[i];
        const Expected& x = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c["writer"].text, x.pid ? "component" : "unknown");
        EXPECT_EQ(c["pid"].number, x.pid);
        EXPECT_EQ(c["image"].kind, x.pid ? Json::Kind::String : Json::Kind::Null);
        if (x.pid) {
            EXPECT_EQ(c["image"].text, "qvctl.exe");
        }
        EXPECT_EQ(c["context"].kind, x.context ? Json::Kind::String : Json::Kind::Null);
        if (x.context) {
            EXPECT_EQ(c["context"].text, x.context);
        }
        EXPECT_EQ(c["key"].text, x.key);
        if (x.application) {
            EXPECT_EQ(c["application"].text, x.application);
        }
        EXPECT_EQ(c["new"].number, x.value);
        EXPECT_EQ(c["old"].kind, x.oldKnown ? Json::Kind::Number : Json::Kind::Null);
        if (x.oldKnown) {
            EXPECT_EQ(c["old"].number, x.old);
        }
        if (i) {
            // Greater, not one more: changes of other settings, such as those copied into the new
            // profile, take numbers in between.
            EXPECT_GT(c["index"].number, changes[i - 1]["index"].number);
        }
    }

    // The same changes as log prints them, newest last, in text.
    const ProcessResult log = Ctl({L"log", L"SourceGainDB", L"--since", L"10m"});
    ASSERT_EQ(log.exitCode, 0u) << Show(log);
    const size_t byApp = log.out.find("pid " + std::to_string(app.pid) + " qvctl.exe in context " + appName);
    const size_t byEditor = log.out.find("unknown  the global profile  kQvSet_SourceGainDB  -4 -> -7");
    EXPECT_NE(byApp, std::string::npos) << log.out;
    EXPECT_NE(byEditor, std::string::npos) << log.out;
    EXPECT_LT(byApp, byEditor) << log.out;
    const ProcessResult onlyApp = Ctl({L"--app", kApp, L"log", L"--json"});
    ASSERT_EQ(onlyApp.exitCode, 0u) << Show(onlyApp);
    // With --app the log is limited to that profile, so neither the global write nor the editor's
    // may appear.
    for (const Json& c : JsonLines(onlyApp.out)) EXPECT_EQ(c["application"].text, appName) << onlyApp.out;

    // The watch still has most of its two minutes left. A wait of zero gives it no time to end by
    // itself.
    watch.Finish(0);
    Ctl({L"context", L"delete", kApp});
    Ctl({L"set", L"SourceGainDB", L"-3"});
}

// The journal's section, mapped as any process of the same rights can, to spoil it.
struct RawJournal {
    QuorvelSettings::UniqueHandle section;
    BYTE* view = nullptr;
    RawJournal() {
        using QuorvelSettings::Journal;
        // Opens the section but does not create it, so some process must already hold it. The test
        // makes sure of that by calling Journal::Shared first.
        section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Journal::SectionName()));
        if (section) view = static_cast<BYTE*>(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~RawJournal() {
        // This body runs before the members are destroyed, so the view is unmapped first and the
        // section handle closed after it.
        if (view) UnmapViewOfFile(view);
    }
    // A copy would unmap the same view a second time.
    RawJournal(const RawJournal&) = delete;
    RawJournal& operator=(const RawJournal&) = delete;
};

TEST_F(QvctlTest, LogAndWatchPrintWhatIsSoundInASpoiledJournal) {
    constexpr unsigned long kLivenessMs = 1000;  // a liveness bound, not a timing goal
    using QuorvelSettings::Journal;
    ASSERT_NE(Journal::Shared(), nullptr);  // this process keeps the section while the tools come and go
    ChildProcess watch;  // ends after the two notifications of subscribing and one change
    ASSERT_TRUE(StartWatch(watch, {L"watch", L"--json", L"--count", L"3", L"--duration", L"120000"})) << watch.err();

    RawJournal raw;
    ASSERT_NE(raw.view, nullptr);
    // Places no writer took: random bytes; sequence words that claim the place, one stuck odd;
    // times, ids, settings and lengths at their largest.
    volatile LONG64* end = reinterpret_cast<volatile LONG64*>(raw.view + 16);
    constexpr uint64_t kSpoiled = 6;
    // One atomic step takes six places in a row and returns the first, exactly as a writer would.
    // Later writers therefore get the places behind them, and readers must cross the spoiled ones
    // to reach those.
    const uint64_t first = static_cast<uint64_t>(InterlockedExchangeAdd64(end, kSpoiled));
    // A fixed seed, so each run writes the same bytes and a failure can be repeated.
    std::mt19937 random(11);
    for (uint64_t place = first; place < first + kSpoiled; ++place) {
        // The first kEntryBytes of the section are its header, hence the 1. The mask wraps the
        // place round the ring, which needs kJournalEntries to be a power of two. Place 0 is thus
        // at offset kEntryBytes, and place kJournalEntries is there again.
        BYTE* entry = raw.view + Journal::kEntryBytes * (1 + (place & (QuorvelSettings::kJournalEntries - 1)));
        for (DWORD i = 0; i < Journal::kEntryBytes; ++i) entry[i] = static_cast<BYTE>(random());
        // A finished entry has twice its place plus 2, an odd number marks one still being
        // written. If the first place is 10, it gets 21 and seems never to be finished, while
        // place 11 gets 24 and looks complete, so its random content has to be judged by itself.
        const LONG64 sequence = static_cast<LONG64>(2 * place + (place == first ? 1 : 2));
        std::memcpy(entry, &sequence, sizeof sequence);
        // Bytes 16 to 111 of every second entry become all ones, which pushes the fields there to
        // their largest values. The sequence word in front stays as it was set.
        if (place % 2) std::memset(entry + 16, 0xFF, 96);
    }
    // The one sound entry, placed behind the spoiled ones. It is also the third notification that
    // lets the watch end by itself.
    ASSERT_EQ(Ctl({L"set", L"SourceGainDB", L"-5"}).exitCode, 0u);

    const ProcessResult watched = watch.Finish(kLivenessMs);
    EXPECT_FALSE(watched.timedOut) << "the watch did not get past the spoiled places\n" << Show(watched);
    EXPECT_EQ(watched.exitCode, 0u) << Show(watched);
    const std::vector<Json> heard = ChangesOf(JsonLines(watched.out), "kQvSet_SourceGainDB");
    ASSERT_EQ(heard.size(), 1u) << Show(watched);
    EXPECT_EQ(heard[0]["new"].number, -5);

    // Run directly and not through Ctl, whose limit of two minutes would hide a reader that waits
    // far too long on the entry stuck as unfinished.
    const ProcessResult log = qvtest::RunProcess(CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"log", L"--json"}), {},
                                                 kLivenessMs);
    ASSERT_EQ(log.exitCode, 0u) << Show(log);
    const std::vector<Json> logged = JsonLines(log.out);
    ASSERT_FALSE(logged.empty()) << Show(log);
    EXPECT_EQ(logged.back()["name"].text, "kQvSet_SourceGainDB") << "the newest entry comes last";
    EXPECT_EQ(logged.back()["new"].number, -5);
    for (const Json& e : logged)
        if (e["event"].text == "change") {
            EXPECT_EQ(e["name"].kind, Json::Kind::String) << "an unsound entry was shown";
        }
    // Standard error tells that entries were left out, so standard output stays pure JSON lines.
    EXPECT_NE(log.err.find("skipped"), std::string::npos) << Show(log);
    Ctl({L"set", L"SourceGainDB", L"-3"});
}

TEST_F(QvctlTest, LogReportsTheChangesLostWhenTheRingWrapped) {
    using namespace QuorvelSettings;
    ASSERT_NE(Journal::Shared(), nullptr);
    constexpr unsigned kMore = 50;
    // No stream has to exist for this: the key only says what the entry is about, and the log
    // prints it as stream #77.
    JournalKey key;
    key.kind = JournalKeyKind::Stream;
    key.stream = 77;
    // Written from this process straight into the journal, without a registry write for each.
    // Fifty more than the ring holds means that at least the first fifty of these are overwritten.
    for (unsigned i = 0; i < kJournalEntries + kMore; ++i) {
        JournalValue now;
        now.known = true;
        now.bits = i;
        // The empty argument is the old value, which is not known; the log shows it as a question
        // mark.
        JournalChange(key, kQvSet_ReverbId, REG_DWORD, {}, now, false);
    }
    const ProcessResult log = Ctl({L"log", L"ReverbId"});
    ASSERT_EQ(log.exitCode, 0u) << Show(log);
    unsigned long long lost = 0;
    // The format starts with the bracket, so the notice has to be the very first thing in the
    // output. The result 1 says that the number was read.
    ASSERT_EQ(std::sscanf(log.out.c_str(), "(%llu earlier change(s) lost", &lost), 1) << log.out.substr(0, 200);
    // At least and not exactly: entries from earlier writes may have been in the ring and are lost
    // as well.
    EXPECT_GE(lost, kMore);
    // The output ends with a line end, so the search starts one character before it and finds the
    // end of the line above; the last line begins right after that.
    const std::string last = log.out.substr(log.out.rfind('\n', log.out.size() - 2) + 1);
    // The loop counts from 0, so the newest value is kJournalEntries + 49. It has to stand on the
    // last line, since log prints the newest change last.
    EXPECT_NE(last.find("stream #77  kQvSet_ReverbId  ? -> " + std::to_string(kJournalEntries + kMore - 1)),
              std::string::npos)
        << last;
}

}  // namespace
