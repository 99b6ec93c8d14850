// Small registry helpers of the module tests: reading values back, wiping scratch trees,
// and taking write access away from a key for the length of a scope.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "model/handles.h"

namespace qvtest {

bool KeyExists(HKEY root, const std::wstring& path);

struct RegistryValue {
    DWORD type = REG_NONE;
    std::wstring text;  // REG_SZ / REG_EXPAND_SZ
    DWORD number = 0;   // REG_DWORD
};

// The value `name` (null or empty: the default value) of `root\path`, when present.
std::optional<RegistryValue> ReadValue(HKEY root, const std::wstring& path, const wchar_t* name);

// Names of the subkeys and of the values of `root\path` (empty when the key is missing).
std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path);
std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path);

// Deletes `root\path` with its subtree; a missing key is fine. False on any other failure.
bool DeleteTree(HKEY root, const std::wstring& path);

bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data);

// Replaces the DACL of `root\path` by one that grants everyone read access only, and puts
// the saved DACL back when it goes out of scope. The key must exist.
class ReadOnlyKeyScope {
public:
    ReadOnlyKeyScope(HKEY root, const std::wstring& path);
    ~ReadOnlyKeyScope();
    ReadOnlyKeyScope(const ReadOnlyKeyScope&) = delete;
    ReadOnlyKeyScope& operator=(const ReadOnlyKeyScope&) = delete;
    bool active() const { return active_; }

private:
    QuorvelSettings::UniqueHkey key_;  // opened with WRITE_DAC before the DACL changed, so it can restore it
    std::vector<BYTE> saved_;
    bool active_ = false;
};

}  // namespace qvtest
