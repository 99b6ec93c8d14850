// The change journal: its section, the entries' layout, appending and reading.
#include "store/journal.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "model/catalogue.h"
#include "model/layout.h"
#include "model/result.h"
#include "store/shared_section.h"

namespace QuorvelSettings {
namespace {

// The lowest byte is stored first, so the four letters stand in this order in memory. Processes
// compare only this value and the two sizes in the header, so a change to the layout of Payload or
// Entry that keeps the sizes needs a new value here, or old and new processes would misread each
// other's entries.
constexpr LONG kMagic = 0x314A5351;  // "QSJ1"

// The section's first kEntryBytes; the entries follow.
struct Header {
    volatile LONG magic;
    volatile LONG entryBytes;
    volatile LONG entries;
    volatile LONG reserved;
    // Counts up without wrapping at the ring's size; only EntryAt folds a place into a slot. A
    // value of 5 means places 0 to 4 were handed out, not that their entries are whole.
    volatile LONG64 end;  // places handed out so far
};

// What an entry holds besides its sequence word and checksum: plain data, copied whole.
struct Payload {
    // Holds values and character arrays but no pointers, since processes with different address
    // spaces map it.
    FILETIME time;
    FILETIME processCreated;
    DWORD processId;
    int32_t setting;
    DWORD type;
    DWORD stream;
    uint8_t keyKind;
    uint8_t flags;
    uint16_t reserved;
    DWORD oldBits, newBits, oldLength, newLength, oldDigest, newDigest;
    wchar_t image[kJournalImageChars];
    wchar_t context[kJournalNameChars];
    wchar_t application[kJournalNameChars];
};
constexpr uint8_t kForeign = 1;
constexpr uint8_t kHasOld = 2;

struct Entry {
    // The place is part of the number, so a slot's laps can be told apart: place 5 gives 11, then
    // 12, and place 4101 in the same slot gives 8203, then 8204. A larger number is always a later
    // lap.
    volatile LONG64 sequence;  // 2*place + 1 while being written, 2*place + 2 once whole
    DWORD checksum;            // of the payload
    DWORD reserved;
    Payload payload;
};
// EntryAt steps by kEntryBytes, so a larger Entry would run into the next slot.
static_assert(sizeof(Entry) <= Journal::kEntryBytes, "an entry fits its slot");
static_assert(sizeof(Header) <= Journal::kEntryBytes, "the header fits its slot");
// EntryAt masks with the size less one, which equals a remainder only for a power of two.
static_assert((kJournalEntries & (kJournalEntries - 1)) == 0, "the ring's size is a power of two");

DWORD Fnv32(const void* data, size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    DWORD hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

Header* HeaderOf(void* view) { return static_cast<Header*>(view); }
// Slot 0 follows the header. Place 4097 masks to slot 1, at byte 384 + 1 * 384 = 768, where place
// 1 was before it.
Entry* EntryAt(void* view, uint64_t place) {
    return reinterpret_cast<Entry*>(static_cast<BYTE*>(view) + Journal::kEntryBytes +
                                    (place & (kJournalEntries - 1)) * Journal::kEntryBytes);
}

// Copies a text of at most `capacity` characters, always terminated, cut where it is long.
template <size_t N>
void CopyText(wchar_t (&to)[N], const wchar_t* from) {
    size_t i = 0;
    if (from)
        for (; i + 1 < N && from[i]; ++i) to[i] = from[i];
    // Fills the whole rest with zeros, not just one terminator, so no old characters remain in the
    // target. A null source gives an empty text.
    for (; i < N; ++i) to[i] = L'\0';
}

std::atomic<bool> g_off{false};
std::atomic<void (*)()> g_midEntryHook{nullptr};

// This process's identity, taken once: the creation time costs a server call.
struct Identity {
    DWORD processId = GetCurrentProcessId();
    // Process ids are reused; the id together with the creation time tells two processes apart.
    // Stays zero if the times cannot be had.
    FILETIME created{};
    wchar_t image[kJournalImageChars] = {};
    Identity() {
        FILETIME exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A path that was cut returns MAX_PATH, so the zero goes into the last element; a failed
        // call returns 0 and leaves an empty path.
        path[n < MAX_PATH ? n : MAX_PATH - 1] = L'\0';
        const wchar_t* name = path;
        // Ends with `name` after the last separator: "C:\Tools\app.exe" gives "app.exe".
        for (const wchar_t* p = path; *p; ++p)
            if (*p == L'\\' || *p == L'/') name = p + 1;
        CopyText(image, name);
    }
};
const Identity& ThisProcess() {
    static const Identity identity;
    return identity;
}

struct ContextHolder {
    // Append copies the name under the shared lock and SetJournalContext replaces it under the
    // exclusive one, so no entry gets half of one name and half of another.
    SRWLOCK lock = SRWLOCK_INIT;
    wchar_t name[kJournalNameChars] = {};
};
ContextHolder& Context() {
    static ContextHolder holder;
    return holder;
}

struct JournalHolder {
    Journal* journal = nullptr;
    SharedSection shared;
};

// The fields of a record a reader can trust after the checks: kinds and indices in range,
// texts terminated.
bool Sound(const Payload& p) {
    if (p.keyKind < static_cast<uint8_t>(JournalKeyKind::Global) || p.keyKind > static_cast<uint8_t>(JournalKeyKind::Stream))
        return false;
    if (p.setting < 0 || p.setting >= kSettingCount) return false;
    return p.type == REG_DWORD || p.type == REG_BINARY || p.type == REG_NONE || p.type == REG_SZ ||
           p.type == REG_QWORD || p.type == REG_EXPAND_SZ || p.type == REG_MULTI_SZ;
}

}  // namespace

const wchar_t* Journal::SectionName() {
    static const struct Name {
        wchar_t text[96];
        Name() { SharedSectionName(L"QuorvelSettingsJournal", text, std::size(text)); }
    } name;
    return name.text;
}

Journal* Journal::Shared() {
    // The initializer runs once even when threads race to the first call. A failure is kept as
    // well: later calls return null without mapping or reporting again.
    static JournalHolder* holder = [] {
        auto* h = new JournalHolder;  // lives as long as the process
        h->shared = MapSharedSection(SectionName(), kSectionBytes);
        DWORD error = h->shared.error;
        if (void* view = h->shared.view) {
            Header* header = HeaderOf(view);
            // A new section is zero-filled: the first process to look writes the header.
            InterlockedCompareExchange(&header->entryBytes, static_cast<LONG>(kEntryBytes), 0);
            // Each exchange writes only over a zero, so processes that start together agree on the
            // first value written, and a header with other sizes is left as it is and refused
            // below.
            InterlockedCompareExchange(&header->entries, static_cast<LONG>(kJournalEntries), 0);
            InterlockedCompareExchange(&header->magic, kMagic, 0);
            if (header->magic == kMagic && header->entryBytes == static_cast<LONG>(kEntryBytes) &&
                header->entries == static_cast<LONG>(kJournalEntries))
                h->journal = new Journal(view);
            else
                error = ERROR_INVALID_DATA;  // not a journal this code knows
        }
        if (!h->journal)
            ReportError(DiagnosticTextOf(DiagnosticText::kJournal), kResult_Unavailable,
                        DiagnosticTextOf(DiagnosticText::kJournalUnavailable), static_cast<unsigned>(error));
        return h;
    }();
    return holder->journal;
}

uint64_t Journal::End() const {
    return static_cast<uint64_t>(__atomic_load_n(&HeaderOf(view_)->end, __ATOMIC_ACQUIRE));
}

void Journal::Append(JournalRecord record) {
    const Identity& me = ThisProcess();
    // Zeroed first, so the reserved field and, for a foreign change, the writer's id, time, image
    // and context go in as zeros.
    Payload p{};
    GetSystemTimePreciseAsFileTime(&p.time);
    if (!record.foreign) {
        p.processId = me.processId;
        p.processCreated = me.created;
        CopyText(p.image, me.image);
        ContextHolder& context = Context();
        AcquireSRWLockShared(&context.lock);
        CopyText(p.context, context.name);
        ReleaseSRWLockShared(&context.lock);
    }
    p.setting = record.setting;
    p.type = record.type;
    p.stream = record.key.stream;
    p.keyKind = static_cast<uint8_t>(record.key.kind);
    p.flags = static_cast<uint8_t>((record.foreign ? kForeign : 0) | (record.hasOld ? kHasOld : 0));
    p.oldBits = record.oldBits;
    p.newBits = record.newBits;
    p.oldLength = record.oldLength;
    p.newLength = record.newLength;
    p.oldDigest = record.oldDigest;
    p.newDigest = record.newDigest;
    CopyText(p.application, record.key.application);
    // Computed before a place is taken, which keeps short the time in which readers find the entry
    // unfinished.
    const DWORD checksum = Fnv32(&p, sizeof(p));

    // The increment returns the new end, so the place is one less. From here on readers count this
    // place, though its slot may still hold the entry of the lap before.
    const uint64_t place = static_cast<uint64_t>(InterlockedIncrement64(&HeaderOf(view_)->end)) - 1;
    Entry* e = EntryAt(view_, place);
    const LONG64 writing = static_cast<LONG64>(2 * place + 1);
    // Take the slot unless a later lap of the ring already did: this entry is then lost, and
    // the readers count it so.
    LONG64 seen = e->sequence;
    for (;;) {
        // An odd number left by an earlier lap's unfinished writer is smaller than `writing`, so
        // such a slot is taken over rather than waited for.
        if (seen >= writing) return;
        const LONG64 was = InterlockedCompareExchange64(&e->sequence, writing, seen);
        if (was == seen) break;
        seen = was;
    }
    // A writer that stalled here while a later lap took the slot may still copy over that
    // entry: the checksum, taken of this payload, then fails for it, and readers skip it.
    std::memcpy(const_cast<Payload*>(&e->payload), &p, sizeof(p) / 2);
    if (void (*hook)() = g_midEntryHook.load()) hook();
    std::memcpy(reinterpret_cast<BYTE*>(const_cast<Payload*>(&e->payload)) + sizeof(p) / 2,
                reinterpret_cast<const BYTE*>(&p) + sizeof(p) / 2, sizeof(p) - sizeof(p) / 2);
    e->checksum = checksum;
    // Exchanges only if the number is still this writer's, so a later lap's number is not set
    // back. The barrier makes the payload and checksum visible before the even number.
    InterlockedCompareExchange64(&e->sequence, writing + 1, writing);  // whole; a full barrier
}

Journal::Batch Journal::ReadFrom(uint64_t from, bool waitForWriting) const {
    Batch batch;
    const Header* header = HeaderOf(view_);
    // Read once: entries appended during the loop are left to the next call, which goes on from
    // `next`.
    const uint64_t end = End();
    batch.next = end;
    if (header->magic != kMagic) return batch;  // nothing of it can be trusted
    if (from > end) from = end;                 // a reader ahead of a ring made anew
    // With an end of 5000 the oldest place left is 904; a reader that comes from 100 has lost 804
    // and goes on at 904.
    const uint64_t oldest = end > kJournalEntries ? end - kJournalEntries : 0;
    if (from < oldest) {
        batch.lost = oldest - from;
        from = oldest;
    }
    try {
        // Room for the whole window is taken here, so push_back below does not allocate.
        batch.records.reserve(static_cast<size_t>(end - from));
    } catch (...) {
        return batch;
    }
    for (uint64_t place = from; place < end; ++place) {
        const Entry* e = EntryAt(view_, place);
        const LONG64 whole = static_cast<LONG64>(2 * place + 2);
        const LONG64 sequence = __atomic_load_n(&e->sequence, __ATOMIC_ACQUIRE);
        if (sequence != whole) {
            // Below whole: the place is taken and its writer not done (or ended in it). Above:
            // a later lap took the slot.
            if (sequence < whole && waitForWriting) {
                batch.next = place;
                batch.writing = true;
                break;
            }
            ++batch.skipped;
            continue;
        }
        Payload p;
        // The checks and the record use this copy, since another process may change the shared
        // bytes at any moment.
        std::memcpy(&p, const_cast<const Payload*>(&e->payload), sizeof(p));
        const DWORD checksum = e->checksum;
        // Keeps the reads of the copy ahead of the second look at the sequence word; without it, a
        // change made during the copy could go unnoticed by that look.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&e->sequence, __ATOMIC_ACQUIRE) != whole || checksum != Fnv32(&p, sizeof(p)) ||
            !Sound(p)) {
            ++batch.skipped;
            continue;
        }
        JournalRecord r;
        r.index = place;
        r.time = p.time;
        r.foreign = (p.flags & kForeign) != 0;
        r.hasOld = (p.flags & kHasOld) != 0;
        r.processId = p.processId;
        r.processCreated = p.processCreated;
        CopyText(r.image, p.image);  // cut at the array's end: a text with no zero is bounded
        CopyText(r.context, p.context);
        r.key.kind = static_cast<JournalKeyKind>(p.keyKind);
        r.key.stream = p.stream;
        CopyText(r.key.application, p.application);
        r.setting = p.setting;
        r.type = p.type;
        r.oldBits = p.oldBits;
        r.newBits = p.newBits;
        r.oldLength = p.oldLength;
        r.newLength = p.newLength;
        r.oldDigest = p.oldDigest;
        r.newDigest = p.newDigest;
        batch.records.push_back(r);
    }
    return batch;
}

Journal::Batch JournalFollower::Take() {
    const ULONGLONG now = GetTickCount64();
    // Time counts from the Take that first met the entry, not from when its writer began: held
    // since tick 5000, it is waited for at 5999 and passed over at 6000.
    const bool writerGone = held_ && now - heldSince_ >= kWriterGoneMs;
    Journal::Batch batch = journal_.ReadFrom(next_, !writerGone);
    if (!batch.writing) {
        held_ = false;
    } else if (!held_ || batch.next != next_) {  // held back by another entry than before
        held_ = true;
        heldSince_ = now;
    }
    // Set after the comparison above, which needs the old place.
    next_ = batch.next;
    return batch;
}

void SetJournalContext(const wchar_t* applicationName) {
    ContextHolder& context = Context();
    AcquireSRWLockExclusive(&context.lock);
    CopyText(context.name, applicationName);
    ReleaseSRWLockExclusive(&context.lock);
}

// Null gives 0, while an empty value with a pointer gives the hash's start value, so the two
// differ.
DWORD JournalDigest(const void* data, DWORD size) { return data ? Fnv32(data, size) : 0; }

JournalValue JournalValueOf(DWORD type, const void* data, DWORD size) {
    JournalValue v;
    // Set for null data too: a value known to be missing differs from one that is not known.
    v.known = true;
    v.length = size;
    v.digest = JournalDigest(data, size);
    // Shorter data fills the low bytes and leaves the rest zero; longer data is cut at four bytes.
    if (type == REG_DWORD && data) std::memcpy(&v.bits, data, size < sizeof(v.bits) ? size : sizeof(v.bits));
    return v;
}

// The switch is tested first, so while it is off this call does not create or open the section.
bool JournalOn() { return !g_off.load(std::memory_order_relaxed) && Journal::Shared(); }

void JournalChange(const JournalKey& key, int setting, DWORD type, const JournalValue& old, const JournalValue& now,
                   bool foreign) {
    if (!JournalOn()) return;
    JournalRecord r;
    r.foreign = foreign;
    r.key = key;
    r.setting = setting;
    r.type = type;
    r.hasOld = old.known;
    r.oldBits = old.bits;
    r.oldLength = old.length;
    r.oldDigest = old.digest;
    r.newBits = now.bits;
    r.newLength = now.length;
    r.newDigest = now.digest;
    // Shared() is not null here, as JournalOn() returned true and the pointer does not change once
    // set.
    Journal::Shared()->Append(r);
}

// `key` is written only on the paths that return true; otherwise the caller's value stays.
bool JournalKeyOfName(const wchar_t* fullName, JournalKey& key) {
    // "\REGISTRY\MACHINE\<root>\..." in any letter case.
    wchar_t prefix[512];
    _snwprintf(prefix, std::size(prefix), L"\\REGISTRY\\MACHINE\\%ls\\", RootKeyPath());
    // _snwprintf writes no zero when the text fills the buffer.
    prefix[std::size(prefix) - 1] = L'\0';
    const size_t n = std::wcslen(prefix);
    if (!fullName || _wcsnicmp(fullName, prefix, n) != 0) return false;
    const wchar_t* rest = fullName + n;
    // Gives the text after "parent\", or null if `rest` does not start with it or nothing follows.
    // The separator is tested so that a longer key name that merely begins like the parent does
    // not match.
    auto below = [&](const wchar_t* parent) -> const wchar_t* {
        const size_t m = std::wcslen(parent);
        return _wcsnicmp(rest, parent, m) == 0 && rest[m] == L'\\' && rest[m + 1] ? rest + m + 1 : nullptr;
    };
    if (_wcsicmp(rest, kGlobalProfileKey) == 0) {
        key = JournalKey{};
        key.kind = JournalKeyKind::Global;
        return true;
    }
    // A further backslash means a key below the profile, which is not itself a settings key.
    if (const wchar_t* name = below(kApplicationsKey); name && !std::wcschr(name, L'\\')) {
        key = JournalKey{};
        key.kind = JournalKeyKind::Application;
        CopyText(key.application, name);
        return true;
    }
    if (const wchar_t* number = below(kVisibleInstancesKey); number && !std::wcschr(number, L'\\')) {
        wchar_t* stop = nullptr;
        const unsigned long n = std::wcstoul(number, &stop, 10);
        // The number must reach the end of the name: "12" is stream 12, while "12a" is refused.
        if (stop == number || *stop) return false;
        key = JournalKey{};
        key.kind = JournalKeyKind::Stream;
        key.stream = n;
        return true;
    }
    return false;
}

namespace journal_testing {
void SwitchOff(bool off) { g_off.store(off); }
void SetMidEntryHook(void (*hook)()) { g_midEntryHook.store(hook); }
}  // namespace journal_testing

}  // namespace QuorvelSettings
