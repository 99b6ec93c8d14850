// About twenty seconds of everything at once on one monitoring control: streams registering
// and going away in other processes, observers subscribing and unsubscribing from inside
// their callbacks, a client writing and querying, monitoring switched off and on. Nothing
// may crash or hang, and no thread of the component may be left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "monitoring_support.h"

namespace qvtest {
namespace {

constexpr DWORD kRunMs = 20000;
constexpr DWORD kDeadlockMs = 90000;
constexpr size_t kObservers = 4;  // of each kind
constexpr size_t kMaxStreams = 4;

// Many threads draw from it at once; quality does not matter, only spread.
unsigned Random() {
    static std::atomic<unsigned> state{GetTickCount() | 1u};
    unsigned x = state.fetch_add(0x9E3779B9u);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

thread_local int t_hookDepth = 0;

using StressTest = MonitoringTest;

TEST_F(StressTest, StreamsObserversAndClientsAtOnce) {
    {
        auto warmUp = MakeControl();
        ASSERT_TRUE(warmUp);
        ASSERT_EQ(S_OK, warmUp->StartMonitoring());
    }
    Sleep(500);
    const size_t threadsBefore = CountThreadsOfProcess();

    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    ASSERT_EQ(S_OK, ctl->StartMonitoring());

    EventLog log;
    std::vector<std::unique_ptr<TestManagedObserver>> managed;
    std::vector<std::unique_ptr<TestNativeObserver>> native;
    for (size_t i = 0; i < kObservers; ++i) {
        managed.push_back(std::make_unique<TestManagedObserver>(log, static_cast<int>(i)));
        native.push_back(std::make_unique<TestNativeObserver>(log, static_cast<int>(100 + i)));
    }
    // From inside a callback (not a nested one): unsubscribe itself, subscribe another
    // observer, or do nothing.
    auto act = [&](auto& self) {
        if (t_hookDepth > 0) return;
        ++t_hookDepth;
        switch (Random() % 4) {
            case 0: Unsubscribe(ctl.Get(), self); break;
            case 1: Subscribe(ctl.Get(), *managed[Random() % kObservers]); break;
            case 2: Subscribe(ctl.Get(), *native[Random() % kObservers]); break;
            default: break;
        }
        --t_hookDepth;
    };
    for (auto& o : managed) {
        TestManagedObserver* self = o.get();
        o->hook = [&act, self](Call, long) { act(*self); };
        ASSERT_EQ(S_OK, Subscribe(ctl.Get(), *o));
    }
    for (auto& o : native) {
        TestNativeObserver* self = o.get();
        o->hook = [&act, self](Call, long) { act(*self); };
        ASSERT_EQ(S_OK, Subscribe(ctl.Get(), *o));
    }

    const ULONGLONG deadline = GetTickCount64() + kRunMs;
    auto running = [&] { return GetTickCount64() < deadline; };
    std::atomic<long> streamsStarted{0}, writes{0}, toggles{0};
    std::vector<UniqueHandle> finished;
    std::vector<std::thread> workers;
    auto worker = [&](std::function<void()> body) {
        finished.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE done = finished.back().get();
        workers.emplace_back([body, done] {
            body();
            SetEvent(done);
        });
    };

    // Streams: up to four alive, each for a random while, some visible at once, masks changing.
    worker([&] {
        std::vector<std::unique_ptr<QvStream>> alive;
        while (running()) {
            std::wstring args = L"--quiet --duration " + std::to_wstring(300 + Random() % 1200);
            args += (Random() % 2) ? L" --show-now" : L" --invisible";
            args += L" --mask " + std::to_wstring(Random() % 64);
            if (Random() % 3 == 0) args += L" --device capture";
            alive.push_back(std::make_unique<QvStream>(args));
            ++streamsStarted;
            for (int i = 0; i < 3; ++i) alive[Random() % alive.size()]->Send("mask " + std::to_string(Random() % 64));
            if (alive.size() >= kMaxStreams) {
                alive.front()->Stop();
                alive.erase(alive.begin());
            }
            Sleep(50 + Random() % 150);
        }
        for (auto& s : alive) s->Stop();
    });
    // A client writing and asking.
    worker([&] {
        while (running()) {
            ctl->SetLongSetting(kQvSet_SourceAudioMask, static_cast<LONG>(Random() % 64));
            ctl->SetFloatSetting(kQvSet_GainDBFrontLeft, static_cast<float>(Random() % 20));
            ctl->Notify(static_cast<EQuorvelSetting>(5000));
            LONG n = 0;
            ctl->GetNumberOfRenderStream(&n);
            ctl->GetSourceAudioMask(&n);
            BShortStringArray none{nullptr, 0};
            ctl->GetListOfRenderApplicationName(&none);
            ++writes;
            Sleep(Random() % 5);
        }
    });
    // Monitoring off and on again.
    worker([&] {
        while (running()) {
            Sleep(300 + Random() % 700);
            ctl->StopMonitoring();
            Sleep(Random() % 200);
            ctl->StartMonitoring();
            ++toggles;
        }
    });

    std::vector<HANDLE> waits;
    for (auto& f : finished) waits.push_back(f.get());
    const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, kDeadlockMs);
    if (waited == WAIT_TIMEOUT) {
        // A hang cannot be recovered from: end the process (the job ends its qvstreams).
        std::fprintf(stderr, "deadlock: the workers did not finish within %lu ms\n", kDeadlockMs);
        std::fflush(stderr);
        ExitProcess(3);
    }
    for (auto& w : workers) w.join();

    EXPECT_GT(streamsStarted.load(), 10);
    EXPECT_GT(writes.load(), 100);
    EXPECT_GT(toggles.load(), 5);
    size_t lists = 0;
    for (const ObserverEvent& e : log.Events()) lists += e.call == Call::StreamList;
    EXPECT_GT(lists, 0u);

    for (auto& o : managed) Unsubscribe(ctl.Get(), *o);
    for (auto& o : native) Unsubscribe(ctl.Get(), *o);
    ctl.Reset();
    for (auto& o : managed) o->Retire();
    for (auto& o : native) o->Retire();
    EXPECT_LE(WaitForThreadCountAtMost(threadsBefore, 5000), threadsBefore) << "threads left behind";
    for (auto& o : managed) EXPECT_EQ(0, o->CallsAfterRetire());
    for (auto& o : native) EXPECT_EQ(0, o->CallsAfterRetire());
    for (auto& o : managed) EXPECT_EQ(0, o->References());
    for (auto& o : native) EXPECT_EQ(0, o->References());
}

}  // namespace
}  // namespace qvtest
