// The change-flag values of a settings key: "ModifiedRender",
// "ModifiedCapture" and "ModifiedMonitor", each a REG_BINARY of 28 bytes holding seven
// little-endian 32-bit words; the flag of setting i is bit i mod 32 of word i div 32.
#pragma once

#include <windows.h>

#include <bitset>

#include "model/bank.h"

namespace QuorvelSettings {

inline constexpr const wchar_t* kModifiedRenderValue = L"ModifiedRender";
inline constexpr const wchar_t* kModifiedCaptureValue = L"ModifiedCapture";
inline constexpr const wchar_t* kModifiedMonitorValue = L"ModifiedMonitor";

// Bytes every writer writes; readers take a shorter value as zero-padded and a longer one by
// its first 28 bytes.
inline constexpr DWORD kFlagValueBytes = 28;

// Reads one flag value into `bits`. 0; 8 when the value is not REG_BINARY; 10 missing;
// 11 key deleted; 4 any other failure. Every failure reports one error line. Touches
// nothing but the key, so the change watcher's thread uses it too.
EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits);

// Writes `bits` as the 28-byte value. 0; 10, 11 or 5 (with one error line) on failure.
EResult WriteFlagValue(HKEY key, const wchar_t* valueName, const SettingSelection& bits);

// The flag value of a device's Control settings: Render and Capture only, else null.
const wchar_t* ControlFlagValueName(EQuorvelSettingDevice device);

}  // namespace QuorvelSettings
