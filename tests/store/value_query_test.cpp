// QueryRegistryValue answers as RegQueryValueExW does, for every length around the stack
// buffer's edge and every room around the value's length; the two run on the same key.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/value_query.h"
#include "tests/store/store_fixture.h"

using QuorvelSettings::QueryRegistryValue;

namespace {

// One query's full outcome. Both implementations fill one each, so they can be compared field by
// field.
struct Answer {
    LSTATUS status;
    DWORD type;
    // Holds the room offered before the call and the length reported after it.
    DWORD size;
    std::vector<uint8_t> data;  // only compared on success
};

template <typename Query>
Answer Ask(Query query, HKEY key, const wchar_t* name, bool withData, DWORD room) {
    // Room 0 still allocates one byte, so the data pointer is not null; a null pointer would turn
    // the call into a size query. The odd type marker shows whether a query left the type
    // untouched.
    Answer a{0, 0xdeadbeef, room, std::vector<uint8_t>(room ? room : 1, 0xCD)};
    a.status = query(key, name, &a.type, withData ? a.data.data() : nullptr, &a.size);
    // A failed call may leave anything in the buffer, so it is dropped; on success only the
    // reported bytes stay, without the filler.
    if (a.status != ERROR_SUCCESS || !withData) a.data.clear();
    else a.data.resize(a.size);
    return a;
}

TEST(ValueQueryTest, AnswersLikeRegQueryValueExW) {
    auto key = storetest::FreshScratchKey();
    const auto ours = [](HKEY k, const wchar_t* n, DWORD* t, void* d, DWORD* s) {
        return QueryRegistryValue(k, n, t, d, s);
    };
    const auto system = [](HKEY k, const wchar_t* n, DWORD* t, void* d, DWORD* s) {
        return RegQueryValueExW(k, n, nullptr, t, static_cast<BYTE*>(d), s);
    };
    for (DWORD length : {0u, 4u, 244u, 1028u, 2048u, 2049u, 70001u}) {
        std::vector<uint8_t> bytes(length);
        // The bytes run 1, 8, 15 and so on, wrapping at 256, so a shifted or cut copy differs.
        for (DWORD i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"v", 0, REG_BINARY, bytes.data(), length));
        // Length 4 gives rooms 0, 3, 4, 5 and 5004. For length 0 the condition keeps length - 1
        // from wrapping to a huge allocation.
        for (DWORD room : {DWORD{0}, length ? length - 1 : DWORD{0}, length, length + 1, length + 5000}) {
            for (bool withData : {true, false}) {
                SCOPED_TRACE("length " + std::to_string(length) + ", room " + std::to_string(room) +
                             (withData ? "" : ", no data"));
                const Answer a = Ask(ours, key.get(), L"v", withData, room);
                const Answer b = Ask(system, key.get(), L"v", withData, room);
                EXPECT_EQ(b.status, a.status);
                EXPECT_EQ(b.type, a.type);
                EXPECT_EQ(b.size, a.size);
                EXPECT_EQ(b.data, a.data);
                // Agreement alone could hide a shared mistake, so the data is also checked against
                // what was written.
                if (withData && a.status == ERROR_SUCCESS) {
                    EXPECT_EQ(bytes, a.data);
                }
            }
        }
    }
}

TEST(ValueQueryTest, MissingValuesDeletedKeysAndBadArgumentsAnswerAsTheSystemDoes) {
    auto key = storetest::FreshScratchKey();
    DWORD type = 0, size = 4, data = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryRegistryValue(key.get(), L"absent", &type, &data, &size));
    // The missing size pointer outranks the missing value.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, QueryRegistryValue(key.get(), L"absent", &type, &data, nullptr));

    // The default value (a null name) and a predefined root key, which is no kernel handle.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4));
    // Each query may overwrite size, so the room is set again before the next.
    size = 4;
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryValue(key.get(), nullptr, &type, &data, &size));
    // The stored data was size itself, still 4 after the failed lookups.
    EXPECT_EQ(4u, data);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    size = 4;
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, L"absent", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size),
              QueryRegistryValue(HKEY_LOCAL_MACHINE, L"absent", &type, &data, &size));

    // A key deleted under an open handle.
    auto sub = storetest::CreateSubKey(key.get(), L"gone");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(sub.get(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4));
    // The open handle outlives the key, so the query must report the deletion, not a missing
    // value.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key.get(), L"gone"));
    size = 4;
    EXPECT_EQ(ERROR_KEY_DELETED, QueryRegistryValue(sub.get(), L"v", &type, &data, &size));
}

}  // namespace
