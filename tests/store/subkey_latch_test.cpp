// SubkeyLatch answers "may have changed" after every subkey created or deleted, and only then:
// a value written or a grandchild created is no change to the list.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "store/subkey_latch.h"
#include "tests/store/store_fixture.h"

using QuorvelSettings::SubkeyLatch;
using QuorvelSettings::UniqueHkey;

namespace {

class SubkeyLatchTest : public storetest::ScratchTest {};

TEST_F(SubkeyLatchTest, AnswersAfterEachSubkeyCreatedOrDeleted) {
    UniqueHkey child = storetest::CreateSubKey(Scratch(), L"7");
    SubkeyLatch latch;
    ASSERT_TRUE(latch.Watch(Scratch()));
    EXPECT_TRUE(latch.MayHaveChanged());  // nothing known before the first look
    EXPECT_FALSE(latch.MayHaveChanged());

    const struct {
        const char* what;
        std::function<void()> change;
        bool listChanged;
    } steps[] = {
        {"a value of the key written", [&] {
             const DWORD v = 1;
             RegSetValueExW(Scratch(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
         }, false},
        {"a subkey created", [&] { storetest::CreateSubKey(Scratch(), L"8"); }, true},
        {"a grandchild created", [&] { storetest::CreateSubKey(child.get(), L"inner"); }, false},
        {"a value of a subkey written", [&] {
             const DWORD v = 2;
             RegSetValueExW(child.get(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
         }, false},
        {"a subkey deleted", [&] { RegDeleteKeyW(Scratch(), L"8"); }, true},
        {"a subkey deleted with a subkey of its own", [&] {
             RegDeleteTreeW(Scratch(), L"7");
         }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(step.listChanged, latch.MayHaveChanged());
        EXPECT_FALSE(latch.MayHaveChanged());  // each change is answered once
    }
}

// The notification is armed again before the answer: a change made while the caller looks,
// after the answer, is answered at the next call.
TEST_F(SubkeyLatchTest, AChangeWhileTheCallerLooksIsAnsweredNextTime) {
    SubkeyLatch latch;
    ASSERT_TRUE(latch.Watch(Scratch()));
    latch.MayHaveChanged();
    storetest::CreateSubKey(Scratch(), L"1");
    ASSERT_TRUE(latch.MayHaveChanged());
    storetest::CreateSubKey(Scratch(), L"2");  // the caller's enumeration may have passed it
    EXPECT_TRUE(latch.MayHaveChanged());
}

// Armed on a client thread that has ended since, it still hears of a change.
TEST_F(SubkeyLatchTest, OutlivesTheThreadThatArmedIt) {
    SubkeyLatch latch;
    ASSERT_TRUE(latch.Watch(Scratch()));
    std::thread([&] { latch.MayHaveChanged(); }).join();
    storetest::CreateSubKey(Scratch(), L"3");
    EXPECT_TRUE(latch.MayHaveChanged());
}

TEST(SubkeyLatchUnwatched, AlwaysAnswersThatTheListMayHaveChanged) {
    SubkeyLatch latch;
    EXPECT_TRUE(latch.MayHaveChanged());
    EXPECT_TRUE(latch.MayHaveChanged());
    EXPECT_FALSE(latch.Watch(nullptr));
    EXPECT_TRUE(latch.MayHaveChanged());
}

}  // namespace
