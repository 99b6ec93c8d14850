// Change flags: the three flag values byte for byte, which settings raise
// which flag, reads consuming flags, odd lengths and types of the flag values.
#include <windows.h>

#include "store/change_flags.h"
#include "store/registry_object.h"
#include "store_fixture.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

// Checks the three registry values that record modified settings, one bit per setting number, by
// comparing their raw bytes with the store's answers. Tests that go through the store write or
// read a setting with Store() and then query ModifiedRender, ModifiedCapture or ModifiedMonitor
// directly in Scratch(). Others plant raw values there and call ReadFlagValue or WriteFlagValue,
// so the encoding is tested apart from the store. The in-memory bank is compared with the registry
// too, since a write has to leave both with the same set of bits.
class ChangeFlags : public StoreTest {
protected:
    // Existence of a flag value is itself a result in the catalogue test, so the three values must
    // be gone before the next setting is written.
    void DeleteFlags() {
        DeleteValue(Scratch(), kModifiedRenderValue);
        DeleteValue(Scratch(), kModifiedCaptureValue);
        DeleteValue(Scratch(), kModifiedMonitorValue);
    }
};

TEST_F(ChangeFlags, CaptureControlWriteCreatesOnlyModifiedCapture) {
    ASSERT_EQ(Store().WriteBool(kQvSet_QuorvelCaptureState, true), kResult_NoError);
    RawValue capture = QueryRaw(Scratch(), kModifiedCaptureValue);
    ASSERT_TRUE(capture.exists());
    EXPECT_EQ(capture.type, static_cast<DWORD>(REG_BINARY));
    // 28 bytes are seven 32-bit words, 224 bits, enough for the settings 0 to 217. Setting n sits
    // in byte n / 8 at bit n % 8, so setting 12 is byte 1, bit 4, which is 0x10.
    std::vector<uint8_t> expected(28, 0);
    expected[1] = 0x10;  // setting 12: bit 12 of word 0
    EXPECT_EQ(capture.bytes, expected) << Hex(capture.bytes);
    // A write creates only the flag value of its own device. The other two stay absent rather than
    // appearing with zero bits.
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedRenderValue).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedMonitorValue).status, ERROR_FILE_NOT_FOUND);
}

TEST_F(ChangeFlags, MonitorFlagsOfSourceAudioMaskAndStreamVisibility) {
    ASSERT_EQ(Store().WriteLong(kQvSet_SourceAudioMask, 5), kResult_NoError);
    RawValue monitor = QueryRaw(Scratch(), kModifiedMonitorValue);
    ASSERT_EQ(monitor.bytes.size(), 28u);
    // Bytes 12 to 15 hold word 3, lowest byte first. Bit 28 of that word is setting 3 * 32 + 28 =
    // 124, which puts 0x10 in the last of the four bytes.
    EXPECT_EQ(std::vector<uint8_t>(monitor.bytes.begin() + 12, monitor.bytes.begin() + 16),
              (std::vector<uint8_t>{0, 0, 0, 0x10}));  // bit 28 of word 3
    EXPECT_EQ(monitor.bytes, FlagBytes({kQvSet_SourceAudioMask})) << Hex(monitor.bytes);

    ASSERT_EQ(Store().WriteBool(kQvSet_StreamVisibility, false), kResult_NoError);  // false raises it too
    monitor = QueryRaw(Scratch(), kModifiedMonitorValue);
    // 0x20 is bit 5 of byte 0, so this is setting 5. The full comparison below shows that the
    // second write kept the bit of the first.
    EXPECT_EQ(monitor.bytes[0], 0x20);
    EXPECT_EQ(monitor.bytes, FlagBytes({kQvSet_StreamVisibility, kQvSet_SourceAudioMask}));
    EXPECT_FALSE(QueryRaw(Scratch(), kModifiedRenderValue).exists());
    EXPECT_FALSE(QueryRaw(Scratch(), kModifiedCaptureValue).exists());
}

TEST_F(ChangeFlags, ReadsConsumeControlFlagsButNotMonitorFlags) {
    ASSERT_EQ(Store().WriteLong(kQvSet_SourceAudioMask, 5), kResult_NoError);
    // Both capture flags are raised before either is read, so the next checks can tell clearing
    // one bit from clearing the whole value.
    ASSERT_EQ(Store().WriteBool(kQvSet_QuorvelCaptureState, false), kResult_NoError);
    ASSERT_EQ(Store().WriteFloat(kQvSet_CaptureVolumeSupportDB, -1.0f), kResult_NoError);
    long l;
    ASSERT_EQ(Store().ReadLong(kQvSet_SourceAudioMask, l, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedMonitorValue).bytes, FlagBytes({kQvSet_SourceAudioMask}));
    bool b;
    ASSERT_EQ(Store().ReadBool(kQvSet_QuorvelCaptureState, b, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedCaptureValue).bytes, FlagBytes({kQvSet_CaptureVolumeSupportDB}));
    EXPECT_EQ(Store().ClearModified(kQvSet_CaptureVolumeSupportDB), kResult_NoError);
    // Clearing the last bit leaves the value in place with zero bytes. It is not deleted.
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedCaptureValue).bytes, FlagBytes({}));
    // ClearModified of a Monitor setting leaves its flag to the per-instance watchers.
    EXPECT_EQ(Store().ClearModified(kQvSet_SourceAudioMask), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedMonitorValue).bytes, FlagBytes({kQvSet_SourceAudioMask}));
}

TEST_F(ChangeFlags, UnsupportedRenderControlWriteClearsItsBit) {
    // With two bits preset, the test separates three outcomes: the unsupported write must clear
    // its own bit, must not raise it, and must leave SourceGainDB alone.
    const std::vector<uint8_t> preset = FlagBytes({kQvSet_EQState, kQvSet_SourceGainDB});
    SetRaw(Scratch(), kModifiedRenderValue, REG_BINARY, preset.data(), 28);
    EXPECT_EQ(Store().WriteBool(kQvSet_EQState, true), kResult_NotSupported);
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedRenderValue).bytes, FlagBytes({kQvSet_SourceGainDB}));
}

// Which settings raise which flag: every setting of the catalogue, written into a key
// without flag values, against the flag rules by device, class and `supported`.
TEST_F(ChangeFlags, WhichSettingsRaiseWhichFlag) {
    // The expectations in the loop come from the catalogue itself, so a catalogue without flagged
    // settings would satisfy them. These counters catch that after the loop.
    int rendered = 0, captured = 0, monitored = 0;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = kCatalogue[i];
        SCOPED_TRACE(Narrow(NameOf(i)));
        DeleteFlags();
        WriteAny(Store(), i);
        const RawValue render = QueryRaw(Scratch(), kModifiedRenderValue);
        const RawValue capture = QueryRaw(Scratch(), kModifiedCaptureValue);
        const RawValue monitor = QueryRaw(Scratch(), kModifiedMonitorValue);
        const bool control = t.cls == kQvSetC_Control;
        const bool flagsRender = control && t.device == kQvSetD_Render;
        const bool flagsCapture = control && t.device == kQvSetD_Capture;
        // The Monitor class is the exception: only these two settings raise a flag. Other Monitor
        // settings do not even create the value.
        const bool flagsMonitor = t.cls == kQvSetC_Monitor && t.supported &&
                                  (i == kQvSet_StreamVisibility || i == kQvSet_SourceAudioMask);
        // For control settings the flag value appears whether or not the setting is supported.
        // `supported` decides only if the bit is set in it, so an unsupported write leaves 28 zero
        // bytes.
        EXPECT_EQ(render.exists(), flagsRender);
        EXPECT_EQ(capture.exists(), flagsCapture);
        EXPECT_EQ(monitor.exists(), flagsMonitor);
        if (flagsRender) {
            EXPECT_EQ(render.bytes, t.supported ? FlagBytes({i}) : FlagBytes({}));
        }
        if (flagsCapture) {
            EXPECT_EQ(capture.bytes, t.supported ? FlagBytes({i}) : FlagBytes({}));
        }
        if (flagsMonitor) {
            EXPECT_EQ(monitor.bytes, FlagBytes({i}));
        }
        rendered += flagsRender && t.supported;
        captured += flagsCapture && t.supported;
        monitored += flagsMonitor;

        // A read consumes Render and Capture flags only.
        ReadAny(Store(), i);
        if (flagsRender) {
            EXPECT_EQ(QueryRaw(Scratch(), kModifiedRenderValue).bytes, FlagBytes({}));
        }
        if (flagsCapture) {
            EXPECT_EQ(QueryRaw(Scratch(), kModifiedCaptureValue).bytes, FlagBytes({}));
        }
        // The Monitor bit must outlive the read, unlike the two above.
        if (flagsMonitor) {
            EXPECT_EQ(QueryRaw(Scratch(), kModifiedMonitorValue).bytes, FlagBytes({i}));
        }
    }
    // Loose lower bounds let the catalogue grow without touching the test, while the Monitor count
    // is exact because the rule above names its two settings.
    EXPECT_GT(rendered, 50);
    EXPECT_GT(captured, 5);
    EXPECT_EQ(monitored, 2);
}

TEST_F(ChangeFlags, SetModifiedMirrorsTheRegistrySetIntoTheBank) {
    // A bit another process set survives and reaches the bank with ours.
    const std::vector<uint8_t> preset = FlagBytes({kQvSet_RenderBatchWriteState});
    // This goes straight into the registry, so the store's bank does not know the bit until the
    // next flagged write reads the value back.
    SetRaw(Scratch(), kModifiedRenderValue, REG_BINARY, preset.data(), 28);
    // The write must merge: read the registry set, add its own bit, store the union and copy that
    // union into the bank. Setting only its own bit in the bank would lose the preset one.
    ASSERT_EQ(Store().WriteFloat(kQvSet_SourceGainDB, 0.0f), kResult_NoError);
    SettingSelection expected;
    expected.set(kQvSet_RenderBatchWriteState).set(kQvSet_SourceGainDB);
    EXPECT_EQ(Store().Bank().Modified(kQvSetD_Render, kQvSetC_Control), expected);
    // -1 is no setting number, so a call that left `first` alone would be noticed.
    EQuorvelSetting first = S(-1);
    EXPECT_EQ(Store().FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_NoError);
    EXPECT_EQ(first, kQvSet_RenderBatchWriteState);
    bool b;
    // Reading the setting that was found clears its bit, which moves the next search on to
    // SourceGainDB. Find, read, find again drains the set.
    ASSERT_EQ(Store().ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_NoError);
    ASSERT_EQ(Store().FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_NoError);
    EXPECT_EQ(first, kQvSet_SourceGainDB);
    float f;
    ASSERT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    ASSERT_EQ(Store().FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_NoError);
    // An empty set is no error: the call succeeds and kQvSet_NumSettings means nothing was found.
    // Callers have to test the setting and not the result code.
    EXPECT_EQ(first, kQvSet_NumSettings);
}

TEST_F(ChangeFlags, FindFirstModifiedOutOfRangeAnswers218) {
    // Setting 0 is a valid answer, so it must be overwritten. A device or class out of range is
    // treated like an empty set and not refused.
    EQuorvelSetting first = S(0);
    EXPECT_EQ(Store().FindFirstModified(static_cast<EQuorvelSettingDevice>(6), kQvSetC_Control, first),
              kResult_NoError);
    EXPECT_EQ(first, kQvSet_NumSettings);
    first = S(0);
    EXPECT_EQ(Store().FindFirstModified(kQvSetD_Render, static_cast<EQuorvelSettingClass>(3), first),
              kResult_NoError);
    EXPECT_EQ(first, kQvSet_NumSettings);
}

TEST_F(ChangeFlags, ShortAndLongFlagValues) {
    // 16 bytes: its 128 bits, then zeros.
    std::vector<uint8_t> sixteen(16, 0);
    sixteen[0] = 0x01;   // bit 0
    // 15 * 8 + 7 = 127, the last bit a 16-byte value can hold.
    sixteen[15] = 0x80;  // bit 127
    SetRaw(Scratch(), kModifiedRenderValue, REG_BINARY, sixteen.data(), 16);
    SettingSelection bits;
    // Bit 200 lies beyond the 16 bytes. It must be gone afterwards, as a read replaces the
    // caller's set and does not add to it.
    bits.set(200);
    ASSERT_EQ(ReadFlagValue(Scratch(), kModifiedRenderValue, bits), kResult_NoError);
    SettingSelection expected;
    expected.set(0).set(127);
    EXPECT_EQ(bits, expected);

    // 40 bytes: the first 224 bits only (bits 218-223 do not exist in the set).
    std::vector<uint8_t> forty(40, 0xff);
    SetRaw(Scratch(), kModifiedCaptureValue, REG_BINARY, forty.data(), 40);
    bits.reset();
    ASSERT_EQ(ReadFlagValue(Scratch(), kModifiedCaptureValue, bits), kResult_NoError);
    EXPECT_TRUE(bits.all());
    forty.assign(40, 0);
    // 27 * 8 + 1 = 217, the last setting.
    forty[27] = 0x02;  // bit 217
    forty[28] = 0xff;  // beyond the 28 bytes: ignored
    forty[39] = 0xff;
    SetRaw(Scratch(), kModifiedCaptureValue, REG_BINARY, forty.data(), 40);
    ASSERT_EQ(ReadFlagValue(Scratch(), kModifiedCaptureValue, bits), kResult_NoError);
    expected.reset();
    expected.set(217);
    EXPECT_EQ(bits, expected);

    // The next write puts back exactly 28 bytes with the bits it read.
    ASSERT_EQ(Store().WriteBool(kQvSet_CaptureBatchWriteState, true), kResult_NoError);
    // The 40-byte value shrinks to 28 bytes, and bit 217 survives beside the new one.
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedCaptureValue).bytes, FlagBytes({kQvSet_CaptureBatchWriteState, 217}));
    ASSERT_EQ(Store().WriteBool(kQvSet_RenderBatchWriteState, false), kResult_NoError);
    // The 16-byte value grows to 28 bytes. The result holds only 0 and 127, so the bit this write
    // raises was already one of them.
    EXPECT_EQ(QueryRaw(Scratch(), kModifiedRenderValue).bytes, FlagBytes({0, 127}));

    // An empty REG_BINARY reads as no bits.
    SetRaw(Scratch(), kModifiedMonitorValue, REG_BINARY, nullptr, 0);
    // The set starts full, so none() can only hold if the read cleared it.
    bits.set();
    ASSERT_EQ(ReadFlagValue(Scratch(), kModifiedMonitorValue, bits), kResult_NoError);
    EXPECT_TRUE(bits.none());
}

TEST_F(ChangeFlags, FlagValueOfAnotherTypeIsInvalid) {
    // The type decides before the content: a DWORD of 1 is not taken as a set with bit 0.
    SetDword(Scratch(), kModifiedRenderValue, 1);
    SettingSelection bits;
    EXPECT_EQ(ReadFlagValue(Scratch(), kModifiedRenderValue, bits), kResult_InvalidParameter);
    const uint8_t longDword[40] = {};
    SetRaw(Scratch(), kModifiedCaptureValue, REG_DWORD, longDword, 40);  // longer than 28 as well
    EXPECT_EQ(ReadFlagValue(Scratch(), kModifiedCaptureValue, bits), kResult_InvalidParameter);
    // A typed read of a flagged setting reads its value but answers SetModified's
    // kResult_InvalidParameter.
    ASSERT_EQ(RegSetValueExW(Scratch(), L"kQvSet_SourceGainDB", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>("\0\0\xc0\x3f"), 4),
              ERROR_SUCCESS);
    float f = 0;
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_InvalidParameter);
    // The output is filled although the call reports an error, so here the error does not mean
    // that there is no value.
    EXPECT_EQ(f, 1.5f);
    RawValue render = QueryRaw(Scratch(), kModifiedRenderValue);
    EXPECT_EQ(render.type, static_cast<DWORD>(REG_DWORD));  // left unchanged
    EXPECT_EQ(render.dword(), 1u);
    // A typed write still succeeds: the flag failure is not its result.
    EXPECT_EQ(Store().WriteFloat(kQvSet_SourceGainDB, 2.0f), kResult_NoError);
}

TEST_F(ChangeFlags, MissingValuesAndDeletedKeys) {
    SettingSelection bits;
    bits.set(3);
    EXPECT_EQ(ReadFlagValue(Scratch(), kModifiedRenderValue, bits), kResult_NotFound);
    EXPECT_TRUE(bits.test(3));  // untouched on failure
    // The handle stays open after its key is deleted. Windows then fails operations on it, and
    // that case has its own result, apart from a missing value (kResult_NotFound).
    UniqueHkey doomed = CreateSubKey(Scratch(), L"Doomed");
    ASSERT_EQ(RegDeleteKeyW(Scratch(), L"Doomed"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFlagValue(doomed.get(), kModifiedRenderValue, bits), kResult_Unavailable);
    EXPECT_EQ(WriteFlagValue(doomed.get(), kModifiedRenderValue, bits), kResult_Unavailable);
    // Without a key handle the answer depends on the direction: CannotRead for a read, CannotWrite
    // for a write.
    EXPECT_EQ(ReadFlagValue(nullptr, kModifiedRenderValue, bits), kResult_CannotRead);
    EXPECT_EQ(WriteFlagValue(nullptr, kModifiedRenderValue, bits), kResult_CannotWrite);
}

TEST_F(ChangeFlags, WriteFlagValueWritesSevenLittleEndianWords) {
    SettingSelection bits;
    // The bits are spread over words 0, 1, 3 and 6, so a swapped word or byte order would show.
    // For example, 33 is bit 1 of word 1, and 217 is 6 * 32 + 25.
    bits.set(0).set(33).set(100).set(217);
    ASSERT_EQ(WriteFlagValue(Scratch(), L"Flags", bits), kResult_NoError);
    RawValue v = QueryRaw(Scratch(), L"Flags");
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(v.bytes, FlagBytes({0, 33, 100, 217}));
    EXPECT_EQ(v.bytes[4], 0x02);   // bit 1 of word 1
    EXPECT_EQ(v.bytes[27], 0x02);  // bit 25 of word 6
    SettingSelection back;
    ASSERT_EQ(ReadFlagValue(Scratch(), L"Flags", back), kResult_NoError);
    EXPECT_EQ(back, bits);
}

TEST_F(ChangeFlags, ResetModifiedFlagsWritesThreeEmptySets) {
    // One flag is raised first so that the reset has something to clear. The other two values do
    // not exist yet, and the reset must create them.
    ASSERT_EQ(Store().WriteBool(kQvSet_QuorvelCaptureState, true), kResult_NoError);
    EXPECT_EQ(Store().ResetModifiedFlags(), kResult_NoError);
    for (const wchar_t* name : {kModifiedRenderValue, kModifiedCaptureValue, kModifiedMonitorValue}) {
        RawValue v = QueryRaw(Scratch(), name);
        EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY)) << Narrow(name);
        EXPECT_EQ(v.bytes, FlagBytes({})) << Narrow(name);
    }
}

}  // namespace
