// Monitoring of the stream instances: StartMonitoring and StopMonitoring, the monitor thread
// that follows the subkeys of VisibleInstances and the ends of the streams' registering
// processes (a killed stream leaves its key behind), and the per-instance watchers that report
// visibility and source-mask changes of a stream. The lifetime rules are in control_threads.h.
#include "control/control_threads.h"

#include <memory>
#include <utility>

#include "control/com_object.h"
#include "control/control.h"
#include "control/error_info.h"
#include "model/worker_thread.h"
#include "store/change_flags.h"

namespace QuorvelSettings {

struct ThreadGateState {
    CriticalSection lock;
    ConditionVariable idle;
    bool shut = false;   // the control is going away: no thread may enter any more
    unsigned users = 0;  // threads inside a call on the control
};

struct WatcherShared {
    std::shared_ptr<ThreadGateState> gate;
    IQuorvelSettingsCOMCtrl* control = nullptr;  // called only while holding a use of `gate`
    UniqueHkey key;                              // the watcher's own handle on the instance key
    std::unique_ptr<KeyFlags> flags;             // the change flags of `key`
    KeyChangeWait events;
    bool detached = false;  // guarded by gate->lock: the record was stopped, no more calls
};

namespace {

constexpr DWORD kMonitorSettleMs = 20;
constexpr DWORD kWatcherSettleMs = 50;

// What the monitor thread works with; nothing here belongs to the control.
struct MonitorShared {
    std::shared_ptr<ThreadGateState> gate;
    CQuorvelSettingsCOMCtrl* control = nullptr;  // used only while holding a use of `gate`
    UniqueHkey key;                              // own handle on VisibleInstances; may be null
    KeyChangeWait events;                        // duplicates of the control's two events
};

// A thread inside a call on the control: held for the duration of the call.
class GateUse {
public:
    GateUse(ThreadGateState& gate, const bool* detached) : gate_(gate) {
        CriticalSectionLock lock(gate_.lock);
        if (gate_.shut || (detached && *detached)) return;
        ++gate_.users;
        held_ = true;
    }
    ~GateUse() {
        if (!held_) return;
        CriticalSectionLock lock(gate_.lock);
        if (--gate_.users == 0) gate_.idle.notifyAll();
    }
    GateUse(const GateUse&) = delete;
    GateUse& operator=(const GateUse&) = delete;
    explicit operator bool() const { return held_; }

private:
    ThreadGateState& gate_;
    bool held_ = false;
};

void WatchInstance(WatcherShared& w) {
    for (;;) {
        if (w.events.Wait() != KeyChangeWait::Woken::Changed) return;
        if (!w.events.Settle(kWatcherSettleMs)) return;
        // Writes back only when a bit was taken: every write wakes every watcher of the key, so
        // an unchanged write-back would keep two monitoring controls waking each other.
        const KeyFlags::MonitorFlags flags = w.flags->TakeMonitorFlags();
        if (flags.visibility || flags.sourceMask) {
            GateUse use(*w.gate, &w.detached);
            if (!use) return;
            if (flags.visibility) w.control->NotifyVisibility();
            if (flags.sourceMask) w.control->Notify(kQvSet_SourceAudioMask);
        }
        // Armed again only now, so that the write-back above does not wake this watcher.
        w.events.Arm(w.key.get(), REG_NOTIFY_CHANGE_LAST_SET);
    }
}

DWORD WINAPI WatcherThreadProc(void* param) { return RunWorkerThread<WatcherShared>(param, WatchInstance); }

}  // namespace

// ---- the gate and the watcher records -----------------------------------------------------

ThreadGate::ThreadGate() : state_(std::make_shared<ThreadGateState>()) {}

ThreadGate::~ThreadGate() {
    CriticalSectionLock lock(state_->lock);
    state_->shut = true;
    state_->idle.wait(state_->lock, [this] { return state_->users == 0; });
}

WatcherRecord::~WatcherRecord() {
    if (!shared && !thread) return;
    SignalStop();
    Finish(GetTickCount64() + kThreadStopWaitMs);
}

void WatcherRecord::SignalStop() {
    if (shared && shared->events) shared->events.SignalStop();
}

void WatcherRecord::Finish(ULONGLONG deadline) {
    // A watcher that stops itself (an observer called from it dropped its stream) does not
    // wait for its own end.
    AwaitWorkerEnd(thread.get(), threadId, deadline);
    if (shared) {
        CriticalSectionLock lock(shared->gate->lock);
        shared->detached = true;
    }
    shared.reset();
    thread.reset();
}

// ---- the control's side ---------------------------------------------------------------

void CQuorvelSettingsCOMCtrl::StopWatchers(std::vector<std::unique_ptr<WatcherRecord>>& records) {
    // All are signalled first, so that together they take at most one stop wait.
    for (auto& record : records)
        if (record) record->SignalStop();
    const ULONGLONG deadline = GetTickCount64() + kThreadStopWaitMs;
    for (auto& record : records)
        if (record) record->Finish(deadline);
    records.clear();
}

HRESULT CQuorvelSettingsCOMCtrl::StartWatcher(CQuorvelSettingsStreamRegistry* stream) {
    if (!stream) return E_POINTER;
    CQuorvelSettingsStreamRegistry* store = nullptr;
    if (stream->GetStreamStore(store) != kResult_NoError || !store || !store->InstanceKey()) return E_UNEXPECTED;

    auto shared = std::make_shared<WatcherShared>();
    shared->gate = threadGate_.State();
    shared->control = Self();
    // A handle of the watcher's own: the stream store closes its key when it is dropped.
    const LSTATUS status =
        RegOpenKeyExW(store->InstanceKey(), L"", 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_NOTIFY, shared->key.put());
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    shared->flags = std::make_unique<KeyFlags>(shared->key.get());
    HRESULT hr = shared->events.Create();
    if (FAILED(hr)) return hr;

    auto record = std::make_unique<WatcherRecord>();
    record->control = this;
    record->stream = stream;
    record->shared = shared;
    watchers_.reserve(watchers_.size() + 1);  // the push below cannot fail once the thread runs
    hr = StartWorkerThread(shared, &WatcherThreadProc, record->thread, record->threadId);
    if (FAILED(hr)) return hr;
    shared->events.Arm(shared->key.get(), REG_NOTIFY_CHANGE_LAST_SET);
    watchers_.push_back(std::move(record));
    return S_OK;
}

DWORD WINAPI CQuorvelSettingsCOMCtrl::MonitorThreadProc(void* param) {
    return RunWorkerThread<MonitorShared>(param, [](MonitorShared& m) {
        for (;;) {
            if (m.events.Wait() != KeyChangeWait::Woken::Changed) return;
            if (!m.events.Settle(kMonitorSettleMs)) return;
            {
                GateUse use(*m.gate, nullptr);
                if (!use) return;
                try {
                    m.control->MonitorRefresh();
                } catch (...) {
                    // Out of memory in the middle of a refresh: the next change tries again.
                }
            }
            m.events.Arm(m.key.get(), REG_NOTIFY_CHANGE_NAME);
        }
    });
}

void CQuorvelSettingsCOMCtrl::MonitorRefresh() {
    RefreshInstanceList(AfterRefresh::kBroadcastChanges, [&](auto& refresh) {
        // A monitor thread that outlived its StopMonitoring leaves the list alone: the
        // control may be releasing its instances and its key by now.
        if (!monitoring_ || monitorThreadId_ != GetCurrentThreadId()) return S_FALSE;
        // Every wake-up looks at the registrars: the end of one is among the things that wake
        // this thread, and nobody may write to have a dead stream noticed.
        nextRegistrarCheck_ = 0;
        refresh();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::StartMonitoring() {
    return ControlCall([&]() -> HRESULT {
        // Quiet: starting reports nothing by itself; the monitor thread reports what changes
        // from here on.
        return RefreshInstanceList(AfterRefresh::kQuiet, [&](auto& refresh) -> HRESULT {
            if (monitoring_) return E_UNEXPECTED;

            // Everything that may fail comes first: a failed start leaves the control as it was.
            auto monitor = std::make_shared<MonitorShared>();
            monitor->gate = threadGate_.State();
            monitor->control = this;
            KeyChangeWait events;
            HRESULT hr = events.Create();
            if (SUCCEEDED(hr)) hr = monitor->events.Duplicate(events);
            if (FAILED(hr)) return hr;
            if (visibleInstancesKey_)
                RegOpenKeyExW(visibleInstancesKey_.get(), L"", 0, KEY_NOTIFY | KEY_ENUMERATE_SUB_KEYS,
                              monitor->key.put());
            // Armed before the refresh below, so that a stream registering in between is
            // not missed: at worst the thread's first refresh finds nothing new.
            events.Arm(monitor->key.get(), REG_NOTIFY_CHANGE_NAME);

            refresh();  // starts no watcher: not monitoring yet
            // The thread refreshes only once it finds itself the monitor thread, after the
            // object lock is released.
            UniqueHandle thread;
            DWORD id = 0;
            hr = StartWorkerThread(std::move(monitor), &MonitorThreadProc, thread, id);
            if (FAILED(hr)) return hr;

            monitorEvents_ = std::move(events);
            monitorThread_ = std::move(thread);
            monitorThreadId_ = id;
            // One watcher per instance: instances kept from an earlier monitoring still have
            // theirs. The end of any instance's registrar wakes this monitor thread.
            for (auto& instance : instances_) {
                bool watched = false;
                for (auto& record : watchers_) watched = watched || record->stream == instance.get();
                if (!watched) StartWatcher(instance.get());
                instance->SignalWhenRegistrarEnds(monitorEvents_.ChangeEvent());
            }
            monitoring_ = true;
            return S_OK;
        });
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::StopMonitoring() {
    return ControlCall([&]() -> HRESULT {
        UniqueHandle thread;
        KeyChangeWait events;
        DWORD id = 0;
        {
            CriticalSectionLock lock(objectLock_);
            if (!monitoring_) return E_UNEXPECTED;
            monitoring_ = false;
            thread = std::move(monitorThread_);
            id = std::exchange(monitorThreadId_, 0);
            events = std::move(monitorEvents_);
        }
        if (events) events.SignalStop();
        // Not on the monitor thread itself (an observer called from it): it ends on its own.
        AwaitWorkerEnd(thread.get(), id, GetTickCount64() + kThreadStopWaitMs);
        return S_OK;
    });
}

}  // namespace QuorvelSettings
