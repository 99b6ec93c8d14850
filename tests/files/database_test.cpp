// The embedded 3D databases: the container walked and checked, the device table, and
// samples that behave like a head.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "files/database.h"
#include "files/devices.h"

using namespace QuorvelSettings;
using namespace QuorvelSettings::Files;

namespace {

// What one embedded block must contain, keyed by its index in the device table. `shortened` maps
// {direction, channel} to a tap count and lists just the exceptions: TapCounts expects 256 for a
// pair that is not in it.
struct Expected {
    long entry;
    size_t length;
    const wchar_t* date;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> shortened;
};

// Ordered by `entry`, because DeviceTable indexes this array with the device id. The lengths agree
// with the exceptions: B is 1 + 1 = 2 taps short of a full set and A is 1 + 2 = 3 short, and with
// 4 bytes to a sample A is 4 bytes smaller.
const Expected kDatabases[] = {
    {0, 151880, L"29/01/2013 - 15:25:31 UTC", {{{22, 0}, 255}, {{50, 1}, 255}}},  // database B
    {1, 151876, L"16/01/2013 - 11:29:14 UTC", {{{4, 1}, 255}, {{17, 1}, 254}}},   // database A
};

// Reads one database for the tests below. A response holds offsets into the block, not samples, so
// a test that calls DatabaseSample also asks for the block through `data`.
DatabaseContents Walk(long entry, const uint8_t** data = nullptr) {
    size_t length = 0;
    const uint8_t* block = DeviceDatabase(entry, &length);
    if (data) *data = block;
    DatabaseContents c;
    // EXPECT, because gtest's ASSERT macros need a function that returns void. After a failed read
    // the test goes on with whatever is in `c`, so a size check has to come before indexing.
    EXPECT_EQ(ReadDatabase(block, length, &c), kResult_NoError);
    return c;
}

// Index of the largest magnitude among the samples, and the energy.
std::pair<uint32_t, double> PeakAndEnergy(const uint8_t* data, const DatabaseResponse& r) {
    uint32_t peak = 0;
    // Starting below zero lets the first sample win even when it is 0. The strict comparison in
    // the loop then keeps the earliest of equal peaks, which is the one that matters for an
    // arrival time.
    double best = -1, energy = 0;
    for (uint32_t i = 0; i < r.taps; ++i) {
        const double v = DatabaseSample(data, r, i);
        energy += v * v;
        if (std::fabs(v) > best) best = std::fabs(v), peak = i;
    }
    return {peak, energy};
}

}  // namespace

TEST(DeviceTable, Entries) {
    for (long id : {0L, 1L}) {
        ASSERT_NE(DeviceCodeName(id), nullptr);
        EXPECT_STREQ(DeviceCodeName(id), L"PassThrough_Device");
        size_t length = 0;
        EXPECT_NE(DeviceDatabase(id, &length), nullptr);
        EXPECT_EQ(length, kDatabases[id].length);
        EXPECT_EQ(DeviceTableEntry(id)->databaseLength, length);
    }
    // -1 and 2 are the neighbours of the valid range 0 to 1.
    for (long id : {-1L, 2L, 1000L}) {
        EXPECT_EQ(DeviceCodeName(id), nullptr);
        // A nonzero start value shows that a failed lookup writes 0 to the length and does not
        // merely leave it alone.
        size_t length = 7;
        EXPECT_EQ(DeviceDatabase(id, &length), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(DeviceTableEntry(id), nullptr);
    }
    EXPECT_EQ(sizeof(kDatabaseA), 151876u);
    EXPECT_EQ(sizeof(kDatabaseB), 151880u);
    // The length pointer is optional. Note the order: entry 0 is database B and entry 1 is
    // database A.
    EXPECT_EQ(DeviceDatabase(0, nullptr), kDatabaseB);
    EXPECT_EQ(DeviceDatabase(1, nullptr), kDatabaseA);
}

TEST(Database, WalkVisits220ChunksWhoseSizesAddUp) {
    for (const Expected& e : kDatabases) {
        const DatabaseContents c = Walk(e.entry);
        // 4 leading chunks plus 72 directions of 3 chunks make 220. This has to be an ASSERT,
        // since the fixed indices below reach 6 + 3 * 71 = 219.
        ASSERT_EQ(c.chunks.size(), 220u);
        EXPECT_EQ(c.sizeSum, e.length);
        std::map<uint32_t, int> tags;
        for (const DatabaseChunk& k : c.chunks) ++tags[k.tag];
        EXPECT_EQ(tags[kTagRoot], 1);
        EXPECT_EQ(tags[kTagInfo], 1);
        EXPECT_EQ(tags[kTagText], 1);
        EXPECT_EQ(tags[kTagResponseSet], 1);
        EXPECT_EQ(tags[kTagDirection], 72);
        // The six expected counts add up to 220, so no chunk is left that could carry another tag.
        EXPECT_EQ(tags[kTagResponse], 144);
        // Walk order: root, info, text, response set, then each direction and its responses.
        EXPECT_EQ(c.chunks[0].offset, 0u);
        EXPECT_EQ(c.chunks[0].size, 56u);
        EXPECT_EQ(c.chunks[1].tag, kTagInfo);
        EXPECT_EQ(c.chunks[1].size, 24u);
        EXPECT_EQ(c.chunks[2].tag, kTagText);
        EXPECT_EQ(c.chunks[2].size, 300u);
        EXPECT_EQ(c.chunks[3].tag, kTagResponseSet);
        EXPECT_EQ(c.chunks[3].size, 20u);
        // Direction d sits at 4 + 3d with its two responses right behind it: direction 1 is chunk
        // 7, its responses are chunks 8 and 9.
        for (int d = 0; d < 72; ++d) {
            EXPECT_EQ(c.chunks[4 + 3 * d].tag, kTagDirection);
            EXPECT_EQ(c.chunks[4 + 3 * d].depth, 2u);
            EXPECT_EQ(c.chunks[5 + 3 * d].tag, kTagResponse);
            EXPECT_EQ(c.chunks[6 + 3 * d].depth, 3u);
        }
        const DatabaseResponse& last = c.responses.back();
        EXPECT_EQ(last.sampleOffset + 4ull * last.taps, e.length);  // ends with the last sample
    }
}

TEST(Database, RootInfoAndTexts) {
    for (const Expected& e : kDatabases) {
        const DatabaseContents c = Walk(e.entry);
        EXPECT_EQ(c.rootValue, 3u);
        EXPECT_EQ(c.sampleRate, 48000u);
        EXPECT_EQ(c.channels, 2u);
        EXPECT_EQ(c.info[0], 0u);
        EXPECT_EQ(c.info[1], 1u);
        // Lengths in characters including the closing zero: the first text has 36 characters and
        // counts 37, "1.0.1" counts 6 and the 25-character date 26. The empty text counts 0, so it
        // has no closing zero either.
        const uint32_t counts[5] = {37, 63, 6, 26, 0};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.textCounts[i], counts[i]);
        EXPECT_EQ(c.texts[0], L"Horizontal plane generic binaural IR");
        // 37 characters here are the 36 of the first line and its line feed.
        EXPECT_EQ(c.texts[1].substr(0, 37), L"Horizontal plane generic binaural IR\n");
        EXPECT_EQ(c.texts[1].size(), 62u);  // the second line: 25 characters
        EXPECT_EQ(c.texts[2], L"1.0.1");
        EXPECT_EQ(c.texts[3], e.date);
        EXPECT_TRUE(c.texts[4].empty());
    }
    const uint8_t* a = DeviceDatabase(1, nullptr);
    const uint8_t* b = DeviceDatabase(0, nullptr);
    // The identifier takes 16 bytes at offset 24, inside the 56-byte root chunk.
    EXPECT_EQ(std::memcmp(a + 24, b + 24, 16), 0);  // the same format identifier
    EXPECT_EQ(std::memcmp(a + 24, kDatabaseFormatId, 16), 0);
}

TEST(Database, TapCounts) {
    for (const Expected& e : kDatabases) {
        const DatabaseContents c = Walk(e.entry);
        ASSERT_EQ(c.responses.size(), 144u);
        int shortened = 0;
        for (size_t i = 0; i < c.responses.size(); ++i) {
            const DatabaseResponse& r = c.responses[i];
            // Responses are stored in pairs, channel 0 before channel 1: index 101 is direction
            // 50, channel 1, one of the shortened responses of database B.
            EXPECT_EQ(r.direction, i / 2);
            EXPECT_EQ(r.channel, i % 2);
            const auto it = e.shortened.find({r.direction, r.channel});
            EXPECT_EQ(r.taps, it == e.shortened.end() ? 256u : it->second) << r.direction << "/" << r.channel;
            if (r.taps != 256) ++shortened;
        }
        EXPECT_EQ(shortened, 2);
    }
}

TEST(Database, SamplesBehaveLikeAHead) {
    const uint8_t* data = nullptr;
    const DatabaseContents c = Walk(1, &data);
    // Finds a response by the pair order checked in TapCounts: direction 18, channel 1 is index
    // 37.
    auto response = [&](uint32_t d, uint32_t ch) { return c.responses[d * 2 + ch]; };
    for (const DatabaseResponse& r : c.responses) {
        double energy = 0;
        for (uint32_t i = 0; i < r.taps; ++i) {
            const float v = DatabaseSample(data, r, i);
            // ASSERT stops at the first bad sample; an EXPECT could report one for each of the
            // thousands of samples.
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LT(std::fabs(v), 1.0f);
            energy += double(v) * v;
        }
        // The lower bound rejects a silent response, which would pass the finite, range and
        // fade-out checks.
        EXPECT_GT(energy, 1e-3);
        EXPECT_LT(std::fabs(DatabaseSample(data, r, r.taps - 1)), 1e-3f);  // faded out
    }
    // Straight ahead and behind: both ears alike.
    for (uint32_t d : {0u, 36u}) {
        // A direction step is 5 degrees (18 is 90 degrees), so 36 is 180, straight behind.
        const auto [pl, el] = PeakAndEnergy(data, response(d, 0));
        const auto [pr, er] = PeakAndEnergy(data, response(d, 1));
        EXPECT_EQ(pl, pr);
        EXPECT_NEAR(el, er, 1e-9);
    }
    // Direction 18 (90 degrees, to the right): the right ear first and louder, by
    // Woodworth's (a/c)(pi/2 + 1) = 0.656 ms, 31.5 samples at 48 kHz.
    const auto [pl, el] = PeakAndEnergy(data, response(18, 0));
    const auto [pr, er] = PeakAndEnergy(data, response(18, 1));
    // A later peak is a later arrival, so left minus right is positive here. The range 29 to 34
    // brackets the computed 31.5. The casts come first because the indices are unsigned and a
    // negative difference would wrap.
    EXPECT_GE(int(pl) - int(pr), 29);
    EXPECT_LE(int(pl) - int(pr), 34);
    // These are energies, hence 10 and not 20 times the logarithm: 6 dB means about four times the
    // energy at the right ear.
    EXPECT_GT(10 * std::log10(er / el), 6.0);
    // Mirror images: direction 54 (270 degrees) swaps the ears of direction 18.
    EXPECT_EQ(PeakAndEnergy(data, response(54, 0)).first, pr);
    EXPECT_EQ(PeakAndEnergy(data, response(54, 1)).first, pl);
    // The interaural delay grows with the angle from the front up to the side.
    int previous = -1;
    for (uint32_t d = 0; d <= 18; ++d) {
        const int itd = int(PeakAndEnergy(data, response(d, 0)).first) - int(PeakAndEnergy(data, response(d, 1)).first);
        // Neighbouring directions may share a delay, as peaks fall on whole samples, so equal is
        // accepted. The start value -1 lets the front pass with its delay of 0.
        EXPECT_GE(itd, previous) << d;
        previous = itd;
    }
}

TEST(Database, EveryTruncationIsRefused) {
    for (const Expected& e : kDatabases) {
        size_t length = 0;
        const uint8_t* data = DeviceDatabase(e.entry, &length);
        // A null contents pointer asks for the verdict alone, which keeps a loop over some 150,000
        // lengths affordable. The shortest prefix is 0 bytes, the longest lacks just the last byte
        // of the last sample.
        for (size_t n = 0; n < length; ++n) ASSERT_EQ(ReadDatabase(data, n, nullptr), kResult_InvalidParameter) << n;
        EXPECT_EQ(ReadDatabase(data, length, nullptr), kResult_NoError);
        // A missing block has its own result code, distinct from that of a block that is too
        // short.
        EXPECT_EQ(ReadDatabase(nullptr, length, nullptr), kResult_NullPointer);
    }
}

TEST(Database, DamagedHeadersAreRefused) {
    size_t length = 0;
    const uint8_t* original = DeviceDatabase(1, &length);
    DatabaseContents c;
    ASSERT_EQ(ReadDatabase(original, length, &c), kResult_NoError);
    std::vector<uint8_t> copy(original, original + length);
    // A fixed seed repeats the same changes in each run, so a failure can be reproduced.
    std::mt19937 random(11);
    // Every header field (tag, reserved, next, child) and the tap counts, changed.
    for (const DatabaseChunk& k : c.chunks) {
        // Fields are 4 bytes wide. In a response the fifth one, at offset 16, is the tap count.
        const int fields = k.tag == kTagResponse ? 5 : 4;
        for (int f = 0; f < fields; ++f) {
            const size_t at = k.offset + 4 * f;
            // The three values are computed once, from the intact byte, before the loop writes
            // anything. They are a flipped low bit, a shift by one field width and a large value.
            for (uint32_t value : {copy[at] ^ 1u, copy[at] + 4u, 0xFFu}) {
                const uint8_t saved = copy[at];
                copy[at] = static_cast<uint8_t>(value);
                // A replacement can equal the byte it replaces, for instance 0xFF in the tap count
                // 255, and an unchanged database must still be accepted.
                if (copy[at] != saved) {
                    EXPECT_EQ(ReadDatabase(copy.data(), length, nullptr), kResult_InvalidParameter) << k.offset << "+" << 4 * f;
                }
                // Restored at once, so that a refusal is due to a single changed byte and the copy
                // is intact for the next steps.
                copy[at] = saved;
            }
        }
    }
    // Samples are not checked: changing them keeps the database readable.
    for (int i = 0; i < 100; ++i) {
        const DatabaseResponse& r = c.responses[random() % c.responses.size()];
        copy[r.sampleOffset + 4 * (random() % r.taps)] ^= 0x55;
    }
    EXPECT_EQ(ReadDatabase(copy.data(), length, nullptr), kResult_NoError);
    // Random bytes anywhere never crash the reader.
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> junk(copy);
        // The first four chunks take 56 + 24 + 300 + 20 = 400 bytes, so the range below 2000 hits
        // headers and texts often. Spread over the whole block, nearly all changes would land in
        // samples, which are not checked.
        for (int j = 0; j < 4; ++j) junk[random() % 2000] = static_cast<uint8_t>(random());
        const EResult r = ReadDatabase(junk.data(), length, nullptr);
        // Both results are right: a change may hit a header or just a sample.
        ASSERT_TRUE(r == kResult_NoError || r == kResult_InvalidParameter);
    }
}
