// The catalogue against the published tables, group by group: a wrong row fails here.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <bit>
#include <cstring>
#include <set>
#include <vector>

#include "model/catalogue.h"
#include "tests/support/child.h"

using namespace QuorvelSettings;

namespace {

// Identifiers whose catalogue rows are expected to be identical. The range is not listed because
// BooleanGroups expects 0 to 1 for every boolean.
struct BoolGroup {
    std::vector<int> ids;
    EQuorvelSettingDevice device;
    EQuorvelSettingClass cls;
    bool def;
    int supported, globalOnly;
};
// Expected rows of long settings. The range is shared by the whole group even where the defaults
// differ per identifier.
struct LongGroup {
    std::vector<int> ids;
    EQuorvelSettingDevice device;
    EQuorvelSettingClass cls;
    std::vector<long> defaults;  // one value for the group, or one per identifier
    int supported, globalOnly;
    long min, max;
};
// Expected rows of float settings. The three values are compared bit by bit, so the sign of a zero
// written here matters.
struct FloatGroup {
    std::vector<int> ids;
    EQuorvelSettingDevice device;
    EQuorvelSettingClass cls;
    float def;
    int supported, globalOnly;
    float min, max;
};
// Expected default of an array or string setting, kept as raw bytes so that one comparison serves
// all element types.
struct ArrayDefault {
    // Counts elements, not bytes: one FloatCouple gives a count of 1 and 8 bytes.
    uint64_t count;
    std::vector<uint8_t> bytes;  // expected contents of the default block
    // Tells a default without any block from an empty one that still has a block, such as a string
    // holding just its terminator.
    bool nullData;
};
// Expected rows of array settings. It carries the type because several array types share this
// table, while each scalar table stands for a single type.
struct ArrayGroup {
    std::vector<int> ids;
    EQuorvelSettingType type;
    EQuorvelSettingDevice device;
    EQuorvelSettingClass cls;
    ArrayDefault def;
    int supported, globalOnly;
};

// The count is 0 but two zero bytes are expected: the block must still hold a wide terminator.
ArrayDefault EmptyText() { return {0, {0, 0}, false}; }
ArrayDefault ZeroBytes(size_t n) { return {n, std::vector<uint8_t>(n), false}; }
// Unlike EmptyText, this expects a null pointer, so there is no content to compare.
ArrayDefault NoElements() { return {0, {}, true}; }
// Copies the bit patterns at four bytes per float: Floats({1.0f}) gives a count of 1 and the bytes
// 00 00 80 3F.
ArrayDefault Floats(std::vector<float> v) {
    ArrayDefault d{v.size(), std::vector<uint8_t>(v.size() * 4), false};
    std::memcpy(d.bytes.data(), v.data(), d.bytes.size());
    return d;
}
// Relies on a FloatCouple being two floats without padding, 8 bytes in all. If the struct grew,
// the byte size here would have to follow.
ArrayDefault Couples(std::vector<FloatCouple> v) {
    ArrayDefault d{v.size(), std::vector<uint8_t>(v.size() * 8), false};
    std::memcpy(d.bytes.data(), v.data(), d.bytes.size());
    return d;
}

// A group splits as soon as one column differs. Identifier 10 stands alone because it is both
// supported and global only. When a row changes in the catalogue, move its identifier to a
// matching group and leave it in no other.
const BoolGroup kBoolGroups[] = {
    {{0, 13, 65, 95, 96, 98, 144, 146, 148, 159, 170, 181}, kQvSetD_Render, kQvSetC_Control, false, 1, 0},
    {{1, 15, 16, 20, 67}, kQvSetD_Capture, kQvSetC_Control, false, 1, 0},
    {{5}, kQvSetD_All, kQvSetC_Monitor, false, 1, 0},
    {{10}, kQvSetD_Render, kQvSetC_Control, false, 1, 1},
    {{11, 97, 143}, kQvSetD_Render, kQvSetC_Control, true, 1, 0},
    {{12}, kQvSetD_Capture, kQvSetC_Control, true, 1, 0},
    {{14, 27, 37, 42, 45, 58, 125, 199}, kQvSetD_Render, kQvSetC_Control, false, 0, 0},
    {{17, 19}, kQvSetD_Capture, kQvSetC_Control, false, 0, 0},
    {{18}, kQvSetD_Capture, kQvSetC_Control, true, 0, 0},
    {{21, 22, 23, 91, 215}, kQvSetD_Render, kQvSetC_Control, false, 0, 1},
    {{26}, kQvSetD_Render, kQvSetC_Control, true, 0, 0},
    {{138, 139}, kQvSetD_VADService, kQvSetC_Control, false, 0, 1},
};
// Most groups give one default for all identifiers. The row starting at 207 gives one for each by
// position, so the order of both lists matters: 212 takes 32, and 213 takes 512, not 64.
// Identifier 9 has the range 0 to 0, which leaves one possible value.
const LongGroup kLongGroups[] = {
    {{4}, kQvSetD_All, kQvSetC_Monitor, {5}, 1, 0, 0, 6},
    {{9}, kQvSetD_All, kQvSetC_Control, {0}, 1, 0, 0, 0},
    {{41}, kQvSetD_Render, kQvSetC_Control, {2}, 0, 0, 0, 3},
    {{94}, kQvSetD_Render, kQvSetC_Monitor, {1}, 0, 1, 1, 257},
    {{99}, kQvSetD_All, kQvSetC_Control, {0}, 1, 0, 0, 2147483647},
    {{100}, kQvSetD_Render, kQvSetC_Control, {1}, 1, 0, 1, 7},
    {{123}, kQvSetD_Render, kQvSetC_Control, {0}, 0, 0, 0, 3},
    {{124}, kQvSetD_Render, kQvSetC_Monitor, {3}, 1, 0, 1, 16000},
    {{134}, kQvSetD_VADService, kQvSetC_Control, {0}, 0, 1, 0, 16},
    {{136}, kQvSetD_VADService, kQvSetC_Monitor, {0}, 0, 1, 0, 16},
    {{145}, kQvSetD_Render, kQvSetC_Control, {24}, 1, 0, 1, 24},
    {{151, 162, 173, 184}, kQvSetD_Render, kQvSetC_Control, {1000}, 1, 0, 10, 24000},
    {{152, 163, 174, 185}, kQvSetD_Render, kQvSetC_Control, {4000}, 1, 0, 10, 24000},
    {{158, 169, 180, 191}, kQvSetD_Render, kQvSetC_Control, {0}, 1, 0, 0, 6},
    {{195, 196, 197}, kQvSetD_PulsegridDisplay, kQvSetC_Control, {0}, 1, 0, 0, 2147483647},
    {{198}, kQvSetD_PulsegridDisplay, kQvSetC_Monitor, {0}, 1, 0, 0, 2147483647},
    {{207, 208, 209, 210, 211, 212, 213, 214}, kQvSetD_Render, kQvSetC_Control, {1, 2, 4, 8, 16, 32, 512, 1024}, 0, 0, 0, 1073741824},
    {{216}, kQvSetD_Render, kQvSetC_Constant, {2}, 1, 1, 0, 16},
    {{217}, kQvSetD_Render, kQvSetC_Control, {0}, 1, 1, 0, 16},
};
// Identifiers 148 to 191 form four blocks of 11 with matching rows, so groups such as 153, 164,
// 175, 186 step by 11. Do not tidy the values: some minimums are above their maximums, the default
// of 192 lies below its minimum, and -0.0f is not the same entry as 0.0f.
const FloatGroup kFloatGroups[] = {
    {{28}, kQvSetD_Render, kQvSetC_Control, 0.065f, 0, 0, 0.0f, 1.0f},
    {{29, 33}, kQvSetD_Render, kQvSetC_Control, 0.1f, 0, 0, 0.0f, 10.0f},
    {{30, 34}, kQvSetD_Render, kQvSetC_Control, 0.4f, 0, 0, 0.0f, 10.0f},
    {{31, 35}, kQvSetD_Render, kQvSetC_Control, -36.0f, 0, 0, 0.0f, -70.0f},
    {{32, 36}, kQvSetD_Render, kQvSetC_Control, -18.0f, 0, 0, 0.0f, -70.0f},
    {{38}, kQvSetD_Render, kQvSetC_Control, 5.0f, 0, 0, 0.0f, 8.0f},
    {{39}, kQvSetD_Render, kQvSetC_Control, 1.0f, 0, 0, 0.0f, 5.0f},
    {{40}, kQvSetD_Render, kQvSetC_Control, 50.0f, 0, 0, 0.0f, 20000.0f},
    {{43}, kQvSetD_Render, kQvSetC_Control, -70.0f, 0, 0, -70.0f, 0.0f},
    {{44}, kQvSetD_Render, kQvSetC_Control, -15.0f, 0, 0, -70.0f, 0.0f},
    {{46}, kQvSetD_Render, kQvSetC_Control, 45.0f, 0, 0, 0.0f, 20000.0f},
    {{47}, kQvSetD_Render, kQvSetC_Control, 0.25f, 0, 0, 0.0f, 1.0f},
    {{48}, kQvSetD_Render, kQvSetC_Control, 3.0f, 0, 0, 0.0f, 12.0f},
    {{49}, kQvSetD_Render, kQvSetC_Control, -3.0f, 1, 0, -36.0f, 0.0f},
    {{50, 51, 52, 53, 54, 55, 56, 57}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, -36.0f, 18.0f},
    {{59, 60}, kQvSetD_Render, kQvSetC_Control, 0.0f, 0, 0, -6.0f, 6.0f},
    {{61}, kQvSetD_Render, kQvSetC_Control, 200.0f, 0, 0, 0.0f, 20000.0f},
    {{62}, kQvSetD_Render, kQvSetC_Control, 8000.0f, 0, 0, 0.0f, 20000.0f},
    {{63}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, 0.0f, 12.0f},
    {{64}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, -66.0f, 0.0f},
    {{66}, kQvSetD_Capture, kQvSetC_Control, 0.0f, 1, 0, -66.0f, 0.0f},
    {{68, 69, 70, 71, 72, 73, 74, 75, 76, 77}, kQvSetD_Render, kQvSetC_Control, 0.0f, 0, 0, -12.0f, 12.0f},
    {{78}, kQvSetD_Capture, kQvSetC_Control, -60.0f, 1, 0, -60.0f, -10.0f},
    {{79}, kQvSetD_Capture, kQvSetC_Control, 1.0f, 1, 0, 0.0f, 1.0f},
    {{80}, kQvSetD_Capture, kQvSetC_Control, 0.065f, 1, 0, 0.0f, 1.0f},
    {{81, 82, 83, 84, 85, 86, 87, 88, 89, 90}, kQvSetD_Render, kQvSetC_Control, 0.0f, 0, 1, -12.0f, 12.0f},
    {{101}, kQvSetD_Render, kQvSetC_Control, -0.0f, 1, 0, -12.0f, 6.0f},
    {{102}, kQvSetD_Render, kQvSetC_Control, 1.0f, 1, 0, 0.0f, 5.0f},
    {{103}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, 0.0f, 2.0f},
    {{106}, kQvSetD_Render, kQvSetC_Control, 90.0f, 1, 0, 0.0f, 180.0f},
    {{107}, kQvSetD_Render, kQvSetC_Control, -90.0f, 1, 0, -180.0f, -0.0f},
    {{108}, kQvSetD_Render, kQvSetC_Control, 30.0f, 1, 0, 15.0f, 70.0f},
    {{109}, kQvSetD_Render, kQvSetC_Control, -30.0f, 1, 0, -70.0f, -15.0f},
    {{110, 111, 116, 117}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, -15.0f, 15.0f},
    {{112}, kQvSetD_Render, kQvSetC_Control, 120.0f, 1, 0, 70.0f, 180.0f},
    {{113}, kQvSetD_Render, kQvSetC_Control, -120.0f, 1, 0, -180.0f, -70.0f},
    {{114}, kQvSetD_Render, kQvSetC_Control, 30.0f, 1, 0, 15.0f, 60.0f},
    {{115}, kQvSetD_Render, kQvSetC_Control, -30.0f, 1, 0, -60.0f, -15.0f},
    {{118}, kQvSetD_Render, kQvSetC_Control, 150.0f, 1, 0, 120.0f, 180.0f},
    {{119}, kQvSetD_Render, kQvSetC_Control, -150.0f, 1, 0, -180.0f, -120.0f},
    {{120}, kQvSetD_Render, kQvSetC_Control, 90.0f, 1, 0, 60.0f, 120.0f},
    {{121}, kQvSetD_Render, kQvSetC_Control, -90.0f, 1, 0, -120.0f, -60.0f},
    {{126, 127, 128, 129, 130, 131, 132, 133}, kQvSetD_Render, kQvSetC_Monitor, -60.0f, 0, 0, -60.0f, 0.0f},
    {{153, 164, 175, 186}, kQvSetD_Render, kQvSetC_Control, -70.0f, 1, 0, -128.0f, 32.0f},
    {{154, 165, 176, 187}, kQvSetD_Render, kQvSetC_Control, 0.0f, 1, 0, -128.0f, 32.0f},
    {{155, 166, 177, 188}, kQvSetD_Render, kQvSetC_Control, -40.0f, 1, 0, -128.0f, 32.0f},
    {{156, 167, 178, 189}, kQvSetD_Render, kQvSetC_Control, 0.2f, 1, 0, 0.0f, 1.0f},
    {{157, 168, 179, 190}, kQvSetD_Render, kQvSetC_Control, 1.0f, 1, 0, 0.1f, 1.3f},
    {{192}, kQvSetD_PulsegridDisplay, kQvSetC_Control, 0.0f, 1, 0, 0.6f, 1.0f},
    {{193, 194}, kQvSetD_PulsegridDisplay, kQvSetC_Control, 0.0f, 1, 0, 0.0f, 1.0f},
    {{200, 201, 202, 203, 204, 205, 206}, kQvSetD_Render, kQvSetC_Control, 0.3f, 0, 0, 0.0f, 10.0f},
};
// The default blocks are built by the helpers above. The last row expects 24 zeroed couples, 192
// bytes, which is why the bank test needs room for 24 elements.
const ArrayGroup kArrayGroups[] = {
    {{2, 3}, kQvSetT_String, kQvSetD_All, kQvSetC_Monitor, EmptyText(), 1, 0},
    {{6}, kQvSetT_ByteArray, kQvSetD_All, kQvSetC_Control, ZeroBytes(16), 1, 0},
    {{7, 8}, kQvSetT_String, kQvSetD_All, kQvSetC_Control, EmptyText(), 1, 0},
    {{24, 25}, kQvSetT_FloatArray, kQvSetD_Render, kQvSetC_Control, Floats({1.0f}), 0, 1},
    {{92}, kQvSetT_FloatCoupleArray, kQvSetD_Render, kQvSetC_Control, Couples({{12000.0f, 0.0f}}), 0, 1},
    {{93}, kQvSetT_FloatCoupleArray, kQvSetD_Render, kQvSetC_Monitor, Couples({{0.0f, 0.0f}}), 0, 1},
    {{104, 105}, kQvSetT_ByteArray, kQvSetD_Render, kQvSetC_Control, ZeroBytes(1), 0, 1},
    {{122}, kQvSetT_ByteArray, kQvSetD_Render, kQvSetC_Control, ZeroBytes(1), 0, 1},
    {{135}, kQvSetT_String, kQvSetD_VADService, kQvSetC_Control, EmptyText(), 0, 1},
    {{137, 140, 141, 142}, kQvSetT_ShortStringArray, kQvSetD_VADService, kQvSetC_Monitor, NoElements(), 0, 1},
    {{147, 150, 161, 172, 183}, kQvSetT_FloatArray, kQvSetD_Render, kQvSetC_Control, Floats({0.0f}), 1, 0},
    {{149, 160, 171, 182}, kQvSetT_FloatCoupleArray, kQvSetD_Render, kQvSetC_Monitor, Couples(std::vector<FloatCouple>(24)), 1, 0},
};

// Plain float equality treats 0.0 and -0.0 as equal; their bits, 0 and 0x80000000, differ.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Checks the columns that every type shares; the callers then check default, minimum and maximum
// in the form that fits the type. The identifier indexes the catalogue without a check, so it must
// lie within 0 to 217. Failures do not stop the caller, and the trace adds the identifier to each
// message.
void ExpectCommon(int id, EQuorvelSettingType type, EQuorvelSettingDevice device, EQuorvelSettingClass cls,
                  int supported, int globalOnly) {
    SCOPED_TRACE(testing::Message() << "setting " << id);
    const SettingTraits& t = kCatalogue[id];
    EXPECT_EQ(t.type, type);
    EXPECT_EQ(t.device, device);
    EXPECT_EQ(t.cls, cls);
    EXPECT_EQ(t.supported, supported);
    EXPECT_EQ(t.globalOnly, globalOnly);
}

}  // namespace

// Gives the group tests their coverage: they visit only listed identifiers, so one missing from
// the tables would otherwise go unchecked. A multiset is needed because a plain set would hide an
// identifier listed twice.
TEST(Catalogue, EveryIdentifierBelongsToExactlyOneGroup) {
    std::multiset<int> seen;
    for (const auto& g : kBoolGroups) seen.insert(g.ids.begin(), g.ids.end());
    for (const auto& g : kLongGroups) seen.insert(g.ids.begin(), g.ids.end());
    for (const auto& g : kFloatGroups) seen.insert(g.ids.begin(), g.ids.end());
    for (const auto& g : kArrayGroups) seen.insert(g.ids.begin(), g.ids.end());
    // Both checks are needed. The size alone would accept one identifier missing and another
    // doubled, and the counts alone would not notice an extra identifier outside the catalogue.
    ASSERT_EQ(seen.size(), 218u);
    for (int i = 0; i < kSettingCount; ++i) EXPECT_EQ(seen.count(i), 1u) << "setting " << i;
}

TEST(Catalogue, BooleanGroups) {
    for (const auto& g : kBoolGroups) {
        for (int id : g.ids) {
            ExpectCommon(id, kQvSetT_Boolean, g.device, g.cls, g.supported, g.globalOnly);
            const SettingTraits& t = kCatalogue[id];
            // A boolean is kept in the first byte of the value, so that byte is compared as a
            // number. A stored true must be exactly 1, not just nonzero.
            EXPECT_EQ(t.def.raw[0], g.def ? 1 : 0) << id;
            EXPECT_EQ(t.min.raw[0], 0) << id;
            EXPECT_EQ(t.max.raw[0], 1) << id;
        }
    }
}

TEST(Catalogue, LongIntGroups) {
    for (const auto& g : kLongGroups) {
        for (size_t k = 0; k < g.ids.size(); ++k) {
            const int id = g.ids[k];
            ExpectCommon(id, kQvSetT_LongInt, g.device, g.cls, g.supported, g.globalOnly);
            const SettingTraits& t = kCatalogue[id];
            // A single default serves the whole group; otherwise position k picks it, so
            // identifier 213 at k = 6 expects 512. With a list that is too short, at() throws and
            // the test fails instead of reading past the end.
            EXPECT_EQ(t.def.l, g.defaults.size() == 1 ? g.defaults[0] : g.defaults.at(k)) << id;
            EXPECT_EQ(t.min.l, g.min) << id;
            EXPECT_EQ(t.max.l, g.max) << id;
        }
    }
}

// Floats compare by bit pattern, so a +0.0 where -0.0 belongs fails.
TEST(Catalogue, FloatGroups) {
    for (const auto& g : kFloatGroups) {
        for (int id : g.ids) {
            ExpectCommon(id, kQvSetT_Float, g.device, g.cls, g.supported, g.globalOnly);
            const SettingTraits& t = kCatalogue[id];
            EXPECT_EQ(Bits(t.def.f), Bits(g.def)) << id;
            EXPECT_EQ(Bits(t.min.f), Bits(g.min)) << id;
            EXPECT_EQ(Bits(t.max.f), Bits(g.max)) << id;
        }
    }
}

TEST(Catalogue, ArrayAndStringGroups) {
    for (const auto& g : kArrayGroups) {
        for (int id : g.ids) {
            ExpectCommon(id, g.type, g.device, g.cls, g.supported, g.globalOnly);
            const SettingTraits& t = kCatalogue[id];
            EXPECT_EQ(t.def.array.count, g.def.count) << id;
            // Compares whether each side is null, since the address of the block itself is of no
            // interest.
            EXPECT_EQ(t.def.array.data == nullptr, g.def.nullData) << id;
            // Rows without a block have nothing to compare. A null where a block was expected has
            // already been reported by the check above, and skipping keeps memcmp from being
            // handed a null pointer.
            if (t.def.array.data) {
                // The length comes from the expected bytes, not from the count, so the terminator
                // of an empty string is compared although its count is 0.
                EXPECT_EQ(std::memcmp(t.def.array.data, g.def.bytes.data(), g.def.bytes.size()), 0) << id;
            }
            // Array settings have no range, so their minimum and maximum are expected to be empty.
            EXPECT_EQ(t.min.array.data, nullptr);
            EXPECT_EQ(t.max.array.count, 0u);
        }
    }
}

// Pins the rows a maintainer might be tempted to correct. Code that uses the catalogue cannot
// assume that the minimum is below the maximum or that a default lies within its range.
TEST(Catalogue, TheOddRowsThatLookWrongButAreRight) {
    // Minimum above maximum on the compressor thresholds and references.
    for (int id : {31, 32, 35, 36}) {
        // With 0 as minimum and -70 as maximum, passing the two straight to std::clamp would break
        // its precondition that the low bound is not above the high one.
        EXPECT_EQ(kCatalogue[id].min.f, 0.0f);
        EXPECT_EQ(kCatalogue[id].max.f, -70.0f);
    }
    // Checked through the bits because a plain comparison with -0.0f would also accept +0.0.
    EXPECT_EQ(Bits(kCatalogue[kQvSet_ReverbGainDB].def.f), 0x80000000u);
    EXPECT_EQ(Bits(kCatalogue[kQvSet_ChannelPositionFrontRight20].max.f), 0x80000000u);
    // The default of 0.0 lies below the minimum of 0.6, so clamping defaults on load would change
    // this setting.
    EXPECT_EQ(kCatalogue[kQvSet_PulsegridOpacity].def.f, 0.0f);
    EXPECT_EQ(kCatalogue[kQvSet_PulsegridOpacity].min.f, 0.6f);
    int constants = 0;
    for (const SettingTraits& t : kCatalogue) constants += t.cls == kQvSetC_Constant;
    EXPECT_EQ(constants, 1);
    EXPECT_EQ(kCatalogue[kQvSet_QuorvelDeviceCount].cls, kQvSetC_Constant);
    // Bytes beyond a scalar value are zero.
    for (const SettingTraits& t : kCatalogue)
        if (!IsArrayType(t.type)) {
            // Array rows are left out because their count and pointer use these bytes. The zeros
            // matter to whole-value comparisons, where leftover bytes would look like a
            // difference. The cast makes a failure print the address of the name, not its text.
            for (int b = 4; b < 16; ++b) EXPECT_EQ(t.def.raw[b], 0) << static_cast<const void*>(t.name);
        }
}

TEST(Catalogue, CountsPerTypeAndFlag) {
    // Indexed directly by the type in each row, so a type at or beyond kQvSetT_NumTypes would
    // write outside the array.
    int perType[kQvSetT_NumTypes] = {};
    int supported = 0, globalOnly = 0;
    for (const SettingTraits& t : kCatalogue) {
        ++perType[t.type];
        // Adding the flags up counts rows only as long as each flag is stored as exactly 0 or 1.
        supported += t.supported;
        globalOnly += t.globalOnly;
    }
    // In the order of the type enumeration. The first three are 42 booleans, 37 longs and 113
    // floats, 192 scalars together; the other five add 26 arrays and strings, which makes 218.
    // Adding a setting means changing one of these and, where its flags are set, the totals below.
    const int expected[kQvSetT_NumTypes] = {42, 37, 113, 6, 7, 5, 4, 4};
    for (int i = 0; i < kQvSetT_NumTypes; ++i) EXPECT_EQ(perType[i], expected[i]) << TypeName(EQuorvelSettingType(i));
    EXPECT_EQ(supported, 118);
    // The two totals overlap: identifiers 10, 216 and 217 are both supported and global only.
    EXPECT_EQ(globalOnly, 35);
}

// The storage names are the enumerator texts: compare every row with the type library
// compiled from the IDL, which the generated header also comes from.
TEST(Catalogue, NamesMatchTheTypeLibraryEnumerators) {
    ITypeLib* lib = nullptr;
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    ASSERT_EQ(LoadTypeLibEx(qvtest::BesideSelf(L"QuorvelSettingsIPC.tlb").c_str(), REGKIND_NONE, &lib), S_OK);
    ITypeInfo* info = nullptr;
    UINT index = 0;
    bool found = false;
    // Looks for the enumeration by name, so its position in the library is free to change. The
    // loop stops at the first match, and index is meaningful only when found is true.
    for (UINT i = 0; i < lib->GetTypeInfoCount() && !found; ++i) {
        BSTR name = nullptr;
        lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr);
        found = name && wcscmp(name, L"EQuorvelSetting") == 0;
        if (found) index = i;
        // The name returned by GetDocumentation belongs to the caller, so it is freed on every
        // pass, match or not. SysFreeString accepts a null.
        SysFreeString(name);
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(lib->GetTypeInfo(index, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // 218 settings plus the closing kQvSet_NumSettings.
    EXPECT_EQ(attr->cVars, 219);
    for (UINT v = 0; v < attr->cVars; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
        BSTR name = nullptr;
        UINT got = 0;
        info->GetNames(var->memid, &name, 1, &got);
        // Members of an enumeration are constants, so the description carries the value itself.
        // The row is picked by this value and not by the loop position, so the order of members in
        // the library does not matter.
        const long value = var->lpvarValue->lVal;
        if (value < kSettingCount) {
            EXPECT_STREQ(name, kCatalogue[value].name);
            // Checks the way back as well: looking the name up must give the same identifier.
            EXPECT_EQ(FindSettingByName(name), value);
        } else {
            EXPECT_STREQ(name, L"kQvSet_NumSettings");
        }
        SysFreeString(name);
        info->ReleaseVarDesc(var);
    }
    // The attributes go back to the type info that handed them out, so this has to come before
    // that interface is released.
    info->ReleaseTypeAttr(attr);
    info->Release();
    lib->Release();
}
