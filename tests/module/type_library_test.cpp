// The type library as clients find it in the DLL's resources: every method of the control
// with its dispatch id and table position, the observer interfaces, every enumerator with
// its value, the records and the coclass.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <map>
#include <string>
#include <vector>

#include "dll_under_test.h"
#include "model/handles.h"

using Microsoft::WRL::ComPtr;
using QuorvelSettings::UniqueBstr;
using namespace qvtest;

namespace {

// IQuorvelSettingsCOMCtrl in table order: the method at position p has dispatch id 0x60030000 + p.
const wchar_t* const kControlMethods[] = {
    L"SetApplicationContext", L"GetApplicationContext", L"DeleteApplicationContext",
    L"GetNumberOfApplicationContext", L"GetListOfApplicationContext", L"StartMonitoring", L"StopMonitoring",
    L"GetBoolSetting", L"GetBoolTraits", L"GetLongSetting", L"GetLongTraits", L"GetFloatSetting", L"GetFloatTraits",
    L"GetFltArraySetting", L"GetFltCoupleArraySetting", L"GetStringArraySetting", L"GetByteArraySetting",
    L"SetBoolSetting", L"SetLongSetting", L"SetFloatSetting", L"SetFltArraySetting", L"SetFltCoupleArraySetting",
    L"SetStringArraySetting", L"SetByteArraySetting", L"CreateShortStringArrayInstance",
    L"CreateShortStringArrayInstanceWSize", L"DestroyShortStringArrayInstance", L"CreateByteArrayInstance",
    L"DestroyByteArrayInstance", L"CreateFltCoupleArrayInstance", L"DestroyFltCoupleArrayInstance",
    L"SetQuorvelState", L"SetFrontGain", L"SetCenterGain", L"SetBackGain", L"SetSideGain", L"SetSubwooferGain",
    L"SetEQGain", L"SetEQState", L"SetClarityState", L"SetClarityVoiceLevel", L"SetClarityPresenceLevel",
    L"SetCompressorState", L"SetCompressorLevel", L"SetVolumeBoostState", L"SetVolumeBoostGainDB",
    L"SetBassBoostLevel", L"SetBassBoostState", L"SetRenderVolumeSupportDB", L"SetRenderMute",
    L"SetStereoWideningState", L"SetCaptureCompressorLevel", L"SetCaptureCompressorState",
    L"SetCaptureVolumeSupportDB", L"SetCaptureMute", L"GetQuorvelState", L"GetFrontGain", L"GetCenterGain",
    L"GetBackGain", L"GetSideGain", L"GetSubwooferGain", L"GetEQGain", L"GetEQState", L"GetClarityState",
    L"GetClarityVoiceLevel", L"GetClarityPresenceLevel", L"GetCompressorState", L"GetCompressorLevel",
    L"GetVolumeBoostState", L"GetVolumeBoostGainDB", L"GetBassBoostLevel", L"GetBassBoostState",
    L"GetRenderVolumeSupportDB", L"GetRenderMute", L"GetStereoWideningState", L"GetCaptureCompressorLevel",
    L"GetCaptureCompressorState", L"GetCaptureVolumeSupportDB", L"GetCaptureMute", L"GetNumberOfRenderStream",
    L"GetNumberOfRenderStreamPerApp", L"GetNumberOfCaptureStream", L"GetNumberOfCaptureStreamPerApp",
    L"GetVUMeterEnergy", L"GetVUMeterEnergyPerApp", L"GetSourceAudioMask", L"GetSourceAudioMaskPerApp",
    L"GetListOfRenderApplicationName", L"GetListOfRenderApplicationFullName", L"GetListOfCaptureApplicationName",
    L"SetAmbientNRLevel", L"SetAmbientNRState", L"SetNoiseGateState", L"SetNoiseGateThreshold", L"GetOutputDeviceId",
    L"SetOutputDeviceId", L"GetOutputDeviceCount", L"GetOutputDeviceNames", L"UpdateOutputDeviceNames",
    L"SetVADAsDefaultDevice", L"GetVADAsDefaultDevice", L"GetOutputDeviceEndpointNames",
    L"GetOutputDeviceEndpointTypes", L"GetOutputDeviceCardNames", L"GetQuorvelSettingsDeviceCount",
    L"SetQuorvelDeviceId", L"GetDeviceCodeName", L"SetHpVirtualSurroundState", L"SetSpkVirtualSurroundState",
    L"SetReverbState", L"SetReverbLevel", L"SetChannelPositionFrontLeft", L"SetChannelPositionFrontRight",
    L"SetChannelPositionCenter", L"SetChannelPositionRearLeft", L"SetChannelPositionRearRight",
    L"SetChannelPositionSideLeft", L"SetChannelPositionSideRight", L"GetSpkVirtualSurroundState",
    L"GetHpVirtualSurroundState", L"GetReverbState", L"GetReverbLevel", L"GetChannelPositionFrontLeft",
    L"GetChannelPositionFrontRight", L"GetChannelPositionCenter", L"GetChannelPositionRearLeft",
    L"GetChannelPositionRearRight", L"GetChannelPositionSideLeft", L"GetChannelPositionSideRight",
    L"GetPulsegridBars", L"BeginBatchWrite", L"EndBatchWrite", L"SerializeOnWrite", L"Notify", L"NotifyRelease",
    L"NotifyVisibility", L"LoadParameters", L"SaveParameters",
};
// Guards the table against a dropped comma, which would silently join two neighbouring literals
// into one name and shift the positions after it. The last entry, SaveParameters, sits at position
// 137 and so has the id 0x60030089.
static_assert(std::size(kControlMethods) == 138);

// A long is 32 bits wide on Windows, the same as the VT_I4 to which the test converts the
// library's constant.
struct Enumerator {
    const wchar_t* name;
    long value;
};
// The enumerators have to stand in the library's order, since the test compares them by index; the
// enumeration itself is looked up by name.
struct Enumeration {
    const wchar_t* name;
    std::vector<Enumerator> enumerators;
};

// Every enumeration of the library with every enumerator, the values as the C++ header has them.
#define E(x) Enumerator{L## #x, static_cast<long>(x)}
// The order of the outer list does not matter, but each enumeration of the library needs an entry
// here, because the test also compares how many there are. E takes the text and the value from the
// same token, so a name the header does not have fails to compile. Spellings such as
// kQvSet_VUMeterEnvergyFL are part of what is compared and cannot be changed here alone.
const Enumeration kEnumerations[] = {
    {L"EQuorvelSettingType",
     {E(kQvSetT_Boolean), E(kQvSetT_LongInt), E(kQvSetT_Float), E(kQvSetT_FloatCoupleArray), E(kQvSetT_FloatArray),
      E(kQvSetT_String), E(kQvSetT_ShortStringArray), E(kQvSetT_ByteArray), E(kQvSetT_NumTypes)}},
    {L"EQuorvelSettingClass",
     {E(kQvSetC_Control), E(kQvSetC_Monitor), E(kQvSetC_Constant), E(kQvSetC_NumClasses)}},
    {L"EQuorvelSettingDevice",
     {E(kQvSetD_Render), E(kQvSetD_Capture), E(kQvSetD_VADService), E(kQvSetD_PulsegridDisplay),
      E(kQvSetD_ApplicationDetection), E(kQvSetD_All), E(kQvSetD_NumDevices)}},
    {L"EQuorvelSetting",
     {E(kQvSet_RenderBatchWriteState), E(kQvSet_CaptureBatchWriteState), E(kQvSet_StreamApplicationName),
      E(kQvSet_StreamFullPathFileName), E(kQvSet_StreamQuorvelSettingsDevice), E(kQvSet_StreamVisibility),
      E(kQvSet_ApplicationContextGUID), E(kQvSet_SavedApplicationName), E(kQvSet_SavedFullPathFileName),
      E(kQvSet_SavedTimeStamp), E(kQvSet_ExpertState), E(kQvSet_QuorvelRenderState), E(kQvSet_QuorvelCaptureState),
      E(kQvSet_VolumeBoostState), E(kQvSet_EQState), E(kQvSet_NoiseGateState), E(kQvSet_AmbientNRState),
      E(kQvSet_VKXPluginState), E(kQvSet_BeamFormingState), E(kQvSet_ENCState), E(kQvSet_CaptureCompressorState),
      E(kQvSet_EQOptimizationState), E(kQvSet_OptimizationFilterState), E(kQvSet_CustomOptimizationFilterState),
      E(kQvSet_CustomOptimizationFilterFL), E(kQvSet_CustomOptimizationFilterFR), E(kQvSet_LimiterState),
      E(kQvSet_CompressorState), E(kQvSet_CompressorLevel), E(kQvSet_Compressor1AttackSec),
      E(kQvSet_Compressor1ReleaseSec), E(kQvSet_Compressor1ThresholdDB), E(kQvSet_Compressor1ReferenceDB),
      E(kQvSet_Compressor2AttackSec), E(kQvSet_Compressor2ReleaseSec), E(kQvSet_Compressor2ThresholdDB),
      E(kQvSet_Compressor2ReferenceDB), E(kQvSet_BassBoostState), E(kQvSet_BassBoostGainDB),
      E(kQvSet_BassBoostGainFactor), E(kQvSet_BassBoostFrequencyHz), E(kQvSet_BassBoostType),
      E(kQvSet_BassBoostMono), E(kQvSet_VirtualBassBoostFloorDB), E(kQvSet_VirtualBassBoostNormDB),
      E(kQvSet_BassBoostPeakState), E(kQvSet_BassBoostPeakFrequencyHz), E(kQvSet_BassBoostPeakQuality),
      E(kQvSet_BassBoostPeakGaindB), E(kQvSet_SourceGainDB), E(kQvSet_GainDBFrontLeft), E(kQvSet_GainDBFrontRight),
      E(kQvSet_GainDBCenter), E(kQvSet_GainDBSubwoofer), E(kQvSet_GainDBSideLeft), E(kQvSet_GainDBSideRight),
      E(kQvSet_GainDBRearLeft), E(kQvSet_GainDBRearRight), E(kQvSet_ClarityState), E(kQvSet_ClarityVoiceGainDB),
      E(kQvSet_ClarityPresenceGainDB), E(kQvSet_ClarityLowFreqHz), E(kQvSet_ClarityHighFreqHz),
      E(kQvSet_VolumeBoostGainDB), E(kQvSet_RenderVolumeSupportDB), E(kQvSet_RenderMute),
      E(kQvSet_CaptureVolumeSupportDB), E(kQvSet_CaptureMute), E(kQvSet_EQ31HzGainDB), E(kQvSet_EQ62HzGainDB),
      E(kQvSet_EQ125HzGainDB), E(kQvSet_EQ250HzGainDB), E(kQvSet_EQ500HzGainDB), E(kQvSet_EQ1kHzGainDB),
      E(kQvSet_EQ2kHzGainDB), E(kQvSet_EQ4kHzGainDB), E(kQvSet_EQ8kHzGainDB), E(kQvSet_EQ16kHzGainDB),
      E(kQvSet_NoiseGateThresholdDB), E(kQvSet_AmbientNRLevel), E(kQvSet_CaptureCompressorLevel),
      E(kQvSet_EQ31HzOptimizationGainDB), E(kQvSet_EQ62HzOptimizationGainDB), E(kQvSet_EQ125HzOptimizationGainDB),
      E(kQvSet_EQ250HzOptimizationGainDB), E(kQvSet_EQ500HzOptimizationGainDB), E(kQvSet_EQ1kHzOptimizationGainDB),
      E(kQvSet_EQ2kHzOptimizationGainDB), E(kQvSet_EQ4kHzOptimizationGainDB), E(kQvSet_EQ8kHzOptimizationGainDB),
      E(kQvSet_EQ16kHzOptimizationGainDB), E(kQvSet_ParametricEQState), E(kQvSet_ParametricEQPoints),
      E(kQvSet_ParametricEQCalculatedPoints), E(kQvSet_ParametricEQPointsCount), E(kQvSet_SpkVirtualSurroundState),
      E(kQvSet_HpVirtualSurroundState), E(kQvSet_StereoWideningState), E(kQvSet_ReverbState), E(kQvSet_ReverbId),
      E(kQvSet_ReverbFilterId), E(kQvSet_ReverbGainDB), E(kQvSet_ReverbGainFactor), E(kQvSet_ReverbDelaySec),
      E(kQvSet_ReverbFilterLeft), E(kQvSet_ReverbFilterRight), E(kQvSet_ChannelPositionFrontLeft20),
      E(kQvSet_ChannelPositionFrontRight20), E(kQvSet_ChannelPositionFrontLeft51),
      E(kQvSet_ChannelPositionFrontRight51), E(kQvSet_ChannelPositionCenter51),
      E(kQvSet_ChannelPositionSubWoofer51), E(kQvSet_ChannelPositionRearLeft51),
      E(kQvSet_ChannelPositionRearRight51), E(kQvSet_ChannelPositionFrontLeft71),
      E(kQvSet_ChannelPositionFrontRight71), E(kQvSet_ChannelPositionCenter71),
      E(kQvSet_ChannelPositionSubWoofer71), E(kQvSet_ChannelPositionRearLeft71),
      E(kQvSet_ChannelPositionRearRight71), E(kQvSet_ChannelPositionSideLeft71),
      E(kQvSet_ChannelPositionSideRight71), E(kQvSet_3DDatabase), E(kQvSet_SourceAudioMaskMode),
      E(kQvSet_SourceAudioMask), E(kQvSet_VUMeterState), E(kQvSet_VUMeterEnvergyFL), E(kQvSet_VUMeterEnvergyFR),
      E(kQvSet_VUMeterEnvergyFC), E(kQvSet_VUMeterEnvergyRL), E(kQvSet_VUMeterEnvergyRR),
      E(kQvSet_VUMeterEnvergySL), E(kQvSet_VUMeterEnvergySR), E(kQvSet_VUMeterEnvergySW), E(kQvSet_OutputDeviceId),
      E(kQvSet_OutputDeviceUUId), E(kQvSet_OutputDeviceCount), E(kQvSet_OutputDeviceNames),
      E(kQvSet_UpdateOutputDeviceNames), E(kQvSet_VADAsDefaultDevice), E(kQvSet_OutputDeviceEndpointNames),
      E(kQvSet_OutputDeviceCardNames), E(kQvSet_OutputDeviceEndpointTypes), E(kQvSet_PulsegridState),
      E(kQvSet_PulsegridProcessingState), E(kQvSet_PulsegridBarCount), E(kQvSet_PulsegridGainState),
      E(kQvSet_PulsegridGainBiquadCoef), E(kQvSet_PulsegridBloc1State), E(kQvSet_PulsegridBloc1Bars),
      E(kQvSet_PulsegridBloc1BiquadCoef), E(kQvSet_PulsegridBloc1ColdFreq), E(kQvSet_PulsegridBloc1HotFreq),
      E(kQvSet_PulsegridBloc1MindB), E(kQvSet_PulsegridBloc1MaxdB), E(kQvSet_PulsegridBloc1RefdB),
      E(kQvSet_PulsegridBloc1RefVal), E(kQvSet_PulsegridBloc1SmoothTime), E(kQvSet_PulsegridBloc1discrLvl),
      E(kQvSet_PulsegridBloc2State), E(kQvSet_PulsegridBloc2Bars), E(kQvSet_PulsegridBloc2BiquadCoef),
      E(kQvSet_PulsegridBloc2ColdFreq), E(kQvSet_PulsegridBloc2HotFreq), E(kQvSet_PulsegridBloc2MindB),
      E(kQvSet_PulsegridBloc2MaxdB), E(kQvSet_PulsegridBloc2RefdB), E(kQvSet_PulsegridBloc2RefVal),
      E(kQvSet_PulsegridBloc2SmoothTime), E(kQvSet_PulsegridBloc2discrLvl), E(kQvSet_PulsegridBloc3State),
      E(kQvSet_PulsegridBloc3Bars), E(kQvSet_PulsegridBloc3BiquadCoef), E(kQvSet_PulsegridBloc3ColdFreq),
      E(kQvSet_PulsegridBloc3HotFreq), E(kQvSet_PulsegridBloc3MindB), E(kQvSet_PulsegridBloc3MaxdB),
      E(kQvSet_PulsegridBloc3RefdB), E(kQvSet_PulsegridBloc3RefVal), E(kQvSet_PulsegridBloc3SmoothTime),
      E(kQvSet_PulsegridBloc3discrLvl), E(kQvSet_PulsegridBloc4State), E(kQvSet_PulsegridBloc4Bars),
      E(kQvSet_PulsegridBloc4BiquadCoef), E(kQvSet_PulsegridBloc4ColdFreq), E(kQvSet_PulsegridBloc4HotFreq),
      E(kQvSet_PulsegridBloc4MindB), E(kQvSet_PulsegridBloc4MaxdB), E(kQvSet_PulsegridBloc4RefdB),
      E(kQvSet_PulsegridBloc4RefVal), E(kQvSet_PulsegridBloc4SmoothTime), E(kQvSet_PulsegridBloc4discrLvl),
      E(kQvSet_PulsegridOpacity), E(kQvSet_PulsegridPositionX), E(kQvSet_PulsegridPositionY),
      E(kQvSet_PulsegridToggleVisibilityKey), E(kQvSet_PulsegridOpacityPlusKey),
      E(kQvSet_PulsegridOpacityMinusKey), E(kQvSet_PulsegridCurrentGame), E(kQvSet_RoomCorrState),
      E(kQvSet_RoomCorrFLDist), E(kQvSet_RoomCorrFRDist), E(kQvSet_RoomCorrFCDist), E(kQvSet_RoomCorrRLDist),
      E(kQvSet_RoomCorrRRDist), E(kQvSet_RoomCorrSLDist), E(kQvSet_RoomCorrSRDist), E(kQvSet_SwapChMaskFL),
      E(kQvSet_SwapChMaskFR), E(kQvSet_SwapChMaskFC), E(kQvSet_SwapChMaskSW), E(kQvSet_SwapChMaskRL),
      E(kQvSet_SwapChMaskRR), E(kQvSet_SwapChMaskSL), E(kQvSet_SwapChMaskSR), E(kQvSet_DolbyPluginState),
      E(kQvSet_QuorvelDeviceCount), E(kQvSet_QuorvelDeviceId), E(kQvSet_NumSettings)}},
    {L"EBassBoostType",
     {E(k_VirtualBassBoostWithOrigLF), E(k_VirtualAndRealBassBoost), E(k_RealBassBoost),
      E(k_VirtualBassBoostWithoutOrigLF)}},
    {L"EAudioMask",
     {E(k_STEREO), E(k_QUADRI), E(k_5POINT1), E(k_7POINT1)}},
    {L"EAudioMaskMode",
     {E(k_AudioMaskAuto), E(k_AudioMask20Manual), E(k_AudioMask51Manual), E(k_AudioMask71Manual)}},
    {L"EEQBand",
     {E(EQ_BAND_31HZ), E(EQ_BAND_62HZ), E(EQ_BAND_125HZ), E(EQ_BAND_250HZ), E(EQ_BAND_500HZ), E(EQ_BAND_1KHZ),
      E(EQ_BAND_2KHZ), E(EQ_BAND_4KHZ), E(EQ_BAND_8KHZ), E(EQ_BAND_16KHZ), E(EQ_BAND_COUNT)}},
    {L"EAudioChannel",
     {E(kQSettings_FrontLeft), E(kQSettings_FrontRight), E(kQSettings_FrontCenter), E(kQSettings_Subwoofer),
      E(kQSettings_BackLeft), E(kQSettings_BackRight), E(kQSettings_SideLeft), E(kQSettings_SideRight),
      E(kQSettings_ChannelCount)}},
    {L"EVirtualSurroundFilters",
     {E(k_HeadphonesFilter), E(k_ExtSpeakers30dFilter), E(k_DipoleSpeakersFilter), E(k_TVSpeakersFilter),
      E(k_InternalSpeakersFilter), E(k_ProductFilter)}},
    {L"EQuorvelSettingsId",
     {E(k_QuorvelSettingsInvalid), E(k_QuorvelSettingsGlobal), E(k_QuorvelVADSettings)}},
    {L"EPGAudioFrequency",
     {E(kPGAudioFreq_44100), E(kPGAudioFreq_48000), E(kPGAudioFreq_96000), E(kPGAudioFreq_192000),
      E(kPGAudioFreq_Num)}},
    {L"EQuorvelSettingsPGDiscrimLevel",
     {E(kDiscr_0), E(kDiscr_1), E(kDiscr_2), E(kDiscr_3), E(kDiscr_4), E(kDiscr_5), E(kDiscr_6), E(kDiscr_Num)}},
};
#undef E

// SysStringLen reads the stored length, so embedded nulls survive the copy. A null BSTR counts as
// an empty string.
std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

// Attributes of a type, released at the end of the scope.
class TypeAttributes {
public:
    // A failed GetTypeAttr makes the object test as false, so it has to be checked before the
    // first use of the arrow operator.
    explicit TypeAttributes(ITypeInfo* info) : info_(info) {
        if (FAILED(info_->GetTypeAttr(&attr_))) attr_ = nullptr;
    }
    // The TYPEATTR belongs to the type info and has to go back to the same object that handed it
    // out.
    ~TypeAttributes() {
        if (attr_) info_->ReleaseTypeAttr(attr_);
    }
    // A copy would release the same TYPEATTR twice.
    TypeAttributes(const TypeAttributes&) = delete;
    TypeAttributes& operator=(const TypeAttributes&) = delete;
    const TYPEATTR* operator->() const { return attr_; }
    explicit operator bool() const { return attr_ != nullptr; }

private:
    // Borrowed without AddRef: the caller's ComPtr has to outlive this object, which holds when it
    // is declared first in the same scope.
    ITypeInfo* info_;
    TYPEATTR* attr_ = nullptr;
};

// Works for functions and variables alike, as both are known to the type info by member id. The
// result is a copy, so it stays valid after the FUNCDESC or VARDESC that supplied the id is
// released.
std::wstring MemberName(ITypeInfo* info, MEMBERID id) {
    UniqueBstr name;
    info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr);
    return Text(name.get());
}

// The parts of a FUNCDESC that the tests compare, copied out so that the descriptor can be
// released at once. The order of the members has to match the braces in Functions.
struct Function {
    MEMBERID id;
    std::wstring name;
    short vtableOffset;
    INVOKEKIND kind;
};

// Returns the functions in index order, which is table order for the vtable half of an interface.
// That half lists only what the interface itself declares: the control gives 138 entries, without
// the 11 inherited slots before them.
std::vector<Function> Functions(ITypeInfo* info) {
    std::vector<Function> functions;
    TypeAttributes attr(info);
    if (!attr) return functions;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        // A failure cuts the list short. Both tests that use the list assert its length, so they
        // notice.
        if (FAILED(info->GetFuncDesc(i, &desc))) break;
        // oVft is an offset in bytes, not a slot number.
        functions.push_back({desc->memid, MemberName(info, desc->memid), desc->oVft, desc->invkind});
        info->ReleaseFuncDesc(desc);
    }
    return functions;
}

// Loads the library anew for each test and gives two ways to a type: by IID for interfaces, and by
// name and kind for enumerations and records. Either way a type that is not found comes back as an
// empty pointer, for the test to assert on.
class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // REGKIND_NONE loads the library without registering it, so the tests leave the registry
        // as it is. After a fatal failure in SetUp GoogleTest skips the test body, which is why
        // the tests use library_ without checking it.
        ASSERT_EQ(LoadTypeLibEx(ComponentDllPath().c_str(), REGKIND_NONE, &library_), S_OK);
    }
    // The vtable (TKIND_INTERFACE) part of an interface; for a dual interface the library
    // hands out the dispatch part first.
    ComPtr<ITypeInfo> Interface(const IID& iid, ComPtr<ITypeInfo>* dispatch = nullptr) {
        ComPtr<ITypeInfo> info;
        // An unknown IID is reported here, but the check is not fatal, so the empty pointer still
        // has to be handled on the next line.
        EXPECT_EQ(library_->GetTypeInfoOfGuid(iid, &info), S_OK);
        if (!info) return info;
        TypeAttributes attr(info.Get());
        // A type that is already TKIND_INTERFACE skips this branch and is returned as found;
        // *dispatch then stays as the caller left it.
        if (attr && attr->typekind == TKIND_DISPATCH) {
            if (dispatch) *dispatch = info;
            HREFTYPE ref = 0;
            ComPtr<ITypeInfo> vtable;
            // Index -1 is the special request for the vtable half of a dual interface. A pure
            // dispinterface has no such half, and the expectation fails.
            EXPECT_EQ(info->GetRefTypeOfImplType(-1, &ref), S_OK);
            EXPECT_EQ(info->GetRefTypeInfo(ref, &vtable), S_OK);
            return vtable;
        }
        return info;
    }
    ComPtr<ITypeInfo> ByName(const wchar_t* name, TYPEKIND kind) {
        const UINT count = library_->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            UniqueBstr typeName;
            TYPEKIND k;
            if (FAILED(library_->GetDocumentation(i, typeName.put(), nullptr, nullptr, nullptr))) continue;
            // The || stops at the first true operand, so k is read only after GetTypeInfoType has
            // set it. Both kind and name have to match.
            if (FAILED(library_->GetTypeInfoType(i, &k)) || k != kind || Text(typeName.get()) != name) continue;
            ComPtr<ITypeInfo> info;
            library_->GetTypeInfo(i, &info);
            return info;
        }
        // Nothing fits. Both tests that call this assert on the pointer before they use it.
        return nullptr;
    }

    ComPtr<ITypeLib> library_;
};

}  // namespace

TEST_F(TypeLibrary, LoadsFromTheDllAndDescribesItself) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_QuorvelSettingsIPCLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // 0x409 is the locale id of US English.
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    // Only EXPECT checks stand between GetLibAttr and this line, so a mismatch does not skip the
    // release.
    library_->ReleaseTLibAttr(attr);
    UniqueBstr name, help;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(library_->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(Text(name.get())), "QuorvelSettingsIPCLib");
    // Compared letter for letter, so the expected text has to keep the library's own spelling.
    EXPECT_EQ(Narrow(Text(help.get())), "QuorvelSettings Inter-Process Comunication");
}

// Looks at the control from both sides: the vtable half for the order, ids and offsets that
// early-bound callers compile in, and the dispatch half for the lookup by name that late-bound
// callers make at run time.
TEST_F(TypeLibrary, ControlMethodsCarryTheirPositionAndDispatchId) {
    ComPtr<ITypeInfo> dispatch;
    ComPtr<ITypeInfo> vtable = Interface(IID_IQuorvelSettingsCOMCtrl, &dispatch);
    ASSERT_TRUE(vtable);
    // Interface fills dispatch only when the IID led to a TKIND_DISPATCH type, so an interface
    // with a vtable alone fails here.
    ASSERT_TRUE(dispatch) << "a dual interface";
    const std::vector<Function> functions = Functions(vtable.Get());
    // Fatal, because the loop uses p as an index into kControlMethods too.
    ASSERT_EQ(functions.size(), std::size(kControlMethods));
    for (size_t p = 0; p < functions.size(); ++p) {
        SCOPED_TRACE(Narrow(kControlMethods[p]));
        EXPECT_EQ(Narrow(functions[p].name), Narrow(kControlMethods[p]));
        // For example SetBoolSetting, at position 17, has the id 0x60030011.
        EXPECT_EQ(functions[p].id, static_cast<MEMBERID>(0x60030000 + p));
        // After IUnknown (3), IDispatch (4) and IQuorvelSettingsObservable (4).
        EXPECT_EQ(functions[p].vtableOffset, static_cast<short>((11 + p) * sizeof(void*)));
        EXPECT_EQ(functions[p].kind, INVOKE_FUNC);
    }
    // Late-bound clients find every method by name, the inherited ones too.
    std::map<std::wstring, MEMBERID> expected = {
        {L"SubscribeManaged", 1}, {L"UnsubscribeManaged", 2}, {L"SubscribeNative", 3}, {L"UnsubscribeNative", 4}};
    // The four inherited methods were entered by hand above, as kControlMethods holds only the
    // control's own.
    for (size_t p = 0; p < std::size(kControlMethods); ++p) expected[kControlMethods[p]] = 0x60030000 + static_cast<MEMBERID>(p);
    for (const auto& [name, id] : expected) {
        // GetIDsOfNames takes a non-const string while the keys of a map are const, so the lookup
        // needs a copy.
        std::wstring text = name;
        LPOLESTR names[] = {text.data()};
        // No expected id is 0, so a lookup that sets nothing also fails the comparison of ids.
        MEMBERID found = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(names, 1, &found), S_OK) << Narrow(name);
        EXPECT_EQ(found, id) << Narrow(name);
    }
}

// The two observers agree in names and in the first id but differ in the second, 0x60020001
// against 0x60010001, so neither row can stand in for the other. The low word of those ids is the
// position in the interface's own table, 1 for the second method.
TEST_F(TypeLibrary, ObservableAndObserverInterfaces) {
    struct Case {
        const IID* iid;
        // In table order, because the test compares them by index with what Functions returns.
        std::vector<std::pair<const wchar_t*, MEMBERID>> functions;
    } cases[] = {
        {&IID_IQuorvelSettingsObservable,
         {{L"SubscribeManaged", 1}, {L"UnsubscribeManaged", 2}, {L"SubscribeNative", 3}, {L"UnsubscribeNative", 4}}},
        {&IID_IQuorvelSettingsManagedObserver, {{L"Notify", 1}, {L"NotifyStreamListChange", 0x60020001}}},
        {&IID_IQuorvelSettingsNativeObserver, {{L"Notify", 1}, {L"NotifyStreamListChange", 0x60010001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(GuidText(*c.iid)));
        // Without the second argument only the vtable half of a dual interface is looked at, so
        // inherited methods stay out of the counts.
        ComPtr<ITypeInfo> info = Interface(*c.iid);
        ASSERT_TRUE(info);
        const std::vector<Function> functions = Functions(info.Get());
        // Fatal, so that i stays within both lists.
        ASSERT_EQ(functions.size(), c.functions.size());
        for (size_t i = 0; i < functions.size(); ++i) {
            EXPECT_EQ(Narrow(functions[i].name), Narrow(c.functions[i].first));
            EXPECT_EQ(functions[i].id, c.functions[i].second) << Narrow(functions[i].name);
        }
    }
}

// Compares in both directions: the count reveals an enumeration that only the library has, the
// lookup by name one that only the table has. Within an enumeration the number of entries is
// checked first, then each entry by position.
TEST_F(TypeLibrary, EveryEnumeratorWithItsValue) {
    size_t enumerationsInLibrary = 0;
    for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        if (SUCCEEDED(library_->GetTypeInfoType(i, &kind)) && kind == TKIND_ENUM) ++enumerationsInLibrary;
    }
    EXPECT_EQ(enumerationsInLibrary, std::size(kEnumerations)) << "an enumeration the table does not know";
    for (const Enumeration& e : kEnumerations) {
        SCOPED_TRACE(Narrow(e.name));
        ComPtr<ITypeInfo> info = ByName(e.name, TKIND_ENUM);
        ASSERT_TRUE(info);
        TypeAttributes attr(info.Get());
        ASSERT_TRUE(attr);
        // Catches an enumerator added on one side only, and keeps i in range for e.enumerators.
        ASSERT_EQ(attr->cVars, e.enumerators.size());
        for (UINT i = 0; i < attr->cVars; ++i) {
            VARDESC* desc = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
            // Copied now, because desc, which supplies the member id, is released before the name
            // is compared.
            const std::wstring name = MemberName(info.Get(), desc->memid);
            EXPECT_EQ(desc->varkind, VAR_CONST);
            VARIANT value;
            VariantInit(&value);
            // Converting to VT_I4 makes the comparison independent of the integer type in which
            // the library stores the constant. The result is a plain number that owns no memory,
            // so it needs no VariantClear.
            const HRESULT converted = VariantChangeType(&value, desc->lpvarValue, 0, VT_I4);
            // Comes before the ASSERT on converted, which leaves the test at once and would
            // otherwise skip the release.
            info->ReleaseVarDesc(desc);
            EXPECT_EQ(Narrow(name), Narrow(e.enumerators[i].name));
            ASSERT_EQ(converted, S_OK) << Narrow(name);
            EXPECT_EQ(V_I4(&value), e.enumerators[i].value) << Narrow(name);
        }
    }
    // A few values straight from the published vocabulary.
    EXPECT_EQ(kQvSet_NumSettings, 218);
    // The table takes its values from the header, so a renumbering made in the header and the
    // library alike would pass the loop above. These literals pin the numbers themselves. The
    // count is one past the last setting: 217 + 1 = 218.
    EXPECT_EQ(kQvSet_QuorvelDeviceId, 217);
    EXPECT_EQ(k_7POINT1, 1599);
    EXPECT_EQ(kQvSet_SourceAudioMask, 124);
}

// Finds each record by name and compares its fields by position, since the order of the fields
// decides the record's layout in memory. The coclass is then followed from its CLSID to its
// default interface, which has to be the control.
TEST_F(TypeLibrary, RecordsAndTheCoclass) {
    struct Field {
        const wchar_t* name;
        VARTYPE type;     // of the field; VT_SAFEARRAY fields also name their element type
        // VT_EMPTY for a field that is not an array; it is then not compared.
        VARTYPE element;
    };
    struct Record {
        const wchar_t* name;
        const wchar_t* guid;
        const wchar_t* help;
        std::vector<Field> fields;
    } records[] = {
        {L"FltCouple", L"{F025CA0B-9A3A-45E2-8F75-46BF12643950}", L"A couple struct with float values",
         {{L"fVal1", VT_R4, VT_EMPTY}, {L"fVal2", VT_R4, VT_EMPTY}}},
        {L"BShortStringArray", L"{F90BBDE1-8E52-4904-813A-09ECDE367D0E}", L"An array of short string values",
         {{L"aBString", VT_SAFEARRAY, VT_BSTR}, {L"nCount", VT_I4, VT_EMPTY}}},
        {L"FltArray", L"{84870B2C-D7DB-493D-BA6A-99FA8F35D1FC}", L"An array of float values",
         {{L"afArray", VT_SAFEARRAY, VT_R4}, {L"nCount", VT_I4, VT_EMPTY}}},
        {L"FltCoupleArray", L"{99350524-D951-4A85-856A-265A109E2E01}", L"An array of couple struct with float values",
         {{L"afCouples", VT_SAFEARRAY, VT_USERDEFINED}, {L"nCount", VT_I4, VT_EMPTY}}},
        {L"ByteSafeArray", L"{6AB43DA6-CE77-4505-AD54-172F8A60AEE7}", L"An array of byte values",
         {{L"aByteArray", VT_SAFEARRAY, VT_UI1}, {L"nCount", VT_I4, VT_EMPTY}}},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(Narrow(r.name));
        ComPtr<ITypeInfo> info = ByName(r.name, TKIND_RECORD);
        ASSERT_TRUE(info);
        TypeAttributes attr(info.Get());
        ASSERT_TRUE(attr);
        // Compared as text, so that a mismatch prints both GUIDs in readable form.
        EXPECT_EQ(Narrow(GuidText(attr->guid)), Narrow(r.guid));
        UniqueBstr help;
        // MEMBERID_NIL asks for the documentation of the type itself instead of one of its
        // members.
        info->GetDocumentation(MEMBERID_NIL, nullptr, help.put(), nullptr, nullptr);
        EXPECT_EQ(Narrow(Text(help.get())), Narrow(r.help));
        // Fatal, because i also indexes r.fields.
        ASSERT_EQ(attr->cVars, r.fields.size());
        for (UINT i = 0; i < attr->cVars; ++i) {
            VARDESC* desc = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
            // A reference into the VARDESC, so it must not be used after ReleaseVarDesc.
            const TYPEDESC& type = desc->elemdescVar.tdesc;
            EXPECT_EQ(Narrow(MemberName(info.Get(), desc->memid)), Narrow(r.fields[i].name));
            EXPECT_EQ(type.vt, r.fields[i].type) << Narrow(r.fields[i].name);
            // lptdesc shares a union with other members and describes the element type here only
            // because vt is VT_SAFEARRAY. For afArray of FltArray, type.vt is VT_SAFEARRAY and
            // lptdesc->vt is VT_R4.
            if (type.vt == VT_SAFEARRAY && type.lptdesc) {
                EXPECT_EQ(type.lptdesc->vt, r.fields[i].element) << Narrow(r.fields[i].name);
            }
            // The checks since GetVarDesc are all EXPECT, so a mismatch still reaches this
            // release.
            info->ReleaseVarDesc(desc);
        }
        // Clients pass the records as VT_RECORD: the library describes them for IRecordInfo.
        ComPtr<IRecordInfo> recordInfo;
        // This also depends on the record having a GUID of its own, by which record info
        // identifies it.
        EXPECT_EQ(GetRecordInfoFromTypeInfo(info.Get(), &recordInfo), S_OK);
    }

    ComPtr<ITypeInfo> coclass;
    // Looked up by CLSID, so the name is left as something to check below.
    ASSERT_EQ(library_->GetTypeInfoOfGuid(CLSID_QuorvelSettingsCOMCtrl, &coclass), S_OK);
    TypeAttributes attr(coclass.Get());
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    UniqueBstr name, help;
    coclass->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr);
    EXPECT_EQ(Narrow(Text(name.get())), "QuorvelSettingsCOMCtrl");
    EXPECT_EQ(Narrow(Text(help.get())), "QuorvelSettingsCOMCtrl Class");
    // With a single implemented interface, index 0 is the only one to follow below.
    ASSERT_EQ(attr->cImplTypes, 1);
    INT flags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    // Tested as a bit, so other flags may be set beside it. The default interface is the one a
    // client gets when it names only the class.
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> defaultInterface;
    // Takes two steps: the index gives a reference handle, which has meaning only within this type
    // info, and the handle then gives the interface's type info.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &defaultInterface), S_OK);
    TypeAttributes interfaceAttr(defaultInterface.Get());
    ASSERT_TRUE(interfaceAttr);
    // Both halves of a dual interface carry the same IID, so it does not matter which one the
    // reference led to, and Interface is not needed here.
    EXPECT_TRUE(IsEqualIID(interfaceAttr->guid, IID_IQuorvelSettingsCOMCtrl));
}
