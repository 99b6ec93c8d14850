// A native observer that records what a control tells it.
#pragma once

#include <utility>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"

namespace qvtest {

class RecordingObserver final : public IQuorvelSettingsNativeObserver {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IQuorvelSettingsNativeObserver)) return E_NOINTERFACE;
        *out = static_cast<IQuorvelSettingsNativeObserver*>(this);
        return S_OK;
    }
    // Lives on the test's stack; the control takes no reference anyway.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting setting) override {
        QuorvelSettings::CriticalSectionLock lock(lock_);
        settings_.push_back(setting);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override {
        QuorvelSettings::CriticalSectionLock lock(lock_);
        ++streamListChanges_;
        return S_OK;
    }

    // What was notified since the last call, and forget it.
    std::vector<EQuorvelSetting> Take() {
        QuorvelSettings::CriticalSectionLock lock(lock_);
        streamListChanges_ = 0;
        return std::exchange(settings_, {});
    }

    // Subscribes to `control` and forgets what subscribing itself reported.
    HRESULT SubscribeTo(IQuorvelSettingsCOMCtrl* control) {
        IQuorvelSettingsNativeObserver* self = this;
        const HRESULT hr = control->SubscribeNative(&self);
        Take();
        return hr;
    }

private:
    QuorvelSettings::CriticalSection lock_;
    std::vector<EQuorvelSetting> settings_;
    int streamListChanges_ = 0;
};

}  // namespace qvtest
