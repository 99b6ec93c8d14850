// Administrator locks seen from the control: a write of a locked setting is refused (its
// error object says why), and every key the audio side reads (the global profile, every
// application profile, every stream instance) is brought to the locked value, through the
// typed writes, so that the change flags tell the audio side as for any write.
#include <cstring>
#include <string>
#include <vector>

#include "control/com_object.h"
#include "control/control.h"
#include "store/registry_layout.h"

namespace QuorvelSettings {

namespace {

// The names of the application profiles below Applications.
std::vector<std::wstring> ApplicationProfileNames(HKEY applications) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = ARRAYSIZE(name);
        const LSTATUS status = RegEnumKeyExW(applications, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS) names.emplace_back(name, length);
        else if (status != ERROR_MORE_DATA) break;
    }
    return names;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::InterfaceSupportsErrorInfo(REFIID iid) {
    return IsEqualIID(iid, IID_IQuorvelSettingsCOMCtrl) ? S_OK : S_FALSE;
}

HRESULT CQuorvelSettingsCOMCtrl::RefuseLocked(EQuorvelSetting setting) {
    // The reason the method's error object gives (control/error_info.h); no debugger line.
    std::wstring text = kCatalogue[setting].name;
    text += L": ";
    text += kLockedByPolicyText;
    NoteDiagnostic(text.c_str());
    return E_ACCESSDENIED;
}

void CQuorvelSettingsCOMCtrl::EnforceLocks() {
    const std::shared_ptr<const PolicySnapshot> policy = Policy::Current();
    if (!policy || policy->locked.none()) return;
    SettingSelection changed;
    {
        CriticalSectionLock profiles(profileLock_);
        CQuorvelSettingsAppProfilRegistry* global = GlobalProfileIfCreated();
        if (!global) return;  // the first open of the profiles does it
        if (global->Inner()) changed |= ApplyPolicyLocks(*global->Inner(), *policy, false);
        // Every application profile, not only this control's own: the audio side reads them
        // for the streams that follow them. Each through a registry object of its own; the
        // shared counter of the key tells this control's own profile store of the write.
        UniqueHkey applications;
        if (OpenKey(HKEY_LOCAL_MACHINE, ApplicationsKeyPath(), applications) == ERROR_SUCCESS) {
            for (const std::wstring& name : ApplicationProfileNames(applications.get())) {
                UniqueHkey key;
                if (OpenKey(applications.get(), name.c_str(), key) != ERROR_SUCCESS) continue;
                CQuorvelSettingsIOBaseRegistry store(key.get());
                changed |= ApplyPolicyLocks(store, *policy, true);
            }
        }
    }
    RefreshInstances();  // a failure leaves the list as it is
    {
        CriticalSectionLock lock(objectLock_);
        for (auto& instance : instances_)
            if (instance->Inner()) changed |= ApplyPolicyLocks(*instance->Inner(), *policy, false);
    }
    for (int s = 0; s < kSettingCount; ++s)
        if (changed[s]) BroadcastSetting(static_cast<EQuorvelSetting>(s));
}

void CQuorvelSettingsCOMCtrl::OnPolicyChanged(void* self) {
    try {
        static_cast<CQuorvelSettingsCOMCtrl*>(self)->EnforceLocks();
    } catch (...) {
        // A pool thread: nothing may leave it. The next change or open tries again.
    }
}

}  // namespace QuorvelSettings
