// Copies between keys, the settings key stores' forwarding and LoadGlobalProfile,
// and the registry object's settings-file operations (a failed load changes nothing).
#include <windows.h>

#include <string>

#include "store/settings_key_store.h"
#include "store/registry_layout.h"
#include "store/registry_object.h"
#include "store_fixture.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

// Checks which settings travel when parameters are copied between registry keys, through a key
// store, or to and from a settings file. The fixture makes a Source and a Target subkey,
// FillSource writes settings that may be copied beside ones that may not, and the two Expect
// helpers inspect the target's raw values after a copy. The key store tests first use a store
// without an inner object and then give it one over the target key. The file tests use the same
// registry object, and after a refused load they check that the stored settings are as before.
class Copies : public ScratchTest {
protected:
    // The base class runs first, because both subkeys are created under Scratch().
    void SetUp() override {
        ScratchTest::SetUp();
        sourceKey_ = CreateSubKey(Scratch(), L"Source");
        targetKey_ = CreateSubKey(Scratch(), L"Target");
    }
    // The subkey handles are closed before the base class tears down, the reverse of the order in
    // SetUp.
    void TearDown() override {
        sourceKey_.reset();
        targetKey_.reset();
        ScratchTest::TearDown();
    }
    // One setting of every copied type, plus settings that must never be copied.
    void FillSource(CQuorvelSettingsIOBaseRegistry& source) {
        ASSERT_EQ(source.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_NoError);
        ASSERT_EQ(source.WriteLong(kQvSet_ReverbFilterId, 5), kResult_NoError);
        ASSERT_EQ(source.WriteFloat(kQvSet_SourceGainDB, -7.5f), kResult_NoError);
        static float coefficients[3] = {0.25f, 0.5f, 0.75f};
        ASSERT_EQ(source.WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {coefficients, 3}), kResult_NoError);
        static wchar_t name[] = L"game.exe";
        // The count is 8 characters, without the terminator. The store adds it, so the registry
        // later shows a count of 9.
        ASSERT_EQ(source.WriteString(kQvSet_SavedApplicationName, {name, 8}), kResult_NoError);
        static uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(source.WriteByteArray(kQvSet_ApplicationContextGUID, {guid, 16}), kResult_NoError);
        // Not transferable: in NonTransferableSettings, Monitor class, unsupported.
        ASSERT_EQ(source.WriteFloat(kQvSet_ReverbGainFactor, 4.0f), kResult_NoError);
        // BassBoostType and EQState are refused at the write. The other settings in this group are
        // written successfully, so their absence from a target proves that the copy itself filters
        // them out.
        ASSERT_EQ(source.WriteLong(kQvSet_BassBoostType, 2), kResult_NotSupported);
        ASSERT_EQ(source.WriteLong(kQvSet_SourceAudioMask, 9), kResult_NoError);
        wchar_t stream[] = L"stream.exe";
        ASSERT_EQ(source.WriteString(kQvSet_StreamApplicationName, {stream, 10}), kResult_NoError);
        ASSERT_EQ(source.WriteBool(kQvSet_EQState, true), kResult_NotSupported);
        static FloatCouple bars[1] = {{1, 2}};
        ASSERT_EQ(source.WriteFloatCoupleArray(kQvSet_PulsegridBloc1Bars, {bars, 1}), kResult_NoError);
    }
    // Looks for the bare value names, so even a value with default content would fail. For the
    // bars array the separate Count value must be missing as well.
    void ExpectNeverCopied(HKEY target) {
        for (const wchar_t* name : {L"kQvSet_ReverbGainFactor", L"kQvSet_BassBoostType", L"kQvSet_SourceAudioMask",
                                    L"kQvSet_StreamApplicationName", L"kQvSet_EQState", L"kQvSet_PulsegridBloc1Bars",
                                    L"kQvSet_PulsegridBloc1BarsCount"}) {
            EXPECT_FALSE(QueryRaw(target, name).exists()) << Narrow(name);
        }
    }
    // Float arrays are left out here because loading copies them and saving does not. Tests of
    // either direction check them on their own.
    void ExpectScalarsCopied(HKEY target) {
        EXPECT_EQ(QueryRaw(target, L"kQvSet_RenderBatchWriteState").dword(), 1u);
        EXPECT_EQ(QueryRaw(target, L"kQvSet_ReverbFilterId").dword(), 5u);
        float f = -7.5f;
        uint32_t bits;
        // Floats are stored as a DWORD with the same bits, so the comparison is made on the
        // pattern: -7.5f is 0xC0F00000.
        std::memcpy(&bits, &f, 4);
        EXPECT_EQ(QueryRaw(target, L"kQvSet_SourceGainDB").dword(), bits);
        // Eight characters plus the terminator give 9, and 9 two-byte characters give the 18 bytes
        // checked below. The terminator is also what lets the wstring be built from a bare
        // pointer.
        EXPECT_EQ(QueryRaw(target, L"kQvSet_SavedApplicationNameCount").dword(), 9u);
        RawValue name = QueryRaw(target, L"kQvSet_SavedApplicationName");
        ASSERT_EQ(name.bytes.size(), 18u);
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(name.bytes.data())), L"game.exe");
        RawValue guid = QueryRaw(target, L"kQvSet_ApplicationContextGUID");
        ASSERT_EQ(guid.bytes.size(), 16u);
        // The last byte of the 16 shows that the array was not cut short.
        EXPECT_EQ(guid.bytes[15], 16);
    }
    UniqueHkey sourceKey_;
    UniqueHkey targetKey_;
};

TEST_F(Copies, LoadParametersFromKeyCopiesTransferableSettingsOfEveryCopiedType) {
    CQuorvelSettingsIOBaseRegistry source(sourceKey_.get());
    FillSource(source);
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    // The load gets only the key handle, so what it copies must come from the registry and not
    // from the memory of `source`.
    ASSERT_EQ(target.LoadAllParametersFromKey(sourceKey_.get()), kResult_NoError);
    ExpectScalarsCopied(targetKey_.get());
    // Load copies FloatArray settings (Save does not).
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_PulsegridGainBiquadCoefCount").dword(), 3u);
    // Three floats of 4 bytes each.
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_PulsegridGainBiquadCoef").bytes.size(), 12u);
    ExpectNeverCopied(targetKey_.get());
    // The copy went through the target's typed writes: its bank and flags follow.
    float f = 0;
    // With the registry value deleted, the read can only be answered from the target's bank. -7.5
    // differs from the default of -3.0, so the bank must have received the copied value.
    DeleteValue(targetKey_.get(), L"kQvSet_SourceGainDB");
    EXPECT_EQ(target.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -7.5f);
    // Reading the source consumed its flags.
    SettingSelection render;
    ASSERT_EQ(ReadFlagValue(sourceKey_.get(), L"ModifiedRender", render), kResult_NoError);
    EXPECT_FALSE(render.test(kQvSet_SourceGainDB));
    EXPECT_FALSE(render.test(kQvSet_PulsegridGainBiquadCoef));
    EXPECT_TRUE(render.test(kQvSet_ReverbGainFactor));  // not copied, so not read
}

TEST_F(Copies, NeverWrittenSourceGivesDefaultScalarsAndNoArrays) {
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    ASSERT_EQ(target.LoadAllParametersFromKey(sourceKey_.get()), kResult_NoError);
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_ReverbFilterId").dword(), 1u);  // the source bank's default
    // A scalar missing from the source is not skipped: its default is read and written to the
    // target. After a full load, the target therefore holds values that the source key never had.
    EXPECT_TRUE(QueryRaw(targetKey_.get(), L"kQvSet_SourceGainDB").exists());
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_PulsegridGainBiquadCoefCount").exists());  // no Count: 10
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_SavedApplicationName").exists());
    ExpectNeverCopied(targetKey_.get());
}

TEST_F(Copies, SaveParametersToKeyNeverWritesFloatArrays) {
    CQuorvelSettingsIOBaseRegistry source(sourceKey_.get());
    FillSource(source);
    // SettingSelection().set() selects every setting. The selection can only narrow a copy, so the
    // settings that are never transferred stay out even now.
    ASSERT_EQ(source.SaveParametersToKey(targetKey_.get(), SettingSelection().set()), kResult_NoError);
    ExpectScalarsCopied(targetKey_.get());
    // Neither the data nor its Count may appear, as a Count alone would announce an array that has
    // no content.
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_PulsegridGainBiquadCoef").exists());
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_PulsegridGainBiquadCoefCount").exists());
    ExpectNeverCopied(targetKey_.get());
    // The target's flags were raised by the temporary object's writes.
    SettingSelection render;
    ASSERT_EQ(ReadFlagValue(targetKey_.get(), L"ModifiedRender", render), kResult_NoError);
    EXPECT_TRUE(render.test(kQvSet_SourceGainDB));
}

TEST_F(Copies, SelectionOfOnlyReverbGainFactorCopiesNothing) {
    CQuorvelSettingsIOBaseRegistry source(sourceKey_.get());
    FillSource(source);
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    SettingSelection only;
    // Naming an excluded setting explicitly does not override the exclusion, whether loading or
    // saving. Both calls still succeed.
    only.set(kQvSet_ReverbGainFactor);
    ASSERT_EQ(target.LoadParametersFromKey(sourceKey_.get(), only), kResult_NoError);
    ASSERT_EQ(source.SaveParametersToKey(targetKey_.get(), only), kResult_NoError);
    // The starting value makes sure that the 0 below comes from the query. Flag values count too,
    // so zero also proves that no typed write reached the target.
    DWORD values = 0xdeadbeef;
    ASSERT_EQ(RegQueryInfoKeyW(targetKey_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
}

TEST_F(Copies, SelectionLimitsTheCopy) {
    CQuorvelSettingsIOBaseRegistry source(sourceKey_.get());
    FillSource(source);
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    SettingSelection some;
    some.set(kQvSet_ReverbFilterId).set(kQvSet_SavedApplicationName);
    ASSERT_EQ(target.LoadParametersFromKey(sourceKey_.get(), some), kResult_NoError);
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_ReverbFilterId").dword(), 5u);
    EXPECT_TRUE(QueryRaw(targetKey_.get(), L"kQvSet_SavedApplicationName").exists());
    // Both of these were written in the source and may be copied, so only the selection keeps them
    // out.
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_SourceGainDB").exists());
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_RenderBatchWriteState").exists());
}

TEST_F(Copies, EmptyArraysAreNotCopied) {
    // An empty array reads as 2 from a null container: the copy skips it.
    CQuorvelSettingsIOBaseRegistry source(sourceKey_.get());
    // Writing an empty array from a null pointer is accepted.
    ASSERT_EQ(source.WriteByteArray(kQvSet_ApplicationContextGUID, {nullptr, 0}), kResult_NoError);
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    SettingSelection one;
    one.set(kQvSet_ApplicationContextGUID);
    ASSERT_EQ(target.LoadParametersFromKey(sourceKey_.get(), one), kResult_NoError);
    // The Count is checked and not the data, since even an empty array written to the target could
    // have left a Count behind.
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_ApplicationContextGUIDCount").exists());
}

TEST_F(Copies, HugeCountInTheSourceIsSkipped) {
    // The count claims 0xFFFFFFF0 floats while the data holds one. Times 4, that wraps in 32 bits
    // to 0xFFFFFFC0, so a size worked out from the count has no relation to the 4 bytes stored.
    SetDword(sourceKey_.get(), L"kQvSet_PulsegridGainBiquadCoefCount", 0xFFFFFFF0u);
    const float one = 1.0f;
    SetRaw(sourceKey_.get(), L"kQvSet_PulsegridGainBiquadCoef", REG_BINARY, &one, 4);
    CQuorvelSettingsIOBaseRegistry target(targetKey_.get());
    SettingSelection sel;
    sel.set(kQvSet_PulsegridGainBiquadCoef).set(kQvSet_ReverbFilterId);
    // The damaged array must not fail the load. ReverbFilterId was never written in the source, so
    // its default arriving in the target shows that the other setting was still processed.
    ASSERT_EQ(target.LoadParametersFromKey(sourceKey_.get(), sel), kResult_NoError);
    EXPECT_TRUE(QueryRaw(targetKey_.get(), L"kQvSet_ReverbFilterId").exists());  // the copy goes on
}

// ---- settings key stores ----

class TestKeyStore : public CQuorvelSettingsKeyStore {
public:
    // Fills the inherited inner_ on its own, apart from rootKey_, so that a test can build a store
    // that has only one of the two.
    void SetInner(HKEY key) { inner_ = std::make_unique<CQuorvelSettingsIOBaseRegistry>(key); }
    void SetRoot(HKEY root) {
        UniqueHkey own;
        // Opening an empty subkey name yields a second handle to the same key. rootKey_ can then
        // close its own handle without closing the one that the fixture still uses.
        ASSERT_EQ(RegOpenKeyExW(root, L"", 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, own.put()),
                  ERROR_SUCCESS);
        rootKey_ = std::move(own);
    }
};

TEST_F(Copies, KeyStoreWithoutInnerObjectAnswersCannotWrite) {
    TestKeyStore keyStore;
    float values[1] = {1};
    wchar_t text[] = L"x";
    uint8_t bytes[1] = {1};
    ShortStringSlot slot[1] = {};
    FloatCouple couple[1] = {};
    bool b;
    long l;
    float f;
    EQuorvelSetting first;
    // Containers and setting numbers are valid throughout, so kResult_CannotWrite can only come
    // from the missing inner object and not from a parameter check.
    FloatArray fa{values, 1};
    TcharArray ta{text, 1};
    ByteArray ba{bytes, 1};
    ShortStringArray sa{slot, 1};
    FloatCoupleArray ca{couple, 1};
    EXPECT_EQ(keyStore.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ClearModified(kQvSet_SourceGainDB), kResult_CannotWrite);
    EXPECT_EQ(keyStore.NoOperation(), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteByteArray(kQvSet_ApplicationContextGUID, ba), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteShortStringArray(kQvSet_OutputDeviceNames, sa), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteString(kQvSet_SavedApplicationName, ta), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, fa), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteFloatCoupleArray(kQvSet_PulsegridBloc1Bars, ca), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteFloat(kQvSet_SourceGainDB, 1), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteLong(kQvSet_ReverbFilterId, 1), kResult_CannotWrite);
    EXPECT_EQ(keyStore.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_CannotWrite);
    // Reads answer kResult_CannotWrite as well, not kResult_CannotRead. Callers cannot tell the
    // direction from this code.
    EXPECT_EQ(keyStore.ReadByteArray(kQvSet_ApplicationContextGUID, ba), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadShortStringArray(kQvSet_OutputDeviceNames, sa), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadString(kQvSet_SavedApplicationName, ta), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, fa), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadFloatCoupleArray(kQvSet_PulsegridBloc1Bars, ca), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_CannotWrite);
    EXPECT_EQ(keyStore.ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_CannotWrite);
}

TEST_F(Copies, KeyStoreForwardsToItsInnerObject) {
    TestKeyStore keyStore;
    keyStore.SetInner(targetKey_.get());
    EXPECT_EQ(keyStore.WriteFloat(kQvSet_SourceGainDB, 1.5f), kResult_NoError);
    // 1.5f has the bits 0x3FC00000. Finding them under the target key proves that the write
    // reached the inner object.
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_SourceGainDB").dword(), 0x3FC00000u);
    wchar_t text[] = L"ab";
    EXPECT_EQ(keyStore.WriteString(kQvSet_SavedApplicationName, {text, 2}), kResult_NoError);
    wchar_t room[2];
    // The container admits to one character while the string has two, so the read is refused and
    // reports the length needed. That length leaves out the terminator, unlike the Count in the
    // registry.
    TcharArray small{room, 1};
    EXPECT_EQ(keyStore.ReadString(kQvSet_SavedApplicationName, small), kResult_OutOfBounds);
    EXPECT_EQ(small.count, 2u);  // the container's count comes back through the settings key store
    EQuorvelSetting first;
    EXPECT_EQ(keyStore.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_NoError);
    EXPECT_EQ(first, kQvSet_SourceGainDB);
    EXPECT_EQ(keyStore.ClearModified(kQvSet_SourceGainDB), kResult_NoError);
    EXPECT_EQ(keyStore.NoOperation(), kResult_NoError);
    // 218 is one past the last setting. The inner object's own error must come back unchanged and
    // not be turned into kResult_CannotWrite.
    EXPECT_EQ(keyStore.WriteLong(S(218), 1), kResult_InvalidParameter);
}

// Adds one requirement at a time, in the order in which the load needs them: root key, profile
// subkey, inner object. The first two give kResult_CannotOpen and the last gives
// kResult_CannotWrite.
TEST_F(Copies, LoadGlobalProfile) {
    TestKeyStore keyStore;
    EXPECT_EQ(keyStore.LoadGlobalProfile(), kResult_CannotOpen);  // no root key
    keyStore.SetRoot(Scratch());
    EXPECT_EQ(keyStore.LoadGlobalProfile(), kResult_CannotOpen);  // no GlobalProfilQSX
    UniqueHkey global = CreateSubKey(Scratch(), kGlobalProfileKey);
    EXPECT_EQ(keyStore.LoadGlobalProfile(), kResult_CannotWrite);  // no inner object
    {
        // The inner block destroys this object before the load, so the profile has to be read from
        // its key.
        CQuorvelSettingsIOBaseRegistry globalStore(global.get());
        FillSource(globalStore);
    }
    keyStore.SetInner(targetKey_.get());
    // The global profile passes through the same filter as any other load, which is why both
    // helpers apply unchanged.
    EXPECT_EQ(keyStore.LoadGlobalProfile(), kResult_NoError);
    ExpectScalarsCopied(targetKey_.get());
    ExpectNeverCopied(targetKey_.get());
}

// ---- settings files ----

std::wstring TempFilePath(const wchar_t* name) {
    // GetTempPathW returns a path that ends in a backslash, so the name can be appended directly.
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

TEST_F(Copies, LoadParametersFromFileRefusesANullPath) {
    CQuorvelSettingsIOBaseRegistry store(targetKey_.get());
    // A null path is an error, whereas an empty one asks for a reset, as the next test shows. The
    // two must not be treated alike.
    EXPECT_EQ(store.LoadParametersFromFile(nullptr, SettingSelection().set()), kResult_InvalidParameter);
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_SourceGainDB").exists());
}

TEST_F(Copies, LoadParametersFromAnEmptyPathResetsSelectedScalars) {
    CQuorvelSettingsIOBaseRegistry store(targetKey_.get());
    // The values differ from the defaults (5.0 against -3.0, 6 against 1), so a reset cannot be
    // mistaken for no change.
    ASSERT_EQ(store.WriteFloat(kQvSet_SourceGainDB, 5.0f), kResult_NoError);
    ASSERT_EQ(store.WriteLong(kQvSet_ReverbFilterId, 6), kResult_NoError);
    ASSERT_EQ(store.WriteFloat(kQvSet_CaptureVolumeSupportDB, -9.0f), kResult_NoError);
    wchar_t name[] = L"kept";
    ASSERT_EQ(store.WriteString(kQvSet_SavedApplicationName, {name, 4}), kResult_NoError);
    ASSERT_EQ(store.WriteFloat(kQvSet_ReverbGainFactor, 3.0f), kResult_NoError);
    SettingSelection sel;
    sel.set(kQvSet_SourceGainDB).set(kQvSet_ReverbFilterId);
    sel.set(kQvSet_SavedApplicationName).set(kQvSet_ReverbGainFactor);
    EXPECT_EQ(store.LoadParametersFromFile(L"", sel), kResult_NoError);
    float f = 0;
    long l = 0;
    EXPECT_EQ(store.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    // The selected float is back at its default. A reset needs no file at all.
    EXPECT_EQ(f, -3.0f);
    EXPECT_EQ(store.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(store.ReadFloat(kQvSet_CaptureVolumeSupportDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -9.0f);  // not selected
    EXPECT_EQ(store.ReadFloat(kQvSet_ReverbGainFactor, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, 3.0f);  // never transferred
    EXPECT_EQ(QueryRaw(targetKey_.get(), L"kQvSet_SavedApplicationNameCount").dword(), 5u);  // strings untouched
}

TEST_F(Copies, LoadParametersFromAMissingFileChangesNothing) {
    CQuorvelSettingsIOBaseRegistry store(targetKey_.get());
    ASSERT_EQ(store.WriteFloat(kQvSet_SourceGainDB, 5.0f), kResult_NoError);
    const std::wstring missing = TempFilePath(L"qv_store_test_no_such_file.qsx");
    // Removes a file of that name should one exist, so the path is certain to be missing.
    DeleteFileW(missing.c_str());
    EXPECT_EQ(store.LoadParametersFromFile(missing.c_str(), SettingSelection().set()), kResult_CannotOpen);
    float f = 0;
    EXPECT_EQ(store.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, 5.0f);
    // This setting was never written. Had the load reset the selection to defaults before opening
    // the file, the value would now exist.
    EXPECT_FALSE(QueryRaw(targetKey_.get(), L"kQvSet_ReverbFilterId").exists());
}

TEST_F(Copies, SettingsFileRoundTrip) {
    const std::wstring path = TempFilePath(L"qv_store_test_roundtrip.qsx");
    // A failed ASSERT leaves the test before the delete at its end, so a file from an earlier run
    // may still be here.
    DeleteFileW(path.c_str());
    CQuorvelSettingsIOBaseRegistry store(targetKey_.get());
    ASSERT_EQ(store.WriteFloat(kQvSet_SourceGainDB, -12.0f), kResult_NoError);
    ASSERT_EQ(store.WriteLong(kQvSet_ReverbFilterId, 4), kResult_NoError);
    ASSERT_EQ(store.WriteBool(kQvSet_QuorvelCaptureState, false), kResult_NoError);
    ASSERT_EQ(store.SaveParametersToFile(path.c_str(), SettingSelection().set()), kResult_NoError);
    // All three settings are changed after the save, so the values read later can only come from
    // the file. The Boolean is a capture setting, which shows that the file is not limited to the
    // render device.
    ASSERT_EQ(store.WriteFloat(kQvSet_SourceGainDB, 0.0f), kResult_NoError);
    ASSERT_EQ(store.WriteLong(kQvSet_ReverbFilterId, 7), kResult_NoError);
    ASSERT_EQ(store.WriteBool(kQvSet_QuorvelCaptureState, true), kResult_NoError);
    ASSERT_EQ(store.LoadParametersFromFile(path.c_str(), SettingSelection().set()), kResult_NoError);
    float f = 0;
    long l = 0;
    // Starts as the opposite of the expected value, so a read that left it alone would fail the
    // check.
    bool b = true;
    EXPECT_EQ(store.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -12.0f);
    EXPECT_EQ(store.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(store.ReadBool(kQvSet_QuorvelCaptureState, b, kUnusedReadFlag), kResult_NoError);
    EXPECT_FALSE(b);

    // A malformed file is an error and changes nothing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "<not xml", 8, &written, nullptr);
    CloseHandle(file);
    // Any error will do here, because the exact code for malformed content is not part of the
    // check.
    EXPECT_NE(store.LoadParametersFromFile(path.c_str(), SettingSelection().set()), kResult_NoError);
    EXPECT_EQ(store.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    // 4 is the value from the successful load. A reset before parsing would have left the default
    // of 1.
    EXPECT_EQ(l, 4);
    DeleteFileW(path.c_str());
}

}  // namespace
