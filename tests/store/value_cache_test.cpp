// ValueCache over a scratch key: what its change watch does while the cache goes away.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "store/generation_table.h"
#include "store/value_cache.h"
#include "tests/store/store_fixture.h"

using QuorvelSettings::GenerationTable;
using QuorvelSettings::ValueCache;

namespace {

class ValueCacheTest : public storetest::ScratchTest {
protected:
    void TearDown() override {
        QuorvelSettings::cache_testing::SetFullLookHook(nullptr);
        ScratchTest::TearDown();
    }
};

HANDLE g_looking = nullptr;

// Holds the look at every entry long enough for the cache's destruction to pass it by.
void StallTheLook() {
    SetEvent(g_looking);
    Sleep(200);
}

TEST_F(ValueCacheTest, ALookStillRunningWhenTheCacheGoesFindsNothingChanged) {
    // The cache's owner writes, and lets the cache go while the look after the echo of that
    // write runs: the look must still read the key as it is, not take its values for gone
    // (a bump for a change nobody made, and a foreign change in the journal).
    QuorvelSettings::UniqueHandle looking(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_looking = looking.get();
    const DWORD one = 1, two = 2;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(Scratch(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    auto cache = std::make_unique<ValueCache>(Scratch());
    ASSERT_TRUE(cache->Enabled());
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, cache->Query(0, L"v", &type, &value, &size));
    QuorvelSettings::cache_testing::SetFullLookHook(&StallTheLook);
    ASSERT_EQ(ERROR_SUCCESS, cache->Set({0, L"v", REG_DWORD, &two, sizeof two}));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(looking.get(), 10000)) << "no look after the write's echo";

    GenerationTable::Counter* counter = GenerationTable::Shared()->CounterOf(Scratch());
    const uint64_t before = GenerationTable::Read(counter);
    cache.reset();
    EXPECT_EQ(before, GenerationTable::Read(counter)) << "the look bumped for a change nobody made";
}

}  // namespace
