#include "module/module.h"

#include <new>

#include "QuorvelSettingsIPC.h"
#include "control/com_object.h"
#include "control/control.h"
#include "module/registration.h"
#include "module/resource.h"

namespace QuorvelSettings {
namespace {

const ClassEntry kClasses[ComModule::kClassCount] = {
    {&CLSID_QuorvelSettingsCOMCtrl, IDR_CONTROL_SCRIPT, &CQuorvelSettingsCOMCtrl::CreateInstance},
};

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

ComModule g_module;

}  // namespace

ComModule& TheModule() { return g_module; }

HMODULE ComModule::Handle() const { return instance_ ? instance_ : CurrentModule(); }

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    size_t index = kClassCount;
    for (size_t i = 0; i < kClassCount; ++i) {
        if (IsEqualCLSID(clsid, *kClasses[i].clsid)) {
            index = i;
            break;
        }
    }
    if (index == kClassCount) return CLASS_E_CLASSNOTAVAILABLE;

    CClassFactory* factory = classObjects_[index].load(std::memory_order_acquire);
    if (!factory) {
        CriticalSectionLock guard(lock_);
        factory = classObjects_[index].load(std::memory_order_acquire);
        if (!factory) {
            classObjectOwners_[index] = std::make_unique<CClassFactory>(kClasses[index].create);
            factory = classObjectOwners_[index].get();
            classObjects_[index].store(factory, std::memory_order_release);
        }
    }
    const HRESULT hr = factory->QueryInterface(iid, out);
    if (SUCCEEDED(hr) && !*out) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
}

HRESULT ComModule::CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ComModule::RegisterServer() {
    ThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    const HMODULE module = Handle();
    const bool perUser = perUser_;
    HRESULT hr = RunRegistryResource(module, IDR_APPID_SCRIPT, Registrar::Mode::Register, perUser);
    if (FAILED(hr)) return hr;
    for (const ClassEntry& entry : kClasses) {
        hr = RunRegistryResource(module, entry.registryScript, Registrar::Mode::Register, perUser);
        if (FAILED(hr)) return hr;
    }
    hr = RegisterTypeLibrary(module, perUser);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ComModule::UnregisterServer() {
    ThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    const HMODULE module = Handle();
    const bool perUser = perUser_;
    HRESULT hr;
    for (const ClassEntry& entry : kClasses) {
        hr = RunRegistryResource(module, entry.registryScript, Registrar::Mode::Unregister, perUser);
        if (FAILED(hr)) return hr;
    }
    hr = UnregisterTypeLibrary(module, perUser);
    if (FAILED(hr)) return hr;
    hr = RunRegistryResource(module, IDR_APPID_SCRIPT, Registrar::Mode::Unregister, perUser);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ComModule::Install(bool install, const wchar_t* commandLine) {
    // Deliberately never switched back off: after DllInstall(..., "user") every later
    // registration or unregistration of this process (DllRegisterServer,
    // DllUnregisterServer, DllInstall without "user") goes to the same user's hive, not
    // the machine's.
    if (commandLine && EqualsNoCase(commandLine, L"user")) perUser_ = true;
    if (!install) return UnregisterServer();
    const HRESULT hr = RegisterServer();
    if (FAILED(hr)) {
        UnregisterServer();  // undo what the failed registration wrote; its own result does not matter
        return hr;
    }
    return hr;
}

}  // namespace QuorvelSettings
