// KeyWatch: a registry change notification on one key, served by a thread of the module's
// that waits for up to 63 watches at once, so that a process may watch hundreds of keys
// without a thread of its own for each. Not the system thread pool: there every change costs
// two more round trips to the server (the hand-over from the pool's waiting thread to a
// worker, and the wait's registration again), the echoes of a process's own writes included.
#pragma once

#include <windows.h>

#include <memory>

#include "model/handles.h"

namespace QuorvelSettings {

// Microseconds of the performance counter, what hold-offs and echo windows are timed with:
// the tick count's steps are too coarse on Windows (about 16 ms) for a hold-off of one.
ULONGLONG NowMicroseconds();

// Arms a one-shot notification of `filter` changes of `key` itself (not its subkeys) that
// signals `event`. Not tied to the calling thread where the system allows it (from Windows 8);
// older systems reject the flag, and their notification then also fires when the arming
// thread ends, which costs one needless look. ERROR_SUCCESS when armed.
LSTATUS ArmKeyNotification(HKEY key, DWORD filter, HANDLE event);

// The two events a thread of its own waits on while it follows a key: the key's change
// notification and its owner's stop (the change watcher of a stream, and a control's monitor
// and stream watchers). Both auto-reset. The thread's context holds it, so the events live as
// long as the thread, however late it ends.
class KeyChangeWait {
public:
    // Both events; the error of the call that failed.
    HRESULT Create();
    // The events of `other` again, through handles of this object's own (for an owner that
    // signals them after it let go of the thread's context).
    HRESULT Duplicate(const KeyChangeWait& other);

    // A one-shot notification of `filter` changes of `key` into the change event.
    LSTATUS Arm(HKEY key, DWORD filter) const { return ArmKeyNotification(key, filter, change_.get()); }

    enum class Woken { Changed, Stopped, TimedOut };
    // The next change or the stop, whichever comes first (the stop when both are there, so
    // that it wins over a stream of changes); a failed wait counts as the stop,
    // so that a thread whose handles are gone ends rather than spins.
    Woken Wait(DWORD timeoutMs = INFINITE) const;
    // Lets a burst of changes settle for `ms`; false when the stop came meanwhile.
    bool Settle(DWORD ms) const { return WaitForSingleObject(stop_.get(), ms) != WAIT_OBJECT_0; }

    void SignalStop() const { SetEvent(stop_.get()); }
    void SignalChange() const { SetEvent(change_.get()); }
    HANDLE ChangeEvent() const { return change_.get(); }
    explicit operator bool() const { return change_ && stop_; }

private:
    UniqueHandle change_;
    UniqueHandle stop_;
};

class KeyWatch {
public:
    using Callback = void (*)(void* context);

    // Watches `key` through a handle of its own (the caller may close theirs at once). After
    // each change, with the notification already armed again (so a change made meanwhile is
    // heard once more rather than missed), `onChange(context)` runs on the watch's thread;
    // calls of one watch never overlap, and one slow callback delays the others of its thread.
    // Null when the key cannot be opened, nothing can be armed or no thread can be started.
    //
    // With `holdOff`, asked on the watch's thread as each change arrives: true holds the
    // change off for kHoldOffMs, neither armed again nor called back meanwhile, so that the
    // echoes of a burst of the owner's own writes cost one wake-up and stay out of the way of
    // the calls that carry those writes to other processes. Changes made while it is held are
    // not lost: the notification armed afterwards precedes the callback, which looks at the key
    // as it is then.
    using HoldOff = bool (*)(void* context);
    static constexpr DWORD kHoldOffMs = 1;
    static std::unique_ptr<KeyWatch> Start(HKEY key, DWORD filter, Callback onChange, void* context,
                                           HoldOff holdOff = nullptr);

    // Returns once no callback runs or will run (at once on the watch's own thread).
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    // Runs the callback once more, as if the key had changed.
    void Signal() { SetEvent(event_.get()); }

    struct Group;  // the watches one thread waits for

private:
    friend class KeyWatchThread;
    KeyWatch() = default;
    void Fired();  // on the group's thread

    UniqueHkey key_;
    UniqueHandle event_;
    DWORD filter_ = 0;
    Callback onChange_ = nullptr;
    HoldOff holdOff_ = nullptr;
    void* context_ = nullptr;
    std::shared_ptr<Group> group_;
};

}  // namespace QuorvelSettings
