#include "store/key_watch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "model/handles.h"
#include "model/result.h"
#include "model/worker_thread.h"

namespace QuorvelSettings {
namespace {
constexpr DWORD kThreadAgnostic = 0x10000000;  // REG_NOTIFY_THREAD_AGNOSTIC
}  // namespace

ULONGLONG NowMicroseconds() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<ULONGLONG>(now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency);
}

LSTATUS ArmKeyNotification(HKEY key, DWORD filter, HANDLE event) {
    if (!key || !event) return ERROR_INVALID_HANDLE;
    LSTATUS status = RegNotifyChangeKeyValue(key, FALSE, filter | kThreadAgnostic, event, TRUE);
    if (status == ERROR_INVALID_PARAMETER) status = RegNotifyChangeKeyValue(key, FALSE, filter, event, TRUE);
    return status;
}

HRESULT KeyChangeWait::Create() {
    change_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!change_) return LastErrorHresult();
    stop_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stop_) return LastErrorHresult();
    return S_OK;
}

HRESULT KeyChangeWait::Duplicate(const KeyChangeWait& other) {
    for (auto [from, to] : {std::pair{&other.change_, &change_}, std::pair{&other.stop_, &stop_}}) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), from->get(), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return LastErrorHresult();
        to->reset(copy);
    }
    return S_OK;
}

KeyChangeWait::Woken KeyChangeWait::Wait(DWORD timeoutMs) const {
    // The stop first: a wait for any answers the lowest signalled index, so a stop wins over
    // a stream of changes with no call of its own.
    const HANDLE events[2] = {stop_.get(), change_.get()};
    switch (WaitForMultipleObjects(2, events, FALSE, timeoutMs)) {
        case WAIT_OBJECT_0 + 1:
            return Woken::Changed;
        case WAIT_TIMEOUT:
            return Woken::TimedOut;
        default:  // the stop, or a wait that failed
            return Woken::Stopped;
    }
}

// ---- the watching threads ------------------------------------------------------------------
//
// Each group has one thread, which waits for the group's wake event and the events of up to
// 63 watches. Joining or leaving a group changes its list under the hub's lock and sets the
// wake event; a watch that leaves waits until the thread has taken the new list (so that its
// event is no longer waited on when it is closed) and has ended the watch's callback, unless
// it leaves from that very thread. A group whose last watch left ends its thread.

constexpr size_t kWatchesPerGroup = MAXIMUM_WAIT_OBJECTS - 1;

struct KeyWatch::Group {
    UniqueHandle wake;                 // auto-reset: the list changed
    std::vector<KeyWatch*> watches;    // under the hub's lock
    uint64_t listVersion = 0;          // one more at each change of the list
    uint64_t listTaken = 0;            // the version the thread waits with
    DWORD threadId = 0;
    bool ended = false;                // the thread left, and the group is no longer the hub's
};

namespace {

struct Hub {
    CriticalSection lock;
    ConditionVariable changed;  // a list taken, a callback ended
    std::vector<std::shared_ptr<KeyWatch::Group>> groups;
};

Hub& TheHub() {
    static Hub* hub = new Hub;  // never destroyed: a group's thread may outlive every static
    return *hub;
}

}  // namespace

class KeyWatchThread {
public:
    static DWORD WINAPI Run(void* param) {
        return RunWorkerThread<KeyWatch::Group>(param, [](KeyWatch::Group& group) { Loop(group); });
    }

private:
    // The changes held off, at most one per watch of the group: each watch is armed again and
    // called back once the first `due` (microseconds) came. No allocation on the thread.
    struct Held {
        KeyWatch* watch;
        ULONGLONG due;
    };
    struct HeldList {
        Held items[kWatchesPerGroup];
        size_t count = 0;
        Held* begin() { return items; }
        Held* end() { return items + count; }
        bool empty() const { return count == 0; }
        void add(KeyWatch* watch, ULONGLONG due) {
            if (count < kWatchesPerGroup) items[count++] = {watch, due};
        }
        void remove(Held* at) { *at = items[--count]; }
        template <typename Pred>
        void removeIf(Pred pred) {
            for (size_t i = 0; i < count;)
                if (pred(items[i]))
                    items[i] = items[--count];
                else
                    ++i;
        }
    };

    static void Loop(KeyWatch::Group& group) {
        Hub& hub = TheHub();
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        KeyWatch* watches[MAXIMUM_WAIT_OBJECTS];
        HeldList held;
        for (;;) {
            DWORD count = 1;
            {
                CriticalSectionLock lock(hub.lock);
                if (group.watches.empty()) {  // the last one left: so does the thread
                    group.ended = true;
                    auto& groups = hub.groups;
                    for (auto it = groups.begin(); it != groups.end(); ++it)
                        if (it->get() == &group) {
                            groups.erase(it);
                            break;
                        }
                    hub.changed.notifyAll();
                    return;
                }
                handles[0] = group.wake.get();
                for (KeyWatch* w : group.watches) {
                    watches[count] = w;
                    handles[count++] = w->event_.get();
                }
                group.listTaken = group.listVersion;
                // A watch that left is no longer held for.
                held.removeIf([&](const Held& h) { return !Listed(group, h.watch); });
                hub.changed.notifyAll();
            }
            DWORD timeout = INFINITE;
            if (!held.empty()) {
                const ULONGLONG now = NowMicroseconds();
                ULONGLONG due = held.items[0].due;
                for (const Held& h : held) due = std::min(due, h.due);
                timeout = due > now ? static_cast<DWORD>((due - now + 999) / 1000) : 0;  // rounded up
            }
            const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (woken == WAIT_TIMEOUT || (woken == WAIT_OBJECT_0 && !held.empty())) {
                RunDue(hub, group, held);
                continue;
            }
            if (woken < WAIT_OBJECT_0 + 1 || woken >= WAIT_OBJECT_0 + count) {
                if (woken == WAIT_FAILED) Sleep(1);  // never spin on a wait that keeps failing
                continue;
            }
            KeyWatch* fired = watches[woken - WAIT_OBJECT_0];
            if (!StillListed(hub, group, fired)) continue;
            // Signalled while held (Signal()): it runs now, like any change.
            Held* wasHeld = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.watch == fired; });
            if (wasHeld != held.end()) {
                held.remove(wasHeld);
            } else if (fired->holdOff_ && fired->holdOff_(fired->context_)) {
                held.add(fired, NowMicroseconds() + KeyWatch::kHoldOffMs * 1000);
                continue;
            }
            fired->Fired();
        }
    }

    static bool Listed(const KeyWatch::Group& group, const KeyWatch* watch) {
        return std::find(group.watches.begin(), group.watches.end(), watch) != group.watches.end();
    }

    // A watch that left since the list was taken is not called (it waits until the list is
    // taken again, so the pointer is still its own).
    static bool StillListed(Hub& hub, const KeyWatch::Group& group, const KeyWatch* watch) {
        CriticalSectionLock lock(hub.lock);
        return group.listTaken == group.listVersion || Listed(group, watch);
    }

    // Once the first held watch's time came, arms and calls back every held watch: one
    // wake-up for all the echoes of a burst, rather than one each.
    static void RunDue(Hub& hub, const KeyWatch::Group& group, HeldList& held) {
        const ULONGLONG now = NowMicroseconds();
        if (std::none_of(held.begin(), held.end(), [&](const Held& h) { return h.due <= now; })) return;
        const HeldList due = held;  // a callback may end watches; the list is taken again after
        held.count = 0;
        for (size_t i = 0; i < due.count; ++i)
            if (StillListed(hub, group, due.items[i].watch)) due.items[i].watch->Fired();
    }
};

std::unique_ptr<KeyWatch> KeyWatch::Start(HKEY key, DWORD filter, Callback onChange, void* context, HoldOff holdOff) {
    if (!key || !onChange) return nullptr;
    std::unique_ptr<KeyWatch> watch(new KeyWatch);
    if (RegOpenKeyExW(key, L"", 0, KEY_NOTIFY | KEY_WOW64_64KEY, watch->key_.put()) != ERROR_SUCCESS)
        return nullptr;
    watch->event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!watch->event_) return nullptr;
    watch->filter_ = filter;
    watch->onChange_ = onChange;
    watch->holdOff_ = holdOff;
    watch->context_ = context;
    if (ArmKeyNotification(watch->key_.get(), filter, watch->event_.get()) != ERROR_SUCCESS) return nullptr;

    Hub& hub = TheHub();
    CriticalSectionLock lock(hub.lock);
    for (const auto& group : hub.groups)
        if (group->watches.size() < kWatchesPerGroup) watch->group_ = group;
    if (!watch->group_) {
        auto group = std::make_shared<Group>();
        group->wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        UniqueHandle thread;
        if (!group->wake || FAILED(StartWorkerThread(group, &KeyWatchThread::Run, thread, group->threadId)))
            return nullptr;
        hub.groups.push_back(group);
        watch->group_ = std::move(group);
    }
    watch->group_->watches.push_back(watch.get());
    ++watch->group_->listVersion;
    SetEvent(watch->group_->wake.get());
    return watch;
}

// Armed again before the callback looks, so a change made while it looks fires once more.
void KeyWatch::Fired() {
    ArmKeyNotification(key_.get(), filter_, event_.get());
    onChange_(context_);
}

KeyWatch::~KeyWatch() {
    if (!group_) return;
    Hub& hub = TheHub();
    Group& group = *group_;
    CriticalSectionLock lock(hub.lock);
    auto& list = group.watches;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == this) {
            list.erase(it);
            break;
        }
    const uint64_t version = ++group.listVersion;
    SetEvent(group.wake.get());
    if (group.threadId == GetCurrentThreadId()) return;  // from a callback: the thread calls this watch no more
    // Taking a list ends the callback the thread ran before, and the new list lacks this watch.
    hub.changed.wait(hub.lock, [&] { return group.ended || group.listTaken >= version; });
}

}  // namespace QuorvelSettings
