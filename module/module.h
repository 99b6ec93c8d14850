// The module object: one per process, constructed with the DLL's static objects before
// DllMain runs. It serves the classes of its class table through cached class objects and
// registers or unregisters the module.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>

#include "model/handles.h"
#include "module/class_factory.h"

namespace QuorvelSettings {

// One class the module serves.
struct ClassEntry {
    const CLSID* clsid;
    UINT registryScript;  // "REGISTRY" resource run for the class
    CreateInstanceFunction create;
};

class ComModule {
public:
    static constexpr size_t kClassCount = 1;

    ComModule() = default;
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    void Attach(HMODULE instance) { instance_ = instance; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT Install(bool install, const wchar_t* commandLine);

    bool PerUser() const { return perUser_; }

private:
    HMODULE Handle() const;

    CriticalSection lock_;  // serialises the creation of class objects
    HMODULE instance_ = nullptr;
    // Switched on by DllInstall(..., "user") for the rest of the process.
    std::atomic<bool> perUser_{false};
    // Class objects by class table index: created once, on first request, then kept.
    std::array<std::atomic<CClassFactory*>, kClassCount> classObjects_{};
    std::array<std::unique_ptr<CClassFactory>, kClassCount> classObjectOwners_;
};

ComModule& TheModule();

}  // namespace QuorvelSettings
