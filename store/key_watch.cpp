#include "store/key_watch.h"

#include <utility>

#include "model/result.h"

namespace QuorvelSettings {
namespace {
constexpr DWORD kThreadAgnostic = 0x10000000;  // REG_NOTIFY_THREAD_AGNOSTIC
}  // namespace

LSTATUS ArmKeyNotification(HKEY key, DWORD filter, HANDLE event) {
    if (!key || !event) return ERROR_INVALID_HANDLE;
    LSTATUS status = RegNotifyChangeKeyValue(key, FALSE, filter | kThreadAgnostic, event, TRUE);
    if (status == ERROR_INVALID_PARAMETER) status = RegNotifyChangeKeyValue(key, FALSE, filter, event, TRUE);
    return status;
}

HRESULT KeyChangeWait::Create() {
    change_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!change_) return LastErrorHresult();
    stop_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stop_) return LastErrorHresult();
    return S_OK;
}

HRESULT KeyChangeWait::Duplicate(const KeyChangeWait& other) {
    for (auto [from, to] : {std::pair{&other.change_, &change_}, std::pair{&other.stop_, &stop_}}) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), from->get(), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return LastErrorHresult();
        to->reset(copy);
    }
    return S_OK;
}

KeyChangeWait::Woken KeyChangeWait::Wait(DWORD timeoutMs) const {
    const HANDLE events[2] = {change_.get(), stop_.get()};
    switch (WaitForMultipleObjects(2, events, FALSE, timeoutMs)) {
        case WAIT_OBJECT_0:
            return Woken::Changed;
        case WAIT_TIMEOUT:
            return Woken::TimedOut;
        default:  // the stop, or a wait that failed
            return Woken::Stopped;
    }
}

std::unique_ptr<KeyWatch> KeyWatch::Start(HKEY key, DWORD filter, Callback onChange, void* context) {
    if (!key || !onChange) return nullptr;
    std::unique_ptr<KeyWatch> watch(new KeyWatch);
    if (RegOpenKeyExW(key, L"", 0, KEY_NOTIFY | KEY_QUERY_VALUE | KEY_WOW64_64KEY, watch->key_.put()) != ERROR_SUCCESS)
        return nullptr;
    watch->event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!watch->event_) return nullptr;
    watch->filter_ = filter;
    watch->onChange_ = onChange;
    watch->context_ = context;
    if (ArmKeyNotification(watch->key_.get(), filter, watch->event_.get()) != ERROR_SUCCESS) return nullptr;
    watch->wait_ = CreateThreadpoolWait(&KeyWatch::Fired, watch.get(), nullptr);
    if (!watch->wait_) return nullptr;
    SetThreadpoolWait(watch->wait_, watch->event_.get(), nullptr);
    return watch;
}

void CALLBACK KeyWatch::Fired(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT wait, TP_WAIT_RESULT) {
    auto* self = static_cast<KeyWatch*>(context);
    if (self->stopping_.load(std::memory_order_acquire)) return;
    // Armed again before the callback looks, so a change made while it looks fires once more.
    ArmKeyNotification(self->key_.get(), self->filter_, self->event_.get());
    self->onChange_(self->context_);
    if (!self->stopping_.load(std::memory_order_acquire)) SetThreadpoolWait(wait, self->event_.get(), nullptr);
}

KeyWatch::~KeyWatch() {
    if (!wait_) return;
    stopping_.store(true, std::memory_order_release);
    // Twice: a callback that was running may have registered the wait again before it saw
    // the flag; after the first round no callback registers it any more.
    for (int round = 0; round < 2; ++round) {
        SetThreadpoolWait(wait_, nullptr, nullptr);
        WaitForThreadpoolWaitCallbacks(wait_, TRUE);
    }
    CloseThreadpoolWait(wait_);
}

}  // namespace QuorvelSettings
