// The observer qvctl subscribes: it only queues what arrives and wakes the main thread,
// which reads values and prints. The control calls it on the caller's thread during a
// subscription and on its monitor and watcher threads afterwards, sometimes while holding
// its object lock, so the callbacks do no more than take a short lock of their own.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "qvctl_client.h"

namespace qvctl {

struct Notification {
    enum class Kind { Setting, StreamList } kind = Kind::Setting;
    EQuorvelSetting setting = kQvSet_NumSettings;
    SYSTEMTIME time{};
    bool duringSubscribe = false;  // sent by SubscribeNative itself: the state at that moment
};

class NotificationQueue final : public IQuorvelSettingsNativeObserver {
public:
    // Null when no event can be created.
    static Microsoft::WRL::ComPtr<NotificationQueue> Create();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IQuorvelSettingsNativeObserver
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting eSetting) override;
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override;

    // Signalled whenever a notification is queued (auto-reset).
    HANDLE ready() const { return ready_.get(); }

    // Brackets SubscribeNative on the calling thread, so that the notifications the
    // subscription sends at once are told apart from later changes.
    void BeginSubscribe();
    void EndSubscribe();

    std::vector<Notification> TakeAll();

private:
    NotificationQueue() = default;
    ~NotificationQueue() = default;
    HRESULT Push(Notification::Kind kind, EQuorvelSetting setting);

    std::atomic<ULONG> refs_{1};
    QuorvelSettings::CriticalSection lock_;
    std::vector<Notification> queued_;
    std::atomic<DWORD> subscribingThread_{0};
    QuorvelSettings::UniqueHandle ready_;
};

// Monitoring and `queue` subscribed to the control, for the object's lifetime.
class Subscription {
public:
    Subscription(IQuorvelSettingsCOMCtrl* control, NotificationQueue* queue)
        : control_(control), queue_(queue), observer_(queue) {}
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Monitoring first: the subscription then reports the list the monitor keeps.
    Outcome Start();

private:
    IQuorvelSettingsCOMCtrl* control_;
    NotificationQueue* queue_;
    IQuorvelSettingsNativeObserver* observer_;  // passed by address, as the interface takes it
    bool monitoring_ = false, subscribed_ = false;
};

}  // namespace qvctl
