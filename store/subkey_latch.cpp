#include "store/subkey_latch.h"

namespace QuorvelSettings {

namespace {
// Not tied to the thread that arms it (from Windows 8): a client's thread may end long before
// the control does. Older systems reject the flag; their notification then also fires when
// that thread ends, which costs one needless look and nothing else.
constexpr DWORD kThreadAgnostic = 0x10000000;
}  // namespace

LSTATUS ArmSubkeyNotification(HKEY key, HANDLE event) {
    if (!key || !event) return ERROR_INVALID_HANDLE;
    LSTATUS status = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | kThreadAgnostic, event, TRUE);
    if (status == ERROR_INVALID_PARAMETER)
        status = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE);
    return status;
}

bool SubkeyLatch::Watch(HKEY key) {
    Stop();
    if (RegOpenKeyExW(key, L"", 0, KEY_NOTIFY, key_.put()) != ERROR_SUCCESS) return false;
    event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // auto-reset: a look takes it
    return static_cast<bool>(event_);
}

void SubkeyLatch::Stop() {
    armed_ = false;
    key_.reset();  // cancels the notification
    event_.reset();
}

bool SubkeyLatch::MayHaveChanged() {
    if (armed_ && WaitForSingleObject(event_.get(), 0) == WAIT_TIMEOUT) return false;
    armed_ = ArmSubkeyNotification(key_.get(), event_.get()) == ERROR_SUCCESS;
    return true;
}

}  // namespace QuorvelSettings
