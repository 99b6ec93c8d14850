// The DLL's entry point and exports. Each export is an exception barrier around the module
// object.
#include <windows.h>
#include <objbase.h>

#include "control/com_object.h"
#include "module/module.h"

using QuorvelSettings::ComBarrier;
using QuorvelSettings::TheModule;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
    DisableThreadLibraryCalls(instance);
    if (reason == DLL_PROCESS_ATTACH) TheModule().Attach(instance);
    return TRUE;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return ComBarrier([] { return TheModule().CanUnloadNow(); });
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ComBarrier([&] { return TheModule().GetClassObject(clsid, iid, out); });
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
    return ComBarrier([] { return TheModule().RegisterServer(); });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return ComBarrier([] { return TheModule().UnregisterServer(); });
}

HRESULT STDAPICALLTYPE DllInstall(BOOL install, const wchar_t* commandLine) {
    return ComBarrier([&] { return TheModule().Install(install != FALSE, commandLine); });
}

}  // extern "C"
