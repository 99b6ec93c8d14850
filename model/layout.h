// The fixed names by which the component is found from outside: its registry tree below
// HKEY_LOCAL_MACHINE (64-bit view) and the GUID of the type library's FltCouple record. The
// store, the control and the tools that look at the tree or build couple arrays all use these.
#pragma once

#include <windows.h>

namespace QuorvelSettings {

// Full paths below HKEY_LOCAL_MACHINE.
#define QV_SETTINGS_ROOT_PATH L"Software\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings"
constexpr const wchar_t* RootKeyPath() { return QV_SETTINGS_ROOT_PATH; }
constexpr const wchar_t* ApplicationsKeyPath() { return QV_SETTINGS_ROOT_PATH L"\\Applications"; }
constexpr const wchar_t* VisibleInstancesKeyPath() { return QV_SETTINGS_ROOT_PATH L"\\VisibleInstances"; }
#undef QV_SETTINGS_ROOT_PATH

// Names of keys relative to the root key.
inline constexpr const wchar_t* kGlobalProfileKey = L"GlobalProfilQSX";
inline constexpr const wchar_t* kApplicationsKey = L"Applications";
inline constexpr const wchar_t* kVisibleInstancesKey = L"VisibleInstances";
inline constexpr const wchar_t* kApplicationRecordKey = L"ApplicationQSX";
inline constexpr const wchar_t* kAudioSessionRecordKey = L"AudioSessionApplicationQSX";
inline constexpr const wchar_t* kFrontRecordKey = L"FrontApplicationQSX";

// The uuid of the record FltCouple in model/QuorvelSettingsIPC.idl (widl emits no symbol for a
// record's uuid).
inline constexpr GUID kFltCoupleRecordGuid = {0xf025ca0b, 0x9a3a, 0x45e2,
                                              {0x8f, 0x75, 0x46, 0xbf, 0x12, 0x64, 0x39, 0x50}};

}  // namespace QuorvelSettings
