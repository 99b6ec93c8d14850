// The shared generation table: one named section per settings tree, holding a fixed table of
// 64-bit change counters that every process of the component bumps after it changed a key.
// A counter is found by a hash of the key's full name, so every handle to one key, in any
// process, finds the same counter. A process that caches what it read from a key stamps the
// cache with the key's counter, read before the registry read; while the counter has not
// moved, nothing of the key has changed and the cache answers.
//
// Collisions (two keys on one counter) only cost a re-read. The counters never wrap in
// practice: at a billion bumps a second, 2^64 takes five centuries.
#pragma once

#include <windows.h>

#include <cstdint>

namespace QuorvelSettings {

// FNV-1a over the upper-cased full name of the key (registry names compare without regard to
// case); one fixed value for a key whose name cannot be had.
uint64_t HashKeyName(HKEY key);
uint64_t HashKeyPath(const wchar_t* fullName);

// The full name under which the kernel knows `key` ("\REGISTRY\MACHINE\..."): the name the
// hash above is taken of. Empty when it cannot be had.
bool QueryKeyName(HKEY key, wchar_t* name, size_t capacity);

class GenerationTable {
public:
    using Counter = volatile LONG64;

    // The process's table of the component's settings tree, created or opened at the first
    // call; null when the section can neither be created nor opened nor mapped (reported
    // once). Then every cache stays off and every read goes to the registry.
    static GenerationTable* Shared();

    Counter* CounterOf(uint64_t hash) const { return &counters_[hash & (slots_ - 1)]; }
    Counter* CounterOf(HKEY key) const { return CounterOf(HashKeyName(key)); }
    unsigned Slots() const { return slots_; }

    // The stamp: a plain load. The registry call that follows is a system call, which no load
    // is moved past.
    static uint64_t Read(const Counter* c) { return static_cast<uint64_t>(__atomic_load_n(c, __ATOMIC_ACQUIRE)); }
    // After a change: the new value.
    static uint64_t Bump(Counter* c) { return static_cast<uint64_t>(InterlockedIncrement64(c)); }

    // The section's name and size, for tools and tests.
    static const wchar_t* SectionName();
    static constexpr DWORD kSectionBytes = 64 * 1024;
    static constexpr unsigned kDefaultSlots = 4096;

private:
    GenerationTable(void* view, Counter* counters, unsigned slots) : view_(view), counters_(counters), slots_(slots) {}

    void* view_;
    Counter* counters_;
    unsigned slots_;
};

// Bumps the counter of `key` (no-op without a table): for changes made through a handle that
// has no cache of its own (copies between keys, key creation and deletion).
void BumpKey(HKEY key);
// The counter of `key`, for a key about to be deleted: bump it once the key is gone. Null
// without a table; Bump(nullptr) does nothing.
GenerationTable::Counter* CounterOfKey(HKEY key);
void Bump(GenerationTable::Counter* counter);
// The counter of the stream list, bumped whenever a stream key below it comes or goes.
GenerationTable::Counter* StreamListCounter();
void BumpStreamList();

namespace generation_testing {
// The number of slots (a power of two, 2..kDefaultSlots) a table this process creates gets;
// call before the first Shared(). A process that opens an existing table takes its size.
void ForceSlots(unsigned slots);
// Makes Shared() answer null in this process, as when the section cannot be had.
void ForceUnavailable();
}  // namespace generation_testing

}  // namespace QuorvelSettings
