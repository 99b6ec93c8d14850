// The named mutex of a key's change flags: one per key whatever the handle or the case of
// its path, another for another key, a holder that was killed blocks nobody, and one that
// holds it for good stalls no read or write whose flag is already as it needs it. Then the
// orders between a reader and a writer in two processes that could lose a change.
#include <cstdio>
#include <cwchar>
#include <string>

#include "store/registry_object.h"
#include "reliability_support.h"
#include "store/change_flags.h"
#include "tests/support/child.h"
#include "tests/support/process.h"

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

// flag_lock_holder [KEY]: holds the flag mutex of KEY under the root (LockScratch\A) until ended.
QV_CHILD(flag_lock_holder) {
    UniqueHkey key = CreateUnderRoot(args.empty() ? L"LockScratch\\A" : args[0]);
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

TEST_F(ReliabilityTest, AFlagMutexHeldForGoodStallsNoSteadyStateReadOrWrite) {
    UniqueHkey key = CreateUnderRoot(L"LockScratch\\Held");
    ASSERT_TRUE(key);
    const EQuorvelSetting written = RenderControlLongs().at(0);  // its flag stays raised
    const EQuorvelSetting read = RenderControlLongs().at(1);     // its flag stays clear
    CQuorvelSettingsIOBaseRegistry store(key.get());
    ASSERT_EQ(kResult_NoError, store.WriteLong(written, 1));
    ASSERT_EQ(kResult_NoError, store.WriteLong(read, 1));
    long v = 0;
    ASSERT_EQ(kResult_NoError, store.ReadLong(read, v, true));

    qvtest::ChildProcess keeper;
    ASSERT_TRUE(keeper.Start(qvtest::ChildCommandLine(L"flag_lock_holder", {L"LockScratch\\Held"})));
    ASSERT_TRUE(keeper.WaitForOutput([](const std::string& o) { return o.find("holding") != std::string::npos; }, 60000))
        << keeper.err();
    // Each operation that waited would wait the whole bounded wait: twenty of them in less than
    // one wait cannot have waited at all.
    const ULONGLONG start = GetTickCount64();
    for (long i = 0; i < 10; ++i) {
        EXPECT_EQ(kResult_NoError, store.WriteLong(written, 10 + i));
        EXPECT_EQ(kResult_NoError, store.ReadLong(read, v, true));
        EXPECT_EQ(1, v);
    }
    EXPECT_LT(GetTickCount64() - start, static_cast<ULONGLONG>(kFlagLockWaitMs)) << "steady-state operations waited";
    keeper.Finish(0);
}

// A transition meets the held mutex: one bounded wait runs out, and the transitions after it
// only try the lock for a while, so a held mutex costs one wait, not one per operation. Once
// the mutex was free and taken again, a new holder costs one wait again.
TEST_F(ReliabilityTest, AHeldFlagMutexCostsOneTimedOutWaitUntilItIsFreeAgain) {
    UniqueHkey key = CreateUnderRoot(L"LockScratch\\Backoff");
    ASSERT_TRUE(key);
    const EQuorvelSetting s = RenderControlLongs().at(0);
    CQuorvelSettingsIOBaseRegistry store(key.get());
    // A write raises the flag and a read consumes it: each is a transition under the lock.
    auto transitions = [&](int n) {
        for (long i = 0; i < n; ++i) {
            EXPECT_EQ(kResult_NoError, store.WriteLong(s, 100 + i));
            long v = 0;
            EXPECT_EQ(kResult_NoError, store.ReadLong(s, v, true));
            EXPECT_EQ(100 + i, v);
        }
    };
    auto hold = [&](qvtest::ChildProcess& keeper) {
        ASSERT_TRUE(keeper.Start(qvtest::ChildCommandLine(L"flag_lock_holder", {L"LockScratch\\Backoff"})));
        ASSERT_TRUE(keeper.WaitForOutput([](const std::string& o) { return o.find("holding") != std::string::npos; },
                                         60000))
            << keeper.err();
    };
    const long before = flag_testing::TimedOutWaits();
    {
        qvtest::ChildProcess keeper;
        hold(keeper);
        transitions(5);
        EXPECT_EQ(before + 1, flag_testing::TimedOutWaits());
        keeper.Finish(0);
    }
    transitions(1);  // the free mutex is taken at once, which ends the back-off
    EXPECT_EQ(before + 1, flag_testing::TimedOutWaits());
    qvtest::ChildProcess again;
    hold(again);
    transitions(2);
    EXPECT_EQ(before + 2, flag_testing::TimedOutWaits());
    again.Finish(0);
}

// ---- the orders of a reader and a writer in two processes ----

constexpr const wchar_t* kOrderKey = L"LockScratch\\Order";
constexpr const wchar_t* kOrderGo = L"Local\\QvFlagOrderGo";
flag_testing::Point g_stopAt;
bool g_stopped = false;

// Stops this process's operation at `g_stopAt` (once) until the test lets it go on.
void StopOnce(flag_testing::Point point) {
    if (point != g_stopAt || g_stopped) return;
    g_stopped = true;
    UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, kOrderGo));
    std::printf("stopped\n");
    std::fflush(stdout);
    if (go) WaitForSingleObject(go.get(), 60000);
}

// flag_order read|write POINT VALUE: one typed read or write of the first Render Control
// LongInt, stopped at POINT.
QV_CHILD(flag_order) {
    if (args.size() < 3) return 2;
    UniqueHkey key = CreateUnderRoot(kOrderKey);
    if (!key) return 3;
    g_stopAt = static_cast<flag_testing::Point>(std::wcstol(args[1].c_str(), nullptr, 10));
    flag_testing::SetHook(StopOnce);
    CQuorvelSettingsIOBaseRegistry store(key.get());
    const EQuorvelSetting s = RenderControlLongs().at(0);
    long v = std::wcstol(args[2].c_str(), nullptr, 10);
    const EResult r = args[0] == L"read" ? store.ReadLong(s, v, true) : store.WriteLong(s, v);
    std::printf("done %d %ld\n", static_cast<int>(r), v);
    return 0;
}

TEST_F(ReliabilityTest, NoOrderOfAReaderAndAWriterInTwoProcessesLosesAChange) {
    using flag_testing::Point;
    const EQuorvelSetting s = RenderControlLongs().at(0);
    enum class Start { Raised, Clear };  // the flag when the stopped process begins
    const struct Case {
        const char* name;
        Start start;
        const wchar_t* role;  // what the other process does; this one does the opposite
        Point point;
    } cases[] = {
        {"reader stopped between its flag clear and its value read; a write lands", Start::Raised, L"read",
         Point::ReaderTookFlag},
        {"writer stopped after storing its value; a read of the raised flag lands", Start::Raised, L"write",
         Point::WriterStoredValue},
        {"writer stopped after storing its value; a read of the clear flag lands", Start::Clear, L"write",
         Point::WriterStoredValue},
        {"writer stopped after seeing the flag raised; a read consumes it", Start::Raised, L"write",
         Point::WriterLooked},
        {"writer stopped after seeing the flag clear; a read lands", Start::Clear, L"write", Point::WriterLooked},
    };
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, kOrderGo));
    ASSERT_TRUE(go);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvent(go.get());
        UniqueHkey key = CreateUnderRoot(kOrderKey);
        ASSERT_TRUE(key);
        CQuorvelSettingsIOBaseRegistry here(key.get());
        long last = 0;  // the value the reader last read
        ASSERT_EQ(kResult_NoError, here.WriteLong(s, 1));
        if (c.start == Start::Clear) {
            ASSERT_EQ(kResult_NoError, here.ReadLong(s, last, true));
        }

        const bool childReads = std::wstring(c.role) == L"read";
        qvtest::ChildProcess child;
        ASSERT_TRUE(child.Start(qvtest::ChildCommandLine(
            L"flag_order", {c.role, std::to_wstring(static_cast<int>(c.point)), childReads ? L"0" : L"2"})));
        ASSERT_TRUE(child.WaitForOutput([](const std::string& o) { return o.find("stopped") != std::string::npos; },
                                        60000))
            << child.out() << child.err();
        if (childReads) {
            ASSERT_EQ(kResult_NoError, here.WriteLong(s, 2));
        } else {
            ASSERT_EQ(kResult_NoError, here.ReadLong(s, last, true));
        }
        SetEvent(go.get());
        const qvtest::ProcessResult done = child.Finish(60000);
        ASSERT_EQ(0u, done.exitCode) << done.out << done.err;
        int r = -1;
        long childValue = 0;
        ASSERT_EQ(2, std::sscanf(done.out.c_str() + done.out.find("done"), "done %d %ld", &r, &childValue)) << done.out;
        EXPECT_EQ(kResult_NoError, r);
        if (childReads) last = childValue;

        long current = 0;
        SettingSelection flags;
        ASSERT_EQ(kResult_NoError, ReadFlagValue(key.get(), kModifiedRenderValue, flags));
        const bool raised = flags.test(s);
        ASSERT_EQ(kResult_NoError, here.Read(s, current, FlagUse::Keep));
        EXPECT_EQ(2, current);
        // The change is lost when the reader holds an older value and no flag says so.
        EXPECT_TRUE(last == current || raised) << "read " << last << ", the key holds " << current
                                               << ", and its flag is clear";
        RegDeleteTreeW(key.get(), nullptr);
    }
}

}  // namespace
}  // namespace reliabilitytest
