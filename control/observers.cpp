// Observers of the control: subscription, and the two broadcasts every notification is
// made of (managed observers first, then native ones, each list in subscription order).
//
// The control holds plain pointers and takes no reference. A broadcast walks a copy of the
// lists, and before each call checks, under the list lock, that the observer is still
// subscribed; the call is then recorded as in progress until it returns. Unsubscribing
// waits for the calls in progress on that observer made by other threads, so a client may
// destroy its observer as soon as Unsubscribe returns. The wait is skipped on a thread that
// is itself inside an observer call: two callbacks unsubscribing each other would otherwise
// wait for each other. An observer must therefore not block in a callback on a thread that
// is unsubscribing it.
#include <algorithm>

#include "control/com_object.h"
#include "control/control.h"
#include "control/error_info.h"
#include "control/control_threads.h"

namespace QuorvelSettings {
namespace {

struct ObserverCall {
    const void* list;  // identifies the control and the kind of observer
    const void* observer;
};

struct ObserverCalls {
    CriticalSection lock;
    ConditionVariable ended;
    std::vector<ObserverCall> inProgress;
};

ObserverCalls& Calls() {
    // Never destroyed: a thread of the component may still broadcast while the process exits.
    static ObserverCalls* const calls = new ObserverCalls;
    return *calls;
}

// Depth of observer calls on this thread (a callback may cause another broadcast).
thread_local unsigned t_observerCallDepth = 0;

// Calls `call(observer)` when `observer` is still in `list`, recording the call meanwhile.
template <typename Observer, typename Call>
void CallIfSubscribed(CriticalSection& listLock, const std::vector<Observer*>& list, Observer* observer, Call call) {
    ObserverCalls& calls = Calls();
    const ObserverCall entry{&list, observer};
    {
        CriticalSectionLock lock(listLock);
        if (std::find(list.begin(), list.end(), observer) == list.end()) return;
        CriticalSectionLock guard(calls.lock);
        calls.inProgress.push_back(entry);
    }
    struct Ended {
        ObserverCalls& calls;
        const ObserverCall& entry;
        ~Ended() {
            --t_observerCallDepth;
            CriticalSectionLock guard(calls.lock);
            auto it = std::find_if(calls.inProgress.begin(), calls.inProgress.end(), [&](const ObserverCall& c) {
                return c.list == entry.list && c.observer == entry.observer;
            });
            if (it != calls.inProgress.end()) calls.inProgress.erase(it);
            calls.ended.notifyAll();
        }
    } ended{calls, entry};
    ++t_observerCallDepth;
    call(observer);  // the observer's HRESULT is of no interest
}

template <typename Observer>
void WaitForCallsToEnd(const std::vector<Observer*>& list, Observer* observer) {
    if (t_observerCallDepth > 0) return;  // see the comment at the top of the file
    ObserverCalls& calls = Calls();
    CriticalSectionLock lock(calls.lock);
    calls.ended.wait(calls.lock, [&] {
        return std::none_of(calls.inProgress.begin(), calls.inProgress.end(), [&](const ObserverCall& c) {
            return c.list == &list && c.observer == observer;
        });
    });
}

// Puts `observer` at the end of `list`, where it is held once.
template <typename Observer>
void Subscribe(CriticalSection& listLock, std::vector<Observer*>& list, Observer* observer) {
    CriticalSectionLock lock(listLock);
    list.reserve(list.size() + 1);  // nothing is removed unless the append cannot fail
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    list.push_back(observer);
}

template <typename Observer>
void Unsubscribe(CriticalSection& listLock, std::vector<Observer*>& list, Observer* observer) {
    {
        CriticalSectionLock lock(listLock);
        list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    }
    WaitForCallsToEnd(list, observer);
}

}  // namespace

void CQuorvelSettingsCOMCtrl::BroadcastSetting(EQuorvelSetting setting) {
    std::vector<IQuorvelSettingsManagedObserver*> managed;
    std::vector<IQuorvelSettingsNativeObserver*> native;
    {
        CriticalSectionLock lock(observerLock_);
        managed = managedObservers_;
        native = nativeObservers_;
    }
    for (auto* observer : managed)
        CallIfSubscribed(observerLock_, managedObservers_, observer, [&](auto* o) { o->Notify(setting); });
    for (auto* observer : native)
        CallIfSubscribed(observerLock_, nativeObservers_, observer, [&](auto* o) { o->Notify(setting); });
}

void CQuorvelSettingsCOMCtrl::BroadcastStreamList() {
    std::vector<IQuorvelSettingsManagedObserver*> managed;
    std::vector<IQuorvelSettingsNativeObserver*> native;
    {
        CriticalSectionLock lock(observerLock_);
        managed = managedObservers_;
        native = nativeObservers_;
    }
    for (auto* observer : managed)
        CallIfSubscribed(observerLock_, managedObservers_, observer, [](auto* o) { o->NotifyStreamListChange(); });
    for (auto* observer : native)
        CallIfSubscribed(observerLock_, nativeObservers_, observer, [](auto* o) { o->NotifyStreamListChange(); });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SubscribeManaged(IQuorvelSettingsManagedObserver** ppObserver) {
    return ControlCall([&]() -> HRESULT {
        if (!ppObserver || !*ppObserver) return E_POINTER;
        Subscribe(observerLock_, managedObservers_, *ppObserver);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::UnsubscribeManaged(IQuorvelSettingsManagedObserver** ppObserver) {
    return ControlCall([&]() -> HRESULT {
        if (!ppObserver || !*ppObserver) return E_POINTER;
        Unsubscribe(observerLock_, managedObservers_, *ppObserver);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SubscribeNative(IQuorvelSettingsNativeObserver** ppObserver) {
    return ControlCall([&]() -> HRESULT {
        if (!ppObserver || !*ppObserver) return E_POINTER;
        Subscribe(observerLock_, nativeObservers_, *ppObserver);

        // The list is brought up to date also while monitoring, so that what follows
        // describes the streams as they are now.
        RefreshInstanceList(AfterRefresh::kBroadcastChanges);
        // Always: the new observer learns the stream list and the channel mask at once.
        BroadcastStreamList();
        BroadcastSetting(kQvSet_SourceAudioMask);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::UnsubscribeNative(IQuorvelSettingsNativeObserver** ppObserver) {
    return ControlCall([&]() -> HRESULT {
        if (!ppObserver || !*ppObserver) return E_POINTER;
        Unsubscribe(observerLock_, nativeObservers_, *ppObserver);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::Notify(EQuorvelSetting eSetting) {
    return ControlCall([&]() -> HRESULT {
        BroadcastSetting(eSetting);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::NotifyRelease() { return S_OK; }

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::NotifyVisibility() {
    return ControlCall([&]() -> HRESULT {
        // The lock is held for the whole broadcast: a refresh cannot change the list meanwhile.
        CriticalSectionLock lock(objectLock_);
        BroadcastStreamList();
        return S_OK;
    });
}

}  // namespace QuorvelSettings
