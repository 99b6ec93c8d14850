// SubkeyLatch: whether a key's subkeys may have come or gone since the last look.
#pragma once

#include <windows.h>

#include "model/handles.h"

namespace QuorvelSettings {

// Answers from a registry change notification on a handle of its own, so that a caller who
// would otherwise enumerate a key on every call enumerates it only after a subkey was created
// or deleted. Not thread-safe: the caller serialises.
//
// Until it is armed, and whenever arming fails, it answers "may have changed": the caller then
// looks every time, as it would without the latch.
// Arms a one-shot notification: `event` is signalled once a direct subkey of `key` is created
// or deleted. Not tied to the calling thread where the system allows it. ERROR_SUCCESS when armed.
LSTATUS ArmSubkeyNotification(HKEY key, HANDLE event);

class SubkeyLatch {
public:
    // Watches the direct subkeys of `key`. False when the notification cannot be set up.
    bool Watch(HKEY key);
    void Stop();
    // True when a subkey may have been created or deleted since the last call that answered
    // true. The notification is armed again before it answers true, so a change made while the
    // caller looks is answered at the next call rather than missed.
    bool MayHaveChanged();

private:
    UniqueHkey key_;
    UniqueHandle event_;
    bool armed_ = false;
};

}  // namespace QuorvelSettings
