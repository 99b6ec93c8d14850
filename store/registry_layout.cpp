// The registry tree of the component: key creation with the tree's volatility, and the key
// security.
#include "store/registry_layout.h"

#include <cwchar>
#include <utility>

namespace QuorvelSettings {
namespace {

// NT authority {0,0,0,0,0,5} SIDs with one or two sub-authorities.
UniqueSid NtAuthoritySid(BYTE subAuthorityCount, DWORD first, DWORD second = 0) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    UniqueSid sid;
    if (!AllocateAndInitializeSid(&nt, subAuthorityCount, first, second, 0, 0, 0, 0, 0, 0, sid.put()))
        sid.release();  // nothing was allocated; keep the handle null
    return sid;
}

}  // namespace

LSTATUS OpenKey(HKEY parent, const wchar_t* path, UniqueHkey& key) {
    return RegOpenKeyExW(parent, path, 0, kOpenRights, key.put());
}

LSTATUS CreateKey(HKEY parent, const wchar_t* path, KeyKind kind, UniqueHkey& key, bool* created) {
    if (created) *created = false;
    const DWORD options = kind == KeyKind::Volatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    DWORD disposition = 0;
    LSTATUS status =
        RegCreateKeyExW(parent, path, 0, nullptr, options, kCreateRights, nullptr, key.put(), &disposition);
    // An existing key grants interactive users no WRITE_DAC: they open it without.
    if (status == ERROR_ACCESS_DENIED)
        status = RegCreateKeyExW(parent, path, 0, nullptr, options, kOpenRights, nullptr, key.put(), &disposition);
    if (status == ERROR_SUCCESS && created) *created = disposition == REG_CREATED_NEW_KEY;
    return status;
}

LSTATUS CreateSecuredKey(HKEY parent, const wchar_t* path, KeyKind kind, UniqueHkey& key, bool* created) {
    bool isNew = false;
    const LSTATUS status = CreateKey(parent, path, kind, key, &isNew);
    if (status == ERROR_SUCCESS && isNew) ApplyKeySecurity(key.get());  // no caller acts on its result
    if (created) *created = isNew;
    return status;
}

EResult ApplyKeySecurity(HKEY key) {
    UniqueSid interactive = NtAuthoritySid(1, SECURITY_INTERACTIVE_RID);
    UniqueSid localService = NtAuthoritySid(1, SECURITY_LOCAL_SERVICE_RID);
    UniqueSid administrators = NtAuthoritySid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    if (!interactive || !localService || !administrators) return kResult_InvalidOperation;

    // ACL header and three ACE headers (8 bytes each) plus the three SIDs.
    const DWORD aclBytes = GetLengthSid(interactive.get()) + GetLengthSid(localService.get()) +
                           GetLengthSid(administrators.get()) + 32;
    HeapBlock<uint8_t> aclBlock;
    if (!aclBlock.allocate(aclBytes)) return kResult_InvalidOperation;
    PACL acl = reinterpret_cast<PACL>(aclBlock.get());
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION)) return kResult_InvalidOperation;
    const std::pair<PSID, ACCESS_MASK> entries[] = {{interactive.get(), kInteractiveKeyRights},
                                                    {localService.get(), kServiceKeyRights},
                                                    {administrators.get(), kServiceKeyRights}};
    for (const auto& [sid, rights] : entries) {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, rights, sid)) return kResult_InvalidOperation;
    }

    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return kResult_InvalidOperation;
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) return kResult_InvalidOperation;
    if (RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) != ERROR_SUCCESS)
        return kResult_InvalidOperation;
    return kResult_NoError;
}

KeySecurityFinding InspectKeySecurity(HKEY key) {
    using Verdict = KeySecurityFinding::Verdict;
    KeySecurityFinding found;
    DWORD size = 0;
    found.status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    if (found.status != ERROR_INSUFFICIENT_BUFFER || !size) {
        if (found.status == ERROR_SUCCESS) found.status = ERROR_INVALID_DATA;  // an empty descriptor
        return found;
    }
    HeapBlock<uint8_t> descriptor;
    if (!descriptor.allocate(size)) {
        found.status = ERROR_NOT_ENOUGH_MEMORY;
        return found;
    }
    found.status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.get(), &size);
    if (found.status != ERROR_SUCCESS) return found;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present || !dacl) {
        found.verdict = Verdict::NoDacl;
        return found;
    }
    const UniqueSid sids[] = {NtAuthoritySid(1, SECURITY_INTERACTIVE_RID), NtAuthoritySid(1, SECURITY_LOCAL_SERVICE_RID),
                              NtAuthoritySid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS)};
    found.entryCount = dacl->AceCount;
    found.neverSet = sids[0] && sids[1];
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        if (EqualSid(&ace->SidStart, sids[0].get()) || EqualSid(&ace->SidStart, sids[1].get())) found.neverSet = false;
    }
    if (dacl->AceCount != 3) {
        found.verdict = Verdict::EntryCount;
        return found;
    }
    for (DWORD i = 0; i < 3; ++i) {
        found.entry = i;
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!sids[i] || !GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            found.verdict = Verdict::EntryUnreadable;
            return found;
        }
        const ACCESS_MASK rights = i == 0 ? kInteractiveKeyRights : kServiceKeyRights;
        const bool older = i == 0 && ace->Mask == KEY_ALL_ACCESS;
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace->Header.AceFlags != 0 ||
            (ace->Mask != rights && !older) || !EqualSid(&ace->SidStart, sids[i].get())) {
            found.verdict = Verdict::EntryBad;
            return found;
        }
        found.olderRights = found.olderRights || older;
    }
    found.verdict = Verdict::Component;
    return found;
}

bool HasComponentSecurity(HKEY key) { return InspectKeySecurity(key).verdict == KeySecurityFinding::Verdict::Component; }

EResult MapRegistryError(LSTATUS status) {
    switch (status) {
        case ERROR_SUCCESS: return kResult_NoError;
        case ERROR_FILE_NOT_FOUND: return kResult_NotFound;
        case ERROR_KEY_DELETED: return kResult_Unavailable;
        default: return kResult_CannotWrite;
    }
}

bool IsSafeApplicationName(const wchar_t* name) {
    // Length is not checked: a name the registry cannot take fails where the registry says so.
    return name != nullptr && name[0] != L'\0' && std::wcschr(name, L'\\') == nullptr;
}

EResult OpenComponentKeys(UniqueHkey& root, UniqueHkey& applications, UniqueHkey* visibleInstances, bool renewOwnSecurity) {
    struct ComponentKey {
        const wchar_t* path;
        UniqueHkey* key;
        bool renewOwnSecurity;
    };
    const ComponentKey keys[] = {
        {RootKeyPath(), &root, renewOwnSecurity},
        {ApplicationsKeyPath(), &applications, renewOwnSecurity},
        {VisibleInstancesKeyPath(), visibleInstances, false},
    };
    for (const ComponentKey& k : keys) {
        if (!k.key) continue;
        bool created = false;
        UniqueHkey key;
        if (CreateKey(HKEY_LOCAL_MACHINE, k.path, KeyKind::NonVolatile, key, &created) != ERROR_SUCCESS)
            return kResult_CannotOpen;
        // A key another party made keeps its DACL; one of ours gets today's (no caller acts on
        // the result).
        if (created || (k.renewOwnSecurity && HasComponentSecurity(key.get()))) ApplyKeySecurity(key.get());
        *k.key = std::move(key);
    }
    return kResult_NoError;
}

}  // namespace QuorvelSettings
