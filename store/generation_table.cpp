// The shared generation table: the section, its layout and the key-name hash.
#include "store/generation_table.h"

#include <atomic>
#include <cstdio>

#include "model/handles.h"
#include "model/layout.h"
#include "model/result.h"
#include "store/shared_section.h"

namespace QuorvelSettings {
namespace {

// NtQueryKey(KeyNameInformation): the full name of a key, whatever handle it was opened by.
using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kKeyNameInformation = 3;

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t HashUpper(const wchar_t* name, size_t chars, uint64_t hash = kFnvBasis) {
    for (size_t i = 0; i < chars; ++i) {
        const wchar_t c = name[i] >= L'a' && name[i] <= L'z' ? static_cast<wchar_t>(name[i] - 32) : name[i];
        hash = (hash ^ static_cast<uint16_t>(c)) * kFnvPrime;
    }
    return hash;
}

// The header at the start of the section; the counters follow at kCountersOffset.
struct Header {
    volatile LONG magic;
    volatile LONG slots;
};
constexpr LONG kMagic = 0x31544751;  // "QGT1"
constexpr DWORD kCountersOffset = 64;
constexpr unsigned kMaxSlots = (GenerationTable::kSectionBytes - kCountersOffset) / sizeof(LONG64);

std::atomic<unsigned> g_forcedSlots{GenerationTable::kDefaultSlots};
std::atomic<bool> g_forcedUnavailable{false};

bool IsPowerOfTwo(unsigned n) { return n >= 2 && (n & (n - 1)) == 0; }

struct TableHolder {
    GenerationTable* table = nullptr;
    SharedSection shared;
};

}  // namespace

bool QueryKeyName(HKEY key, wchar_t* name, size_t capacity) {
    static const auto query = reinterpret_cast<NtQueryKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (!capacity) return false;
    name[0] = L'\0';
    if (!query || !key) return false;
    union {
        ULONG length;  // KEY_NAME_INFORMATION: NameLength in bytes, then the name
        BYTE bytes[4 + 2 * 1024];
    } info{};
    ULONG got = 0;
    if (query(key, kKeyNameInformation, &info, sizeof(info), &got) != 0) return false;
    size_t chars = (info.length < sizeof(info) - 4 ? info.length : sizeof(info) - 4) / 2;
    if (chars >= capacity) chars = capacity - 1;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(info.bytes + 4);
    for (size_t i = 0; i < chars; ++i) name[i] = text[i];
    name[chars] = L'\0';
    return true;
}

uint64_t HashKeyPath(const wchar_t* fullName) { return HashUpper(fullName, fullName ? wcslen(fullName) : 0); }

uint64_t HashKeyName(HKEY key) {
    wchar_t name[1025];
    if (!QueryKeyName(key, name, std::size(name))) return kFnvBasis;  // one counter for such keys
    return HashKeyPath(name);
}

const wchar_t* GenerationTable::SectionName() {
    static const struct Name {
        wchar_t text[96];
        Name() { SharedSectionName(L"QuorvelSettingsGenerations", text, std::size(text)); }
    } name;
    return name.text;
}

GenerationTable* GenerationTable::Shared() {
    static TableHolder* holder = [] {
        auto* h = new TableHolder;  // lives as long as the process: caches hold its counters
        if (g_forcedUnavailable.load()) return h;
        h->shared = MapSharedSection(SectionName(), kSectionBytes);
        DWORD error = h->shared.error;
        void* view = h->shared.view;
        if (view) {
            auto* header = static_cast<Header*>(view);
            // A new section is zero-filled: the first process to look sets the size.
            const unsigned wanted = g_forcedSlots.load();
            InterlockedCompareExchange(&header->slots, static_cast<LONG>(wanted), 0);
            InterlockedCompareExchange(&header->magic, kMagic, 0);
            const unsigned slots = static_cast<unsigned>(header->slots);
            if (header->magic == kMagic && IsPowerOfTwo(slots) && slots <= kMaxSlots) {
                auto* counters = reinterpret_cast<Counter*>(static_cast<BYTE*>(view) + kCountersOffset);
                h->table = new GenerationTable(view, counters, slots);
            } else {
                UnmapViewOfFile(view);
                error = ERROR_INVALID_DATA;  // not a table this code knows
            }
        }
        if (!h->table)
            ReportError(DiagnosticTextOf(DiagnosticText::kGenerationTable), kResult_Unavailable,
                        DiagnosticTextOf(DiagnosticText::kGenerationTableUnavailable), static_cast<unsigned>(error));
        return h;
    }();
    return holder->table;
}

void BumpKey(HKEY key) {
    if (GenerationTable* table = GenerationTable::Shared()) GenerationTable::Bump(table->CounterOf(key));
}

GenerationTable::Counter* CounterOfKey(HKEY key) {
    GenerationTable* table = GenerationTable::Shared();
    return table && key ? table->CounterOf(key) : nullptr;
}

void Bump(GenerationTable::Counter* counter) {
    if (counter) GenerationTable::Bump(counter);
}

GenerationTable::Counter* StreamListCounter() {
    GenerationTable* table = GenerationTable::Shared();
    if (!table) return nullptr;
    static const uint64_t hash = [] {
        wchar_t path[512];
        _snwprintf(path, std::size(path), L"\\REGISTRY\\MACHINE\\%ls|stream list", VisibleInstancesKeyPath());
        path[std::size(path) - 1] = L'\0';
        return HashKeyPath(path);
    }();
    return table->CounterOf(hash);
}

void BumpStreamList() {
    if (GenerationTable::Counter* c = StreamListCounter()) GenerationTable::Bump(c);
}

namespace generation_testing {
void ForceSlots(unsigned slots) {
    if (IsPowerOfTwo(slots) && slots <= kMaxSlots) g_forcedSlots.store(slots);
}
void ForceUnavailable() { g_forcedUnavailable.store(true); }
}  // namespace generation_testing

}  // namespace QuorvelSettings
