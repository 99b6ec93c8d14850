// Settings bank: typed reads and writes, modified bits, capacity answers and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/bank.h"

using namespace QuorvelSettings;

namespace {

// Reads every flagged setting of a set until none is left, returning the order seen.
std::vector<int> DrainModified(CSettingsBank& bank, EQuorvelSettingDevice d, EQuorvelSettingClass c) {
    std::vector<int> order;
    // The search takes no starting point, so the loop advances only because each setting found is
    // unmarked before the next search. Without the MarkModified call the same setting would come
    // back forever. kQvSet_NumSettings is the answer once nothing is flagged.
    for (EQuorvelSetting s = bank.FindFirstModified(d, c); s != kQvSet_NumSettings; s = bank.FindFirstModified(d, c)) {
        order.push_back(s);
        bank.MarkModified(s, false);
    }
    return order;
}

}  // namespace

// A read clears the bit, so after the first flagged setting has been read the same search answers
// with the next one. The second half counts the flags of a bank nobody has touched.
TEST(Bank, FreshBankReportsEverySupportedSettingModified) {
    CSettingsBank bank;
    EXPECT_EQ(bank.FindFirstModified(kQvSetD_Render, kQvSetC_Control), kQvSet_RenderBatchWriteState);
    // Starts as the opposite of the expected value, so the check below passes only if the read
    // really stored false.
    bool v = true;
    ASSERT_EQ(bank.RWOperation(kQvSet_RenderBatchWriteState, v, false), kResult_NoError);
    EXPECT_FALSE(v);
    EXPECT_EQ(bank.FindFirstModified(kQvSetD_Render, kQvSetC_Control), kQvSet_ExpertState);

    CSettingsBank other;
    int flagged = 0;
    // A setting has one device and one class, so going through all the pairs counts each flagged
    // setting once. The total is the same 118 that the catalogue test CountsPerTypeAndFlag
    // expects.
    for (int d = 0; d < kQvSetD_NumDevices; ++d)
        for (int c = 0; c < kQvSetC_NumClasses; ++c) flagged += static_cast<int>(DrainModified(other, EQuorvelSettingDevice(d), EQuorvelSettingClass(c)).size());
    EXPECT_EQ(flagged, 118);  // every supported setting, none other
}

TEST(Bank, FindFirstModifiedOutOfRange) {
    CSettingsBank bank;
    // One argument at a time leaves its range while the other stays valid. The answer is the value
    // that also means nothing is flagged, so a caller cannot tell the two cases apart.
    EXPECT_EQ(bank.FindFirstModified(EQuorvelSettingDevice(6), kQvSetC_Control), kQvSet_NumSettings);
    EXPECT_EQ(bank.FindFirstModified(kQvSetD_Render, EQuorvelSettingClass(3)), kQvSet_NumSettings);
    EXPECT_EQ(bank.FindFirstModified(EQuorvelSettingDevice(-1), kQvSetC_Control), kQvSet_NumSettings);
}

// Scalar writes compare bit patterns: rewriting the held value keeps the bit clear, and
// 0.0 over -0.0 counts as a change.
TEST(Bank, ScalarModifiedBitsFollowBitPatterns) {
    struct Case {
        const char* what;
        EQuorvelSetting setting;
        float write;
        bool expectModified;
    } cases[] = {
        {"same value", kQvSet_SourceGainDB, -3.0f, false},
        {"+0.0 over default -0.0", kQvSet_ReverbGainDB, 0.0f, true},
        {"-0.0 over default -0.0", kQvSet_ReverbGainDB, -0.0f, false},
        {"new value", kQvSet_SourceGainDB, -6.0f, true},
    };
    for (const Case& c : cases) {
        // A new bank for each case brings the defaults back as held values, which the table relies
        // on: kQvSet_SourceGainDB must hold -3.0 for the "same value" row, and kQvSet_ReverbGainDB
        // must hold -0.0.
        CSettingsBank bank;
        float held;
        ASSERT_EQ(bank.RWOperation(c.setting, held, false), kResult_NoError) << c.what;  // clears the bit
        float v = c.write;
        ASSERT_EQ(bank.RWOperation(c.setting, v, true), kResult_NoError) << c.what;
        EXPECT_EQ(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(c.setting), c.expectModified) << c.what;
    }
    CSettingsBank bank;
    long l = 0;
    ASSERT_EQ(bank.RWOperation(kQvSet_ReverbId, l, false), kResult_NoError);
    l = 7;
    ASSERT_EQ(bank.RWOperation(kQvSet_ReverbId, l, true), kResult_NoError);
    long back = 0;
    // Nothing here has read kQvSet_ApplicationContextGUID, so its bit from construction is still
    // set: the accesses to kQvSet_ReverbId did not clear it.
    EXPECT_EQ(bank.FindFirstModified(kQvSetD_All, kQvSetC_Control), kQvSet_ApplicationContextGUID);
    ASSERT_EQ(bank.RWOperation(kQvSet_ReverbId, back, false), kResult_NoError);
    EXPECT_EQ(back, 7);
}

TEST(Bank, ContainerWritesAlwaysSetTheBit) {
    CSettingsBank bank;
    float held[1];
    FloatArray read{held, 1};
    // This read clears the bit set at construction, so the check after the write can only see what
    // the write did.
    ASSERT_EQ(bank.RWOperation(kQvSet_PulsegridGainBiquadCoef, read, false), kResult_NoError);
    EXPECT_FALSE(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(kQvSet_PulsegridGainBiquadCoef));
    // The held default is one element of 0.0, so this write changes no value and the bit is still
    // set. Scalars are compared before the bit is set; containers are not.
    float same[1] = {0.0f};
    FloatArray write{same, 1};
    ASSERT_EQ(bank.RWOperation(kQvSet_PulsegridGainBiquadCoef, write, true), kResult_NoError);
    EXPECT_TRUE(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(kQvSet_PulsegridGainBiquadCoef));
}

TEST(Bank, ArrayCapacityAnswers) {
    CSettingsBank bank;
    // The 7.0 filler differs from the zeros held by the setting, which shows whether a read copied
    // anything.
    std::vector<FloatCouple> buffer(24, FloatCouple{7.0f, 7.0f});
    // Room for 10 elements against 24 held: the read is refused as a whole and count is raised to
    // the size needed, so a caller can allocate and ask again.
    FloatCoupleArray small{buffer.data(), 10};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridBloc1Bars, small, false), kResult_OutOfBounds);
    EXPECT_EQ(small.count, 24u);
    EXPECT_EQ(buffer[0].first, 7.0f) << "nothing copied on 18";
    FloatCoupleArray fits{buffer.data(), 24};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridBloc1Bars, fits, false), kResult_NoError);
    EXPECT_EQ(buffer[23].second, 0.0f);

    // Growing and shrinking a float array keeps its contents exact.
    std::vector<float> big(300);
    // Halves up to 149.5 are exact in a float, so the whole vectors can be compared with plain
    // equality.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i) * 0.5f;
    FloatArray w{big.data(), big.size()};
    ASSERT_EQ(bank.RWOperation(kQvSet_PulsegridBloc2BiquadCoef, w, true), kResult_NoError);
    std::vector<float> out(300);
    FloatArray r{out.data(), out.size()};
    ASSERT_EQ(bank.RWOperation(kQvSet_PulsegridBloc2BiquadCoef, r, false), kResult_NoError);
    EXPECT_EQ(out, big);
    // A null pointer is accepted for a write when the count is 0, and it empties the array. With a
    // nonzero count it is refused, as RefusalsAndTheirDiagnostics shows.
    FloatArray empty{nullptr, 0};
    ASSERT_EQ(bank.RWOperation(kQvSet_PulsegridBloc2BiquadCoef, empty, true), kResult_NoError);
    // With zero elements held, a null buffer of size 0 is large enough and the read succeeds. An
    // empty string answers the same probe with kResult_OutOfBounds.
    FloatArray probe{nullptr, 0};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridBloc2BiquadCoef, probe, false), kResult_NoError);
    EXPECT_EQ(probe.count, 0u);
}

TEST(Bank, StringCapacityAnswers) {
    CSettingsBank bank;
    wchar_t five[] = L"abcde";
    // The count leaves out the terminator: 5 for an array of 6 characters.
    TcharArray w{five, 5};
    ASSERT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, w, true), kResult_NoError);

    // One element more than the count of 8 passed below, because the terminator is not part of the
    // count.
    wchar_t room[9];
    // With the '#' filler in place, the string comparison matches only if the read wrote the
    // terminator after the five characters.
    std::wmemset(room, L'#', 9);
    TcharArray big{room, 8};
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, big, false), kResult_NoError);
    EXPECT_EQ(big.count, 8u) << "the caller's count stays on success";
    EXPECT_STREQ(room, L"abcde");
    TcharArray small{room, 4};
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, small, false), kResult_OutOfBounds);
    EXPECT_EQ(small.count, 5u);
    // A null string buffer is answered with the needed length even though the count claims ample
    // room. Byte arrays answer a null buffer with kResult_NullPointer instead.
    TcharArray null{nullptr, 100};
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, null, false), kResult_OutOfBounds);
    EXPECT_EQ(null.count, 5u);

    // An empty string over an empty held string copies just the terminator.
    CSettingsBank fresh;
    wchar_t terminator[] = L"";
    TcharArray e{terminator, 0};
    EXPECT_EQ(fresh.RWOperation(kQvSet_StreamApplicationName, e, true), kResult_NoError);
}

TEST(Bank, RefusalsAndTheirDiagnostics) {
    CSettingsBank bank;
    float f = 1.0f;
    // Type mismatch: 26 and no copy.
    EXPECT_EQ(bank.RWOperation(kQvSet_RenderMute, f, false), kResult_NotSupported);
    EXPECT_EQ(f, 1.0f);
    // Not supported, and identifiers outside 0-217: 26 with nothing touched.
    EXPECT_EQ(bank.RWOperation(kQvSet_EQState, f, true), kResult_NotSupported);
    // The values just outside each end, then the largest and the smallest int. A range check that
    // tested only the upper bound on a signed value would let -1 and 0x80000000 through.
    for (int id : {-1, 218, 0x7fffffff, static_cast<int>(0x80000000)}) {
        long l = 5;
        EXPECT_EQ(bank.RWOperation(static_cast<EQuorvelSetting>(id), l, true), kResult_NotSupported) << id;
        EXPECT_EQ(bank.RWOperation(static_cast<EQuorvelSetting>(id), l, false), kResult_NotSupported) << id;
        EXPECT_EQ(l, 5);
        bank.MarkModified(static_cast<EQuorvelSetting>(id), true);  // ignored, never indexes
    }
    // Containers that cannot be honoured are refused, never overrun.
    FloatArray nullData{nullptr, 3};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridGainBiquadCoef, nullData, true), kResult_NullPointer);
    // The largest 64-bit count: times four bytes per float it no longer fits in 64 bits. Only one
    // float stands behind the pointer, so the refusal has to come before any copying.
    FloatArray hugeCount{reinterpret_cast<float*>(&f), ~0ull};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridGainBiquadCoef, hugeCount, true), kResult_OutOfMemory);
    float one[1];
    FloatArray kept{one, 1};
    EXPECT_EQ(bank.RWOperation(kQvSet_PulsegridGainBiquadCoef, kept, false), kResult_NoError) << "old value intact";
    ByteArray bytesNull{nullptr, 16};
    EXPECT_EQ(bank.RWOperation(kQvSet_ApplicationContextGUID, bytesNull, false), kResult_NullPointer);
    EXPECT_EQ(bank.RWOperation(kQvSet_ApplicationContextGUID, bytesNull, true), kResult_NullPointer);
}

// A string or byte-array write whose block cannot be allocated has already released the
// old block: the cell is left empty, and later reads, writes and the destructor handle it.
TEST(Bank, CellsLeftEmptyByAFailedAllocation) {
    CSettingsBank bank;
    wchar_t text[] = L"abc";
    // Only four characters stand behind this pointer, so the test depends on the allocation
    // failing before the copy starts. At two bytes per character the request is 2^51 bytes, beyond
    // the 2^47 bytes of a usual 64-bit Windows process.
    TcharArray huge{text, 1ull << 50};  // a block no heap can give
    ASSERT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, huge, true), kResult_OutOfMemory);
    wchar_t room[8];
    std::wmemset(room, L'#', 8);
    TcharArray read{room, 7};
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, read, false), kResult_NoError);
    EXPECT_STREQ(room, L"") << "an empty cell reads as the empty string";
    // Even an empty string needs room for its terminator, so this probe fails while the needed
    // count is 0. Callers have to go by the result code, not by the count.
    TcharArray probe{nullptr, 0};
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, probe, false), kResult_OutOfBounds);
    EXPECT_EQ(probe.count, 0u);
    TcharArray again{text, 3};
    ASSERT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, again, true), kResult_NoError);
    // The read argument can be used again as it is, because a successful string read leaves its
    // count at 7.
    EXPECT_EQ(bank.RWOperation(kQvSet_SavedApplicationName, read, false), kResult_NoError);
    EXPECT_STREQ(room, L"abc");

    uint8_t one = 1;
    ByteArray hugeBytes{&one, 1ull << 50};
    ASSERT_EQ(bank.RWOperation(kQvSet_ApplicationContextGUID, hugeBytes, true), kResult_OutOfMemory);
    uint8_t guid[16];
    // Byte arrays differ from strings here: a successful read replaces the caller's count, from 16
    // down to the 0 bytes held.
    ByteArray readBytes{guid, 16};
    EXPECT_EQ(bank.RWOperation(kQvSet_ApplicationContextGUID, readBytes, false), kResult_NoError);
    EXPECT_EQ(readBytes.count, 0u);
}

// A type mismatch recomputes the bit: reads clear it, writes set it when the bytes differ.
TEST(Bank, TypeMismatchStillRecomputesTheBit) {
    CSettingsBank bank;
    EXPECT_TRUE(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(kQvSet_RenderMute));
    // Reading a boolean through a float is refused, yet the bit is cleared all the same, so a
    // refused read still uses up the pending change.
    float f = 0.0f;
    EXPECT_EQ(bank.RWOperation(kQvSet_RenderMute, f, false), kResult_NotSupported);
    EXPECT_FALSE(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(kQvSet_RenderMute));
    // 1.0f has the bits 0x3F800000, stored in memory as 00 00 80 3F. The first byte equals that of
    // the held false, so the difference is found only by comparing past it.
    f = 1.0f;
    EXPECT_EQ(bank.RWOperation(kQvSet_RenderMute, f, true), kResult_NotSupported);
    EXPECT_TRUE(bank.Modified(kQvSetD_Render, kQvSetC_Control).test(kQvSet_RenderMute));
    bool b = false;
    EXPECT_EQ(bank.RWOperation(kQvSet_RenderMute, b, false), kResult_NoError);
    EXPECT_FALSE(b) << "the held value was not changed by the mismatched write";
}
