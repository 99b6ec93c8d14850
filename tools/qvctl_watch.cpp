// qvctl watch, log and streams: every process's changes from the change journal, the
// notifications of an observer, and the live stream instances.
#include "qvctl_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>

#include "model/catalogue.h"
#include "model/handles.h"
#include "model/result.h"
#include "qvctl_journal.h"
#include "qvctl_json.h"
#include "qvctl_observer.h"
#include "qvctl_text.h"

namespace qvctl::verbs {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::LastErrorHresult;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueHandle;

namespace {

// Set by Ctrl-C (and Ctrl-Break, and the console closing) while a watch runs: it ends
// the watch cleanly. Other commands keep the default handling (Ctrl-C ends them).
UniqueHandle g_stop;

// Windows calls this on a thread of its own, so it only signals the event that
// WaitForNotifications waits on. TRUE tells Windows the signal is dealt with; FALSE would pass
// Ctrl-C to the default handler, which ends the process before the watch can return.
BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop.get());
    return TRUE;
}

// Takes over Ctrl-C for the time of one wait. The event sits in the global g_stop because a
// console handler gets no context argument, so two of these objects alive at once would replace
// each other's event.
class CtrlCStopsWatch {
public:
    CtrlCStopsWatch() {
        // The event has to exist before the handler that signals it is installed. It is
        // manual-reset, so once set it stays set. If it cannot be created, the wait fails on the
        // null handle and the watch ends with a refusal.
        g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
    // Removes the handler but leaves the event open, so a handler call still running on its own
    // thread has a valid handle to signal.
    ~CtrlCStopsWatch() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }
    // Borrowed: g_stop keeps the ownership.
    HANDLE stop() const { return g_stop.get(); }
    CtrlCStopsWatch(const CtrlCStopsWatch&) = delete;
    CtrlCStopsWatch& operator=(const CtrlCStopsWatch&) = delete;
};

// Twelve characters, such as 09:05:03.007, which fit the buffer together with the null.
std::string TimeText(const SYSTEMTIME& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// What a watch does about every millisecond besides waiting: answers how many lines it
// printed, printing at most `room` (negative: no limit).
using Poll = std::function<long long(long long room)>;

// Waits for notifications until Ctrl-C, the duration or the count; `handle` gets each batch
// and answers how many lines it printed. With `poll`, the wait wakes about every millisecond
// to call it.
template <typename Handle>
int WaitForNotifications(NotificationQueue* queue, const Options& o, Handle handle, const Poll& poll = {}) {
    CtrlCStopsWatch ctrlC;
    // The 64-bit tick count spares a long watch the wrap of the 32-bit one after about 49 days.
    const ULONGLONG start = GetTickCount64();
    long long printed = 0;
    // The stop event stands first because WaitForMultipleObjects reports the lowest signalled
    // index: Ctrl-C gets through even under a steady flow of notifications.
    HANDLE waits[] = {ctrlC.stop(), queue->ready()};
    for (;;) {
        // Notification lines and journal lines count together. With a count of 0 the watch ends
        // here, before any wait.
        if (o.count >= 0 && printed >= o.count) return 0;
        DWORD timeout = poll ? 1 : INFINITE;
        // A negative duration means no limit. Past the elapsed test the unsigned subtraction
        // cannot wrap: with 5000 ms asked and 1200 gone, the wait is 3800 ms without a poll and 1
        // ms with one. The cap of INFINITE - 1 keeps a very long duration from turning into a wait
        // without end.
        if (o.durationMs >= 0) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= static_cast<ULONGLONG>(o.durationMs)) return 0;
            // A wait is at most just under INFINITE; a longer duration waits again.
            timeout = static_cast<DWORD>(
                std::min<ULONGLONG>({o.durationMs - elapsed, static_cast<ULONGLONG>(INFINITE - 1), timeout}));
        }
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke == WAIT_OBJECT_0) return 0;
        if (woke == WAIT_OBJECT_0 + 1) {
            std::vector<Notification> batch = queue->TakeAll();
            // Cuts the batch to what the count still allows: with a count of 10 and 8 lines
            // printed, a batch of 5 keeps its first 2. The test at the head of the loop ensures
            // that at least 1 is still allowed.
            if (o.count >= 0 && static_cast<long long>(batch.size()) > o.count - printed)
                batch.resize(static_cast<size_t>(o.count - printed));
            printed += handle(batch);
        } else if (woke != WAIT_TIMEOUT) {  // a timeout: the duration check above ends the watch
            return qvctl::Refused("WaitForMultipleObjects", LastErrorHresult());
        }
        // Runs after a notification as well as after a timeout, so a steady flow of notifications
        // does not hold up the poll. The count is checked again because the batch above may have
        // used it up, so a room of 0 is not passed on.
        if (poll && (o.count < 0 || printed < o.count)) printed += poll(o.count < 0 ? -1 : o.count - printed);
    }
}

// Reads every value of the watched profile through the control, so that this process's
// cache of its key holds them: a write the component did not make (a registry editor) is
// noticed by a cache that holds the value, which enters it in the journal. Any change voids
// the cache, so the watch reads again after each change it hears of.
void HoldProfileValues(IQuorvelSettingsCOMCtrl* control) {
    for (int i = 0; i < QuorvelSettings::kSettingCount; ++i) {
        const QuorvelSettings::SettingTraits& t = kCatalogue[i];
        // Skips what is unsupported, what belongs to a class other than kQvSetC_Control, and the
        // Strings, which the interface does not read.
        if (!t.supported || t.cls != kQvSetC_Control || t.type == kQvSetT_String) continue;
        SettingValue value;
        ReadSetting(control, i, value);  // a value it cannot give is simply not held
    }
}

// Prints what a batch of the journal holds: how many changes were lost before it, then its
// entries (at most `room`; negative: all). Answers how many entries it printed.
long long PrintJournal(const QuorvelSettings::Journal::Batch& batch, bool asJson, bool date, long long room) {
    // This line is not counted in the result, so it uses up none of a --count.
    if (batch.lost) {
        if (asJson)
            Out("%s\n", json::Object().Text("event", "lost").Raw("lost", std::to_string(batch.lost)).str().c_str());
        else
            Out("(%s earlier change(s) lost: the journal keeps the newest %u)\n", std::to_string(batch.lost).c_str(),
                QuorvelSettings::kJournalEntries);
    }
    long long printed = 0;
    for (const QuorvelSettings::JournalRecord& r : batch.records) {
        // Entries beyond `room` are left out, not kept for later, since the caller has already
        // taken the batch. In a watch that is the moment the count is reached and the loop ends.
        if (room >= 0 && printed >= room) break;
        Out("%s\n", asJson ? journal::Object(r).str().c_str() : journal::Line(r, date).c_str());
        ++printed;
    }
    return printed;
}

// The journal of this machine, or null after saying why there is none.
const QuorvelSettings::Journal* OpenJournal() {
    // Callers borrow this pointer and do not free it. Null is not fatal in itself: RunWatch goes
    // on without a journal, while RunLog gives up.
    const QuorvelSettings::Journal* j = QuorvelSettings::Journal::Shared();
    if (!j) Err("no change journal: its shared section cannot be opened\n");
    return j;
}

// The length test has to come first: this form of std::equal takes no end for `b` and would read
// past a shorter one.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// --since: "30s", "5m", "2h" or "1d" ago; a local time of today "HH:MM[:SS]"; or a local
// date and time "YYYY-MM-DD HH:MM[:SS]" (or with a T between them). As a UTC FILETIME.
bool ParseSince(const std::string& text, ULONGLONG& utc) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowTicks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kSecond = 10000000;
    unsigned long long amount = 0;
    char unit = 0, rest = 0;
    // Exactly two conversions mean a number and one letter with nothing after it: "5m" gives 2,
    // while "5mx" gives 3 and falls through to the clock and date forms.
    if (std::sscanf(text.c_str(), "%llu%c%c", &amount, &unit, &rest) == 2 && std::strchr("smhd", unit)) {
        // A FILETIME counts ticks of 100 nanoseconds, 10,000,000 to the second, so "5m" is 300
        // seconds, or 3,000,000,000 ticks.
        const ULONGLONG seconds = amount * (unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400);
        // A span reaching back past the start of FILETIME gives 0, which RunLog treats as no lower
        // limit.
        utc = seconds * kSecond < nowTicks ? nowTicks - seconds * kSecond : 0;
        return true;
    }
    SYSTEMTIME local{};
    GetLocalTime(&local);
    unsigned year = local.wYear, month = local.wMonth, day = local.wDay, hour = 0, minute = 0, second = 0;
    std::string spaced = text;
    // Index 10 is the place right after YYYY-MM-DD. With the T turned into a blank, the same
    // patterns serve both spellings.
    if (spaced.size() > 10 && spaced[10] == 'T') spaced[10] = ' ';
    const char* t = spaced.c_str();
    const int length = static_cast<int>(spaced.size());
    int used = -1;
    // %n stores how many characters were read, and only if the pattern got that far; until then
    // `used` stays -1. Comparing it with the length refuses trailing text: YYYY-MM-DD HH:MM
    // followed by an x is read for 16 of its 17 characters.
    auto whole = [&](int matched, int wanted) { return matched == wanted && used == length; };
    if (!whole(std::sscanf(t, "%4u-%2u-%2u %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second, &used), 6) &&
        !whole(std::sscanf(t, "%4u-%2u-%2u %2u:%2u%n", &year, &month, &day, &hour, &minute, &used), 5) &&
        !whole(std::sscanf(t, "%2u:%2u:%2u%n", &hour, &minute, &second, &used), 3) &&
        !whole(std::sscanf(t, "%2u:%2u%n", &hour, &minute, &used), 2))
        return false;
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    local.wMilliseconds = 0;
    SYSTEMTIME universal{};
    FILETIME file{};
    // Two digits can still spell hour 24 or minute 75, so the clock fields are checked here; the
    // date fields are left to the conversions, whose failure refuses the text. The null argument
    // stands for the machine's current time zone. `utc` is set only after both conversions
    // succeed.
    if (hour > 23 || minute > 59 || second > 59 || !TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
        !SystemTimeToFileTime(&universal, &file))
        return false;
    utc = (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return true;
}

// A refused list shows as "?" where an empty one shows as 0, so the two cannot be confused. The
// registered count comes from ReadStreamInstances, which does not go through the control.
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
        // Only S_OK counts as an answer. Another success code, such as S_FALSE, is described like
        // an error and no number is shown.
        return hr == S_OK ? MaskText(mask) + ", largest over the render streams" : DescribeHresult(hr);
    }
    // Relies on the meter identifiers lying next to each other in the enumeration from FL to SW; a
    // setting inserted between them would be read as a meter.
    if (setting >= kQvSet_VUMeterEnvergyFL && setting <= kQvSet_VUMeterEnvergySW) {
        float energy = 0;
        const HRESULT hr = control->GetVUMeterEnergy(setting, &energy);
        return hr == S_OK ? FormatFloat(energy) + " dB, loudest render stream" : DescribeHresult(hr);
    }
    // Has to come before kCatalogue is indexed, since a notification may carry an identifier the
    // catalogue does not know.
    if (!QuorvelSettings::IsValidSetting(setting)) return "(no such setting)";
    if (kCatalogue[setting].type == kQvSetT_String) return "(a String setting)";
    SettingValue value;
    // The value is read now and is not taken from the notification, so after two quick changes
    // both lines may show the newer value.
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
        // A list the control refused becomes an object with an "error", where an answered one is
        // an array, so a reader can tell a refusal from an empty list.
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
    // The id is written even when the catalogue does not know it; the name is null then.
    line.Text("event", "setting").Int("id", n.setting).Raw("name", QuorvelSettings::IsValidSetting(n.setting)
                                                                   ? json::String(std::wstring_view(kCatalogue[n.setting].name))
                                                                   : "null");
    // From here the branches mirror those of NotifiedValue, and each ends the line with either
    // "value" or "error". A further aggregate has to be added in both functions.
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

}  // namespace

// Joins two sources in one loop: the observer's notifications, which wake the wait, and the
// journal, which is polled. Both print through Out and share the same count.
int RunWatch(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    // The queue is made first because the subscription is built on it. Locals are destroyed in
    // reverse order, so the subscription goes before the queue reference and the session it was
    // given.
    ComPtr<NotificationQueue> queue = NotificationQueue::Create();
    if (!queue) return qvctl::Refused("CreateEvent", LastErrorHresult());
    Subscription subscription(s.control.Get(), queue.Get());
    if (Outcome started = subscription.Start(); !started.ok()) return Refused(started);
    const QuorvelSettings::Journal* j = OpenJournal();
    std::unique_ptr<QuorvelSettings::JournalFollower> follower;
    if (j) {
        follower = std::make_unique<QuorvelSettings::JournalFollower>(*j);
        HoldProfileValues(s.control.Get());
    }
    // Remarks to the user go through Err, so standard output holds only result lines and can be
    // piped as JSON.
    Err("watching %s (%s)\n", s.ProfileText().c_str(),
        o.count < 0 && o.durationMs < 0 ? "Ctrl-C stops" : "until --count or --duration, or Ctrl-C");
    if (!j) Err("(only this process's notifications and the streams are heard)\n");
    Poll changes;
    // Without a follower `changes` stays empty, and WaitForNotifications then sleeps until
    // something happens and does not wake every millisecond.
    if (follower)
        changes = [&](long long room) -> long long {
            // This runs up to about a thousand times a second, so the usual case of no movement
            // returns before a batch is taken.
            if (!follower->Moved()) return 0;
            const QuorvelSettings::Journal::Batch batch = follower->Take();
            const long long printed = PrintJournal(batch, o.json, false, room);
            // The read goes through the whole catalogue, so it is done once per batch, after the
            // printing, and only when entries arrived.
            if (!batch.records.empty()) HoldProfileValues(s.control.Get());
            return printed;
        };
    return WaitForNotifications(
        queue.Get(), o,
        [&](const std::vector<Notification>& batch) {
            for (const Notification& n : batch) {
                if (o.json) {
                    Out("%s\n", NotificationJson(s.control.Get(), n).c_str());
                    continue;
                }
                const char* when = n.duringSubscribe ? "  (current state, sent on subscribing)" : "";
                if (n.kind == Notification::Kind::StreamList)
                    Out("%s  stream list changed: %s%s\n", TimeText(n.time).c_str(),
                        StreamListText(s.control.Get()).c_str(), when);
                else
                    Out("%s  %s = %s%s\n", TimeText(n.time).c_str(), SettingText(n.setting).c_str(),
                        NotifiedValue(s.control.Get(), n.setting).c_str(), when);
            }
            // Each notification gives one line in either form, so the batch size is the number of
            // lines.
            return static_cast<long long>(batch.size());
        },
        changes);
}

// Reads the journal once and filters it, without opening a Session. The exit code is 0 even when
// no entry passes the filters.
int RunLog(const Options& o) {
    std::vector<int> settings;
    if (int rc = ResolveSettings(o.names, settings)) return rc;
    ULONGLONG since = 0;
    if (!o.since.empty() && !ParseSince(o.since, since))
        return Usage("--since takes 30s, 5m, 2h or 1d (ago), HH:MM[:SS] (today) or YYYY-MM-DD HH:MM[:SS], not '" +
                     o.since + "'");
    const QuorvelSettings::Journal* j = OpenJournal();
    if (!j) return kExitRefused;
    const std::wstring application = Wide(o.app);
    QuorvelSettings::Journal::Batch batch = j->ReadFrom(0);
    // An entry has to pass all three filters. A `since` of 0, an empty `settings` and an empty
    // `application` each let everything through.
    auto wanted = [&](const QuorvelSettings::JournalRecord& r) {
        const ULONGLONG time = (static_cast<ULONGLONG>(r.time.dwHighDateTime) << 32) | r.time.dwLowDateTime;
        if (time < since) return false;
        if (!settings.empty() && std::find(settings.begin(), settings.end(), r.setting) == settings.end()) return false;
        // An application matches in two ways: as the context of the entry, or as the application
        // its key names when the key is of that kind. One of them is enough.
        return application.empty() || SameName(r.context, application) ||
               (r.key.kind == QuorvelSettings::JournalKeyKind::Application && SameName(r.key.application, application));
    };
    // The entries that stay keep their order. The batch's lost count is not filtered, so
    // PrintJournal reports it whatever was asked for.
    batch.records.erase(std::remove_if(batch.records.begin(), batch.records.end(), [&](const auto& r) { return !wanted(r); }),
                        batch.records.end());
    PrintJournal(batch, o.json, true, -1);
    if (batch.skipped) Err("(%s place(s) held no sound entry and were skipped)\n", std::to_string(batch.skipped).c_str());
    return 0;
}

namespace {

// At least six characters wide, so -12.5 gets one blank in front and the columns line up.
std::string MeterText(float dB) {
    char text[16];
    std::snprintf(text, sizeof text, "%6.1f", static_cast<double>(dB));
    return text;
}

// What the control answers per application (visible streams for the counts and lists;
// masks and meters over every render stream of the application), and over all of them.
struct ApplicationSummary {
    std::wstring name;
    // The zeros are what is shown when a call is refused without writing its result.
    LONG renderCount = 0, captureCount = 0, mask = 0;
    float fl = 0, fr = 0;
};
// Filled by ReadStreamsSummary and used by both PrintStreams and StreamsJson, so the table and the
// JSON draw on the same figures.
struct StreamsSummary {
    std::vector<std::wstring> render, capture;     // the visible applications of each direction
    std::vector<ApplicationSummary> applications;  // render's, then capture's not among them
    LONG mask = 0;
    float loudestFL = 0;
};

// Only the two lists can make this fail. A refusal from one of the later calls does not end the
// summary.
Outcome ReadStreamsSummary(IQuorvelSettingsCOMCtrl* control, StreamsSummary& summary) {
    if (Outcome r = ListRenderApplications(control, summary.render); !r.ok()) return r;
    if (Outcome c = ListCaptureApplications(control, summary.capture); !c.ok()) return c;
    // Render applications A and B with capture applications B and C give A, B, C: an application
    // with both directions gets one row with both counts.
    std::vector<std::wstring> names = summary.render;
    for (const std::wstring& a : summary.capture)
        if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
    for (const std::wstring& a : names) {
        ApplicationSummary app;
        app.name = a;
        // The interface takes a BSTR, which carries its length in front of the text, so a plain
        // wide pointer will not do. UniqueBstr releases it at the end of each round.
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

// Prints two tables from two sources: the instances from ReadStreamInstances, then the control's
// answers per application. If the control refuses, the first table is already out and the refusal
// follows it.
int PrintStreams(IQuorvelSettingsCOMCtrl* control) {
    std::vector<StreamInstance> instances;
    if (HRESULT hr = ReadStreamInstances(instances); FAILED(hr)) return qvctl::Refused("RegOpenKeyEx(VisibleInstances)", hr);
    // 11 is the length of the heading "application", the least the column needs. Names are
    // measured in UTF-8 bytes, as printf pads by bytes.
    size_t width = 11;
    for (const StreamInstance& i : instances) width = std::max(width, Utf8(i.application).size());
    Out("%-12s %-*s %-11s %-8s %-13s %s\n", "instance", static_cast<int>(width), "application", "direction", "visible",
        "source mask", "meters dB:   FL     FR     FC     SW     RL     RR     SL     SR");
    for (const StreamInstance& i : instances) {
        std::string meters;
        // Each meter takes 7 characters, a blank and the six of MeterText, which is also the
        // distance between the channel names in the heading. The empty text in the 11-wide field
        // below leaves room under "meters dB:".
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
    // `doc` is filled only after both reads have succeeded, so a refusal leaves it as the caller
    // passed it.
    std::vector<StreamInstance> instances;
    if (HRESULT hr = ReadStreamInstances(instances); FAILED(hr)) return qvctl::Refused("RegOpenKeyEx(VisibleInstances)", hr);
    // The same order as in the heading of PrintStreams. The loop below needs one name for each of
    // the 8 meters.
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

}  // namespace

// Without a watch it prints once and returns. With one, the whole table is printed again for each
// batch of notifications; no poll is passed, so the wait sleeps in between.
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
    // GetConsoleMode succeeds only on a console handle, so output sent to a file or a pipe gets no
    // escape sequences.
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    // Set from inside `redraw`, whose own return value is taken up by the count.
    int rc = 0;
    auto redraw = [&](const std::vector<Notification>& batch) {
        // The code below calls batch.back(), which needs at least one element.
        if (batch.empty()) return 0LL;
        std::string reasons;
        for (const Notification& n : batch) {
            const std::string r = n.kind == Notification::Kind::StreamList ? "stream list" : SettingText(n.setting);
            // A reason already in the text is not added again, so ten changes of one setting name
            // it once.
            if (reasons.find(r) == std::string::npos) reasons += (reasons.empty() ? "" : ", ") + r;
        }
        if (o.json) {
            json::Object doc;
            doc.Text("time", TimeText(batch.back().time)).Text("reasons", reasons);
            // A refusal does not end the watch: its code is kept in `rc` and the next batch tries
            // again. A later success does not clear it, so the exit code still tells of it.
            if (int built = StreamsJson(s.control.Get(), doc)) rc = built;
            else Out("%s\n", doc.str().c_str());
            // The count is in notifications and not in redraws: a batch of 3 uses up 3 of a
            // --count.
            return static_cast<long long>(batch.size());
        }
        // Moves the cursor to the top left and clears the screen, so each table replaces the last.
        if (console) Out("\x1b[H\x1b[2J");
        Out("-- %s  %s\n", TimeText(batch.back().time).c_str(), reasons.c_str());
        if (int printed = PrintStreams(s.control.Get())) rc = printed;
        return static_cast<long long>(batch.size());
    };
    // A failed wait takes precedence. A normal end gives 0, and then a refusal met while drawing
    // decides the exit code.
    if (int waited = WaitForNotifications(queue.Get(), o, redraw)) return waited;
    return rc;
}

}  // namespace qvctl::verbs
