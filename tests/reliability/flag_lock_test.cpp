// The named mutex of a key's change flags: one per key whatever the handle or the case of
// its path, another for another key, and a holder that was killed blocks nobody.
#include <cstdio>

#include "reliability_support.h"
#include "store/change_flags.h"
#include "tests/support/child.h"
#include "tests/tools/process.h"

namespace reliabilitytest {
namespace {

UniqueHkey CreateUnderRoot(const std::wstring& relative) {
    UniqueHkey key;
    const std::wstring path = std::wstring(RootKeyPath()) + L"\\" + relative;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        key.release();
    return key;
}

// True when another thread can take the mutex at once.
bool FreeForAnotherThread(HANDLE mutex) {
    struct Probe {
        HANDLE mutex;
        bool acquired = false;
    } probe{mutex};
    UniqueHandle thread(CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* probe = static_cast<Probe*>(p);
            const DWORD r = WaitForSingleObject(probe->mutex, 0);
            probe->acquired = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
            if (probe->acquired) ReleaseMutex(probe->mutex);
            return 0;
        },
        &probe, 0, nullptr));
    if (!thread || WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0) return false;
    return probe.acquired;
}

TEST_F(ReliabilityTest, EveryHandleOfOneKeyFindsTheSameFlagMutex) {
    UniqueHkey a = CreateUnderRoot(L"LockScratch\\A");
    UniqueHkey sameByOtherCase = CreateUnderRoot(L"lockscratch\\a");
    UniqueHkey b = CreateUnderRoot(L"LockScratch\\B");
    ASSERT_TRUE(a && sameByOtherCase && b);
    UniqueHandle mutexA = OpenFlagMutex(a.get());
    UniqueHandle mutexA2 = OpenFlagMutex(sameByOtherCase.get());
    UniqueHandle mutexB = OpenFlagMutex(b.get());
    ASSERT_TRUE(mutexA && mutexA2 && mutexB);
    {
        const FlagLock held(mutexA.get());
        ASSERT_TRUE(held.Held());
        EXPECT_FALSE(FreeForAnotherThread(mutexA2.get())) << "another handle of the key must find the same mutex";
        EXPECT_TRUE(FreeForAnotherThread(mutexB.get())) << "another key must have a mutex of its own";
        const FlagLock again(mutexA.get());  // the owner takes it again without waiting
        EXPECT_TRUE(again.Held());
    }
    EXPECT_TRUE(FreeForAnotherThread(mutexA2.get()));
    EXPECT_FALSE(OpenFlagMutex(nullptr));
}

QV_CHILD(flag_lock_holder) {
    UniqueHkey key = CreateUnderRoot(L"LockScratch\\A");
    UniqueHandle mutex = OpenFlagMutex(key.get());
    if (!mutex || WaitForSingleObject(mutex.get(), 10000) != WAIT_OBJECT_0) return 3;
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(120000);  // killed by the test long before
    return 0;
}

TEST_F(ReliabilityTest, AFlagMutexWhoseHolderWasKilledCountsAsAcquired) {
    UniqueHkey key = CreateUnderRoot(L"LockScratch\\A");
    ASSERT_TRUE(key);
    UniqueHandle mutex = OpenFlagMutex(key.get());
    ASSERT_TRUE(mutex);
    qvtest::ChildProcess holder;
    ASSERT_TRUE(holder.Start(qvtest::ChildCommandLine(L"flag_lock_holder")));
    ASSERT_TRUE(holder.WaitForOutput([](const std::string& o) { return o.find("holding") != std::string::npos; }, 60000))
        << holder.err();
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(holder.Finish(0).timedOut);  // killed while holding the mutex
    const FlagLock lock(mutex.get());
    EXPECT_TRUE(lock.Held());
    // The writes of the key go on.
    EXPECT_EQ(WriteFlagValue(key.get(), kModifiedRenderValue, SettingSelection().set(3)), kResult_NoError);
}

}  // namespace
}  // namespace reliabilitytest
