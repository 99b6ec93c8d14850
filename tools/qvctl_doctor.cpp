/*
 * Diagnoses an installation of the control and its stored state, then prints the findings as text
 * or JSON. RunChecks passes one Findings list through the registration, settings tree, flag mutex
 * and policy checks in that order, and Report turns the list into lines, totals and an exit
 * status. The registration checks share one ClassRegistration and stop when the class key is not
 * found. The tree check opens the existing keys once and folds their problems into Tally objects,
 * so that one finding can stand for many keys. No check creates a control, since that would create
 * the very tree being examined.
 */
#include "qvctl_doctor.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>

#include "QuorvelSettingsIPC.h"
#include "model/catalogue.h"
#include "model/handles.h"
#include "model/layout.h"
#include "qvctl_errors.h"
#include "qvctl_json.h"
#include "qvctl_text.h"
#include "store/change_flags.h"
#include "store/policy.h"
#include "store/registry_layout.h"
#include "store/value_query.h"

namespace qvctl::doctor {
namespace {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;
using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueHkey;
using QuorvelSettings::UniqueModule;
using Microsoft::WRL::ComPtr;

constexpr const wchar_t* kDllName = L"ZORPGSettingsIPC.dll";
constexpr const char* kRegisterFix = "qvctl register (or regsvr32 ZORPGSettingsIPC.dll from an elevated prompt)";

// The text form with braces has 38 characters and a closing zero, so a buffer of 40 is enough.
std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The lengths are compared first, which keeps std::equal from reading past the end of b. "both"
// equals "Both", while the empty text of a missing value equals no expected name.
bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// Used for storing names in a ValueMap and for looking them up. Both sides must go through the
// same folding or a lookup would miss.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

LSTATUS Open(HKEY root, const std::wstring& path, UniqueHkey& key, REGSAM rights = KEY_READ) {
    HKEY opened = nullptr;
    // KEY_WOW64_64KEY selects the 64-bit view whatever the bitness of qvctl. Without it a 32-bit
    // build would be redirected to other keys for part of these paths.
    const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, rights | KEY_WOW64_64KEY, &opened);
    // On failure the caller's key becomes null and does not keep an earlier handle. OpenTree
    // relies on this when it uses one variable for two parents.
    key.reset(status == ERROR_SUCCESS ? opened : nullptr);
    return status;
}

// A default Value counts as missing, and Value{status} stands for a value whose key did not open.
// Reports can therefore give the reason without asking whether the key or the value failed.
struct Value {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool present() const { return status == ERROR_SUCCESS; }
    std::wstring text() const {  // REG_SZ and REG_EXPAND_SZ, expanded
        // A value of another type reads as empty text, so a comparison with an expected string
        // fails in the same way as for a missing value.
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        // Registry strings may be stored with or without their closing zero, so the text is cut at
        // the first one, if there is one. "Both" stored in 10 bytes gives five characters and is
        // cut to four.
        s.resize(wcsnlen(s.c_str(), s.size()));
        if (type == REG_EXPAND_SZ) {
            wchar_t expanded[MAX_PATH * 2];
            // The result counts the closing zero and exceeds the buffer size when the expansion
            // does not fit. In that case, and on failure, the text stays unexpanded.
            const DWORD n = ExpandEnvironmentStringsW(s.c_str(), expanded, static_cast<DWORD>(std::size(expanded)));
            if (n && n <= std::size(expanded)) s = expanded;
        }
        return s;
    }
    bool dword(DWORD& out) const {
        // Type and size must both fit before the bytes are copied. On false, out keeps what the
        // caller put there.
        if (type != REG_DWORD || data.size() != sizeof(DWORD)) return false;
        memcpy(&out, data.data(), sizeof out);
        return true;
    }
};

// A null name reads the key's default value. The first call asks only for the size and the second
// fetches the data. If the value grows in between, the second call fails and present() is false.
Value Query(HKEY key, const wchar_t* name) {
    Value v;
    DWORD size = 0;
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
    if (v.status != ERROR_SUCCESS) return v;
    v.data.resize(size);
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, v.data.data(), &size);
    v.data.resize(size);
    return v;
}

std::string StatusText(LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND) return "missing";
    if (status == ERROR_ACCESS_DENIED) return "access denied";
    return "error " + std::to_string(status);
}

std::string TypeText(DWORD type) {
    const wchar_t* name = QuorvelSettings::RegistryTypeName(type);
    // A type without a known name is shown by its number.
    return name ? Utf8(name) : "type " + std::to_string(type);
}

class Findings {
public:
    void Add(const char* check, Status status, std::string detail, std::string subject = {}, std::string fix = {}) {
        list_.push_back({check, status, std::move(detail), std::move(subject), std::move(fix)});
    }
    // Moves the list out, so it is the last call on the object.
    std::vector<Finding> Take() { return std::move(list_); }

private:
    std::vector<Finding> list_;
};

// Problems of one kind over many keys: the worst status wins, the first problem is shown.
class Tally {
public:
    void Note(Status status, std::string detail, std::string subject, std::string fix) {
        // The first note is taken whatever its status, and later ones only when strictly worse, so
        // among equals the earliest stays. This needs Status to be ordered from Ok through Warn to
        // Fail. A Warn about A, then a Fail about B and a Fail about C show B "(and 2 more)".
        if (count_++ == 0 || status > status_) {
            status_ = status;
            detail_ = std::move(detail);
            subject_ = std::move(subject);
            fix_ = std::move(fix);
        }
    }
    void AddTo(Findings& findings, const char* check, const std::string& whenClean) const {
        // With nothing noted the check still reports, as one Ok finding, so every tally leaves
        // exactly one entry.
        if (!count_) return findings.Add(check, Status::Ok, whenClean);
        std::string detail = detail_;
        if (count_ > 1) detail += " (and " + std::to_string(count_ - 1) + " more)";
        findings.Add(check, status_, detail, subject_, fix_);
    }

private:
    size_t count_ = 0;
    Status status_ = Status::Ok;
    std::string detail_, subject_, fix_;
};

// ---- registration ---------------------------------------------------------------------

// Under Wine, where a few things differ: its server keeps no key security in the registry
// files, and its COM looks only at the machine's classes.
bool UnderWine() {
    // Only Wine's ntdll exports this function. The module is loaded in every process, so the
    // handle needs no loading and no release.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}


// A key of the class registration: per user (HKCU\Software\Classes) first, as COM looks.
struct ClassesKey {
    UniqueHkey key;
    bool perUser = false;
    LSTATUS status = ERROR_FILE_NOT_FOUND;
};

ClassesKey OpenClasses(const std::wstring& path) {
    ClassesKey k;
    // Any failure here, not only a missing key, leads on to the machine's classes. When both fail,
    // the status kept is that of the machine lookup.
    k.status = Open(HKEY_CURRENT_USER, L"Software\\Classes\\" + path, k.key);
    if (k.status == ERROR_SUCCESS) {
        k.perUser = true;
        return k;
    }
    k.status = Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + path, k.key);
    return k;
}

// The file's identity (volume and index), so two spellings of one path compare equal.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Only the attributes are asked for and all sharing is allowed, so a DLL that other programs
    // have loaded can still be opened.
    QuorvelSettings::UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && GetFileInformationByHandle(file.get(), &info);
}

// The class key that COM reads for the class: per user first, except under Wine, whose COM
// reads only the machine's. A class registered only per user under Wine is still returned,
// so that the checks can say what it holds.
ClassesKey OpenClassKey(const std::wstring& path) {
    if (!UnderWine()) return OpenClasses(path);
    ClassesKey k;
    k.status = Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + path, k.key);
    // The fallback leaves perUser true, which is how CheckClass learns that the class was found
    // only where Wine's COM does not look.
    return k.status == ERROR_SUCCESS ? std::move(k) : OpenClasses(path);
}

// The DLL named by an InprocServer32 value as COM takes it: expanded, and without the
// double quotes around a whole path (which COM accepts).
std::wstring ServerPath(const std::wstring& named) {
    // The length test matters for a lone quote, which is both first and last character: without it
    // the length 1 - 2 would wrap around.
    if (named.size() >= 2 && named.front() == L'"' && named.back() == L'"') return named.substr(1, named.size() - 2);
    return named;
}

// Under Wine, a per-user registration beside the machine's is not read by COM, but Windows
// reads it first: what is wrong with its server, or empty.
std::string IgnoredPerUserServer(const std::wstring& classPath) {
    if (!UnderWine()) return {};
    UniqueHkey server;
    // No per-user server key means there is nothing to warn about, so the answer is empty, as it
    // is for a registration whose DLL exists.
    if (Open(HKEY_CURRENT_USER, L"Software\\Classes\\" + classPath + L"\\InprocServer32", server) != ERROR_SUCCESS) return {};
    const std::wstring file = ServerPath(Query(server.get(), nullptr).text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.empty()) return "the per-user registration, which Wine's COM does not read, names no DLL";
    if (!FileIdentity(file, info))
        return "the per-user registration, which Wine's COM does not read, names " + Utf8(file) + ", which does not exist";
    return {};
}

// What a client meets: COM asked for the class object, as CoCreateInstance asks first. No
// instance is created: a control creates the settings tree, which the tree checks must see
// as it is. When COM refuses, the DLL is loaded and asked directly, as COM would, for the
// reason COM does not give. Empty when COM serves the class.
std::string ActivationFailure(const std::wstring& serverFile) {
    // Declared before the factory, so that it is destroyed after it: the class object must be
    // released while COM is still initialised in this thread.
    const QuorvelSettings::ComApartment apartment;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(CLSID_QuorvelSettingsCOMCtrl, CLSCTX_INPROC_SERVER, nullptr,
                                        IID_PPV_ARGS(factory.GetAddressOf()));
    if (SUCCEEDED(hr)) return {};
    std::string why = "COM cannot create the class (CoGetClassObject: " + DescribeHresult(hr) + ")";
    // Without a path there is no DLL to question, and COM's own reason is all that can be given.
    if (serverFile.empty()) return why;
    const std::string file = Utf8(serverFile);
    // With this flag and a full path the loader looks for the DLL's own dependencies in the DLL's
    // folder, not in qvctl's. A DLL that lies elsewhere is then not blamed for libraries that sit
    // beside it.
    const UniqueModule module(LoadLibraryExW(serverFile.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        std::string reason = DescribeHresult(QuorvelSettings::LastErrorHresult());
        // Windows words some load errors with a placeholder, as in "%1 is not a valid Win32
        // application", and here it is still unfilled. The replacement gives "the file is not a
        // valid Win32 application".
        if (const size_t insert = reason.find("%1"); insert != std::string::npos) reason.replace(insert, 2, "the file");
        return why + ": " + file + " cannot be loaded (" + reason + ")";
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The step through void* avoids the warning some compilers give for a cast between unrelated
    // function pointer types.
    const auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    if (!get) return why + ": " + file + " exports no DllGetClassObject";
    ComPtr<IClassFactory> direct;
    const HRESULT got = get(CLSID_QuorvelSettingsCOMCtrl, IID_IClassFactory, reinterpret_cast<void**>(direct.GetAddressOf()));
    // When the DLL returns the code COM returned, "too" says so. A different code is spelled out,
    // because then COM's message alone would mislead.
    if (FAILED(got))
        return why + ": the DllGetClassObject of " + file + " refuses the class" +
               (got == hr ? std::string(" too") : " (" + DescribeHresult(got) + ")");
    direct.Reset();  // before the module goes
    // Reached when the DLL hands out its class object although COM did not, so the message does
    // not blame the file.
    return why + ", though " + file + " serves it when loaded directly";
}

// The class key COM reads, and where it was found.
struct ClassRegistration {
    std::wstring clsid, path;  // "{...}", "CLSID\\{...}"
    ClassesKey key;
    std::string scope;  // "HKEY_..._Classes\\" of the key
};

// registration.class: whether the class is registered, and where COM looks for it. False
// when it is not, and the checks that look into the class key cannot run.
bool CheckClass(Findings& out, ClassRegistration& reg) {
    reg.clsid = GuidText(CLSID_QuorvelSettingsCOMCtrl);
    reg.path = L"CLSID\\" + reg.clsid;
    // Later checks open their subkeys from this handle, so they examine the same registration that
    // was reported here.
    reg.key = OpenClassKey(reg.path);
    const ClassesKey& cls = reg.key;
    const std::wstring& clsid = reg.clsid;
    const std::wstring& classPath = reg.path;
    if (cls.status != ERROR_SUCCESS) {
        out.Add("registration.class", Status::Fail, "the class " + Utf8(clsid) + " is not registered (" +
                StatusText(cls.status) + ")", "HKEY_CLASSES_ROOT\\" + Utf8(classPath), kRegisterFix);
        return false;
    }
    // The scope is set only for a class that was found. The checks that follow put it in front of
    // the class path to name the exact key in their findings.
    reg.scope = cls.perUser ? "HKEY_CURRENT_USER\\Software\\Classes\\" : "HKEY_LOCAL_MACHINE\\Software\\Classes\\";
    const std::string& scope = reg.scope;
    const std::string registered = "the class " + Utf8(clsid) + " is registered " +
                                   (cls.perUser ? "for the current user" : "for the machine");
    UniqueHkey machine;
    if (cls.perUser && UnderWine() && Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + classPath, machine) != ERROR_SUCCESS)
        out.Add("registration.class", Status::Warn, registered + ", which Wine's COM does not look at", scope + Utf8(classPath),
                "under Wine register for the machine: qvctl register (install.cmd without /user)");
    else
        out.Add("registration.class", Status::Ok, registered, scope + Utf8(classPath));
    return true;
}

// registration.server: the DLL InprocServer32 names exists, COM loads it, and it is the copy
// beside qvctl. Returns the server key (null when missing) for the threading check.
UniqueHkey CheckServer(Findings& out, const ClassRegistration& reg, const std::wstring& dll) {
    const std::string& scope = reg.scope;
    const std::wstring& classPath = reg.path;
    UniqueHkey server;
    const LSTATUS opened = Open(reg.key.key.get(), L"InprocServer32", server);
    const std::string serverPath = scope + Utf8(classPath) + "\\InprocServer32";
    // When the subkey does not open, the Value carries that status, so the finding can tell
    // "missing" from "access denied".
    const Value module = opened == ERROR_SUCCESS ? Query(server.get(), nullptr) : Value{opened};
    const std::wstring serverFile = ServerPath(module.text());
    // Asked before the branches because several of them need the answer, and because what COM does
    // decides how serious an odd path is.
    const std::string failure = ActivationFailure(serverFile);
    BY_HANDLE_FILE_INFORMATION registeredFile{}, ourFile{};
    // The first matching branch gives the only finding, from no DLL at all down to mere oddities.
    // The FileIdentity call in the next condition also fills registeredFile, which the comparison
    // of copies needs later. A path that cannot be opened counts as nonexistent only when
    // activation failed as well.
    if (serverFile.empty()) {
        out.Add("registration.server", Status::Fail, "InprocServer32 names no DLL (" + StatusText(module.status) + ")",
                serverPath, kRegisterFix);
    } else if (!FileIdentity(serverFile, registeredFile) && !failure.empty()) {
        out.Add("registration.server", Status::Fail,
                "InprocServer32 names " + Utf8(serverFile) + ", which does not exist; " + failure, serverPath,
                "qvctl register, from the folder that holds the DLL");
    } else if (!failure.empty()) {
        out.Add("registration.server", Status::Fail, "InprocServer32 names " + Utf8(serverFile) + ": " + failure,
                serverPath, kRegisterFix + std::string(", from the folder that holds the DLL"));
    } else if (FileIdentity(dll, ourFile) && (registeredFile.dwVolumeSerialNumber != ourFile.dwVolumeSerialNumber ||
                                              registeredFile.nFileIndexHigh != ourFile.nFileIndexHigh ||
                                              registeredFile.nFileIndexLow != ourFile.nFileIndexLow)) {
        // A warning and not a failure, because COM does load that copy. It matters when the two
        // differ, since clients then run another DLL than the one beside qvctl.
        out.Add("registration.server", Status::Warn,
                "InprocServer32 names another copy, " + Utf8(serverFile) + ", not " + Utf8(dll) + " (COM loads it)",
                serverPath, "qvctl register, to register the copy beside qvctl");
    } else if (const std::string ignored = IgnoredPerUserServer(classPath); !ignored.empty()) {
        out.Add("registration.server", Status::Warn,
                "COM loads " + Utf8(serverFile) + " from the machine's registration; " + ignored,
                "HKEY_CURRENT_USER\\Software\\Classes\\" + Utf8(classPath) + "\\InprocServer32",
                "qvctl unregister --user (Windows reads the per-user registration first)");
    } else {
        // Reached only when COM served the class and neither the comparison of copies nor a
        // per-user registration gave cause for a warning.
        out.Add("registration.server", Status::Ok, "InprocServer32 names " + Utf8(serverFile) + ", and COM loads it",
                serverPath);
    }
    return server;
}

// registration.threading: the class runs in any apartment.
void CheckThreading(Findings& out, HKEY server, const std::string& serverPath) {
    // A missing server key gives a default Value, which reads as "missing" and has empty text, so
    // it takes the failure branch without a test of its own.
    const Value threading = server ? Query(server, L"ThreadingModel") : Value{};
    if (SameText(threading.text(), L"Both"))
        out.Add("registration.threading", Status::Ok, "ThreadingModel is \"Both\"", serverPath);
    else
        out.Add("registration.threading", Status::Fail,
                threading.present() ? "ThreadingModel is \"" + Utf8(threading.text()) + "\", not \"Both\""
                                    : "ThreadingModel is " + StatusText(threading.status) + " (COM then runs the control in the main apartment only)",
                serverPath, kRegisterFix);
}

// registration.typelib: named by the class, registered, and loading at version 1.0.
void CheckTypeLibrary(Findings& out, const ClassRegistration& reg) {
    const std::string& scope = reg.scope;
    const std::wstring& classPath = reg.path;
    const std::wstring libid = GuidText(LIBID_QuorvelSettingsIPCLib);
    UniqueHkey typeLibLink;
    // A missing TypeLib key and an empty link both end up as empty text, which the message below
    // words as "nowhere".
    const Value linked = Open(reg.key.key.get(), L"TypeLib", typeLibLink) == ERROR_SUCCESS ? Query(typeLibLink.get(), nullptr) : Value{};
    ComPtr<ITypeLib> library;
    // The major version must match, but the loader may settle for a higher minor version than the
    // one asked for. That is why the attributes are compared with 1.0 afterwards.
    const HRESULT loaded = LoadRegTypeLib(LIBID_QuorvelSettingsIPCLib, 1, 0, 0x409, &library);
    TLIBATTR* attributes = nullptr;
    // The order of the tests keeps library from being used when loading failed, and attributes
    // from being read when GetLibAttr failed.
    const bool versionOk = SUCCEEDED(loaded) && SUCCEEDED(library->GetLibAttr(&attributes)) &&
                           attributes->wMajorVerNum == 1 && attributes->wMinorVerNum == 0;
    // The attributes belong to the library and must go back to it while the pointer is still held.
    // After a failed load attributes is null and nothing is returned.
    if (attributes) library->ReleaseTLibAttr(attributes);
    char hex[16];
    // An HRESULT takes eight digits, as in 0x80029C4A. With the prefix and the closing zero that
    // makes 11 of the 16 characters.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(loaded));
    // The link from the class is judged first, then loading, then the version, and only the first
    // problem is reported. A library that loads still fails here when the class names another one.
    if (!SameText(linked.text(), libid))
        out.Add("registration.typelib", Status::Fail,
                "the class names the type library " + (linked.text().empty() ? std::string("nowhere") : Utf8(linked.text())) +
                    ", not " + Utf8(libid),
                scope + Utf8(classPath) + "\\TypeLib", kRegisterFix);
    else if (FAILED(loaded))
        out.Add("registration.typelib", Status::Fail,
                "the type library " + Utf8(libid) + " 1.0 does not load from its registration (" + hex + ")",
                "HKEY_CLASSES_ROOT\\TypeLib\\" + Utf8(libid), kRegisterFix);
    else if (!versionOk)
        out.Add("registration.typelib", Status::Fail, "the registered type library is not version 1.0",
                "HKEY_CLASSES_ROOT\\TypeLib\\" + Utf8(libid), kRegisterFix);
    else
        out.Add("registration.typelib", Status::Ok, "the type library " + Utf8(libid) + " 1.0 is registered and loads",
                "HKEY_CLASSES_ROOT\\TypeLib\\" + Utf8(libid));
}

// registration.appid: the AppID entries, as the AppID script writes them (HKLM even for a
// per-user class).
void CheckAppId(Findings& out) {
    const std::wstring appId = GuidText(QuorvelSettings::kAppId);
    // One expected registry value. An empty text switches the comparison from string to DWORD, so
    // an entry cannot expect an empty string.
    struct Entry {
        bool classes;  // below the classes root (per user or machine); else below HKLM
        std::wstring path;
        const wchar_t* value;  // null: the default value
        std::wstring text;     // expected REG_SZ, or empty for a DWORD
        DWORD number;
    };
    const std::wstring product = QuorvelSettings::kProductName;
    // The first two entries share a relative path but not a place: the first is satisfied by the
    // user's or the machine's classes, the second by the machine's alone. A registration present
    // only for the user therefore passes one and fails the other.
    std::vector<Entry> entries = {
        {true, L"AppID\\" + appId, nullptr, L"QuorvelSettingsIPC", 0},
        {false, L"Software\\Classes\\AppID\\" + appId, nullptr, L"QuorvelSettingsIPC", 0},
        {false, L"Software\\Classes\\AppID\\" + appId, L"ROTFlags", L"", 1},
        {false, L"Software\\Classes\\AppID\\" + appId, L"AuthenticationLevel", L"", 1},
        {false, L"Software\\Classes\\AppID\\" + product + L"SettingsIPC.dll", nullptr, appId, 0},
    };
    // These names get the product name in front, while those of the next list are used as they
    // stand. Each key must hold the AppID as a value named AppID.
    for (const wchar_t* program : {L"SettingsIPC.dll", L"MainConfig.exe", L"PGConfig.exe", L"UILauncher.exe", L"SysAudioLauncher.exe"})
        entries.push_back({true, L"AppID\\" + product + program, L"AppID", appId, 0});
    for (const wchar_t* program : {L"QuorvelUIDemo.exe", L"QuorvelUISampleMFC.exe", L"Tandem.exe", L"TdTandem.exe",
                                   L"X9_AudioTestApp.exe", L"tdVAD.dll", L"tdVADTest.exe", L"AppLauncher.exe",
                                   L"X9_DetectMgrTestApp.exe", L"devenv.exe", L"XDesProc.exe"})
        entries.push_back({true, std::wstring(L"AppID\\") + program, L"AppID", appId, 0});
    size_t wrong = 0;
    std::string first;
    for (const Entry& e : entries) {
        ClassesKey key;
        if (e.classes)
            key = OpenClasses(e.path);
        else
            key.status = Open(HKEY_LOCAL_MACHINE, e.path, key.key);
        // Stays false when the key does not open, so a missing key, a missing value, a wrong type
        // and a wrong content all count as one wrong entry.
        bool good = false;
        if (key.status == ERROR_SUCCESS) {
            const Value v = Query(key.key.get(), e.value);
            DWORD n = 0;
            good = e.text.empty() ? v.dword(n) && n == e.number : SameText(v.text(), e.text);
        }
        if (good) continue;
        // Every wrong entry is counted but only the first is described. With two of the 21 entries
        // wrong, the finding begins "2 of 21 AppID entries missing or wrong, first" and names the
        // earlier one.
        if (!wrong++)
            first = std::string(e.classes ? "HKEY_CLASSES_ROOT\\" : "HKEY_LOCAL_MACHINE\\") + Utf8(e.path) +
                    (e.value ? " value " + Utf8(e.value) : std::string(" default value"));
    }
    if (wrong)
        out.Add("registration.appid", Status::Fail,
                std::to_string(wrong) + " of " + std::to_string(entries.size()) + " AppID entries missing or wrong, first " + first,
                "AppID " + Utf8(appId), kRegisterFix);
    else
        out.Add("registration.appid", Status::Ok, "the " + std::to_string(entries.size()) + " AppID entries are in place",
                "AppID " + Utf8(appId));
}

void CheckRegistration(Findings& out, const std::wstring& dll) {
    ClassRegistration reg;
    // The server, threading and type library checks need the open class key, so a missing class
    // ends the registration checks with that single finding.
    if (!CheckClass(out, reg)) return;
    // The key is held here so that the threading check can use the same handle. It may be null,
    // which CheckThreading accepts.
    const UniqueHkey server = CheckServer(out, reg, dll);
    CheckThreading(out, server.get(), reg.scope + Utf8(reg.path) + "\\InprocServer32");
    CheckTypeLibrary(out, reg);
    CheckAppId(out);
}

// ---- the settings tree ----------------------------------------------------------------

enum class KeyKind { Profile, Stream, HandOver, Container };

// Each entry owns an open handle, so entries are moved into the list and not copied. The handles
// stay open for as long as the list exists.
struct TreeKey {
    std::wstring path;         // below the root key; empty for the root itself
    KeyKind kind;
    bool componentCreated;     // the component created it and gave it the key security
    std::wstring application;  // of an application profile
    UniqueHkey key;
};

std::string FullName(const TreeKey& k) {
    std::string name = "HKEY_LOCAL_MACHINE\\" + Utf8(QuorvelSettings::RootKeyPath());
    return k.path.empty() ? name : name + "\\" + Utf8(k.path);
}

std::vector<std::wstring> Subkeys(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call replaces the buffer size with the length of the name, so the size must be set
        // again in each round. A key name has at most 255 characters, which fits with its closing
        // zero.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

// Every key of the tree that exists, opened for reading (and its security).
std::vector<TreeKey> OpenTree(HKEY root) {
    std::vector<TreeKey> keys;
    auto add = [&](std::wstring path, KeyKind kind, bool created, std::wstring app = {}) {
        // Only keys that open join the list, so the code that walks it can use each handle without
        // testing it.
        TreeKey k{std::move(path), kind, created, std::move(app), {}};
        if (Open(root, k.path, k.key) == ERROR_SUCCESS) keys.push_back(std::move(k));
    };
    // The empty path opens the root once more and gives the entry a handle of its own. The last
    // argument says whether the key's DACL is to be inspected later.
    add(L"", KeyKind::Container, true);
    add(QuorvelSettings::kGlobalProfileKey, KeyKind::Profile, true);
    add(QuorvelSettings::kApplicationsKey, KeyKind::Container, true);
    add(QuorvelSettings::kVisibleInstancesKey, KeyKind::Container, true);
    add(QuorvelSettings::kApplicationRecordKey, KeyKind::HandOver, true);
    add(QuorvelSettings::kAudioSessionRecordKey, KeyKind::HandOver, false);  // another program's
    add(QuorvelSettings::kFrontRecordKey, KeyKind::HandOver, false);
    // A handle separate from those in the list, used just to enumerate. The second Open replaces
    // the first parent, and a parent that does not exist adds no entries.
    UniqueHkey parent;
    if (Open(root, QuorvelSettings::kApplicationsKey, parent) == ERROR_SUCCESS)
        for (const std::wstring& name : Subkeys(parent.get()))
            add(std::wstring(QuorvelSettings::kApplicationsKey) + L"\\" + name, KeyKind::Profile, true, name);
    if (Open(root, QuorvelSettings::kVisibleInstancesKey, parent) == ERROR_SUCCESS)
        for (const std::wstring& name : Subkeys(parent.get()))
            add(std::wstring(QuorvelSettings::kVisibleInstancesKey) + L"\\" + name, KeyKind::Stream, true);
    return keys;
}


// What is wrong with a key's DACL, as the store found it; empty for the component's own.
std::string SecurityProblem(const QuorvelSettings::KeySecurityFinding& found) {
    using Verdict = QuorvelSettings::KeySecurityFinding::Verdict;
    // The order is that of the expected DACL entries, because found.entry is the index:
    // interactive users, local service, administrators. For entry 1 the text reads "entry 2 of its
    // DACL is not S-1-5-19 allowed full access".
    static const char* const kSids[] = {"S-1-5-4", "S-1-5-19", "S-1-5-32-544"};
    switch (found.verdict) {
        case Verdict::Component: return {};
        case Verdict::Unreadable: return "its security cannot be read (" + StatusText(found.status) + ")";
        case Verdict::NoDacl: return "it has no DACL (everyone may do anything)";
        case Verdict::EntryCount: return "its DACL has " + std::to_string(found.entryCount) + " entries, not 3";
        case Verdict::EntryUnreadable: return "its DACL cannot be read";
        // This is the only verdict that goes on to the text below, so found.entry is used as an
        // index for no other.
        case Verdict::EntryBad: break;
    }
    return "entry " + std::to_string(found.entry + 1) + " of its DACL is not " + kSids[found.entry] + " allowed " +
           (found.entry == 0 ? "full access less WRITE_DAC and WRITE_OWNER" : "full access");
}

// Type and size are enough for most checks. The few that need content read it again from the key
// by name.
struct ValueInfo {
    DWORD type;
    DWORD size;
};
using ValueMap = std::map<std::wstring, ValueInfo>;  // names upper-cased: they compare without case

ValueMap Values(HKEY key) {
    ValueMap values;
    // A value name has at most 16383 characters, so with the closing zero no name is too long and
    // enumeration does not stop early for lack of room.
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(std::size(name)), type = 0, size = 0;
        // The data pointer is null but the size pointer is not, so the call reports how large each
        // value is without fetching it.
        if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        values[Upper(std::wstring(name, length))] = {type, size};
    }
    return values;
}

// The pointer leads into the map and is valid only while the map exists and keeps the entry. Null
// means the value is absent, which many checks accept.
const ValueInfo* Find(const ValueMap& values, const std::wstring& name) {
    const auto it = values.find(Upper(name));
    return it == values.end() ? nullptr : &it->second;
}

// What to do about a bad value in `k`.
std::string ValueFix(const TreeKey& k, const wchar_t* setting) {
    const std::string name = Utf8(setting);
    // Advice follows who writes the key: a profile can be reset through qvctl, for an application
    // with --app, while a stream or hand-over key gets its values from another program's next
    // registration.
    switch (k.kind) {
        case KeyKind::Profile:
            return (k.application.empty() ? "qvctl reset " : "qvctl --app " + Utf8(k.application) + " reset ") + name +
                   " writes it again (or delete the value: the default applies)";
        case KeyKind::Stream:
            return "restart the program that plays this stream (it registers a new key); delete the key if none runs it";
        default: return "delete the value; the next hand-over writes it again";
    }
}

// The values of one settings key checked against the catalogue: a type problem goes to
// `types`, a Count that disagrees with its data to `arrays`.
void CheckSettingValues(const TreeKey& k, const ValueMap& values, Tally& types, Tally& arrays) {
    const std::string where = Utf8(k.path) + ": ";
    // A setting that is absent is no problem, since reads then use its default. Each setting
    // produces at most one note, because every problem found moves on to the next setting.
    for (int i = 0; i < kSettingCount; ++i) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[i];
        const std::wstring name = t.name;
        const ValueInfo* data = Find(values, name);
        const DWORD element = static_cast<DWORD>(QuorvelSettings::ElementSize(t.type));
        const std::string subject = FullName(k) + " value " + Utf8(name);
        // An element size of 0 marks a setting that is a single value without a Count. The branch
        // ends with continue, so what follows sees only arrays and strings.
        if (!element) {
            if (data && (data->type != REG_DWORD || data->size != 4))
                types.Note(Status::Fail,
                           where + Utf8(name) + " is " + TypeText(data->type) + " of " + std::to_string(data->size) +
                               " bytes; a " + Utf8(QuorvelSettings::TypeName(t.type)) + " setting is a 4-byte REG_DWORD",
                           subject, ValueFix(k, t.name));
            continue;
        }
        const ValueInfo* count = Find(values, name + L"Count");
        // The form of Count is checked before that of the data, so that the number read further
        // down comes from a proper DWORD.
        if (count && (count->type != REG_DWORD || count->size != 4)) {
            types.Note(Status::Fail, where + Utf8(name) + "Count is " + TypeText(count->type) + " of " +
                                         std::to_string(count->size) + " bytes, not a 4-byte REG_DWORD",
                       subject + "Count", ValueFix(k, t.name));
            continue;
        }
        if (data && data->type != REG_BINARY) {
            types.Note(Status::Fail, where + Utf8(name) + " is " + TypeText(data->type) + "; array and string settings are REG_BINARY",
                       subject, ValueFix(k, t.name));
            continue;
        }
        if (!data) continue;  // a Count alone: reads fall back to the default
        if (!count) {
            arrays.Note(Status::Fail, where + Utf8(name) + " has data but no Count value (reads answer not-found)", subject,
                        ValueFix(k, t.name));
            continue;
        }
        DWORD n = 0, size = sizeof n;
        RegGetValueW(k.key.get(), nullptr, (name + L"Count").c_str(), RRF_RT_REG_DWORD, nullptr, &n, &size);
        // The product is taken in 64 bits so that a huge Count cannot wrap around to a fitting
        // size. With 4-byte elements a Count of 0x40000001 would come to 4 in 32 bits and seem to
        // match 4 bytes of data.
        const unsigned long long expected = static_cast<unsigned long long>(n) * element;
        // A string's Count includes its closing zero, so 0 is wrong even when the data is empty as
        // well. The test also keeps text.back() below from being called on an empty vector.
        if (expected != data->size || (t.type == kQvSetT_String && n == 0)) {
            arrays.Note(Status::Fail,
                        where + Utf8(name) + " holds " + std::to_string(data->size) + " bytes but its Count " +
                            std::to_string(n) + " says " + std::to_string(expected),
                        subject, ValueFix(k, t.name));
            continue;
        }
        if (t.type == kQvSetT_String) {
            std::vector<wchar_t> text(n);
            // The size is known to agree with Count by now, so the buffer fits exactly. If the
            // value changes in the meantime and the read fails, nothing is noted.
            DWORD bytes = n * 2;
            if (RegQueryValueExW(k.key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
                    ERROR_SUCCESS &&
                text.back() != L'\0')
                arrays.Note(Status::Fail, where + Utf8(name) + " does not end with a zero character", subject,
                            ValueFix(k, t.name));
        }
    }
}

// The three change-flag values: REG_BINARY (another type makes every flagged read fail) of 28 bytes.
void CheckFlagValues(const TreeKey& k, const ValueMap& values, Tally& flags) {
    for (const wchar_t* flag : {QuorvelSettings::kModifiedRenderValue, QuorvelSettings::kModifiedCaptureValue,
                                QuorvelSettings::kModifiedMonitorValue}) {
        const ValueInfo* v = Find(values, flag);
        // A flag value that is absent is accepted: the next write creates it.
        if (!v) continue;
        const std::string subject = FullName(k) + " value " + Utf8(flag);
        const std::string fix = "delete the value " + Utf8(flag) + " of " + FullName(k) +
                                "; the next write recreates it (pending changes of that key are lost)";
        // A wrong type fails because flagged reads and writes fail with it. A wrong size only
        // warns, because the value is still read, and it is looked at only when the type is right.
        if (v->type != REG_BINARY)
            flags.Note(Status::Fail,
                       Utf8(k.path) + ": " + Utf8(flag) + " is " + TypeText(v->type) +
                           ", not REG_BINARY (every read and write of a flagged setting there fails)",
                       subject, fix);
        else if (v->size != QuorvelSettings::kFlagValueBytes)
            flags.Note(Status::Warn,
                       Utf8(k.path) + ": " + Utf8(flag) + " holds " + std::to_string(v->size) + " bytes, not " +
                           std::to_string(QuorvelSettings::kFlagValueBytes) + " (read as padded or cut)",
                       subject, fix);
    }
}

// What a stream key needs beyond well-formed values: a name that is an instance number and
// the device its registration wrote.
void CheckStreamKey(const TreeKey& k, const ValueMap& values, Tally& streams) {
    // Takes what follows the first backslash: "parent\12" gives "12". Stream entries are built
    // from the parent key and one subkey name, so no further backslash follows.
    const std::wstring name = k.path.substr(k.path.find(L'\\') + 1);
    wchar_t* end = nullptr;
    // Base 0 accepts decimal and 0x forms, so "12" and "0x1F" are read to the end, while "12a"
    // leaves end at the "a". An empty name also leaves end at a zero, hence the separate test for
    // it below.
    wcstoul(name.c_str(), &end, 0);
    const std::string fix = "restart the program that plays this stream (it registers a new key); delete the key if none runs it";
    if (name.empty() || *end != L'\0') {
        streams.Note(Status::Warn, Utf8(k.path) + " is no instance number: clients never open it", FullName(k),
                     "delete the key " + FullName(k));
        // A key that clients do not open needs no check of its device, so one note is enough.
        return;
    }
    const ValueInfo* device = Find(values, kCatalogue[kQvSet_StreamQuorvelSettingsDevice].name);
    DWORD value = 0, size = sizeof value;
    // The type from the enumeration is tested first, and a failed read counts the same as a
    // missing value. Absence is a fault here, unlike for ordinary settings.
    const bool read = device && device->type == REG_DWORD &&
                      RegGetValueW(k.key.get(), nullptr, kCatalogue[kQvSet_StreamQuorvelSettingsDevice].name, RRF_RT_REG_DWORD,
                                   nullptr, &value, &size) == ERROR_SUCCESS;
    // The value is unsigned, so one upper bound is enough: a stored -1 reads as 4294967295 and is
    // refused too.
    if (!read || value > kQvSetD_All)
        streams.Note(Status::Fail,
                     Utf8(k.path) + ": " + Utf8(kCatalogue[kQvSet_StreamQuorvelSettingsDevice].name) +
                         (read ? " is " + std::to_string(value) + ", no device" : " is missing or no REG_DWORD") +
                         " (every registration writes it)",
                     FullName(k), fix);
}

void CheckTree(Findings& out) {
    UniqueHkey root;
    const LSTATUS rootStatus = Open(HKEY_LOCAL_MACHINE, QuorvelSettings::RootKeyPath(), root);
    const std::string rootName = "HKEY_LOCAL_MACHINE\\" + Utf8(QuorvelSettings::RootKeyPath());
    // The component creates its tree at first use: before any client ran there is none.
    if (rootStatus == ERROR_FILE_NOT_FOUND) {
        out.Add("keys.root", Status::Ok, "the settings root does not exist yet (created at first use)", rootName);
        return;  // nothing below it to look at
    }
    if (rootStatus != ERROR_SUCCESS) {
        // Without the root no key below can be reached, so this finding ends the tree checks. A
        // root that does not exist yet is handled above as normal.
        out.Add("keys.root", Status::Fail, "the settings root does not open for reading (" + StatusText(rootStatus) + ")",
                rootName,
                "give the key INTERACTIVE, LOCAL SERVICE and Administrators full control (or delete the tree while no "
                "program runs; it is created again)");
        return;
    }
    out.Add("keys.root", Status::Ok, "the settings root exists", rootName);

    UniqueHkey global;
    // The walk further down opens keys for reading only, so this extra open with kOpenRights is
    // what shows a global profile that can be read but not written.
    const LSTATUS globalStatus = Open(root.get(), QuorvelSettings::kGlobalProfileKey, global, QuorvelSettings::kOpenRights);
    const std::string globalName = rootName + "\\" + Utf8(QuorvelSettings::kGlobalProfileKey);
    if (globalStatus == ERROR_SUCCESS)
        out.Add("keys.global", Status::Ok, "the global profile opens with the component's rights", globalName);
    else if (globalStatus == ERROR_FILE_NOT_FOUND)
        out.Add("keys.global", Status::Ok, "the global profile does not exist yet (created at first use)", globalName);
    else
        out.Add("keys.global", Status::Fail,
                "the global profile does not open for reading and writing (" + StatusText(globalStatus) + ")", globalName,
                "give the key INTERACTIVE, LOCAL SERVICE and Administrators full control (or delete it; it is created again)");

    // The tallies live through the whole walk and are turned into findings after it, so a fault
    // repeated in a hundred keys gives one line and not a hundred.
    Tally security, flags, types, arrays, streams;
    size_t keyCount = 0, streamCount = 0;
    for (const TreeKey& k : OpenTree(root.get())) {
        ++keyCount;
        const std::string name = k.path.empty() ? std::string("the root") : Utf8(k.path);
        QuorvelSettings::KeySecurityFinding found;
        found.verdict = QuorvelSettings::KeySecurityFinding::Verdict::Component;  // a key the component did not make is not checked
        if (k.componentCreated) found = QuorvelSettings::InspectKeySecurity(k.key.get());
        const std::string why = SecurityProblem(found);
        const bool secured = why.empty();
        if (secured && found.olderRights) {
            // The DACL was accepted, so the component works with it, but it carries more rights
            // than needed. That makes it a warning.
            security.Note(Status::Warn, name + ": INTERACTIVE may change its DACL and owner (an earlier version's DACL)",
                          FullName(k), "take WRITE_DAC and WRITE_OWNER from INTERACTIVE's entry");
        } else if (secured) {
            // nothing to note
        } else if (found.neverSet && UnderWine()) {
            // This branch comes after the accepted cases, so it only softens a real problem. The
            // same key on Windows goes on to the failure branch.
            security.Note(Status::Warn, name + ": the default DACL (Wine keeps no key security across a wineserver restart)",
                          FullName(k), "nothing to do under Wine; on Windows this would fail");
        } else {
            security.Note(Status::Fail, name + ": " + why, FullName(k),
                          "give the key exactly LOCAL SERVICE and Administrators full control, and INTERACTIVE full control "
                          "less Change permissions and Take ownership "
                          "(or delete it while no program runs; it is created again, secured)");
        }
        // Containers hold subkeys and no settings, so their security is all there is to check.
        if (k.kind == KeyKind::Container) continue;
        const ValueMap values = Values(k.key.get());
        CheckFlagValues(k, values, flags);
        if (k.kind == KeyKind::Stream) {
            ++streamCount;
            CheckStreamKey(k, values, streams);
            // Both kinds of problem go into the stream tally, so a bad value in a stream key shows
            // under values.streams. Only its change flags are reported together with those of the
            // other keys.
            CheckSettingValues(k, values, streams, streams);
        } else {
            CheckSettingValues(k, values, types, arrays);
        }
    }
    // The order of these calls is the order of the report. Each adds one finding, Ok or not.
    security.AddTo(out, "keys.security", "the " + std::to_string(keyCount) + " key(s) the component made carry its three-entry DACL");
    flags.AddTo(out, "values.flags", "every change-flag value is a 28-byte REG_BINARY");
    types.AddTo(out, "values.types", "every setting value has its type's registry form");
    arrays.AddTo(out, "values.arrays", "every array and string agrees with its Count");
    streams.AddTo(out, "values.streams", std::to_string(streamCount) + " stream key(s), all well-formed");
}

// ---- the flag mutex -------------------------------------------------------------------

// The kernel name of a named object, for the report ("\BaseNamedObjects\...").
std::string ObjectName(HANDLE handle) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // The function is looked up at run time. When it is not found the name stays empty, and the
    // finding goes without a subject.
    const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (!query) return {};
    // The call writes a string header followed by the characters into one block, and buffer then
    // points at those characters. The text member is there to provide the room for them.
    struct {
        USHORT length, maximum;
        wchar_t* buffer;
        wchar_t text[512];
    } name{};
    ULONG got = 0;
    // A nonzero status or an object without a name gives an empty result. The length counts bytes,
    // so it is halved to get characters.
    if (query(handle, 1 /* ObjectNameInformation */, &name, sizeof name, &got) != 0 || !name.buffer) return {};
    return Utf8(std::wstring_view(name.buffer, name.length / sizeof(wchar_t)));
}

void CheckFlagMutex(Findings& out) {
    UniqueHkey global;
    // OpenFlagMutex works from the handle of the global profile key, so the key must open before
    // the mutex can be looked for.
    std::wstring path = std::wstring(QuorvelSettings::RootKeyPath()) + L"\\" + QuorvelSettings::kGlobalProfileKey;
    if (const LSTATUS opened = Open(HKEY_LOCAL_MACHINE, path, global); opened == ERROR_FILE_NOT_FOUND) {
        out.Add("flagmutex", Status::Ok, "no global profile yet, so no flag mutex (both created at first use)");
        return;
    } else if (opened != ERROR_SUCCESS) {
        out.Add("flagmutex", Status::Fail, "the global profile does not open, so neither does its flag mutex", {},
                "see keys.root and keys.global");
        return;
    }
    // The last error is cleared because success need not reset it. An ERROR_ALREADY_EXISTS left
    // over from earlier would make a newly made mutex look like one that another program holds
    // open.
    SetLastError(ERROR_SUCCESS);
    const UniqueHandle mutex = QuorvelSettings::OpenFlagMutex(global.get());
    // Opened, or made here: the mutex lives while a handle is open, so while no control runs
    // there is none, and the first control creates it again.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!mutex) {
        // Nothing between the open and this line may change the last error, or the finding would
        // give the wrong number.
        const DWORD error = GetLastError();
        out.Add("flagmutex", Status::Fail,
                "the flag mutex of the global profile does not open (error " + std::to_string(error) +
                    (error == ERROR_INVALID_HANDLE ? ": another kind of object holds its name)" : ")"),
                {}, "end the program that holds an object of that name (or restart Windows)");
        return;
    }
    // Fetched before the wait, so that the finding can name the mutex whether or not it was free.
    const std::string name = ObjectName(mutex.get());
    // Taking the mutex is the only way to learn that it is free. The wait is bounded, so a program
    // that hangs while holding it delays the report but cannot block it.
    const DWORD waited = WaitForSingleObject(mutex.get(), QuorvelSettings::kFlagLockWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        // An abandoned mutex is acquired just like a free one, so both results need the release.
        // Without it this thread would go on owning the mutex and make other programs wait.
        ReleaseMutex(mutex.get());
        // Abandoned is still Ok, because ownership passed to this thread and the release makes the
        // mutex usable again. The other two texts tell a mutex some program had open from one made
        // just now.
        out.Add("flagmutex", Status::Ok,
                waited == WAIT_ABANDONED ? "the flag mutex opens (a program that ended while holding it left it abandoned)"
                : existed                ? "the flag mutex of the global profile opens and is free"
                                         : "no program holds the flag mutex open now; it can be made and is free "
                                           "(created at first use)",
                name);
    } else {
        out.Add("flagmutex", Status::Warn,
                "the flag mutex is held by another program for over " + std::to_string(QuorvelSettings::kFlagLockWaitMs) +
                    " ms; flag updates wait for it and then go ahead unserialised",
                name, "end the program that hangs holding it");
    }
}

const char* StatusWord(Status s) { return s == Status::Ok ? "ok" : s == Status::Warn ? "warn" : "fail"; }

}  // namespace

// The administrator's policy values: each lock and site default listed, each value the
// component ignores reported with what it should be.
void CheckPolicy(Findings& out) {
    const auto policy = QuorvelSettings::ReadPolicyFromRegistry();
    const std::string root = "HKLM\\" + Utf8(QuorvelSettings::PolicyKeyPath());
    // The type in the catalogue decides which member of the value is read. Types other than
    // Boolean and LongInt are printed as a float.
    auto valueText = [](int s, const QuorvelSettings::SettingValue& v) {
        switch (QuorvelSettings::kCatalogue[s].type) {
            case kQvSetT_Boolean: return std::string(v.b ? "true" : "false");
            case kQvSetT_LongInt: return std::to_string(v.l);
            default: {
                char buffer[32];
                // Nine significant digits are enough to tell any two floats apart, so 0.1 shows as
                // 0.100000001 and not as a rounded number.
                std::snprintf(buffer, sizeof buffer, "%.9g", v.f);
                return std::string(buffer);
            }
        }
    };
    bool any = false;
    for (int s = 0; s < QuorvelSettings::kSettingCount; ++s) {
        const std::string name = Utf8(QuorvelSettings::kCatalogue[s].name);
        // A lock and a site default are looked at separately, so a setting that has both gives two
        // findings. Both are Ok, since they state what the administrator chose and not a fault.
        if (policy->locked[s]) {
            any = true;
            out.Add("policy.locked", Status::Ok, name + " is locked by policy at " + valueText(s, policy->lockedValue[s]),
                    root + "\\Locked\\" + name);
        }
        if (policy->defaults[s]) {
            any = true;
            out.Add("policy.default", Status::Ok, name + " has the site default " + valueText(s, policy->defaultValue[s]),
                    root + "\\Defaults\\" + name);
        }
    }
    for (const auto& ignored : policy->ignored) {
        // An ignored value counts as well, so "no policy values" is never printed beside a warning
        // about one.
        any = true;
        out.Add("policy.ignored", Status::Warn,
                Utf8(ignored.subkey) + "\\" + Utf8(ignored.name) + " ignored: " + Utf8(ignored.reason),
                root + "\\" + Utf8(ignored.subkey) + "\\" + Utf8(ignored.name),
                "name a setting by its storage name (kQvSet_...); REG_DWORD for Boolean (0 or 1) and LongInt, a REG_SZ "
                "number for Float");
    }
    if (!any) out.Add("policy", Status::Ok, "no policy values (nothing locked, no site defaults)", root);
}

// Each group runs whatever the earlier ones found, and the order here is the order of the report.
// The tree comes before the mutex, whose finding may refer the reader to keys.root and
// keys.global.
std::vector<Finding> RunChecks(const std::wstring& dll) {
    Findings findings;
    CheckRegistration(findings, dll);
    CheckTree(findings);
    CheckFlagMutex(findings);
    CheckPolicy(findings);
    return findings.Take();
}

int Report(const std::vector<Finding>& findings, bool json) {
    // The status serves as the index, so Ok, Warn and Fail must keep the values 0, 1 and 2, as the
    // totals below read them by position.
    size_t counts[3] = {};
    for (const Finding& f : findings) ++counts[static_cast<int>(f.status)];
    if (json) {
        std::vector<std::string> items;
        // An empty subject or fix is written as null and not as an empty string, so a program
        // reading the output can tell that there is none.
        for (const Finding& f : findings)
            items.push_back(json::Object()
                                .Text("check", f.check)
                                .Text("status", StatusWord(f.status))
                                .Text("detail", f.detail)
                                .Raw("subject", f.subject.empty() ? "null" : json::String(f.subject))
                                .Raw("fix", f.fix.empty() ? "null" : json::String(f.fix))
                                .str());
        Out("{\"checks\": [\n");
        // The items are collected first so that the last one is known: JSON allows no comma after
        // it. Each check stands on its own line, yet the whole is one document.
        for (size_t i = 0; i < items.size(); ++i) Out("  %s%s\n", items[i].c_str(), i + 1 < items.size() ? "," : "");
        Out("], \"ok\": %s, \"warn\": %s, \"fail\": %s}\n", std::to_string(counts[0]).c_str(),
            std::to_string(counts[1]).c_str(), std::to_string(counts[2]).c_str());
    } else {
        for (const Finding& f : findings) {
            // The columns are padded to 5 and 23 characters. The name registration.threading, with
            // 22, still fits, while a longer one would push its detail to the right.
            Out("%-5s %-23s %s\n", StatusWord(f.status), f.check.c_str(), f.detail.c_str());
            if (!f.fix.empty()) Out("      fix: %s\n", f.fix.c_str());
        }
        Out("%s ok, %s warn, %s fail\n", std::to_string(counts[0]).c_str(), std::to_string(counts[1]).c_str(),
            std::to_string(counts[2]).c_str());
    }
    // Warnings alone leave the exit status at 0, so a script sees failure only when at least one
    // check failed.
    return counts[static_cast<int>(Status::Fail)] ? 1 : 0;
}

}  // namespace qvctl::doctor
