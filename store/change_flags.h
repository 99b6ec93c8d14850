// The change-flag values of a settings key: "ModifiedRender",
// "ModifiedCapture" and "ModifiedMonitor", each a REG_BINARY of 28 bytes holding seven
// little-endian 32-bit words; the flag of setting i is bit i mod 32 of word i div 32.
#pragma once

#include <windows.h>

#include <bitset>

#include "model/bank.h"
#include "model/handles.h"

namespace QuorvelSettings {

inline constexpr const wchar_t* kModifiedRenderValue = L"ModifiedRender";
inline constexpr const wchar_t* kModifiedCaptureValue = L"ModifiedCapture";
inline constexpr const wchar_t* kModifiedMonitorValue = L"ModifiedMonitor";

// Bytes every writer writes; readers take a shorter value as zero-padded and a longer one by
// its first 28 bytes.
inline constexpr DWORD kFlagValueBytes = 28;

// Reads one flag value into `bits`. 0; 8 when the value is not REG_BINARY; 10 missing;
// 11 key deleted; 4 any other failure. Every failure reports one error line. Touches
// nothing but the key, so the change watcher's thread uses it too. `exact`, when given,
// tells whether the value is exactly what a writer writes (28 bytes, bits 218-223 clear).
EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact = nullptr);

// Writes `bits` as the 28-byte value. 0; 10, 11 or 5 (with one error line) on failure.
EResult WriteFlagValue(HKEY key, const wchar_t* valueName, const SettingSelection& bits);

// The flag value of a device's Control settings: Render and Capture only, else null.
const wchar_t* ControlFlagValueName(EQuorvelSettingDevice device);

// The named mutex that serialises every read-modify-write of one settings key's change flags
// across processes ("Global\QuorvelSettingsFlags-" and a hash of the key's full name, so
// every handle to the same key finds the same mutex). Its DACL lets every user of the
// component open it. Null when the mutex cannot be created or opened.
UniqueHandle OpenFlagMutex(HKEY key);

// Holds a key's flag mutex for its lifetime. The wait is bounded (kFlagLockWaitMs); an
// abandoned mutex (its holder was killed) counts as acquired. Without a mutex, or after the
// wait ran out, the work goes ahead unserialised, as it would without the lock. Recursive on
// one thread, as Win32 mutexes are.
class FlagLock {
public:
    explicit FlagLock(HANDLE mutex);
    ~FlagLock();
    FlagLock(const FlagLock&) = delete;
    FlagLock& operator=(const FlagLock&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_;
    HANDLE outer_ = nullptr;  // the mutex the thread held before this lock took its own
    bool held_ = false;
    bool nested_ = false;     // inside a lock of the same handle on this thread: nothing to release
};

inline constexpr DWORD kFlagLockWaitMs = 2000;

}  // namespace QuorvelSettings
