// The resource owners keep the thread's last error across a release, also when the close
// itself fails and sets one: a caller reads GetLastError after its owners are gone. Heap
// blocks come in the size asked for, zeroed unless asked not to, and refuse a size that
// overflows. A critical section excludes, and a condition variable wakes its waiter on a
// change and gives up at its timeout.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <thread>

#include "model/handles.h"

using namespace QuorvelSettings;

namespace {

// A handle value that was valid once and is closed now: closing it again fails with
// ERROR_INVALID_HANDLE, which is what would overwrite the caller's error.
HANDLE ClosedHandle() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
    return h;
}

TEST(Owners, ReleasingKeepsTheLastError) {
    const struct {
        const char* how;
        std::function<void(HANDLE)> release;
    } cases[] = {
        {"reset", [](HANDLE h) { UniqueHandle owner(h); owner.reset(); }},
        {"destructor", [](HANDLE h) { UniqueHandle owner(h); }},
        {"move assignment", [](HANDLE h) { UniqueHandle owner(h); owner = UniqueHandle(); }},
        {"put", [](HANDLE h) { UniqueHandle owner(h); owner.put(); }},
    };
    // The failing close the owners must hide, seen directly.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(ClosedHandle()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const HANDLE closed = ClosedHandle();
        SetLastError(ERROR_BAD_PATHNAME);
        c.release(closed);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    }

    // A heap block's release, and a successful close, keep it as well.
    SetLastError(ERROR_BAD_PATHNAME);
    {
        HeapBlock<int> block;
        ASSERT_TRUE(block.allocate(16));
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        SetLastError(ERROR_BAD_PATHNAME);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
}

TEST(Owners, HeapBlockAllocation) {
    struct Case {
        const char* how;
        bool (HeapBlock<uint32_t>::*allocate)(uint64_t);
        bool zeroed;
    };
    const Case cases[] = {{"zeroed", &HeapBlock<uint32_t>::allocate, true},
                          {"uninitialized", &HeapBlock<uint32_t>::allocateUninitialized, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        HeapBlock<uint32_t> block;
        ASSERT_TRUE((block.*c.allocate)(1000));
        EXPECT_GE(HeapSize(GetProcessHeap(), 0, block.get()), 1000 * sizeof(uint32_t));
        for (size_t i = 0; c.zeroed && i < 1000; ++i) ASSERT_EQ(block[i], 0u) << i;
        ASSERT_TRUE((block.*c.allocate)(0));  // an empty block is still a block
        EXPECT_FALSE((block.*c.allocate)(SIZE_MAX / sizeof(uint32_t) + 1));
        EXPECT_FALSE(block);
    }
}

}  // namespace

namespace {

TEST(Locks, CriticalSectionExcludesTheOtherThread) {
    CriticalSection lock;
    uint64_t counter = 0;  // plain: only the lock keeps the increments whole
    constexpr int kRounds = 200000;
    auto count = [&] {
        for (int i = 0; i < kRounds; ++i) {
            CriticalSectionLock hold(lock);
            counter = counter + 1;
        }
    };
    std::thread other(count);
    count();
    other.join();
    EXPECT_EQ(counter, 2u * kRounds);
}

TEST(Locks, ConditionVariableWakesTheWaiterOnAChange) {
    CriticalSection lock;
    ConditionVariable changed;
    bool ready = false;
    std::thread setter([&] {
        Sleep(50);
        CriticalSectionLock hold(lock);
        ready = true;
        changed.notifyAll();
    });
    const ULONGLONG start = GetTickCount64();
    {
        CriticalSectionLock hold(lock);
        EXPECT_TRUE(changed.waitFor(lock, 10000, [&] { return ready; }));
        EXPECT_TRUE(ready);
    }
    EXPECT_LT(GetTickCount64() - start, 5000u) << "woken by the change, not by the timeout";
    setter.join();

    ready = false;
    std::thread again([&] {
        Sleep(50);
        CriticalSectionLock hold(lock);
        ready = true;
        changed.notifyAll();
    });
    {
        CriticalSectionLock hold(lock);
        changed.wait(lock, [&] { return ready; });
        EXPECT_TRUE(ready);
    }
    again.join();
}

TEST(Locks, ConditionVariableGivesUpAtItsTimeout) {
    CriticalSection lock;
    ConditionVariable changed;
    CriticalSectionLock hold(lock);
    EXPECT_TRUE(changed.waitFor(lock, 0, [] { return true; })) << "a state that holds needs no wait";
    const ULONGLONG start = GetTickCount64();
    int asked = 0;
    EXPECT_FALSE(changed.waitFor(lock, 200, [&] { return ++asked < 0; }));
    EXPECT_GE(GetTickCount64() - start, 200u);
    EXPECT_GE(asked, 2) << "asked before the wait and once more at its end";
}

}  // namespace
