/*
 * Turns requests into calls on one control object and the results into JSON replies with an HTTP
 * status. Open has to succeed first: it creates control_, fills traits_ and stores in last_ the
 * entries that later reads are compared with. A written value goes from JSON through ValueFromJson
 * and the rule check to the control, and is then read back into last_. lock_ guards control_ and
 * last_; ReadEntry and the methods ending in Locked do not take it but rely on their caller
 * holding it.
 */
#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../qvctl_errors.h"
#include "../setting_rules.h"
#include "bounded_json.h"
#include "model/handles.h"
#include "model/result.h"
#include "store/policy.h"

namespace qvctl::serve {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;
using QuorvelSettings::LastErrorHresult;
using QuorvelSettings::UniqueBstr;

namespace {

// The couples GetPulsegridBars is asked for per block: the blocks' default length.
constexpr LONG kBarsPerBlock = 24;
// Streams returns one list per block in this order, so a reader of "bars" identifies a block by
// its position alone.
constexpr int kBarBlocks[] = {kQvSet_PulsegridBloc1Bars, kQvSet_PulsegridBloc2Bars, kQvSet_PulsegridBloc3Bars,
                              kQvSet_PulsegridBloc4Bars};

// Floats travel as the shortest decimal that reads back as the same float.
json FloatJson(float f) { return std::stod(FormatFloat(f)); }

// `setting` indexes the catalogue directly, so it must lie between 0 and kSettingCount - 1; the
// same holds for the Bridge methods that take a setting.
std::string Name(int setting) { return Utf8(kCatalogue[setting].name); }

// Builds the error object for a call that failed: a sentence plus the code in fixed-width
// hexadecimal, so S_FALSE is shown as "0x00000001" and E_FAIL as "0x80004005".
json Failure(const Outcome& o, bool positiveIsResult = false) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(o.hr));
    return {{"error", o.call + " refused: " + DescribeHresult(o.hr, positiveIsResult)}, {"hresult", hex}};
}

// For requests turned down by the checks here, not by a failed call, which is why the body has no
// "hresult".
Reply Refusal(int status, const std::string& message) { return {status, {{"error", message}}}; }

// The types whose default comes from the trait texts that Open read; Catalogue and Reset take the
// other types' defaults from the catalogue.
bool Scalar(EQuorvelSettingType type) {
    return type == kQvSetT_Boolean || type == kQvSetT_LongInt || type == kQvSetT_Float;
}

// A trait text of a scalar setting ("true", "-36", "0.5") as JSON; null for "-".
json TraitJson(EQuorvelSettingType type, const std::string& text) {
    // A text that does not parse also gives null, so one odd trait does not spoil the whole
    // catalogue.
    SettingValue v;
    std::string why;
    if (text == "-" || !ParseValue(type, text, v, why)) return nullptr;
    return ValueJson(v);
}

}  // namespace

// COM needs each thread to enter an apartment before using it. The thread_local object is
// constructed on a thread's first call and destroyed when that thread ends, so repeated calls cost
// nothing more.
void JoinApartment() { thread_local ComApartment apartment; }

json ValueJson(const SettingValue& v) {
    switch (v.type) {
        case kQvSetT_Boolean: return v.boolean;
        case kQvSetT_LongInt: return v.integer;
        case kQvSetT_Float: return FloatJson(v.real);
        case kQvSetT_FloatArray: {
            json a = json::array();
            for (float f : v.reals) a.push_back(FloatJson(f));
            return a;
        }
        case kQvSetT_FloatCoupleArray: {
            json a = json::array();
            // Two numbers in braces become an inner array [a, b]; the JSON library makes an object
            // only from pairs that start with a string.
            for (const FltCouple& c : v.couples) a.push_back({FloatJson(c.fVal1), FloatJson(c.fVal2)});
            return a;
        }
        case kQvSetT_ShortStringArray: {
            json a = json::array();
            for (const std::wstring& s : v.strings) a.push_back(Utf8(s));
            return a;
        }
        case kQvSetT_ByteArray: return Base64Encode(v.bytes);
        default: return nullptr;
    }
}

// Accepts two forms: a JSON string, parsed as text by ParseValue whatever the setting's type, or
// JSON of the matching type. After a failure `value` may be partly filled, as with [1, "x"], which
// leaves 1 in reals, so use it only when the result is true.
bool ValueFromJson(int setting, const json& input, SettingValue& value, std::string& why) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    const std::string name = Name(setting);
    if (t.type == kQvSetT_String) {
        why = name + " is a String setting: the interface has no getter or setter for strings";
        return false;
    }
    // Returns false itself, so a caller can set `why` and leave in one statement.
    auto misfit = [&](const std::string& shown, const std::string& expected) {
        why = name + " is a " + TypeText(t.type) + " setting: " + shown + " does not fit (" + expected + ")";
        return false;
    };
    if (input.is_string()) {
        const std::string text = input.get<std::string>();
        std::string expected;
        if (ParseValue(t.type, text, value, expected)) return true;
        return misfit("'" + Clip(text, 60) + "'", expected);
    }
    // Clears whatever the caller's object held, since the array cases below append to it.
    value = SettingValue{};
    value.type = t.type;
    auto number = [](const json& j, float& f) {
        if (!j.is_number()) return false;
        const double d = j.get<double>();
        // The range is checked as a double before narrowing: 1e39 is finite but above the largest
        // float (about 3.4e38), and converting it would be undefined.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
        f = static_cast<float>(d);
        return true;
    };
    switch (t.type) {
        case kQvSetT_Boolean:
            if (!input.is_boolean()) return misfit(Excerpt(input), "true or false");
            value.boolean = input.get<bool>();
            return true;
        case kQvSetT_LongInt: {
            // Judged by how the number was written: 5 passes, 5.0 is a floating-point value to the
            // parser and is refused.
            if (!input.is_number_integer()) return misfit(Excerpt(input), "a 32-bit integer");
            const long long l = input.get<long long>();
            if (l < std::numeric_limits<LONG>::min() || l > std::numeric_limits<LONG>::max())
                return misfit(Excerpt(input), "a 32-bit integer");
            value.integer = static_cast<long>(l);
            return true;
        }
        case kQvSetT_Float:
            if (!number(input, value.real)) return misfit(Excerpt(input), "a finite number");
            return true;
        case kQvSetT_FloatArray:
            if (!input.is_array()) return misfit(Excerpt(input), "a list of numbers");
            for (const json& e : input) {
                float f = 0;
                if (!number(e, f)) return misfit(Excerpt(e), "a list of numbers");
                value.reals.push_back(f);
            }
            return true;
        case kQvSetT_FloatCoupleArray:
            if (!input.is_array()) return misfit(Excerpt(input), "a list of couples [a, b]");
            for (const json& e : input) {
                FltCouple c{};
                // The array and size tests must come first, because indexing a const JSON array
                // past its end is undefined.
                if (!e.is_array() || e.size() != 2 || !number(e[0], c.fVal1) || !number(e[1], c.fVal2))
                    return misfit(Excerpt(e), "a list of couples [a, b]");
                value.couples.push_back(c);
            }
            return true;
        case kQvSetT_ShortStringArray:
            if (!input.is_array()) return misfit(Excerpt(input), "a list of texts");
            for (const json& e : input) {
                if (!e.is_string()) return misfit(Excerpt(e), "a list of texts");
                const std::wstring s = Wide(e.get<std::string>());
                // Measured after widening, so the limit counts UTF-16 units: a character outside
                // the basic plane takes two of the 511.
                if (s.size() >= 512) return misfit("a text of " + std::to_string(s.size()) + " characters", "at most 511 characters each");
                value.strings.push_back(s);
            }
            return true;
        // A byte array gets here when it is sent as anything but a string; its text forms were
        // handled above.
        default: return misfit(Excerpt(input), "Base64, or hexadecimal after hex:");
    }
}

// The steps depend on each other: the traits and the first read need the control. A failure
// returns at once, leaving the later members unfilled, so the object is usable only after an ok
// result.
Outcome Bridge::Open(const std::wstring& application) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    if (Outcome created = CreateControl(application, control_); !created.ok()) return created;
    for (int i = 0; i < kSettingCount; ++i)
        if (Outcome traits = ReadTraits(control_.Get(), i, traits_[i]); !traits.ok()) return traits;
    // The starting point for Refresh and PollChanges, which index last_ by setting.
    last_ = ReadAllLocked();
    if (const QuorvelSettings::Journal* j = QuorvelSettings::Journal::Shared())
        journal_ = std::make_unique<QuorvelSettings::JournalFollower>(*j);
    return Done();
}

// Returns nothing when Open found no shared journal or nothing has moved. Records that were lost
// are reported as a first item holding only "lost", ahead of the ones that could be read.
std::vector<json> Bridge::JournalChanges() {
    std::vector<json> changes;
    if (!journal_ || !journal_->Moved()) return changes;
    const QuorvelSettings::Journal::Batch batch = journal_->Take();
    if (batch.lost) changes.push_back({{"lost", batch.lost}});
    for (const QuorvelSettings::JournalRecord& r : batch.records) {
        std::string writer = journal::WriterText(r);
        if (!r.foreign && r.context[0]) writer += " in " + Utf8(r.context);
        changes.push_back({{"id", r.setting},
                           {"writer", writer},
                           {"text", journal::SettingName(r) + " " + journal::ChangeText(r) + "  (" + journal::KeyText(r) + ")"}});
    }
    return changes;
}

// Needs no lock: it reads the constant catalogue and traits_, which is filled in Open and only
// read afterwards. Minimum and maximum are given for scalar settings alone, and are null where the
// trait text is "-".
json Bridge::Catalogue() {
    json settings = json::array();
    for (int i = 0; i < kSettingCount; ++i) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[i];
        json s = {{"id", i},
                  {"name", Name(i)},
                  {"type", TypeText(t.type)},
                  {"class", Utf8(QuorvelSettings::ClassName(t.cls))},
                  {"device", Utf8(QuorvelSettings::DeviceName(t.device))},
                  {"supported", t.supported != 0},
                  {"globalOnly", t.globalOnly != 0}};
        if (Scalar(t.type)) {
            s["default"] = TraitJson(t.type, traits_[i].def);
            s["minimum"] = TraitJson(t.type, traits_[i].min);
            s["maximum"] = TraitJson(t.type, traits_[i].max);
        } else if (t.type == kQvSetT_String) {
            s["default"] = Utf8(std::wstring_view(static_cast<const wchar_t*>(t.def.array.data), t.def.array.count));
        } else {
            s["default"] = ValueJson(CatalogueDefault(i));
        }
        settings.push_back(std::move(s));
    }
    return settings;
}

// Gives an object with either "value" or "error", so a setting that cannot be read still has its
// place in the list and can be compared like the others.
json Bridge::ReadEntry(int setting) {
    if (kCatalogue[setting].type == kQvSetT_String)
        return {{"error", "a String setting: the interface has no getter or setter for strings"}};
    SettingValue value;
    const Outcome read = ReadSetting(control_.Get(), setting, value);
    if (!read.ok()) {
        json failure = Failure(read);
        if (read.hr == S_FALSE || read.hr == E_FAIL) failure["empty"] = true;  // an array never written here
        return failure;
    }
    // The lock flag is part of the entry, so if it differs from the last read, Refresh and
    // PollChanges report a change even when the value is the same.
    json entry = {{"value", ValueJson(value)}};
    if (QuorvelSettings::Policy::Locked(setting)) entry["locked"] = true;  // the page disables its control
    return entry;
}

json Bridge::ReadAllLocked() {
    json all = json::array();
    for (int i = 0; i < kSettingCount; ++i) all.push_back(ReadEntry(i));
    return all;
}

// An empty result stands both for no context and for a failed call.
std::wstring Bridge::CurrentContextLocked() {
    BSTR current = nullptr;
    const HRESULT hr = control_->GetApplicationContext(&current);
    // The returned BSTR belongs to the caller; the owner frees it once the return value has been
    // built from it.
    UniqueBstr owner(current);
    return hr == S_OK && current ? std::wstring(current, SysStringLen(current)) : std::wstring();
}

// Sends last_ as it stands without reading the settings again, so callers refresh it first. If the
// contexts cannot be listed, the profile is still sent, with the reason in "contextsError".
json Bridge::ProfileLocked() {
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(control_.Get(), names);
    json contexts = json::array();
    for (const std::wstring& n : names) contexts.push_back(Utf8(n));
    json profile = {{"context", Utf8(CurrentContextLocked())}, {"contexts", contexts}, {"values", last_}};
    if (!listed.ok()) profile["contextsError"] = Failure(listed)["error"];
    return profile;
}

json Bridge::Profile() {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    last_ = ReadAllLocked();
    return ProfileLocked();
}

// `changed` is relative to last_, which PollChanges shares: if a value went from 5 to 7 and
// Refresh sees it first, the next poll finds 7 already stored and stays silent.
json Bridge::Refresh(int setting, bool& changed) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    json entry = ReadEntry(setting);
    changed = entry != last_[setting];
    last_[setting] = entry;
    return entry;
}

std::vector<json> Bridge::PollChanges() {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    std::vector<json> changes;
    for (int i = 0; i < kSettingCount; ++i) {
        json entry = ReadEntry(i);
        if (entry == last_[i]) continue;
        // Must copy before the next line moves `entry` away.
        last_[i] = entry;
        changes.push_back({{"id", i}, {"entry", std::move(entry)}});
    }
    return changes;
}

json Bridge::Streams() {
    std::vector<StreamInstance> instances;
    const HRESULT hr = ReadStreamInstances(instances);
    json list = json::array();
    for (const StreamInstance& s : instances) {
        json meters = json::array();
        for (float m : s.meters) meters.push_back(FloatJson(m));
        list.push_back({{"key", Utf8(s.keyName)},
                        {"number", s.number},
                        {"application", Utf8(s.application)},
                        {"fullPath", Utf8(s.fullPath)},
                        {"direction", DirectionText(s.device)},
                        {"visible", s.visible},
                        {"mask", s.sourceMask},
                        {"maskText", MaskText(s.sourceMask)},
                        {"meters", meters}});
    }
    json streams = {{"instances", list}};
    // The error goes beside the list instead of replacing it, so the bars still reach the page.
    if (FAILED(hr)) streams["error"] = Failure({hr, "RegOpenKeyEx(VisibleInstances)"})["error"];
    json bars = json::array();
    // Taken only now because the stream instances are read without the control; just the bars need
    // it.
    QuorvelSettings::CriticalSectionLock hold(lock_);
    for (int block : kBarBlocks) {
        std::vector<FltCouple> couples;
        json b = json::array();
        // A block that cannot be read adds an empty list, keeping the later blocks at their
        // positions.
        if (ReadPulsegridBars(control_.Get(), block, kBarsPerBlock, couples).ok())
            for (const FltCouple& c : couples) b.push_back({FloatJson(c.fVal1), FloatJson(c.fVal2)});
        bars.push_back(std::move(b));
    }
    streams["bars"] = std::move(bars);
    return streams;
}

// Replies with what the control returns on reading back, not with what was sent. Storing that
// entry in last_ keeps PollChanges from reporting this write as a change. If the write succeeds
// but the reading fails, the status is still 200 and the entry carries the error.
Reply Bridge::WriteValueLocked(int setting, const SettingValue& value) {
    const Outcome written = WriteSetting(control_.Get(), setting, value);
    if (!written.ok()) return {409, Failure(written)};
    json entry = ReadEntry(setting);
    last_[setting] = entry;
    return {200, {{"id", setting}, {"entry", entry}}};
}

// Both checks run before the lock is taken, as neither uses the control: 400 means the JSON does
// not fit the type, 422 that the rule forbids the value.
Reply Bridge::Write(int setting, const json& input) {
    SettingValue value;
    std::string why;
    if (!ValueFromJson(setting, input, value, why)) return Refusal(400, why + "; nothing was written");
    // The component accepts anything; the editor keeps to the tools' one rule, as qvctl does.
    if (const std::string refusal = qvctl::RuleRefusal(setting, value); !refusal.empty())
        return Refusal(422, refusal + "; nothing was written");
    QuorvelSettings::CriticalSectionLock hold(lock_);
    return WriteValueLocked(setting, value);
}

// A reset is an ordinary write of the default, so it gives the same replies as Write once the
// value is found.
Reply Bridge::Reset(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    SettingValue value;
    std::string why;
    if (t.type == kQvSetT_String) return Refusal(422, Name(setting) + " is a String setting: the interface has no setter for strings");
    if (Scalar(t.type)) {
        if (!ParseValue(t.type, traits_[setting].def, value, why)) return Refusal(500, "no default: " + why);
    } else {
        value = CatalogueDefault(setting);
    }
    QuorvelSettings::CriticalSectionLock hold(lock_);
    return WriteValueLocked(setting, value);
}

Reply Bridge::SwitchContext(const std::string& name) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    HRESULT hr = S_OK;
    if (name.empty()) {
        hr = control_->SetApplicationContext(nullptr);
    } else {
        // The allocation is checked because a null here would select no context, just as the
        // branch above does on purpose, instead of the one named.
        UniqueBstr bstr(SysAllocString(Wide(name).c_str()));
        if (!bstr) return {500, Failure({E_OUTOFMEMORY, "SysAllocString"})};
        hr = control_->SetApplicationContext(bstr.get());
    }
    if (hr != S_OK) return {409, Failure({hr, name.empty() ? "SetApplicationContext(null)" : "SetApplicationContext(" + name + ")"})};
    // The entries now belong to another context; without a full read the next poll would report
    // each difference between the two as a change.
    last_ = ReadAllLocked();
    return {200, ProfileLocked()};
}

Reply Bridge::DeleteContext(const std::string& name) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    // The current context has to be noted before the first switch, or there would be nothing to
    // return to.
    const std::wstring wanted = Wide(name), previous = CurrentContextLocked();
    // DeleteApplicationContext deletes the profile of the current context: switch to it
    // first, and back afterwards unless it was the one deleted.
    auto switchTo = [&](const std::wstring& context) {
        if (context.empty()) return control_->SetApplicationContext(nullptr);
        UniqueBstr bstr(SysAllocString(context.c_str()));
        return bstr ? control_->SetApplicationContext(bstr.get()) : E_OUTOFMEMORY;
    };
    // If this switch fails the method stops here, since deleting now would hit whichever context
    // is still current.
    if (HRESULT hr = switchTo(wanted); hr != S_OK) return {409, Failure({hr, "SetApplicationContext(" + name + ")"})};
    const HRESULT deleted = control_->DeleteApplicationContext();
    // Runs before `deleted` is examined, so a failed deletion also returns to the earlier context.
    // The comparison ignores case: deleting "game" while in "Game" ends with no context.
    const HRESULT back = switchTo(_wcsicmp(previous.c_str(), wanted.c_str()) == 0 ? std::wstring() : previous);
    // Done ahead of both error returns, so last_ matches the context the control ended up in.
    last_ = ReadAllLocked();
    // A failure carries the component's result code in its low bits.
    if (deleted != S_OK) return {409, Failure({deleted, "DeleteApplicationContext"}, deleted != S_FALSE)};
    // Here the profile is already deleted; the 409 reports only that the earlier context could not
    // be restored.
    if (back != S_OK) return {409, Failure({back, "SetApplicationContext"})};
    return {200, ProfileLocked()};
}

Reply Bridge::Save(const std::string& path) {
    if (path.empty()) return Refusal(400, "a settings file's path is needed");
    const std::wstring full = FullPath(path);
    QuorvelSettings::CriticalSectionLock hold(lock_);
    const Outcome saved = SaveSettingsFile(control_.Get(), full, AllSettings());
    if (!saved.ok()) return {409, Failure(saved, true)};
    return {200, {{"path", Utf8(full)}}};
}

// Checks the file, reads the settings, loads, reads again and returns the profile with the
// differences. In the 404 reply the error code is fetched before the message text is built, as
// braces evaluate left to right, so the conversion cannot overwrite it.
Reply Bridge::Load(const std::string& path) {
    if (path.empty()) return Refusal(400, "a settings file's path is needed");
    const std::wstring full = FullPath(path);
    // The component treats a file it cannot open as holding nothing; say so instead.
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {404, Failure({LastErrorHresult(), "opening " + Utf8(full)})};
    QuorvelSettings::CriticalSectionLock hold(lock_);
    // Read afresh instead of taken from last_, so a change made elsewhere since the last poll is
    // not put down to the file.
    const json before = ReadAllLocked();
    // LoadParameters reloads only the streams the control knows: a stream query first
    // brings its list up to date.
    LONG streams = 0;
    if (HRESULT hr = control_->GetNumberOfRenderStream(&streams); hr != S_OK)
        return {409, Failure({hr, "GetNumberOfRenderStream"})};
    const Outcome loaded = LoadSettingsFile(control_.Get(), full, AllSettings());
    // last_ is left as it was, so whatever a failed load did alter shows up in the next
    // PollChanges.
    if (!loaded.ok()) return {409, Failure(loaded)};
    last_ = ReadAllLocked();
    json changed = json::array();
    // Whole entries are compared, so a setting that went from an error to a value is listed too.
    for (int i = 0; i < kSettingCount; ++i)
        if (before[i] != last_[i])
            changed.push_back({{"id", i}, {"name", Name(i)}, {"before", before[i]}, {"after", last_[i]}});
    json reply = ProfileLocked();
    reply["path"] = Utf8(full);
    reply["changed"] = std::move(changed);
    return {200, reply};
}

}  // namespace qvctl::serve
