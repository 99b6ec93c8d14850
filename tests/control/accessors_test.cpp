// The convenience accessors: each row of their table reaches its setting, with rules A-E
// for the paired and banded ones.
#include <climits>

#include "control_fixture.h"
#include "control_factory.h"
#include "model/catalogue.h"
#include "observer.h"

namespace qvtest {
namespace {

using QuorvelSettings::kCatalogue;

using BoolSetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(VARIANT_BOOL);
using FloatSetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(float);
using BoolGetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(VARIANT_BOOL*);
using FloatGetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(float*);

// One argument gives both the label and the member pointer, so a failure message cannot name the
// wrong accessor. ROW(SetEQState, kQvSet_EQState) expands to {"SetEQState",
// &IQuorvelSettingsCOMCtrl::SetEQState, kQvSet_EQState}.
#define ROW(method, setting) {#method, &IQuorvelSettingsCOMCtrl::method, setting}

// Method is one of the four member pointer types above. Those types do not convert into each
// other, so a float accessor put in a bool table does not compile.
template <typename Method>
struct Row {
    const char* name;
    Method method;
    EQuorvelSetting setting;
};

// The AmbientNR and NoiseGate accessors have rows in the two setter tables only; the getter tables
// hold no counterpart for them.
const Row<BoolSetter> kBoolSetters[] = {
    ROW(SetEQState, kQvSet_EQState),
    ROW(SetClarityState, kQvSet_ClarityState),
    ROW(SetCompressorState, kQvSet_CompressorState),
    ROW(SetVolumeBoostState, kQvSet_VolumeBoostState),
    ROW(SetBassBoostState, kQvSet_BassBoostState),
    ROW(SetRenderMute, kQvSet_RenderMute),
    ROW(SetStereoWideningState, kQvSet_StereoWideningState),
    ROW(SetCaptureCompressorState, kQvSet_CaptureCompressorState),
    ROW(SetCaptureMute, kQvSet_CaptureMute),
    ROW(SetAmbientNRState, kQvSet_AmbientNRState),
    ROW(SetNoiseGateState, kQvSet_NoiseGateState),
    ROW(SetHpVirtualSurroundState, kQvSet_HpVirtualSurroundState),
    ROW(SetSpkVirtualSurroundState, kQvSet_SpkVirtualSurroundState),
    ROW(SetReverbState, kQvSet_ReverbState),
};

const Row<FloatSetter> kFloatSetters[] = {
    ROW(SetCenterGain, kQvSet_GainDBCenter),
    ROW(SetSubwooferGain, kQvSet_GainDBSubwoofer),
    ROW(SetClarityVoiceLevel, kQvSet_ClarityVoiceGainDB),
    ROW(SetClarityPresenceLevel, kQvSet_ClarityPresenceGainDB),
    ROW(SetCompressorLevel, kQvSet_CompressorLevel),
    ROW(SetVolumeBoostGainDB, kQvSet_VolumeBoostGainDB),
    ROW(SetBassBoostLevel, kQvSet_BassBoostGainDB),
    ROW(SetRenderVolumeSupportDB, kQvSet_RenderVolumeSupportDB),
    ROW(SetCaptureCompressorLevel, kQvSet_CaptureCompressorLevel),
    ROW(SetCaptureVolumeSupportDB, kQvSet_CaptureVolumeSupportDB),
    ROW(SetAmbientNRLevel, kQvSet_AmbientNRLevel),
    ROW(SetNoiseGateThreshold, kQvSet_NoiseGateThresholdDB),
    ROW(SetReverbLevel, kQvSet_ReverbGainDB),
    ROW(SetChannelPositionFrontLeft, kQvSet_ChannelPositionFrontLeft71),
    ROW(SetChannelPositionFrontRight, kQvSet_ChannelPositionFrontRight71),
    ROW(SetChannelPositionCenter, kQvSet_ChannelPositionCenter71),
    ROW(SetChannelPositionRearLeft, kQvSet_ChannelPositionRearLeft71),
    ROW(SetChannelPositionRearRight, kQvSet_ChannelPositionRearRight71),
    ROW(SetChannelPositionSideLeft, kQvSet_ChannelPositionSideLeft71),
    ROW(SetChannelPositionSideRight, kQvSet_ChannelPositionSideRight71),
};

const Row<BoolGetter> kBoolGetters[] = {
    ROW(GetEQState, kQvSet_EQState),
    ROW(GetClarityState, kQvSet_ClarityState),
    ROW(GetCompressorState, kQvSet_CompressorState),
    ROW(GetVolumeBoostState, kQvSet_VolumeBoostState),
    ROW(GetBassBoostState, kQvSet_BassBoostState),
    ROW(GetRenderMute, kQvSet_RenderMute),
    ROW(GetStereoWideningState, kQvSet_StereoWideningState),
    ROW(GetCaptureCompressorState, kQvSet_CaptureCompressorState),
    ROW(GetCaptureMute, kQvSet_CaptureMute),
    ROW(GetSpkVirtualSurroundState, kQvSet_SpkVirtualSurroundState),
    ROW(GetHpVirtualSurroundState, kQvSet_HpVirtualSurroundState),
    ROW(GetReverbState, kQvSet_ReverbState),
};

const Row<FloatGetter> kFloatGetters[] = {
    ROW(GetCenterGain, kQvSet_GainDBCenter),
    ROW(GetSubwooferGain, kQvSet_GainDBSubwoofer),
    ROW(GetClarityVoiceLevel, kQvSet_ClarityVoiceGainDB),
    ROW(GetClarityPresenceLevel, kQvSet_ClarityPresenceGainDB),
    ROW(GetCompressorLevel, kQvSet_CompressorLevel),
    ROW(GetVolumeBoostGainDB, kQvSet_VolumeBoostGainDB),
    ROW(GetBassBoostLevel, kQvSet_BassBoostGainDB),
    ROW(GetRenderVolumeSupportDB, kQvSet_RenderVolumeSupportDB),
    ROW(GetCaptureCompressorLevel, kQvSet_CaptureCompressorLevel),
    ROW(GetCaptureVolumeSupportDB, kQvSet_CaptureVolumeSupportDB),
    ROW(GetReverbLevel, kQvSet_ReverbGainDB),
    ROW(GetChannelPositionFrontLeft, kQvSet_ChannelPositionFrontLeft71),
    ROW(GetChannelPositionFrontRight, kQvSet_ChannelPositionFrontRight71),
    ROW(GetChannelPositionCenter, kQvSet_ChannelPositionCenter71),
    ROW(GetChannelPositionRearLeft, kQvSet_ChannelPositionRearLeft71),
    ROW(GetChannelPositionRearRight, kQvSet_ChannelPositionRearRight71),
    ROW(GetChannelPositionSideLeft, kQvSet_ChannelPositionSideLeft71),
    ROW(GetChannelPositionSideRight, kQvSet_ChannelPositionSideRight71),
};

#undef ROW

// Every test starts with an observer subscribed to the fixture's control, so a test can compare
// the return value, the registry and the notifications of one call.
class Accessors : public ControlTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the subscription uses ctl. If the ASSERT fails,
        // googletest skips the test body.
        ControlTest::SetUp();
        ASSERT_EQ(S_OK, observer.SubscribeTo(ctl.Get()));
    }
    // A setting the catalogue does not support fails in the bank after the registry value
    // was written: E_UNEXPECTED, and no observer hears of it.
    static HRESULT ExpectedWrite(EQuorvelSetting s) { return kCatalogue[s].supported ? S_OK : E_UNEXPECTED; }
    // The result is compared with the whole list the observer recorded, so a duplicate or a stray
    // notification fails the test just as a missing one does.
    static std::vector<EQuorvelSetting> ExpectedNotify(EQuorvelSetting s) {
        return kCatalogue[s].supported ? std::vector<EQuorvelSetting>{s} : std::vector<EQuorvelSetting>{};
    }

    RecordingObserver observer;
};

TEST_F(Accessors, PlainSettersWriteTheirSetting) {
    for (const auto& row : kBoolSetters) {
        // Writing true and then false shows that the setter stores both states: the false must
        // replace the 1 that the pass before left in the registry.
        for (VARIANT_BOOL state : {VARIANT_TRUE, VARIANT_FALSE}) {
            EXPECT_EQ(ExpectedWrite(row.setting), (ctl.Get()->*row.method)(state)) << row.name;
            EXPECT_EQ(state == VARIANT_TRUE, ReadBool(GlobalProfilePath(), row.setting)) << row.name;
            EXPECT_EQ(ExpectedNotify(row.setting), observer.Take()) << row.name;
        }
    }
    // The value grows by 1 before each call, so the first row writes 2.25 and the twentieth 21.25.
    // A setter wired to another row's setting leaves the wrong number behind, and quarters are
    // exact in a float, so plain equality is enough.
    float value = 1.25f;
    for (const auto& row : kFloatSetters) {
        value += 1.0f;
        EXPECT_EQ(ExpectedWrite(row.setting), (ctl.Get()->*row.method)(value)) << row.name;
        EXPECT_EQ(value, ReadFloat(GlobalProfilePath(), row.setting)) << row.name;
        EXPECT_EQ(ExpectedNotify(row.setting), observer.Take()) << row.name;
    }
}

TEST_F(Accessors, PlainGettersReadTheirSetting) {
    float opened = 0;
    ASSERT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &opened));  // opens the global profile
    for (const auto& row : kBoolGetters) {
        for (DWORD stored : {1u, 0u}) {
            // The value goes straight into the registry, past the control. The getter must
            // therefore read the store on each call; one that kept the 1 of the first pass would
            // fail on the 0 of the second.
            WriteDword(GlobalProfilePath(), row.setting, stored);
            // 0x5555 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that returns
            // S_OK without filling in the result is caught in both passes.
            VARIANT_BOOL state = 0x5555;
            EXPECT_EQ(S_OK, (ctl.Get()->*row.method)(&state)) << row.name;
            // A stored 1 has to come back as VARIANT_TRUE, which is -1, and not as the raw 1.
            EXPECT_EQ(stored ? VARIANT_TRUE : VARIANT_FALSE, state) << row.name;
        }
        EXPECT_EQ(E_POINTER, (ctl.Get()->*row.method)(nullptr)) << row.name;
    }
    float stored = -0.5f;
    for (const auto& row : kFloatGetters) {
        stored -= 1.0f;
        // Floats are kept as a DWORD holding their bit pattern: the first row stores -1.5f, which
        // is 0xBFC00000. Later rows go down by 1 to -18.5, so each row has its own value and none
        // equals the 99 preset below.
        WriteDword(GlobalProfilePath(), row.setting, FloatBits(stored));
        float value = 99.0f;
        EXPECT_EQ(S_OK, (ctl.Get()->*row.method)(&value)) << row.name;
        EXPECT_EQ(stored, value) << row.name;
        EXPECT_EQ(E_POINTER, (ctl.Get()->*row.method)(nullptr)) << row.name;
    }
}

TEST_F(Accessors, RuleAWritesBothStatesAndAlwaysSucceeds) {
    EXPECT_EQ(S_OK, ctl->SetQuorvelState(VARIANT_FALSE));
    EXPECT_EQ(false, ReadBool(GlobalProfilePath(), kQvSet_QuorvelCaptureState));
    EXPECT_EQ(false, ReadBool(GlobalProfilePath(), kQvSet_QuorvelRenderState));
    // One call gives two notifications, and comparing vectors also fixes their order: the capture
    // state is written before the render state.
    EXPECT_EQ((std::vector<EQuorvelSetting>{kQvSet_QuorvelCaptureState, kQvSet_QuorvelRenderState}), observer.Take());
    // The argument is compared with VARIANT_TRUE (-1) for equality. If any nonzero value counted
    // as true, the render state would turn true here.
    EXPECT_EQ(S_OK, ctl->SetQuorvelState(1));  // not VARIANT_TRUE: false
    EXPECT_EQ(false, ReadBool(GlobalProfilePath(), kQvSet_QuorvelRenderState));
    EXPECT_EQ(S_OK, ctl->SetQuorvelState(VARIANT_TRUE));
    EXPECT_EQ(true, ReadBool(GlobalProfilePath(), kQvSet_QuorvelRenderState));
}

// Each case pairs a setter and a getter with the two channel settings they share. The failing side
// of rule B is exercised in the last test, where SetFrontGain answers E_UNEXPECTED.
TEST_F(Accessors, RuleBWritesRightThenLeftAndStopsAtTheFirstFailure) {
    struct Case {
        FloatSetter set;
        FloatGetter get;
        EQuorvelSetting right, left;
    } cases[] = {
        {&IQuorvelSettingsCOMCtrl::SetFrontGain, &IQuorvelSettingsCOMCtrl::GetFrontGain, kQvSet_GainDBFrontRight,
         kQvSet_GainDBFrontLeft},
        {&IQuorvelSettingsCOMCtrl::SetBackGain, &IQuorvelSettingsCOMCtrl::GetBackGain, kQvSet_GainDBRearRight,
         kQvSet_GainDBRearLeft},
        {&IQuorvelSettingsCOMCtrl::SetSideGain, &IQuorvelSettingsCOMCtrl::GetSideGain, kQvSet_GainDBSideRight,
         kQvSet_GainDBSideLeft},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S_OK, (ctl.Get()->*c.set)(-3.0f)) << c.right;
        EXPECT_EQ(-3.0f, ReadFloat(GlobalProfilePath(), c.right)) << c.right;
        EXPECT_EQ(-3.0f, ReadFloat(GlobalProfilePath(), c.left)) << c.right;
        // The right channel has to be reported before the left, which shows the order of the
        // writes.
        EXPECT_EQ((std::vector<EQuorvelSetting>{c.right, c.left}), observer.Take()) << c.right;

        // Rule D: the answer is the left channel; the right one only gates it.
        ASSERT_EQ(S_OK, ctl->SetFloatSetting(c.left, -6.0f));
        // Discards the notification of the preparing write above. Otherwise the next case would
        // find it in front of its own pair.
        observer.Take();
        float value = 0;
        EXPECT_EQ(S_OK, (ctl.Get()->*c.get)(&value)) << c.right;
        // The channels now differ, right -3 and left -6, so -6 can come neither from the right
        // channel nor from an average (-4.5).
        EXPECT_EQ(-6.0f, value) << c.right;

        // A right-hand value the store cannot read fails the getter before the left is read.
        const DWORD fourBytes = 0;
        // Four bytes is also the size of a DWORD, so the registry type alone makes this value
        // unreadable. The left channel still holds a good -6.
        WriteRawValue(GlobalProfilePath(), kCatalogue[c.right].name, REG_BINARY, &fourBytes, sizeof(fourBytes));
        value = 42.0f;
        EXPECT_EQ(E_UNEXPECTED, (ctl.Get()->*c.get)(&value)) << c.right;
        // On failure the caller's variable is left alone: neither the right channel nor the
        // readable left value gets into it.
        EXPECT_EQ(42.0f, value) << c.right;
    }
}

// The two states are set to opposite values first, so the answer tells which one is read: capture
// true with render false must give false.
TEST_F(Accessors, RuleDForTheStatesGivesTheRenderState) {
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_QuorvelCaptureState, VARIANT_TRUE));
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_QuorvelRenderState, VARIANT_FALSE));
    // Preset to the opposite of the expected answer, so an untouched result fails.
    VARIANT_BOOL state = VARIANT_TRUE;
    EXPECT_EQ(S_OK, ctl->GetQuorvelState(&state));
    EXPECT_EQ(VARIANT_FALSE, state);
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_QuorvelRenderState, VARIANT_TRUE));
    EXPECT_EQ(S_OK, ctl->GetQuorvelState(&state));
    EXPECT_EQ(VARIANT_TRUE, state);
}

TEST_F(Accessors, RulesCAndEMapBandsAndIgnoreOthers) {
    for (int band = EQ_BAND_31HZ; band <= EQ_BAND_16KHZ; ++band) {
        // The setting is found by adding the band to the 31 Hz identifier, which relies on
        // EQ_BAND_31HZ being 0 and on both enumerations listing the bands in the same order. Band
        // 4 gives kQvSet_EQ31HzGainDB + 4 and is written as 2.0.
        const auto setting = static_cast<EQuorvelSetting>(kQvSet_EQ31HzGainDB + band);
        // The bands are not supported: the write fails in the bank, yet the answer is S_OK.
        EXPECT_EQ(S_OK, ctl->SetEQGain(static_cast<EEQBand>(band), 0.5f * band)) << band;
        EXPECT_EQ(0.5f * band, ReadFloat(GlobalProfilePath(), setting)) << band;
        float value = 99;
        EXPECT_EQ(S_OK, ctl->GetEQGain(static_cast<EEQBand>(band), &value)) << band;
        EXPECT_EQ(0.5f * band, value) << band;
    }
    const KeySnapshot before = Snapshot(GlobalProfilePath());
    // The nearest values outside the range on both sides, then two far ones. Added to the base
    // identifier without a check, they would reach unrelated settings, which the snapshot
    // comparison is there to notice.
    for (int band : {static_cast<int>(EQ_BAND_COUNT), -1, 1000, INT_MIN}) {
        EXPECT_EQ(S_OK, ctl->SetEQGain(static_cast<EEQBand>(band), 1.0f)) << band;
        float value = 99;
        EXPECT_EQ(S_OK, ctl->GetEQGain(static_cast<EEQBand>(band), &value)) << band;
        // S_OK alone does not mean a gain was delivered: for an unknown band the caller's variable
        // keeps its old value.
        EXPECT_EQ(99.0f, value) << band;
    }
    EXPECT_EQ(before, Snapshot(GlobalProfilePath()));
    // Nothing has emptied the observer since the test began, so this covers both loops: neither
    // the unsupported bands nor the ignored ones notify.
    EXPECT_TRUE(observer.Take().empty());
    EXPECT_EQ(E_POINTER, ctl->GetEQGain(EQ_BAND_31HZ, nullptr));
}

TEST_F(Accessors, RulesAAndCSucceedEvenWhenEveryWriteFails) {
    // Without access to VisibleInstances a control cannot refresh, so every setter fails.
    ctl.Reset();
    // The order matters: the fixture's control is released before its registry tree is wiped, and
    // access is denied before the next control is created, so that control never had it.
    qvtest::WipeComponentTree();
    DeniedVisibleInstances denied;
    ASSERT_TRUE(denied.Denied());
    // Creation itself succeeds without the access; the failures only appear in the calls below.
    ComPtr<IQuorvelSettingsCOMCtrl> keyless = NewControl();
    ASSERT_TRUE(keyless);

    // The plain setter gives the reference result. SetQuorvelState is then called with the same
    // value under the same conditions and still answers S_OK.
    EXPECT_EQ(E_UNEXPECTED, keyless->SetBoolSetting(kQvSet_QuorvelRenderState, VARIANT_FALSE));
    EXPECT_EQ(S_OK, keyless->SetQuorvelState(VARIANT_FALSE));
    EXPECT_EQ(S_OK, keyless->SetEQGain(EQ_BAND_1KHZ, 2.0f));
    EXPECT_EQ(E_UNEXPECTED, keyless->SetFrontGain(-3.0f));
    // The failure comes before the registry write here, unlike for an unsupported setting, whose
    // value is stored before the call fails.
    EXPECT_FALSE(ReadDword(GlobalProfilePath(), kQvSet_QuorvelRenderState).has_value());
    EXPECT_FALSE(ReadDword(GlobalProfilePath(), kQvSet_GainDBFrontRight).has_value());

    // Reads need no stream instances and still work.
    VARIANT_BOOL state = 0x5555;
    EXPECT_EQ(S_OK, keyless->GetQuorvelState(&state));
    EXPECT_EQ(VARIANT_TRUE, state);  // the catalogue default
    EXPECT_EQ(E_UNEXPECTED, keyless->BeginBatchWrite());
    EXPECT_EQ(E_UNEXPECTED, keyless->EndBatchWrite());
}

}  // namespace
}  // namespace qvtest
