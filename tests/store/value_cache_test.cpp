// ValueCache over a scratch key: what its change watch does while the cache goes away.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "store/change_flags.h"
#include "store/generation_table.h"
#include "store/value_cache.h"
#include "tests/store/store_fixture.h"
#include "tests/support/stalled_look.h"

using QuorvelSettings::GenerationTable;
using QuorvelSettings::ValueCache;

namespace {

using ValueCacheTest = storetest::ScratchTest;

TEST_F(ValueCacheTest, ALookStillRunningWhenTheCacheGoesFindsNothingChanged) {
    // The cache's owner writes, and lets the cache go while the look after the echo of that
    // write runs: the look must still read the key as it is, not take its values for gone
    // (a bump for a change nobody made, and a foreign change in the journal).
    const DWORD one = 1, two = 2;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(Scratch(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    auto cache = std::make_unique<ValueCache>(Scratch());
    ASSERT_TRUE(cache->Enabled());
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, cache->Query(0, L"v", &type, &value, &size));
    qvtest::StalledFullLook stalled;
    ASSERT_EQ(ERROR_SUCCESS, cache->Set({0, L"v", REG_DWORD, &two, sizeof two}));
    ASSERT_TRUE(stalled.WaitStarted(10000)) << "no look after the write's echo";

    GenerationTable::Counter* counter = GenerationTable::Shared()->CounterOf(Scratch());
    const uint64_t before = GenerationTable::Read(counter);
    cache.reset();
    EXPECT_EQ(before, GenerationTable::Read(counter)) << "the look bumped for a change nobody made";
}

HKEY g_rawWriter = nullptr;

// Another writer's raw write (no bump) lands right after the cache's first registry read,
// before the cache kept what it read.
void WriteRightAfterTheFirstRead(QuorvelSettings::flag_testing::Point point) {
    if (point != QuorvelSettings::flag_testing::Point::CacheReadValue || !g_rawWriter) return;
    const DWORD two = 2;
    RegSetValueExW(g_rawWriter, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
    g_rawWriter = nullptr;
}

TEST_F(ValueCacheTest, AForeignWriteRightAfterTheFirstReadIsSeen) {
    const DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(Scratch(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    QuorvelSettings::UniqueHkey writer;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(Scratch(), L"", 0, KEY_SET_VALUE, writer.put()));
    ValueCache cache(Scratch());
    ASSERT_TRUE(cache.Enabled());
    auto read = [&] {
        DWORD type = 0, value = 0, size = sizeof value;
        EXPECT_EQ(ERROR_SUCCESS, cache.Query(0, L"v", &type, &value, &size));
        return value;
    };
    g_rawWriter = writer.get();
    QuorvelSettings::flag_testing::SetHook(&WriteRightAfterTheFirstRead);
    EXPECT_EQ(1u, read()) << "read before the write";
    QuorvelSettings::flag_testing::SetHook(nullptr);
    ASSERT_EQ(nullptr, g_rawWriter) << "the hook did not write";
    // The key's notification must have been armed before that read, or nothing ever tells
    // the cache that what it holds is old.
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i, Sleep(10)) seen = read() == 2;
    EXPECT_TRUE(seen) << "the cache kept the value as read, under a notification armed after the write";
}

TEST_F(ValueCacheTest, WhatTheLookReadOfAForeignChangeIsWhatTheReaderGets) {
    // The look that finds a change nobody bumped for keeps what it read; a reader must then
    // get the registry's value whole: type, length and bytes, or its absence.
    const std::vector<BYTE> longer(64, 0x5A);
    const wchar_t text[] = L"seven";
    const DWORD seven = 7;
    struct Change {
        const char* name;
        DWORD type;  // REG_NONE: the value is deleted
        const BYTE* data;
        DWORD size;
    } changes[] = {
        {"a new DWORD", REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven},
        {"a shorter value of another type", REG_BINARY, longer.data(), 2},
        {"a value longer than the entry", REG_BINARY, longer.data(), static_cast<DWORD>(longer.size())},
        {"another type", REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text},
        {"the value deleted", REG_NONE, nullptr, 0},
    };
    QuorvelSettings::UniqueHkey writer;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(Scratch(), L"", 0, KEY_SET_VALUE, writer.put()));
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const DWORD one = 1;
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(Scratch(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
        ValueCache cache(Scratch());
        ASSERT_TRUE(cache.Enabled());
        BYTE got[128];
        DWORD type = 0, size = sizeof got;
        ASSERT_EQ(ERROR_SUCCESS, cache.Query(0, L"v", &type, got, &size));
        if (c.type == REG_NONE)
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(writer.get(), L"v"));
        else
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(writer.get(), L"v", 0, c.type, c.data, c.size));
        GenerationTable::Counter* counter = GenerationTable::Shared()->CounterOf(Scratch());
        const uint64_t before = GenerationTable::Read(counter);
        for (int i = 0; i < 300 && GenerationTable::Read(counter) == before; ++i) Sleep(10);
        ASSERT_NE(before, GenerationTable::Read(counter)) << "the change was not found";
        for (int again = 0; again < 2; ++again) {  // the first answer, and the one from the cache after it
            type = 0;
            size = sizeof got;
            const LSTATUS status = cache.Query(0, L"v", &type, got, &size);
            if (c.type == REG_NONE) {
                EXPECT_EQ(ERROR_FILE_NOT_FOUND, status);
                continue;
            }
            ASSERT_EQ(ERROR_SUCCESS, status);
            EXPECT_EQ(c.type, type);
            ASSERT_EQ(c.size, size);
            EXPECT_EQ(0, std::memcmp(got, c.data, size));
        }
    }
}

}  // namespace
