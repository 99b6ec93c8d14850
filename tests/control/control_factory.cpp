#include "control_factory.h"

#include "control/control.h"

namespace qvtest {

HRESULT CreateControl(IQuorvelSettingsCOMCtrl** out) {
    return CreateAggregatedControl(nullptr, IID_IQuorvelSettingsCOMCtrl, reinterpret_cast<void**>(out));
}

HRESULT CreateAggregatedControl(IUnknown* outer, REFIID iid, void** out) {
    return QuorvelSettings::CQuorvelSettingsCOMCtrl::CreateInstance(outer, iid, out);
}

}  // namespace qvtest
