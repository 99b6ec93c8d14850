/*
 * Answers whether subkeys came or went, in one of two ways that Watch chooses and MayHaveChanged
 * tells apart by counter_: comparing a shared counter with the value last seen, or polling an
 * event. Watch falls back to the event when no KeyWatch starts, even if a counter was given.
 */
#include "store/subkey_latch.h"

namespace QuorvelSettings {

LSTATUS ArmSubkeyNotification(HKEY key, HANDLE event) { return ArmKeyNotification(key, REG_NOTIFY_CHANGE_NAME, event); }

void SubkeyLatch::OnChange(void* counter) { GenerationTable::Bump(static_cast<GenerationTable::Counter*>(counter)); }

bool SubkeyLatch::Watch(HKEY key, GenerationTable::Counter* counter) {
    Stop();
    if (counter) {
        watch_ = KeyWatch::Start(key, REG_NOTIFY_CHANGE_NAME, &SubkeyLatch::OnChange, const_cast<LONG64*>(counter));
        if (watch_) {
            counter_ = counter;
            return true;
        }
    }
    if (RegOpenKeyExW(key, L"", 0, KEY_NOTIFY, key_.put()) != ERROR_SUCCESS) return false;
    event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // auto-reset: a look takes it
    return static_cast<bool>(event_);
}

void SubkeyLatch::Stop() {
    watch_.reset();
    counter_ = nullptr;
    primed_ = false;
    armed_ = false;
    key_.reset();  // cancels the notification
    event_.reset();
}

bool SubkeyLatch::MayHaveChanged() {
    if (counter_) {
        // Read before the caller enumerates: a key that comes after this load bumps it again.
        const uint64_t now = GenerationTable::Read(counter_);
        // Without primed_, a counter still at 0 would equal the initial seen_ and the first look
        // would answer false.
        if (primed_ && now == seen_) return false;
        seen_ = now;
        primed_ = true;
        return true;
    }
    if (armed_ && WaitForSingleObject(event_.get(), 0) == WAIT_TIMEOUT) return false;
    // The notification is one-shot, so it is armed again before the caller enumerates.
    armed_ = ArmSubkeyNotification(key_.get(), event_.get()) == ERROR_SUCCESS;
    return true;
}

}  // namespace QuorvelSettings
