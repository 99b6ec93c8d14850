// CQuorvelSettingsIOBaseRegistry: typed reads and writes of one
// settings key with the bank fallback, the change flags, and the copies between keys.
#include "store/registry_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "store/change_flags.h"
#include "store/change_watcher.h"
#include "store/policy.h"
#include "store/registry_layout.h"
#include "store/value_query.h"

namespace QuorvelSettings {
namespace {

// "<name>Count" of every setting, formatted once.
const wchar_t* CountValueName(int setting) {
    struct Names {
        wchar_t text[kSettingCount][64];
        Names() {
            for (int i = 0; i < kSettingCount; ++i)
                std::swprintf(text[i], 64, L"%lsCount", kCatalogue[i].name ? kCatalogue[i].name : L"");
        }
    };
    static const Names names;
    return names.text[setting];
}

bool IsMissing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED; }

// A value another writer stored with a type the setting cannot have: refused, and said why.
EResult WrongType(const wchar_t* valueName, DWORD stored, DWORD wanted) {
    const wchar_t* storedName = RegistryTypeName(stored);
    return ReportError(L"CQuorvelSettingsIOBaseRegistry::Read", kResult_InvalidParameter,
                       L"%ls is stored as %ls, not as %ls", valueName, storedName ? storedName : L"another type",
                       RegistryTypeName(wanted));
}

// Reads a "<name>Count" value: kResult_NoError with `count`, kResult_InvalidParameter when not
// REG_DWORD, else the mapped error.
EResult QueryCount(ValueCache& cache, int setting, DWORD& count) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        cache.Query(CacheIdOfCount(setting), CountValueName(setting), &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    if (type != REG_DWORD) return WrongType(CountValueName(setting), type, REG_DWORD);
    count = value;
    return kResult_NoError;
}

}  // namespace

// The watcher's bank lock for the lifetime of the object, when a watcher runs.
class CQuorvelSettingsIOBaseRegistry::BankAccess {
public:
    explicit BankAccess(ChangeWatcher* watcher) : lock_(watcher ? &watcher->BankLock() : nullptr) {
        if (lock_) lock_->lock();
    }
    ~BankAccess() {
        if (lock_) lock_->unlock();
    }
    BankAccess(const BankAccess&) = delete;
    BankAccess& operator=(const BankAccess&) = delete;

private:
    CriticalSection* lock_;
};

CQuorvelSettingsIOBaseRegistry::CQuorvelSettingsIOBaseRegistry(HKEY key)
    : key_(key), cache_(key), flags_(key, &cache_) {
    ApplySiteDefaults(bank_);  // a value the key does not hold yet reads as the site default
}

CQuorvelSettingsIOBaseRegistry::~CQuorvelSettingsIOBaseRegistry() { StopChangeWatcher(); }

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::BankTransfer(EQuorvelSetting s, T& value, bool write) {
    BankAccess access(watcher_.get());
    return bank_.RWOperation(s, value, write);
}

void CQuorvelSettingsIOBaseRegistry::MirrorControlSet(EQuorvelSettingDevice device,
                                                      const std::bitset<kSettingCount>& set) {
    BankAccess access(watcher_.get());
    bank_.Modified(device, kQvSetC_Control) = set & ControlFlagMask(device);
    if (watcher_) watcher_->NoteOwnerCopy(device);
}

// ---- slots 1-3 ----

EResult CQuorvelSettingsIOBaseRegistry::FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls,
                                                          EQuorvelSetting& first) {
    BankAccess access(watcher_.get());
    first = bank_.FindFirstModified(device, cls);
    return kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::ClearModified(EQuorvelSetting s) { return SetModified(s, false); }

EResult CQuorvelSettingsIOBaseRegistry::NoOperation() { return kResult_NoError; }

// ---- typed writes ----

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::WriteScalar(EQuorvelSetting s, T value, DWORD bits) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    // The value, then the bump, then the flag: a reader that finds the flag raised, or a
    // counter moved, reads the value.
    const LSTATUS status = cache_.Set({CacheIdOfValue(s), bank_.Traits(s).name, REG_DWORD, &bits, sizeof(bits)});
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    flag_testing::Reach(flag_testing::Point::WriterStoredValue);
    SetModified(s, true);  // after the value, so a reader that finds the flag raised reads it; result ignored
    return BankTransfer(s, value, true);
}

template <typename C>
EResult CQuorvelSettingsIOBaseRegistry::WriteContainer(EQuorvelSetting s, C value) {
    using Traits = ContainerTraits<C>;
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    static const wchar_t emptyText = L'\0';
    const void* data = value.data;
    if (!data) {
        if (value.count) return kResult_NullPointer;  // nothing to take the bytes from
        if (Traits::text) data = &emptyText;            // the 2-byte empty string
    }
    // The registry takes 32-bit counts and sizes; anything longer cannot be stored.
    const uint64_t terminator = Traits::text ? 1 : 0;
    if (value.count > MAXDWORD - terminator) return kResult_CannotWrite;
    const DWORD stored = static_cast<DWORD>(value.count + terminator);
    if (stored > MAXDWORD / Traits::element) return kResult_CannotWrite;
    const DWORD bytes = static_cast<DWORD>(stored * Traits::element);
    // A text whose block has no zero at `count` is still stored with its terminating zero.
    HeapBlock<wchar_t> terminated;
    if constexpr (Traits::text) {
        if (value.data && value.data[value.count] != L'\0') {
            if (!terminated.allocate(stored)) return kResult_OutOfMemory;
            std::memcpy(terminated.get(), value.data, bytes - 2);
            data = terminated.get();  // zero-filled: the last character is the terminator
        }
    }

    const ValueCache::Write writes[] = {{CacheIdOfCount(s), CountValueName(s), REG_DWORD, &stored, sizeof(stored)},
                                        {CacheIdOfValue(s), bank_.Traits(s).name, REG_BINARY, data, bytes}};
    const LSTATUS status = cache_.Set(writes, 2);
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    flag_testing::Reach(flag_testing::Point::WriterStoredValue);
    SetModified(s, true);  // after the value, so a reader that finds the flag raised reads it; result ignored
    return BankTransfer(s, value, true);
}

EResult CQuorvelSettingsIOBaseRegistry::WriteByteArray(EQuorvelSetting s, ByteArray value) {
    return WriteContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::WriteShortStringArray(EQuorvelSetting s, ShortStringArray value) {
    return WriteContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::WriteString(EQuorvelSetting s, TcharArray value) {
    return WriteContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::WriteFloatArray(EQuorvelSetting s, FloatArray value) {
    return WriteContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::WriteFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray value) {
    return WriteContainer(s, value);
}

EResult CQuorvelSettingsIOBaseRegistry::WriteFloat(EQuorvelSetting s, float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return WriteScalar(s, value, bits);
}

EResult CQuorvelSettingsIOBaseRegistry::WriteLong(EQuorvelSetting s, long value) {
    return WriteScalar(s, value, static_cast<DWORD>(value));
}

// A bool write that did not happen must not look like success: like WriteLong this
// answers kResult_NullPointer for a null key and the mapped registry error otherwise.
EResult CQuorvelSettingsIOBaseRegistry::WriteBool(EQuorvelSetting s, bool value) {
    return WriteScalar(s, value, value ? 1u : 0u);
}

// ---- typed reads ----

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::ReadScalar(EQuorvelSetting s, T& value, FlagUse use) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    const EResult flag = use == FlagUse::Consume ? ConsumeFlag(s) : kResult_NoError;
    flag_testing::Reach(flag_testing::Point::ReaderTookFlag);
    DWORD type = 0;
    DWORD bits = 0;
    DWORD size = sizeof(bits);
    const LSTATUS status =
        cache_.Query(CacheIdOfValue(s), bank_.Traits(s).name, &type, reinterpret_cast<BYTE*>(&bits), &size);
    if (status == ERROR_SUCCESS) {
        if (type != REG_DWORD) return WrongType(bank_.Traits(s).name, type, REG_DWORD);
        if constexpr (std::is_same_v<T, bool>) {
            value = bits != 0;
        } else {
            static_assert(sizeof(T) == sizeof(bits));
            std::memcpy(&value, &bits, sizeof(bits));
        }
    } else if (IsMissing(status)) {
        const EResult r = BankTransfer(s, value, false);
        if (r != kResult_NoError) return r;
    } else {
        return kResult_CannotWrite;  // a longer value (ERROR_MORE_DATA) included
    }
    return flag;
}

// The interface's third argument has no effect: every read through the interface consumes.
EResult CQuorvelSettingsIOBaseRegistry::ReadFloat(EQuorvelSetting s, float& value, bool) {
    return ReadScalar(s, value, FlagUse::Consume);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadLong(EQuorvelSetting s, long& value, bool) {
    return ReadScalar(s, value, FlagUse::Consume);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadBool(EQuorvelSetting s, bool& value, bool) {
    return ReadScalar(s, value, FlagUse::Consume);
}

EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, bool& value, FlagUse use) {
    return ReadScalar(s, value, use);
}
EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, long& value, FlagUse use) {
    return ReadScalar(s, value, use);
}
EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, float& value, FlagUse use) {
    return ReadScalar(s, value, use);
}
EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, FloatArray& value, FlagUse use) {
    return ReadContainer(s, value, use);
}
EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, ByteArray& value, FlagUse use) {
    return ReadContainer(s, value, use);
}
EResult CQuorvelSettingsIOBaseRegistry::Read(EQuorvelSetting s, TcharArray& value, FlagUse use) {
    return ReadText(s, value, use);
}

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting s, T& value) {
    return BankTransfer(s, value, false);
}
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, bool&);
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, long&);
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, float&);
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, FloatArray&);
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, ByteArray&);
template EResult CQuorvelSettingsIOBaseRegistry::ReadBank(EQuorvelSetting, TcharArray&);

template <typename C>
EResult CQuorvelSettingsIOBaseRegistry::ReadContainer(EQuorvelSetting s, C& value, FlagUse use) {
    constexpr uint64_t element = ContainerTraits<C>::element;
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    DWORD stored = 0;
    // A missing Count answers kResult_NotFound, with no fallback.
    if (EResult r = QueryCount(cache_, s, stored); r != kResult_NoError) return r;

    uint64_t count = stored;
    if (value.count < count) {
        value.count = count;
        return kResult_OutOfBounds;
    }
    if (!value.data) return kResult_NullPointer;
    // Only a read that delivers data consumes; the length answers above leave the flag raised.
    const EResult flag = use == FlagUse::Consume ? ConsumeFlag(s) : kResult_NoError;
    // Ask for as much as the caller holds, not only what the Count says: a writer stopped
    // between "<name>Count" and the data leaves the two from different writes, and then the
    // data decides the length, so the value read is always one whole written value.
    const uint64_t room = value.count * element;
    if (count * element > MAXDWORD) return kResult_CannotWrite;
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(room > MAXDWORD ? MAXDWORD - MAXDWORD % element : room);
    BYTE* bytes = reinterpret_cast<BYTE*>(value.data);
    const LSTATUS status = cache_.Query(CacheIdOfValue(s), bank_.Traits(s).name, &type, bytes, &size);
    if (status == ERROR_SUCCESS) {
        if (type != REG_BINARY) return WrongType(bank_.Traits(s).name, type, REG_BINARY);
        count = size / element;
    } else if (IsMissing(status)) {
        const EResult r = BankTransfer(s, value, false);
        if (r != kResult_NoError) return r;
        count = value.count;
    } else if (status == ERROR_MORE_DATA) {
        value.count = size / element;  // the data is longer than the caller's room: its length
        return kResult_OutOfBounds;
    } else {
        return kResult_CannotWrite;
    }
    value.count = count;
    return flag;
}

EResult CQuorvelSettingsIOBaseRegistry::ReadByteArray(EQuorvelSetting s, ByteArray& value) {
    return ReadContainer(s, value, FlagUse::Consume);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) {
    return ReadContainer(s, value, FlagUse::Consume);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadFloatArray(EQuorvelSetting s, FloatArray& value) {
    return ReadContainer(s, value, FlagUse::Consume);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) {
    return ReadContainer(s, value, FlagUse::Consume);
}

EResult CQuorvelSettingsIOBaseRegistry::ReadString(EQuorvelSetting s, TcharArray& value) {
    return ReadText(s, value, FlagUse::Consume);
}

EResult CQuorvelSettingsIOBaseRegistry::ReadText(EQuorvelSetting s, TcharArray& value, FlagUse use) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    DWORD stored = 0;
    if (EResult r = QueryCount(cache_, s, stored); r != kResult_NoError) return r;
    // Characters including the terminator. A Count of 0, which no writer produces, reads as
    // the empty string rather than as a length of -1.
    const uint64_t withZero = stored ? stored : 1;
    if (!value.data || withZero - 1 > value.count) {
        value.count = withZero - 1;
        return kResult_OutOfBounds;  // also the way to ask for the length
    }
    const EResult flag = use == FlagUse::Consume ? ConsumeFlag(s) : kResult_NoError;
    // The caller's block holds count + 1 characters; never ask for more than that.
    const uint64_t capacity = (value.count + 1) * 2;
    DWORD type = 0;
    DWORD size = capacity > MAXDWORD ? (MAXDWORD & ~1u) : static_cast<DWORD>(capacity);
    const LSTATUS status =
        cache_.Query(CacheIdOfValue(s), bank_.Traits(s).name, &type, reinterpret_cast<BYTE*>(value.data), &size);
    uint64_t length = withZero - 1;
    if (status == ERROR_SUCCESS) {
        // Any registry type is read like REG_BINARY (an odd last byte is no character). The
        // text ends at the data's first zero, wherever the Count says: a writer stopped between
        // the two values leaves them from different writes, and the terminated data is one
        // whole written text. Data without a zero (written by another program) gives the
        // characters it holds, at most Count - 1. Either way the end lies within the caller's
        // count + 1 characters: the zero is within what was read, and Count - 1 <= count.
        const uint64_t chars = size / 2;
        const wchar_t* end = std::find(value.data, value.data + chars, L'\0');
        length = end != value.data + chars ? static_cast<uint64_t>(end - value.data) : std::min(chars, length);
        value.data[length] = L'\0';
    } else if (IsMissing(status)) {
        const EResult r = BankTransfer(s, value, false);
        if (r != kResult_NoError) return r;
    } else if (status == ERROR_MORE_DATA) {
        // Room for every byte of the data, an odd last one included.
        value.count = size >= 2 ? (size + 1) / 2 - 1 : 0;
        return kResult_OutOfBounds;
    } else {
        return kResult_CannotWrite;
    }
    value.count = length;  // also when the bank answered
    return flag;
}

// ---- change flags ----

EResult CQuorvelSettingsIOBaseRegistry::SetModified(EQuorvelSetting s, bool modified) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    const SettingTraits& t = bank_.Traits(s);
    SettingSelection seen;
    bool haveSeen = false;
    const EResult r = flags_.SetModified(s, t, modified, &seen, &haveSeen);
    if (haveSeen) MirrorControlSet(t.device, seen);
    return r;
}

EResult CQuorvelSettingsIOBaseRegistry::ConsumeFlag(EQuorvelSetting s) {
    const SettingTraits& t = bank_.Traits(s);
    if (t.cls != kQvSetC_Control || !ControlFlagValueName(t.device)) return kResult_NoError;  // no flag to take
    bool likelySet = false;
    if (watcher_) {
        // The registering side: the watcher's mirror says which flags are raised.
        BankAccess access(watcher_.get());
        likelySet = bank_.Modified(t.device, kQvSetC_Control).test(s);
    }
    SettingSelection seen;
    bool haveSeen = false;
    const EResult r = flags_.Consume(s, t, likelySet, &seen, &haveSeen);
    if (haveSeen) MirrorControlSet(t.device, seen);
    return r;
}

EResult CQuorvelSettingsIOBaseRegistry::ResetModifiedFlags() {
    flags_.Reset();
    return kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::StartChangeWatcher() {
    StopChangeWatcher();  // at most one watcher per object
    if (!key_) return kResult_NoError;
    // The watcher's notification serves the cache of the same key too: one wake-up for each
    // change of a registered stream, not two. The cache follows it once it is armed.
    const bool shareWatch = cache_.PrepareExternalWatch();
    watcher_ = ChangeWatcher::Start(key_, bank_, shareWatch ? &cache_ : nullptr);
    if (watcher_ && shareWatch) cache_.FollowExternalWatch();
    return kResult_NoError;  // failures are ignored
}

void CQuorvelSettingsIOBaseRegistry::StopChangeWatcher() {
    if (!watcher_) return;
    watcher_->Stop();
    watcher_.reset();
    cache_.EndExternalWatch();
}

}  // namespace QuorvelSettings
