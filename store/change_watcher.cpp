// The change watcher thread. See change_watcher.h for the lifetime rules.
#include "store/change_watcher.h"


#include <atomic>
#include <new>

#include "model/worker_thread.h"
#include "store/change_flags.h"
#include "store/generation_table.h"
#include "store/key_watch.h"
#include "store/process_owner.h"
#include "store/value_cache.h"

namespace QuorvelSettings {
namespace {

std::atomic<watcher_testing::ChangeWatcherHook> g_hook{nullptr};
std::atomic<long> g_liveStates{0};
std::atomic<long> g_detachedCopies{0};

constexpr DWORD kBatchOwnerCheckMs = 1000;
constexpr ULONGLONG kBatchOwnerReadDelayMs = 20;  // after a change: once for a whole burst

}  // namespace

// Co-owned by the ChangeWatcher and its thread; the last owner closes the handles.
struct ChangeWatcherShared {
    ChangeWatcherShared() { ++g_liveStates; }
    ~ChangeWatcherShared() { --g_liveStates; }
    ChangeWatcherShared(const ChangeWatcherShared&) = delete;
    ChangeWatcherShared& operator=(const ChangeWatcherShared&) = delete;

    CriticalSection bankLock;
    CSettingsBank* bank = nullptr;      // under bankLock; null once the owner stopped the watcher
    ValueCache* cache = nullptr;        // under bankLock, likewise: the owner's cache of the key
    uint64_t ownerCopies[2] = {0, 0};   // under bankLock; per device Render, Capture
    UniqueHkey key;                     // the watcher's own handle to the watched key
    KeyChangeWait events;
};

namespace {

// The two batch states of a client whose process has ended are cleared, as its EndBatchWrite
// would have done, and their flags raised so that the registering side reads them.
void ClearAbandonedBatch(ChangeWatcherShared& shared, const ProcessIdentity& owner) {
    ProcessIdentity now;
    if (!ReadProcessOwner(shared.key.get(), kBatchOwnerValue, now) || !(now == owner)) return;  // a new batch
    KeyFlags flags(shared.key.get());
    for (EQuorvelSetting s : {kQvSet_RenderBatchWriteState, kQvSet_CaptureBatchWriteState}) {
        const DWORD off = 0;
        if (RegSetValueExW(shared.key.get(), kCatalogue[s].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                           sizeof(off)) == ERROR_SUCCESS) {
            BumpKey(shared.key.get());  // the value, then the bump, then the flag
            flags.SetModified(s, kCatalogue[s], true);
        }
    }
    RegDeleteValueW(shared.key.get(), kBatchOwnerValue);
    BumpKey(shared.key.get());
}

void ArmNotification(ChangeWatcherShared& shared) {
    // Failures are ignored: the watcher then simply hears of no further change.
    shared.events.Arm(shared.key.get(), REG_NOTIFY_CHANGE_LAST_SET);
}

void WatchKey(ChangeWatcherShared& shared) {
    // A batch's owner, while one is recorded: looked at every kBatchOwnerCheckMs. Which owner
    // is recorded is read kBatchOwnerReadDelayMs after a change, once for a burst of changes
    // (the meters of a stream, a setting written into it), not once for each.
    ProcessIdentity batchOwner;
    bool batchOpen = false;
    bool ownerUnread = false;
    ULONGLONG ownerReadAt = 0;

    for (;;) {
        DWORD timeout = batchOpen ? kBatchOwnerCheckMs : INFINITE;
        if (ownerUnread) {
            const ULONGLONG now = GetTickCount64();
            timeout = ownerReadAt > now ? static_cast<DWORD>(ownerReadAt - now) : 0;
        }
        const KeyChangeWait::Woken woken = shared.events.Wait(timeout);
        if (woken == KeyChangeWait::Woken::Stopped) return;
        if (woken == KeyChangeWait::Woken::TimedOut) {
            if (ownerUnread) {
                ownerUnread = false;
                batchOpen = ReadProcessOwner(shared.key.get(), kBatchOwnerValue, batchOwner);
            } else if (ProcessHasEnded(batchOwner)) {
                ClearAbandonedBatch(shared, batchOwner);
                batchOpen = false;
            }
            continue;
        }

        // Re-arm before reading rather than after: a change that lands while we read is then
        // both read now and heard again, instead of being missed until the next change.
        ArmNotification(shared);

        uint64_t seen[2];
        {
            CriticalSectionLock lock(shared.bankLock);
            if (!shared.bank) return;  // detached: the owner has stopped us
            seen[0] = shared.ownerCopies[0];
            seen[1] = shared.ownerCopies[1];
            if (shared.cache) shared.cache->ExternalChange();  // armed again: the cache may look
        }
        // The flags first: the mirror they feed is what the audio side waits for. The batch
        // owner only sets the next wait's timeout, so it is read later.
        SettingSelection capture, render;
        const bool haveCapture = ReadFlagValue(shared.key.get(), kModifiedCaptureValue, capture) == kResult_NoError;
        const bool haveRender = ReadFlagValue(shared.key.get(), kModifiedRenderValue, render) == kResult_NoError;
        // Only the bits of each device's own settings: a stray bit would be found again and
        // again, since reading its setting clears it in another value.
        capture &= ControlFlagMask(kQvSetD_Capture);
        render &= ControlFlagMask(kQvSetD_Render);
        if (watcher_testing::ChangeWatcherHook hook = g_hook.load()) hook();
        {
            CriticalSectionLock lock(shared.bankLock);
            if (!shared.bank) {
                ++g_detachedCopies;
                return;
            }
            // A set the owner copied after our read is newer than ours: keep the owner's.
            if (haveCapture && seen[1] == shared.ownerCopies[1])
                shared.bank->Modified(kQvSetD_Capture, kQvSetC_Control) = capture;
            if (haveRender && seen[0] == shared.ownerCopies[0])
                shared.bank->Modified(kQvSetD_Render, kQvSetC_Control) = render;
        }
        if (!ownerUnread) {
            ownerUnread = true;
            ownerReadAt = GetTickCount64() + kBatchOwnerReadDelayMs;
        }
    }
}

// The thread's reference on the shared state is let go when WatchKey returns, before the
// thread gives up its module reference.
DWORD WINAPI WatcherThread(void* parameter) { return RunWorkerThread<ChangeWatcherShared>(parameter, WatchKey); }

}  // namespace

ChangeWatcher::ChangeWatcher(std::shared_ptr<ChangeWatcherShared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<ChangeWatcher> ChangeWatcher::Start(HKEY key, CSettingsBank& bank, ValueCache* cache) try {
    auto shared = std::make_shared<ChangeWatcherShared>();
    shared->bank = &bank;
    shared->cache = cache;
    // An independent handle: the owner's handle may be closed while our thread still runs. It
    // may set values too, to clear an abandoned batch; where it may not, it only reads.
    if (RegOpenKeyExW(key, L"", 0, KEY_READ | KEY_SET_VALUE, shared->key.put()) != ERROR_SUCCESS &&
        RegOpenKeyExW(key, L"", 0, KEY_READ, shared->key.put()) != ERROR_SUCCESS)
        return nullptr;
    if (FAILED(shared->events.Create())) return nullptr;

    std::unique_ptr<ChangeWatcher> watcher(new ChangeWatcher(shared));
    if (FAILED(StartWorkerThread(shared, WatcherThread, watcher->thread_, watcher->threadId_))) return nullptr;
    ArmNotification(*shared);
    return watcher;
} catch (const std::bad_alloc&) {
    return nullptr;
}

ChangeWatcher::~ChangeWatcher() { Stop(); }

bool ChangeWatcher::Stop() {
    if (!shared_) return true;
    shared_->events.SignalStop();
    const bool ended = AwaitWorkerEnd(thread_.get(), threadId_, GetTickCount64() + kThreadStopWaitMs);
    {
        CriticalSectionLock lock(shared_->bankLock);
        shared_->bank = nullptr;
        shared_->cache = nullptr;
    }
    thread_.reset();   // closing the handle does not end a late thread; it holds its own reference
    shared_.reset();
    threadId_ = 0;
    return ended;
}

CriticalSection& ChangeWatcher::BankLock() { return shared_->bankLock; }

void ChangeWatcher::NoteOwnerCopy(EQuorvelSettingDevice device) {
    if (device == kQvSetD_Render || device == kQvSetD_Capture) ++shared_->ownerCopies[device];
}

namespace watcher_testing {
void SetChangeWatcherHook(ChangeWatcherHook hook) { g_hook.store(hook); }
long LiveChangeWatcherStates() { return g_liveStates.load(); }
long DetachedChangeWatcherCopies() { return g_detachedCopies.load(); }
}  // namespace watcher_testing

}  // namespace QuorvelSettings
