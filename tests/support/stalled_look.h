// Holds the next look at every entry of a value cache open, from the moment it copied the
// entries, for 200 ms: long enough for a test to let the cache, or its owner, go while the
// look still runs.
#pragma once

#include <windows.h>

#include <atomic>

#include "model/handles.h"
#include "store/value_cache.h"

namespace qvtest {

class StalledFullLook {
public:
    StalledFullLook() : started_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        Started().store(started_.get());
        QuorvelSettings::cache_testing::SetFullLookHook(&Stall);
    }
    ~StalledFullLook() {
        QuorvelSettings::cache_testing::SetFullLookHook(nullptr);
        Started().store(nullptr);
    }
    StalledFullLook(const StalledFullLook&) = delete;
    StalledFullLook& operator=(const StalledFullLook&) = delete;

    // True once a look is being held.
    bool WaitStarted(DWORD ms) const { return WaitForSingleObject(started_.get(), ms) == WAIT_OBJECT_0; }

private:
    static std::atomic<HANDLE>& Started() {
        static std::atomic<HANDLE> started{nullptr};
        return started;
    }
    static void Stall() {
        SetEvent(Started().load());
        Sleep(200);
    }
    QuorvelSettings::UniqueHandle started_;
};

}  // namespace qvtest
