// How the tests obtain a control. Every test goes through these functions only, so that
// switching from the statically linked control to the registered DLL changes one place.
#pragma once

#include <windows.h>

#include "QuorvelSettingsIPC.h"

namespace qvtest {

// A new stand-alone control.
HRESULT CreateControl(IQuorvelSettingsCOMCtrl** out);

// A new control aggregated by `outer`; `iid` must be IID_IUnknown to succeed.
HRESULT CreateAggregatedControl(IUnknown* outer, REFIID iid, void** out);

}  // namespace qvtest
