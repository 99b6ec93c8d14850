// KeyWatch past one wait's 64 handles: every watch hears the changes of its own key and of no
// other, changes held off are coalesced into one call that sees the last, and a watch that is gone is never
// called again, even when it goes while its key keeps changing or a change of it is held.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/key_watch.h"
#include "tests/store/store_fixture.h"

using QuorvelSettings::KeyWatch;
using QuorvelSettings::UniqueHkey;

namespace {

class KeyWatchTest : public storetest::ScratchTest {};

struct Watched {
    UniqueHkey key;
    std::atomic<int> calls{0};
    std::atomic<int> asked{0};  // how often the hold-off was asked
    std::unique_ptr<KeyWatch> watch;
    static void Called(void* self) { ++static_cast<Watched*>(self)->calls; }
    static bool HoldEveryChange(void* self) {
        ++static_cast<Watched*>(self)->asked;
        return true;
    }
};

void Touch(HKEY key, DWORD value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

TEST_F(KeyWatchTest, EachOfManyWatchesHearsItsOwnKeyOnly) {
    constexpr int kKeys = 150;  // three waits' worth
    std::vector<std::unique_ptr<Watched>> keys;
    for (int i = 0; i < kKeys; ++i) {
        auto w = std::make_unique<Watched>();
        w->key = storetest::CreateSubKey(Scratch(), std::to_wstring(i).c_str());
        ASSERT_TRUE(w->key);
        w->watch = KeyWatch::Start(w->key.get(), REG_NOTIFY_CHANGE_LAST_SET, &Watched::Called, w.get());
        ASSERT_TRUE(w->watch) << i;
        keys.push_back(std::move(w));
    }
    // Every seventh key, the last of them in the third group.
    for (int i = 0; i < kKeys; i += 7) Touch(keys[i]->key.get(), 1);
    for (int i = 0; i < kKeys; i += 7)
        EXPECT_TRUE(Eventually([&] { return keys[i]->calls.load() >= 1; })) << "key " << i << " not heard";
    Sleep(50);
    for (int i = 0; i < kKeys; ++i) {
        if (i % 7 == 0) continue;
        EXPECT_EQ(0, keys[i]->calls.load()) << "key " << i << " heard another key's change";
    }
    // A watch called again by hand, and after a second change: armed again each time.
    keys[1]->watch->Signal();
    EXPECT_TRUE(Eventually([&] { return keys[1]->calls.load() == 1; }));
    Touch(keys[0]->key.get(), 2);
    EXPECT_TRUE(Eventually([&] { return keys[0]->calls.load() >= 2; }));
}

// The value of "v" each call found: a callback looks at the key as it is when it runs.
struct ReadBack : Watched {
    std::atomic<DWORD> seen{0xFFFFFFFF};
    static void Read(void* self) {
        auto* w = static_cast<ReadBack*>(self);
        DWORD value = 0, size = sizeof value;
        if (RegQueryValueExW(w->key.get(), L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS)
            w->seen = value;
        ++w->calls;
    }
};

TEST_F(KeyWatchTest, ChangesHeldOffAreCoalescedAndTheLastIsSeen) {
    ReadBack w;
    w.key = storetest::CreateSubKey(Scratch(), L"held");
    ASSERT_TRUE(w.key);
    w.watch = KeyWatch::Start(w.key.get(), REG_NOTIFY_CHANGE_LAST_SET, &ReadBack::Read, &w, &Watched::HoldEveryChange);
    ASSERT_TRUE(w.watch);
    // Bursts: the changes made while one is held do not fire (nothing is armed), and the
    // call after the hold-off sees the last of them.
    for (DWORD burst = 1; burst <= 3; ++burst) {
        for (DWORD v = 0; v < 20; ++v) Touch(w.key.get(), burst * 100 + v);
        EXPECT_TRUE(Eventually([&] { return w.seen.load() == burst * 100 + 19; })) << "burst " << burst;
    }
    EXPECT_LE(w.calls.load(), 30) << "held changes were not coalesced";
    EXPECT_EQ(w.asked.load(), w.calls.load()) << "each change held once, then called once";
}

class KeyWatchGoing : public KeyWatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyWatchGoing, AWatchGoneWhileItsKeyChangesIsNeverCalledAgain) {
    const KeyWatch::HoldOff holdOff = GetParam() ? &Watched::HoldEveryChange : nullptr;
    constexpr int kKeys = 70;
    std::vector<std::unique_ptr<Watched>> keys;
    for (int i = 0; i < kKeys; ++i) {
        auto w = std::make_unique<Watched>();
        w->key = storetest::CreateSubKey(Scratch(), std::to_wstring(i).c_str());
        ASSERT_TRUE(w->key);
        w->watch = KeyWatch::Start(w->key.get(), REG_NOTIFY_CHANGE_LAST_SET, &Watched::Called, w.get(), holdOff);
        ASSERT_TRUE(w->watch);
        keys.push_back(std::move(w));
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (DWORD v = 0; !stop; ++v)
            for (auto& w : keys) Touch(w->key.get(), v);
    });
    Sleep(20);
    // Half of them go while the writer keeps changing every key; their counts stand still.
    std::vector<int> at(kKeys);
    for (int i = 0; i < kKeys; i += 2) {
        keys[i]->watch.reset();
        at[i] = keys[i]->calls.load();
    }
    Sleep(50);
    for (int i = 0; i < kKeys; i += 2) EXPECT_EQ(at[i], keys[i]->calls.load()) << "key " << i << " called after it went";
    const int heard = keys[1]->calls.load();
    EXPECT_TRUE(Eventually([&] { return keys[1]->calls.load() > heard; })) << "the others no longer hear";
    stop = true;
    writer.join();
    for (auto& w : keys) w->watch.reset();  // each one returns: no callback left running
}

// Going while changes are held off (the held entry must go with the watch) or not.
INSTANTIATE_TEST_SUITE_P(HeldOrNot, KeyWatchGoing, ::testing::Bool());

}  // namespace
