// qvctl list, get, set, reset, describe, range and writable: the catalogue and single settings.
#include "qvctl_command.h"

#include <algorithm>
#include <cctype>

#include "model/catalogue.h"
#include "model/layout.h"
#include "qvctl_json.h"
#include "qvctl_policy.h"
#include "qvctl_text.h"
#include "setting_rules.h"
#include "store/change_flags.h"

namespace qvctl::verbs {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;

namespace {

// Turns a trait's text into a JSON value. "-" means there is none and becomes null, the three
// scalar types go in bare, and other types are quoted with quotes and backslashes escaped: a"b
// becomes "a\"b".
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

}  // namespace

int RunList(const Options& o) {
    // The starting value is only a placeholder: the filter below looks at `type` only when a type
    // was given, by which time ParseTypeName has accepted it.
    EQuorvelSettingType type = kQvSetT_Boolean;
    if (!o.type.empty() && !ParseTypeName(o.type, type)) {
        std::string known;
        // Builds the list of known types from the enum, with a comma before each but the first, so
        // a new type shows up in the message by itself.
        for (int t = 0; t < kQvSetT_NumTypes; ++t) known += (t ? ", " : "") + TypeText(static_cast<EQuorvelSettingType>(t));
        return Usage("unknown type '" + o.type + "' (one of " + known + ")");
    }
    Session s;
    if (int rc = s.Open(o)) return rc;
    auto lower = [](std::string text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which the bytes of non-ASCII UTF-8 text can be.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(o.pattern);

    struct Row {
        int id;
        TraitsText traits;
    };
    // Rows are collected before anything is printed, so a refusal while reading traits ends the
    // command without half a table or broken JSON.
    std::vector<Row> rows;
    for (int i = 0; i < kSettingCount; ++i) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[i];
        if (!o.type.empty() && t.type != type) continue;
        if (o.supported && !t.supported) continue;
        // Matches the pattern anywhere in the name and ignores case: "VOL" finds a name containing
        // "Volume". The filters add up, so a setting must pass each one given.
        if (!wanted.empty() && lower(Utf8(t.name)).find(wanted) == std::string::npos) continue;
        Row row{i, {}};
        // Default, minimum and maximum are asked of the control; the other columns come straight
        // from the catalogue.
        const Outcome traits = ReadTraits(s.control.Get(), i, row.traits);
        if (!traits.ok()) return Refused(traits);
        rows.push_back(row);
    }

    if (o.json) {
        Out("[\n");
        for (size_t r = 0; r < rows.size(); ++r) {
            const QuorvelSettings::SettingTraits& t = kCatalogue[rows[r].id];
            // The comma depends on the row being followed by another, since JSON allows none after
            // the last. With no rows the output is still a valid empty array.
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
    // The widths must match those in the row format below, or the columns drift from their
    // headings.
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

namespace {

int StringSettingRefusal(int setting) {
    return Usage(Utf8(kCatalogue[setting].name) +
                 " is a String setting: the interface has no getter or setter for strings "
                 "(qvctl streams shows the streams' application names)");
}

// What `get --all` and `reset --all` cover: every setting the typed getters and setters take.
bool HasValueForm(int setting) { return kCatalogue[setting].supported && kCatalogue[setting].type != kQvSetT_String; }

// The names a command was given, or with --all every setting `wanted` picks.
bool NamedSettings(const Options& o, bool (*wanted)(int), std::vector<int>& settings, int& exitCode) {
    // On false, exitCode is set and the command returns it. On true, `settings` holds the ids, in
    // catalogue order for --all and otherwise in the order typed, repeats included.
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
    // `wanted` is not asked here, so a setting that --all passes over can still be given by name;
    // only String settings are turned away. The first bad name ends the command before a session
    // is opened.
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

// An empty application means the global profile, which JSON output shows as null.
std::string ApplicationJson(const Session& s) {
    return s.application.empty() ? "null" : json::String(s.application);
}

// The opening fields that `get` and `describe` share; callers chain their own fields onto the
// returned object.
json::Object SettingJson(int setting) {
    return json::Object()
        .Int("id", setting)
        .Text("name", Utf8(kCatalogue[setting].name))
        .Text("type", Utf8(QuorvelSettings::TypeName(kCatalogue[setting].type)));
}

}  // namespace

int RunGet(const Options& o) {
    std::vector<int> settings;
    int rc = 0;
    if (!NamedSettings(o, HasValueForm, settings, rc)) return rc;
    Session s;
    if (int opened = s.Open(o)) return opened;
    // JSON entries are held back until the loop ends, because the comma after an entry depends on
    // whether another follows. Plain output is printed at once.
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
            if (o.json) {
                // The reason is taken once and used twice, for the report and for the entry, so
                // both say the same.
                const std::string reason = TakeComponentReason();
                rc = ReportRefusalWithReason(read.call, read.hr, false, reason);
                entries.push_back(SettingJson(setting).Raw("error", json::Refusal(read.call, read.hr, false, reason)).str());
            } else {
                // A refused setting does not stop the others. rc keeps the code of the last
                // refusal, which becomes the exit code even if later settings are read.
                rc = Refused(read);
            }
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
    // Goes through Err so that it does not mix with the values or the JSON written by Out. rc is
    // untouched, so unreadable settings under --all do not fail the command.
    if (unreadable)
        Err("%s setting(s) have no value to give in %s (array settings never written, or settings read from a "
            "stream that is not there)\n",
            std::to_string(unreadable).c_str(), s.ProfileText().c_str());
    return rc;
}

// Checks in three steps: String settings are refused, the text must parse as the setting's type,
// and the value must pass the rules. On false, exitCode is set and the caller must not use
// `value`.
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
    // --force skips only the rules. Text that does not parse as the type has been refused above,
    // force or not.
    if (force) return true;
    // The rules also get the text as typed, without blanks around it: " 5 " is passed as "5". The
    // view points into `text`, so no copy is made and it must not outlive it.
    std::string_view typed = text;
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
    const std::string refusal = RuleRefusal(setting, value, typed);
    if (refusal.empty()) return true;
    exitCode = Usage(refusal + "; nothing was written (--force stores it anyway)");
    return false;
}

namespace {

std::string WhereWritten(const Session& s, int setting) {
    // Global-only is tested first because such a write ignores the context: even with an
    // application chosen, it goes to the global profile.
    if (kCatalogue[setting].globalOnly)
        return s.application.empty() ? "global-only: the global profile and every stream"
                                     : "global-only: the global profile and every stream, whatever the context";
    return s.ProfileText() + " and the streams that follow it";
}

}  // namespace

int RunSet(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    SettingValue value;
    // Name and value are checked before the session opens. Open is asked to create a missing
    // profile, so a typing error must not get that far.
    if (!ParseFor(setting, o.value, o.force, value, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    const Outcome written = WriteSetting(s.control.Get(), setting, value);
    if (!written.ok()) return Refused(written);
    // Shows the value as parsed, not one read back from the control.
    Out("%ls = %s  (%s)\n", kCatalogue[setting].name, FormatValue(value).c_str(), WhereWritten(s, setting).c_str());
    return 0;
}

namespace {

// Back to the catalogue default through the typed setters, so the streams that follow the
// profile hear it as they hear any write.
// --all leaves alone what is no user's setting: the profile's context GUID (the streams
// find their profile by it) and the batch states (BeginBatchWrite and EndBatchWrite own them).
bool Resettable(int setting) {
    if (setting == kQvSet_ApplicationContextGUID || setting == kQvSet_RenderBatchWriteState ||
        setting == kQvSet_CaptureBatchWriteState)
        return false;
    // HasValueForm drops unsupported and String settings, and the class test keeps --all to
    // settings of the control class. Settings given by name do not pass through here.
    return HasValueForm(setting) && kCatalogue[setting].cls == kQvSetC_Control;
}

}  // namespace

int RunReset(const Options& o) {
    std::vector<int> settings;
    int rc = 0;
    if (!NamedSettings(o, Resettable, settings, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    // This can only be decided once the session is open, as it depends on the application in use.
    // Names given one by one are kept, and WhereWritten then tells that a global-only one reached
    // further.
    if (o.all && !s.application.empty()) {
        // A global-only setting is no part of an application's profile.
        settings.erase(std::remove_if(settings.begin(), settings.end(), [](int i) { return kCatalogue[i].globalOnly != 0; }),
                       settings.end());
    }
    // One batch for --all, so the streams take the whole reset at once.
    if (o.all) {
        // Anything but S_OK counts as a refusal, S_FALSE included. From here to EndBatchWrite the
        // loop must not return early, or the batch would stay open.
        if (HRESULT hr = s.control->BeginBatchWrite(); hr != S_OK) return qvctl::Refused("BeginBatchWrite", hr);
    }
    size_t written = 0, refused = 0;
    for (int setting : settings) {
        // The default may be a site default and not the catalogue's. It is looked up per setting
        // at the time of writing and is also the value printed.
        const SettingValue def = SiteOrCatalogueDefault(setting);
        const Outcome w = WriteSetting(s.control.Get(), setting, def);
        if (!w.ok()) {
            ++refused;
            // Carries on after a refusal, so one setting that cannot be written does not keep the
            // rest from being reset. rc holds the last refusal's code.
            rc = Refused(w);
            continue;
        }
        ++written;
        if (!o.all)
            Out("%ls = %s  (the default; %s)\n", kCatalogue[setting].name, FormatValue(def).c_str(),
                WhereWritten(s, setting).c_str());
    }
    if (o.all) {
        // Reached even when some writes were refused, since the batch begun above has to be
        // closed. If closing fails, its code replaces rc and no count is printed.
        if (HRESULT hr = s.control->EndBatchWrite(); hr != S_OK) return qvctl::Refused("EndBatchWrite", hr);
        Out("reset %s setting(s) of %s to their defaults%s\n", std::to_string(written).c_str(), s.ProfileText().c_str(),
            s.application.empty() ? "" : " (global-only settings left alone)");
        if (refused) Err("%s setting(s) refused\n", std::to_string(refused).c_str());
    }
    return rc;
}

int RunDescribe(const Options& o) {
    int setting = -1, rc = 0;
    if (!ResolveSetting(o.name, setting, rc)) return rc;
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    Session s;
    if (int opened = s.Open(o)) return opened;
    TraitsText traits;
    if (Outcome read = ReadTraits(s.control.Get(), setting, traits); !read.ok()) return Refused(read);
    // The flag a write raises beside the value: a setting the component does not support is
    // never flagged.
    const wchar_t* flag =
        t.supported ? QuorvelSettings::FlagValueName(t, static_cast<EQuorvelSetting>(setting)) : nullptr;
    const bool inFiles = QuorvelSettings::IsTransferable(setting);
    const bool scalar = !QuorvelSettings::IsArrayType(t.type);
    if (o.json) {
        // The default takes one of three ways: scalars use the trait text, strings are taken from
        // the catalogue by pointer and count, and other arrays go through json::Value as a list.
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
    // The plain form differs for arrays: their elements are formatted and put in brackets, while
    // scalars and strings keep the text ReadTraits gave.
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
    // The note is lined up under the value column, so the indent must follow the width of the
    // labels.
    if (const std::string note = RangeNote(setting); !note.empty()) Out("                   (%s)\n", note.c_str());
    Out("  supported        %s\n", t.supported ? "yes" : "no (no profile or stream holds a value)");
    // Lock and site default come from the policy store, not from the session's profile, so they
    // read the same whichever application was given. "-" means none is set.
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
    // Opens no session: the answer comes from the catalogue and the rules alone, so it does not
    // depend on a profile.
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
    // Only the copy loses the application; `o.app` is still needed below to name the profile in
    // question.
    global.app.clear();
    Session s;
    if (int opened = s.Open(global)) return opened;
    // Set by hand after opening, so that ProfileText names the application while the control stays
    // in the global context.
    s.application = Wide(o.app);
    if (!s.application.empty()) {
        bool exists = false;
        if (Outcome asked = HasApplicationProfile(s.control.Get(), s.application, exists); !asked.ok()) return Refused(asked);
        if (!exists) return NoSuchProfile(s.application, Profile::MustExist);
    }
    // A global-only setting is judged by the global profile's key even when an application is
    // given, because that is where its write goes.
    const bool toGlobal = t.globalOnly || s.application.empty();
    const std::string target = toGlobal ? "the global profile" : s.ProfileText();
    std::string why;
    // The first reason found is the one reported: String type, then policy lock, then lack of
    // support. The registry is tried only when none of these applies.
    if (t.type == kQvSetT_String) {
        why = "a String setting: the interface has no setter for strings";
    } else if (const std::string locked = policy::LockedWhy(setting); !locked.empty()) {
        why = locked;
    } else if (!t.supported) {
        why = "not supported: no profile or stream holds a value";
    } else {
        // Either the root and the global profile's key, or the root, the applications key and the
        // application's name, joined by backslashes.
        const std::wstring key = std::wstring(QuorvelSettings::RootKeyPath()) + L"\\" +
                                 (toGlobal ? std::wstring(QuorvelSettings::kGlobalProfileKey)
                                           : std::wstring(QuorvelSettings::kApplicationsKey) + L"\\" + s.application);
        QuorvelSettings::UniqueHkey profile;
        // Tries the access a write needs without writing: the key is opened for setting values and
        // closed again by UniqueHkey. The 64-bit flag makes a 32-bit build look at the same key as
        // a 64-bit one.
        const LSTATUS status =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, profile.put());
        if (status == ERROR_ACCESS_DENIED) why = "this user may not write " + target;
        else if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)  // a missing key is made by the write
            why = "the key of " + target + " does not open for writing: " + DescribeHresult(HRESULT_FROM_WIN32(status));
    }
    // "Not writable" is an answer and not a failure, so it exits with 0 as well. Scripts have to
    // read the text; other codes mean the question could not be answered.
    if (!why.empty()) {
        Out("%ls: not writable (%s)\n", t.name, why.c_str());
        return 0;
    }
    // The joined string is a temporary that lives until the end of this call, so its c_str() is
    // valid while Out runs.
    Out("%ls: writable%s (%s)\n", t.name, t.globalOnly ? ", global-only" : "",
        t.globalOnly ? "a write goes to the global profile and every stream, whatever the context"
                     : ("a write goes to " + target + " and the streams that follow it").c_str());
    return 0;
}

}  // namespace qvctl::verbs
