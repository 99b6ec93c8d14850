// CSettingsBank: one value per supported setting, starting from the catalogue defaults,
// with a modified flag per setting kept in 6 x 3 device/class sets.
#pragma once

#include <bitset>

#include "catalogue.h"
#include "result.h"

namespace QuorvelSettings {

using SettingSelection = std::bitset<kSettingCount>;

class CSettingsBank {
public:
    CSettingsBank();
    ~CSettingsBank();
    CSettingsBank(const CSettingsBank&) = delete;
    CSettingsBank& operator=(const CSettingsBank&) = delete;

    // Reads (`write` false) or writes one setting after checking identifier, availability
    // and type. T is one of bool, long, float, FloatCoupleArray, FloatArray, TcharArray,
    // ShortStringArray, ByteArray.
    template <typename T>
    EResult RWOperation(EQuorvelSetting setting, T& value, bool write);

    // Lowest flagged identifier of set [device][class], or 218 when none or out of range.
    EQuorvelSetting FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls) const;

    // Sets or clears the setting's bit in the set of its own device and class (0-217 only).
    void MarkModified(EQuorvelSetting setting, bool on);

    // Direct access for the registry store (change-flag mirroring) and the settings-file code.
    const SettingTraits& Traits(int setting) const { return traits_[setting]; }
    // Replaces a scalar setting's default (a site default) and its value, which starts from it.
    void SetDefault(int setting, const SettingValue& def);
    SettingValue& Value(int setting) { return values_[setting]; }
    const SettingValue& Value(int setting) const { return values_[setting]; }
    SettingSelection& Modified(int device, int cls) { return modified_[device][cls]; }
    const SettingSelection& Modified(int device, int cls) const { return modified_[device][cls]; }

private:
    SettingValue values_[kSettingCount];
    SettingSelection modified_[kQvSetD_NumDevices][kQvSetC_NumClasses];
    SettingTraits traits_[kSettingCount];
};

// Settings that no file operation or key-to-key copy ever transfers: 21, 22, 39, 40, 41,
// 81-90, 102 and 122.
const SettingSelection& NonTransferableSettings();

// Transferable: supported, of class Control, and not in NonTransferableSettings.
bool IsTransferable(int setting);

// The transferable settings an application profile keeps: those without globalOnly.
const SettingSelection& PerApplicationSelection();
// The transferable settings only the global profile keeps.
const SettingSelection& GlobalOnlySelection();

// The process-wide bank, built when the module loads: the catalogue of the process.
CSettingsBank& ProcessBank();

}  // namespace QuorvelSettings
