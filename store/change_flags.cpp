// Reading and writing the change-flag values; their error lines carry the function texts
// kGetFlagValue and kSetFlagValue.
#include "store/change_flags.h"

#include <sddl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "model/handles.h"
#include "store/generation_table.h"
#include "store/value_cache.h"
#include "store/value_query.h"

namespace QuorvelSettings {
namespace {

constexpr int kFlagWords = kFlagValueBytes / 4;
static_assert(kFlagWords * 32 >= kSettingCount);

// The one layout of a flag value: little-endian 32-bit words, the flag of setting 32w + b in
// bit b of word w. A value of any length is read and written through these two: bytes past
// its end read as 0, and a store writes only the bytes the value has.
uint32_t FlagWord(const uint8_t* bytes, size_t size, int w) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4 && w * 4u + b < size; ++b) word |= static_cast<uint32_t>(bytes[w * 4 + b]) << (8 * b);
    return word;
}
void StoreFlagWord(uint8_t* bytes, size_t size, int w, uint32_t word) {
    for (size_t b = 0; b < 4 && w * 4u + b < size; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(word >> (8 * b));
}

// A value longer than 28 bytes: Windows leaves the buffer undefined on ERROR_MORE_DATA, so
// read the whole value once more into a block of its size and keep its first 28 bytes.
LSTATUS QueryLongValue(HKEY key, const wchar_t* valueName, DWORD& type, DWORD size, uint8_t (&first)[kFlagValueBytes]) {
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 3 && status == ERROR_MORE_DATA; ++attempt) {
        HeapBlock<uint8_t> block;
        if (!block.allocate(size)) return ERROR_NOT_ENOUGH_MEMORY;
        DWORD got = size;
        status = QueryRegistryValue(key, valueName, &type, block.get(), &got);
        if (status == ERROR_SUCCESS) {
            std::memset(first, 0, sizeof(first));
            std::memcpy(first, block.get(), got < kFlagValueBytes ? got : kFlagValueBytes);
        } else if (status == ERROR_MORE_DATA) {
            size = got;  // grew in between: try again with the new size
        }
    }
    return status;
}

int FlagCacheId(const wchar_t* valueName) {
    if (valueName == kModifiedRenderValue) return CacheIdOfFlags(0);
    if (valueName == kModifiedCaptureValue) return CacheIdOfFlags(1);
    if (valueName == kModifiedMonitorValue) return CacheIdOfFlags(2);
    if (!valueName) return -1;
    if (wcscmp(valueName, kModifiedRenderValue) == 0) return CacheIdOfFlags(0);
    if (wcscmp(valueName, kModifiedCaptureValue) == 0) return CacheIdOfFlags(1);
    if (wcscmp(valueName, kModifiedMonitorValue) == 0) return CacheIdOfFlags(2);
    return -1;  // not a value the cache keeps
}

}  // namespace

LSTATUS QueryFlagValue(ValueCache* cache, HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact) {
    if (exact) *exact = false;
    uint8_t buffer[kFlagValueBytes] = {};
    DWORD type = REG_BINARY;
    DWORD size = kFlagValueBytes;
    LSTATUS status = cache ? cache->Query(FlagCacheId(valueName), valueName, &type, buffer, &size)
                           : QueryRegistryValue(key, valueName, &type, buffer, &size);
    if (status == ERROR_MORE_DATA && type == REG_BINARY) status = QueryLongValue(key, valueName, type, size, buffer);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
    if (type != REG_BINARY) return ERROR_INVALID_DATATYPE;
    // Bits past the last setting are dropped. Only the raised bits are visited: most flags
    // are clear, and this runs on every read a cache answers.
    bits.reset();
    for (int w = 0; w < kFlagWords; ++w) {
        for (uint32_t word = FlagWord(buffer, kFlagValueBytes, w); word; word &= word - 1) {
            const int setting = w * 32 + __builtin_ctz(word);
            if (setting < kSettingCount) bits[static_cast<size_t>(setting)] = true;
        }
    }
    if (exact) *exact = status == ERROR_SUCCESS && size == kFlagValueBytes && (buffer[27] & 0xFC) == 0;
    return ERROR_SUCCESS;
}

LSTATUS QueryFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact) {
    return QueryFlagValue(nullptr, key, valueName, bits, exact);
}

EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact) {
    const LSTATUS status = QueryFlagValue(key, valueName, bits, exact);
    if (status == ERROR_SUCCESS) return kResult_NoError;
    if (status == ERROR_INVALID_DATATYPE)
        return ReportError(DiagnosticTextOf(DiagnosticText::kGetFlagValue), kResult_InvalidParameter,
                           DiagnosticTextOf(DiagnosticText::kFlagValueNotBinary));
    const EResult code = status == ERROR_FILE_NOT_FOUND ? kResult_NotFound
                         : status == ERROR_KEY_DELETED  ? kResult_Unavailable
                                                        : kResult_CannotRead;
    return ReportError(DiagnosticTextOf(DiagnosticText::kGetFlagValue), code,
                       DiagnosticTextOf(DiagnosticText::kFlagQueryFailed), static_cast<unsigned>(status));
}

EResult WriteFlagValue(ValueCache* cache, HKEY key, const wchar_t* valueName, const SettingSelection& bits) {
    uint8_t buffer[kFlagValueBytes] = {};
    static const SettingSelection lowWord(0xFFFFFFFFu);
    SettingSelection rest = bits;
    for (int w = 0; w < kFlagWords; ++w, rest >>= 32)
        StoreFlagWord(buffer, kFlagValueBytes, w, static_cast<uint32_t>((rest & lowWord).to_ulong()));
    const LSTATUS status =
        cache ? cache->Set({FlagCacheId(valueName), valueName, REG_BINARY, buffer, kFlagValueBytes})
              : RegSetValueExW(key, valueName, 0, REG_BINARY, buffer, kFlagValueBytes);
    if (status == ERROR_SUCCESS) return kResult_NoError;
    const EResult code = status == ERROR_FILE_NOT_FOUND ? kResult_NotFound
                         : status == ERROR_KEY_DELETED  ? kResult_Unavailable
                                                        : kResult_CannotWrite;
    return ReportError(DiagnosticTextOf(DiagnosticText::kSetFlagValue), code,
                       DiagnosticTextOf(DiagnosticText::kFlagSetFailed), static_cast<unsigned>(status));
}

EResult WriteFlagValue(HKEY key, const wchar_t* valueName, const SettingSelection& bits) {
    return WriteFlagValue(nullptr, key, valueName, bits);
}

const wchar_t* ControlFlagValueName(EQuorvelSettingDevice device) {
    switch (device) {
        case kQvSetD_Render: return kModifiedRenderValue;
        case kQvSetD_Capture: return kModifiedCaptureValue;
        default: return nullptr;
    }
}

const SettingSelection& ControlFlagMask(EQuorvelSettingDevice device) {
    static const auto masks = [] {
        std::array<SettingSelection, kQvSetD_NumDevices> m{};
        for (int i = 0; i < kSettingCount; ++i)
            if (kCatalogue[i].cls == kQvSetC_Control && kCatalogue[i].device >= 0 &&
                kCatalogue[i].device < kQvSetD_NumDevices)
                m[kCatalogue[i].device].set(i);
        return m;
    }();
    static const SettingSelection none;
    return device >= 0 && device < kQvSetD_NumDevices ? masks[device] : none;
}

namespace {

// SYSTEM and Administrators: all access; everyone (services included): wait and release.
PSECURITY_DESCRIPTOR FlagMutexSecurity() {
    struct Descriptor {
        UniqueLocal block;
        Descriptor() {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)", SDDL_REVISION_1, &sd, nullptr))
                block.reset(sd);
        }
    };
    static const Descriptor descriptor;
    return descriptor.block.get();
}

}  // namespace

UniqueHandle OpenFlagMutex(HKEY key) {
    if (!key) return UniqueHandle();
    wchar_t name[64];
    _snwprintf(name, 64, L"Global\\QuorvelSettingsFlags-%016llX", static_cast<unsigned long long>(HashKeyName(key)));
    name[63] = L'\0';
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), FlagMutexSecurity(), FALSE};
    // Asks only for what waiting and releasing need, so a mutex another user created opens too.
    return UniqueHandle(CreateMutexExW(attributes.lpSecurityDescriptor ? &attributes : nullptr, name, 0,
                                       SYNCHRONIZE | MUTEX_MODIFY_STATE));
}

namespace {
// The flag mutex this thread holds through its outermost FlagLock. A typed read or write
// reaches SetModified with the lock already held; taking it again would cost one more wait
// and release, each a round trip to the server, for nothing.
thread_local HANDLE t_heldFlagMutex = nullptr;
}  // namespace

namespace {
std::atomic<long> g_timedOutWaits{0};
}  // namespace

FlagLock::FlagLock(HANDLE mutex, FlagLockBackoff* backoff) : mutex_(mutex) {
    if (!mutex_) return;
    if (t_heldFlagMutex == mutex_) {
        held_ = nested_ = true;
        return;
    }
    const bool backingOff = backoff && GetTickCount64() < backoff->until.load(std::memory_order_relaxed);
    const DWORD r = WaitForSingleObject(mutex_, backingOff ? 0 : kFlagLockWaitMs);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    if (held_) {
        outer_ = t_heldFlagMutex;
        t_heldFlagMutex = mutex_;
        if (backoff && backoff->until.load(std::memory_order_relaxed)) {
            backoff->until.store(0, std::memory_order_relaxed);
            backoff->reported.store(false, std::memory_order_relaxed);
        }
        return;
    }
    if (r != WAIT_TIMEOUT || backingOff) return;
    ++g_timedOutWaits;
    if (!backoff) return;
    backoff->until.store(GetTickCount64() + kFlagLockBackoffMs, std::memory_order_relaxed);
    if (!backoff->reported.exchange(true))
        ReportError(DiagnosticTextOf(DiagnosticText::kFlagLock), kResult_TimedOut,
                    DiagnosticTextOf(DiagnosticText::kFlagLockHeldElsewhere));
}

FlagLock::~FlagLock() {
    if (!held_ || nested_) return;
    t_heldFlagMutex = outer_;
    ReleaseMutex(mutex_);
}

// ---- the key's flags ----

const wchar_t* FlagValueName(const SettingTraits& traits, EQuorvelSetting s) {
    if (traits.cls == kQvSetC_Control) return ControlFlagValueName(traits.device);
    if (traits.cls == kQvSetC_Monitor && (s == kQvSet_StreamVisibility || s == kQvSet_SourceAudioMask))
        return kModifiedMonitorValue;
    return nullptr;
}

namespace {
BOOL CALLBACK OpenMutexOnce(INIT_ONCE*, void* keyFlags, void**) {
    auto* pair = static_cast<std::pair<HKEY, UniqueHandle*>*>(keyFlags);
    *pair->second = OpenFlagMutex(pair->first);
    return TRUE;
}
}  // namespace

HANDLE KeyFlags::Mutex() {
    std::pair<HKEY, UniqueHandle*> pair(key_, &mutex_);
    InitOnceExecuteOnce(&mutexOnce_, OpenMutexOnce, &pair, nullptr);
    return mutex_.get();
}

// The transition: under the mutex, the value read again, the bit changed, the value written.
// A value that already holds the bit as wanted, and is exactly as a writer writes it, is not
// written again: every write wakes every watcher of the key. `report`: the failures of the
// Control values are traced, as SetModified always did.
EResult KeyFlags::LockedUpdate(EQuorvelSetting s, const wchar_t* valueName, bool flagged, bool report,
                               SettingSelection* seen, bool* haveSeen) {
    const FlagLock lock(Mutex(), &backoff_);
    SettingSelection set;
    bool exact = false;
    EResult r = ReadFlagValue(key_, valueName, set, &exact);
    if (r == kResult_NotFound || r == kResult_Unavailable) {
        if (report)
            Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSetModifiedResetMask), valueName, r);
        set.reset();
    } else if (r != kResult_NoError) {
        if (report)
            Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSetModifiedReadFailed), valueName, r);
        return r;
    }
    if (r == kResult_NoError && exact && set.test(s) == flagged) {
        if (seen) *seen = set;
        if (haveSeen) *haveSeen = true;
        return kResult_NoError;
    }
    set.set(s, flagged);
    r = WriteFlagValue(cache_, key_, valueName, set);
    if (r != kResult_NoError && report)
        Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSetModifiedWriteFailed), valueName, r);
    if (seen) *seen = set;  // also after a failed write
    if (haveSeen) *haveSeen = true;
    return r;
}

EResult KeyFlags::SetModified(EQuorvelSetting s, const SettingTraits& traits, bool modified, SettingSelection* seen,
                              bool* haveSeen) {
    if (haveSeen) *haveSeen = false;
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    const wchar_t* valueName = FlagValueName(traits, s);
    if (!valueName) return kResult_NoError;
    const bool monitor = traits.cls == kQvSetC_Monitor;
    if (monitor && (!modified || !traits.supported)) return kResult_NoError;  // only ever raised
    if (!key_) return kResult_NullPointer;
    const bool flagged = modified && traits.supported;
    // The unlocked look: a flag already as wanted, in a value as writers write it, needs no
    // transition. Any other value goes through the lock, which writes it back in 28 bytes.
    SettingSelection set;
    bool exact = false;
    const bool asWanted =
        QueryFlagValue(cache_, key_, valueName, set, &exact) == ERROR_SUCCESS && exact && set.test(s) == flagged;
    flag_testing::Reach(flag_testing::Point::WriterLooked);
    if (asWanted) {
        if (!monitor && seen) *seen = set;
        if (!monitor && haveSeen) *haveSeen = true;
        return kResult_NoError;
    }
    return LockedUpdate(s, valueName, flagged, !monitor, monitor ? nullptr : seen, monitor ? nullptr : haveSeen);
}

EResult KeyFlags::Consume(EQuorvelSetting s, const SettingTraits& traits, bool likelySet, SettingSelection* seen,
                          bool* haveSeen) {
    if (haveSeen) *haveSeen = false;
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (traits.cls != kQvSetC_Control) return kResult_NoError;  // Monitor flags are the watchers' to take
    const wchar_t* valueName = ControlFlagValueName(traits.device);
    if (!valueName) return kResult_NoError;
    if (!key_) return kResult_NullPointer;
    if (!likelySet) {
        // A missing value holds no raised flag: nothing to consume, nothing to create.
        SettingSelection set;
        bool exact = false;
        const LSTATUS status = QueryFlagValue(cache_, key_, valueName, set, &exact);
        if ((status == ERROR_SUCCESS && exact && !set.test(s)) || status == ERROR_FILE_NOT_FOUND) {
            if (status == ERROR_SUCCESS && seen) *seen = set;
            if (status == ERROR_SUCCESS && haveSeen) *haveSeen = true;
            return kResult_NoError;
        }
    }
    return LockedUpdate(s, valueName, false, true, seen, haveSeen);
}

void KeyFlags::Reset() {
    const SettingSelection none;
    const FlagLock lock(Mutex(), &backoff_);  // no read-modify-write of another process lands after the reset
    WriteFlagValue(cache_, key_, kModifiedRenderValue, none);
    WriteFlagValue(cache_, key_, kModifiedCaptureValue, none);
    WriteFlagValue(cache_, key_, kModifiedMonitorValue, none);
}

namespace flag_testing {
namespace {
std::atomic<Hook> g_hook{nullptr};
}
long TimedOutWaits() { return g_timedOutWaits.load(); }
void SetHook(Hook hook) { g_hook.store(hook); }
void Reach(Point point) {
    if (Hook hook = g_hook.load(std::memory_order_relaxed)) hook(point);
}
}  // namespace flag_testing

namespace {
// The monitor value as it stands, up to 32 bytes (a flag set and a little more); false for a
// longer value, another type or none, which the watchers leave alone.
constexpr DWORD kMonitorValueRoom = 32;
struct MonitorValue {
    BYTE bytes[kMonitorValueRoom] = {};
    DWORD size = 0;
    bool Read(HKEY key) {
        DWORD type = REG_NONE;
        size = sizeof(bytes);
        return QueryRegistryValue(key, kModifiedMonitorValue, &type, bytes, &size) == ERROR_SUCCESS &&
               type == REG_BINARY;
    }
    bool Test(int setting) const { return FlagWord(bytes, size, setting / 32) >> (setting % 32) & 1u; }
    void Clear(int setting) {
        StoreFlagWord(bytes, size, setting / 32, FlagWord(bytes, size, setting / 32) & ~(1u << (setting % 32)));
    }
};
}  // namespace

// Written back with the length it had, so the bits it does not know stay as they were.
KeyFlags::MonitorFlags KeyFlags::TakeMonitorFlags() {
    if (!key_) return {};
    MonitorValue value;
    if (!value.Read(key_) || (!value.Test(kQvSet_StreamVisibility) && !value.Test(kQvSet_SourceAudioMask))) return {};
    const FlagLock lock(Mutex(), &backoff_);
    if (!value.Read(key_)) return {};
    MonitorFlags taken;
    taken.visibility = value.Test(kQvSet_StreamVisibility);
    taken.sourceMask = value.Test(kQvSet_SourceAudioMask);
    if (!taken.visibility && !taken.sourceMask) return {};
    value.Clear(kQvSet_StreamVisibility);
    value.Clear(kQvSet_SourceAudioMask);
    const LSTATUS status =
        cache_ ? cache_->Set({FlagCacheId(kModifiedMonitorValue), kModifiedMonitorValue, REG_BINARY, value.bytes, value.size})
               : RegSetValueExW(key_, kModifiedMonitorValue, 0, REG_BINARY, value.bytes, value.size);
    if (status != ERROR_SUCCESS) return {};
    return taken;
}

}  // namespace QuorvelSettings
