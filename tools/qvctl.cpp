// qvctl: the command-line client of the settings component. It creates the registered
// control (CoCreateInstance of QuorvelSettingsCOMCtrl) and drives it through
// IQuorvelSettingsCOMCtrl like any other client: settings by storage name, application
// contexts, live streams, notifications, settings files and batches.
//
// Exit status: 0 success, 1 an operation the component (or Windows) refused, with the
// HRESULT and its meaning on standard error, 2 a usage error (unknown command or setting,
// a value of the wrong form).
#include <windows.h>
#include <shellapi.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

#include "model/bank.h"
#include "model/catalogue.h"
#include "model/handles.h"
#include "model/layout.h"
#include "model/result.h"
#include "qvctl_check.h"
#include "qvctl_client.h"
#include "qvctl_doctor.h"
#include "qvctl_errors.h"
#include "qvctl_json.h"
#include "qvctl_observer.h"
#include "qvctl_policy.h"
#include "qvctl_text.h"
#include "setting_rules.h"
#include "store/change_flags.h"
#ifdef QVCTL_SERVE
#include "serve/serve.h"
#endif

using namespace qvctl;
using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;
using QuorvelSettings::LastErrorHresult;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueModule;

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string app;
    bool user = false;
    std::string type;
    bool supported = false;
    bool json = false;
    std::string pattern;
    std::vector<std::string> names;
    bool raw = false;
    bool all = false;
    std::string name;
    std::string value;
    std::string contextName;
    bool watch = false;
    long long durationMs = -1;
    long long count = -1;
    std::string file;
    bool force = false;
};

// Set by Ctrl-C (and Ctrl-Break, and the console closing) while a watch runs: it ends
// the watch cleanly. Other commands keep the default handling (Ctrl-C ends them).
UniqueHandle g_stop;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop.get());
    return TRUE;
}

class CtrlCStopsWatch {
public:
    CtrlCStopsWatch() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
    ~CtrlCStopsWatch() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }
    CtrlCStopsWatch(const CtrlCStopsWatch&) = delete;
    CtrlCStopsWatch& operator=(const CtrlCStopsWatch&) = delete;
};

int Usage(const std::string& message) {
    Err("%s\n", message.c_str());
    return kExitUsage;
}

int Refused(const Outcome& o, bool positiveIsResult = false) { return qvctl::Refused(o.call, o.hr, positiveIsResult); }

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L"\\/") + 1);
}

// Under Wine, a path as a Unix shell gives it ("/tmp/a.qsx") names that Unix file; Wine's
// kernel32 says which Windows path reaches it. Empty when not under Wine or not such a path.
std::wstring UnixPathUnderWine(const std::string& file) {
    if (file.size() < 2 || file[0] != '/' || file[1] == '/') return {};
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName) return {};
    const QuorvelSettings::HeapBlock<WCHAR> name(dosName(file.c_str()));
    return name ? std::wstring(name.get()) : std::wstring();
}

// The full Windows path of a file as a user typed it: relative, absolute, or (under Wine) a
// Unix absolute path.
std::wstring FullPath(const std::string& file) {
    if (std::wstring unix = UnixPathUnderWine(file); !unix.empty()) return unix;
    const std::wstring wide = Wide(file);
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    return n && n < std::size(buffer) ? std::wstring(buffer, n) : wide;
}

std::string TimeText(const SYSTEMTIME& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

std::string Joined(const std::vector<std::wstring>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + Utf8(names[i]);
    return out;
}

// Resolves a typed name to an identifier, or explains why not.
bool ResolveSetting(const std::string& typed, int& setting, int& exitCode) {
    setting = FindSetting(typed);
    if (setting >= 0) return true;
    exitCode = Usage(UnknownSettingMessage(typed));
    return false;
}

// Entering an application context creates the application's profile: commands that write
// may do so, those that only read or delete must not.
enum class Profile { MustExist, MustExistToDelete, CreateWhenMissing };

// Says that an application has no profile (and, in JSON, the document of the refusal).
int NoSuchProfile(const std::wstring& application, Profile profile) {
    if (JsonRefusals())
        Out("%s\n", json::Object()
                        .Raw("error", json::Refusal("application profile " + Utf8(application), HRESULT_FROM_WIN32(ERROR_NOT_FOUND)))
                        .str()
                        .c_str());
    const std::string name = Utf8(application);
    if (profile == Profile::MustExistToDelete)
        Err("no application profile %s exists; nothing was deleted\n", name.c_str());
    else
        Err("no application profile %s exists; nothing was read ('qvctl context create %s' makes one)\n", name.c_str(),
            name.c_str());
    return kExitRefused;
}

// The control and the COM apartment it lives in, for one command.
struct Session {
    ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    std::wstring application;

    // 0 when the control is ready (in the application context of --app when given). With
    // MustExist an application without a profile is refused (exit status 1), not given one.
    int Open(const Options& o, Profile profile = Profile::MustExist) {
        if (FAILED(com.result())) return qvctl::Refused("CoInitializeEx", com.result());
        application = Wide(o.app);
        Outcome created = CreateControl({}, control);
        if (!created.ok() || application.empty()) return created.ok() ? 0 : Refused(created);
        if (profile != Profile::CreateWhenMissing) {
            bool exists = false;
            if (Outcome asked = HasApplicationProfile(control.Get(), application, exists); !asked.ok()) return Refused(asked);
            if (!exists) return NoSuchProfile(application, profile);
        }
        created = EnterApplicationContext(control.Get(), application);
        return created.ok() ? 0 : Refused(created);
    }
    std::string ProfileText() const {
        return application.empty() ? "the global profile" : "the profile of " + Utf8(application);
    }
};

// ---- register / unregister ------------------------------------------------------------

int RunInstall(bool install, const Options& o) {
    ComApartment com;
    const std::wstring dll = ExeFolder() + L"ZORPGSettingsIPC.dll";
    UniqueModule module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return qvctl::Refused("LoadLibrary(" + Utf8(dll) + ")", LastErrorHresult());
    using DllInstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    auto dllInstall = reinterpret_cast<DllInstallFunction>(GetProcAddress(module.get(), "DllInstall"));
    if (!dllInstall) return qvctl::Refused("GetProcAddress(DllInstall)", LastErrorHresult());
    const HRESULT hr = dllInstall(install ? TRUE : FALSE, o.user ? L"user" : nullptr);
    if (FAILED(hr)) return qvctl::Refused(install ? "DllInstall(TRUE)" : "DllInstall(FALSE)", hr);
    Out("%s %s %s\n", install ? "registered" : "unregistered", Utf8(dll).c_str(),
        o.user ? "for the current user (HKEY_CURRENT_USER\\Software\\Classes)" : "for the machine (HKEY_CLASSES_ROOT)");
    return 0;
}

// ---- list -----------------------------------------------------------------------------

std::string JsonTrait(EQuorvelSettingType type, const std::string& text) {
    if (text == "-") return "null";
    if (type == kQvSetT_Boolean || type == kQvSetT_LongInt || type == kQvSetT_Float) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

int RunList(const Options& o) {
    EQuorvelSettingType type = kQvSetT_Boolean;
    if (!o.type.empty() && !ParseTypeName(o.type, type)) {
        std::string known;
        for (int t = 0; t < kQvSetT_NumTypes; ++t) known += (t ? ", " : "") + TypeText(static_cast<EQuorvelSettingType>(t));
        return Usage("unknown type '" + o.type + "' (one of " + known + ")");
    }
    Session s;
    if (int rc = s.Open(o)) return rc;
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(o.pattern);

    struct Row {
        int id;
        TraitsText traits;
    };
    std::vector<Row> rows;
    for (int i = 0; i < kSettingCount; ++i) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[i];
        if (!o.type.empty() && t.type != type) continue;
        if (o.supported && !t.supported) continue;
        if (!wanted.empty() && lower(Utf8(t.name)).find(wanted) == std::string::npos) continue;
        Row row{i, {}};
        const Outcome traits = ReadTraits(s.control.Get(), i, row.traits);
        if (!traits.ok()) return Refused(traits);
        rows.push_back(row);
    }

    if (o.json) {
        Out("[\n");
        for (size_t r = 0; r < rows.size(); ++r) {
            const QuorvelSettings::SettingTraits& t = kCatalogue[rows[r].id];
            Out("  {\"id\": %d, \"name\": \"%ls\", \"type\": \"%ls\", \"class\": \"%ls\", \"device\": \"%ls\", "
                "\"default\": %s, \"minimum\": %s, \"maximum\": %s, \"supported\": %s, \"globalOnly\": %s}%s\n",
                rows[r].id, t.name, QuorvelSettings::TypeName(t.type), QuorvelSettings::ClassName(t.cls),
                QuorvelSettings::DeviceName(t.device), JsonTrait(t.type, rows[r].traits.def).c_str(),
                JsonTrait(t.type, rows[r].traits.min).c_str(), JsonTrait(t.type, rows[r].traits.max).c_str(),
                t.supported ? "true" : "false", t.globalOnly ? "true" : "false", r + 1 < rows.size() ? "," : "");
        }
        Out("]\n");
        return 0;
    }
    Out("%-4s %-40s %-17s %-9s %-21s %-16s %-11s %-11s %-10s %s\n", "id", "name", "type", "class", "device", "default",
        "minimum", "maximum", "supported", "globalOnly");
    for (const Row& row : rows) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[row.id];
        Out("%-4d %-40ls %-17ls %-9ls %-21ls %-16s %-11s %-11s %-10s %s\n", row.id, t.name,
            QuorvelSettings::TypeName(t.type), QuorvelSettings::ClassName(t.cls), QuorvelSettings::DeviceName(t.device),
            row.traits.def.c_str(), row.traits.min.c_str(), row.traits.max.c_str(), t.supported ? "yes" : "no",
            t.globalOnly ? "yes" : "no");
    }
    return 0;
}

// ---- get / set ------------------------------------------------------------------------

int StringSettingRefusal(int setting) {
    return Usage(Utf8(kCatalogue[setting].name) +
                 " is a String setting: the interface has no getter or setter for strings "
                 "(qvctl streams shows the streams' application names)");
}

// What `get --all` and `reset --all` cover: every setting the typed getters and setters take.
bool HasValueForm(int setting) { return kCatalogue[setting].supported && kCatalogue[setting].type != kQvSetT_String; }

// The names a command was given, or with --all every setting `wanted` picks.
bool NamedSettings(const Options& o, bool (*wanted)(int), std::vector<int>& settings, int& exitCode) {
    if (o.all && !o.names.empty()) {
        exitCode = Usage("give setting names or --all, not both");
        return false;
    }
    if (!o.all && o.names.empty()) {
        exitCode = Usage("name at least one setting (or --all)");
        return false;
    }
    if (o.all) {
        for (int i = 0; i < kSettingCount; ++i)
            if (wanted(i)) settings.push_back(i);
        return true;
    }
    for (const std::string& typed : o.names) {
        int setting = -1;
        if (!ResolveSetting(typed, setting, exitCode)) return false;
        if (kCatalogue[setting].type == kQvSetT_String) {
            exitCode = StringSettingRefusal(setting);
            return false;
        }
        settings.push_back(setting);
    }
    return true;
}

std::string ApplicationJson(const Session& s) {
    return s.application.empty() ? "null" : json::String(s.application);
}

json::Object SettingJson(int setting) {
    return json::Object()
        .Int("id", setting)
        .Text("name", Utf8(kCatalogue[setting].name))
        .Text("type", Utf8(QuorvelSettings::TypeName(kCatalogue[setting].type)));
}

int RunGet(const Options& o) {
    std::vector<int> settings;
    int rc = 0;
    if (!NamedSettings(o, HasValueForm, settings, rc)) return rc;
    Session s;
    if (int opened = s.Open(o)) return opened;
    std::vector<std::string> entries;
    size_t unreadable = 0;
    for (int setting : settings) {
        SettingValue value;
        const Outcome read = ReadSetting(s.control.Get(), setting, value);
        if (!read.ok()) {
            // --all shows what this profile can give; a setting it cannot is counted, not an error.
            if (o.all) {
                ++unreadable;
                continue;
            }
            rc = o.json ? ReportRefusal(read.call, read.hr) : Refused(read);
            if (o.json) entries.push_back(SettingJson(setting).Raw("error", json::Refusal(read.call, read.hr)).str());
            continue;
        }
        if (o.json)
            entries.push_back(SettingJson(setting).Raw("value", json::Value(value)).str());
        else if (o.raw)
            Out("%s\n", FormatValue(value).c_str());
        else
            Out("%ls = %s\n", kCatalogue[setting].name, FormatValue(value).c_str());
    }
    if (o.json) {
        Out("{\"application\": %s, \"settings\": [\n", ApplicationJson(s).c_str());
        for (size_t i = 0; i < entries.size(); ++i) Out("  %s%s\n", entries[i].c_str(), i + 1 < entries.size() ? "," : "");
        Out("]}\n");
    }
    if (unreadable)
        Err("%s setting(s) have no value to give in %s (array settings never written, or settings read from a "
            "stream that is not there)\n",
            std::to_string(unreadable).c_str(), s.ProfileText().c_str());
    return rc;
}

// Parses a typed value for `setting` and keeps it to the setting's rule (unless `force`),
// or explains (exit status 2) why it does not fit.
bool ParseFor(int setting, const std::string& text, bool force, SettingValue& value, int& exitCode) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    if (t.type == kQvSetT_String) {
        exitCode = StringSettingRefusal(setting);
        return false;
    }
    std::string why;
    if (!ParseValue(t.type, text, value, why)) {
        exitCode = Usage(Utf8(t.name) + " is a " + TypeText(t.type) + " setting: '" + text + "' does not fit (" + why + ")");
        return false;
    }
    if (force) return true;
    std::string_view typed = text;
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
    const std::string refusal = RuleRefusal(setting, value, typed);
    if (refusal.empty()) return true;
    exitCode = Usage(refusal + "; nothing was written (--force stores it anyway)");
    return false;
}

std::string WhereWritten(const Session& s, int setting) {
    if (kCatalogue[setting].globalOnly)
        return s.application.empty() ? "global-only: the global profile and every stream"
                                     : "global-only: the global profile and every stream, whatever the context";
    return s.ProfileText() + " and the streams that follow it";
}

int RunSet(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    SettingValue value;
    if (!ParseFor(setting, o.value, o.force, value, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    const Outcome written = WriteSetting(s.control.Get(), setting, value);
    if (!written.ok()) return Refused(written);
    Out("%ls = %s  (%s)\n", kCatalogue[setting].name, FormatValue(value).c_str(), WhereWritten(s, setting).c_str());
    return 0;
}

// Back to the catalogue default through the typed setters, so the streams that follow the
// profile hear it as they hear any write.
// --all leaves alone what is no user's setting: the profile's context GUID (the streams
// find their profile by it) and the batch states (BeginBatchWrite and EndBatchWrite own them).
bool Resettable(int setting) {
    if (setting == kQvSet_ApplicationContextGUID || setting == kQvSet_RenderBatchWriteState ||
        setting == kQvSet_CaptureBatchWriteState)
        return false;
    return HasValueForm(setting) && kCatalogue[setting].cls == kQvSetC_Control;
}

int RunReset(const Options& o) {
    std::vector<int> settings;
    int rc = 0;
    if (!NamedSettings(o, Resettable, settings, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    if (o.all && !s.application.empty()) {
        // A global-only setting is no part of an application's profile.
        settings.erase(std::remove_if(settings.begin(), settings.end(), [](int i) { return kCatalogue[i].globalOnly != 0; }),
                       settings.end());
    }
    // One batch for --all, so the streams take the whole reset at once.
    if (o.all) {
        if (HRESULT hr = s.control->BeginBatchWrite(); hr != S_OK) return qvctl::Refused("BeginBatchWrite", hr);
    }
    size_t written = 0, refused = 0;
    for (int setting : settings) {
        const SettingValue def = SiteOrCatalogueDefault(setting);
        const Outcome w = WriteSetting(s.control.Get(), setting, def);
        if (!w.ok()) {
            ++refused;
            rc = Refused(w);
            continue;
        }
        ++written;
        if (!o.all)
            Out("%ls = %s  (the default; %s)\n", kCatalogue[setting].name, FormatValue(def).c_str(),
                WhereWritten(s, setting).c_str());
    }
    if (o.all) {
        if (HRESULT hr = s.control->EndBatchWrite(); hr != S_OK) return qvctl::Refused("EndBatchWrite", hr);
        Out("reset %s setting(s) of %s to their defaults%s\n", std::to_string(written).c_str(), s.ProfileText().c_str(),
            s.application.empty() ? "" : " (global-only settings left alone)");
        if (refused) Err("%s setting(s) refused\n", std::to_string(refused).c_str());
    }
    return rc;
}

// The change-flag value a write of the setting raises beside it, or null.
const wchar_t* RaisedFlag(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    if (!t.supported) return nullptr;
    if (t.cls == kQvSetC_Monitor)
        return setting == kQvSet_StreamVisibility || setting == kQvSet_SourceAudioMask
                   ? QuorvelSettings::kModifiedMonitorValue
                   : nullptr;
    if (t.cls != kQvSetC_Control) return nullptr;
    if (t.device == kQvSetD_Render) return QuorvelSettings::kModifiedRenderValue;
    if (t.device == kQvSetD_Capture) return QuorvelSettings::kModifiedCaptureValue;
    return nullptr;
}

int RunDescribe(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    Session s;
    if (int opened = s.Open(o)) return opened;
    TraitsText traits;
    if (Outcome read = ReadTraits(s.control.Get(), setting, traits); !read.ok()) return Refused(read);
    const wchar_t* flag = RaisedFlag(setting);
    const bool inFiles = QuorvelSettings::IsTransferable(setting);
    const bool scalar = !QuorvelSettings::IsArrayType(t.type);
    if (o.json) {
        std::string def;
        if (scalar) def = JsonTrait(t.type, traits.def);
        else if (t.type == kQvSetT_String) def = json::String(std::wstring_view(static_cast<const wchar_t*>(t.def.array.data), t.def.array.count));
        else def = json::Value(CatalogueDefault(setting));
        json::Object d = SettingJson(setting);
        d.Text("class", Utf8(QuorvelSettings::ClassName(t.cls)))
            .Text("device", Utf8(QuorvelSettings::DeviceName(t.device)))
            .Raw("default", def)
            .Raw("minimum", JsonTrait(t.type, traits.min))
            .Raw("maximum", JsonTrait(t.type, traits.max))
            .Text("range", RangeText(setting))
            .Raw("rangeNote", RangeNote(setting).empty() ? "null" : json::String(std::string_view(RangeNote(setting))))
            .Flag("supported", t.supported)
            .Flag("globalOnly", t.globalOnly)
            .Raw("changeFlag", flag ? json::String(std::wstring_view(flag)) : "null")
            .Flag("inSettingsFiles", inFiles);
        Out("%s\n", d.str().c_str());
        return 0;
    }
    std::string def = traits.def;
    if (!scalar && t.type != kQvSetT_String) def = "[" + FormatValue(CatalogueDefault(setting)) + "]";
    Out("%ls  (id %d)\n", t.name, setting);
    Out("  type             %ls\n", QuorvelSettings::TypeName(t.type));
    Out("  class            %ls\n", QuorvelSettings::ClassName(t.cls));
    Out("  device           %ls\n", QuorvelSettings::DeviceName(t.device));
    Out("  default          %s\n", def.c_str());
    Out("  minimum          %s\n", traits.min.c_str());
    Out("  maximum          %s\n", traits.max.c_str());
    Out("  the tools take   %s\n", RangeText(setting).c_str());
    if (const std::string note = RangeNote(setting); !note.empty()) Out("                   (%s)\n", note.c_str());
    Out("  supported        %s\n", t.supported ? "yes" : "no (no profile or stream holds a value)");
    Out("  policy lock      %s\n", policy::LockText(setting).c_str());
    Out("  site default     %s\n", policy::SiteDefaultText(setting).c_str());
    Out("  global-only      %s\n", t.globalOnly ? "yes (the global profile and every stream, whatever the context)" : "no");
    if (flag)
        Out("  change flag      %ls (a write raises it in the key it writes)\n", flag);
    else
        Out("  change flag      none\n");
    Out("  settings files   %s\n", inFiles ? "carried (save and load)" : "not carried");
    return 0;
}

// `range NAME`: what the tools take for a setting, by the rule set and check keep to.
int RunRange(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    Out("%ls  %ls  %s\n", kCatalogue[setting].name, QuorvelSettings::TypeName(kCatalogue[setting].type),
        RangeText(setting).c_str());
    if (const std::string note = RangeNote(setting); !note.empty()) Out("  (%s)\n", note.c_str());
    return 0;
}

// `writable NAME`: whether this user, in this context, can write the setting, and where a
// write goes. The component's own key security decides who may write a profile's key.
int RunWritable(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    // The profile is looked at, not entered: the component opens a profile it enters for
    // writing, so one this user may only read would refuse the context itself.
    Options global = o;
    global.app.clear();
    Session s;
    if (int opened = s.Open(global)) return opened;
    s.application = Wide(o.app);
    if (!s.application.empty()) {
        bool exists = false;
        if (Outcome asked = HasApplicationProfile(s.control.Get(), s.application, exists); !asked.ok()) return Refused(asked);
        if (!exists) return NoSuchProfile(s.application, Profile::MustExist);
    }
    const bool toGlobal = t.globalOnly || s.application.empty();
    const std::string target = toGlobal ? "the global profile" : s.ProfileText();
    std::string why;
    if (t.type == kQvSetT_String) {
        why = "a String setting: the interface has no setter for strings";
    } else if (const std::string locked = policy::LockedWhy(setting); !locked.empty()) {
        why = locked;
    } else if (!t.supported) {
        why = "not supported: no profile or stream holds a value";
    } else {
        const std::wstring key = std::wstring(QuorvelSettings::RootKeyPath()) + L"\\" +
                                 (toGlobal ? std::wstring(QuorvelSettings::kGlobalProfileKey)
                                           : std::wstring(QuorvelSettings::kApplicationsKey) + L"\\" + s.application);
        QuorvelSettings::UniqueHkey profile;
        const LSTATUS status =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, profile.put());
        if (status == ERROR_ACCESS_DENIED) why = "this user may not write " + target;
        else if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)  // a missing key is made by the write
            why = "the key of " + target + " does not open for writing: " + DescribeHresult(HRESULT_FROM_WIN32(status));
    }
    if (!why.empty()) {
        Out("%ls: not writable (%s)\n", t.name, why.c_str());
        return 0;
    }
    Out("%ls: writable%s (%s)\n", t.name, t.globalOnly ? ", global-only" : "",
        t.globalOnly ? "a write goes to the global profile and every stream, whatever the context"
                     : ("a write goes to " + target + " and the streams that follow it").c_str());
    return 0;
}

// ---- context --------------------------------------------------------------------------

int ShowContext(Session& s) {
    BSTR current = nullptr;
    const HRESULT hr = s.control->GetApplicationContext(&current);
    UniqueBstr owner(current);
    if (hr != S_OK) return qvctl::Refused("GetApplicationContext", hr);
    Out("application context: %s\n", current ? Utf8(current).c_str() : "none (the global profile)");
    return 0;
}

int RunContextList(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(s.control.Get(), names);
    if (!listed.ok()) return Refused(listed);
    if (o.json) {
        std::vector<std::string> items;
        for (const std::wstring& n : names) items.push_back(json::String(n));
        Out("%s\n", json::Object().Raw("applications", json::Array(items)).str().c_str());
        return 0;
    }
    if (names.empty()) Out("no application profiles\n");
    for (const std::wstring& n : names) Out("%s\n", Utf8(n).c_str());
    return 0;
}

int RunContextSet(Options o) {
    o.app = o.contextName;
    Session s;
    if (int rc = s.Open(o, Profile::CreateWhenMissing)) return rc;
    if (int rc = ShowContext(s)) return rc;
    Out("(a context lasts as long as its control: this qvctl process. Pass --app %s to get, set, save, load, batch "
        "or watch to work in it.)\n",
        o.contextName.c_str());
    return 0;
}

int RunContextCreate(Options o) {
    o.app = o.contextName;
    Session s;
    if (FAILED(s.com.result())) return qvctl::Refused("CoInitializeEx", s.com.result());
    if (Outcome created = CreateControl({}, s.control); !created.ok()) return Refused(created);
    const std::wstring application = Wide(o.app);
    bool exists = false;
    if (Outcome asked = HasApplicationProfile(s.control.Get(), application, exists); !asked.ok()) return Refused(asked);
    if (Outcome entered = EnterApplicationContext(s.control.Get(), application); !entered.ok()) return Refused(entered);
    Out(exists ? "the application profile %s exists already\n"
               : "created the application profile %s\n",
        o.app.c_str());
    return 0;
}

int RunContextClear(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    if (HRESULT hr = s.control->SetApplicationContext(nullptr); hr != S_OK)
        return qvctl::Refused("SetApplicationContext(null)", hr);
    return ShowContext(s);
}

int RunContextDelete(Options o) {
    if (!o.contextName.empty()) o.app = o.contextName;
    if (o.app.empty()) return Usage("context delete needs an application name (or --app NAME)");
    Session s;
    if (int rc = s.Open(o, Profile::MustExistToDelete)) return rc;
    const HRESULT hr = s.control->DeleteApplicationContext();
    // S_FALSE: no context was open; a failure carries the component's result code in its low bits.
    if (hr == S_FALSE) return qvctl::Refused("DeleteApplicationContext", hr);
    if (hr != S_OK) return qvctl::Refused("DeleteApplicationContext", hr, true);
    Out("deleted the application profile %s; its streams follow the global profile again\n", o.app.c_str());
    return 0;
}

int RunContextShow(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    if (int rc = ShowContext(s)) return rc;
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(s.control.Get(), names);
    if (!listed.ok()) return Refused(listed);
    Out("application profiles: %s\n", names.empty() ? "none" : Joined(names).c_str());
    return 0;
}

// ---- notifications --------------------------------------------------------------------

// Waits for notifications until Ctrl-C, the duration or the count; `handle` gets each batch
// and answers how many lines it printed.
template <typename Handle>
int WaitForNotifications(NotificationQueue* queue, const Options& o, Handle handle) {
    CtrlCStopsWatch ctrlC;
    const ULONGLONG start = GetTickCount64();
    long long printed = 0;
    HANDLE waits[] = {g_stop.get(), queue->ready()};
    for (;;) {
        if (o.count >= 0 && printed >= o.count) return 0;
        DWORD timeout = INFINITE;
        if (o.durationMs >= 0) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= static_cast<ULONGLONG>(o.durationMs)) return 0;
            // A wait is at most just under INFINITE; a longer duration waits again.
            timeout = static_cast<DWORD>(std::min<ULONGLONG>(o.durationMs - elapsed, INFINITE - 1));
        }
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke == WAIT_OBJECT_0) return 0;
        if (woke == WAIT_TIMEOUT) continue;  // the duration check above ends the watch
        if (woke != WAIT_OBJECT_0 + 1) return qvctl::Refused("WaitForMultipleObjects", LastErrorHresult());
        std::vector<Notification> batch = queue->TakeAll();
        if (o.count >= 0 && static_cast<long long>(batch.size()) > o.count - printed)
            batch.resize(static_cast<size_t>(o.count - printed));
        printed += handle(batch);
    }
}

std::string StreamListText(IQuorvelSettingsCOMCtrl* control) {
    std::vector<std::wstring> render, capture;
    std::vector<StreamInstance> instances;
    const Outcome r = ListRenderApplications(control, render);
    const Outcome c = ListCaptureApplications(control, capture);
    ReadStreamInstances(instances);
    std::string text = "visible render streams: " + (r.ok() ? std::to_string(render.size()) : "?");
    if (!render.empty()) text += " (" + Joined(render) + ")";
    text += ", visible capture streams: " + (c.ok() ? std::to_string(capture.size()) : "?");
    if (!capture.empty()) text += " (" + Joined(capture) + ")";
    return text + "; " + std::to_string(instances.size()) + " registered";
}

// The value a notification stands for. Monitor values live in the streams, so the mask
// and the meters are the control's aggregates over the render streams.
std::string NotifiedValue(IQuorvelSettingsCOMCtrl* control, EQuorvelSetting setting) {
    if (setting == kQvSet_SourceAudioMask) {
        LONG mask = 0;
        const HRESULT hr = control->GetSourceAudioMask(&mask);
        return hr == S_OK ? MaskText(mask) + ", largest over the render streams" : DescribeHresult(hr);
    }
    if (setting >= kQvSet_VUMeterEnvergyFL && setting <= kQvSet_VUMeterEnvergySW) {
        float energy = 0;
        const HRESULT hr = control->GetVUMeterEnergy(setting, &energy);
        return hr == S_OK ? FormatFloat(energy) + " dB, loudest render stream" : DescribeHresult(hr);
    }
    if (!QuorvelSettings::IsValidSetting(setting)) return "(no such setting)";
    if (kCatalogue[setting].type == kQvSetT_String) return "(a String setting)";
    SettingValue value;
    const Outcome read = ReadSetting(control, setting, value);
    return read.ok() ? FormatValue(value) : "(unreadable: " + DescribeHresult(read.hr) + ")";
}

std::string SettingText(EQuorvelSetting setting) {
    return QuorvelSettings::IsValidSetting(setting) ? Utf8(kCatalogue[setting].name) : "setting " + std::to_string(setting);
}

// One notification as one JSON line: the stream lists as the control answers them, or the
// setting with the value it stands for.
std::string NotificationJson(IQuorvelSettingsCOMCtrl* control, const Notification& n) {
    json::Object line;
    line.Text("time", TimeText(n.time)).Flag("initial", n.duringSubscribe);
    if (n.kind == Notification::Kind::StreamList) {
        std::vector<std::wstring> render, capture;
        std::vector<StreamInstance> instances;
        const Outcome r = ListRenderApplications(control, render);
        const Outcome c = ListCaptureApplications(control, capture);
        ReadStreamInstances(instances);
        auto names = [](const Outcome& listed, const std::vector<std::wstring>& list) {
            if (!listed.ok()) return json::Object().Raw("error", json::Refusal(listed.call, listed.hr)).str();
            std::vector<std::string> items;
            for (const std::wstring& a : list) items.push_back(json::String(a));
            return json::Array(items);
        };
        return line.Text("event", "streamList")
            .Raw("render", names(r, render))
            .Raw("capture", names(c, capture))
            .Int("registered", static_cast<long long>(instances.size()))
            .str();
    }
    line.Text("event", "setting").Int("id", n.setting).Raw("name", QuorvelSettings::IsValidSetting(n.setting)
                                                                   ? json::String(std::wstring_view(kCatalogue[n.setting].name))
                                                                   : "null");
    if (n.setting == kQvSet_SourceAudioMask) {
        LONG mask = 0;
        const HRESULT hr = control->GetSourceAudioMask(&mask);
        return (hr == S_OK ? line.Int("value", mask) : line.Raw("error", json::Refusal("GetSourceAudioMask", hr))).str();
    }
    if (n.setting >= kQvSet_VUMeterEnvergyFL && n.setting <= kQvSet_VUMeterEnvergySW) {
        float energy = 0;
        const HRESULT hr = control->GetVUMeterEnergy(n.setting, &energy);
        return (hr == S_OK ? line.Raw("value", json::Number(energy)) : line.Raw("error", json::Refusal("GetVUMeterEnergy", hr)))
            .str();
    }
    if (!QuorvelSettings::IsValidSetting(n.setting) || kCatalogue[n.setting].type == kQvSetT_String)
        return line.Raw("value", "null").str();
    SettingValue value;
    const Outcome read = ReadSetting(control, n.setting, value);
    return (read.ok() ? line.Raw("value", json::Value(value)) : line.Raw("error", json::Refusal(read.call, read.hr))).str();
}

int RunWatch(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    ComPtr<NotificationQueue> queue = NotificationQueue::Create();
    if (!queue) return qvctl::Refused("CreateEvent", LastErrorHresult());
    Subscription subscription(s.control.Get(), queue.Get());
    if (Outcome started = subscription.Start(); !started.ok()) return Refused(started);
    Err("watching %s (%s)\n", s.ProfileText().c_str(),
        o.count < 0 && o.durationMs < 0 ? "Ctrl-C stops" : "until --count or --duration, or Ctrl-C");
    return WaitForNotifications(queue.Get(), o, [&](const std::vector<Notification>& batch) {
        for (const Notification& n : batch) {
            if (o.json) {
                Out("%s\n", NotificationJson(s.control.Get(), n).c_str());
                continue;
            }
            const char* when = n.duringSubscribe ? "  (current state, sent on subscribing)" : "";
            if (n.kind == Notification::Kind::StreamList)
                Out("%s  stream list changed: %s%s\n", TimeText(n.time).c_str(), StreamListText(s.control.Get()).c_str(),
                    when);
            else
                Out("%s  %s = %s%s\n", TimeText(n.time).c_str(), SettingText(n.setting).c_str(),
                    NotifiedValue(s.control.Get(), n.setting).c_str(), when);
        }
        return static_cast<long long>(batch.size());
    });
}

// ---- streams --------------------------------------------------------------------------

std::string MeterText(float dB) {
    char text[16];
    std::snprintf(text, sizeof text, "%6.1f", static_cast<double>(dB));
    return text;
}

// What the control answers per application (visible streams for the counts and lists;
// masks and meters over every render stream of the application), and over all of them.
struct ApplicationSummary {
    std::wstring name;
    LONG renderCount = 0, captureCount = 0, mask = 0;
    float fl = 0, fr = 0;
};
struct StreamsSummary {
    std::vector<std::wstring> render, capture;     // the visible applications of each direction
    std::vector<ApplicationSummary> applications;  // render's, then capture's not among them
    LONG mask = 0;
    float loudestFL = 0;
};

Outcome ReadStreamsSummary(IQuorvelSettingsCOMCtrl* control, StreamsSummary& summary) {
    if (Outcome r = ListRenderApplications(control, summary.render); !r.ok()) return r;
    if (Outcome c = ListCaptureApplications(control, summary.capture); !c.ok()) return c;
    std::vector<std::wstring> names = summary.render;
    for (const std::wstring& a : summary.capture)
        if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
    for (const std::wstring& a : names) {
        ApplicationSummary app;
        app.name = a;
        UniqueBstr name(SysAllocString(a.c_str()));
        control->GetNumberOfRenderStreamPerApp(name.get(), &app.renderCount);
        control->GetNumberOfCaptureStreamPerApp(name.get(), &app.captureCount);
        control->GetSourceAudioMaskPerApp(name.get(), &app.mask);
        control->GetVUMeterEnergyPerApp(name.get(), kQvSet_VUMeterEnvergyFL, &app.fl);
        control->GetVUMeterEnergyPerApp(name.get(), kQvSet_VUMeterEnvergyFR, &app.fr);
        summary.applications.push_back(std::move(app));
    }
    control->GetSourceAudioMask(&summary.mask);
    control->GetVUMeterEnergy(kQvSet_VUMeterEnvergyFL, &summary.loudestFL);
    return Done();
}

int PrintStreams(IQuorvelSettingsCOMCtrl* control) {
    std::vector<StreamInstance> instances;
    if (HRESULT hr = ReadStreamInstances(instances); FAILED(hr)) return qvctl::Refused("RegOpenKeyEx(VisibleInstances)", hr);
    size_t width = 11;
    for (const StreamInstance& i : instances) width = std::max(width, Utf8(i.application).size());
    Out("%-12s %-*s %-11s %-8s %-13s %s\n", "instance", static_cast<int>(width), "application", "direction", "visible",
        "source mask", "meters dB:   FL     FR     FC     SW     RL     RR     SL     SR");
    for (const StreamInstance& i : instances) {
        std::string meters;
        for (float m : i.meters) meters += " " + MeterText(m);
        Out("%-12s %-*s %-11s %-8s %-13s %11s%s\n", Utf8(i.keyName).c_str(), static_cast<int>(width),
            i.application.empty() ? "-" : Utf8(i.application).c_str(), DirectionText(i.device).c_str(),
            i.visible ? "yes" : "no", MaskText(i.sourceMask).c_str(), "", meters.c_str());
    }
    if (instances.empty()) Out("(no stream instance is registered)\n");

    StreamsSummary summary;
    if (Outcome r = ReadStreamsSummary(control, summary); !r.ok()) return Refused(r);
    Out("\nper application, through the control:\n");
    Out("  %-*s %-7s %-8s %-13s %-9s %s\n", static_cast<int>(width), "application", "render", "capture", "source mask",
        "FL dB", "FR dB");
    for (const ApplicationSummary& a : summary.applications)
        Out("  %-*s %-7ld %-8ld %-13s %-9s %s\n", static_cast<int>(width), Utf8(a.name).c_str(),
            static_cast<long>(a.renderCount), static_cast<long>(a.captureCount), MaskText(a.mask).c_str(),
            MeterText(a.fl).c_str(), MeterText(a.fr).c_str());
    Out("  all: %s visible render, %s visible capture application(s); largest mask %s; loudest FL %s dB\n",
        std::to_string(summary.render.size()).c_str(), std::to_string(summary.capture.size()).c_str(),
        MaskText(summary.mask).c_str(), FormatFloat(summary.loudestFL).c_str());
    return 0;
}

// The streams table as one JSON object: the instances as their keys show them, and what
// the control answers per application and over all of them. 0, or 1 after a refusal.
int StreamsJson(IQuorvelSettingsCOMCtrl* control, json::Object& doc) {
    std::vector<StreamInstance> instances;
    if (HRESULT hr = ReadStreamInstances(instances); FAILED(hr)) return qvctl::Refused("RegOpenKeyEx(VisibleInstances)", hr);
    static const char* const kChannels[] = {"FL", "FR", "FC", "SW", "RL", "RR", "SL", "SR"};
    std::vector<std::string> rows;
    for (const StreamInstance& i : instances) {
        json::Object meters;
        for (int c = 0; c < 8; ++c) meters.Raw(kChannels[c], json::Number(i.meters[c]));
        rows.push_back(json::Object()
                           .Text("instance", Utf8(i.keyName))
                           .Text("application", Utf8(i.application))
                           .Text("fullPath", Utf8(i.fullPath))
                           .Text("direction", DirectionText(i.device))
                           .Flag("visible", i.visible)
                           .Int("sourceMask", i.sourceMask)
                           .Raw("metersDB", meters.str())
                           .str());
    }
    StreamsSummary summary;
    if (Outcome r = ReadStreamsSummary(control, summary); !r.ok()) return Refused(r);
    std::vector<std::string> perApp;
    for (const ApplicationSummary& a : summary.applications)
        perApp.push_back(json::Object()
                             .Text("application", Utf8(a.name))
                             .Int("render", a.renderCount)
                             .Int("capture", a.captureCount)
                             .Int("sourceMask", a.mask)
                             .Raw("meterFLDB", json::Number(a.fl))
                             .Raw("meterFRDB", json::Number(a.fr))
                             .str());
    doc.Raw("instances", json::Array(rows))
        .Raw("applications", json::Array(perApp))
        .Raw("all", json::Object()
                        .Int("visibleRenderApplications", static_cast<long long>(summary.render.size()))
                        .Int("visibleCaptureApplications", static_cast<long long>(summary.capture.size()))
                        .Int("sourceMask", summary.mask)
                        .Raw("loudestFLDB", json::Number(summary.loudestFL))
                        .str());
    return 0;
}

int RunStreams(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    if (!o.watch && o.json) {
        json::Object doc;
        if (int rc = StreamsJson(s.control.Get(), doc)) return rc;
        Out("%s\n", doc.str().c_str());
        return 0;
    }
    if (!o.watch) return PrintStreams(s.control.Get());
    ComPtr<NotificationQueue> queue = NotificationQueue::Create();
    if (!queue) return qvctl::Refused("CreateEvent", LastErrorHresult());
    Subscription subscription(s.control.Get(), queue.Get());
    if (Outcome started = subscription.Start(); !started.ok()) return Refused(started);
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    int rc = 0;
    auto redraw = [&](const std::vector<Notification>& batch) {
        if (batch.empty()) return 0LL;
        std::string reasons;
        for (const Notification& n : batch) {
            const std::string r = n.kind == Notification::Kind::StreamList ? "stream list" : SettingText(n.setting);
            if (reasons.find(r) == std::string::npos) reasons += (reasons.empty() ? "" : ", ") + r;
        }
        if (o.json) {
            json::Object doc;
            doc.Text("time", TimeText(batch.back().time)).Text("reasons", reasons);
            if (int built = StreamsJson(s.control.Get(), doc)) rc = built;
            else Out("%s\n", doc.str().c_str());
            return static_cast<long long>(batch.size());
        }
        if (console) Out("\x1b[H\x1b[2J");
        Out("-- %s  %s\n", TimeText(batch.back().time).c_str(), reasons.c_str());
        if (int printed = PrintStreams(s.control.Get())) rc = printed;
        return static_cast<long long>(batch.size());
    };
    if (int waited = WaitForNotifications(queue.Get(), o, redraw)) return waited;
    return rc;
}

// ---- files and batches ----------------------------------------------------------------

std::vector<int> AllSettings() {
    std::vector<int> all(kSettingCount);
    for (int i = 0; i < kSettingCount; ++i) all[i] = i;
    return all;
}

// "-" stands for standard input or output, as for dconf's dump and load.
bool IsStandardStream(const std::string& file) { return file == "-"; }

// A file of its own in the temporary folder, deleted with the object: where standard input
// goes before a load and a save goes before standard output.
class TemporaryFile {
public:
    TemporaryFile() {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
        if (n && n < std::size(folder) && GetTempFileNameW(folder, L"qvc", 0, name)) path_ = name;
    }
    ~TemporaryFile() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& path() const { return path_; }  // empty when none could be made

private:
    std::wstring path_;
};

// Copies everything from one stream to another; false on a read or write error.
bool CopyStream(FILE* from, FILE* to) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n) return false;
    return !std::ferror(from);
}

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> in(_wfopen(path.c_str(), L"rb"), std::fclose);
    if (!in) return false;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
    return !std::ferror(in.get());
}

int SaveToStandardOutput(Session& s) {
    TemporaryFile temporary;
    if (temporary.path().empty()) return qvctl::Refused("GetTempFileName", LastErrorHresult());
    const Outcome saved = SaveSettingsFile(s.control.Get(), temporary.path(), AllSettings());
    if (!saved.ok()) return Refused(saved, true);
    std::string text;
    if (!ReadWholeFile(temporary.path(), text)) return qvctl::Refused("reading " + Utf8(temporary.path()), LastErrorHresult());
    // The file ends in the document's terminating zero; standard output gets the text alone.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    Err("saved %s to standard output\n", s.ProfileText().c_str());
    return 0;
}

int SaveFile(Session& s, const std::string& file) {
    if (IsStandardStream(file)) return SaveToStandardOutput(s);
    const std::wstring path = FullPath(file);
    // A failure carries the component's own result code in its low bits.
    const Outcome saved = SaveSettingsFile(s.control.Get(), path, AllSettings());
    if (!saved.ok()) return Refused(saved, true);
    Out("saved %s to %s\n", s.ProfileText().c_str(), Utf8(path).c_str());
    return 0;
}

int RunSave(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    return SaveFile(s, o.file);
}

int RunLoad(const Options& o) {
    std::vector<int> settings;
    for (const std::string& typed : o.names) {
        int setting = -1, rc = 0;
        if (!ResolveSetting(typed, setting, rc)) return rc;
        settings.push_back(setting);
    }
    // Standard input is read whole into a file of its own first: the component loads files.
    TemporaryFile temporary;
    const bool fromInput = IsStandardStream(o.file);
    if (fromInput) {
        if (temporary.path().empty()) return qvctl::Refused("GetTempFileName", LastErrorHresult());
        const std::unique_ptr<FILE, int (*)(FILE*)> out(_wfopen(temporary.path().c_str(), L"wb"), std::fclose);
        if (!out || !CopyStream(stdin, out.get())) return qvctl::Refused("reading standard input", E_FAIL);
    }
    const std::wstring path = fromInput ? temporary.path() : FullPath(o.file);
    const std::string source = fromInput ? "standard input" : Utf8(path);
    // The component treats a file it cannot open as holding nothing; say so instead.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return qvctl::Refused("opening " + Utf8(path), LastErrorHresult());
    Session s;
    if (int rc = s.Open(o, Profile::CreateWhenMissing)) return rc;
    const bool all = settings.empty();
    if (all) settings = AllSettings();
    // LoadParameters reloads the streams the control knows without looking for new ones,
    // and a fresh control knows none yet: a stream query brings its list up to date first.
    LONG streams = 0;
    if (HRESULT hr = s.control->GetNumberOfRenderStream(&streams); hr != S_OK)
        return qvctl::Refused("GetNumberOfRenderStream", hr);
    // What the load does to each selected setting: a value from the file, or its default
    // where the file carries none (a save writes only what differs from the defaults).
    std::string text;
    const bool counted = ReadWholeFile(path, text);
    const FileCheck file = CheckSettingsDocument(counted ? text : std::string());
    // Values the tools would refuse to set are refused in a file as well, unless --force.
    if (!o.force) {
        size_t broken = 0;
        for (const FileProblem& p : file.problems) {
            if (p.brokenRule < 0 || std::find(settings.begin(), settings.end(), p.brokenRule) == settings.end()) continue;
            Err("%s:%d: %s\n", source.c_str(), p.line, p.message.c_str());
            ++broken;
        }
        if (broken)
            return Usage(std::to_string(broken) + " value(s) outside the tools' rule; nothing was loaded (--force loads "
                         "them anyway; qvctl check lists every problem)");
    }
    const Outcome loaded = LoadSettingsFile(s.control.Get(), path, settings);
    if (!loaded.ok()) return Refused(loaded);
    size_t fromFile = 0, reset = 0;
    for (int setting : settings) {
        if (!QuorvelSettings::IsTransferable(setting)) continue;  // files never carry it; the load leaves it
        ++(file.carried[setting] ? fromFile : reset);
    }
    if (!counted) {
        Out("loaded %s from %s into %s\n", all ? "every setting" : (std::to_string(settings.size()) + " setting(s)").c_str(),
            source.c_str(), s.ProfileText().c_str());
        return 0;
    }
    Out("loaded %s into %s: %s setting(s) set from the file, %s reset to their defaults (not in the file)\n",
        source.c_str(), s.ProfileText().c_str(), std::to_string(fromFile).c_str(), std::to_string(reset).c_str());
    return 0;
}

// `check FILE`: lints a settings file as a load would read it; 1 when anything is wrong.
int RunCheck(const Options& o) {
    std::string text;
    std::string shown = o.file;
    if (IsStandardStream(o.file)) {
        shown = "(standard input)";
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
    } else {
        const std::wstring path = FullPath(o.file);
        if (!ReadWholeFile(path, text)) return qvctl::Refused("reading " + Utf8(path), LastErrorHresult());
    }
    const FileCheck file = CheckSettingsDocument(text);
    for (const FileProblem& p : file.problems) Out("%s:%d: %s\n", shown.c_str(), p.line, p.message.c_str());
    if (!file.problems.empty()) {
        Out("%s: %s problem(s)\n", shown.c_str(), std::to_string(file.problems.size()).c_str());
        return kExitRefused;
    }
    Out("%s: a settings document with %s setting(s); nothing wrong\n", shown.c_str(),
        std::to_string(file.settingsFound).c_str());
    return 0;
}

struct BatchLine {
    int number;
    enum class Kind { Set, Save } kind;
    int setting = -1;
    SettingValue value;
    std::string text;
    std::string file;
};

std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// One whole line of `stream`, however long, with its line feed; false at the end of input.
bool ReadLine(FILE* stream, std::string& line) {
    line.clear();
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stream)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') break;
    }
    return !line.empty();
}

// Reads every line first: a batch with a bad line writes nothing.
bool ParseBatch(bool force, std::vector<BatchLine>& lines, int& exitCode) {
    std::string text;
    int number = 0;
    while (ReadLine(stdin, text)) {
        ++number;
        const std::string_view line = TrimmedLine(text);
        if (line.empty() || line.front() == '#') continue;
        const size_t space = line.find_first_of(" \t");
        const std::string_view verb = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : TrimmedLine(line.substr(space));
        const std::string where = "line " + std::to_string(number) + ": ";
        BatchLine entry{number, BatchLine::Kind::Set};
        if (verb == "save" && IsStandardStream(std::string(rest))) {
            exitCode = Usage(where + "'save -' is no batch line: standard output carries the batch's own lines");
            return false;
        }
        if (verb == "save" && !rest.empty()) {
            entry.kind = BatchLine::Kind::Save;
            entry.file = std::string(rest);
            lines.push_back(std::move(entry));
            continue;
        }
        const size_t gap = rest.find_first_of(" \t");
        if (verb != "set" || gap == std::string_view::npos) {
            exitCode = Usage(where + "expected 'set NAME VALUE' or 'save FILE', not '" + std::string(line) + "'");
            return false;
        }
        const std::string name(rest.substr(0, gap));
        entry.text = std::string(TrimmedLine(rest.substr(gap)));
        entry.setting = FindSetting(name);
        if (entry.setting < 0) {
            exitCode = Usage(where + UnknownSettingMessage(name));
            return false;
        }
        if (!ParseFor(entry.setting, entry.text, force, entry.value, exitCode)) {
            Err("(%s of the batch; nothing was written)\n", where.substr(0, where.size() - 2).c_str());
            return false;
        }
        lines.push_back(std::move(entry));
    }
    return true;
}

int RunBatch(const Options& o) {
    std::vector<BatchLine> lines;
    int rc = 0;
    if (!ParseBatch(o.force, lines, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    if (HRESULT hr = s.control->BeginBatchWrite(); hr != S_OK) return qvctl::Refused("BeginBatchWrite", hr);
    size_t written = 0;
    for (const BatchLine& line : lines) {
        if (line.kind == BatchLine::Kind::Save) {
            if ((rc = SaveFile(s, line.file))) break;
            continue;
        }
        const Outcome w = WriteSetting(s.control.Get(), line.setting, line.value);
        if (!w.ok()) {
            rc = Refused(w);
            Err("(line %d of the batch; the lines after it were not applied)\n", line.number);
            break;
        }
        Out("%ls = %s\n", kCatalogue[line.setting].name, FormatValue(line.value).c_str());
        ++written;
    }
    // Always close the batch, so the streams leave their batch state.
    if (HRESULT hr = s.control->EndBatchWrite(); hr != S_OK) return qvctl::Refused("EndBatchWrite", hr);
    Out("%s setting(s) written to %s in one batch\n", std::to_string(written).c_str(), s.ProfileText().c_str());
    return rc;
}

// ---- command line ---------------------------------------------------------------------

// The process's arguments as UTF-8, whatever the ANSI code page.
std::vector<std::string> Utf8Arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    QuorvelSettings::UniqueLocal owner(argv);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    return args;
}

void AddWaitOptions(CLI::App* command, Options& o) {
    command->add_option("--duration", o.durationMs, "Stop after this many milliseconds")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--count", o.count, "Stop after this many notifications")->check(CLI::NonNegativeNumber);
}

}  // namespace

int main() {
    PrepareStandardStreams();
    ConsoleOutputCodePage utf8(CP_UTF8);
    g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    Options o;
    CLI::App app{"qvctl: command-line client of the settings component (QuorvelSettingsCOMCtrl)", "qvctl"};
    // Options start with "-" only: "/tmp/a.qsx" is a path, as a user types it (subcommands
    // take this from the app when they are added).
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Settings are named by their storage name, with or without the kQvSet_ prefix.\n"
        "Exit status: 0 success, 1 refused by the component (the HRESULT is printed), 2 usage error.");
    app.add_option("--app", o.app,
                   "Work in this application's context (its profile) instead of the global profile; "
                   "applies to get, set, save, load, batch, watch and streams");

    std::map<std::string, std::function<int()>> actions;
    auto command = [&](const char* name, const char* help, std::function<int()> action) {
        CLI::App* c = app.add_subcommand(name, help);
        actions[name] = std::move(action);
        return c;
    };

    CLI::App* reg = command("register", "Register the DLL beside qvctl.exe (its DllInstall)", [&] { return RunInstall(true, o); });
    reg->add_flag("--user", o.user, "Per-user registration (HKEY_CURRENT_USER\\Software\\Classes)");
    CLI::App* unreg = command("unregister", "Unregister the DLL beside qvctl.exe", [&] { return RunInstall(false, o); });
    unreg->add_flag("--user", o.user, "Undo a per-user registration");

    CLI::App* list = command("list", "The catalogue: every setting with its traits", [&] { return RunList(o); });
    list->add_option("pattern", o.pattern, "Only names containing this text (letter case ignored)");
    list->add_option("--type", o.type, "Only settings of this type (Boolean, LongInt, Float, FloatArray, ...)");
    list->add_flag("--supported", o.supported, "Only supported settings");
    list->add_flag("--json", o.json, "JSON instead of a table");

    CLI::App* get = command("get", "Read settings of the current profile", [&] { return RunGet(o); });
    get->add_option("names", o.names, "Setting names");
    get->add_flag("--all", o.all, "Every setting the current profile can give, one line each");
    get->add_flag("--raw", o.raw, "Print the values only");
    get->add_flag("--json", o.json, "JSON instead of lines");

    CLI::App* reset = command("reset", "Write settings back to their catalogue defaults (the current profile and the streams that follow it)",
                              [&] { return RunReset(o); });
    reset->add_option("names", o.names, "Setting names");
    reset->add_flag("--all", o.all, "Every Control setting of the current profile, in one batch");

    CLI::App* describe = command("describe", "Everything about one setting: traits, change flag, settings files",
                                 [&] { return RunDescribe(o); });
    describe->add_option("name", o.name, "Setting name")->required();
    describe->add_flag("--json", o.json, "JSON instead of text");

    CLI::App* writable = command("writable", "Whether this user can write a setting in this context, and where it goes",
                                 [&] { return RunWritable(o); });
    writable->add_option("name", o.name, "Setting name")->required();

    CLI::App* range = command("range", "The values the tools take for one setting (set refuses others without --force)",
                              [&] { return RunRange(o); });
    range->add_option("name", o.name, "Setting name")->required();

    CLI::App* policyCommand = command("policy", "Administrator policy (Group Policy, device management)", [] { return kExitUsage; });
    policyCommand->require_subcommand(1);
    CLI::App* policyTemplate =
        policyCommand->add_subcommand("template", "Write the administrative template (ADMX and en-US ADML) generated from the catalogue");
    policyTemplate->add_option("--out", o.file, "Folder to write QuorvelSettings.admx and en-US\\QuorvelSettings.adml into")->required();

    CLI::App* set = command("set", "Write one setting (the current profile and the streams that follow it)",
                            [&] { return RunSet(o); });
    set->add_option("name", o.name, "Setting name")->required();
    set->add_flag("--force", o.force, "Store a value outside the setting's range (the component takes any value)");
    set->add_option("value", o.value,
                    "Value: true/false, an integer, a number, numbers a,b,c, couples a:b,c:d, texts a,b, "
                    "or bytes in Base64 or hex:0102")
        ->required();

    CLI::App* context = command("context", "Application contexts (per-application profiles)",
                                [&] { return RunContextShow(o); });
    context->require_subcommand(0, 1);
    CLI::App* contextSet = context->add_subcommand("set", "Switch this process's control to an application context");
    contextSet->add_option("name", o.contextName, "Application name (normally an executable's file name)")->required();
    CLI::App* contextCreate = context->add_subcommand("create", "Create an application profile (nothing else makes one but writes)");
    contextCreate->add_option("name", o.contextName, "Application name (normally an executable's file name)")->required();
    CLI::App* contextClear = context->add_subcommand("clear", "Leave the application context (back to the global profile)");
    CLI::App* contextDelete = context->add_subcommand("delete", "Delete an application profile");
    contextDelete->add_option("name", o.contextName, "Application name (or --app NAME)");
    CLI::App* contextList = context->add_subcommand("list", "List the application profiles");
    contextList->add_flag("--json", o.json, "JSON instead of lines");

    CLI::App* streams = command("streams", "Live stream instances and their meters", [&] { return RunStreams(o); });
    streams->add_flag("--watch", o.watch, "Redraw on every notification");
    streams->add_flag("--json", o.json, "JSON instead of a table (with --watch: one object per line)");
    AddWaitOptions(streams, o);

    CLI::App* watch = command("watch", "Print every notification of an observer until Ctrl-C", [&] { return RunWatch(o); });
    AddWaitOptions(watch, o);
    watch->add_flag("--json", o.json, "One JSON object per notification, one per line");

    CLI::App* save = command("save", "Save the current profile to a settings file", [&] { return RunSave(o); });
    save->add_option("file", o.file, "Settings file (.qsx); - for standard output")->required();
    save->footer(
        "Every transferable setting of the current profile is saved as the profile holds it, whichever process "
        "wrote it; a setting never written is saved as its default.");

    CLI::App* load = command("load", "Load settings from a settings file into the current profile",
                             [&] { return RunLoad(o); });
    load->add_option("file", o.file, "Settings file (.qsx); - for standard input")->required();
    load->add_option("names", o.names, "Only these settings (default: every setting)");
    load->add_flag("--force", o.force, "Load values outside their settings' ranges as well");

    CLI::App* check = command("check", "Lint a settings file: what a load would ignore, take as 0, or take out of range",
                              [&] { return RunCheck(o); });
    check->add_option("file", o.file, "Settings file (.qsx); - for standard input")->required();
    check->footer("Each problem is printed as FILE:LINE: what. Exit status: 0 when nothing is wrong, 1 otherwise.");

    CLI::App* batch = command("batch", "Apply 'set NAME VALUE' (and 'save FILE') lines from standard input in one batch",
                              [&] { return RunBatch(o); });
    batch->add_flag("--force", o.force, "Store values outside their settings' ranges");
    batch->footer("Lines: 'set NAME VALUE', 'save FILE', blank or '# comment'. Every line is checked before the first "
                 "write; the writes run between BeginBatchWrite and EndBatchWrite.");

    CLI::App* doctor = command("doctor", "Check the registration and the settings tree; ok, warn or fail with a fix each",
                               [&] { return doctor::Report(doctor::RunChecks(ExeFolder() + L"ZORPGSettingsIPC.dll"), o.json); });
    doctor->add_flag("--json", o.json, "JSON instead of lines");
    doctor->footer("Exit status: 0 when no check fails, 1 otherwise.");

#ifdef QVCTL_SERVE
    serve::Options serveOptions;
    serve::AddOptions(command("serve", "Serve the settings editor and stream monitor as a local web page (until Ctrl-C)",
                              [&] { return serve::Run(serveOptions, o.app); }),
                      serveOptions);
#endif

    const std::vector<std::string> args = Utf8Arguments();
    // The first word that is not the global option names the command.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--app") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') continue;
        try {
            app.get_subcommand(args[i]);
        } catch (const CLI::OptionNotFound&) {
            std::vector<std::string> names;
            for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(c->get_name());
            return Usage(UnknownCommandMessage(args[i], names));
        }
        break;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    SetJsonRefusals(o.json);
    if (context->got_subcommand(contextSet)) return RunContextSet(o);
    if (context->got_subcommand(contextCreate)) return RunContextCreate(o);
    if (context->got_subcommand(contextClear)) return RunContextClear(o);
    if (context->got_subcommand(contextDelete)) return RunContextDelete(o);
    if (context->got_subcommand(contextList)) return RunContextList(o);
    if (policyCommand->got_subcommand(policyTemplate)) return policy::WriteTemplate(Wide(o.file));
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? kExitUsage : actions[chosen.front()->get_name()]();
}
