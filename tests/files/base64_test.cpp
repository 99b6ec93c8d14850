// Base64 on its own: the RFC 4648 vectors, padding, the lenient decoding settings files
// rely on, every length round trip, and the heap blocks it hands out.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/base64.h"

using namespace QuorvelSettings;
using namespace QuorvelSettings::Files;

namespace {
// The text starts out as question marks, which are not in the Base64 alphabet, so a character that
// Base64EncodeInto leaves unwritten shows up in the comparison.
std::wstring Encode(const std::vector<uint8_t>& bytes) {
    size_t length = 0;
    EXPECT_TRUE(Base64Length(bytes.size(), length));
    std::string text(length, '?');
    Base64EncodeInto(bytes.data(), bytes.size(), text.data());
    return std::wstring(text.begin(), text.end());
}
// Decodes the wide form, and its narrow form too when it has one, which must agree.
EResult Decode(const std::wstring& text, std::vector<uint8_t>& out) {
    HeapBlock<uint8_t> bytes;
    // 99 is a sentinel: a successful decode that forgot to set the count fails the size check
    // below.
    uint64_t count = 99;
    const EResult r = Base64Decode(text.data(), text.size(), bytes, count);
    if (r == kResult_NoError) {
        // The block must come from the process heap and have exactly the decoded size. An empty
        // result still owns a block of one byte, so success with count 0 gives a real pointer.
        EXPECT_EQ(HeapSize(GetProcessHeap(), 0, bytes.get()), count ? count : 1);
        out.assign(bytes.get(), bytes.get() + count);
    }
    // A character from 0x80 up has no single-byte ASCII form, so such text is tested wide only.
    // Empty text passes this check and goes through both forms.
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; })) {
        const std::string narrow(text.begin(), text.end());
        HeapBlock<uint8_t> narrowBytes;
        uint64_t narrowCount = 99;
        EXPECT_EQ(Base64Decode(narrow.data(), narrow.size(), narrowBytes, narrowCount), r);
        if (r == kResult_NoError) {
            EXPECT_EQ(narrowCount, count);
            EXPECT_EQ(std::vector<uint8_t>(narrowBytes.get(), narrowBytes.get() + narrowCount), out);
        }
    }
    return r;
}
std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        const std::wstring expected(v[1], v[1] + std::strlen(v[1]));
        EXPECT_EQ(Encode(Bytes(v[0])), expected);
        std::vector<uint8_t> decoded;
        ASSERT_EQ(Decode(expected, decoded), kResult_NoError);
        EXPECT_EQ(decoded, Bytes(v[0]));
    }
    // The bits of FB FF BF regroup as 111110 111111 111110 111111, that is 62, 63, 62, 63, which
    // covers the last two characters of the alphabet.
    EXPECT_EQ(Encode({0xFB, 0xFF, 0xBF}), L"+/+/");
}

TEST(Base64, Padding) {
    EXPECT_EQ(Encode({1}).substr(2), L"==");
    EXPECT_EQ(Encode({1, 2}).substr(3), L"=");
    EXPECT_EQ(Encode({1, 2, 3}).find(L'='), std::wstring::npos);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(L"", out), kResult_NoError);
    EXPECT_TRUE(out.empty());
    // The last two signs are padding and take two bytes off the group of three; the first two
    // count as zero digits, which leaves one zero byte.
    ASSERT_EQ(Decode(L"====", out), kResult_NoError);
    EXPECT_EQ(out, (std::vector<uint8_t>{0}));
}

TEST(Base64, LengthNotAMultipleOfFour) {
    std::vector<uint8_t> out;
    for (const wchar_t* t : {L"A", L"AA", L"AAA", L"AAAAA", L"Zm9vYg="}) EXPECT_EQ(Decode(t, out), kResult_InvalidParameter) << t;
}

TEST(Base64, CharactersOutsideTheAlphabetCountZero) {
    std::vector<uint8_t> out;
    // Four digits of value zero and no padding give three zero bytes. The wide characters keep
    // Decode from trying the narrow form.
    ASSERT_EQ(Decode(L"\x0100\x0141*A", out), kResult_NoError);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Base64, RoundTripEveryLengthAndByte) {
    std::vector<uint8_t> bytes;
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> out;
        ASSERT_EQ(Decode(Encode(bytes), out), kResult_NoError);
        ASSERT_EQ(out, bytes);
        // The buffer grows after the check, so lengths 0 to 299 are covered. Because 97 is odd,
        // any 256 consecutive n give all 256 byte values.
        bytes.push_back(static_cast<uint8_t>(n * 97 + 13));
    }
}

TEST(Base64, ConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < 200; ++i) {
                HeapBlock<uint8_t> bytes;
                uint64_t count = 0;
                // Workers count failures in an atomic, and the main thread checks the total once
                // all of them have joined.
                if (Base64Decode(L"Zm9vYmFy", 8, bytes, count) != kResult_NoError || count != 6 ||
                    std::memcmp(bytes.get(), "foobar", 6) != 0)
                    ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}
