// Shared helpers of the settings-file tests: banks with chosen values, scratch folders and
// whole-file reads and writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "files/qsx.h"

namespace qvfiles {

using namespace QuorvelSettings;

SettingSelection AllSettings();

void SetBool(CSettingsBank& bank, EQuorvelSetting s, bool v);
void SetLong(CSettingsBank& bank, EQuorvelSetting s, long v);
void SetFloat(CSettingsBank& bank, EQuorvelSetting s, float v);
void SetFloats(CSettingsBank& bank, EQuorvelSetting s, std::vector<float> v);
void SetText(CSettingsBank& bank, EQuorvelSetting s, const std::wstring& v);
void SetBytes(CSettingsBank& bank, EQuorvelSetting s, std::vector<uint8_t> v);

bool GetBool(CSettingsBank& bank, EQuorvelSetting s);
long GetLong(CSettingsBank& bank, EQuorvelSetting s);
float GetFloat(CSettingsBank& bank, EQuorvelSetting s);
std::vector<float> GetFloats(const CSettingsBank& bank, EQuorvelSetting s);
std::wstring GetText(const CSettingsBank& bank, EQuorvelSetting s);
std::vector<uint8_t> GetBytes(const CSettingsBank& bank, EQuorvelSetting s);

// The printed document of `bank` (WriteQsxDocument), as a string.
std::string Document(const CSettingsBank& bank, const SettingSelection& selection = AllSettings());

// A document with one "Settings" element holding `inner`.
std::string Wrap(const std::string& inner);

// A new empty folder under the temporary folder, removed with its files on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
    std::vector<std::wstring> Names() const;  // the names of the files in it

private:
    std::wstring path_;
};

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);

}  // namespace qvfiles
