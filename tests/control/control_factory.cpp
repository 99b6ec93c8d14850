#include "control_factory.h"

#include <mutex>

#include "tests/support/com_client.h"

namespace qvtest {

namespace {

// The tests use the component as applications do: the DLL beside the test, registered once
// per test process, created through COM.
bool EnsureRegistered() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] { registered = RegisterComponentDll(); });
    return registered;
}

}  // namespace

HRESULT CreateControl(IQuorvelSettingsCOMCtrl** out) {
    return CreateAggregatedControl(nullptr, IID_IQuorvelSettingsCOMCtrl, reinterpret_cast<void**>(out));
}

HRESULT CreateAggregatedControl(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!EnsureRegistered()) return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, outer, CLSCTX_INPROC_SERVER, iid, out);
}

}  // namespace qvtest
