// The change-flag values of a settings key: "ModifiedRender",
// "ModifiedCapture" and "ModifiedMonitor", each a REG_BINARY of 28 bytes holding seven
// little-endian 32-bit words; the flag of setting i is bit i mod 32 of word i div 32.
#pragma once

#include <windows.h>

#include <atomic>
#include <bitset>

#include "model/bank.h"
#include "model/handles.h"

namespace QuorvelSettings {

class ValueCache;  // store/value_cache.h

inline constexpr const wchar_t* kModifiedRenderValue = L"ModifiedRender";
inline constexpr const wchar_t* kModifiedCaptureValue = L"ModifiedCapture";
inline constexpr const wchar_t* kModifiedMonitorValue = L"ModifiedMonitor";

// Bytes every writer writes; readers take a shorter value as zero-padded and a longer one by
// its first 28 bytes.
inline constexpr DWORD kFlagValueBytes = 28;

// Reads one flag value into `bits`. kResult_NoError; kResult_InvalidParameter when the value
// is not REG_BINARY; kResult_NotFound missing; kResult_Unavailable key deleted;
// kResult_CannotRead any other failure. Every failure reports one error line. Touches
// nothing but the key, so the change watcher's thread uses it too. `exact`, when given,
// tells whether the value is exactly what a writer writes (28 bytes, bits 218-223 clear).
EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact = nullptr);

// Writes `bits` as the 28-byte value. kResult_NoError; kResult_NotFound, kResult_Unavailable
// or kResult_CannotWrite (with one error line) on failure.
EResult WriteFlagValue(HKEY key, const wchar_t* valueName, const SettingSelection& bits);
// The same through the key's cache, which bumps the key's counter (null: registry only).
EResult WriteFlagValue(ValueCache* cache, HKEY key, const wchar_t* valueName, const SettingSelection& bits);

// The flag value of a device's Control settings: Render and Capture only, else null.
const wchar_t* ControlFlagValueName(EQuorvelSettingDevice device);

// The settings whose flags live in ControlFlagValueName(device): that device's Control
// settings. Any other bit of the value is stray (nothing raises it, and no read of its setting
// clears it there), so a mirrored set keeps only these.
const SettingSelection& ControlFlagMask(EQuorvelSettingDevice device);

// Reads a flag value without reporting anything: the Win32 status of the query (a value of
// another type is ERROR_INVALID_DATATYPE). The fast paths of KeyFlags use it; their failures
// go on to the locked path, which reports them.
LSTATUS QueryFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact = nullptr);
// The same through the key's cache (null: straight from the registry). `valueName` is one of
// the three names above.
LSTATUS QueryFlagValue(ValueCache* cache, HKEY key, const wchar_t* valueName, SettingSelection& bits,
                       bool* exact = nullptr);

// The named mutex that serialises every read-modify-write of one settings key's change flags
// across processes ("Global\QuorvelSettingsFlags-" and a hash of the key's full name, so
// every handle to the same key finds the same mutex). Its DACL lets every user of the
// component open it. Null when the mutex cannot be created or opened.
UniqueHandle OpenFlagMutex(HKEY key);

// The waits on one key's flag mutex after one of them ran out. The mutex must be open to
// every client, so any process may take it and keep it; after one timeout the lock is only
// tried, without waiting, for kFlagLockBackoffMs, and the first timeout is reported once (again
// only after the lock was held once more). A free mutex is taken at the first try.
struct FlagLockBackoff {
    std::atomic<ULONGLONG> until{0};  // GetTickCount64 up to which the lock is only tried
    std::atomic<bool> reported{false};
};

// Holds a key's flag mutex for its lifetime. The wait is bounded (kFlagLockWaitMs, or no wait
// at all while `backoff` says so); an abandoned mutex (its holder was killed) counts as
// acquired. Without a mutex, or after the wait ran out, the work goes ahead unserialised, as it
// would without the lock. Recursive on one thread, as Win32 mutexes are.
class FlagLock {
public:
    explicit FlagLock(HANDLE mutex, FlagLockBackoff* backoff = nullptr);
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
inline constexpr ULONGLONG kFlagLockBackoffMs = 5000;

// Whether a setting has a change flag, and in which value: Control settings of the Render and
// Capture devices in "ModifiedRender" and "ModifiedCapture", the two flagged Monitor settings
// in "ModifiedMonitor"; null for every other setting.
const wchar_t* FlagValueName(const SettingTraits& traits, EQuorvelSetting s);

// The change flags of one settings key, kept consistent between processes.
//
// A flag value changes only under the key's flag mutex, by a read-modify-write that reads the
// value again after taking the mutex, so no change of another process is lost. A flag that is
// already as an operation needs it is left alone without the mutex: a read of a setting whose
// flag is clear, a write into a key whose flag is raised. That is safe because a writer stores
// its value before it looks at the flag, and a reader clears the flag before it reads the
// value: whichever order the two take, the reader either sees the new value or leaves a
// raised flag behind (tests/design/flag_model.py checks every interleaving).
//
// With a cache (store/value_cache.h) the unlocked looks answer from it while the key's counter
// has not moved; the locked read always goes to the registry, and every flag value written
// bumps the counter before the lock is let go.
//
// `seen`, where given, receives the whole Render or Capture set as last read or written, for
// the owner's bank; `*haveSeen` says whether there was one. Thread-safe; the mutex is opened on
// the first transition.
class KeyFlags {
public:
    explicit KeyFlags(HKEY key, ValueCache* cache = nullptr) : key_(key), cache_(cache) {}  // neither owned
    KeyFlags(const KeyFlags&) = delete;
    KeyFlags& operator=(const KeyFlags&) = delete;

    // The flag of `s` raised (`modified`, and `s` supported) or cleared; the results of
    // SetModified. Monitor settings are only ever raised here.
    EResult SetModified(EQuorvelSetting s, const SettingTraits& traits, bool modified,
                        SettingSelection* seen = nullptr, bool* haveSeen = nullptr);
    // A consuming read's clear of the flag of `s`, before the value is read. `likelySet`: the
    // caller's mirror says the flag is raised, so the unlocked look is skipped (a hint only:
    // the locked read decides).
    EResult Consume(EQuorvelSetting s, const SettingTraits& traits, bool likelySet,
                    SettingSelection* seen = nullptr, bool* haveSeen = nullptr);
    // The three values emptied, under the mutex.
    void Reset();

    // Takes the two Monitor flags (visibility, source mask): each true when it was raised and
    // is now cleared. Nothing is written, and no lock taken, when neither is raised.
    struct MonitorFlags {
        bool visibility = false;
        bool sourceMask = false;
    };
    MonitorFlags TakeMonitorFlags();

    HKEY Key() const { return key_; }

private:
    HANDLE Mutex();
    EResult LockedUpdate(EQuorvelSetting s, const wchar_t* valueName, bool flagged, bool report,
                         SettingSelection* seen, bool* haveSeen);

    HKEY key_;
    ValueCache* cache_;
    INIT_ONCE mutexOnce_ = INIT_ONCE_STATIC_INIT;
    UniqueHandle mutex_;  // set once, by Mutex()
    FlagLockBackoff backoff_;
};

namespace flag_testing {
// Points of the flag protocol at which a test stops a thread, to force the orders between a
// reader and a writer in two processes.
enum class Point {
    WriterStoredValue,  // a typed write stored its value and has not looked at the flag yet
    WriterLooked,       // a flag update looked at the flag without the lock and decides next
    ReaderTookFlag,     // a typed read consumed its flag and has not read the value yet
    CacheWroteValue,    // a change reached the registry and the key's counter is not bumped yet
    CacheReadValue,     // a cache read a value from the registry and has not kept it yet
};
using Hook = void (*)(Point);
void SetHook(Hook hook);
void Reach(Point point);  // calls the hook, if one is set
long TimedOutWaits();     // flag-lock waits of this process that ran out
}  // namespace flag_testing

}  // namespace QuorvelSettings
