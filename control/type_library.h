// The control's type library: loaded once per process from the module's own TYPELIB
// resource (no registration needed), or from a .tlb beside the module: the module's name
// with the extension .tlb, as registration uses it, or QuorvelSettingsIPC.tlb.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace QuorvelSettings {

// The library itself; the caller receives a reference.
HRESULT LoadControlTypeLibrary(ITypeLib** library);

// The type information of IQuorvelSettingsCOMCtrl that IDispatch delegates to: the
// interface (vtable) part of the dual interface, taken once and shared.
HRESULT ControlTypeInfo(ITypeInfo** info);

// The record description of FltCouple, the element of FltCoupleArray.
HRESULT FltCoupleRecordInfo(IRecordInfo** info);

}  // namespace QuorvelSettings
