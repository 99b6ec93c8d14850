/*
 * Queues the control's notifications for a reader and ties the subscription to an object's
 * lifetime. Notify and NotifyStreamListChange both go through Push, which appends under the lock
 * and then signals an event; the reader collects with TakeAll. Subscription starts monitoring
 * before it subscribes and undoes both in reverse.
 */
#include "qvctl_observer.h"

#include <new>

namespace qvctl {

using Microsoft::WRL::ComPtr;

ComPtr<NotificationQueue> NotificationQueue::Create() {
    ComPtr<NotificationQueue> queue;
    // Attach adds no reference, so the pointer takes over the one the new object starts with.
    queue.Attach(new (std::nothrow) NotificationQueue());
    if (!queue) return nullptr;
    // An auto-reset event: several pushes before a wait can collapse into one signal, so a woken
    // reader must take the whole queue.
    queue->ready_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!queue->ready_) return nullptr;
    return queue;
}

HRESULT STDMETHODCALLTYPE NotificationQueue::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQuorvelSettingsNativeObserver) return E_NOINTERFACE;
    *out = static_cast<IQuorvelSettingsNativeObserver*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE NotificationQueue::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE NotificationQueue::Release() {
    // The count is kept in a local because refs_ is gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE NotificationQueue::Notify(EQuorvelSetting eSetting) {
    return Push(Notification::Kind::Setting, eSetting);
}

HRESULT STDMETHODCALLTYPE NotificationQueue::NotifyStreamListChange() {
    return Push(Notification::Kind::StreamList, kQvSet_NumSettings);
}

void NotificationQueue::BeginSubscribe() { subscribingThread_ = GetCurrentThreadId(); }

void NotificationQueue::EndSubscribe() { subscribingThread_ = 0; }

HRESULT NotificationQueue::Push(Notification::Kind kind, EQuorvelSetting setting) {
    // Called from the component's threads: nothing may escape.
    try {
        Notification n;
        n.kind = kind;
        n.setting = setting;
        GetLocalTime(&n.time);
        // True only for calls arriving on the subscribing thread while SubscribeNative is still
        // running; EndSubscribe stores 0, which is no thread's id.
        n.duringSubscribe = subscribingThread_ == GetCurrentThreadId();
        QuorvelSettings::CriticalSectionLock hold(lock_);
        queued_.push_back(n);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Signalled after the entry is queued and the lock released, so a woken reader finds it there.
    SetEvent(ready_.get());
    return S_OK;
}

std::vector<Notification> NotificationQueue::TakeAll() {
    std::vector<Notification> taken;
    QuorvelSettings::CriticalSectionLock hold(lock_);
    // Swapping keeps the lock brief and leaves the queue empty.
    taken.swap(queued_);
    return taken;
}

Subscription::~Subscription() {
    // Each flag is set only after its step succeeded, so a Start that failed halfway is undone
    // just as far as it got.
    if (subscribed_) control_->UnsubscribeNative(&observer_);
    if (monitoring_) control_->StopMonitoring();
}

Outcome Subscription::Start() {
    HRESULT hr = control_->StartMonitoring();
    if (hr != S_OK) return {hr, "StartMonitoring"};
    monitoring_ = true;
    queue_->BeginSubscribe();
    hr = control_->SubscribeNative(&observer_);
    // Called before the result is tested, so the mark is cleared on failure too.
    queue_->EndSubscribe();
    if (hr != S_OK) return {hr, "SubscribeNative"};
    subscribed_ = true;
    return Done();
}

}  // namespace qvctl
