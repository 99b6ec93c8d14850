// ValueCache: what a process last read of one settings key's values, kept coherent with every
// other process through the key's counter in the shared generation table.
//
// The protocol (tests/design/flag_model.py explores every interleaving of it):
// - A fill stamps the cache with the key's counter as read *before* the registry read. A read
//   whose counter still equals the stamp answers from the cache, with no registry call.
// - A change made through the cache bumps the counter after the registry call returned. A
//   process whose bump moves the counter from exactly its stamp was alone since it filled:
//   it keeps its cache, with what it just wrote, under the new stamp.
// - A writer that does not know the table (a registry editor, an older peer, a process killed
//   between its registry write and its bump) is heard through a change notification on every
//   cached key, armed before the first registry read it covers: the watch's thread re-reads
//   the entries valid at the current counter that were read since its last look, at once
//   (at most a few times every few milliseconds), and all
//   of them within 10 ms of the change, and bumps the counter when one of them differs from
//   the registry. When its bump moves the counter from exactly the stamp, what it read stays
//   valid under the bump. Echoes of the component's own writes,
//   whose bumps already came, differ in nothing and cost no bump. While a write of this
//   process is between its registry call and its bump, the look would only see that write:
//   it is put off until the bump, which wakes the watch's thread again.
//
// Every value write through the cache, and every foreign change a look finds, is entered in
// the change journal (store/journal.h), with the old value where the cache held it.
//
// Without the shared table every call goes straight to the registry.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/bank.h"
#include "model/handles.h"
#include "store/generation_table.h"
#include "store/journal.h"

namespace QuorvelSettings {

class KeyWatch;

// Which registry value of a settings key an entry holds.
inline constexpr int CacheIdOfValue(int setting) { return setting; }
// The entry of a setting's value (not a Count, not a flag word): what the journal enters.
inline constexpr bool IsValueId(int id) { return id >= 0 && id < kSettingCount; }
inline constexpr int CacheIdOfCount(int setting) { return kSettingCount + setting; }
inline constexpr int CacheIdOfFlags(int which) { return 2 * kSettingCount + which; }  // render, capture, monitor
inline constexpr int kCacheIds = 2 * kSettingCount + 3;

class ValueCache {
public:
    explicit ValueCache(HKEY key);  // not owned; the cache is off for a null key
    ~ValueCache();                  // stops the key's notification first
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // QueryRegistryValue's contract (store/value_query.h) for value `name`, entry `id`.
    LSTATUS Query(int id, const wchar_t* name, DWORD* type, void* data, DWORD* size);

    struct Write {
        int id;
        const wchar_t* name;  // static storage: entries keep the pointer
        DWORD type;
        const void* data;
        DWORD size;
    };
    // RegSetValueExW of each write in order (stopping at the first failure), then one bump.
    // The status of the last call made.
    LSTATUS Set(const Write* writes, size_t count);
    LSTATUS Set(const Write& write) { return Set(&write, 1); }
    // Anything else of the key changed (a value deleted, a copy made through another handle):
    // one bump, and the cache is re-read.
    void Changed();

    bool Enabled() const { return counter_ != nullptr; }

    // Another watch of this key in this process (a registered stream's change watcher) may
    // stand in for the cache's own, saving a second wake-up for every change of the key. It
    // must arm its notification again before it calls ExternalChange() after each change, as
    // the cache's own watch does before it looks. In order: PrepareExternalWatch(); arm the
    // other watch's first notification; FollowExternalWatch(). False when the cache keeps
    // its own watch (no timer could be made).
    bool PrepareExternalWatch();
    // From here on the other watch's changes are the cache's: its own watch goes, and what it
    // holds is read again (a change its own watch held off would otherwise be lost with it).
    void FollowExternalWatch();
    // A change of the key, after the other watch armed again: looked into a hold-off later,
    // coalesced with the changes until then. In-memory work only, so the caller may hold a lock.
    void ExternalChange();
    // The other watch stopped: the cache re-reads what it holds and watches on its own again.
    void EndExternalWatch();
    // Which settings key this is, for the change journal; null for a key of no settings.
    const JournalKey* Journaled() const { return journaled_ ? &journalKey_ : nullptr; }

private:
    struct Entry;
    static void OnKeyChanged(void* self);
    static bool IsLikelyEcho(void* self);
    static void CALLBACK OnTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER);
    static void CALLBACK OnHeldTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER);
    bool CreateTimers();
    Entry* Find(int id);   // under the lock; null when the id has no entry
    Entry* Place(int id);  // under the lock (exclusive); null when out of memory
    void Fill(int id, const wchar_t* name, uint64_t stamp, LSTATUS status, DWORD type, const void* data, DWORD size);
    void StartWatch();
    bool EnsureWatch();
    struct Held;    // an entry as a look copied it
    struct Looked {  // a registry value as a look read it
        LSTATUS status;
        DWORD type;
        const void* data;
        DWORD size;
    };
    bool LeaveLookToWriteInFlight();
    void DiffAgainstRegistry(bool readOnly);  // readOnly: only the entries read since the last look
    uint64_t BumpKeeping(uint64_t copied, const Held* held, size_t count, const Looked& read);
    void Keep(const Held& h, uint64_t stamp, const Looked& read);
    void KeepLocked(const Held& h, uint64_t stamp, const Looked& read);
    bool CounterMovesWithin(unsigned microseconds) const;
    void TakeOld(const Write* writes, size_t count, JournalValue* olds);

    HKEY key_;
    GenerationTable::Counter* counter_ = nullptr;
    bool journaled_ = false;  // a settings key: its value writes are entered in the journal
    JournalKey journalKey_;
    SRWLOCK lock_ = SRWLOCK_INIT;   // guards the entries, their stamp and the watch
    uint64_t stamp_ = ~0ull;        // the counter the entries of this epoch were read after
    uint64_t epoch_ = 1;            // entries of older epochs are void
    // Only the values this process touched have an entry: a stream key's cache holds a few
    // flag words and values, not one entry per setting.
    std::unique_ptr<uint16_t[]> slotOf_;  // kCacheIds: 1 + the index of the id's entry, or 0
    std::vector<Entry> entries_;
    std::atomic<long> writesInFlight_{0};  // Set calls between their registry call and their bump
    std::atomic<bool> lookOwed_{false};    // a look was put off while a write was in flight
    std::atomic<ULONGLONG> lastValueWriteUs_{0};  // NowMicroseconds() as the last value write began and bumped
    // The own watch: none yet, being started (reads meanwhile are not kept), or started (or
    // given up: without a timer or with watches off the counters alone keep the cache).
    static constexpr int kWatchNone = 0, kWatchStarting = 1, kWatchStarted = 2;
    std::atomic<int> watchState_{kWatchNone};
    bool followed_ = false;         // under lock_: another watch stands in for watch_
    PTP_TIMER timer_ = nullptr;     // the look at every entry, due after a change
    PTP_TIMER heldTimer_ = nullptr;  // followed: the look a hold-off after another watch's change
    std::atomic<bool> heldLookDue_{false};
    SRWLOCK lookLock_ = SRWLOCK_INIT;  // guards the three below; never taken by readers
    bool fullLookDue_ = false;      // the timer will look at every entry
    ULONGLONG spellStartMs_ = 0;    // the looks of the current spell of changes
    unsigned looksInSpell_ = 0;
    std::unique_ptr<KeyWatch> watch_;   // destroyed first (declared last)
};

namespace cache_testing {
// No key notifications in this module from now on: a test that must see the counters alone
// keep its caches coherent turns off the net that catches writers who do not bump.
void DisableKeyWatches();
// Called by every look at all entries once it copied them, before its registry reads.
void SetFullLookHook(void (*hook)());
}  // namespace cache_testing

}  // namespace QuorvelSettings
