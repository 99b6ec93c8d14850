#include "store/value_cache.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "store/change_flags.h"
#include "store/key_watch.h"
#include "store/value_query.h"

namespace QuorvelSettings {
namespace {

// Holds an SRW lock, shared or exclusive, for its lifetime.
template <bool Exclusive>
class SrwHold {
public:
    explicit SrwHold(SRWLOCK& lock) : lock_(lock) {
        if constexpr (Exclusive)
            AcquireSRWLockExclusive(&lock_);
        else
            AcquireSRWLockShared(&lock_);
    }
    ~SrwHold() {
        if constexpr (Exclusive)
            ReleaseSRWLockExclusive(&lock_);
        else
            ReleaseSRWLockShared(&lock_);
    }
    SrwHold(const SrwHold&) = delete;
    SrwHold& operator=(const SrwHold&) = delete;

private:
    SRWLOCK& lock_;
};
using SharedLock = SrwHold<false>;
using ExclusiveLock = SrwHold<true>;

constexpr DWORD kInlineBytes = 32;  // scalars, Counts and flag words need no block of their own
constexpr unsigned kBumpGraceMicroseconds = 20;
constexpr ULONGLONG kLookSpellMs = 10;
constexpr unsigned kLooksPerSpell = 8;
constexpr ULONGLONG kFullLookDelayMs = 10;
constexpr ULONGLONG kEchoWindowMicroseconds = 1000;  // a change this soon after a value write is held off

// Sets a thread-pool timer to fire once, `ms` from now.
void FireOnceIn(PTP_TIMER timer, ULONGLONG ms) {
    const LONGLONG due = -static_cast<LONGLONG>(ms) * 10000;  // relative, 100 ns units
    FILETIME when{static_cast<DWORD>(due & 0xFFFFFFFF), static_cast<DWORD>(static_cast<ULONGLONG>(due) >> 32)};
    SetThreadpoolTimer(timer, &when, 0, 0);
}

// Cancels a timer, waits for a callback of it that runs, and closes it.
void CloseTimer(PTP_TIMER timer) {
    if (!timer) return;
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    CloseThreadpoolTimer(timer);
}

std::atomic<bool> g_watchesOff{false};
std::atomic<void (*)()> g_fullLookHook{nullptr};

}  // namespace

// One registry value as last read or written: missing (ERROR_FILE_NOT_FOUND) or its type
// and bytes.
struct ValueCache::Entry {
    int id = -1;
    uint64_t epoch = 0;
    const wchar_t* name = nullptr;
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    DWORD size = 0;
    BYTE small[kInlineBytes];
    HeapBlock<BYTE> big;
    // Read since the last look: a look compares these first, so that a foreign change of a
    // value a client reads over and over is found after one registry call, not after all.
    mutable uint8_t hot = 0;

    const BYTE* bytes() const { return size <= kInlineBytes ? small : big.get(); }
    bool Hold(const wchar_t* valueName, LSTATUS s, DWORD t, const void* data, DWORD n) {
        name = valueName;
        status = s;
        type = t;
        size = 0;
        if (s != ERROR_SUCCESS) return true;
        if (n > kInlineBytes) {
            if (!big.allocate(n)) return false;
        } else {
            big.reset();
        }
        if (n) std::memcpy(n <= kInlineBytes ? small : big.get(), data, n);
        size = n;
        return true;
    }
};

ValueCache::ValueCache(HKEY key) : key_(key) {
    if (!key_) return;
    GenerationTable* table = GenerationTable::Shared();
    if (!table) return;
    wchar_t name[1025];
    const bool named = QueryKeyName(key_, name, std::size(name));
    counter_ = table->CounterOf(HashKeyPath(named ? name : L""));  // as HashKeyName(key_)
    journaled_ = named && JournalKeyOfName(name, journalKey_);
}

// Only the values of settings are journaled (not Counts, not flag words); an old value is
// known when the cache holds it valid.
void ValueCache::TakeOld(const Write* writes, size_t count, JournalValue* olds) {
    const uint64_t now = GenerationTable::Read(counter_);
    SharedLock lock(lock_);
    if (stamp_ != now || !slotOf_) return;
    for (size_t i = 0; i < count; ++i) {
        const int id = writes[i].id;
        if (!IsValueId(id) || !slotOf_[id]) continue;
        const Entry& e = entries_[slotOf_[id] - 1];
        if (e.epoch == epoch_ && e.status == ERROR_SUCCESS) olds[i] = JournalValueOf(e.type, e.bytes(), e.size);
    }
}

ValueCache::~ValueCache() {
    std::unique_ptr<KeyWatch> watch;
    {
        ExclusiveLock lock(lock_);
        watch = std::move(watch_);
        followed_ = false;
    }
    watch.reset();  // no notification schedules a look from here on
    CloseTimer(heldTimer_);  // before the other: its callback may set the other
    CloseTimer(timer_);
}

LSTATUS ValueCache::Query(int id, const wchar_t* name, DWORD* type, void* data, DWORD* size) {
    if (!counter_ || id < 0 || id >= kCacheIds || !size) return QueryRegistryValue(key_, name, type, data, size);
    const uint64_t stamp = GenerationTable::Read(counter_);
    {
        SharedLock lock(lock_);
        if (stamp_ == stamp) {
            const Entry* found = Find(id);
            if (found && found->epoch == epoch_) {
                const Entry& e = *found;
                if (!__atomic_load_n(&e.hot, __ATOMIC_RELAXED)) __atomic_store_n(&e.hot, 1, __ATOMIC_RELAXED);
                if (e.status != ERROR_SUCCESS) return e.status;
                if (type) *type = e.type;
                if (data && *size < e.size) {
                    *size = e.size;
                    return ERROR_MORE_DATA;
                }
                if (data && e.size) std::memcpy(data, e.bytes(), e.size);
                *size = e.size;
                return ERROR_SUCCESS;
            }
        }
    }
    const bool watched = EnsureWatch();
    DWORD got = REG_NONE;
    const LSTATUS status = QueryRegistryValue(key_, name, &got, data, size);
    flag_testing::Reach(flag_testing::Point::CacheReadValue);
    if (type) *type = got;
    // Only a whole value or a missing one is kept: a length alone tells nothing of the bytes.
    if (!watched) return status;
    if ((status == ERROR_SUCCESS && (data || *size == 0)) || status == ERROR_FILE_NOT_FOUND)
        Fill(id, name, stamp, status, got, data, status == ERROR_SUCCESS ? *size : 0);
    return status;
}

void ValueCache::Fill(int id, const wchar_t* name, uint64_t stamp, LSTATUS status, DWORD type, const void* data,
                      DWORD size) {
    ExclusiveLock lock(lock_);
    if (stamp_ != stamp) {  // a new stamp voids every entry of the old one
        ++epoch_;
        stamp_ = stamp;
    }
    Entry* e = Place(id);
    if (!e) return;
    e->epoch = e->Hold(name, status, type, data, size) ? epoch_ : 0;
    e->hot = 1;
}

// The watch is armed before the first registry read it covers: a foreign change between that
// read and the arming would otherwise go unheard, and the entry stay as it was read. False
// while another thread is starting the watch: that read is not kept.
bool ValueCache::EnsureWatch() {
    int state = watchState_.load(std::memory_order_acquire);
    if (state == kWatchStarted) return true;
    if (state == kWatchStarting || !watchState_.compare_exchange_strong(state, kWatchStarting)) return false;
    StartWatch();
    int starting = kWatchStarting;  // EndExternalWatch may have reset it meanwhile
    watchState_.compare_exchange_strong(starting, kWatchStarted, std::memory_order_release);
    return true;
}

LSTATUS ValueCache::Set(const Write* writes, size_t count) {
    // The old values, for the journal: what the cache holds now, before the registry changes.
    constexpr size_t kJournaledWrites = 2;  // a value and its Count
    JournalValue olds[kJournaledWrites];
    const bool journal = journaled_ && count <= kJournaledWrites && JournalOn();
    if (journal) TakeOld(writes, count, olds);
    bool values = false;  // a value among the writes, not a reader consuming its flag
    for (size_t i = 0; i < count && !values; ++i) values = IsValueId(writes[i].id);
    if (counter_) ++writesInFlight_;
    if (values) lastValueWriteUs_.store(NowMicroseconds());  // its echo may come before the bump
    LSTATUS status = ERROR_SUCCESS;
    size_t done = 0;
    for (; done < count; ++done) {
        const Write& w = writes[done];
        status = RegSetValueExW(key_, w.name, 0, w.type, static_cast<const BYTE*>(w.data), w.size);
        if (status != ERROR_SUCCESS) break;
    }
    if (!counter_) return status;
    flag_testing::Reach(flag_testing::Point::CacheWroteValue);
    const uint64_t now = GenerationTable::Bump(counter_);
    if (values) lastValueWriteUs_.store(NowMicroseconds());
    if (journal)
        for (size_t i = 0; i < done; ++i) {
            const Write& w = writes[i];
            if (!IsValueId(w.id)) continue;
            JournalChange(journalKey_, w.id, w.type, olds[i], JournalValueOf(w.type, w.data, w.size), false);
        }
    ExclusiveLock lock(lock_);
    if (--writesInFlight_ == 0 && lookOwed_.exchange(false)) {
        // A change notification came meanwhile and its look was put off: it may have been
        // another writer's. Look again now that this write's bump is made.
        if (watch_)
            watch_->Signal();
        else if (followed_)
            ExternalChange();
    }
    if (stamp_ != now - 1 || status != ERROR_SUCCESS || !slotOf_) return status;
    // Nobody bumped since the stamp: the entries still hold the key as it is, plus these writes.
    stamp_ = now;
    for (size_t i = 0; i < count; ++i) {
        const Write& w = writes[i];
        if (w.id < 0 || w.id >= kCacheIds) continue;
        if (Entry* e = Place(w.id)) e->epoch = e->Hold(w.name, ERROR_SUCCESS, w.type, w.data, w.size) ? epoch_ : 0;
    }
    return status;
}

ValueCache::Entry* ValueCache::Find(int id) {
    if (!slotOf_ || !slotOf_[id]) return nullptr;
    return &entries_[slotOf_[id] - 1];
}

ValueCache::Entry* ValueCache::Place(int id) {
    if (Entry* e = Find(id)) return e;
    if (!slotOf_) {
        slotOf_.reset(new (std::nothrow) uint16_t[kCacheIds]());
        if (!slotOf_) return nullptr;
    }
    try {
        entries_.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    entries_.back().id = id;
    slotOf_[id] = static_cast<uint16_t>(entries_.size());
    return &entries_.back();
}

void ValueCache::Changed() {
    if (counter_) GenerationTable::Bump(counter_);
}

// The timers are made once, on the owner's thread, and live as long as the cache.
bool ValueCache::CreateTimers() {
    PTP_TIMER timer = nullptr, held = nullptr;
    {
        SharedLock lock(lock_);
        if (timer_ && heldTimer_) return true;
    }
    timer = CreateThreadpoolTimer(&ValueCache::OnTimer, this, nullptr);
    held = CreateThreadpoolTimer(&ValueCache::OnHeldTimer, this, nullptr);
    ExclusiveLock lock(lock_);
    for (auto [made, into] : {std::pair{timer, &timer_}, std::pair{held, &heldTimer_}}) {
        if (made && !*into) {
            *into = made;
        } else if (made) {
            CloseThreadpoolTimer(made);
        }
    }
    return timer_ && heldTimer_;
}

void ValueCache::StartWatch() {
    if (g_watchesOff.load()) return;
    // Without a timer a look could not be put off: no watch, as without the table.
    if (!CreateTimers()) return;
    auto watch = KeyWatch::Start(key_, REG_NOTIFY_CHANGE_LAST_SET, &ValueCache::OnKeyChanged, this, &ValueCache::IsLikelyEcho);
    ExclusiveLock lock(lock_);
    if (!followed_) watch_ = std::move(watch);  // else another watch came meanwhile: this one goes
}

bool ValueCache::PrepareExternalWatch() { return counter_ && !g_watchesOff.load() && CreateTimers(); }

void ValueCache::FollowExternalWatch() {
    std::unique_ptr<KeyWatch> own;
    {
        ExclusiveLock lock(lock_);
        if (!heldTimer_) return;  // not prepared: the own watch stays
        own = std::move(watch_);
        followed_ = true;
        watchState_.store(kWatchStarted);
        ++epoch_;  // what the own watch may have held off is read again
    }
    own.reset();  // waits for a callback of its that still runs
}

void ValueCache::ExternalChange() {
    if (!heldTimer_ || heldLookDue_.exchange(true)) return;  // one look for the changes until it runs
    FireOnceIn(heldTimer_, KeyWatch::kHoldOffMs);
}

void ValueCache::EndExternalWatch() {
    ExclusiveLock lock(lock_);
    if (!followed_) return;
    followed_ = false;
    watchState_.store(kWatchNone);  // the next registry read starts the own watch
    ++epoch_;
    stamp_ = ~0ull;  // nor does a write keep entries valid before then
}

void CALLBACK ValueCache::OnHeldTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
    auto* cache = static_cast<ValueCache*>(self);
    cache->heldLookDue_.store(false);  // a change from here on is looked into once more
    OnKeyChanged(self);
}

// A change that comes while this process writes a value of the key, or just after, is most
// likely the echo of that write, whose bump came or is coming: the watch holds it
// off (and with it the echoes of the rest of the burst), so that its re-arm and look do not
// stand in the way of the calls that carry the write on, into the streams and to the other
// processes. A foreign write among them is seen a hold-off later. Values are written in
// bursts (a setting into its streams, a settings file); a reader consuming a flag writes the
// flag word alone, and the changes after that are not held. A change that finds the cache
// void (another component writer bumped) is held too: a look now would have nothing to
// compare, and the next read goes to the registry anyway.
bool ValueCache::IsLikelyEcho(void* self) {
    auto* cache = static_cast<ValueCache*>(self);
    if (NowMicroseconds() - cache->lastValueWriteUs_.load() < kEchoWindowMicroseconds) return true;
    const uint64_t now = GenerationTable::Read(cache->counter_);
    SharedLock lock(cache->lock_);
    return cache->stamp_ != now;
}

// A change is looked into at once for the entries read since the last look, at most
// kLooksPerSpell times a kLookSpellMs (a key that changes often: the meters of a stream, a
// writer in a loop), and for every entry by the timer, kFullLookDelayMs after the first
// change that found no such look due. Every look is server work that the writers and the
// audio side wait behind.
void ValueCache::OnKeyChanged(void* self) {
    auto* cache = static_cast<ValueCache*>(self);
    const ULONGLONG now = GetTickCount64();
    {
        ExclusiveLock lock(cache->lookLock_);
        if (!cache->fullLookDue_) {  // every change is looked at whole within kFullLookDelayMs
            cache->fullLookDue_ = true;
            FireOnceIn(cache->timer_, kFullLookDelayMs);
        }
        if (now - cache->spellStartMs_ >= kLookSpellMs) {
            cache->spellStartMs_ = now;
            cache->looksInSpell_ = 0;
        }
        if (cache->looksInSpell_ >= kLooksPerSpell) return;  // the whole look will come
        ++cache->looksInSpell_;
    }
    cache->DiffAgainstRegistry(true);
}

void CALLBACK ValueCache::OnTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
    auto* cache = static_cast<ValueCache*>(self);
    {
        ExclusiveLock lock(cache->lookLock_);
        cache->fullLookDue_ = false;  // a change from here on schedules the next
    }
    cache->DiffAgainstRegistry(false);
}

// Under lock_, either kind. While a write of this process is between its registry call and
// its bump, a look would only see that write, and the bump voids what it would compare: the
// look is owed to the bump, which wakes the watch again once it is made.
bool ValueCache::LeaveLookToWriteInFlight() {
    if (!writesInFlight_) return false;
    lookOwed_ = true;
    return true;
}

struct ValueCache::Held {
    int id;
    const wchar_t* name;
    LSTATUS status;
    DWORD type;
    std::vector<BYTE> bytes;
};

// On the watch's thread (or the timer's pool thread), after a change of the key: a cached
// entry that no longer matches the registry, while the counter says nothing changed, is a
// change nobody bumped for. The first such entry costs the bump; the rest of the look only
// finds what else to enter in the journal. What the look read is kept: the readers see the
// change without reading it again.
void ValueCache::DiffAgainstRegistry(bool readOnly) {
    std::vector<Held> held;
    uint64_t copied = 0;  // the stamp the entries were copied at
    {
        // Shared: the look must not wait behind readers that answer from the cache.
        SharedLock lock(lock_);
        if (LeaveLookToWriteInFlight()) return;
        // The counter under the lock: a writer of this process that kept its entries under a
        // new stamp has them compared too.
        // No watch: the cache is going, or its other watch stopped and the entries are void.
        if (stamp_ != GenerationTable::Read(counter_) || (!watch_ && !followed_)) return;  // nothing valid
        copied = stamp_;
        for (int pass = 1; pass >= (readOnly ? 1 : 0); --pass)  // those read since the last look first
            for (const Entry& e : entries_) {
                if (e.epoch != epoch_ || __atomic_load_n(&e.hot, __ATOMIC_RELAXED) != pass) continue;
                held.push_back({e.id, e.name, e.status, e.type, std::vector<BYTE>(e.bytes(), e.bytes() + e.size)});
            }
        for (const Entry& e : entries_) __atomic_store_n(&e.hot, 0, __ATOMIC_RELAXED);  // all of them copied
    }
    if (!readOnly)
        if (void (*hook)() = g_fullLookHook.load()) hook();
    uint64_t bumped = 0;  // the counter after this look's bump, once it bumped
    std::vector<BYTE> buffer;
    for (size_t i = 0; i < held.size(); ++i) {
        const Held& h = held[i];
        // After the bump the look reads on as any reader does, the counter first, and keeps
        // what it reads.
        const uint64_t stamp = bumped ? GenerationTable::Read(counter_) : 0;
        DWORD type = REG_NONE;
        buffer.resize(h.bytes.size() + 1);  // one more: a longer value answers ERROR_MORE_DATA or shows its length
        DWORD size = static_cast<DWORD>(buffer.size());
        // The cache's own key, open for as long as the cache: the timer's look can outlive the watch.
        LSTATUS status = QueryRegistryValue(key_, h.name, &type, buffer.data(), &size);
        auto matches = [&](LSTATUS s, DWORD t, const BYTE* bytes, size_t n) {
            return status == s && (status != ERROR_SUCCESS || (type == t && size == n && std::memcmp(buffer.data(), bytes, n) == 0));
        };
        const Looked read{status, type, buffer.data(), size};
        if (bumped) {
            if (stamp != bumped) return;  // a writer of the component came meanwhile: what differs now may be its
            Keep(h, stamp, read);
            if (matches(h.status, h.type, h.bytes.data(), h.bytes.size())) continue;
        } else {
            if (matches(h.status, h.type, h.bytes.data(), h.bytes.size())) continue;
            {
                // The owner may have written the key since the copy: what counts is the entry
                // as it is now.
                SharedLock lock(lock_);
                if (LeaveLookToWriteInFlight()) return;
                if (stamp_ != GenerationTable::Read(counter_)) return;  // bumped meanwhile: the entries are void
                const Entry* e = Find(h.id);
                if (e && e->epoch == epoch_ && matches(e->status, e->type, e->bytes(), e->size)) continue;
            }
            // Most often the change is a write of another cache of the key (in this process or
            // another) whose registry call returned an instant ago: its bump is about to come,
            // and its writer enters it in the journal. Give it that instant before bumping for
            // it, so that such writes do not void this cache.
            if (CounterMovesWithin(kBumpGraceMicroseconds)) return;
            bumped = BumpKeeping(copied, held.data(), i, read);
            if (!bumped || !journaled_) return;  // bumped by another meanwhile, or nothing to enter
        }
        if (!IsValueId(h.id)) continue;  // a Count or a flag word: bumped for, not entered
        if (status == ERROR_MORE_DATA) {      // the whole new value, for its digest
            buffer.resize(size);
            status = QueryRegistryValue(key_, h.name, &type, buffer.data(), &size);
        }
        JournalValue old, now;
        if (h.status == ERROR_SUCCESS) old = JournalValueOf(h.type, h.bytes.data(), static_cast<DWORD>(h.bytes.size()));
        if (status == ERROR_SUCCESS) now = JournalValueOf(type, buffer.data(), size);
        JournalChange(journalKey_, h.id, status == ERROR_SUCCESS ? type : REG_NONE, old, now, true);
    }
}

// Under the exclusive lock: what a look read of a held entry, kept valid under `stamp` when
// that is still the cache's. Only a whole value or a missing one, as a read keeps; not marked
// read, so that the next look does not compare it again unless a reader asks for it.
void ValueCache::KeepLocked(const Held& h, uint64_t stamp, const Looked& read) {
    if (stamp_ != stamp || (read.status != ERROR_SUCCESS && read.status != ERROR_FILE_NOT_FOUND)) return;
    if (Entry* e = Place(h.id))
        e->epoch = e->Hold(h.name, read.status, read.type, read.data, read.status == ERROR_SUCCESS ? read.size : 0)
                       ? epoch_
                       : 0;
}

void ValueCache::Keep(const Held& h, uint64_t stamp, const Looked& read) {
    ExclusiveLock lock(lock_);
    KeepLocked(h, stamp, read);
}

// The bump for a change nobody bumped for. When it comes from exactly the stamp the entries
// were copied at, nobody changed the key through the component since: what the look read
// of them (the first `count` held ones matched, `read` is the registry's value of the next) is
// the key as it was an instant before the bump, and is kept valid under it, so that the
// readers need no registry call to see the change (tests/design/flag_model.py, "look_bump").
// A foreign change after those reads fires the notification, armed before them, once more.
// 0 when the look is left to a write in flight or another bump came first.
uint64_t ValueCache::BumpKeeping(uint64_t copied, const Held* held, size_t count, const Looked& read) {
    ExclusiveLock lock(lock_);
    if (LeaveLookToWriteInFlight()) return 0;
    if (stamp_ != GenerationTable::Read(counter_)) return 0;  // bumped meanwhile: the entries are void
    const uint64_t bumped = GenerationTable::Bump(counter_);
    // Another bump since the copy (a write of this process that kept newer entries under a
    // newer stamp, or another writer's): the copies may be older than the key; only the bump.
    if (bumped != copied + 1) return bumped;
    stamp_ = bumped;
    ++epoch_;
    for (size_t i = 0; i < count; ++i)
        KeepLocked(held[i], bumped,
                   {held[i].status, held[i].type, held[i].bytes.data(), static_cast<DWORD>(held[i].bytes.size())});
    KeepLocked(held[count], bumped, read);
    return bumped;
}

bool ValueCache::CounterMovesWithin(unsigned microseconds) const {
    const uint64_t stamp = GenerationTable::Read(counter_);
    const ULONGLONG start = NowMicroseconds();
    do {
        if (GenerationTable::Read(counter_) != stamp) return true;
        YieldProcessor();
    } while (NowMicroseconds() - start < microseconds);
    return false;
}

namespace cache_testing {
void DisableKeyWatches() { g_watchesOff.store(true); }
void SetFullLookHook(void (*hook)()) { g_fullLookHook.store(hook); }
}  // namespace cache_testing

}  // namespace QuorvelSettings
