// Observers on one control: subscription rules, order of the broadcasts, what each source
// of notifications delivers, and walks of the lists that change while they run.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "monitoring_support.h"

namespace qvtest {
namespace {

// Setting announced right after each stream-list call in these tests; HasListThenSetting is given
// it to recognise the pair.
constexpr long kMask = kQvSet_SourceAudioMask;
// Upper bound in milliseconds for waits on events. The blocking hooks use it too, so a missing
// SetEvent costs 10 s instead of hanging the wait.
constexpr DWORD kWait = 10000;

using ObserverTest = MonitoringTest;

TEST_F(ObserverTest, NullObserversAreRefused) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    // A missing observer can take two forms: no address at all, or the address of an interface
    // pointer that is itself null. Each of the four methods is tried with both.
    IQuorvelSettingsManagedObserver* noManaged = nullptr;
    IQuorvelSettingsNativeObserver* noNative = nullptr;
    // The eight calls run while this array is being initialised, in row order. The loop below
    // merely compares the stored results, so a failure message names the row although the call is
    // long over.
    struct Row {
        const char* name;
        HRESULT hr;
    } rows[] = {
        {"SubscribeManaged(null)", ctl->SubscribeManaged(nullptr)},
        {"SubscribeManaged(&null)", ctl->SubscribeManaged(&noManaged)},
        {"UnsubscribeManaged(null)", ctl->UnsubscribeManaged(nullptr)},
        {"UnsubscribeManaged(&null)", ctl->UnsubscribeManaged(&noManaged)},
        {"SubscribeNative(null)", ctl->SubscribeNative(nullptr)},
        {"SubscribeNative(&null)", ctl->SubscribeNative(&noNative)},
        {"UnsubscribeNative(null)", ctl->UnsubscribeNative(nullptr)},
        {"UnsubscribeNative(&null)", ctl->UnsubscribeNative(&noNative)},
    };
    for (const Row& row : rows) EXPECT_EQ(E_POINTER, row.hr) << row.name;
    // Nothing was put into a list: a broadcast still works and reaches nobody.
    EXPECT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
}

TEST_F(ObserverTest, SubscribingTwiceKeepsOneEntryAndTakesNoReference) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver managed(log, 1);
    TestNativeObserver native(log, 2);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    // Each native subscription broadcasts at once, also to the managed observer, so those events
    // have to go before single deliveries can be counted.
    log.Clear();

    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_RenderMute, VARIANT_TRUE));
    EXPECT_EQ(1u, log.Count(1, Call::Notify, kQvSet_RenderMute));
    EXPECT_EQ(1u, log.Count(2, Call::Notify, kQvSet_RenderMute));
    // The total rules out what the two counts cannot show: a stream-list call, or a Notify with
    // another setting.
    EXPECT_EQ(2u, log.Events().size());

    // The counter starts at 0, rises with AddRef and falls with Release. Zero therefore means that
    // no reference is held now; a balanced pair in between would not show.
    EXPECT_EQ(0, managed.References());
    EXPECT_EQ(0, native.References());
    EXPECT_EQ(0, managed.InvokeCalls());  // called through the table of operations

    ASSERT_EQ(S_OK, Unsubscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Unsubscribe(ctl.Get(), native));
    ctl.Reset();  // releasing the control releases no observer either
    // The observers live on the stack and their Release deletes nothing, so reading them here is
    // valid. A Release without a matching AddRef would show as -1.
    EXPECT_EQ(0, managed.References());
    EXPECT_EQ(0, native.References());
}

TEST_F(ObserverTest, SubscribeNativeNotifiesAtOnce) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver managed(log, 1);
    TestNativeObserver native(log, 2);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managed));
    EXPECT_TRUE(log.Events().empty()) << "SubscribeManaged notifies nobody";

    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    // Without stream instances: the broadcasts that are always made, to every observer.
    std::vector<ObserverEvent> events = log.Events();
    // Two observers times two calls: the stream-list call to 1 and 2, then Notify(kMask) to 1 and
    // 2. The log was still empty before this subscription, so the sequence starts at index 0.
    ASSERT_EQ(4u, events.size());
    EXPECT_TRUE(HasListThenSetting(events, 0, {1, 2}, kMask));
}

TEST_F(ObserverTest, SubscribeNativeWithStreamsReportsTheNewList) {
    // Both streams are registered before the control exists, so the refresh made by the
    // subscription below finds two instances it has not opened yet.
    QvStream first(L"--app one.exe --invisible");
    QvStream second(L"--app two.exe --invisible");
    ASSERT_TRUE(first.Registered());
    ASSERT_TRUE(second.Registered());

    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestNativeObserver native(log, 2);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    // The refresh opened two instances (one broadcast pair), then the pair made always.
    std::vector<ObserverEvent> events = log.Events();
    // With one observer a pair is two events, so the pairs start at indexes 0 and 2. One pair for
    // each opened instance would have given 2 * 2 + 2 = 6 events.
    ASSERT_EQ(4u, events.size());
    EXPECT_TRUE(HasListThenSetting(events, 0, {2}, kMask));
    EXPECT_TRUE(HasListThenSetting(events, 2, {2}, kMask));

    // Subscribing again: nothing new to open, so only the pair made always.
    log.Clear();
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    EXPECT_EQ(2u, log.Events().size());
}

TEST_F(ObserverTest, ManagedObserversComeFirstInSubscriptionOrder) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    // The ids show the kind in the results: 10 and 11 are native, 20 and 21 managed.
    TestNativeObserver nativeA(log, 10), nativeB(log, 11);
    TestManagedObserver managedA(log, 20), managedB(log, 21);
    // Subscribed natives first: the lists, not the order of subscription, decide.
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), nativeA));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), nativeB));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managedA));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managedB));
    // Subscribing again moves an observer to the end of its list.
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managedA));
    log.Clear();

    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
    std::vector<ObserverEvent> events = log.Events();
    ASSERT_EQ(4u, events.size());
    // The managed list went from 20, 21 to 21, 20 when managedA subscribed again. The native list
    // kept its order 10, 11 and is walked second.
    const int expected[] = {21, 20, 10, 11};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], events[i].observer) << "call " << i;
        EXPECT_EQ(Call::Notify, events[i].call);
        EXPECT_EQ(5000, events[i].setting) << "Notify passes any identifier unchanged";
        EXPECT_EQ(GetCurrentThreadId(), events[i].thread) << "on the calling thread";
    }
}

TEST_F(ObserverTest, WhatEachSourceDelivers) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver managed(log, 1);
    TestNativeObserver native(log, 2);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));

    // The rows hold callables, not results: each call has to run inside the loop, after the log
    // was cleared, so that its events can be told from those of the other rows.
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT result;
        std::vector<std::pair<Call, long>> delivered;  // to each observer, managed first
    } rows[] = {
        {"SetFloatSetting", [&] { return ctl->SetFloatSetting(kQvSet_GainDBFrontLeft, 3.5f); }, S_OK,
         {{Call::Notify, kQvSet_GainDBFrontLeft}}},
        {"SetLongSetting", [&] { return ctl->SetLongSetting(kQvSet_SourceAudioMask, 63); }, S_OK,
         {{Call::Notify, kQvSet_SourceAudioMask}}},
        {"Notify(-7)", [&] { return ctl->Notify(static_cast<EQuorvelSetting>(-7)); }, S_OK, {{Call::Notify, -7}}},
        {"NotifyVisibility", [&] { return ctl->NotifyVisibility(); }, S_OK, {{Call::StreamList, -1}}},
        {"NotifyRelease", [&] { return ctl->NotifyRelease(); }, S_OK, {}},
        // A write the store refuses, and one that never reaches it, notify nobody.
        {"SetFloatSetting of a long setting", [&] { return ctl->SetFloatSetting(kQvSet_SourceAudioMask, 1.0f); },
         E_UNEXPECTED, {}},
        {"SetBoolSetting(218)", [&] { return ctl->SetBoolSetting(static_cast<EQuorvelSetting>(218), VARIANT_TRUE); },
         E_UNEXPECTED, {}},
    };
    for (const Row& row : rows) {
        log.Clear();
        EXPECT_EQ(row.result, row.call()) << row.name;
        std::vector<ObserverEvent> events = log.Events();
        // Each expected entry stands for one call to each of the two observers. An empty list thus
        // demands that no event at all was logged.
        ASSERT_EQ(row.delivered.size() * 2, events.size()) << row.name;
        for (size_t i = 0; i < row.delivered.size(); ++i) {
            // Entry i covers events 2i and 2i + 1, managed before native: entry 0 is checked
            // against events 0 and 1.
            EXPECT_EQ(1, events[2 * i].observer) << row.name;
            EXPECT_EQ(2, events[2 * i + 1].observer) << row.name;
            for (size_t k = 2 * i; k < 2 * i + 2; ++k) {
                EXPECT_EQ(row.delivered[i].first, events[k].call) << row.name;
                // A stream-list call carries no setting, so the -1 in the NotifyVisibility row is
                // not compared.
                if (row.delivered[i].first == Call::Notify) {
                    EXPECT_EQ(row.delivered[i].second, events[k].setting) << row.name;
                }
            }
        }
    }
}

// Removing an observer that is not in the list answers S_OK, and the entries that are there must
// survive it: each still gets exactly one call.
TEST_F(ObserverTest, UnsubscribingWhatWasNeverSubscribedChangesNothing) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver managed(log, 1), stranger(log, 3);
    TestNativeObserver native(log, 2), nativeStranger(log, 4);
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    EXPECT_EQ(S_OK, Unsubscribe(ctl.Get(), stranger));
    EXPECT_EQ(S_OK, Unsubscribe(ctl.Get(), nativeStranger));
    log.Clear();
    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
    EXPECT_EQ(1u, log.Count(1, Call::Notify, 5000));
    EXPECT_EQ(1u, log.Count(2, Call::Notify, 5000));

    ASSERT_EQ(S_OK, Unsubscribe(ctl.Get(), managed));
    ASSERT_EQ(S_OK, Unsubscribe(ctl.Get(), managed));  // twice is fine
    log.Clear();
    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
    EXPECT_EQ(0u, log.Count(1, Call::Notify));
    // Removing the managed observer twice must leave the native list alone.
    EXPECT_EQ(1u, log.Count(2, Call::Notify, 5000));
}

TEST_F(ObserverTest, ListsChangingInsideCallbacks) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver first(log, 1), second(log, 2), third(log, 3), late(log, 4);
    TestNativeObserver native(log, 5);
    // During the broadcast of 5000 (subscribing a native observer broadcasts too):
    // `first` unsubscribes `second` (not yet called) and itself, and subscribes `late`.
    first.hook = [&](Call, long setting) {
        // The hook also runs for the broadcasts that subscribing `native` makes below. Without
        // this test the lists would already change there, before the broadcast being checked.
        if (setting != 5000) return;
        Unsubscribe(ctl.Get(), second);
        // This must return although the observer's own call is still running on this thread.
        // Waiting for that call to end, as a removal from another thread does, would never finish.
        Unsubscribe(ctl.Get(), first);
        // `late` is a managed observer, and subscribing one notifies nobody, so no nested
        // broadcast adds events to the log.
        Subscribe(ctl.Get(), late);
    };
    // `native` subscribes and unsubscribes itself again from inside its own call.
    native.hook = [&](Call, long setting) {
        if (setting != 5000) return;
        IQuorvelSettingsNativeObserver* self = native.Ptr();
        // The observer leaves its list during its own call: the broadcast of 5000 still counts it,
        // the one of 5001 no longer reaches it.
        ctl->UnsubscribeNative(&self);
    };
    // The order of subscription matters: `first` has to be called before `second` for the removal
    // to hit an entry the walk has not reached.
    for (TestManagedObserver* o : {&first, &second, &third}) ASSERT_EQ(S_OK, Subscribe(ctl.Get(), *o));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), native));
    log.Clear();

    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
    std::vector<ObserverEvent> events = log.Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(1, events[0].observer);
    EXPECT_EQ(3, events[1].observer) << "an observer unsubscribed during the walk is not called";
    EXPECT_EQ(5, events[2].observer) << "one subscribed during the walk waits for the next broadcast";

    log.Clear();
    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5001)));
    events = log.Events();
    // The managed list went from 1, 2, 3 to 3, 4 and the native list from 5 to empty, so 5001
    // reaches 3 and then 4.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(3, events[0].observer);
    EXPECT_EQ(4, events[1].observer);
}

TEST_F(ObserverTest, AnObserverRemovedByAnotherThreadIsNotCalledAfterwards) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver blocker(log, 1), victim(log, 2);
    // Both events are manual-reset and start unsignalled. Once set they stay set, so a wait that
    // begins after SetEvent returns at once and no wake-up is lost.
    UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // No filter on the setting is needed: both observers are managed, so nothing calls them before
    // the broadcast below.
    blocker.hook = [&](Call, long) {
        SetEvent(inside.get());
        WaitForSingleObject(release.get(), kWait);
    };
    // `blocker` has to come before `victim` in the list, so that the walk is held up before it
    // reaches `victim`.
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), blocker));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), victim));

    std::thread broadcaster([&] { ctl->Notify(static_cast<EQuorvelSetting>(5000)); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside.get(), kWait));
    // The walk has `victim` in its copy of the list; once unsubscribed it is skipped.
    EXPECT_EQ(S_OK, Unsubscribe(ctl.Get(), victim));
    // Retire comes after Unsubscribe has returned, because from that moment a call is counted as
    // late. It comes before `release` is set, so the rest of the walk is covered.
    victim.Retire();
    SetEvent(release.get());
    broadcaster.join();
    EXPECT_EQ(0u, log.Count(2, Call::Notify));
    EXPECT_EQ(0, victim.CallsAfterRetire());
}

TEST_F(ObserverTest, UnsubscribeWaitsForACallInProgressOnAnotherThread) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestNativeObserver busy(log, 1);
    UniqueHandle inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> returned{false};
    busy.hook = [&](Call, long setting) {
        // Subscribing a native observer calls it at once on the test's own thread. Without this
        // test the hook would block there until its wait times out, since `release` is set much
        // later.
        if (setting != 5000) return;
        SetEvent(inside.get());
        WaitForSingleObject(release.get(), kWait);
        // This runs on the broadcasting thread after `release` was set but still inside the call,
        // so the unsubscriber must still be waiting.
        EXPECT_FALSE(returned) << "Unsubscribe returned while the observer was still being called";
    };
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), busy));

    std::thread broadcaster([&] { ctl->Notify(static_cast<EQuorvelSetting>(5000)); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inside.get(), kWait));
    // The removal needs a thread of its own: it blocks until the call ends, and the call ends only
    // when the test thread sets `release`.
    std::thread unsubscriber([&] {
        Unsubscribe(ctl.Get(), busy);
        returned = true;
    });
    // Gives the unsubscriber time to enter Unsubscribe. One that did not wait would have set
    // `returned` by now.
    Sleep(300);
    EXPECT_FALSE(returned);
    SetEvent(release.get());
    broadcaster.join();
    unsubscriber.join();
    EXPECT_TRUE(returned);
}

TEST_F(ObserverTest, TwoCallbacksUnsubscribingEachOtherDoNotDeadlock) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    EventLog log;
    TestManagedObserver a(log, 1), b(log, 2);
    // Each broadcast thread waits inside one observer until the other thread is inside the
    // other observer, then unsubscribes that other one.
    UniqueHandle inA(CreateEventW(nullptr, TRUE, FALSE, nullptr)), inB(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    a.hook = [&](Call, long setting) {
        // The broadcast of 2 also passes through `a`, which subscribed first. This test lets it go
        // on to `b`, where it sets the event awaited below.
        if (setting != 1) return;
        SetEvent(inA.get());
        WaitForSingleObject(inB.get(), kWait);
        // At this point `b` is inside its call on the other thread, which in turn removes `a`. If
        // both removals waited for the other's call to end, neither thread would go on.
        Unsubscribe(ctl.Get(), b);
    };
    b.hook = [&](Call, long setting) {
        if (setting != 2) return;
        SetEvent(inB.get());
        WaitForSingleObject(inA.get(), kWait);
        Unsubscribe(ctl.Get(), a);
    };
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), a));
    ASSERT_EQ(S_OK, Subscribe(ctl.Get(), b));
    std::thread one([&] { ctl->Notify(static_cast<EQuorvelSetting>(1)); });
    std::thread two([&] { ctl->Notify(static_cast<EQuorvelSetting>(2)); });
    // The joins have no time limit, so a deadlock shows as a test that hangs here, not as a failed
    // check.
    one.join();
    two.join();
    log.Clear();
    ASSERT_EQ(S_OK, ctl->Notify(static_cast<EQuorvelSetting>(5000)));
    // An empty log shows that both removals took effect, although each was made while the removed
    // observer was being called.
    EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace qvtest
