// CQuorvelSettingsAppProfilRegistry: the global profile (GlobalProfilQSX) or one
// application profile (Applications\<name>), each with its context GUID.
#pragma once

#include "store/settings_key_store.h"

namespace QuorvelSettings {

class CQuorvelSettingsAppProfilRegistry : public CQuorvelSettingsKeyStore {
public:
    enum : int { kClosed = 0, kOpen = 5, kClosedAfterUse = 6 };  // values of State()

    CQuorvelSettingsAppProfilRegistry() = default;
    ~CQuorvelSettingsAppProfilRegistry() override;  // the inner object goes before the profile key

    // A null or empty name means the global profile. Names that would reach another key
    // (a backslash) are refused with kResult_InvalidParameter before anything is opened.
    virtual EResult OpenProfile(const wchar_t* name);                                    // 20
    virtual EResult OpenOrCreateProfile(const wchar_t* name);                            // 21
    virtual EResult CloseProfile();                                                      // 22
    virtual EResult DeleteProfile();                                                     // 23
    virtual EResult GetApplicationName(TcharArray& name);                                // 24
    virtual EResult GetContextGUID(GUID& guid);                                          // 25
    virtual EResult GetProfileCount(int& count);                                         // 26
    virtual EResult GetProfileNames(ShortStringArray& names);                            // 27
    virtual EResult LoadParametersFromFile(const wchar_t* path, SettingSelection selection);  // 28
    virtual EResult SaveParametersToFile(const wchar_t* path, SettingSelection selection);    // 29
    virtual EResult EndWrite();                                                          // 30
    virtual EResult BeginWrite();                                                        // 31

    HKEY ProfileKey() const { return profileKey_.get(); }

private:
    EResult Open(const wchar_t* name, bool create);

    UniqueHkey applicationsKey_;
    UniqueHkey profileKey_;
};

}  // namespace QuorvelSettings
