/*
 * Keeps the live value of each setting together with a flag telling that it changed. The
 * constructor copies the catalogue rows into the bank, gives each supported array or string
 * setting its own heap block and flags the supported settings. RWOperation then matches the
 * caller's type with the row's type and moves the data: scalars as raw bytes, the rest through
 * Transfer and its read and write helpers. Writes raise flags, reads clear them, and
 * FindFirstModified looks for the next one. The selections at the end are worked out from the
 * constant catalogue, not from a bank's own traits.
 */
#include "bank.h"

#include <windows.h>

#include <cstring>
#include <type_traits>

#include "model/handles.h"

namespace QuorvelSettings {
namespace {

// Ties a C++ value type to its setting type and to the text used in reports. The general template
// has no body, so RWOperation with a type not specialised below does not compile.
template <typename T>
struct TypeFor;
template <> struct TypeFor<bool> {
    static constexpr EQuorvelSettingType type = kQvSetT_Boolean;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankBool;
};
template <> struct TypeFor<long> {
    static constexpr EQuorvelSettingType type = kQvSetT_LongInt;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankLong;
};
template <> struct TypeFor<float> {
    static constexpr EQuorvelSettingType type = kQvSetT_Float;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankFloat;
};
template <> struct TypeFor<FloatCoupleArray> {
    static constexpr EQuorvelSettingType type = kQvSetT_FloatCoupleArray;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankFloatCoupleArray;
};
template <> struct TypeFor<FloatArray> {
    static constexpr EQuorvelSettingType type = kQvSetT_FloatArray;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankFloatArray;
};
template <> struct TypeFor<TcharArray> {
    static constexpr EQuorvelSettingType type = kQvSetT_String;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankText;
};
template <> struct TypeFor<ShortStringArray> {
    static constexpr EQuorvelSettingType type = kQvSetT_ShortStringArray;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankShortStringArray;
};
template <> struct TypeFor<ByteArray> {
    static constexpr EQuorvelSettingType type = kQvSetT_ByteArray;
    static constexpr DiagnosticText reporter = DiagnosticText::kBankByteArray;
};

template <typename T>
constexpr bool kIsScalar = std::is_same_v<T, bool> || std::is_same_v<T, long> || std::is_same_v<T, float>;

HANDLE Heap() { return GetProcessHeap(); }

// Bytes of a block of `count` elements, or false when that size cannot be represented.
bool BlockBytes(uint64_t count, uint64_t elementSize, size_t& bytes) {
    // Dividing first avoids the overflow that the product could have. With 8-byte elements and a
    // 64-bit size_t the limit is 2^61 - 1 elements; 2^61 would wrap to 0 bytes. An element size of
    // 0 skips the division.
    if (elementSize && count > SIZE_MAX / elementSize) return false;
    bytes = static_cast<size_t>(count * elementSize);
    return true;
}

// A cell's block is a block of the process heap, as HeapBlock holds them. Every caller
// fills the new block at once.
void* Allocate(size_t bytes) {
    HeapBlock<uint8_t> block;
    return block.allocateUninitialized(bytes) ? block.release() : nullptr;
}

// Ownership passes to a local HeapBlock, which gives the block up when the function ends. Callers
// also pass null, for a cell that holds no block.
void Release(void* p) { HeapBlock<uint8_t> owner(static_cast<uint8_t*>(p)); }

// Container read: copy the held elements when the caller has room, else kResult_OutOfBounds;
// the caller's count always becomes the held count.
template <typename T>
EResult ReadArray(const ArrayCell& held, T& value, uint64_t elementSize) {
    // The capacity is saved before the count is overwritten, so a caller can ask for the size
    // first. With 24 elements held and a caller's count of 10, the count becomes 24, nothing is
    // copied and kResult_OutOfBounds comes back; a second call with room for 24 succeeds.
    const uint64_t capacity = value.count;
    value.count = held.count;
    if (capacity < held.count) return kResult_OutOfBounds;
    if (held.count == 0) return kResult_NoError;
    if (!value.data) return kResult_NullPointer;
    std::memcpy(value.data, held.data, static_cast<size_t>(held.count * elementSize));
    return kResult_NoError;
}

// Counts leave out the terminating zero, so the caller's buffer needs room for count + 1
// characters. A successful read leaves value.count as it was; the text's end is then marked by its
// zero.
EResult ReadText(const ArrayCell& held, TcharArray& value) {
    // Compare capacities in characters: (count + 1) * 2 >= (held + 1) * 2 without overflow.
    if (value.data == nullptr || value.count < held.count) {
        value.count = held.count;
        return kResult_OutOfBounds;
    }
    // A cell whose block could not be allocated holds no block: it reads as the empty string.
    if (!held.data) {
        value.data[0] = L'\0';
        return kResult_NoError;
    }
    std::memcpy(value.data, held.data, static_cast<size_t>((held.count + 1) * 2));
    return kResult_NoError;
}

// Float, couple and short-string arrays: resize the held block when the count changes
// (reallocate, or allocate fresh and release the old one), then copy.
template <typename T>
EResult WriteResizable(ArrayCell& held, const T& value, uint64_t elementSize) {
    size_t bytes;
    if (!BlockBytes(value.count, elementSize, bytes)) return kResult_OutOfMemory;
    if (value.count && !value.data) return kResult_NullPointer;
    if (held.count != value.count || !held.data) {
        // A failed HeapReAlloc leaves the old block valid, so a fresh block can still be tried.
        // The old one is released only once the new one exists; if both attempts fail, the cell
        // keeps its former count and contents.
        void* block = held.data ? HeapReAlloc(Heap(), 0, held.data, bytes ? bytes : 1) : nullptr;
        if (!block) {
            block = Allocate(bytes);
            if (!block) return kResult_OutOfMemory;
            Release(held.data);
        }
        held.data = block;
    }
    held.count = value.count;
    if (bytes) std::memcpy(held.data, value.data, bytes);
    return kResult_NoError;
}

EResult WriteText(ArrayCell& held, const TcharArray& value) {
    static const wchar_t empty = L'\0';
    const wchar_t* source = value.data;
    if (!source) {
        if (value.count) return kResult_NullPointer;
        source = &empty;  // a null empty string is the empty string
    }
    size_t bytes;
    // The first test keeps count + 1 from wrapping: the largest 64-bit count would become 0 and
    // pass BlockBytes as an empty block.
    if (value.count >= SIZE_MAX / 2 || !BlockBytes(value.count + 1, 2, bytes)) return kResult_OutOfMemory;
    if (held.count != value.count || !held.data) {
        Release(held.data);
        held.data = Allocate(bytes);
        held.count = value.count;
        if (!held.data) {
            // The old block is already gone here, so the count must return to 0. ReadText then
            // sees a null block and yields the empty string.
            held.count = 0;
            return kResult_OutOfMemory;
        }
    }
    // Only the characters are copied and the zero is added separately, so the source needs no
    // terminator. Five characters take a 12-byte block, of which 10 are copied.
    std::memcpy(held.data, source, bytes - 2);
    static_cast<wchar_t*>(held.data)[value.count] = L'\0';
    return kResult_NoError;
}

EResult WriteBytes(ArrayCell& held, const ByteArray& value) {
    if (value.count && !value.data) return kResult_NullPointer;
    size_t bytes;
    if (!BlockBytes(value.count, 1, bytes)) return kResult_OutOfMemory;
    if (held.count != value.count || !held.data) {
        Release(held.data);
        held.count = value.count;
        held.data = Allocate(bytes);
        if (!held.data) {
            // As in WriteText, the old contents are lost on failure, and count 0 keeps ReadArray
            // from copying out of a null block.
            held.count = 0;
            return kResult_OutOfMemory;
        }
    }
    if (bytes) std::memcpy(held.data, value.data, bytes);
    return kResult_NoError;
}

template <typename T>
EResult Transfer(ArrayCell& held, T& value, bool write) {
    constexpr uint64_t size = ElementSize(TypeFor<T>::type);
    if constexpr (std::is_same_v<T, TcharArray>) {
        return write ? WriteText(held, value) : ReadText(held, value);
    } else if constexpr (std::is_same_v<T, ByteArray>) {
        return write ? WriteBytes(held, value) : ReadArray(held, value, size);
    } else {
        return write ? WriteResizable(held, value, size) : ReadArray(held, value, size);
    }
}

}  // namespace

void CSettingsBank::SetDefault(int setting, const SettingValue& def) {
    // Array types are refused because copying a SettingValue would copy only the block's address:
    // the cell would lose its own block, and the destructor would release one it does not own.
    if (!IsValidSetting(setting) || IsArrayType(traits_[setting].type)) return;
    traits_[setting].def = def;
    values_[setting] = def;
}

CSettingsBank::CSettingsBank() {
    std::memcpy(static_cast<void*>(traits_), kCatalogue, sizeof(traits_));
    std::memset(static_cast<void*>(values_), 0, sizeof(values_));
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = traits_[i];
        if (!t.supported) continue;
        // Supported settings start out flagged, so a first pass over the sets finds them all
        // before anything has been written.
        modified_[t.device][t.cls].set(i);
        if (!IsArrayType(t.type)) {
            values_[i] = t.def;
            continue;
        }
        const uint64_t count = t.def.array.count;
        // A string's count lacks its terminator, which is added back here; other arrays take count
        // times the element size.
        const uint64_t bytes = t.type == kQvSetT_String ? (count + 1) * 2 : count * ElementSize(t.type);
        void* block = Allocate(static_cast<size_t>(bytes));
        if (!block) continue;  // left empty: every later access sees a null block with count 0
        if (t.def.array.data)
            std::memcpy(block, t.def.array.data, static_cast<size_t>(bytes));
        else
            std::memset(block, 0, static_cast<size_t>(bytes));
        values_[i].array = {block, count};
    }
}

CSettingsBank::~CSettingsBank() {
    for (int i = 0; i < kSettingCount; ++i) {
        // The type is checked before the pointer because scalar values share the same storage, and
        // their bytes must not be taken for an address.
        if (traits_[i].supported && IsArrayType(traits_[i].type) && values_[i].array.data) {
            Release(values_[i].array.data);
            values_[i].array.data = nullptr;
        }
    }
}

template <typename T>
EResult CSettingsBank::RWOperation(EQuorvelSetting setting, T& value, bool write) {
    if (!IsValidSetting(setting) || !traits_[setting].supported)
        return ReportError(DiagnosticTextOf(TypeFor<T>::reporter), kResult_NotSupported, nullptr);

    const SettingTraits& t = traits_[setting];
    SettingSelection& set = modified_[t.device][t.cls];
    SettingValue& held = values_[setting];
    const bool m = set.test(setting);

    if (t.type != TypeFor<T>::type) {
        // Type mismatch: nothing is copied, but the bit is recomputed.
        bool bit = false;
        if (write) {
            if (IsArrayType(t.type)) {
                bit = true;
            } else {
                // The comparison covers the size of the caller's type. Writing the bool true to
                // float setting 50 while it holds 0.0f compares one byte, 0 against 1, so the flag
                // is set although the value stays 0.0f.
                constexpr size_t n = kIsScalar<T> ? sizeof(T) : sizeof(ArrayCell);
                bit = m || std::memcmp(held.raw, &value, n) != 0;
            }
        }
        set.set(setting, bit);
        return kResult_NotSupported;
    }

    if constexpr (kIsScalar<T>) {
        if (write) {
            // Bytes are compared, not numbers: writing 0.0f over the default -0.0f of setting 101
            // counts as a change. A flag already set survives a write of an equal value, so an
            // earlier change stays pending until it is read.
            const bool differs = std::memcmp(held.raw, &value, sizeof(T)) != 0;
            std::memcpy(held.raw, &value, sizeof(T));
            set.set(setting, m || differs);
        } else {
            std::memcpy(&value, held.raw, sizeof(T));
            set.reset(setting);
        }
        return kResult_NoError;
    } else {
        // Array contents are not compared. The flag follows the direction alone, whatever Transfer
        // returns: a write sets it, and a read clears it, even one that only asked for the size.
        EResult r = Transfer(held.array, value, write);
        set.set(setting, write);
        return r;
    }
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here.
template EResult CSettingsBank::RWOperation<bool>(EQuorvelSetting, bool&, bool);
template EResult CSettingsBank::RWOperation<long>(EQuorvelSetting, long&, bool);
template EResult CSettingsBank::RWOperation<float>(EQuorvelSetting, float&, bool);
template EResult CSettingsBank::RWOperation<FloatCoupleArray>(EQuorvelSetting, FloatCoupleArray&, bool);
template EResult CSettingsBank::RWOperation<FloatArray>(EQuorvelSetting, FloatArray&, bool);
template EResult CSettingsBank::RWOperation<TcharArray>(EQuorvelSetting, TcharArray&, bool);
template EResult CSettingsBank::RWOperation<ShortStringArray>(EQuorvelSetting, ShortStringArray&, bool);
template EResult CSettingsBank::RWOperation<ByteArray>(EQuorvelSetting, ByteArray&, bool);

EQuorvelSetting CSettingsBank::FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls) const {
    if (device < 0 || device >= kQvSetD_NumDevices || cls < 0 || cls >= kQvSetC_NumClasses)
        return kQvSet_NumSettings;
    const SettingSelection& set = modified_[device][cls];
    // _Find_first is a libstdc++ extension that returns the bitset's size when no bit is set.
    // Since reading a supported setting clears its flag, alternating this search with reads walks
    // through a set in ascending order.
    const size_t first = set._Find_first();
    return static_cast<EQuorvelSetting>(first < kSettingCount ? first : kSettingCount);
}

void CSettingsBank::MarkModified(EQuorvelSetting setting, bool on) {
    if (!IsValidSetting(setting)) return;
    const SettingTraits& t = traits_[setting];
    modified_[t.device][t.cls].set(setting, on);
}

const SettingSelection& NonTransferableSettings() {
    static const SettingSelection set = [] {
        SettingSelection s;
        for (int id : {kQvSet_EQOptimizationState, kQvSet_OptimizationFilterState, kQvSet_BassBoostGainFactor,
                       kQvSet_BassBoostFrequencyHz, kQvSet_BassBoostType, kQvSet_ReverbGainFactor, kQvSet_3DDatabase})
            s.set(id);
        // This loop relies on the ten identifiers 81 to 90 being consecutive.
        for (int id = kQvSet_EQ31HzOptimizationGainDB; id <= kQvSet_EQ16kHzOptimizationGainDB; ++id) s.set(id);
        return s;
    }();
    return set;
}

// Setting 10 passes, while setting 2 fails as a Monitor setting. Of the excluded identifiers, 102
// is the only one the catalogue marks as supported, so it is the one that the last test alone
// keeps out.
bool IsTransferable(int setting) {
    if (!IsValidSetting(setting)) return false;
    const SettingTraits& t = kCatalogue[setting];
    return t.supported && t.cls == kQvSetC_Control && !NonTransferableSettings().test(setting);
}

namespace {
// Splits the transferable settings into two sets that share no member. With the present catalogue,
// globalOnly receives 10 and 217; 216 is also marked globalOnly but is of class Constant.
struct ProfileSelections {
    SettingSelection perApplication;
    SettingSelection globalOnly;
    ProfileSelections() {
        for (int i = 0; i < kSettingCount; ++i) {
            if (!IsTransferable(i)) continue;
            (kCatalogue[i].globalOnly ? globalOnly : perApplication).set(i);
        }
    }
};
const ProfileSelections& Selections() {
    static const ProfileSelections selections;
    return selections;
}
}  // namespace

const SettingSelection& PerApplicationSelection() { return Selections().perApplication; }
const SettingSelection& GlobalOnlySelection() { return Selections().globalOnly; }

// The local static is built on the first call, so an initialiser in another file may call this
// before the load-time reference below is set up.
CSettingsBank& ProcessBank() {
    static CSettingsBank bank;
    return bank;
}

namespace {
// Build the process-wide bank when the module loads.
[[maybe_unused]] const CSettingsBank& g_processBankAtLoad = ProcessBank();
}  // namespace

}  // namespace QuorvelSettings
