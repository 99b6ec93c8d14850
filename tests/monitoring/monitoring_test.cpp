// A monitoring control beside qvstream processes: what its observers learn when streams
// register, become visible, change their channel mask and go away, and how the monitor
// thread and the per-instance watchers start and stop.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "monitoring_support.h"

namespace qvtest {
namespace {

constexpr long kMask = kQvSet_SourceAudioMask;
constexpr DWORD kWait = 15000;
constexpr const wchar_t* kModifiedMonitor = L"ModifiedMonitor";

using MonitorTest = MonitoringTest;

// A monitoring control with one managed (id 1) and one native (id 2) observer, the log
// cleared of what subscribing delivered.
struct Monitored {
    ComPtr<IQuorvelSettingsCOMCtrl> ctl = MakeControl();
    EventLog log;
    TestManagedObserver managed{log, 1};
    TestNativeObserver native{log, 2};

    Monitored() {
        if (!ctl) return;
        EXPECT_EQ(S_OK, Subscribe(ctl.Get(), managed));
        EXPECT_EQ(S_OK, Subscribe(ctl.Get(), native));
        EXPECT_EQ(S_OK, ctl->StartMonitoring());
        log.Clear();
    }
    ~Monitored() {
        if (!ctl) return;
        Unsubscribe(ctl.Get(), managed);
        Unsubscribe(ctl.Get(), native);
    }

    // The broadcasts of a changed stream list, from the log's position `from` on.
    bool WaitForListChange(size_t from = 0) {
        return log.WaitFor([&](const auto& e) { return HasListThenSetting(e, from, {1, 2}, kMask); }, kWait);
    }
    bool WaitForVisibility(size_t from = 0) {
        return log.WaitFor(
            [&](const auto& e) {
                const size_t m = FindEvent(e, from, 1, Call::StreamList);
                return m != std::string::npos && FindEvent(e, m, 2, Call::StreamList) != std::string::npos;
            },
            kWait);
    }
    bool WaitForMaskNotify(size_t from = 0) {
        return log.WaitFor(
            [&](const auto& e) {
                const size_t m = FindEvent(e, from, 1, Call::Notify, kMask);
                return m != std::string::npos && FindEvent(e, m, 2, Call::Notify, kMask) != std::string::npos;
            },
            kWait);
    }
    LONG RenderStreams() {
        LONG n = -1;
        EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
        return n;
    }
};

// A 32-byte ModifiedMonitor-style value with the given bits set.
std::vector<uint8_t> FlagBytes(size_t length, std::initializer_list<unsigned> bits) {
    std::vector<uint8_t> bytes(length, 0);
    for (unsigned b : bits) bytes[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    return bytes;
}

bool BitSet(const std::vector<uint8_t>& bytes, unsigned bit) {
    return bit / 8 < bytes.size() && (bytes[bit / 8] & (1u << (bit % 8))) != 0;
}

TEST_F(MonitorTest, StartAndStopAnswerTheirState) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EXPECT_EQ(E_UNEXPECTED, ctl->StopMonitoring());
    EXPECT_EQ(S_OK, ctl->StartMonitoring());
    EXPECT_EQ(E_UNEXPECTED, ctl->StartMonitoring());
    EXPECT_EQ(S_OK, ctl->StopMonitoring());
    EXPECT_EQ(E_UNEXPECTED, ctl->StopMonitoring());
    EXPECT_EQ(S_OK, ctl->StartMonitoring());
    EXPECT_EQ(S_OK, ctl->StopMonitoring());
}

TEST_F(MonitorTest, RegisteringAndUnregisteringChangeTheStreamList) {
    Monitored m;
    ASSERT_TRUE(m.ctl);
    QvStream stream(L"--app game.exe --invisible");
    ASSERT_TRUE(stream.Registered());
    ASSERT_TRUE(m.WaitForListChange()) << "NotifyStreamListChange then Notify(SourceAudioMask) after Register";
    for (const ObserverEvent& e : m.log.Events())
        EXPECT_NE(GetCurrentThreadId(), e.thread) << "monitor notifications come from the monitor thread";

    // While monitoring the list is kept by the monitor thread: the queries see the stream.
    LONG mask = -1;
    EXPECT_EQ(S_OK, m.ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(3, mask) << "no mask in the key: the catalogue default";

    m.log.Clear();
    EXPECT_EQ(0u, stream.Stop());
    ASSERT_TRUE(m.WaitForListChange()) << "NotifyStreamListChange then Notify(SourceAudioMask) after Unregister";
    EXPECT_EQ(S_OK, m.ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(0, mask) << "no render stream left";
    EXPECT_EQ(0, m.managed.InvokeCalls());
}

// A killed stream leaves its key behind. Its registrar's end is a change of the list by
// itself: the observers hear of it within 2 s although nobody writes and no key comes or
// goes, and a second monitoring control hears it too.
TEST_F(MonitorTest, AKilledStreamLeavesTheListWithoutAnyoneWriting) {
    Monitored a, b;
    ASSERT_TRUE(a.ctl && b.ctl);
    QvStream killed(L"--invisible --mask 63"), live(L"--invisible --mask 3");
    ASSERT_TRUE(killed.Registered() && live.Registered());
    auto largestMask = [](Monitored& m) {
        LONG mask = -1;
        EXPECT_EQ(S_OK, m.ctl->GetSourceAudioMask(&mask));
        return mask;
    };
    ASSERT_TRUE(a.log.WaitFor([&](const auto&) { return largestMask(a) == 63; }, kWait));
    ASSERT_TRUE(b.log.WaitFor([&](const auto&) { return largestMask(b) == 63; }, kWait));
    Sleep(300);  // the broadcasts of the registrations are over
    const size_t fromA = a.log.Events().size(), fromB = b.log.Events().size();

    killed.Kill();
    const ULONGLONG deadline = GetTickCount64() + 2000;
    auto heardIn = [&](Monitored& m, size_t from) {
        const ULONGLONG now = GetTickCount64();
        return m.log.WaitFor([&](const auto& e) { return HasListThenSetting(e, from, {1, 2}, kMask); },
                             now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    };
    EXPECT_TRUE(heardIn(a, fromA)) << "no stream-list change within 2 s of the registrar's end";
    EXPECT_TRUE(heardIn(b, fromB)) << "the second monitoring control heard nothing within 2 s";
    EXPECT_EQ(3, largestMask(a)) << "the killed stream is still counted";
    EXPECT_EQ(3, largestMask(b)) << "the killed stream is still counted";
    EXPECT_FALSE(ReadInstanceValue(killed.Number(), L"QuorvelStreamOwner")) << "the leftover key is still there";
    EXPECT_TRUE(ReadInstanceValue(live.Number(), L"QuorvelStreamOwner"));
}

TEST_F(MonitorTest, VisibilityAndMaskChangesReachTheObservers) {
    Monitored m;
    ASSERT_TRUE(m.ctl);
    QvStream stream(L"--app game.exe --visible");
    ASSERT_TRUE(stream.Registered());
    ASSERT_TRUE(m.WaitForListChange());
    EXPECT_EQ(0, m.RenderStreams()) << "not visible before 3 s of activity";

    size_t from = m.log.Events().size();
    ASSERT_TRUE(stream.WaitForLine("visible", kWait));
    ASSERT_TRUE(m.WaitForVisibility(from)) << "NotifyVisibility when the stream became visible";
    EXPECT_EQ(1, m.RenderStreams());

    from = m.log.Events().size();
    stream.Send("mask 63");
    ASSERT_TRUE(stream.WaitForLine("ok mask", kWait));
    ASSERT_TRUE(m.WaitForMaskNotify(from)) << "Notify(SourceAudioMask) when the stream changed its mask";
    LONG mask = 0;
    EXPECT_EQ(S_OK, m.ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(63, mask);

    from = m.log.Events().size();
    stream.Send("inactive");
    ASSERT_TRUE(stream.WaitForLine("invisible", kWait));
    ASSERT_TRUE(m.WaitForVisibility(from)) << "NotifyVisibility when the stream went inactive";
    EXPECT_EQ(0, m.RenderStreams());

    // The watcher consumed both flags of the key.
    auto flags = ReadInstanceValue(stream.Number(), kModifiedMonitor);
    ASSERT_TRUE(flags);
    EXPECT_FALSE(BitSet(flags->bytes, kQvSet_StreamVisibility));
    EXPECT_FALSE(BitSet(flags->bytes, kQvSet_SourceAudioMask));
}

TEST_F(MonitorTest, TheWatcherConsumesTheTwoFlagsAndKeepsTheRest) {
    Monitored m;
    ASSERT_TRUE(m.ctl);
    QvStream stream(L"--invisible");
    ASSERT_TRUE(stream.Registered());
    ASSERT_TRUE(m.WaitForListChange());

    struct Row {
        const char* name;
        DWORD type;
        std::vector<uint8_t> bytes;
        bool notifies;
    } rows[] = {
        // 30 bytes: written back with its own length; bits 0 and 200 stay.
        {"both bits", REG_BINARY, FlagBytes(30, {0, kQvSet_StreamVisibility, kQvSet_SourceAudioMask, 200}), true},
        {"longer than 32 bytes", REG_BINARY, FlagBytes(40, {kQvSet_StreamVisibility, kQvSet_SourceAudioMask}), false},
        {"not binary", REG_DWORD, {0x20, 0, 0, 0}, false},
    };
    for (const Row& row : rows) {
        const size_t from = m.log.Events().size();
        ASSERT_TRUE(WriteInstanceValue(stream.Number(), kModifiedMonitor, row.type, row.bytes)) << row.name;
        if (row.notifies) {
            // NotifyVisibility first, then Notify(SourceAudioMask), from the watcher thread.
            ASSERT_TRUE(m.log.WaitFor([&](const auto& e) { return HasListThenSetting(e, from, {1, 2}, kMask); }, kWait))
                << row.name;
            std::vector<ObserverEvent> events = m.log.Events();
            EXPECT_EQ(events[from].thread, events.back().thread) << row.name;
            auto back = ReadInstanceValue(stream.Number(), kModifiedMonitor);
            ASSERT_TRUE(back);
            EXPECT_EQ(static_cast<DWORD>(REG_BINARY), back->type);
            std::vector<uint8_t> expected = FlagBytes(30, {0, 200});
            EXPECT_EQ(expected, back->bytes) << row.name;
        } else {
            Sleep(500);  // a watcher that reacted would have done so by now
            EXPECT_EQ(from, m.log.Events().size()) << row.name;
            auto back = ReadInstanceValue(stream.Number(), kModifiedMonitor);
            ASSERT_TRUE(back);
            EXPECT_EQ(row.type, back->type) << row.name;
            EXPECT_EQ(row.bytes, back->bytes) << row.name << ": left as it was";
        }
    }
}

TEST_F(MonitorTest, AfterStopMonitoringOnlyTheWatchersGoOn) {
    Monitored m;
    ASSERT_TRUE(m.ctl);
    QvStream first(L"--invisible");
    ASSERT_TRUE(first.Registered());
    ASSERT_TRUE(m.WaitForListChange());

    ASSERT_EQ(S_OK, m.ctl->StopMonitoring());
    m.log.Clear();
    QvStream second(L"--invisible --mask 3");
    ASSERT_TRUE(second.Registered());
    Sleep(1000);
    EXPECT_EQ(0u, m.log.Count(1, Call::StreamList)) << "no monitor thread any more";

    // The watcher of the first stream keeps running.
    first.Send("mask 63");
    ASSERT_TRUE(m.WaitForMaskNotify());

    // The methods refresh the list themselves again; the second stream has no watcher.
    LONG mask = 0;
    EXPECT_EQ(S_OK, m.ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(63, mask);
    m.log.Clear();
    second.Send("mask 7");
    ASSERT_TRUE(second.WaitForLine("ok mask", kWait));
    Sleep(1000);
    EXPECT_EQ(0u, m.log.Count(1, Call::Notify, kMask));

    // Monitoring again: one watcher per instance, the new one included, and not two for the first.
    ASSERT_EQ(S_OK, m.ctl->StartMonitoring());
    m.log.Clear();
    first.Send("mask 1599");
    ASSERT_TRUE(m.WaitForMaskNotify());
    const size_t from = m.log.Events().size();
    second.Send("mask 5");
    ASSERT_TRUE(m.WaitForMaskNotify(from));
    Sleep(500);
    EXPECT_EQ(2u, m.log.Count(1, Call::Notify, kMask));
    EXPECT_EQ(2u, m.log.Count(2, Call::Notify, kMask));
}

TEST_F(MonitorTest, TwoMonitoringControlsBothSeeTheList) {
    Monitored a, b;
    ASSERT_TRUE(a.ctl && b.ctl);
    QvStream stream(L"--invisible");
    ASSERT_TRUE(stream.Registered());
    EXPECT_TRUE(a.WaitForListChange());
    EXPECT_TRUE(b.WaitForListChange());
    const size_t fromA = a.log.Events().size(), fromB = b.log.Events().size();
    EXPECT_EQ(0u, stream.Stop());
    EXPECT_TRUE(a.WaitForListChange(fromA));
    EXPECT_TRUE(b.WaitForListChange(fromB));
}

TEST_F(MonitorTest, ReleasingAMonitoringControlEndsItsThreads) {
    QvStream first(L"--invisible"), second(L"--device capture --invisible");
    ASSERT_TRUE(first.Registered() && second.Registered());
    {
        auto warmUp = MakeControl();  // the component's one-time threads, if any, start here
        ASSERT_TRUE(warmUp);
        ASSERT_EQ(S_OK, warmUp->StartMonitoring());
    }
    Sleep(500);  // the warm-up control's threads are on their way out
    const size_t before = CountThreadsOfProcess();
    {
        Monitored m;
        ASSERT_TRUE(m.ctl);
        LONG n = 0;
        ASSERT_EQ(S_OK, m.ctl->GetNumberOfCaptureStream(&n));
        EXPECT_GT(CountThreadsOfProcess(), before) << "a monitor thread and two watchers";
        // Released while monitoring, without StopMonitoring.
    }
    EXPECT_LE(WaitForThreadCountAtMost(before, 5000), before);
}

TEST_F(MonitorTest, ReleaseWaitsForAWatcherInsideAnObserver) {
    QvStream stream(L"--invisible");
    ASSERT_TRUE(stream.Registered());
    EventLog log;
    TestNativeObserver slow(log, 1);
    UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> armed{false};
    slow.hook = [&](Call call, long) {
        if (!armed || call != Call::StreamList) return;
        SetEvent(inside.get());
        // Longer than the 1000 ms a stop waits for a watcher.
        WaitForSingleObject(release.get(), kWait);
    };
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), slow));
    ASSERT_EQ(S_OK, ctl->StartMonitoring());
    armed = true;
    ASSERT_TRUE(WriteInstanceValue(stream.Number(), kModifiedMonitor, REG_BINARY, FlagBytes(28, {kQvSet_StreamVisibility})));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside.get(), kWait)) << "the watcher called NotifyVisibility";

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        ctl.Reset();
        released = true;
    });
    Sleep(1500);
    EXPECT_FALSE(released) << "the control went away while its watcher was inside it";
    SetEvent(release.get());
    releaser.join();
    EXPECT_TRUE(released);
    slow.Retire();
    Sleep(300);
    EXPECT_EQ(0, slow.CallsAfterRetire());
}

TEST_F(MonitorTest, AMonitorThreadThatOutlivesItsStopDoesNoHarm) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestNativeObserver observer(log, 1);
    UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> armed{false};
    std::atomic<DWORD> stuckThread{0};
    observer.hook = [&](Call call, long) {
        if (call != Call::StreamList || !armed.exchange(false)) return;
        stuckThread = GetCurrentThreadId();
        SetEvent(inside.get());
        WaitForSingleObject(release.get(), kWait);  // longer than StopMonitoring waits
    };
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), observer));
    ASSERT_EQ(S_OK, ctl->StartMonitoring());
    armed = true;
    QvStream first(L"--invisible");
    ASSERT_TRUE(first.Registered());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside.get(), kWait)) << "the monitor thread is inside the observer";

    EXPECT_EQ(S_OK, ctl->StopMonitoring());  // gives up waiting for it
    EXPECT_EQ(S_OK, ctl->StartMonitoring());
    SetEvent(release.get());
    // It finishes the broadcast it was making, and nothing more.
    ASSERT_TRUE(log.WaitFor(
        [&](const auto& e) {
            return std::any_of(e.begin(), e.end(), [&](const ObserverEvent& x) {
                return x.thread == stuckThread && x.call == Call::Notify && x.setting == kMask;
            });
        },
        kWait));
    log.Clear();

    QvStream second(L"--invisible");
    ASSERT_TRUE(second.Registered());
    ASSERT_TRUE(log.WaitFor([](const auto& e) { return HasListThenSetting(e, 0, {1}, kMask); }, kWait));
    Sleep(300);
    std::vector<ObserverEvent> events = log.Events();
    EXPECT_EQ(1u, log.Count(1, Call::StreamList)) << "one monitor thread reports the new stream";
    for (const ObserverEvent& e : events) EXPECT_NE(stuckThread.load(), e.thread) << "the stopped monitor thread";
    LONG n = -1;
    EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
    EXPECT_EQ(0, n);
}

TEST_F(MonitorTest, AWatcherWhoseObserverDropsItsStreamDoesNotDeadlock) {
    // The observer, called by the watcher, refreshes the list (not monitoring any more)
    // after the watched stream went away: the refresh stops that very watcher.
    QvStream stream(L"--invisible");
    ASSERT_TRUE(stream.Registered());
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestNativeObserver observer(log, 1);
    std::atomic<bool> armed{false};
    std::atomic<HRESULT> counted{E_FAIL};
    std::atomic<LONG> count{-1};
    UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)), gone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    observer.hook = [&](Call call, long) {
        if (!armed.exchange(false) || call != Call::StreamList) return;
        SetEvent(inside.get());
        WaitForSingleObject(gone.get(), kWait);
        LONG n = -1;
        counted = ctl->GetNumberOfRenderStream(&n);
        count = n;
        SetEvent(done.get());
    };
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), observer));
    ASSERT_EQ(S_OK, ctl->StartMonitoring());
    ASSERT_EQ(S_OK, ctl->StopMonitoring());
    armed = true;
    ASSERT_TRUE(WriteInstanceValue(stream.Number(), kModifiedMonitor, REG_BINARY, FlagBytes(28, {kQvSet_StreamVisibility})));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside.get(), kWait)) << "the watcher called NotifyVisibility";
    EXPECT_EQ(0u, stream.Stop());
    SetEvent(gone.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done.get(), kWait));
    EXPECT_EQ(S_OK, counted.load());
    EXPECT_EQ(0, count.load());
}

TEST_F(MonitorTest, ARefreshStopsAWatcherThatWaitsForTheObjectLock) {
    // A client's NotifyVisibility holds the object lock while its observer runs. Meanwhile
    // the watcher of a stream wakes and waits for that lock inside its own NotifyVisibility;
    // the stream goes away and the observer's refresh drops it, stopping that watcher.
    QvStream stream(L"--invisible");
    ASSERT_TRUE(stream.Registered());
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestNativeObserver observer(log, 1);
    std::atomic<DWORD> clientThread{0};
    std::atomic<LONG> count{-1};
    observer.hook = [&](Call call, long) {
        if (call != Call::StreamList || GetCurrentThreadId() != clientThread) return;
        clientThread = 0;
        WriteInstanceValue(stream.Number(), kModifiedMonitor, REG_BINARY, FlagBytes(28, {kQvSet_StreamVisibility}));
        Sleep(300);  // the watcher wakes, settles and waits for the lock
        stream.Stop();
        LONG n = -1;
        ctl->GetNumberOfRenderStream(&n);
        count = n;
    };
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), observer));
    ASSERT_EQ(S_OK, ctl->StartMonitoring());
    ASSERT_EQ(S_OK, ctl->StopMonitoring());

    UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread caller([&] {
        clientThread = GetCurrentThreadId();
        ctl->NotifyVisibility();
        SetEvent(finished.get());
    });
    const DWORD waited = WaitForSingleObject(finished.get(), 20000);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "deadlock between the refresh and the watcher";
    if (waited != WAIT_OBJECT_0) {
        caller.detach();  // cannot be joined; the test process is lost anyway
        return;
    }
    caller.join();
    EXPECT_EQ(0, count.load());
}

}  // namespace
}  // namespace qvtest
