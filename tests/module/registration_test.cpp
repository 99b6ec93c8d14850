// Registration of the real DLL: the system's regsvr32 in a child process, DllInstall and
// DllRegisterServer in child processes of this executable, and the registry read back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dll_under_test.h"
#include "model/result.h"
#include "registry_helpers.h"
#include "tests/support/child.h"

using namespace qvtest;

namespace {

// Upper limit for each child process, regsvr32 as well as this executable, so that a hanging child
// fails its test and does not block the whole run.
constexpr unsigned long kProcessTimeoutMs = 60000;

// Where the scripts' HKCR root lands: HKCR itself per machine, HKCU\Software\Classes per user.
struct ClassesPlace {
    HKEY root;
    // Either empty or ending in a backslash, because it is put directly in front of a path.
    std::wstring prefix;
};
const ClassesPlace kMachineClasses{HKEY_CLASSES_ROOT, L""};
const ClassesPlace kUserClasses{HKEY_CURRENT_USER, L"Software\\Classes\\"};

const std::wstring kProgId = L"Quorvel.SettingsCOMCtrl.1";
const std::wstring kVersionIndependentProgId = L"Quorvel.SettingsCOMCtrl";

// Names of the AppID subkeys that unregistration removes. The next list holds those it leaves in
// place, and RegistrationRows turns the difference into the `remains` flag. A name in the wrong
// list fails the checks after unregistration, not those after registration.
const wchar_t* const kZorpgAppKeys[] = {L"ZORPGSettingsIPC.dll", L"ZORPGMainConfig.exe", L"ZORPGPGConfig.exe",
                                        L"ZORPGUILauncher.exe", L"ZORPGSysAudioLauncher.exe"};
const wchar_t* const kKeptAppKeys[] = {L"QuorvelUIDemo.exe",   L"QuorvelUISampleMFC.exe", L"Tandem.exe",
                                       L"TdTandem.exe",        L"X9_AudioTestApp.exe",    L"tdVAD.dll",
                                       L"tdVADTest.exe",       L"AppLauncher.exe",        L"X9_DetectMgrTestApp.exe",
                                       L"devenv.exe",          L"XDesProc.exe"};

// One expected registry entry of a registration: a value (or, with `keyOnly`, just a key)
// and whether unregistration leaves it in place.
struct Row {
    bool classesRoot;  // under the scripts' HKCR root; otherwise under HKLM
    std::wstring path;
    const wchar_t* value;  // null: the default value
    // Decides which of the next two fields is compared: `number` for REG_DWORD, `text` for the
    // other types. Rows with `keyOnly` carry REG_NONE and compare neither.
    DWORD type;
    std::wstring text;
    DWORD number;
    bool remains;
    bool keyOnly = false;
};

// The full expectation for one registration, shared by the per-machine and the per-user tests. The
// rows marked false in the first column lie under HKLM in both modes, so even a per-user
// registration has to write to the machine's AppID key.
std::vector<Row> RegistrationRows() {
    const std::wstring dll = ComponentDllPath();
    const std::wstring clsidKey = L"CLSID\\" + kClsidText;
    std::vector<Row> rows = {
        {true, clsidKey, nullptr, REG_SZ, L"QuorvelSettingsCOMCtrl Class", 0, false},
        {true, clsidKey + L"\\Programmable", nullptr, REG_NONE, L"", 0, false, true},
        {true, clsidKey + L"\\InprocServer32", nullptr, REG_SZ, dll, 0, false},
        {true, clsidKey + L"\\InprocServer32", L"ThreadingModel", REG_SZ, L"Both", 0, false},
        {true, clsidKey + L"\\TypeLib", nullptr, REG_SZ, kLibidText, 0, false},
        {true, clsidKey + L"\\Version", nullptr, REG_SZ, L"1.0", 0, false},
        // The ProgIDs beside the class key, which names neither.
        {true, kProgId, nullptr, REG_SZ, L"QuorvelSettingsCOMCtrl Class", 0, false},
        {true, kProgId + L"\\CLSID", nullptr, REG_SZ, kClsidText, 0, false},
        {true, kVersionIndependentProgId, nullptr, REG_SZ, L"QuorvelSettingsCOMCtrl Class", 0, false},
        {true, kVersionIndependentProgId + L"\\CLSID", nullptr, REG_SZ, kClsidText, 0, false},
        {true, kVersionIndependentProgId + L"\\CurVer", nullptr, REG_SZ, kProgId, 0, false},
        {true, L"AppID\\" + kAppIdText, nullptr, REG_SZ, L"QuorvelSettingsIPC", 0, true},
        {false, L"Software\\Classes\\AppID\\" + kAppIdText, nullptr, REG_SZ, L"QuorvelSettingsIPC", 0, true},
        {false, L"Software\\Classes\\AppID\\" + kAppIdText, L"ROTFlags", REG_DWORD, L"", 1, true},
        {false, L"Software\\Classes\\AppID\\" + kAppIdText, L"AuthenticationLevel", REG_DWORD, L"", 1, true},
        {false, L"Software\\Classes\\AppID\\ZORPGSettingsIPC.dll", nullptr, REG_SZ, kAppIdText, 0, false},
    };
    for (const wchar_t* name : kZorpgAppKeys)
        rows.push_back({true, std::wstring(L"AppID\\") + name, L"AppID", REG_SZ, kAppIdText, 0, false});
    for (const wchar_t* name : kKeptAppKeys)
        rows.push_back({true, std::wstring(L"AppID\\") + name, L"AppID", REG_SZ, kAppIdText, 0, true});
    return rows;
}

std::string RowName(const Row& row) {
    // `keyOnly` is asked first, because such a row has a null value name as well and would
    // otherwise be labelled as a default value.
    return Narrow((row.classesRoot ? L"HKCR\\" : L"HKLM\\") + row.path + L" : " +
                  (row.keyOnly ? L"(key)" : row.value ? row.value : L"(default)"));
}

enum class Phase { Registered, Unregistered };

// For Phase::Unregistered the rows that remain must be present, so a registration has to come
// first; on a wiped registry this check would fail. After unregistering, the AppID entry for
// Tandem.exe is still expected, and the one for ZORPGMainConfig.exe is not.
void ExpectRows(const ClassesPlace& classes, Phase phase) {
    for (const Row& row : RegistrationRows()) {
        const HKEY root = row.classesRoot ? classes.root : HKEY_LOCAL_MACHINE;
        const std::wstring path = row.classesRoot ? classes.prefix + row.path : row.path;
        const bool expected = phase == Phase::Registered || row.remains;
        // Programmable is created without a default value, so reading a value could not prove that
        // it is there. Only the key itself is tested.
        if (row.keyOnly) {
            EXPECT_EQ(KeyExists(root, path), expected) << RowName(row);
            continue;
        }
        const auto value = ReadValue(root, path, row.value);
        EXPECT_EQ(value.has_value(), expected) << RowName(row);
        // A value that is missing, or present against expectation, was already reported by the
        // line above. There is nothing sensible to compare it with.
        if (!value || !expected) continue;
        EXPECT_EQ(value->type, row.type) << RowName(row);
        if (row.type == REG_DWORD)
            EXPECT_EQ(value->number, row.number) << RowName(row);
        else
            EXPECT_EQ(Narrow(value->text), Narrow(row.text)) << RowName(row);
    }
}

std::wstring TypeLibKey() { return L"TypeLib\\" + kLibidText + L"\\1.0"; }

// For `registered` the library's location must be the DLL beside this executable, so tests that
// register a copy read the location themselves and use this function only for the absence. For
// absence, only the name stored at the library's version key is looked at.
void ExpectTypeLibraryRegistered(bool registered) {
    const auto name = ReadValue(HKEY_CLASSES_ROOT, TypeLibKey(), nullptr);
    EXPECT_EQ(name.has_value(), registered);
    if (registered && name) {
        EXPECT_EQ(Narrow(name->text), "QuorvelSettings Inter-Process Comunication");
        // Type libraries are registered per locale and platform: 409 is the hexadecimal locale id
        // of US English, and win64 is the entry for a 64-bit library.
        const auto location = ReadValue(HKEY_CLASSES_ROOT, TypeLibKey() + L"\\409\\win64", nullptr);
        // ASSERT in a helper leaves only the helper. The calling test goes on, though it is marked
        // as failed.
        ASSERT_TRUE(location);
        EXPECT_EQ(Narrow(location->text), Narrow(ComponentDllPath()));
        const auto library =
            ReadValue(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID_IQuorvelSettingsCOMCtrl) + L"\\TypeLib", nullptr);
        ASSERT_TRUE(library) << "the dual interface is registered with the library";
        EXPECT_EQ(Narrow(library->text), Narrow(kLibidText));
    }
}

// Removes every trace of a registration, per machine and per user.
void WipeRegistration() {
    // HKEY_CLASSES_ROOT is a merged view of the user's and the machine's classes, so deleting
    // through it alone can leave a second copy behind the one it reached. Both underlying branches
    // are therefore wiped by their own paths too.
    const std::vector<ClassesPlace> places = {kMachineClasses, kUserClasses,
                                              {HKEY_LOCAL_MACHINE, L"Software\\Classes\\"}};
    const GUID* interfaces[] = {&IID_IQuorvelSettingsCOMCtrl, &IID_IQuorvelSettingsObservable,
                                &IID_IQuorvelSettingsManagedObserver, &IID_IQuorvelSettingsNativeObserver};
    for (const ClassesPlace& p : places) {
        std::vector<std::wstring> paths = {L"CLSID\\" + kClsidText, L"AppID\\" + kAppIdText, L"TypeLib\\" + kLibidText,
                                           kProgId, kVersionIndependentProgId};
        for (const wchar_t* name : kZorpgAppKeys) paths.push_back(std::wstring(L"AppID\\") + name);
        for (const wchar_t* name : kKeptAppKeys) paths.push_back(std::wstring(L"AppID\\") + name);
        for (const GUID* iid : interfaces) paths.push_back(L"Interface\\" + GuidText(*iid));
        // A path that is already gone has to count as deleted, since the same key may be reached
        // through more than one of the places. The first real failure ends the wipe.
        for (const std::wstring& path : paths) ASSERT_TRUE(DeleteTree(p.root, p.prefix + path)) << Narrow(path);
    }
}

// The path is quoted because it may contain blanks. The callers pass /s, without which regsvr32
// shows a message box and would wait there until the timeout.
unsigned long Regsvr32(const std::wstring& options) {
    // Starts at 0, which would read as success. The expectation on RunProcess is therefore what
    // reports a child that could not be run to its end.
    unsigned long exitCode = 0;
    EXPECT_TRUE(RunProcess(L"regsvr32.exe " + options + L" \"" + ComponentDllPath() + L"\"", kProcessTimeoutMs, exitCode))
        << "regsvr32 did not run to its end";
    return exitCode;
}

// Runs child routine `dll_export` of this executable: a fresh process, so that the per-user
// switch of DllInstall starts off. Returns the HRESULT the child exits with.
HRESULT InChild(const std::vector<std::wstring>& steps) {
    unsigned long exitCode = 0;
    EXPECT_TRUE(RunProcess(ChildCommandLine(L"dll_export", steps), kProcessTimeoutMs, exitCode))
        << "the child did not run to its end";
    // An HRESULT and a process exit code are both 32 bits wide, so a failure such as access denied
    // comes back from the child unchanged.
    return static_cast<HRESULT>(exitCode);
}

// Steps: "load:PATH" (the DLL to use instead of the one beside this executable; first),
// "install:TEXT", "uninstall:TEXT" (TEXT "-" for a null command line), "register",
// "unregister", "latebind" (a control from the DLL's class object answers its type
// information, finds its methods by name and creates an array of FltCouple records, all
// through the DLL's type library). The first failing step ends the child with its HRESULT.
QV_CHILD(dll_export) {
    // A copy, because the optional first step is taken off the list before the loop runs.
    std::vector<std::wstring> steps = args;
    std::wstring path = ComponentDllPath();
    // rfind with position 0 is a prefix test. Only the first step is looked at here; a "load:"
    // further back reaches the loop, matches no verb there and ends the child with E_INVALIDARG.
    if (!steps.empty() && steps[0].rfind(L"load:", 0) == 0) {
        path = steps[0].substr(5);
        steps.erase(steps.begin());
    }
    LoadedDll dll(path);
    if (!dll) return static_cast<int>(QuorvelSettings::LastErrorHresult());  // never 0, the child's success
    auto install = dll.Export<DllInstallFn>("DllInstall");
    auto registerServer = dll.Export<DllServerFn>("DllRegisterServer");
    auto unregisterServer = dll.Export<DllServerFn>("DllUnregisterServer");
    auto getClassObject = dll.Export<DllGetClassObjectFn>("DllGetClassObject");
    if (!install || !registerServer || !unregisterServer || !getClassObject) return static_cast<int>(E_NOINTERFACE);
    // Each step after the creation runs only while hr is a success, so hr keeps the first failure
    // and the control is released on every path. No interface pointer may outlive this function's
    // caller, since `dll` unloads the module when the routine ends.
    auto lateBind = [&]() -> HRESULT {
        IClassFactory* factory = nullptr;
        HRESULT hr = getClassObject(CLSID_QuorvelSettingsCOMCtrl, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        IQuorvelSettingsCOMCtrl* control = nullptr;
        hr = factory->CreateInstance(nullptr, IID_IQuorvelSettingsCOMCtrl, reinterpret_cast<void**>(&control));
        // The class object is done with as soon as CreateInstance has answered, whether it
        // succeeded or not; the control holds its own reference.
        factory->Release();
        if (FAILED(hr)) return hr;
        ITypeInfo* info = nullptr;
        hr = control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
        // A success without a type information object would otherwise pass unnoticed, so it is
        // turned into a failure.
        if (SUCCEEDED(hr) && !info) hr = E_POINTER;
        if (info) info->Release();
        // GetIDsOfNames takes pointers to non-const text, so the name lives in a string whose
        // buffer may be handed out as writable.
        std::wstring name = L"SetFloatSetting";
        LPOLESTR names[] = {name.data()};
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(hr)) hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        // Finding the name is not enough: it must resolve to exactly this id, as callers bound to
        // the type library expect.
        if (SUCCEEDED(hr) && id != 0x60030013) hr = E_FAIL;
        FltCoupleArray couples{};
        if (SUCCEEDED(hr)) hr = control->CreateFltCoupleArrayInstance(2, &couples);
        if (SUCCEEDED(hr)) hr = control->DestroyFltCoupleArrayInstance(&couples);
        control->Release();
        return hr;
    };
    for (const std::wstring& step : steps) {
        // Stays in place when no verb below matches, so a misspelt step fails the child and is not
        // skipped.
        HRESULT hr = E_INVALIDARG;
        const size_t colon = step.find(L':');
        // Splits at the first colon: "install:user" gives the verb install and the text user.
        // Without a colon, as in "register", the whole step is the verb and the text is empty.
        const std::wstring verb = step.substr(0, colon);
        const std::wstring text = colon == std::wstring::npos ? L"" : step.substr(colon + 1);
        // "install:" passes an empty command line and "install:-" a null one, so both can be
        // tested. The pointer refers to `text`, which lives until the end of this step.
        const wchar_t* commandLine = text == L"-" ? nullptr : text.c_str();
        if (verb == L"install") hr = install(TRUE, commandLine);
        if (verb == L"uninstall") hr = install(FALSE, commandLine);
        if (verb == L"register") hr = registerServer();
        if (verb == L"unregister") hr = unregisterServer();
        if (verb == L"latebind") hr = lateBind();
        // Stricter than FAILED: a success code other than S_OK also ends the child, and the test
        // sees it as the exit code.
        if (hr != S_OK) return static_cast<int>(hr);
    }
    return 0;
}

// The registry promises no order when its names are enumerated, so lists of more than one name are
// sorted before they are compared.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Each test starts without any trace of the component, in the user's classes or the machine's.
// Entries that unregistration leaves behind on purpose would otherwise satisfy the checks of the
// next test.
class Registration : public ::testing::Test {
protected:
    void SetUp() override { WipeRegistration(); }
    // Leave the component registered per machine, as the other suites expect it.
    void TearDown() override {
        // Wiped before registering again, so that per-user entries and stray keys from the test do
        // not stay beside the fresh per-machine registration.
        WipeRegistration();
        EXPECT_TRUE(RegisterComponentDll());
    }
};

}  // namespace

TEST_F(Registration, Regsvr32RegistersAndUnregisters) {
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    ExpectRows(kMachineClasses, Phase::Registered);
    ExpectTypeLibraryRegistered(true);

    ASSERT_EQ(Regsvr32(L"/u /s"), 0u);
    ExpectRows(kMachineClasses, Phase::Unregistered);
    ExpectTypeLibraryRegistered(false);
    // ExpectRows mostly looks for values. These checks make sure that the keys holding them are
    // gone too and were not just emptied.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kVersionIndependentProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID_IQuorvelSettingsCOMCtrl)));

    // Unregistering what is no longer registered is no failure.
    EXPECT_EQ(Regsvr32(L"/u /s"), 0u);
    // The second run must not take away the entries that the first one left in place either.
    ExpectRows(kMachineClasses, Phase::Unregistered);
}

TEST_F(Registration, RegisteringTwiceRecreatesTheClassKey) {
    const std::wstring clsidKey = L"CLSID\\" + kClsidText;
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    // Strays go into the class key as a value and as a subkey, and into a scripted subkey as a
    // value, so that a clean-up reaching only one level would be noticed.
    ASSERT_TRUE(SetString(HKEY_CLASSES_ROOT, clsidKey, L"Stray", L"left by someone"));
    ASSERT_TRUE(SetString(HKEY_CLASSES_ROOT, clsidKey + L"\\StraySubkey", nullptr, L"x"));
    ASSERT_TRUE(SetString(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"Stray", L"y"));

    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    ExpectRows(kMachineClasses, Phase::Registered);
    // The default value is listed under an empty name, so this says that the class key has its
    // default value and no other.
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, clsidKey), std::vector<std::wstring>{L""});
    EXPECT_EQ(Sorted(SubkeyNames(HKEY_CLASSES_ROOT, clsidKey)),
              (std::vector<std::wstring>{L"InprocServer32", L"Programmable", L"TypeLib", L"Version"}));
    EXPECT_EQ(Sorted(ValueNames(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32")),
              (std::vector<std::wstring>{L"", L"ThreadingModel"}));
}

TEST_F(Registration, UnregistrationLeavesWhatOthersAddedUnderTheClassKey) {
    const std::wstring clsidKey = L"CLSID\\" + kClsidText;
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    ASSERT_TRUE(SetString(HKEY_CLASSES_ROOT, clsidKey + L"\\Implemented Categories", nullptr, L"foreign"));
    ASSERT_EQ(Regsvr32(L"/u /s"), 0u);
    // The unscripted subkey keeps the class key itself alive, while everything the registration
    // had put beside it is gone.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, clsidKey), std::vector<std::wstring>{L"Implemented Categories"});
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32"));
}

TEST_F(Registration, DllInstallCommandLineSelectsPerUser) {
    // Only the exact word "user", in any case, selects per-user registration. A longer word, a
    // trailing blank, an empty text and a null command line all mean per machine.
    struct Case {
        const wchar_t* commandLine;  // "-" for none
        bool perUser;
    } cases[] = {
        {L"user", true}, {L"USER", true}, {L"uSeR", true}, {L"users", false},
        {L"user ", false}, {L"", false}, {L"-", false}, {L"machine", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(L"command line '") + c.commandLine + L"'"));
        // Needed for each case, not just once per test: the AppID entries that survive an
        // uninstall would make the next case look registered in a place it never wrote to.
        WipeRegistration();
        const std::wstring text = c.commandLine;
        ASSERT_EQ(InChild({L"install:" + text}), S_OK);
        // A registration has to appear completely in one place and leave the class and the
        // removable AppID entry out of the other.
        const ClassesPlace& used = c.perUser ? kUserClasses : kMachineClasses;
        const ClassesPlace& other = c.perUser ? kMachineClasses : kUserClasses;
        ExpectRows(used, Phase::Registered);
        EXPECT_FALSE(KeyExists(other.root, other.prefix + L"CLSID\\" + kClsidText));
        EXPECT_FALSE(KeyExists(other.root, other.prefix + L"AppID\\ZORPGMainConfig.exe"));

        // The same text goes to the uninstall, because each child is a new process and has not
        // inherited the per-user choice of the install.
        ASSERT_EQ(InChild({L"uninstall:" + text}), S_OK);
        ExpectRows(used, Phase::Unregistered);
        EXPECT_FALSE(KeyExists(used.root, used.prefix + L"CLSID\\" + kClsidText));
    }
}

TEST_F(Registration, PerUserStaysOnForTheRestOfTheProcess) {
    // DllInstall(FALSE, "user") switches per-user on; the DllRegisterServer after it in the
    // same process registers per user as well, and so does DllUnregisterServer.
    ASSERT_EQ(InChild({L"uninstall:user", L"register"}), S_OK);
    ExpectRows(kUserClasses, Phase::Registered);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText));
    // "users" does not select per-user, but it does not switch it off either. The unregister step
    // at the end of this one process must therefore still find the entries under the user's
    // classes.
    ASSERT_EQ(InChild({L"install:USER", L"install:users", L"unregister"}), S_OK);
    ExpectRows(kUserClasses, Phase::Unregistered);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + kClsidText));
}

TEST_F(Registration, InstallWithoutWriteAccessToTheMachineAppIdFailsAndUndoes) {
    const std::wstring machineAppId = L"Software\\Classes\\AppID";
    ASSERT_TRUE(SetString(HKEY_LOCAL_MACHINE, machineAppId + L"\\QvProbe", nullptr, L"x"));  // make sure it exists
    // Only the probe is removed again. Its parent stays, so the read-only scope below has a key to
    // act on.
    ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, machineAppId + L"\\QvProbe"));
    // The pointers refer to the two constants above, so the check further down can tell the
    // per-user case by comparing addresses.
    struct Case {
        const wchar_t* commandLine;
        const ClassesPlace* classes;
    } cases[] = {{L"user", &kUserClasses}, {L"-", &kMachineClasses}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(L"command line '") + c.commandLine + L"'"));
        WipeRegistration();
        // A complete registration first: the failed install's undo must take its class keys away.
        ASSERT_EQ(InChild({std::wstring(L"install:") + c.commandLine}), S_OK);
        ExpectRows(*c.classes, Phase::Registered);
        {
            // The lock covers the AppID branch alone. Both modes write there and so both fail,
            // while the class keys lie outside it and stay within reach of the undo.
            ReadOnlyKeyScope readOnly(HKEY_LOCAL_MACHINE, machineAppId);
            ASSERT_TRUE(readOnly.active());
            EXPECT_EQ(InChild({std::wstring(L"install:") + c.commandLine}), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        }
        const std::wstring prefix = c.classes->prefix;
        EXPECT_FALSE(KeyExists(c.classes->root, prefix + L"CLSID\\" + kClsidText)) << "the undo removed the class";
        ExpectTypeLibraryRegistered(false);
        // Checked for the per-user case only. Per machine, the scripts' AppID entries lie under
        // the very key that was read-only, so the undo could not remove them.
        if (c.classes == &kUserClasses) {
            // The per-user part of the AppID script ran before the failure and was undone.
            for (const wchar_t* name : kZorpgAppKeys)
                EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, prefix + L"AppID\\" + name)) << Narrow(name);
            // The undo is an ordinary unregistration in this respect: entries that unregistration
            // keeps are still there after it.
            for (const wchar_t* name : kKeptAppKeys)
                EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, prefix + L"AppID\\" + name)) << Narrow(name);
        }
        // The machine's AppID entries were out of the undo's reach as well.
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, machineAppId + L"\\ZORPGSettingsIPC.dll"));
    }
}

// Calls the exports in this process and not in a child, because a thread's locale can be observed
// only on the thread that made the call.
TEST_F(Registration, TheCallersThreadLocaleComesBack) {
    LoadedDll dll;
    ASSERT_TRUE(dll);
    auto registerServer = dll.Export<DllServerFn>("DllRegisterServer");
    auto unregisterServer = dll.Export<DllServerFn>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    // The locale belongs to the thread that runs the other tests as well, so it is put back at the
    // end.
    const LCID saved = GetThreadLocale();
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    ASSERT_TRUE(SetThreadLocale(german));
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    {
        // The locale has to be restored on the way out of a failure too, so the same call is
        // repeated with the machine's AppID key read-only.
        ReadOnlyKeyScope readOnly(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID");
        ASSERT_TRUE(readOnly.active());
        EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_EQ(GetThreadLocale(), german) << "also after a failure";
    }
    SetThreadLocale(saved);
}

namespace {

// A path as the file functions take it: from MAX_PATH characters on in the "\\?\" form.
std::wstring Openable(const std::wstring& path) { return path.size() < MAX_PATH ? path : L"\\\\?\\" + path; }
// A path without its "\\?\" prefix, as the system names a module loaded from it.
std::wstring Plain(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path; }

// A folder of copies of the DLL below the temporary folder, removed with its files at the
// end of the scope. `name` may name nested folders, and the paths may be longer than MAX_PATH.
class CopyFolder {
public:
    explicit CopyFolder(const std::wstring& name) {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = base;
        // Creates one level per pass, since CreateDirectoryW does not create missing parents. For
        // "a\b" the passes make a and then a\b. The last pass finds no further backslash, takes
        // the rest of the name and sets `start` past its end, which stops the loop.
        for (size_t start = 0; start <= name.size();) {
            const size_t end = std::min(name.find(L'\\', start), name.size());
            // GetTempPathW returns a path that ends in a backslash, so the first level is appended
            // without one.
            path_ += (start ? L"\\" : L"") + name.substr(start, end - start);
            // The form is chosen for each level by itself: the outer folders are still short, and
            // only the deeper ones need the prefix.
            folders_.push_back(Openable(path_));
            // A folder left by an aborted run is accepted and reused.
            EXPECT_TRUE(CreateDirectoryW(folders_.back().c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
                << Narrow(path_);
            start = end + 1;
        }
    }
    ~CopyFolder() {
        // Files go first and then the folders from the innermost outwards, because
        // RemoveDirectoryW takes only an empty folder. The copies are loaded only in child
        // processes, so this process holds none of them open.
        for (const std::wstring& f : files_) DeleteFileW(f.c_str());
        for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) RemoveDirectoryW(f->c_str());
    }
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;
    // The copy's path, in the form the file functions and LoadLibrary take.
    std::wstring Copy(const std::wstring& from, const wchar_t* name) {
        // Recorded before the copy is made, so that a file left by a failed copy is removed as
        // well.
        files_.push_back(Openable(path_ + L"\\" + name));
        EXPECT_TRUE(CopyFileW(from.c_str(), files_.back().c_str(), FALSE)) << Narrow(files_.back());
        return files_.back();
    }

private:
    std::wstring path_;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> files_;
};

// Whether two paths name one file.
bool SameFile(const std::wstring& a, const std::wstring& b) {
    // Compares the volume's serial number and the file's index on it, not the text, so a long path
    // and a shortened one for the same file count as equal.
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* paths[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // No access rights are requested, which is enough to query the file's information, and
        // full sharing lets the open succeed while others use the file.
        const QuorvelSettings::UniqueFile file(CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file || !GetFileInformationByHandle(file.get(), &info[i])) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace

TEST_F(Registration, FromACopyOfTheDll) {
    // The folder name alone has 257 characters: 14 for the first part, three times 80, and three
    // backslashes. The DLL's name adds 21 with its backslash, so the path exceeds MAX_PATH
    // whatever the temporary folder is. Each single part stays within the file system's limit for
    // one name.
    const std::wstring longFolder =
        L"qv module long\\" + std::wstring(80, L'a') + L"\\" + std::wstring(80, L'b') + L"\\" + std::wstring(80, L'c');
    struct Case {
        const char* what;
        std::wstring folder;
        bool withoutTypeLibrary;  // the test build of the DLL without its TYPELIB resource
        bool tlbBeside;
        bool registers;
    } cases[] = {
        {"a path with an apostrophe", L"qv module's copy", false, false, true},
        {"the type library from the .tlb beside the DLL", L"qv module tlb", true, true, true},
        {"no type library anywhere", L"qv module none", true, false, false},
        // The type library loader takes no such path: the library is registered at a shorter
        // name of the same file.
        {"a path longer than MAX_PATH", longFolder, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WipeRegistration();
        // Lives for one case. The destructor removes the copies at the end of each pass, also when
        // the pass leaves through `continue`.
        CopyFolder folder(c.folder);
        const std::wstring dll = folder.Copy(
            c.withoutTypeLibrary ? BesideSelf(L"without_typelib\\ZORPGSettingsIPC.dll") : ComponentDllPath(),
            L"ZORPGSettingsIPC.dll");
        std::wstring tlb;
        // Named like the DLL apart from its extension; the copied test build has no type library
        // of its own to offer.
        if (c.tlbBeside) tlb = folder.Copy(BesideSelf(L"QuorvelSettingsIPC.tlb"), L"ZORPGSettingsIPC.tlb");

        const HRESULT registered = InChild({L"load:" + dll, L"register"});
        if (!c.registers) {
            // A type library that cannot be loaded fails the registration with the loader's
            // answer, after the scripts ran. DllInstall's undo removes the class, then stops
            // at the type library it cannot load either, so the AppID entries stay.
            EXPECT_TRUE(FAILED(registered)) << std::hex << registered;
            EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText));
            // DllInstall must return the same failure as DllRegisterServer did, and not an outcome
            // of its undo.
            EXPECT_EQ(InChild({L"load:" + dll, L"install:-"}), registered);
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText));
            EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\ZORPGMainConfig.exe"));
            EXPECT_EQ(InChild({L"load:" + dll, L"unregister"}), registered);
            continue;
        }
        ASSERT_EQ(registered, S_OK);
        const auto server = ReadValue(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText + L"\\InprocServer32", nullptr);
        ASSERT_TRUE(server);
        // The registry entry has to hold the plain path, even for the long one, where the copy was
        // loaded through its prefixed form.
        EXPECT_EQ(Narrow(server->text), Narrow(Plain(dll))) << "the path exactly, apostrophe included";
        const auto location = ReadValue(HKEY_CLASSES_ROOT, TypeLibKey() + L"\\409\\win64", nullptr);
        ASSERT_TRUE(location);
        const std::wstring& from = c.tlbBeside ? tlb : dll;
        // Below MAX_PATH the recorded location must match letter for letter. For a longer path the
        // text is bound to differ, so only the identity of the file is compared.
        if (Plain(from).size() < MAX_PATH)
            EXPECT_EQ(Narrow(location->text), Narrow(from)) << "the file the library came from";
        else
            EXPECT_TRUE(SameFile(location->text, from)) << Narrow(location->text) << " names the file the library came from";
        // Run from the same copy in a new process, so the control has to find its type library by
        // itself, be it in the DLL, in the file beside it or behind a long path.
        EXPECT_EQ(InChild({L"load:" + dll, L"latebind"}), S_OK) << "the control finds the library registration found";
        EXPECT_EQ(InChild({L"load:" + dll, L"unregister"}), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsidText));
        ExpectTypeLibraryRegistered(false);
    }
}
