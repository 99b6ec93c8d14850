// The component's type library: found for a module by one search, which registration uses
// too, and loaded once per process for the control.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <string>

namespace QuorvelSettings {

// Finds the type library of `module`: its own TYPELIB resource (no registration needed),
// else a .tlb beside it, the module's name with the extension .tlb first, then
// QuorvelSettingsIPC.tlb. Only a library with the component's LIBID counts: a
// host executable may carry one of its own. A path of MAX_PATH characters or more is handed
// to the loader, which takes no longer one, in its short form. `location` receives the path
// the library was loaded from. The loader's answer for the last place tried when none has it.
HRESULT FindTypeLibrary(HMODULE module, Microsoft::WRL::ComPtr<ITypeLib>& library, std::wstring& location);

// The library itself; the caller receives a reference.
HRESULT LoadControlTypeLibrary(ITypeLib** library);

// The type information of IQuorvelSettingsCOMCtrl that IDispatch delegates to: the
// interface (vtable) part of the dual interface, taken once and shared.
HRESULT ControlTypeInfo(ITypeInfo** info);

// The record description of FltCouple, the element of FltCoupleArray.
HRESULT FltCoupleRecordInfo(IRecordInfo** info);

}  // namespace QuorvelSettings
