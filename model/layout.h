// The fixed names by which the component is found from outside: its registry tree below
// HKEY_LOCAL_MACHINE (64-bit view), its AppID and product name, and the GUIDs of the type
// library's records. The store, the control and the tools that look at the tree or build
// record arrays all use these.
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

// {78F72667-1FAB-4136-96EB-BFC598177DE0}: the application identifier of the component, and
// the product name its AppID entries are named after. The registrar writes them; the doctor
// checks them.
inline constexpr GUID kAppId = {0x78f72667, 0x1fab, 0x4136, {0x96, 0xeb, 0xbf, 0xc5, 0x98, 0x17, 0x7d, 0xe0}};
inline constexpr const wchar_t* kProductName = L"ZORPG";

// The uuids of the records in model/QuorvelSettingsIPC.idl (widl emits no symbol for a
// record's uuid).
inline constexpr GUID kFltCoupleRecordGuid = {0xf025ca0b, 0x9a3a, 0x45e2,
                                              {0x8f, 0x75, 0x46, 0xbf, 0x12, 0x64, 0x39, 0x50}};
inline constexpr GUID kFltArrayRecordGuid = {0x84870b2c, 0xd7db, 0x493d,
                                             {0xba, 0x6a, 0x99, 0xfa, 0x8f, 0x35, 0xd1, 0xfc}};
inline constexpr GUID kFltCoupleArrayRecordGuid = {0x99350524, 0xd951, 0x4a85,
                                                   {0x85, 0x6a, 0x26, 0x5a, 0x10, 0x9e, 0x2e, 0x01}};
inline constexpr GUID kShortStringArrayRecordGuid = {0xf90bbde1, 0x8e52, 0x4904,
                                                     {0x81, 0x3a, 0x09, 0xec, 0xde, 0x36, 0x7d, 0x0e}};
inline constexpr GUID kByteArrayRecordGuid = {0x6ab43da6, 0xce77, 0x4505,
                                              {0xad, 0x54, 0x17, 0x2f, 0x8a, 0x60, 0xae, 0xe7}};

}  // namespace QuorvelSettings
