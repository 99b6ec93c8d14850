// QSX settings files (spec Part 4.1): writing, reading, Base64, and the file-level save/read.
#include "files/qsx.h"

namespace QuorvelSettings {

EResult WriteQsxDocument(const CSettingsBank&, SettingSelection, char**) { return kResult_NotImplemented; }
EResult ReadQsxDocument(CSettingsBank&, const char*, SettingSelection) { return kResult_NotImplemented; }
EResult Base64Encode(const uint8_t*, uint64_t, wchar_t**) { return kResult_NotImplemented; }
EResult Base64Decode(const wchar_t*, uint8_t**, uint64_t*) { return kResult_NotImplemented; }
EResult SaveQsxFile(const CSettingsBank&, const wchar_t*, SettingSelection) { return kResult_NotImplemented; }
EResult ReadQsxFile(const wchar_t*, SettingSelection, CSettingsBank&) { return kResult_NotImplemented; }

}  // namespace QuorvelSettings
