// Late-bound calls of the control. Most methods go to the type library's ITypeInfo::Invoke;
// three kinds of call are prepared or made here because not every automation runtime's
// ITypeInfo::Invoke carries them:
//  - methods with record parameters (FltArray, FltCoupleArray, BShortStringArray,
//    ByteSafeArray) are called through the vtable from a table of those methods;
//  - the four subscription methods get the observer interface of the object passed, and
//    refuse an object that has none (the control calls observers through their vtables);
//  - a script passes its variables as VT_BYREF|VT_VARIANT; for parameters declared as
//    pointers to a scalar or a BSTR the call gets temporaries of the declared type, which
//    are written back into the script's variables once the call succeeded.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "QuorvelSettingsIPC.h"

namespace QuorvelSettings {

// IDispatch::Invoke of `control`, whose interface is described by `info` (the vtable part of
// the dual interface). `params` must not be null. Failures of the method itself come back as
// DISP_E_EXCEPTION with the method's HRESULT in excepInfo->scode, as ITypeInfo::Invoke does.
HRESULT InvokeControlMethod(IQuorvelSettingsCOMCtrl* control, ITypeInfo* info, DISPID id, WORD flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argError);

}  // namespace QuorvelSettings
