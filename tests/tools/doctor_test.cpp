// qvctl doctor against the run's registry: healthy, then with one thing broken at a time.
// Each row of the table breaks exactly one thing, runs the doctor, expects that check (and
// only the checks that depend on it) to answer as stated, and repairs what it broke.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "json.h"
#include "model/handles.h"
#include "tests/support/process.h"
#include "store/registry_layout.h"
#include "store/stream_store.h"
#include "tests/support/child.h"

namespace {

using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueHkey;
using qvtest::Json;
using qvtest::ProcessResult;

// Two minutes for each qvctl run that goes through Ctl.
constexpr unsigned long kRunTimeoutMs = 120000;
const wchar_t kClasses[] = L"Software\\Classes\\";
// The class, server, type library and AppID paths carry no hive. The helpers and the rows open
// them below HKEY_LOCAL_MACHINE.
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}";
const wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}\\InprocServer32";
const wchar_t kTypeLibKey[] = L"Software\\Classes\\TypeLib\\{D8A53890-33A5-4754-B168-D4836D854675}";
const wchar_t kAppIdKey[] = L"Software\\Classes\\AppID\\{78F72667-1FAB-4136-96EB-BFC598177DE0}";
// The same path as kClassKey, used below HKEY_CURRENT_USER for the row with a broken per-user
// registration.
const wchar_t kUserClassKey[] = L"Software\\Classes\\CLSID\\{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}";
// The table test spells this name again in the path of the application's profile, so both have to
// change together.
const wchar_t kApp[] = L"doctor_test.exe";
// In the registry the number stands as decimal text: 0x6d00 is the key name 27904.
constexpr unsigned kStreamNumber = 0x6d00;

// Runs the qvctl.exe that lies beside this test program and waits for it. A non-zero exit code is
// no error here; callers that care check it themselves.
ProcessResult Ctl(const std::vector<std::wstring>& args) {
    return qvtest::RunProcess(qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), args), {}, kRunTimeoutMs);
}

std::string Show(const ProcessResult& r) {
    std::ostringstream s;
    s << "exit " << r.exitCode << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
    return s.str();
}

// An empty string gives the root key itself, without a trailing backslash; the keys.root row
// relies on that. The argument is dereferenced, so it must not be null.
std::wstring Under(const wchar_t* relative) {
    std::wstring path = QuorvelSettings::RootKeyPath();
    return *relative ? path + L"\\" + relative : path;
}

// Answers with an empty handle when the key does not open. The default asks for full access, which
// a damaged DACL would refuse, so the callers that change or restore a DACL ask for WRITE_DAC
// alone.
UniqueHkey Key(const std::wstring& path, REGSAM rights = KEY_ALL_ACCESS) {
    UniqueHkey key;
    HKEY opened = nullptr;
    // The flag selects the 64-bit view of the registry, whatever the bitness of the test program.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, rights | KEY_WOW64_64KEY, &opened) == ERROR_SUCCESS)
        key.reset(opened);
    return key;
}

void SetBytes(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    // With a null subkey the value goes to the opened key itself, and a null name means its
    // default value, which is how the rows replace the server path. A failed assertion leaves only
    // this helper; the loop over the cases notices it through HasFatalFailure.
    ASSERT_EQ(RegSetKeyValueW(Key(path).get(), nullptr, name, type, data, size), ERROR_SUCCESS) << "writing the fault";
}
void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and counts the terminating zero: "Both" has 4 characters, so (4 + 1) *
    // 2 = 10 bytes are written.
    SetBytes(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    SetBytes(path, name, REG_DWORD, &value, sizeof value);
}
// The result is not looked at, so a value that is already gone is no error.
void DeleteValue(const std::wstring& path, const wchar_t* name) { RegDeleteKeyValueW(Key(path).get(), nullptr, name); }

// Gives the key a DACL in SDDL form.
void SetDacl(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    // The conversion allocates the descriptor and leaves freeing it to the caller, so an owner
    // takes it before the next assertion can leave the function.
    const QuorvelSettings::UniqueLocal owned(sd);
    ASSERT_EQ(RegSetKeySecurity(Key(path, WRITE_DAC).get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
}
// Puts the component's own key security back after SetDacl. It opens the key for WRITE_DAC only, a
// right that the DACLs of the keys.global and keys.root rows still grant to everyone.
void Resecure(const std::wstring& path) {
    ASSERT_EQ(QuorvelSettings::ApplyKeySecurity(Key(path, WRITE_DAC).get()), kResult_NoError);
}

// The map points into doc, so the pointers live only as long as this object. Moving it keeps them
// good, because the vector's elements stay where they are; a copy would still point into the
// original.
struct Doctor {
    ProcessResult run;
    Json doc;
    std::map<std::string, const Json*> checks;
};

// Runs the doctor in its JSON form and indexes the checks by name. The exit code is left to the
// caller, since many rows want a failing doctor. It uses EXPECT because ASSERT needs a function
// that returns void; without a "checks" array the map simply stays empty.
Doctor RunDoctor() {
    Doctor d;
    d.run = Ctl({L"doctor", L"--json"});
    std::string error;
    EXPECT_TRUE(qvtest::ParseJson(d.run.out, d.doc, error)) << error << "\n" << Show(d.run);
    // Two checks of one name would share an entry, the later one winning, and the count in the
    // healthy test would then fall short.
    for (const Json& c : d.doc["checks"].items) d.checks[c["check"].text] = &c;
    return d;
}

class DoctorTest : public ::testing::Test {
protected:
    // A tree as the component makes it: the global profile, an application's profile and a
    // registered stream, all in this run of the wineserver (so the keys keep their security).
    static void SetUpTestSuite() {
        UniqueHkey software = Key(L"Software");
        // Drops the settings tree of an earlier run, so that the suite starts from keys made now.
        // The tree need not exist, hence no check of the result.
        RegDeleteTreeW(software.get(), L"Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings");
        Ctl({L"unregister", L"--user"});  // a per-user class left by another test would come first
        ProcessResult r = Ctl({L"register"});
        ASSERT_EQ(r.exitCode, 0u) << Show(r);
        // Setting one value for the application creates the profile that several rows damage. The
        // values.types row later writes the same -5 back as the 4 bytes of a float.
        r = Ctl({L"--app", kApp, L"set", L"SourceGainDB", L"-5"});
        ASSERT_EQ(r.exitCode, 0u) << Show(r);
        // The stream stays registered through the suite, which gives the doctor its "1 stream key"
        // and the values.streams rows a key to damage.
        stream_ = new QuorvelSettings::CQuorvelSettingsStreamRegistry;
        ASSERT_EQ(stream_->Register(kStreamNumber, kQvSetD_Render, L"doctor.exe"), kResult_NoError);
    }
    static void TearDownTestSuite() {
        // The pointer is still null when an assertion ended the setup before the stream was made.
        // Unregister has to come before the delete, as it needs the object.
        if (stream_) stream_->Unregister();
        delete stream_;
        stream_ = nullptr;
        Ctl({L"context", L"delete", kApp});
    }
    static QuorvelSettings::CQuorvelSettingsStreamRegistry* stream_;
};
QuorvelSettings::CQuorvelSettingsStreamRegistry* DoctorTest::stream_ = nullptr;

TEST_F(DoctorTest, AHealthyInstallationPassesEveryCheck) {
    const Doctor d = RunDoctor();
    EXPECT_EQ(d.run.exitCode, 0u) << Show(d.run);
    // The number of checks is fixed here and again in the summary line below, so a new check in
    // the doctor means changing both.
    EXPECT_EQ(d.checks.size(), 14u) << d.run.out;  // the last one: no policy values
    for (const auto& [name, check] : d.checks) {
        EXPECT_EQ((*check)["status"].text, "ok") << name << ": " << (*check)["detail"].text;
        // A passing check offers no fix. A missing member reads as a null value too, so leaving
        // "fix" out would also satisfy this.
        EXPECT_EQ((*check)["fix"].kind, Json::Kind::Null) << name;
    }
    EXPECT_NE(d.checks.at("values.streams")->operator[]("detail").text.find("1 stream key"), std::string::npos) << d.run.out;
    // The text form: one line per check, a summary, exit 0.
    const ProcessResult text = Ctl({L"doctor"});
    EXPECT_EQ(text.exitCode, 0u) << Show(text);
    // The whole line is compared, column spacing and line end included, so a change to the
    // doctor's layout shows up here.
    EXPECT_NE(text.out.find("ok    registration.threading  ThreadingModel is \"Both\"\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("14 ok, 0 warn, 0 fail\n"), std::string::npos) << text.out;
}

TEST_F(DoctorTest, EachCheckFindsTheOneThingBrokenOnPurpose) {
    const std::wstring global = Under(QuorvelSettings::kGlobalProfileKey);
    const std::wstring profile = Under(L"Applications\\doctor_test.exe");
    wchar_t number[16];
    // Decimal, to match the name of the stream's key: 27904. Sixteen characters hold any 32-bit
    // long, which needs at most 11 and the zero.
    swprintf(number, 16, L"%ld", static_cast<long>(kStreamNumber));
    // The two name rows write 22 bytes to this key: "doctor.exe!" is 11 characters without its
    // zero, while "doctor.exe" is 10 characters with it. Only the ending differs, not the size.
    const std::wstring streamKey = Under((std::wstring(L"VisibleInstances\\") + number).c_str());
    const std::wstring dll = qvtest::BesideSelf(L"ZORPGSettingsIPC.dll");
    wchar_t temp[MAX_PATH];
    // The path comes back with a trailing backslash, so file names are appended to it directly.
    GetTempPathW(MAX_PATH, temp);
    const std::wstring copy = std::wstring(temp) + L"doctor_copy_ZORPGSettingsIPC.dll";
    // A file of the DLL's name that is no DLL, in a folder of its own.
    const std::wstring junkFolder = std::wstring(temp) + L"doctor_junk";
    const std::wstring junk = junkFolder + L"\\ZORPGSettingsIPC.dll";
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring ole32 = std::wstring(system) + L"\\ole32.dll";
    // The name is taken from the doctor's own answer instead of being built here. It has to be
    // copied into a string, because the temporary Doctor that owns the text is gone after this
    // statement.
    const std::string mutexName = RunDoctor().checks.at("flagmutex")->operator[]("subject").text;
    ASSERT_NE(mutexName.find("QuorvelSettingsFlags-"), std::string::npos) << "the doctor names the mutex it opened";
    // Keeps what follows the last backslash and puts it in the Global namespace:
    // "Global\\QuorvelSettingsFlags-x" would give "QuorvelSettingsFlags-x" and then the full name
    // again.
    const std::wstring globalMutex = L"Global\\" + std::wstring(mutexName.begin() + mutexName.rfind('\\') + 1, mutexName.end());
    // Declared outside the table because a handle opened in breakIt has to stay open while the
    // doctor runs, until repair closes it.
    UniqueHandle squatter, holder;
    const float gain = -5.0f;
    // All 28 bytes make a flags value the doctor accepts; the row that writes only the first 16
    // gets a warning.
    const BYTE zeros[28] = {};

    // One row of the table. The status must match exactly, the detail only has to occur somewhere
    // in the doctor's text, and a check name may appear in several rows.
    struct Case {
        const char* check;
        const char* status;
        const char* detail;  // a part of what the doctor says
        std::function<void()> breakIt, repair;
        // The checks named here may answer anything during the row. Rows that leave the list out
        // get an empty one, so all their other checks have to be ok.
        std::vector<const char*> alsoFailing;  // checks that cannot pass without this one
    };
    // The lambdas capture the locals above by reference and run only in the loop below. Rows
    // follow one another on the same registry, so each repair has to restore what the next row
    // starts from.
    const std::vector<Case> cases = {
        {"registration.class", "fail", "is not registered",
         [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey); }, [&] { Ctl({L"register"}); }},
        // Only per user: Wine's COM does not find the class, so neither does a client.
        {"registration.class", "warn", "which Wine's COM does not look at",
         [&] {
             RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
             ASSERT_EQ(Ctl({L"register", L"--user"}).exitCode, 0u);
         },
         [&] {
             Ctl({L"unregister", L"--user"});
             Ctl({L"register"});
         },
         {"registration.server"}},
        {"registration.server", "fail", "which does not exist",
         [&] { SetText(kServerKey, nullptr, L"C:\\nowhere\\ZORPGSettingsIPC.dll"); }, [&] { SetText(kServerKey, nullptr, dll); }},
        {"registration.server", "fail", "ZORPGSettingsIPC.dll cannot be loaded",
         [&] {
             // The folder may remain from a run that was stopped, so the result is not checked;
             // creating the file in it is.
             CreateDirectoryW(junkFolder.c_str(), nullptr);
             // Opened without sharing, so the handle has to be closed before the doctor tries the
             // file. It is, at the end of this lambda. Otherwise the row would test a sharing
             // violation and not a file that is no DLL.
             QuorvelSettings::UniqueFile file(CreateFileW(junk.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
             ASSERT_TRUE(file);
             DWORD written = 0;
             ASSERT_TRUE(WriteFile(file.get(), "no DLL\r\n", 8, &written, nullptr));
             SetText(kServerKey, nullptr, junk);
         },
         [&] {
             SetText(kServerKey, nullptr, dll);
             // The file goes before the folder, since RemoveDirectoryW removes only an empty one.
             DeleteFileW(junk.c_str());
             RemoveDirectoryW(junkFolder.c_str());
         }},
        {"registration.server", "fail", "refuses the class",  // a real DLL, serving other classes
         [&] { SetText(kServerKey, nullptr, ole32); }, [&] { SetText(kServerKey, nullptr, dll); }},
        // A quoted path, which COM loads.
        {"registration.server", "ok", "and COM loads it",
         [&] { SetText(kServerKey, nullptr, L"\"" + dll + L"\""); }, [&] { SetText(kServerKey, nullptr, dll); }},
        // A broken per-user registration beside a sound machine one: Wine's COM reads only the
        // machine's (Windows would read the per-user one first).
        {"registration.server", "warn", "per-user registration, which Wine's COM does not read, names C:\\nowhere",
         [&] {
             HKEY created = nullptr;
             // RegCreateKeyExW also makes the missing keys along the path, so the class key needs
             // no call of its own. The repair deletes the tree from the class key down.
             ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kUserClassKey) + L"\\InprocServer32").c_str(), 0,
                                       nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
                       ERROR_SUCCESS);
             const UniqueHkey key(created);
             const std::wstring missing = L"C:\\nowhere\\ZORPGSettingsIPC.dll";
             ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                                      static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t))),
                       ERROR_SUCCESS);
             // What COM does with it: a client still creates the class.
             const ProcessResult get = Ctl({L"get", L"SourceGainDB"});
             ASSERT_EQ(get.exitCode, 0u) << Show(get);
         },
         [&] { RegDeleteTreeW(HKEY_CURRENT_USER, kUserClassKey); }},
        {"registration.server", "warn", "another copy",
         [&] {
             // FALSE lets the copy replace one that a stopped run left behind.
             ASSERT_TRUE(CopyFileW(dll.c_str(), copy.c_str(), FALSE));
             SetText(kServerKey, nullptr, copy);
         },
         [&] {
             SetText(kServerKey, nullptr, dll);
             DeleteFileW(copy.c_str());
         }},
        {"registration.threading", "fail", "not \"Both\"",
         [&] { SetText(kServerKey, L"ThreadingModel", L"Apartment"); }, [&] { SetText(kServerKey, L"ThreadingModel", L"Both"); }},
        {"registration.typelib", "fail", "does not load",
         [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTypeLibKey); }, [&] { Ctl({L"register"}); }},
        {"registration.appid", "fail", "value ROTFlags",
         [&] { DeleteValue(kAppIdKey, L"ROTFlags"); }, [&] { SetDword(kAppIdKey, L"ROTFlags", 1); }},
        {"keys.global", "fail", "access denied",
         // Everyone may read and change the DACL, nobody may write: the component's open fails.
         [&] { SetDacl(global, L"D:(A;;KRRCWD;;;WD)"); }, [&] { Resecure(global); }, {"keys.security"}},
        {"keys.security", "fail", "entry 1 of its DACL",
         [&] { SetDacl(profile, L"D:(A;;KA;;;BA)(A;;KA;;;IU)(A;;KA;;;LS)"); }, [&] { Resecure(profile); }},
        {"values.flags", "fail", "not REG_BINARY",
         [&] { SetDword(global, L"ModifiedRender", 1); },
         [&] { SetBytes(global, L"ModifiedRender", REG_BINARY, zeros, sizeof zeros); }},
        {"values.flags", "warn", "holds 16 bytes",
         [&] { SetBytes(profile, L"ModifiedCapture", REG_BINARY, zeros, 16); },
         [&] { SetBytes(profile, L"ModifiedCapture", REG_BINARY, zeros, sizeof zeros); }},
        {"values.types", "fail", "kQvSet_SourceGainDB is REG_BINARY of 4 bytes",
         [&] { SetBytes(profile, L"kQvSet_SourceGainDB", REG_BINARY, &gain, sizeof gain); },
         [&] { SetBytes(profile, L"kQvSet_SourceGainDB", REG_DWORD, &gain, sizeof gain); }},
        {"values.arrays", "fail", "its Count 3 says 24",
         [&] {
             // Four floats are 16 bytes, while the expected text has a Count of 3 calling for 24,
             // which is 8 bytes for each counted element. Data and Count therefore disagree.
             const float bars[4] = {1, 2, 3, 4};
             SetBytes(global, L"kQvSet_PulsegridBloc1Bars", REG_BINARY, bars, sizeof bars);
             SetDword(global, L"kQvSet_PulsegridBloc1BarsCount", 3);
         },
         [&] {
             DeleteValue(global, L"kQvSet_PulsegridBloc1Bars");
             DeleteValue(global, L"kQvSet_PulsegridBloc1BarsCount");
         }},
        {"values.arrays", "fail", "has data but no Count",
         [&] {
             // Makes sure that there is no Count of any type yet. With one present, the row would
             // meet a size mismatch and not the missing Count it is about.
             ASSERT_NE(RegGetValueW(Key(global).get(), nullptr, L"kQvSet_PulsegridBloc1BiquadCoefCount", RRF_RT_ANY, nullptr,
                                    nullptr, nullptr),
                       ERROR_SUCCESS);
             SetBytes(global, L"kQvSet_PulsegridBloc1BiquadCoef", REG_BINARY, zeros, 16);
         },
         [&] { DeleteValue(global, L"kQvSet_PulsegridBloc1BiquadCoef"); }},
        {"values.streams", "fail", "kQvSet_StreamQuorvelSettingsDevice is 9",
         [&] { SetDword(streamKey, L"kQvSet_StreamQuorvelSettingsDevice", 9); },
         [&] { SetDword(streamKey, L"kQvSet_StreamQuorvelSettingsDevice", kQvSetD_Render); }},
        {"values.streams", "fail", "does not end with a zero character",
         [&] { SetBytes(streamKey, L"kQvSet_StreamApplicationName", REG_BINARY, L"doctor.exe!", 22); },
         [&] { SetBytes(streamKey, L"kQvSet_StreamApplicationName", REG_BINARY, L"doctor.exe", 22); }},
        {"values.streams", "warn", "no instance number",
         [&] {
             UniqueHkey junk;
             HKEY created = nullptr;
             // Volatile works under either kind of parent, as a volatile key accepts no stable
             // children.
             ASSERT_EQ(RegCreateKeyExW(Key(Under(L"VisibleInstances")).get(), L"leftover", 0, nullptr, REG_OPTION_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &created, nullptr),
                       ERROR_SUCCESS);
             junk.reset(created);
             // The new key gets the component's security, so that keys.security stays ok and only
             // the key's name is wrong.
             Resecure(Under(L"VisibleInstances\\leftover"));
         },
         [&] { RegDeleteKeyW(Key(Under(L"VisibleInstances")).get(), L"leftover"); }},
        {"flagmutex", "fail", "another kind of object holds its name",
         [&] {
             // Events and mutexes share one set of names, so while this event is open nobody can
             // open or create a mutex called the same.
             squatter.reset(CreateEventW(nullptr, TRUE, FALSE, globalMutex.c_str()));
             ASSERT_TRUE(squatter) << "the name is taken by the mutex itself";
         },
         [&] { squatter.reset(); }},
        {"flagmutex", "warn", "held by another program",
         [&] {
             // The mutex lives while a handle is open: no control runs now, so this creates it.
             holder.reset(CreateMutexW(nullptr, FALSE, globalMutex.c_str()));
             ASSERT_TRUE(holder);
             // Taking the mutex on the test's thread makes it busy for the doctor, which runs in
             // another process.
             ASSERT_EQ(WaitForSingleObject(holder.get(), 5000), WAIT_OBJECT_0);
         },
         [&] {
             // Only the thread that owns a mutex can release it; breakIt and repair both run on
             // the test's thread.
             ReleaseMutex(holder.get());
             holder.reset();
         }},
        // A tree that is there but wrong still fails.
        {"keys.root", "fail", "does not open for reading (access denied)",
         [&] { SetDacl(Under(L""), L"D:(A;;RCWD;;;WD)"); }, [&] { Resecure(Under(L"")); }},
    };
    for (const Case& c : cases) {
        const std::string row = std::string(c.check) + " " + c.status + " (" + c.detail + ")";
        c.breakIt();
        // An ASSERT inside a lambda or helper leaves only that function. This stops the test
        // before the doctor judges a fault that was only half made.
        if (HasFatalFailure()) return;
        const Doctor d = RunDoctor();
        // Repairs before the expectations are looked at, so an ASSERT below that ends the test
        // leaves the registry mended.
        c.repair();
        // The exit code follows failures alone: one "fail" anywhere gives 1, while a doctor with
        // only warnings still exits with 0.
        const bool failed = std::any_of(d.checks.begin(), d.checks.end(),
                                        [](const auto& named) { return (*named.second)["status"].text == "fail"; });
        EXPECT_EQ(d.run.exitCode, failed ? 1u : 0u) << row << "\n" << Show(d.run);
        // Stops here when the check is absent, as the at() below would throw.
        ASSERT_TRUE(d.checks.count(c.check)) << row << "\n" << d.run.out;
        const Json& check = *d.checks.at(c.check);
        EXPECT_EQ(check["status"].text, c.status) << row << "\n" << d.run.out;
        EXPECT_NE(check["detail"].text.find(c.detail), std::string::npos) << row << "\n" << d.run.out;
        if (std::string(c.status) != "ok") {
            EXPECT_FALSE(check["fix"].text.empty()) << row << ": a warning or failure says what to do";
        }
        for (const auto& [name, other] : d.checks) {
            if (name == c.check) continue;
            // The lambda compares a std::string with a C string, so the names are matched by their
            // text and not by address.
            const bool allowed = std::find_if(c.alsoFailing.begin(), c.alsoFailing.end(),
                                              [&](const char* a) { return name == a; }) != c.alsoFailing.end();
            if (!allowed) {
                EXPECT_EQ((*other)["status"].text, "ok") << row << ": " << name << " " << (*other)["detail"].text;
            }
        }
        // Repaired, the doctor is content again.
        const Doctor after = RunDoctor();
        // Both counts come from the top level of the JSON, so a repair that leaves even a warning
        // behind is caught before the next row starts.
        EXPECT_EQ(after.doc["fail"].number + after.doc["warn"].number, 0) << row << " repaired\n" << after.run.out;
    }
}

// Right after a correct registration, before any client ran: no settings tree and no flag
// mutex yet, both made at first use. Last, as it removes the tree the others look at.
TEST_F(DoctorTest, ZFreshRegistrationPassesBeforeAnyClientRan) {
    RegDeleteTreeW(Key(L"Software").get(), L"Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings");
    // Registers again without running a client afterwards, so the deleted settings tree stays away
    // until the doctor looks.
    const ProcessResult registered = Ctl({L"register"});
    ASSERT_EQ(registered.exitCode, 0u) << Show(registered);
    const Doctor d = RunDoctor();
    EXPECT_EQ(d.run.exitCode, 0u) << Show(d.run);
    for (const auto& [name, check] : d.checks)
        EXPECT_EQ((*check)["status"].text, "ok") << name << ": " << (*check)["detail"].text;
    // These two have nothing to open yet. They must still answer ok, but with a detail that says
    // why.
    for (const char* firstUse : {"keys.root", "flagmutex"}) {
        ASSERT_TRUE(d.checks.count(firstUse)) << d.run.out;
        EXPECT_NE(d.checks.at(firstUse)->operator[]("detail").text.find("created at first use"), std::string::npos)
            << firstUse << ": " << d.run.out;
    }
    // The doctor looked without creating anything.
    EXPECT_FALSE(Key(Under(L""), KEY_READ)) << "the doctor created the settings root";
}

}  // namespace
