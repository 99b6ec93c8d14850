// The change watcher of a registered stream instance: a thread that waits
// for value changes of the stream's key and mirrors "ModifiedCapture" and "ModifiedRender"
// into the registering process's bank, so FindFirstModified needs no registry access.
//
// Lifetime: the thread may outlive its stop wait (kThreadStopWaitMs). Everything it touches lives in a reference-counted shared state that the
// thread co-owns: its own handle to the key (opened anew from the owner's key, so the
// owner may close its handle at once), both events and the bank lock. The only thing it
// does not own is the bank; the pointer to it is read and written only under the bank
// lock, and Stop() nulls it ("detached") before it returns, so a late thread never writes
// into a destroyed bank. The last owner of the shared state closes its handles.
//
// The bank lock also serialises the watcher's copies with the owner's accesses to the bank
// (the registry object takes it around every bank call while a watcher runs). It is held
// only for in-memory work, never across a registry call or a wait, so Stop() can always
// take it.
//
// Two deliberate choices: the thread re-arms the notification before it reads
// the flag values (a change landing during the read is then heard again, not lost), and a
// copy read before the owner's own SetModified copied a newer set of that device is dropped
// (per-device counters under the bank lock), so a late watcher never brings back a bit the
// owner just consumed. The first notification is armed by StartChangeWatcher on the owner's
// thread, not tied to it where the system allows (store/key_watch.h); elsewhere Windows
// signals the event if that thread ends, and the watcher then re-arms from its own thread.
#pragma once

#include <windows.h>

#include <memory>

#include "model/bank.h"
#include "model/handles.h"

namespace QuorvelSettings {

struct ChangeWatcherShared;
class ValueCache;

class ChangeWatcher {
public:
    // Creates the events and the thread and registers for the first notification on `key`.
    // Null when the key handle cannot be duplicated or an event or the thread cannot be
    // created (those failures are not reported; there is then simply no watcher). The thread
    // is a worker thread (model/worker_thread.h): it holds a reference on the module carrying
    // this code, so a host that frees that DLL while a late thread still runs does not unmap
    // the code under it.
    //
    // With `cache` (the owner's cache of the same key, prepared for it), each change is also
    // the cache's: after re-arming, the thread tells it (ValueCache::ExternalChange), so the
    // cache needs no notification of its own. Stop() detaches the cache as it does the bank.
    static std::unique_ptr<ChangeWatcher> Start(HKEY key, CSettingsBank& bank, ValueCache* cache = nullptr);

    ~ChangeWatcher();  // Stop()
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Signals the stop, waits for the thread at most kThreadStopWaitMs, detaches the bank
    // and lets go of the thread handle and the shared state. Idempotent. True when the thread
    // ended in time.
    bool Stop();

    // Held around every access of the owner to the bank while the watcher runs.
    CriticalSection& BankLock();

    // The owner copied the registry's set of `device` into the bank (under BankLock): a
    // watcher copy read from the registry before that copy is older and is dropped.
    void NoteOwnerCopy(EQuorvelSettingDevice device);

    DWORD ThreadId() const { return threadId_; }

private:
    explicit ChangeWatcher(std::shared_ptr<ChangeWatcherShared> shared);

    DWORD threadId_ = 0;
    std::shared_ptr<ChangeWatcherShared> shared_;  // events and the watcher's key handle
    UniqueHandle thread_;
};

namespace watcher_testing {
// Called by a watcher thread after it read the flag values and before it takes the bank
// lock to copy them; a test blocks in it to simulate a thread that outlives Stop().
using ChangeWatcherHook = void (*)();
void SetChangeWatcherHook(ChangeWatcherHook hook);
// Shared states alive in the process (each watcher and each still-running thread keeps one).
long LiveChangeWatcherStates();
// Copies a thread dropped because its owner had stopped it (detached) meanwhile.
long DetachedChangeWatcherCopies();
}  // namespace watcher_testing

}  // namespace QuorvelSettings
