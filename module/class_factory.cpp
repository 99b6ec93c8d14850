#include "module/class_factory.h"

#include "control/com_object.h"

namespace QuorvelSettings {

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    const ULONG count = ++references_;
    if (count == 2) LockModule();  // the first client reference beyond the module's own
    return count;
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    const ULONG count = --references_;
    if (count == 1) UnlockModule();  // back to the module's own reference
    return count;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    return ComBarrier([&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An aggregated object hands its outer object the inner unknown, nothing else.
        if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return create_(outer, iid, out);
    });
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    if (lock)
        LockModule();
    else
        UnlockModule();
    return S_OK;
}

}  // namespace QuorvelSettings
