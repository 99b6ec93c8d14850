/*
 * Reads, writes and deletes registry keys for the tests, each path taken relative to a root
 * handle. The helpers that need a key handle open one per call, so they share no state and need no
 * order. Failures come back as false, an empty optional or a short list. ReadOnlyKeyScope alone
 * keeps state: its constructor saves the DACL before replacing it, and its destructor writes the
 * saved one back through the same handle.
 */
#include "registry_helpers.h"

#include <aclapi.h>

#include "model/handles.h"

namespace qvtest {

using QuorvelSettings::UniqueHkey;

bool KeyExists(HKEY root, const std::wstring& path) {
    // False also for a key that exists but refuses KEY_READ.
    UniqueHkey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::optional<RegistryValue> ReadValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    UniqueHkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    // Without a buffer the call only reports the size in bytes.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // The spare character keeps data() non-null even for a value of zero bytes.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    if (RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value;
    value.type = type;
    // A REG_DWORD of another size keeps its type but leaves number at 0.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        memcpy(&value.number, data.data(), sizeof(DWORD));
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // size is in bytes and may include the terminator: "ab" stored in 6 bytes gives 3
        // characters, which the loop trims to 2.
        value.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
    }
    return value;
}

namespace {
std::vector<std::wstring> Names(HKEY root, const std::wstring& path, bool subkeys) {
    std::vector<std::wstring> names;
    UniqueHkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        // In characters, and set anew for each index because the call overwrites it with the
        // length found.
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = subkeys ? RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr)
                                       : RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // ERROR_NO_MORE_ITEMS is the normal end; another error also stops here and keeps the names
        // gathered so far.
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}
}  // namespace

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) { return Names(root, path, true); }
std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path) { return Names(root, path, false); }

bool DeleteTree(HKEY root, const std::wstring& path) {
    const LSTATUS status = RegDeleteTreeW(root, path.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data) {
    UniqueHkey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes with the terminator: "ab" gives (2 + 1) * 2 = 6.
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Each early return leaves active_ false, and the destructor then changes nothing.
ReadOnlyKeyScope::ReadOnlyKeyScope(HKEY root, const std::wstring& path) {
    if (RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC, key_.put()) != ERROR_SUCCESS) return;
    DWORD size = 0;
    RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    if (size == 0 || RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS) return;

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyoneSid = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyoneSid)) return;
    QuorvelSettings::UniqueSid everyone(everyoneSid);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_READ;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());
    PACL acl = nullptr;
    // With no old ACL to merge, the new one holds this single entry.
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return;
    // sd will point at the ACL without copying it, so the ACL has to outlive RegSetKeySecurity.
    QuorvelSettings::UniqueLocal aclOwner(acl);
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
        return;
    active_ = RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
}

ReadOnlyKeyScope::~ReadOnlyKeyScope() {
    if (active_) RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, saved_.data());
}

}  // namespace qvtest
