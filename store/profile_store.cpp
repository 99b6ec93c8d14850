#include "store/profile_store.h"

#include <rpc.h>

#include <cstring>

#include "store/generation_table.h"
#include "store/registry_layout.h"
#include "store/texts.h"

namespace QuorvelSettings {

CQuorvelSettingsAppProfilRegistry::~CQuorvelSettingsAppProfilRegistry() {
    // The inner object's cache may still be looking at the profile key from a pool thread:
    // it must go (and wait for that look) before the key is closed, which the members of this
    // class are, ahead of the base class's inner object.
    inner_.reset();
}

EResult CQuorvelSettingsAppProfilRegistry::OpenProfile(const wchar_t* name) { return Open(name, false); }

EResult CQuorvelSettingsAppProfilRegistry::OpenOrCreateProfile(const wchar_t* name) { return Open(name, true); }

EResult CQuorvelSettingsAppProfilRegistry::Open(const wchar_t* name, bool create) {
    const bool global = IsEmptyText(name);
    if (!global && !IsSafeApplicationName(name)) return kResult_InvalidParameter;

    // The profile store also renews the security of a root and Applications that carry the
    // component's DACL already; one another party set stays.
    if (EResult r = OpenComponentKeys(rootKey_, applicationsKey_, nullptr, true); r != kResult_NoError) return r;

    // The cached GUID belongs to the profile being opened, never to an earlier one.
    contextGuid_ = GUID{};
    inner_.reset();  // it works on the profile key about to be replaced
    HKEY parent = global ? rootKey_.get() : applicationsKey_.get();
    const wchar_t* path = global ? kGlobalProfileKey : name;
    bool created = false;
    if (OpenKey(parent, path, profileKey_) != ERROR_SUCCESS) {
        if (!create) return kResult_CannotOpen;
        if (CreateKey(parent, path, KeyKind::NonVolatile, profileKey_) != ERROR_SUCCESS) return kResult_CannotOpen;
        ApplyKeySecurity(profileKey_.get());
        created = true;
    }

    inner_.reset(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(profileKey_.get()));
    if (!inner_) return kResult_OutOfMemory;

    if (!global) {
        if (!create) {
            if (EResult r = WriteString(kQvSet_StreamApplicationName, TextArg(name)); r != kResult_NoError) return r;
        }
        if (!CopyText(name, name_)) return kResult_OutOfMemory;
        if (!created && create) {
            // A key without its name (a creation ended before the name was written, or another
            // program made the key) gets the name it is opened by; a profile whose name cannot
            // be read could never be switched away from.
            TcharArray probe{nullptr, 0};
            if (ReadString(kQvSet_StreamApplicationName, probe) == kResult_NotFound) {
                if (EResult r = WriteString(kQvSet_StreamApplicationName, TextArg(name)); r != kResult_NoError)
                    return r;
            }
        }
        if (created) {
            LoadGlobalProfile();  // a new application profile starts as a copy of the global one
            UuidCreate(&contextGuid_);
            ByteArray guid{reinterpret_cast<uint8_t*>(&contextGuid_), sizeof(GUID)};
            if (EResult r = WriteByteArray(kQvSet_ApplicationContextGUID, guid); r != kResult_NoError) return r;
            if (EResult r = WriteString(kQvSet_StreamApplicationName, TextArg(name)); r != kResult_NoError) return r;
        }
    } else {
        if (!CopyText(L"", name_)) return kResult_OutOfMemory;
        if (created) {
            ByteArray guid{reinterpret_cast<uint8_t*>(&contextGuid_), sizeof(GUID)};
            WriteByteArray(kQvSet_ApplicationContextGUID, guid);
            WriteString(kQvSet_StreamApplicationName, TextArg(L""));
        }
    }

    AdoptStoredContextGuid();
    state_ = kOpen;
    return kResult_NoError;
}

EResult CQuorvelSettingsAppProfilRegistry::CloseProfile() {
    inner_.reset();
    profileKey_.reset();
    applicationsKey_.reset();
    rootKey_.reset();
    name_.reset();
    state_ = kClosedAfterUse;
    return kResult_NoError;
}

EResult CQuorvelSettingsAppProfilRegistry::DeleteProfile() {
    state_ = kClosedAfterUse;
    // The global profile has the empty name and is never deleted.
    if (name_ && !IsEmptyText(name_.get()) && applicationsKey_) {
        GenerationTable::Counter* counter = CounterOfKey(inner_ ? inner_->Key() : nullptr);
        if (RegDeleteKeyW(applicationsKey_.get(), name_.get()) == ERROR_SUCCESS) Bump(counter);
    }
    return CloseProfile();
}

EResult CQuorvelSettingsAppProfilRegistry::GetApplicationName(TcharArray& name) {
    return ReadString(kQvSet_StreamApplicationName, name);
}

EResult CQuorvelSettingsAppProfilRegistry::GetContextGUID(GUID& guid) {
    guid = contextGuid_;
    return kResult_NoError;
}

namespace {
// Key names of up to 254 characters; a longer one ends the enumeration like any failure.
constexpr DWORD kProfileNameChars = 255;
}  // namespace

EResult CQuorvelSettingsAppProfilRegistry::GetProfileCount(int& count) {
    wchar_t name[kProfileNameChars];
    int n = 0;
    for (; applicationsKey_; ++n) {
        DWORD length = kProfileNameChars;
        if (RegEnumKeyExW(applicationsKey_.get(), static_cast<DWORD>(n), name, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
    }
    count = n;
    return kResult_NoError;
}

EResult CQuorvelSettingsAppProfilRegistry::GetProfileNames(ShortStringArray& names) {
    const uint64_t capacity = names.data ? names.count : 0;
    wchar_t name[kProfileNameChars];
    uint64_t n = 0;
    for (; applicationsKey_; ++n) {
        DWORD length = kProfileNameChars;
        if (RegEnumKeyExW(applicationsKey_.get(), static_cast<DWORD>(n), name, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        if (n >= capacity) {
            names.count = capacity + 1;
            return kResult_OutOfBounds;
        }
        std::memcpy(names.data[n].text, name, (static_cast<size_t>(length) + 1) * sizeof(wchar_t));
    }
    names.count = n;
    return kResult_NoError;
}

EResult CQuorvelSettingsAppProfilRegistry::LoadParametersFromFile(const wchar_t* path, SettingSelection selection) {
    if (!inner_) return kResult_CannotWrite;
    return inner_->LoadParametersFromFile(path, selection);
}

EResult CQuorvelSettingsAppProfilRegistry::SaveParametersToFile(const wchar_t* path, SettingSelection selection) {
    if (!inner_) return kResult_CannotWrite;
    return inner_->SaveParametersToFile(path, selection);
}

EResult CQuorvelSettingsAppProfilRegistry::EndWrite() { return kResult_NoError; }

EResult CQuorvelSettingsAppProfilRegistry::BeginWrite() { return kResult_NoError; }

}  // namespace QuorvelSettings
