// How the tests obtain a control: the one place that decides whether they talk to the
// registered DLL through COM (as they do) or to a control linked into the test.
#pragma once

#include <windows.h>

#include "QuorvelSettingsIPC.h"

namespace qvtest {

// A new stand-alone control.
HRESULT CreateControl(IQuorvelSettingsCOMCtrl** out);

// A new control aggregated by `outer`; `iid` must be IID_IUnknown to succeed.
HRESULT CreateAggregatedControl(IUnknown* outer, REFIID iid, void** out);

}  // namespace qvtest
