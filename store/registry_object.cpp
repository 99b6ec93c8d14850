// CQuorvelSettingsIOBaseRegistry: typed reads and writes of one
// settings key with the bank fallback, the change flags, and the copies between keys.
#include "store/registry_object.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "files/qsx.h"
#include "store/change_flags.h"
#include "store/change_watcher.h"
#include "store/registry_layout.h"

namespace QuorvelSettings {
namespace {

constexpr const wchar_t* kSetModifiedReadFailed =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when GetBinaryKey %s (error: %d) !";
constexpr const wchar_t* kSetModifiedResetMask =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when GetBinaryKey %s reset mask (error: %d) !";
constexpr const wchar_t* kSetModifiedWriteFailed =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when SetBinaryKey %s (error: %d) !";
constexpr const wchar_t* kLoadStringWriteFailed =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::LoadParametersFromKey(struct HKEY__ "
    L"*const ,class std::bitset<218>): Error on WriteSetting setting: %i Value: %s error: %i";
constexpr const wchar_t* kSaveStringWriteFailed = L" Error on WriteSetting setting: %i Value: %s error: %i";

// Element size and string convention of each container type.
template <typename C>
struct ContainerTraits;
template <uint64_t Element, bool Text = false>
struct ContainerShape {
    static constexpr uint64_t element = Element;
    static constexpr bool text = Text;
};
template <> struct ContainerTraits<FloatCoupleArray> : ContainerShape<8> {};
template <> struct ContainerTraits<FloatArray> : ContainerShape<4> {};
template <> struct ContainerTraits<TcharArray> : ContainerShape<2, true> {};
template <> struct ContainerTraits<ShortStringArray> : ContainerShape<1024> {};
template <> struct ContainerTraits<ByteArray> : ContainerShape<1> {};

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

// Reads a "<name>Count" value: 0 with `count`, 8 when not REG_DWORD, else the mapped error.
EResult QueryCount(HKEY key, int setting, DWORD& count) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegQueryValueExW(key, CountValueName(setting), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    if (type != REG_DWORD) return kResult_InvalidParameter;
    count = value;
    return kResult_NoError;
}

EQuorvelSetting AsSetting(int i) { return static_cast<EQuorvelSetting>(i); }

// One container setting from `read` into `write`: start empty, grow to the reported length
// on 18 (at most twice), write on success.
template <typename C, typename Read, typename Write>
EResult CopyContainer(Read read, Write write) {
    constexpr uint64_t element = ContainerTraits<C>::element;
    C value{nullptr, 0};
    HeapBlock<uint8_t> block;
    EResult r = read(value);
    for (int attempt = 0; attempt < 2 && r == kResult_OutOfBounds; ++attempt) {
        const uint64_t elements = ContainerTraits<C>::text ? value.count + 1 : value.count;
        if (elements == 0 || elements > SIZE_MAX / element || !block.allocate(elements * element))
            return kResult_OutOfMemory;
        value.data = reinterpret_cast<decltype(value.data)>(block.get());
        r = read(value);
    }
    if (r != kResult_NoError) return r;
    return write(value);
}

// Copies one transferable setting between two stores by its type. FloatCoupleArray and
// ShortStringArray are never copied; FloatArray only when `withFloatArrays`.
void CopySetting(CQuorvelSettingsIOBase& from, CQuorvelSettingsIOBase& to, int i, EQuorvelSettingType type,
                 bool withFloatArrays, const wchar_t* stringTrace) {
    const EQuorvelSetting s = AsSetting(i);
    switch (type) {
        case kQvSetT_Boolean: {
            bool v = false;
            if (from.ReadBool(s, v, false) == kResult_NoError) to.WriteBool(s, v);
            break;
        }
        case kQvSetT_LongInt: {
            long v = 0;
            if (from.ReadLong(s, v, false) == kResult_NoError) to.WriteLong(s, v);
            break;
        }
        case kQvSetT_Float: {
            float v = 0.0f;
            if (from.ReadFloat(s, v, false) == kResult_NoError) to.WriteFloat(s, v);
            break;
        }
        case kQvSetT_FloatArray:
            if (!withFloatArrays) break;
            CopyContainer<FloatArray>([&](FloatArray& v) { return from.ReadFloatArray(s, v); },
                                      [&](FloatArray& v) { return to.WriteFloatArray(s, v); });
            break;
        case kQvSetT_String:
            CopyContainer<TcharArray>([&](TcharArray& v) { return from.ReadString(s, v); },
                                      [&](TcharArray& v) {
                                          const EResult r = to.WriteString(s, v);
                                          if (r != kResult_NoError)
                                              Trace(kTraceLevel, kTraceTag, stringTrace, i, v.data, r);
                                          return r;
                                      });
            break;
        case kQvSetT_ByteArray:
            CopyContainer<ByteArray>([&](ByteArray& v) { return from.ReadByteArray(s, v); },
                                     [&](ByteArray& v) { return to.WriteByteArray(s, v); });
            break;
        default:
            break;  // FloatCoupleArray, ShortStringArray: not copied
    }
}

// The selected transferable settings from one store into another, by the types of the
// catalogue; NonTransferableSettings never go. Single failures are ignored.
void CopySelected(CQuorvelSettingsIOBase& from, CQuorvelSettingsIOBase& to, SettingSelection selection,
                  bool withFloatArrays, const wchar_t* stringTrace) {
    selection &= ~NonTransferableSettings();
    for (int i = 0; i < kSettingCount; ++i) {
        if (selection.test(i) && IsTransferable(i))
            CopySetting(from, to, i, kCatalogue[i].type, withFloatArrays, stringTrace);
    }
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

CQuorvelSettingsIOBaseRegistry::CQuorvelSettingsIOBaseRegistry(HKEY key) : key_(key), flagMutex_(OpenFlagMutex(key)) {}

CQuorvelSettingsIOBaseRegistry::~CQuorvelSettingsIOBaseRegistry() { StopChangeWatcher(); }

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::BankTransfer(EQuorvelSetting s, T& value, bool write) {
    BankAccess access(watcher_.get());
    return bank_.RWOperation(s, value, write);
}

void CQuorvelSettingsIOBaseRegistry::MirrorControlSet(EQuorvelSettingDevice device,
                                                      const std::bitset<kSettingCount>& set) {
    BankAccess access(watcher_.get());
    bank_.Modified(device, kQvSetC_Control) = set;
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
    const FlagLock lock(flagMutex_.get());
    const LSTATUS status =
        RegSetValueExW(key_, bank_.Traits(s).name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof(bits));
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    SetModified(s, true);  // its result is ignored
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

    const FlagLock lock(flagMutex_.get());
    LSTATUS status =
        RegSetValueExW(key_, CountValueName(s), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof(stored));
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    status = RegSetValueExW(key_, bank_.Traits(s).name, 0, REG_BINARY, static_cast<const BYTE*>(data), bytes);
    if (status != ERROR_SUCCESS) return MapRegistryError(status);
    SetModified(s, true);  // its result is ignored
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
// answers 2 for a null key and the mapped registry error otherwise.
EResult CQuorvelSettingsIOBaseRegistry::WriteBool(EQuorvelSetting s, bool value) {
    return WriteScalar(s, value, value ? 1u : 0u);
}

// ---- typed reads ----

template <typename T>
EResult CQuorvelSettingsIOBaseRegistry::ReadScalar(EQuorvelSetting s, T& value, bool consume) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    const FlagLock lock(consume ? flagMutex_.get() : nullptr);
    DWORD type = 0;
    DWORD bits = 0;
    DWORD size = sizeof(bits);
    const LSTATUS status =
        RegQueryValueExW(key_, bank_.Traits(s).name, nullptr, &type, reinterpret_cast<BYTE*>(&bits), &size);
    if (status == ERROR_SUCCESS) {
        if (type != REG_DWORD) return kResult_InvalidParameter;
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
    return consume ? SetModified(s, false) : kResult_NoError;  // a successful read consumes the change flag
}

EResult CQuorvelSettingsIOBaseRegistry::ReadFloat(EQuorvelSetting s, float& value, bool) {  // the flag has no effect
    return ReadScalar(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadLong(EQuorvelSetting s, long& value, bool) {  // the flag has no effect
    return ReadScalar(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadBool(EQuorvelSetting s, bool& value, bool) {  // the flag has no effect
    return ReadScalar(s, value);
}

template <typename C>
EResult CQuorvelSettingsIOBaseRegistry::ReadContainer(EQuorvelSetting s, C& value, bool consume) {
    constexpr uint64_t element = ContainerTraits<C>::element;
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    const FlagLock lock(consume ? flagMutex_.get() : nullptr);
    DWORD stored = 0;
    if (EResult r = QueryCount(key_, s, stored); r != kResult_NoError) return r;  // a missing Count: 10, no fallback

    uint64_t count = stored;
    if (value.count < count) {
        value.count = count;
        return kResult_OutOfBounds;
    }
    if (!value.data) return kResult_NullPointer;
    // Ask for as much as the caller holds, not only what the Count says: a writer stopped
    // between "<name>Count" and the data leaves the two from different writes, and then the
    // data decides the length, so the value read is always one whole written value.
    const uint64_t room = value.count * element;
    if (count * element > MAXDWORD) return kResult_CannotWrite;
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(room > MAXDWORD ? MAXDWORD - MAXDWORD % element : room);
    BYTE* bytes = reinterpret_cast<BYTE*>(value.data);
    const LSTATUS status = RegQueryValueExW(key_, bank_.Traits(s).name, nullptr, &type, bytes, &size);
    if (status == ERROR_SUCCESS) {
        if (type != REG_BINARY) return kResult_InvalidParameter;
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
    return consume ? SetModified(s, false) : kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::ReadByteArray(EQuorvelSetting s, ByteArray& value) {
    return ReadContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) {
    return ReadContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadFloatArray(EQuorvelSetting s, FloatArray& value) {
    return ReadContainer(s, value);
}
EResult CQuorvelSettingsIOBaseRegistry::ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) {
    return ReadContainer(s, value);
}

EResult CQuorvelSettingsIOBaseRegistry::ReadString(EQuorvelSetting s, TcharArray& value) {
    return ReadText(s, value, true);
}

EResult CQuorvelSettingsIOBaseRegistry::ReadText(EQuorvelSetting s, TcharArray& value, bool consume) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    if (!key_) return kResult_NullPointer;
    const FlagLock lock(consume ? flagMutex_.get() : nullptr);
    DWORD stored = 0;
    if (EResult r = QueryCount(key_, s, stored); r != kResult_NoError) return r;
    // Characters including the terminator. A Count of 0, which no writer produces, reads as
    // the empty string rather than as a length of -1.
    const uint64_t withZero = stored ? stored : 1;
    if (!value.data || withZero - 1 > value.count) {
        value.count = withZero - 1;
        return kResult_OutOfBounds;  // also the way to ask for the length
    }
    // The caller's block holds count + 1 characters; never ask for more than that.
    const uint64_t capacity = (value.count + 1) * 2;
    DWORD type = 0;
    DWORD size = capacity > MAXDWORD ? (MAXDWORD & ~1u) : static_cast<DWORD>(capacity);
    const LSTATUS status =
        RegQueryValueExW(key_, bank_.Traits(s).name, nullptr, &type, reinterpret_cast<BYTE*>(value.data), &size);
    uint64_t length = withZero - 1;
    if (status == ERROR_SUCCESS) {
        // Any registry type is read like REG_BINARY. When the data disagrees with the Count
        // (a writer stopped between the two values), the data decides the length, so the text
        // read is always one whole written text; it is terminated within what was read.
        const uint64_t chars = size / 2;
        if (chars != withZero) length = chars ? chars - 1 : 0;
        value.data[length] = L'\0';
    } else if (IsMissing(status)) {
        const EResult r = BankTransfer(s, value, false);
        if (r != kResult_NoError) return r;
    } else if (status == ERROR_MORE_DATA) {
        value.count = size >= 2 ? size / 2 - 1 : 0;
        return kResult_OutOfBounds;
    } else {
        return kResult_CannotWrite;
    }
    value.count = length;  // also when the bank answered
    return consume ? SetModified(s, false) : kResult_NoError;
}

// ---- change flags ----

template <size_t N>
EResult CQuorvelSettingsIOBaseRegistry::GetBinaryValue(HKEY key, const wchar_t* valueName, std::bitset<N>& bits) {
    static_assert(N == kSettingCount, "the flag values hold the 218 settings");
    return ReadFlagValue(key, valueName, bits);
}

template <size_t N>
EResult CQuorvelSettingsIOBaseRegistry::SetBinaryValue(HKEY key, const wchar_t* valueName,
                                                       const std::bitset<N>& bits) {
    static_assert(N == kSettingCount, "the flag values hold the 218 settings");
    return WriteFlagValue(key, valueName, bits);
}

template EResult CQuorvelSettingsIOBaseRegistry::GetBinaryValue<kSettingCount>(HKEY, const wchar_t*,
                                                                              std::bitset<kSettingCount>&);
template EResult CQuorvelSettingsIOBaseRegistry::SetBinaryValue<kSettingCount>(HKEY, const wchar_t*,
                                                                              const std::bitset<kSettingCount>&);

EResult CQuorvelSettingsIOBaseRegistry::SetModified(EQuorvelSetting s, bool modified) {
    if (!IsValidSetting(s)) return kResult_InvalidParameter;
    const SettingTraits& t = bank_.Traits(s);
    const FlagLock lock(flagMutex_.get());  // the read-modify-write below, against every process

    if (t.cls == kQvSetC_Monitor) {
        if (!modified || !t.supported || (s != kQvSet_StreamVisibility && s != kQvSet_SourceAudioMask))
            return kResult_NoError;
        if (!key_) return kResult_NullPointer;
        SettingSelection set;
        const EResult r = GetBinaryValue(key_, kModifiedMonitorValue, set);
        if (r != kResult_NoError && r != kResult_NotFound && r != kResult_Unavailable) return r;
        if (r != kResult_NoError) set.reset();
        set.set(s);
        return SetBinaryValue(key_, kModifiedMonitorValue, set);
    }
    if (t.cls != kQvSetC_Control) return kResult_NoError;
    const wchar_t* valueName = ControlFlagValueName(t.device);
    if (!valueName) return kResult_NoError;
    if (!key_) return kResult_NullPointer;

    SettingSelection set;
    bool exact = false;
    EResult r = ReadFlagValue(key_, valueName, set, &exact);
    if (r == kResult_NotFound || r == kResult_Unavailable) {
        Trace(kTraceLevel, kTraceTag, kSetModifiedResetMask, valueName, r);
        set.reset();
    } else if (r != kResult_NoError) {
        Trace(kTraceLevel, kTraceTag, kSetModifiedReadFailed, valueName, r);
        return r;
    }
    const bool flagged = modified && t.supported;
    if (r == kResult_NoError && exact && set.test(s) == flagged) {
        // Already as wanted: writing the same bits again would only wake every watcher of the key.
        MirrorControlSet(t.device, set);
        return kResult_NoError;
    }
    set.set(s, flagged);
    r = SetBinaryValue(key_, valueName, set);
    if (r != kResult_NoError) Trace(kTraceLevel, kTraceTag, kSetModifiedWriteFailed, valueName, r);
    MirrorControlSet(t.device, set);  // also after a failed write
    return r;
}

EResult CQuorvelSettingsIOBaseRegistry::ResetModifiedFlags() {
    const SettingSelection none;
    const FlagLock lock(flagMutex_.get());  // no read-modify-write of another process lands after the reset
    SetBinaryValue(key_, kModifiedRenderValue, none);
    SetBinaryValue(key_, kModifiedCaptureValue, none);
    SetBinaryValue(key_, kModifiedMonitorValue, none);
    return kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::StartChangeWatcher() {
    StopChangeWatcher();  // at most one watcher per object
    if (key_) watcher_ = ChangeWatcher::Start(key_, bank_);
    return kResult_NoError;  // failures are ignored
}

void CQuorvelSettingsIOBaseRegistry::StopChangeWatcher() {
    if (!watcher_) return;
    watcher_->Stop();
    watcher_.reset();
}

// ---- copies between keys ----

EResult CQuorvelSettingsIOBaseRegistry::LoadParametersFromKey(HKEY source, std::bitset<kSettingCount> selection) {
    std::unique_ptr<CQuorvelSettingsIOBaseRegistry> from(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(source));
    if (!from) return kResult_OutOfMemory;
    CopySelected(*from, *this, selection, true, kLoadStringWriteFailed);
    return kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::LoadAllParametersFromKey(HKEY source) {
    return LoadParametersFromKey(source, std::bitset<kSettingCount>().set());
}

EResult CQuorvelSettingsIOBaseRegistry::SaveParametersToKey(HKEY target, std::bitset<kSettingCount> selection) {
    std::unique_ptr<CQuorvelSettingsIOBaseRegistry> to(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(target));
    if (!to) return kResult_OutOfMemory;
    CopySelected(*this, *to, selection, false, kSaveStringWriteFailed);  // FloatArray settings stay behind
    return kResult_NoError;
}

// ---- settings files ----

// A file holds what the key holds: the bank alone knows only the values written through this
// object since it was opened, not those of other processes or of earlier openings. So each
// selected setting is read through the typed reads (a missing scalar falls back to the bank),
// and a setting the key has no readable value of is saved from the bank. These reads consume
// no change flag and so need no flag lock: a save changes nothing in the key.
EResult CQuorvelSettingsIOBaseRegistry::SaveParametersToFile(const wchar_t* path,
                                                             std::bitset<kSettingCount> selection) {
    selection &= ~NonTransferableSettings();
    std::unique_ptr<CSettingsBank> saved(new (std::nothrow) CSettingsBank());
    if (!saved) return kResult_OutOfMemory;
    for (int i = 0; i < kSettingCount; ++i) {
        if (!selection.test(i) || !bank_.Traits(i).supported) continue;
        const EQuorvelSetting s = AsSetting(i);
        auto keep = [&](auto& value) { return saved->RWOperation(s, value, true); };
        auto scalar = [&](auto value) {
            if (ReadScalar(s, value, false) == kResult_NoError || BankTransfer(s, value, false) == kResult_NoError)
                keep(value);
        };
        auto container = [&](auto empty) {
            using C = decltype(empty);
            auto read = [&](C& value) {
                if constexpr (std::is_same_v<C, TcharArray>) {
                    return ReadText(s, value, false);
                } else {
                    return ReadContainer(s, value, false);
                }
            };
            if (CopyContainer<C>(read, keep) != kResult_NoError)
                CopyContainer<C>([&](C& value) { return BankTransfer(s, value, false); }, keep);
        };
        switch (bank_.Traits(i).type) {
            case kQvSetT_Boolean: scalar(false); break;
            case kQvSetT_LongInt: scalar(0L); break;
            case kQvSetT_Float: scalar(0.0f); break;
            case kQvSetT_FloatArray: container(FloatArray{}); break;
            case kQvSetT_String: container(TcharArray{}); break;
            case kQvSetT_ByteArray: container(ByteArray{}); break;
            default: break;  // FloatCoupleArray, ShortStringArray: never written to a file
        }
    }
    return SaveQsxFile(*saved, path, selection);
}

// A load must never lose settings: a null path is refused (8); a file that is missing, unreadable or malformed is
// returned as the reader's error and changes nothing. Only the empty path keeps its
// old meaning: the selected Boolean, LongInt and Float settings go back to their defaults.
EResult CQuorvelSettingsIOBaseRegistry::LoadParametersFromFile(const wchar_t* path,
                                                               std::bitset<kSettingCount> selection) {
    if (!path) return kResult_InvalidParameter;
    selection &= ~NonTransferableSettings();
    std::unique_ptr<CSettingsBank> file(new (std::nothrow) CSettingsBank());
    if (!file) return kResult_OutOfMemory;
    if (path[0] != L'\0') {
        const EResult r = ReadQsxFile(path, selection, *file);
        if (r != kResult_NoError) return r;
    }
    for (int i = 0; i < kSettingCount; ++i) {
        if (!selection.test(i)) continue;
        const EQuorvelSetting s = AsSetting(i);
        switch (bank_.Traits(i).type) {
            case kQvSetT_Boolean: {
                bool v = false;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteBool(s, v);
                break;
            }
            case kQvSetT_LongInt: {
                long v = 0;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteLong(s, v);
                break;
            }
            case kQvSetT_Float: {
                float v = 0.0f;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteFloat(s, v);
                break;
            }
            default:
                break;  // other types: nothing
        }
    }
    return kResult_NoError;
}

}  // namespace QuorvelSettings
