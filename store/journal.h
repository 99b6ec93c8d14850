// The change journal: the recent changes of every settings key, and who made them, in a ring of
// fixed-size entries in a shared section beside the generation table (same DACL, volatile: it
// is gone with the last process that maps it, and after a reboot).
//
// Writers append without a server call: an entry's place comes from an interlocked increment
// of the ring's end, its sequence word is odd while the entry is written and even (and tied to
// the place) once it is whole, and a checksum covers the rest. Readers copy an entry, check the
// sequence word before and after and the checksum, and bound every field they read by the
// entry, so that an entry being written, one left torn by a killed writer, one overwritten by a
// later lap of the ring, or a section full of garbage is skipped, never shown torn, and never
// crashes or hangs a reader.
//
// A change the component did not make (a registry editor, a script, an older peer) is entered
// by the process whose cache of the key noticed it, with the writer unknown: a process that
// wants such changes of a key entered keeps the key's values cached, re-reading them after
// every change it hears of (any change voids the cache).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace QuorvelSettings {

inline constexpr unsigned kJournalEntries = 4096;   // a power of two
inline constexpr size_t kJournalImageChars = 32;    // the writer's image name, cut, with its zero
inline constexpr size_t kJournalNameChars = 48;     // application names, cut, with their zero

enum class JournalKeyKind : uint8_t { Global = 1, Application = 2, Stream = 3 };

// Which settings key a change was made to.
struct JournalKey {
    JournalKeyKind kind = JournalKeyKind::Global;
    DWORD stream = 0;                               // Stream: the instance number
    wchar_t application[kJournalNameChars] = {};    // Application: the profile's name
};

struct JournalRecord {
    uint64_t index = 0;   // the entry's place since the journal was made: one more each entry
    FILETIME time{};      // UTC
    bool foreign = false; // the component did not make this change: the writer is unknown
    DWORD processId = 0;  // the writer (0 when foreign)
    FILETIME processCreated{};
    wchar_t image[kJournalImageChars] = {};
    wchar_t context[kJournalNameChars] = {};  // the writer's application context; empty: global
    JournalKey key;
    int setting = -1;      // catalogue index
    DWORD type = REG_NONE; // REG_DWORD: a scalar (the bits below); REG_BINARY: an array or a text
    bool hasOld = false;   // the old value was known (the writer had it cached, or it was missing)
    DWORD oldBits = 0, newBits = 0;   // REG_DWORD: the stored bits (float, long, bool)
    DWORD oldLength = 0, newLength = 0;  // REG_BINARY: the stored bytes' length
    DWORD oldDigest = 0, newDigest = 0;  // REG_BINARY: FNV-1a (32 bits) of the stored bytes
};

class Journal {
public:
    // The process's journal, created or opened at the first call; null when the section cannot
    // be had (reported once). Then nothing is entered, and the tools say so.
    static Journal* Shared();
    static const wchar_t* SectionName();
    static constexpr DWORD kEntryBytes = 384;
    static constexpr DWORD kSectionBytes = kEntryBytes + kJournalEntries * kEntryBytes;  // a header, then the ring

    // The place the next entry takes.
    uint64_t End() const;

    struct Batch {
        std::vector<JournalRecord> records;  // in order of place
        uint64_t lost = 0;     // places before `from`'s ring that were overwritten before they were read
        uint64_t skipped = 0;  // places in the window that held no sound entry (torn, being written)
        uint64_t next = 0;     // where the next ReadFrom goes on
        bool writing = false;  // the batch ends before an entry still being written, at `next`
    };
    // The sound entries at places [from, End()), of which only the newest kJournalEntries can
    // still be there. ReadFrom(0) reads the whole ring. An entry whose place is taken but
    // which is not whole yet is skipped, or with `waitForWriting` ends the batch before it, so
    // that a reader that goes on from `next` gets it once it is whole.
    Batch ReadFrom(uint64_t from, bool waitForWriting = false) const;

    // Enters `record` (index, time and the writer's identity filled in here; the context is
    // this process's). Never blocks.
    void Append(JournalRecord record);

private:
    explicit Journal(void* view) : view_(view) {}
    void* view_;
};

// Follows the ring from the place it was made at: each Take gives the sound entries written
// since the last one (memory reads only), in order, with what was lost or skipped on the way.
// An entry still being written holds the next entries back until it is whole; one that stays
// unfinished for kWriterGoneMs was left by a writer that ended in it, and is skipped.
class JournalFollower {
public:
    static constexpr ULONGLONG kWriterGoneMs = 1000;
    // From the ring's end: only what comes next.
    explicit JournalFollower(const Journal& journal) : journal_(journal), next_(journal.End()) {}
    bool Moved() const { return journal_.End() != next_; }
    Journal::Batch Take();

private:
    const Journal& journal_;
    uint64_t next_;
    bool held_ = false;       // the last Take ended before an entry being written, at next_
    ULONGLONG heldSince_ = 0; // since when that entry holds the follower back
};

// The application context this process's controls write in (empty: the global profile), put
// into each entry it makes. The last control to choose one wins.
void SetJournalContext(const wchar_t* applicationName);

// A stored value as the journal keeps it: its bits (a REG_DWORD), its length and digest.
struct JournalValue {
    bool known = false;
    DWORD bits = 0;
    DWORD length = 0;
    DWORD digest = 0;
};
JournalValue JournalValueOf(DWORD type, const void* data, DWORD size);

// Whether this process enters changes: the journal is there and not switched off.
bool JournalOn();
// Enters a change of `setting` in `key` to a value of `type`. No-op unless JournalOn().
void JournalChange(const JournalKey& key, int setting, DWORD type, const JournalValue& old, const JournalValue& now,
                   bool foreign);

DWORD JournalDigest(const void* data, DWORD size);

// Which settings key the kernel name of a key ("\REGISTRY\MACHINE\<root>\...") is: the
// global profile, an application profile or a stream. False for any other key.
bool JournalKeyOfName(const wchar_t* fullName, JournalKey& key);

namespace journal_testing {
// No entries from this process while off: the benchmark's switch.
void SwitchOff(bool off);
// Called between the fields of an entry being written, with the entry's sequence word odd:
// a test ends the writer there.
void SetMidEntryHook(void (*hook)());
}  // namespace journal_testing

}  // namespace QuorvelSettings
