// What the control and its own threads share: the gate its threads enter it through and the
// record of each stream watcher. The threads themselves (the monitor thread that follows
// VisibleInstances and one watcher per stream instance that turns the instance's monitor
// change flags into notifications) are in control/monitoring.cpp; this header includes
// nothing of the control, so the control and the monitoring code both include it and not
// each other's.
//
// Lifetime rules, which every piece below serves:
// - A thread never uses a handle somebody else may close: it owns its events and its own
//   handle on the registry key it watches. A stream store or a watcher record may therefore
//   be destroyed while its thread is still running (after the stop wait,
//   kThreadStopWaitMs, ran out).
// - A thread calls into the control only while it holds a use of the control's ThreadGate.
//   The gate is a member of the control declared last, so it is destroyed first: its
//   destructor shuts the gate and waits until no thread holds a use, while everything a
//   call may reach (the object lock, the observer lists) still exists. A thread that finds
//   the gate shut ends without touching the control.
// - Stopping a watcher (signal, wait at most kThreadStopWaitMs, let go) never waits for the
//   object lock or for a call in progress, so it may run while a watcher waits for the lock
//   inside NotifyVisibility. A stopped watcher is detached: it makes no further calls.
// - Each thread is a worker thread (model/worker_thread.h): it holds a reference on the
//   module that holds its code and gives it up as it ends, so the DLL cannot be unloaded
//   under a thread that outlived its stop wait.
#pragma once

#include <windows.h>

#include <memory>

#include "model/handles.h"

namespace QuorvelSettings {

class CQuorvelSettingsStreamRegistry;
class CQuorvelSettingsCOMCtrl;

struct ThreadGateState;  // control/monitoring.cpp
struct WatcherShared;    // control/monitoring.cpp: what a watcher record and its thread share

class ThreadGate {
public:
    ThreadGate();
    ~ThreadGate();  // shuts the gate and waits until no thread is inside the control
    ThreadGate(const ThreadGate&) = delete;
    ThreadGate& operator=(const ThreadGate&) = delete;

    const std::shared_ptr<ThreadGateState>& State() const { return state_; }

private:
    std::shared_ptr<ThreadGateState> state_;
};

// One per watched stream instance, owned by the control's `watchers_` list.
struct WatcherRecord {
    CQuorvelSettingsCOMCtrl* control = nullptr;         // not owned
    CQuorvelSettingsStreamRegistry* stream = nullptr;   // not owned: names the watched instance
    DWORD threadId = 0;
    std::shared_ptr<WatcherShared> shared;              // events, key handle, detached flag
    UniqueHandle thread;

    WatcherRecord() = default;
    ~WatcherRecord();  // stops the thread when nobody did
    WatcherRecord(const WatcherRecord&) = delete;
    WatcherRecord& operator=(const WatcherRecord&) = delete;

    void SignalStop();
    // Waits for the thread until `deadline` (GetTickCount64), then detaches it and closes
    // the record's handles. Never waits for the thread it is called on.
    void Finish(ULONGLONG deadline);
};

}  // namespace QuorvelSettings
