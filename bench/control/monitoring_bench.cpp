// How long a monitoring control takes to tell its observers about a stream, measured
// against the floor every such notification stands on: a plain RegNotifyChangeKeyValue
// wake-up on the same change, in the same run, plus the fixed settle time of the thread
// that reports it (20 ms for the instance list, 50 ms for a stream's monitor flags).
//
//   Register in a qvstream process   -> NotifyStreamListChange     (floor: raw wake-up + 20 ms)
//   Unregister                       -> NotifyStreamListChange     (floor: raw wake-up + 20 ms)
//   mask write in a qvstream process -> Notify(kQvSet_SourceAudioMask) (floor: raw wake-up + 50 ms)
//
// The moment a stream key is created or deleted is the last-write time of VisibleInstances,
// which only that change touches; the moment of a mask write is taken when the command is
// handed to the process, the same for the raw wake-up and the control. Prints a table with
// median and 95th percentile and the ratio of the control's median to the floor's.
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "control/control.h"
#include "model/handles.h"
#include "model/layout.h"
#include "tests/support/spawn.h"

using namespace QuorvelSettings;

namespace {

// Each round yields one register and one unregister sample. With 25 samples the 95th percentile is
// the second largest value; with the 40 mask samples it is the third largest.
constexpr int kRegistrations = 25;
constexpr int kMaskWrites = 40;
// Upper bound for each single wait on a wake-up or notification. A wait that runs out costs the
// full 10 s and its round is counted as a failure.
constexpr DWORD kWaitMs = 10000;
constexpr double kListSettleMs = 20.0;
constexpr double kFlagSettleMs = 50.0;

// Wall-clock time in 100 ns units, the clock of registry last-write times.
int64_t Now() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // The low half is unsigned, so it fills the lower 32 bits without sign extension. One step of
    // the high half is 2^32 units, about 429.5 s.
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// There are 10,000 units of 100 ns in a millisecond, so 25000 ticks give 2.5.
double Ms(int64_t ticks) { return static_cast<double>(ticks) / 10000.0; }

// Same UTC scale as Now(), so the two can be subtracted directly. The structure starts zeroed, so
// a failed query yields 0.
int64_t LastWriteTime(HKEY key) {
    FILETIME ft{};
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ft);
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Keeps the executable's path up to and including its last separator. Without a separator
// find_last_of gives npos, npos + 1 wraps to 0, and the bare name is returned.
std::wstring BesideSelf(const wchar_t* name) {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring self(path, n);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

// Records when it was told about the stream list and about the mask.
class TimingObserver : public IQuorvelSettingsNativeObserver {
public:
    // Both events are auto-reset and start unsignalled. A successful wait consumes the signal, and
    // several notifications before one wait collapse into a single wake-up.
    TimingObserver() : list_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), mask_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IQuorvelSettingsNativeObserver)) return E_NOINTERFACE;
        *out = static_cast<IQuorvelSettingsNativeObserver*>(this);
        return S_OK;
    }
    // The count is fixed because the observer lives on main's stack and must never delete itself.
    // For the same reason QueryInterface hands out the pointer without counting it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override {
        // The time is stored before the event is set, so a woken waiter never reads a value older
        // than the notification that woke it.
        listTime_ = Now();
        SetEvent(list_.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting setting) override {
        // Changes of other settings must not release WaitMask, or their time would be taken for
        // that of the mask.
        if (setting != kQvSet_SourceAudioMask) return S_OK;
        maskTime_ = Now();
        SetEvent(mask_.get());
        return S_OK;
    }
    // The time of the next notification, or -1 when none came.
    int64_t WaitList() { return WaitForSingleObject(list_.get(), kWaitMs) == WAIT_OBJECT_0 ? listTime_.load() : -1; }
    int64_t WaitMask() { return WaitForSingleObject(mask_.get(), kWaitMs) == WAIT_OBJECT_0 ? maskTime_.load() : -1; }
    // Drops signals left from an earlier round, so it has to run before the change being measured
    // is triggered. The stored times can stay, since they are read only after a new signal.
    void Reset() {
        ResetEvent(list_.get());
        ResetEvent(mask_.get());
    }

private:
    UniqueHandle list_, mask_;
    std::atomic<int64_t> listTime_{0}, maskTime_{0};
};

// A quiet qvstream process that stops when its input closes.
class Stream {
public:
    // Any early return leaves process_ empty, which Started() reports as false.
    Stream(unsigned number, const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0)) return;
        // The parent's copy of the read end is closed when the constructor returns; the child
        // keeps its inherited one.
        UniqueHandle childInput(read);
        input_.reset(write);
        // Both pipe ends were created inheritable. If the child also held the write end, closing
        // input_ here would never give it end of input and it would not stop.
        SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
        UniqueFile nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        std::wstring command = L"\"" + BesideSelf(L"qvstream.exe") + L"\" --quiet --number " + std::to_wstring(number) +
                               L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput.get();
        startup.hStdOutput = nul.get();
        startup.hStdError = nul.get();
        PROCESS_INFORMATION info{};
        if (!qvtest::StartProcess(command, true, 0, startup, info)) return;
        process_.reset(info.hProcess);
        UniqueHandle thread(info.hThread);
    }
    ~Stream() { Stop(); }
    bool Started() const { return static_cast<bool>(process_); }
    void Send(const std::string& line) {
        std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    // Starts the shutdown without waiting for it, so that main can be waiting for the registry
    // change while the process exits.
    void CloseInput() { input_.reset(); }
    // Input is closed first because that is what ends the process; termination is the fallback
    // after 15 s. Calling it again does nothing further, so the destructor may follow an explicit
    // Stop.
    void Stop() {
        input_.reset();
        if (!process_) return;
        if (WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 0xdead);  // our own child, by its handle
            WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
    }

private:
    UniqueHandle process_, input_;
};

struct Series {
    const char* name;
    std::vector<double> ms;
    // Nearest-rank percentile on a sorted copy, 0 for an empty series. The median of 25 samples is
    // index 12 (0.5 * 24 + 0.5 = 12.5, truncated); of 40 it is index 20, the upper of the two
    // middle values.
    double Percentile(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
        // The clamp only matters for p above 1; p = 1 already lands on the last element.
        return sorted[std::min(i, sorted.size() - 1)];
    }
    double Median() const { return Percentile(0.5); }
    double P95() const { return Percentile(0.95); }
};

void PrintRow(const Series& s) {
    std::printf("  %-44s %4zu %10.2f %10.2f\n", s.name, s.ms.size(), s.Median(), s.P95());
}

// A constant settle time shifts every percentile equally, so it is simply added to the raw
// figures. A raw median of 0.5 ms with 20 ms settle gives a floor of 20.5, and a control median of
// 30.75 a ratio of 1.50. The settle time also keeps the divisor above zero when a series is empty.
void PrintComparison(const char* what, const Series& control, const Series& raw, double settleMs) {
    const double floorMedian = raw.Median() + settleMs, floorP95 = raw.P95() + settleMs;
    std::printf("  %-44s      %10.2f %10.2f\n", "  floor: raw wake-up + settle", floorMedian, floorP95);
    std::printf("  %-44s      %10.2f %10.2f   (goal <= 1.50)\n", what, control.Median() / floorMedian,
                control.P95() / floorP95);
}

// Starts between 0x20000000 and 0x2fffffff depending on the tick count and is incremented before
// each use, so numbers do not repeat within a run. They stay below 2^31, so the cast to long in
// the key path below keeps the same digits.
unsigned g_number = (GetTickCount() & 0x0fffffffu) + 0x20000000u;

}  // namespace

// Exit code 0 means every measurement succeeded, 1 that the setup failed, 2 that at least one
// measurement failed.
int main() {
    // This thread spends the run blocked in waits and pumps no messages, which the multithreaded
    // apartment permits.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int failures = 0;
    {
        // The enclosing block releases the control before CoUninitialize runs.
        Microsoft::WRL::ComPtr<IQuorvelSettingsCOMCtrl> control;
        if (FAILED(CQuorvelSettingsCOMCtrl::CreateInstance(nullptr, IID_IQuorvelSettingsCOMCtrl,
                                                           reinterpret_cast<void**>(control.GetAddressOf())))) {
            std::fprintf(stderr, "cannot create the control\n");
            return 1;
        }
        TimingObserver observer;
        IQuorvelSettingsNativeObserver* p = &observer;
        control->SubscribeNative(&p);
        control->StartMonitoring();

        UniqueHkey visible;
        // KEY_READ includes the notify right that RegNotifyChangeKeyValue needs and the query
        // right that LastWriteTime needs.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, VisibleInstancesKeyPath(), 0, KEY_READ | KEY_WOW64_64KEY, visible.put()) !=
            ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot open VisibleInstances\n");
            return 1;
        }
        UniqueHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));

        Series rawRegister{"raw wake-up: subkey created"}, ctlRegister{"Register -> NotifyStreamListChange"};
        Series rawUnregister{"raw wake-up: subkey deleted"}, ctlUnregister{"Unregister -> NotifyStreamListChange"};
        for (int i = 0; i < kRegistrations; ++i) {
            observer.Reset();
            // Armed before the process starts, so the creation cannot be missed. It is
            // asynchronous, fires once per call, and covers only direct subkeys being created or
            // deleted.
            RegNotifyChangeKeyValue(visible.get(), FALSE, REG_NOTIFY_CHANGE_NAME, changed.get(), TRUE);
            Stream stream(++g_number, L"--invisible");
            if (!stream.Started()) {
                ++failures;
                break;
            }
            const bool woke = WaitForSingleObject(changed.get(), kWaitMs) == WAIT_OBJECT_0;
            const int64_t rawTime = Now();
            // Waiting for the raw wake-up first does not distort this figure, because the observer
            // took its time when it was called.
            const int64_t controlTime = observer.WaitList();
            const int64_t created = LastWriteTime(visible.get());
            // A failed round adds to neither series, so both keep the same number of samples.
            if (!woke || controlTime < 0) {
                ++failures;
                continue;
            }
            rawRegister.ms.push_back(Ms(rawTime - created));
            ctlRegister.ms.push_back(Ms(controlTime - created));
            Sleep(150);  // the stream's own writes after registering are over

            observer.Reset();
            RegNotifyChangeKeyValue(visible.get(), FALSE, REG_NOTIFY_CHANGE_NAME, changed.get(), TRUE);
            stream.CloseInput();
            const bool wokeAgain = WaitForSingleObject(changed.get(), kWaitMs) == WAIT_OBJECT_0;
            const int64_t rawGone = Now();
            const int64_t controlGone = observer.WaitList();
            const int64_t deleted = LastWriteTime(visible.get());
            // Waits for the process to exit only after the times are taken, so the next round
            // starts without it.
            stream.Stop();
            if (!wokeAgain || controlGone < 0) {
                ++failures;
                continue;
            }
            rawUnregister.ms.push_back(Ms(rawGone - deleted));
            ctlUnregister.ms.push_back(Ms(controlGone - deleted));
        }

        Series rawMask{"raw wake-up: mask written"}, ctlMask{"mask write -> Notify(SourceAudioMask)"};
        {
            observer.Reset();
            const unsigned number = ++g_number;
            Stream stream(number, L"--invisible");
            // The list notification shows that the stream has registered, so its subkey can be
            // opened below. A process that did not start skips the wait.
            if (!stream.Started() || observer.WaitList() < 0) ++failures;
            Sleep(300);
            UniqueHkey instance;
            const std::wstring path =
                std::wstring(VisibleInstancesKeyPath()) + L"\\" + std::to_wstring(static_cast<long>(number));
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, instance.put()) !=
                ERROR_SUCCESS)
                ++failures;
            // If the instance key could not be opened, no mask is sent and both mask series stay
            // empty.
            for (int i = 0; instance && i < kMaskWrites; ++i) {
                observer.Reset();
                RegNotifyChangeKeyValue(instance.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE);
                const int64_t sent = Now();
                // Masks run from 1 to 40 here and would return to 1 after 63, so they are never 0
                // and two consecutive writes always differ.
                stream.Send("mask " + std::to_string(1 + i % 63));
                const bool woke = WaitForSingleObject(changed.get(), kWaitMs) == WAIT_OBJECT_0;
                const int64_t rawTime = Now();
                const int64_t controlTime = observer.WaitMask();
                if (!woke || controlTime < 0) {
                    ++failures;
                    continue;
                }
                rawMask.ms.push_back(Ms(rawTime - sent));
                ctlMask.ms.push_back(Ms(controlTime - sent));
                Sleep(100);  // the watcher's write-back is over
            }
        }
        control->StopMonitoring();
        // The observer is destroyed before the control at the end of this block, so the control
        // has to let go of it first.
        control->UnsubscribeNative(&p);

        std::printf("Monitoring latencies (ms)\n");
        std::printf("  %-44s %4s %10s %10s\n", "path", "n", "median", "p95");
        PrintRow(rawRegister);
        PrintRow(ctlRegister);
        PrintComparison("ratio control / floor", ctlRegister, rawRegister, kListSettleMs);
        PrintRow(rawUnregister);
        PrintRow(ctlUnregister);
        PrintComparison("ratio control / floor", ctlUnregister, rawUnregister, kListSettleMs);
        PrintRow(rawMask);
        PrintRow(ctlMask);
        PrintComparison("ratio control / floor", ctlMask, rawMask, kFlagSettleMs);
        if (failures) std::printf("  %d measurements without a notification within %lu ms\n", failures, kWaitMs);
    }
    CoUninitialize();
    return failures ? 2 : 0;
}
