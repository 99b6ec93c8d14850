// The fixed traits of all settings: device, class, type, default, minimum, maximum,
// storage name and the supported / globalOnly flags.
#pragma once

#include <cstdint>

#include "QuorvelSettingsIPC.h"
#include "containers.h"

namespace QuorvelSettings {

constexpr int kSettingCount = kQvSet_NumSettings;

// True for identifiers 0-217; every other value (negative included) names no setting.
constexpr bool IsValidSetting(long long s) { return s >= 0 && s < kSettingCount; }

struct ArrayCell {
    void* data;
    uint64_t count;
};

// 16-byte value cell: a scalar, or `data` + `count` for array and string types.
// The bytes beyond the value are zero.
union SettingValue {
    bool b;
    long l;
    float f;
    ArrayCell array;
    uint8_t raw[16];
};
static_assert(sizeof(SettingValue) == 16);
static_assert(sizeof(long) == 4, "LongInt settings are 32-bit");

struct SettingTraits {
    EQuorvelSettingDevice device;
    EQuorvelSettingClass cls;
    EQuorvelSettingType type;
    SettingValue def;
    SettingValue min;  // meaningful for scalar types only
    SettingValue max;
    const wchar_t* name;  // the enumerator's text: the storage name of the setting
    uint8_t supported;
    uint8_t globalOnly;
};

// One record per setting, in identifier order. Array defaults point to constant data
// shared by every copy of the catalogue, never written and never freed.
extern const SettingTraits kCatalogue[kSettingCount];

// Element size of an array or string type in bytes (0 for scalar types).
constexpr uint64_t ElementSize(EQuorvelSettingType t) {
    switch (t) {
        case kQvSetT_FloatCoupleArray: return 8;
        case kQvSetT_FloatArray: return 4;
        case kQvSetT_String: return 2;
        case kQvSetT_ShortStringArray: return 1024;
        case kQvSetT_ByteArray: return 1;
        default: return 0;
    }
}

constexpr bool IsArrayType(EQuorvelSettingType t) { return ElementSize(t) != 0; }

// The identifier whose storage name equals `name` exactly, or -1.
int FindSettingByName(const wchar_t* name);

// Texts of the enumerations, for tools and diagnostics ("Boolean", "Render", "Control", ...).
const wchar_t* TypeName(EQuorvelSettingType t);
const wchar_t* DeviceName(EQuorvelSettingDevice d);
const wchar_t* ClassName(EQuorvelSettingClass c);

}  // namespace QuorvelSettings
