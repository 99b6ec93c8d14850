// The class object of a class the module serves: IClassFactory over the class's creation
// function. The module owns it for the life of the process; its reference count only tells
// when clients hold it, which holds a module lock.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace QuorvelSettings {

using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(CreateInstanceFunction create) : create_(create) {}
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    CreateInstanceFunction create_;
    // Starts at 1: the module's own cached reference, which never counts as a module lock.
    std::atomic<ULONG> references_{1};
};

}  // namespace QuorvelSettings
