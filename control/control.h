// CQuorvelSettingsCOMCtrl: the COM object every client creates. It holds the global
// profile, the optional application profile and the stream instances, and implements the
// dual interface IQuorvelSettingsCOMCtrl (multithreaded model, aggregatable).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "control/control_threads.h"
#include "model/handles.h"
#include "store/policy.h"
#include "store/profile_store.h"
#include "store/stream_store.h"
#include "store/subkey_latch.h"

namespace QuorvelSettings {

struct WatcherRecord;  // control/control_threads.h

class CQuorvelSettingsCOMCtrl final : public IQuorvelSettingsCOMCtrl, public ISupportErrorInfo {
public:
    // Creates a control; with `outer` the control is aggregated and `iid` must be IUnknown.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);

    // IUnknown: delegates to the controlling unknown (the outer object when aggregated).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ISupportErrorInfo: every failed call of the control's own interface sets an error
    // object that says why (control/error_info.h).
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // IDispatch, through the type library carried by the module.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argError) override;

    // IQuorvelSettingsObservable
    HRESULT STDMETHODCALLTYPE SubscribeManaged(IQuorvelSettingsManagedObserver **ppObserver) override;
    HRESULT STDMETHODCALLTYPE UnsubscribeManaged(IQuorvelSettingsManagedObserver **ppObserver) override;
    HRESULT STDMETHODCALLTYPE SubscribeNative(IQuorvelSettingsNativeObserver **ppObserver) override;
    HRESULT STDMETHODCALLTYPE UnsubscribeNative(IQuorvelSettingsNativeObserver **ppObserver) override;

    // Application context
    HRESULT STDMETHODCALLTYPE SetApplicationContext(BSTR bstrApplicationName) override;
    HRESULT STDMETHODCALLTYPE GetApplicationContext(BSTR *pbstrApplicationName) override;
    HRESULT STDMETHODCALLTYPE DeleteApplicationContext() override;
    HRESULT STDMETHODCALLTYPE GetNumberOfApplicationContext(LONG *pnCount) override;
    HRESULT STDMETHODCALLTYPE GetListOfApplicationContext(BShortStringArray *pbstrString) override;

    // Monitoring
    HRESULT STDMETHODCALLTYPE StartMonitoring() override;
    HRESULT STDMETHODCALLTYPE StopMonitoring() override;

    // Typed access
    HRESULT STDMETHODCALLTYPE GetBoolSetting(EQuorvelSetting eSetting, VARIANT_BOOL *pvbValue) override;
    HRESULT STDMETHODCALLTYPE GetBoolTraits(EQuorvelSetting eSetting, VARIANT_BOOL *pvbDef) override;
    HRESULT STDMETHODCALLTYPE GetLongSetting(EQuorvelSetting eSetting, LONG *plValue) override;
    HRESULT STDMETHODCALLTYPE GetLongTraits(EQuorvelSetting eSetting, LONG *lDef, LONG *lMin, LONG *lMax) override;
    HRESULT STDMETHODCALLTYPE GetFloatSetting(EQuorvelSetting eSetting, float *pfValue) override;
    HRESULT STDMETHODCALLTYPE GetFloatTraits(EQuorvelSetting eSetting, float *fDef, float *fMin, float *fMax) override;
    HRESULT STDMETHODCALLTYPE GetFltArraySetting(EQuorvelSetting eSetting, FltArray *pFloatArray) override;
    HRESULT STDMETHODCALLTYPE GetFltCoupleArraySetting(EQuorvelSetting eSetting, FltCoupleArray *fCplArray) override;
    HRESULT STDMETHODCALLTYPE GetStringArraySetting(EQuorvelSetting eSetting, BShortStringArray *pbstrString) override;
    HRESULT STDMETHODCALLTYPE GetByteArraySetting(EQuorvelSetting eSetting, ByteSafeArray *pByteArray) override;
    HRESULT STDMETHODCALLTYPE SetBoolSetting(EQuorvelSetting eSetting, VARIANT_BOOL bValue) override;
    HRESULT STDMETHODCALLTYPE SetLongSetting(EQuorvelSetting eSetting, LONG lValue) override;
    HRESULT STDMETHODCALLTYPE SetFloatSetting(EQuorvelSetting eSetting, float fValue) override;
    HRESULT STDMETHODCALLTYPE SetFltArraySetting(EQuorvelSetting eSetting, FltArray floatArray) override;
    HRESULT STDMETHODCALLTYPE SetFltCoupleArraySetting(EQuorvelSetting eSetting, FltCoupleArray fCplArray) override;
    HRESULT STDMETHODCALLTYPE SetStringArraySetting(EQuorvelSetting eSetting, BShortStringArray bstrString) override;
    HRESULT STDMETHODCALLTYPE SetByteArraySetting(EQuorvelSetting eSetting, ByteSafeArray byteArray) override;

    // Array instances
    HRESULT STDMETHODCALLTYPE CreateShortStringArrayInstance(BShortStringArray *aShStrings) override;
    HRESULT STDMETHODCALLTYPE CreateShortStringArrayInstanceWSize(BShortStringArray *aShStrings, LONG nCount) override;
    HRESULT STDMETHODCALLTYPE DestroyShortStringArrayInstance(BShortStringArray *aShStrings) override;
    HRESULT STDMETHODCALLTYPE CreateByteArrayInstance(LONG nCount, ByteSafeArray *aByteArray) override;
    HRESULT STDMETHODCALLTYPE DestroyByteArrayInstance(ByteSafeArray *aByteArray) override;
    HRESULT STDMETHODCALLTYPE CreateFltCoupleArrayInstance(LONG nCount, FltCoupleArray *aByteArray) override;
    HRESULT STDMETHODCALLTYPE DestroyFltCoupleArrayInstance(FltCoupleArray *aByteArray) override;

    // Convenience accessors
    HRESULT STDMETHODCALLTYPE SetQuorvelState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetFrontGain(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetCenterGain(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetBackGain(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetSideGain(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetSubwooferGain(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetEQGain(EEQBand EEQBand, float fEQGains) override;
    HRESULT STDMETHODCALLTYPE SetEQState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetClarityState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetClarityVoiceLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetClarityPresenceLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetCompressorState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetCompressorLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetVolumeBoostState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetVolumeBoostGainDB(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetBassBoostLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetBassBoostState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetRenderVolumeSupportDB(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetRenderMute(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetStereoWideningState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetCaptureCompressorLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetCaptureCompressorState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetCaptureVolumeSupportDB(float fGain) override;
    HRESULT STDMETHODCALLTYPE SetCaptureMute(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE GetQuorvelState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetFrontGain(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetCenterGain(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetBackGain(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetSideGain(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetSubwooferGain(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetEQGain(EEQBand EEQBand, float *pfEQGains) override;
    HRESULT STDMETHODCALLTYPE GetEQState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetClarityState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetClarityVoiceLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetClarityPresenceLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetCompressorState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetCompressorLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetVolumeBoostState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetVolumeBoostGainDB(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetBassBoostLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetBassBoostState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetRenderVolumeSupportDB(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetRenderMute(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetStereoWideningState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetCaptureCompressorLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetCaptureCompressorState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetCaptureVolumeSupportDB(float *pfGain) override;
    HRESULT STDMETHODCALLTYPE GetCaptureMute(VARIANT_BOOL *pbState) override;

    // Stream and meter queries
    HRESULT STDMETHODCALLTYPE GetNumberOfRenderStream(LONG *lNumberOfStream) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfRenderStreamPerApp(BSTR bstrApplicationName, LONG *lNumberOfStream) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfCaptureStream(LONG *lNumberOfStream) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfCaptureStreamPerApp(BSTR bstrApplicationName, LONG *lNumberOfStream) override;
    HRESULT STDMETHODCALLTYPE GetVUMeterEnergy(EQuorvelSetting EAudioChannel, float *pfEnergy) override;
    HRESULT STDMETHODCALLTYPE GetVUMeterEnergyPerApp(BSTR bstrApplicationName, EQuorvelSetting EAudioChannel, float *pfEnergy) override;
    HRESULT STDMETHODCALLTYPE GetSourceAudioMask(LONG *plChannelMask) override;
    HRESULT STDMETHODCALLTYPE GetSourceAudioMaskPerApp(BSTR bstrApplicationName, LONG *plChannelMask) override;
    HRESULT STDMETHODCALLTYPE GetListOfRenderApplicationName(BShortStringArray *pbstrString) override;
    HRESULT STDMETHODCALLTYPE GetListOfRenderApplicationFullName(BShortStringArray *pbstrShortNames, BShortStringArray *pbstrFullNames) override;
    HRESULT STDMETHODCALLTYPE GetListOfCaptureApplicationName(BShortStringArray *pbstrString) override;

    // Convenience accessors (capture)
    HRESULT STDMETHODCALLTYPE SetAmbientNRLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetAmbientNRState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetNoiseGateState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetNoiseGateThreshold(float fThreshold) override;

    // Output devices
    HRESULT STDMETHODCALLTYPE GetOutputDeviceId(LONG *pnOutputDeviceId) override;
    HRESULT STDMETHODCALLTYPE SetOutputDeviceId(LONG nOutputDeviceId) override;
    HRESULT STDMETHODCALLTYPE GetOutputDeviceCount(LONG *pnOutputDeviceCount) override;
    HRESULT STDMETHODCALLTYPE GetOutputDeviceNames(BShortStringArray *pbstrOutputDeviceNames) override;
    HRESULT STDMETHODCALLTYPE UpdateOutputDeviceNames(BShortStringArray *pbstrOutputDeviceNames) override;
    HRESULT STDMETHODCALLTYPE SetVADAsDefaultDevice(VARIANT_BOOL bVADDefault) override;
    HRESULT STDMETHODCALLTYPE GetVADAsDefaultDevice(VARIANT_BOOL *pbVADDefault) override;
    HRESULT STDMETHODCALLTYPE GetOutputDeviceEndpointNames(BShortStringArray *pbstrOutputDeviceEndpointNames) override;
    HRESULT STDMETHODCALLTYPE GetOutputDeviceEndpointTypes(BShortStringArray *pbstrOutputDeviceEndpointTypes) override;
    HRESULT STDMETHODCALLTYPE GetOutputDeviceCardNames(BShortStringArray *pbstrOutputDeviceCardNames) override;

    // Device count and selection
    HRESULT STDMETHODCALLTYPE GetQuorvelSettingsDeviceCount(LONG *pnQuorvelSettigsDeviceCount) override;
    HRESULT STDMETHODCALLTYPE SetQuorvelDeviceId(LONG lDeviceId) override;

    // Device code names
    HRESULT STDMETHODCALLTYPE GetDeviceCodeName(LONG lDeviceId, BSTR *strDeviceUID) override;

    // Convenience accessors (surround, reverb, positions)
    HRESULT STDMETHODCALLTYPE SetHpVirtualSurroundState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetSpkVirtualSurroundState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetReverbState(VARIANT_BOOL bState) override;
    HRESULT STDMETHODCALLTYPE SetReverbLevel(float fLevel) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionFrontLeft(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionFrontRight(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionCenter(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionRearLeft(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionRearRight(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionSideLeft(float fPosition) override;
    HRESULT STDMETHODCALLTYPE SetChannelPositionSideRight(float fPosition) override;
    HRESULT STDMETHODCALLTYPE GetSpkVirtualSurroundState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetHpVirtualSurroundState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetReverbState(VARIANT_BOOL *pbState) override;
    HRESULT STDMETHODCALLTYPE GetReverbLevel(float *pfLevel) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionFrontLeft(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionFrontRight(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionCenter(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionRearLeft(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionRearRight(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionSideLeft(float *pfPosition) override;
    HRESULT STDMETHODCALLTYPE GetChannelPositionSideRight(float *pfPosition) override;

    // Visualiser bars
    HRESULT STDMETHODCALLTYPE GetPulsegridBars(EQuorvelSetting eSetting, FltCoupleArray *fCplArray) override;

    // Batch write
    HRESULT STDMETHODCALLTYPE BeginBatchWrite() override;
    HRESULT STDMETHODCALLTYPE EndBatchWrite() override;
    HRESULT STDMETHODCALLTYPE SerializeOnWrite(VARIANT_BOOL bSerialize) override;

    // Notifications
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting eSetting) override;
    HRESULT STDMETHODCALLTYPE NotifyRelease() override;
    HRESULT STDMETHODCALLTYPE NotifyVisibility() override;

    // Settings files
    HRESULT STDMETHODCALLTYPE LoadParameters(BSTR bstrQSXPath, SAFEARRAY *aESettings) override;
    HRESULT STDMETHODCALLTYPE SaveParameters(BSTR bstrQSXPath, SAFEARRAY *aESettings) override;

private:
    // The non-delegating unknown: the object's identity and its reference count.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CQuorvelSettingsCOMCtrl* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CQuorvelSettingsCOMCtrl* owner_;
        std::atomic<ULONG> refs_{0};
    };

    explicit CQuorvelSettingsCOMCtrl(IUnknown* outer);
    ~CQuorvelSettingsCOMCtrl();
    HRESULT FinalConstruct();
    void FinalRelease();

    // Internal operations shared by the methods.
    EResult EnsureGlobalProfile();
    // A client call's refresh while not monitoring (the monitor thread keeps the list otherwise).
    HRESULT RefreshInstances();
    // Closes the instances whose streams are gone and opens the new ones; the caller holds
    // the object lock. Answers whether an instance was opened or dropped. Watchers of
    // dropped instances are handed to `stopped` so the caller can stop them after
    // releasing the lock.
    bool RefreshInstancesLocked(std::vector<std::unique_ptr<WatcherRecord>>& stopped);
    void StopWatchers(std::vector<std::unique_ptr<WatcherRecord>>& records);
    // Whether the observers hear of a refresh that changed the instance list.
    enum class AfterRefresh { kQuiet, kBroadcastChanges };
    // The one refresh of the instance list. Under the object lock `locked(refresh)` runs and
    // calls `refresh()` where the list is to be brought up to date; it may do more under the
    // same lock, or decline. Once the lock is released the watchers of dropped instances are
    // stopped (one of them may be waiting for the lock), then, with kBroadcastChanges and a
    // changed list, the observers hear the stream list and the channel mask. Answers what
    // `locked` answered.
    template <typename Locked>
    HRESULT RefreshInstanceList(AfterRefresh after, Locked&& locked);
    HRESULT RefreshInstanceList(AfterRefresh after) {
        return RefreshInstanceList(after, [](auto& refresh) {
            refresh();
            return S_OK;
        });
    }
    // The VAD instance, or null. The caller refreshes first when not monitoring
    // (RefreshInstances, result ignored), then holds the object lock from before this call
    // until it has finished with the instance.
    CQuorvelSettingsStreamRegistry* FindVadInstance();
    // The output-device name lists of the service's stream instance (null record: E_ACCESSDENIED).
    HRESULT GetServiceNames(EQuorvelSetting setting, BShortStringArray* record);
    // The application names of the visible render or capture streams.
    HRESULT ListApplications(EQuorvelSettingDevice device, BShortStringArray* pbstrString);
    CQuorvelSettingsAppProfilRegistry* TargetStore(long setting);
    CQuorvelSettingsAppProfilRegistry* CurrentProfile();
    // The global profile store once EnsureGlobalProfile has created it, else null.
    CQuorvelSettingsAppProfilRegistry* GlobalProfileIfCreated();
    // This object's own interface, for calls that must go through the table of operations.
    IQuorvelSettingsCOMCtrl* Self() { return this; }

    // Read and write paths shared by the typed methods (control/typed.cpp).
    template <typename T>
    HRESULT ReadScalarSetting(EQuorvelSetting setting, T& value);
    template <typename T>
    HRESULT WriteSetting(EQuorvelSetting setting, const T& value);

    // Administrator locks (control/policy_locks.cpp): the refusal of a write, and bringing
    // the profiles and stream instances to the locked values.
    HRESULT RefuseLocked(EQuorvelSetting setting);
    void EnforceLocks();
    static void OnPolicyChanged(void* self);

    // Broadcasts: managed observers first, then native ones, on the calling thread.
    void BroadcastSetting(EQuorvelSetting setting);
    void BroadcastStreamList();

    // Monitoring (control/monitoring.cpp).
    static DWORD WINAPI MonitorThreadProc(void* param);
    // One wake-up of the monitor thread: refresh, then the broadcasts when the list changed.
    // Does nothing on a thread that is no longer this control's monitor thread.
    void MonitorRefresh();
    HRESULT StartWatcher(CQuorvelSettingsStreamRegistry* stream);

    InnerUnknown inner_;
    IUnknown* controlling_;

    // Guards instances_, watchers_.
    CriticalSection objectLock_;
    // Guards the two observer lists only; broadcasts walk a snapshot taken under it.
    CriticalSection observerLock_;
    // Serialises every operation on the profile stores, and profileGuid_: the stores take
    // no lock of their own and clients call from any thread. Never held while waiting for
    // the object lock or while observers are called.
    CriticalSection profileLock_;

    UniqueHandle monitorThread_;
    DWORD monitorThreadId_ = 0;
    std::atomic<bool> monitoring_{false};  // between StartMonitoring and StopMonitoring
    // Instance keys numbered below this (names that are no number parse as 0) are never opened.
    static constexpr unsigned kLowestInstanceNumber = 2;
    static constexpr ULONGLONG kRegistrarCheckMs = 1000;
    ULONGLONG nextRegistrarCheck_ = 0;  // under the object lock
    std::atomic<bool> batchOpen_{false};  // between BeginBatchWrite and EndBatchWrite
    std::vector<IQuorvelSettingsManagedObserver*> managedObservers_;
    std::vector<IQuorvelSettingsNativeObserver*> nativeObservers_;
    float vuMeterMinimum_ = 0;  // what a meter reads without a stream
    std::atomic<bool> serializeOnWrite_{true};
    HeapBlock<FloatCouple> barsBuffer_;  // the bars read from a stream; allocated by the first GetPulsegridBars
    std::unique_ptr<CQuorvelSettingsAppProfilRegistry> globalProfile_;
    std::atomic<bool> globalProfileCreated_{false};  // set once globalProfile_ is in place
    std::unique_ptr<CQuorvelSettingsAppProfilRegistry> applicationProfile_;
    GUID profileGuid_{};
    std::vector<std::unique_ptr<CQuorvelSettingsStreamRegistry>> instances_;
    std::vector<std::unique_ptr<WatcherRecord>> watchers_;
    UniqueHkey visibleInstancesKey_;
    // Whether a stream key came or went since the last refresh; under the object lock.
    SubkeyLatch streamList_;
    KeyChangeWait monitorEvents_;  // the monitor thread's change and stop, while monitoring
    // Keeps the process's policy current and calls OnPolicyChanged; ended first in FinalRelease.
    std::unique_ptr<Policy::Subscription> policySubscription_;
    // Declared last so it is destroyed first: waits until no monitor or watcher thread is
    // inside a call on this control (control/control_threads.h).
    ThreadGate threadGate_;
};

template <typename Locked>
HRESULT CQuorvelSettingsCOMCtrl::RefreshInstanceList(AfterRefresh after, Locked&& locked) {
    std::vector<std::unique_ptr<WatcherRecord>> stopped;
    bool changed = false;
    HRESULT hr;
    {
        CriticalSectionLock lock(objectLock_);
        auto refresh = [&] {
            if (visibleInstancesKey_) changed = RefreshInstancesLocked(stopped);
        };
        hr = locked(refresh);
    }
    StopWatchers(stopped);
    if (changed && after == AfterRefresh::kBroadcastChanges) {
        BroadcastStreamList();
        BroadcastSetting(kQvSet_SourceAudioMask);
    }
    return hr;
}

}  // namespace QuorvelSettings
