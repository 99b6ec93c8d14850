// Batch writing, the store hooks around single writes, and loading and saving settings files.
#include <string>
#include <vector>

#include "control/app_name.h"
#include "control/com_object.h"
#include "control/control.h"
#include "control/error_info.h"
#include "store/generation_table.h"

namespace QuorvelSettings {

namespace {

// The settings a client lists in a SAFEARRAY(EQuorvelSetting): one dimension of 32-bit
// elements, every one an identifier 0-217. Anything else is refused before it is used.
HRESULT ReadSettingList(SAFEARRAY* array, std::vector<EQuorvelSetting>& settings) {
    if (!array) return E_POINTER;
    if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    VARTYPE vartype = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &vartype)) || (vartype != VT_I4 && vartype != VT_INT)) return E_INVALIDARG;
    if (SafeArrayGetElemsize(array) != sizeof(LONG)) return E_INVALIDARG;
    const ULONG count = array->rgsabound[0].cElements;
    if (count > 0 && !array->pvData) return E_INVALIDARG;  // a descriptor without its data
    settings.resize(count);
    if (count == 0) return S_OK;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    const LONG* elements = access.data<LONG>();
    for (ULONG i = 0; i < count; ++i) {
        if (!IsValidSetting(elements[i])) return E_INVALIDARG;
        settings[i] = static_cast<EQuorvelSetting>(elements[i]);
    }
    return S_OK;
}

// The arguments of LoadParameters and SaveParameters, checked in this order: the settings
// list, then the path (null: E_POINTER; one with a NUL inside would name another file).
HRESULT ReadFileCallArguments(BSTR path, SAFEARRAY* list, std::vector<EQuorvelSetting>& settings) {
    const HRESULT hr = ReadSettingList(list, settings);
    if (FAILED(hr)) return hr;
    if (!path) return E_POINTER;
    if (HasEmbeddedNul(path)) return E_INVALIDARG;
    return S_OK;
}

struct NameRead {
    EResult result;
    std::wstring name;
};

NameRead ReadName(CQuorvelSettingsAppProfilRegistry& profile) {
    NameRead read;
    read.result = ReadApplicationName(profile, read.name, 2);
    return read;
}

}  // namespace

// ---- batch ------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::BeginBatchWrite() {
    return ControlCall([&]() -> HRESULT {
        // The hooks only; a batch does not create the global profile.
        {
            CriticalSectionLock profiles(profileLock_);
            if (applicationProfile_ && applicationProfile_->BeginWrite() != kResult_NoError) return E_UNEXPECTED;
            if (auto* global = GlobalProfileIfCreated(); global && global->BeginWrite() != kResult_NoError)
                return E_UNEXPECTED;
        }
        Self()->SerializeOnWrite(VARIANT_FALSE);
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        batchOpen_ = true;
        for (auto& instance : instances_) {
            // The owner first: a registering side that finds the states raised by a process
            // that has ended clears them (see ChangeWatcher).
            WriteProcessOwner(instance->InstanceKey(), kBatchOwnerValue, CurrentProcessIdentity());
            BumpKey(instance->InstanceKey());
            instance->WriteBool(kQvSet_RenderBatchWriteState, true);
            instance->WriteBool(kQvSet_CaptureBatchWriteState, true);
        }
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::EndBatchWrite() {
    return ControlCall([&]() -> HRESULT {
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        {
            CriticalSectionLock lock(objectLock_);
            batchOpen_ = false;
            for (auto& instance : instances_) {
                instance->WriteBool(kQvSet_RenderBatchWriteState, false);
                instance->WriteBool(kQvSet_CaptureBatchWriteState, false);
                if (HKEY key = instance->InstanceKey()) {
                    RegDeleteValueW(key, kBatchOwnerValue);
                    BumpKey(key);
                }
            }
        }
        Self()->SerializeOnWrite(VARIANT_TRUE);
        CriticalSectionLock profiles(profileLock_);
        if (applicationProfile_ && applicationProfile_->EndWrite() != kResult_NoError) return E_UNEXPECTED;
        if (auto* global = GlobalProfileIfCreated(); global && global->EndWrite() != kResult_NoError) return E_UNEXPECTED;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SerializeOnWrite(VARIANT_BOOL bSerialize) {
    serializeOnWrite_ = bSerialize == VARIANT_TRUE;
    return S_OK;
}

// ---- settings files ---------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::LoadParameters(BSTR bstrQSXPath, SAFEARRAY* aESettings) {
    return ControlCall([&]() -> HRESULT {
        std::vector<EQuorvelSetting> settings;
        const HRESULT hr = ReadFileCallArguments(bstrQSXPath, aESettings, settings);
        if (FAILED(hr)) return hr;

        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        SettingSelection selection;
        for (EQuorvelSetting s : settings) selection.set(s);
        // The file's value of a locked setting is skipped, and the skip said.
        for (int s = 0; s < kSettingCount; ++s) {
            if (!selection[s] || !Policy::Locked(s)) continue;
            selection.reset(s);
            ReportError(L"LoadParameters", kResult_InvalidOperation, L"%ls skipped: %ls", kCatalogue[s].name,
                        kLockedByPolicyText);
        }

        GUID loaded{};
        {
            CriticalSectionLock profiles(profileLock_);
            globalProfile_->BeginWrite();
            // Every selected setting goes into the current profile, global-only ones included.
            CQuorvelSettingsAppProfilRegistry& target = *CurrentProfile();
            const NameRead before = ReadName(target);
            if (target.LoadParametersFromFile(bstrQSXPath, selection) != kResult_NoError) return E_UNEXPECTED;
            const NameRead after = ReadName(target);
            if (after.result != kResult_NoError) return E_UNEXPECTED;
            if (target.GetContextGUID(loaded) != kResult_NoError) return E_UNEXPECTED;

            // A file must not turn the profile into another one: its name and GUID stay.
            const bool sameName = before.result == kResult_NoError && before.name == after.name;
            if (!sameName || !IsEqualGUID(loaded, profileGuid_)) return E_UNEXPECTED;
            if (target.EndWrite() != kResult_NoError) return E_UNEXPECTED;
        }
        {
            CriticalSectionLock lock(objectLock_);
            for (auto& instance : instances_) {
                GUID followed{};
                if (instance->GetContextGUID(followed) == kResult_NoError && IsEqualGUID(followed, loaded))
                    instance->ReloadProfileValues();
            }
        }
        for (EQuorvelSetting s : settings)
            if (selection[s]) BroadcastSetting(s);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SaveParameters(BSTR bstrQSXPath, SAFEARRAY* aESettings) {
    return ControlCall([&]() -> HRESULT {
        // The list does not narrow what is saved (every setting is), but it is still checked.
        std::vector<EQuorvelSetting> settings;
        const HRESULT hr = ReadFileCallArguments(bstrQSXPath, aESettings, settings);
        if (FAILED(hr)) return hr;

        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        SettingSelection selection;
        selection.set();
        CriticalSectionLock profiles(profileLock_);
        return ResultToFailureHresult(CurrentProfile()->SaveParametersToFile(bstrQSXPath, selection));
    });
}

}  // namespace QuorvelSettings
