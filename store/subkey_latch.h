// Noticing that a key's subkeys came or went: the one-shot notification, and the latch that
// saves a caller from enumerating the key again when nothing changed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "model/handles.h"
#include "store/generation_table.h"
#include "store/key_watch.h"

namespace QuorvelSettings {

// Arms a one-shot notification: `event` is signalled once a direct subkey of `key` is created
// or deleted. Not tied to the calling thread where the system allows it. ERROR_SUCCESS when armed.
LSTATUS ArmSubkeyNotification(HKEY key, HANDLE event);

// Whether a key's subkeys may have come or gone since the last look. Lets a caller who would
// otherwise enumerate a key on every call enumerate it only after a subkey was created or
// deleted. Not thread-safe: the caller serialises.
//
// With a counter of the shared generation table, a look is one load: the component bumps the
// counter whenever it creates or deletes a subkey, and the key watch bumps it for any other
// creation or deletion the key's notification reports. Without one, a look waits (without
// blocking) for a notification of its own. Until it is set up, and whenever arming fails, it
// answers "may have changed": the caller then looks every time, as it would without the latch.
class SubkeyLatch {
public:
    // Watches the direct subkeys of `key`. False when the notification cannot be set up.
    bool Watch(HKEY key, GenerationTable::Counter* counter = nullptr);
    void Stop();
    // True when a subkey may have been created or deleted since the last call that answered
    // true. A change made while the caller looks is answered at the next call rather than missed.
    bool MayHaveChanged();

private:
    static void OnChange(void* counter);

    // The counter path.
    GenerationTable::Counter* counter_ = nullptr;
    uint64_t seen_ = 0;
    bool primed_ = false;
    std::unique_ptr<KeyWatch> watch_;
    // The event path.
    UniqueHkey key_;
    UniqueHandle event_;
    bool armed_ = false;
};

}  // namespace QuorvelSettings
