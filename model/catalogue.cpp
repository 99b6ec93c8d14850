/*
 * Describes each setting in one constant table and turns names and enumeration values into one
 * another's terms. A row's position is the setting's identifier, so rows must stay in the order of
 * the enumeration: a row inserted in the middle would shift all those after it. The small helpers
 * build the default, minimum and maximum columns. CSettingsBank copies the table and starts its
 * values from the defaults, while IsTransferable and the profile selections read the table
 * directly. Being constexpr, the table is ready before any initialiser runs at load, which the
 * process-wide bank relies on.
 */
#include "catalogue.h"

#include <cwchar>

namespace QuorvelSettings {
namespace {

// Constant default data of the array and string settings.
constexpr wchar_t kEmptyText[1] = {L'\0'};
// Default of setting 6. The row states the count 16 by hand, and the bank's constructor copies
// that many bytes, so the array's length and the row must change together.
constexpr uint8_t kNullGuid[16] = {};
// Default of the two arrays 24 and 25, a single element of 1.0. Both rows are unsupported, so the
// bank allocates no block for them and this data stays in the table only.
constexpr float kOneFloatOne[1] = {1.0f};
// Shared default of the supported arrays 147, 150, 161, 172 and 183. Sharing works because the
// bank's constructor copies the element into a separate heap block for each setting, so a write to
// one leaves the others and this constant alone.
constexpr float kOneFloatZero[1] = {0.0f};
// Default of setting 92: one couple, so its row passes the count 1 and not the number of floats.
constexpr FloatCouple kCouple12000[1] = {{12000.0f, 0.0f}};
// Used by settings 149, 160, 171 and 182 with the count 24 and by setting 93 with the count 1. A
// row may use fewer couples than the array has but not more, since the bank's constructor would
// then read past its end. 24 is also the default and the maximum of setting 145, so a change to
// that limit calls for a look at these rows too.
constexpr FloatCouple kZeroCouples[24] = {};
// Default of the byte arrays 104, 105 and 122. It makes them one element long, unlike the rows
// built with a null pointer and count 0, whose default has no element at all.
constexpr uint8_t kOneZeroByte[1] = {0};

// Short names that keep a table row on one line. The device is the first index of the bank's
// modified sets. A does not stand for each of the other devices there: setting 6, for example, is
// flagged only in the set of kQvSetD_All, and FindFirstModified for kQvSetD_Render does not return
// it. A caller that wants those settings has to search the kQvSetD_All set as well.
constexpr EQuorvelSettingDevice R = kQvSetD_Render, C = kQvSetD_Capture, V = kQvSetD_VADService,
                                P = kQvSetD_PulsegridDisplay, A = kQvSetD_All;
// The class is the second index of the modified sets and also decides what may be transferred:
// IsTransferable accepts only Ctl rows. Moving a supported row from Mon to Ctl therefore also adds
// it to one of the two profile selections, unless NonTransferableSettings names it. Cst is used by
// setting 216 alone.
constexpr EQuorvelSettingClass Ctl = kQvSetC_Control, Mon = kQvSetC_Monitor, Cst = kQvSetC_Constant;
// The type must agree with the helper that builds the row's values: Bool with B, Long with L, Flt
// with F, Str with Text and the other four with Arr. The compiler cannot check this, because the
// helpers all return a SettingValue. A Flt row written with L(1) would compile, yet its default
// would be read as the float with bit pattern 1, about 1.4e-45 instead of 1.0.
constexpr EQuorvelSettingType Bool = kQvSetT_Boolean, Long = kQvSetT_LongInt, Flt = kQvSetT_Float,
                              Cpl = kQvSetT_FloatCoupleArray, FAr = kQvSetT_FloatArray, Str = kQvSetT_String,
                              SSA = kQvSetT_ShortStringArray, Byt = kQvSetT_ByteArray;

// Fills the bool member of the value. RWOperation later compares and copies just sizeof(bool)
// bytes from the start of the same storage, so the other bytes do not matter for a Boolean
// setting.
constexpr SettingValue B(bool v) { return SettingValue{.b = v}; }
// On Windows a long has 32 bits, also in 64-bit programs. The maximum 2147483647 of settings 99
// and 195 to 198 is thus the largest value this member can hold, and a larger literal in a row
// would not fit.
constexpr SettingValue L(long v) { return SettingValue{.l = v}; }
// The sign of a zero is kept: F(-0.0f), the default of setting 101, has the bits 0x80000000, while
// F(0.0f) has none set. The two are equal as numbers but differ in the byte comparison of
// RWOperation, so replacing one by the other in a row changes which writes count as a change.
constexpr SettingValue F(float v) { return SettingValue{.f = v}; }
// Fills the minimum and maximum columns of string and array rows, which have no range. Code that
// checks a value against these columns must look at the type first, since for such rows they hold
// a null block with count 0 and not a number.
constexpr SettingValue None() { return SettingValue{.array = {nullptr, 0}}; }
// The count is in elements, not bytes; the bank's constructor multiplies it by the element size of
// the row's type. A row of type Cpl with count 24 therefore needs 24 couples behind the pointer.
// Nothing here ties the count to the array's real length, so both must be kept in step by hand. A
// null pointer goes with count 0, as in settings 137 and 140 to 142.
constexpr SettingValue Arr(const void* data, uint64_t count) {
    // The cell's pointer is not const because the bank uses the same type for its own writable
    // blocks. Here it points to constant data, so a default may be read through it but must not be
    // written or released. The bank follows this by copying the contents and storing the copy's
    // address in its values.
    return SettingValue{.array = {const_cast<void*>(data), count}};
}
// A string default counts its characters without the terminating zero.
template <size_t N>
constexpr SettingValue Text(const wchar_t (&text)[N]) {
    // N includes the terminating zero: a four-unit array holding L"abc" gives the count 3. The
    // bank's constructor adds the unit back and copies (3 + 1) * 2 = 8 bytes, so the array must
    // really end in a zero. Taking the array by reference lets the compiler supply the length,
    // which Arr alone leaves to the row.
    return Arr(text, N - 1);
}

}  // namespace

// clang-format off
// Columns: device, class, type, default, minimum, maximum, storage name, supported, globalOnly.
constexpr SettingTraits kCatalogue[kSettingCount] = {
    /*   0 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_RenderBatchWriteState", 1, 0},
    /*   1 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_CaptureBatchWriteState", 1, 0},
    /*   2 */ {A, Mon, Str, Text(kEmptyText), None(), None(), L"kQvSet_StreamApplicationName", 1, 0},
    /*   3 */ {A, Mon, Str, Text(kEmptyText), None(), None(), L"kQvSet_StreamFullPathFileName", 1, 0},
    /*   4 */ {A, Mon, Long, L(5), L(0), L(6), L"kQvSet_StreamQuorvelSettingsDevice", 1, 0},
    /*   5 */ {A, Mon, Bool, B(false), B(false), B(true), L"kQvSet_StreamVisibility", 1, 0},
    /*   6 */ {A, Ctl, Byt, Arr(kNullGuid, 16), None(), None(), L"kQvSet_ApplicationContextGUID", 1, 0},
    /*   7 */ {A, Ctl, Str, Text(kEmptyText), None(), None(), L"kQvSet_SavedApplicationName", 1, 0},
    /*   8 */ {A, Ctl, Str, Text(kEmptyText), None(), None(), L"kQvSet_SavedFullPathFileName", 1, 0},
    /*   9 */ {A, Ctl, Long, L(0), L(0), L(0), L"kQvSet_SavedTimeStamp", 1, 0},
    /*  10 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_ExpertState", 1, 1},
    /*  11 */ {R, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_QuorvelRenderState", 1, 0},
    /*  12 */ {C, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_QuorvelCaptureState", 1, 0},
    /*  13 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_VolumeBoostState", 1, 0},
    /*  14 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_EQState", 0, 0},
    /*  15 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_NoiseGateState", 1, 0},
    /*  16 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_AmbientNRState", 1, 0},
    /*  17 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_VKXPluginState", 0, 0},
    /*  18 */ {C, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_BeamFormingState", 0, 0},
    /*  19 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_ENCState", 0, 0},
    /*  20 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_CaptureCompressorState", 1, 0},
    /*  21 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_EQOptimizationState", 0, 1},
    /*  22 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_OptimizationFilterState", 0, 1},
    /*  23 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_CustomOptimizationFilterState", 0, 1},
    /*  24 */ {R, Ctl, FAr, Arr(kOneFloatOne, 1), None(), None(), L"kQvSet_CustomOptimizationFilterFL", 0, 1},
    /*  25 */ {R, Ctl, FAr, Arr(kOneFloatOne, 1), None(), None(), L"kQvSet_CustomOptimizationFilterFR", 0, 1},
    /*  26 */ {R, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_LimiterState", 0, 0},
    /*  27 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_CompressorState", 0, 0},
    /*  28 */ {R, Ctl, Flt, F(0.065f), F(0.0f), F(1.0f), L"kQvSet_CompressorLevel", 0, 0},
    /*  29 */ {R, Ctl, Flt, F(0.1f), F(0.0f), F(10.0f), L"kQvSet_Compressor1AttackSec", 0, 0},
    /*  30 */ {R, Ctl, Flt, F(0.4f), F(0.0f), F(10.0f), L"kQvSet_Compressor1ReleaseSec", 0, 0},
    /*  31 */ {R, Ctl, Flt, F(-36.0f), F(0.0f), F(-70.0f), L"kQvSet_Compressor1ThresholdDB", 0, 0},
    /*  32 */ {R, Ctl, Flt, F(-18.0f), F(0.0f), F(-70.0f), L"kQvSet_Compressor1ReferenceDB", 0, 0},
    /*  33 */ {R, Ctl, Flt, F(0.1f), F(0.0f), F(10.0f), L"kQvSet_Compressor2AttackSec", 0, 0},
    /*  34 */ {R, Ctl, Flt, F(0.4f), F(0.0f), F(10.0f), L"kQvSet_Compressor2ReleaseSec", 0, 0},
    /*  35 */ {R, Ctl, Flt, F(-36.0f), F(0.0f), F(-70.0f), L"kQvSet_Compressor2ThresholdDB", 0, 0},
    /*  36 */ {R, Ctl, Flt, F(-18.0f), F(0.0f), F(-70.0f), L"kQvSet_Compressor2ReferenceDB", 0, 0},
    /*  37 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_BassBoostState", 0, 0},
    /*  38 */ {R, Ctl, Flt, F(5.0f), F(0.0f), F(8.0f), L"kQvSet_BassBoostGainDB", 0, 0},
    /*  39 */ {R, Ctl, Flt, F(1.0f), F(0.0f), F(5.0f), L"kQvSet_BassBoostGainFactor", 0, 0},
    /*  40 */ {R, Ctl, Flt, F(50.0f), F(0.0f), F(20000.0f), L"kQvSet_BassBoostFrequencyHz", 0, 0},
    /*  41 */ {R, Ctl, Long, L(2), L(0), L(3), L"kQvSet_BassBoostType", 0, 0},
    /*  42 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_BassBoostMono", 0, 0},
    /*  43 */ {R, Ctl, Flt, F(-70.0f), F(-70.0f), F(0.0f), L"kQvSet_VirtualBassBoostFloorDB", 0, 0},
    /*  44 */ {R, Ctl, Flt, F(-15.0f), F(-70.0f), F(0.0f), L"kQvSet_VirtualBassBoostNormDB", 0, 0},
    /*  45 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_BassBoostPeakState", 0, 0},
    /*  46 */ {R, Ctl, Flt, F(45.0f), F(0.0f), F(20000.0f), L"kQvSet_BassBoostPeakFrequencyHz", 0, 0},
    /*  47 */ {R, Ctl, Flt, F(0.25f), F(0.0f), F(1.0f), L"kQvSet_BassBoostPeakQuality", 0, 0},
    /*  48 */ {R, Ctl, Flt, F(3.0f), F(0.0f), F(12.0f), L"kQvSet_BassBoostPeakGaindB", 0, 0},
    /*  49 */ {R, Ctl, Flt, F(-3.0f), F(-36.0f), F(0.0f), L"kQvSet_SourceGainDB", 1, 0},
    /*  50 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBFrontLeft", 1, 0},
    /*  51 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBFrontRight", 1, 0},
    /*  52 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBCenter", 1, 0},
    /*  53 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBSubwoofer", 1, 0},
    /*  54 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBSideLeft", 1, 0},
    /*  55 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBSideRight", 1, 0},
    /*  56 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBRearLeft", 1, 0},
    /*  57 */ {R, Ctl, Flt, F(0.0f), F(-36.0f), F(18.0f), L"kQvSet_GainDBRearRight", 1, 0},
    /*  58 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_ClarityState", 0, 0},
    /*  59 */ {R, Ctl, Flt, F(0.0f), F(-6.0f), F(6.0f), L"kQvSet_ClarityVoiceGainDB", 0, 0},
    /*  60 */ {R, Ctl, Flt, F(0.0f), F(-6.0f), F(6.0f), L"kQvSet_ClarityPresenceGainDB", 0, 0},
    /*  61 */ {R, Ctl, Flt, F(200.0f), F(0.0f), F(20000.0f), L"kQvSet_ClarityLowFreqHz", 0, 0},
    /*  62 */ {R, Ctl, Flt, F(8000.0f), F(0.0f), F(20000.0f), L"kQvSet_ClarityHighFreqHz", 0, 0},
    /*  63 */ {R, Ctl, Flt, F(0.0f), F(0.0f), F(12.0f), L"kQvSet_VolumeBoostGainDB", 1, 0},
    /*  64 */ {R, Ctl, Flt, F(0.0f), F(-66.0f), F(0.0f), L"kQvSet_RenderVolumeSupportDB", 1, 0},
    /*  65 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_RenderMute", 1, 0},
    /*  66 */ {C, Ctl, Flt, F(0.0f), F(-66.0f), F(0.0f), L"kQvSet_CaptureVolumeSupportDB", 1, 0},
    /*  67 */ {C, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_CaptureMute", 1, 0},
    /*  68 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ31HzGainDB", 0, 0},
    /*  69 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ62HzGainDB", 0, 0},
    /*  70 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ125HzGainDB", 0, 0},
    /*  71 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ250HzGainDB", 0, 0},
    /*  72 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ500HzGainDB", 0, 0},
    /*  73 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ1kHzGainDB", 0, 0},
    /*  74 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ2kHzGainDB", 0, 0},
    /*  75 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ4kHzGainDB", 0, 0},
    /*  76 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ8kHzGainDB", 0, 0},
    /*  77 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ16kHzGainDB", 0, 0},
    /*  78 */ {C, Ctl, Flt, F(-60.0f), F(-60.0f), F(-10.0f), L"kQvSet_NoiseGateThresholdDB", 1, 0},
    /*  79 */ {C, Ctl, Flt, F(1.0f), F(0.0f), F(1.0f), L"kQvSet_AmbientNRLevel", 1, 0},
    /*  80 */ {C, Ctl, Flt, F(0.065f), F(0.0f), F(1.0f), L"kQvSet_CaptureCompressorLevel", 1, 0},
    /*  81 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ31HzOptimizationGainDB", 0, 1},
    /*  82 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ62HzOptimizationGainDB", 0, 1},
    /*  83 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ125HzOptimizationGainDB", 0, 1},
    /*  84 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ250HzOptimizationGainDB", 0, 1},
    /*  85 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ500HzOptimizationGainDB", 0, 1},
    /*  86 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ1kHzOptimizationGainDB", 0, 1},
    /*  87 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ2kHzOptimizationGainDB", 0, 1},
    /*  88 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ4kHzOptimizationGainDB", 0, 1},
    /*  89 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ8kHzOptimizationGainDB", 0, 1},
    /*  90 */ {R, Ctl, Flt, F(0.0f), F(-12.0f), F(12.0f), L"kQvSet_EQ16kHzOptimizationGainDB", 0, 1},
    /*  91 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_ParametricEQState", 0, 1},
    /*  92 */ {R, Ctl, Cpl, Arr(kCouple12000, 1), None(), None(), L"kQvSet_ParametricEQPoints", 0, 1},
    /*  93 */ {R, Mon, Cpl, Arr(kZeroCouples, 1), None(), None(), L"kQvSet_ParametricEQCalculatedPoints", 0, 1},
    /*  94 */ {R, Mon, Long, L(1), L(1), L(257), L"kQvSet_ParametricEQPointsCount", 0, 1},
    /*  95 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_SpkVirtualSurroundState", 1, 0},
    /*  96 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_HpVirtualSurroundState", 1, 0},
    /*  97 */ {R, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_StereoWideningState", 1, 0},
    /*  98 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_ReverbState", 1, 0},
    /*  99 */ {A, Ctl, Long, L(0), L(0), L(2147483647), L"kQvSet_ReverbId", 1, 0},
    /* 100 */ {R, Ctl, Long, L(1), L(1), L(7), L"kQvSet_ReverbFilterId", 1, 0},
    /* 101 */ {R, Ctl, Flt, F(-0.0f), F(-12.0f), F(6.0f), L"kQvSet_ReverbGainDB", 1, 0},
    /* 102 */ {R, Ctl, Flt, F(1.0f), F(0.0f), F(5.0f), L"kQvSet_ReverbGainFactor", 1, 0},
    /* 103 */ {R, Ctl, Flt, F(0.0f), F(0.0f), F(2.0f), L"kQvSet_ReverbDelaySec", 1, 0},
    /* 104 */ {R, Ctl, Byt, Arr(kOneZeroByte, 1), None(), None(), L"kQvSet_ReverbFilterLeft", 0, 1},
    /* 105 */ {R, Ctl, Byt, Arr(kOneZeroByte, 1), None(), None(), L"kQvSet_ReverbFilterRight", 0, 1},
    /* 106 */ {R, Ctl, Flt, F(90.0f), F(0.0f), F(180.0f), L"kQvSet_ChannelPositionFrontLeft20", 1, 0},
    /* 107 */ {R, Ctl, Flt, F(-90.0f), F(-180.0f), F(-0.0f), L"kQvSet_ChannelPositionFrontRight20", 1, 0},
    /* 108 */ {R, Ctl, Flt, F(30.0f), F(15.0f), F(70.0f), L"kQvSet_ChannelPositionFrontLeft51", 1, 0},
    /* 109 */ {R, Ctl, Flt, F(-30.0f), F(-70.0f), F(-15.0f), L"kQvSet_ChannelPositionFrontRight51", 1, 0},
    /* 110 */ {R, Ctl, Flt, F(0.0f), F(-15.0f), F(15.0f), L"kQvSet_ChannelPositionCenter51", 1, 0},
    /* 111 */ {R, Ctl, Flt, F(0.0f), F(-15.0f), F(15.0f), L"kQvSet_ChannelPositionSubWoofer51", 1, 0},
    /* 112 */ {R, Ctl, Flt, F(120.0f), F(70.0f), F(180.0f), L"kQvSet_ChannelPositionRearLeft51", 1, 0},
    /* 113 */ {R, Ctl, Flt, F(-120.0f), F(-180.0f), F(-70.0f), L"kQvSet_ChannelPositionRearRight51", 1, 0},
    /* 114 */ {R, Ctl, Flt, F(30.0f), F(15.0f), F(60.0f), L"kQvSet_ChannelPositionFrontLeft71", 1, 0},
    /* 115 */ {R, Ctl, Flt, F(-30.0f), F(-60.0f), F(-15.0f), L"kQvSet_ChannelPositionFrontRight71", 1, 0},
    /* 116 */ {R, Ctl, Flt, F(0.0f), F(-15.0f), F(15.0f), L"kQvSet_ChannelPositionCenter71", 1, 0},
    /* 117 */ {R, Ctl, Flt, F(0.0f), F(-15.0f), F(15.0f), L"kQvSet_ChannelPositionSubWoofer71", 1, 0},
    /* 118 */ {R, Ctl, Flt, F(150.0f), F(120.0f), F(180.0f), L"kQvSet_ChannelPositionRearLeft71", 1, 0},
    /* 119 */ {R, Ctl, Flt, F(-150.0f), F(-180.0f), F(-120.0f), L"kQvSet_ChannelPositionRearRight71", 1, 0},
    /* 120 */ {R, Ctl, Flt, F(90.0f), F(60.0f), F(120.0f), L"kQvSet_ChannelPositionSideLeft71", 1, 0},
    /* 121 */ {R, Ctl, Flt, F(-90.0f), F(-120.0f), F(-60.0f), L"kQvSet_ChannelPositionSideRight71", 1, 0},
    /* 122 */ {R, Ctl, Byt, Arr(kOneZeroByte, 1), None(), None(), L"kQvSet_3DDatabase", 0, 1},
    /* 123 */ {R, Ctl, Long, L(0), L(0), L(3), L"kQvSet_SourceAudioMaskMode", 0, 0},
    /* 124 */ {R, Mon, Long, L(3), L(1), L(16000), L"kQvSet_SourceAudioMask", 1, 0},
    /* 125 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_VUMeterState", 0, 0},
    /* 126 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergyFL", 0, 0},
    /* 127 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergyFR", 0, 0},
    /* 128 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergyFC", 0, 0},
    /* 129 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergyRL", 0, 0},
    /* 130 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergyRR", 0, 0},
    /* 131 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergySL", 0, 0},
    /* 132 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergySR", 0, 0},
    /* 133 */ {R, Mon, Flt, F(-60.0f), F(-60.0f), F(0.0f), L"kQvSet_VUMeterEnvergySW", 0, 0},
    /* 134 */ {V, Ctl, Long, L(0), L(0), L(16), L"kQvSet_OutputDeviceId", 0, 1},
    /* 135 */ {V, Ctl, Str, Text(kEmptyText), None(), None(), L"kQvSet_OutputDeviceUUId", 0, 1},
    /* 136 */ {V, Mon, Long, L(0), L(0), L(16), L"kQvSet_OutputDeviceCount", 0, 1},
    /* 137 */ {V, Mon, SSA, Arr(nullptr, 0), None(), None(), L"kQvSet_OutputDeviceNames", 0, 1},
    /* 138 */ {V, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_UpdateOutputDeviceNames", 0, 1},
    /* 139 */ {V, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_VADAsDefaultDevice", 0, 1},
    /* 140 */ {V, Mon, SSA, Arr(nullptr, 0), None(), None(), L"kQvSet_OutputDeviceEndpointNames", 0, 1},
    /* 141 */ {V, Mon, SSA, Arr(nullptr, 0), None(), None(), L"kQvSet_OutputDeviceCardNames", 0, 1},
    /* 142 */ {V, Mon, SSA, Arr(nullptr, 0), None(), None(), L"kQvSet_OutputDeviceEndpointTypes", 0, 1},
    /* 143 */ {R, Ctl, Bool, B(true), B(false), B(true), L"kQvSet_PulsegridState", 1, 0},
    /* 144 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridProcessingState", 1, 0},
    /* 145 */ {R, Ctl, Long, L(24), L(1), L(24), L"kQvSet_PulsegridBarCount", 1, 0},
    /* 146 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridGainState", 1, 0},
    /* 147 */ {R, Ctl, FAr, Arr(kOneFloatZero, 1), None(), None(), L"kQvSet_PulsegridGainBiquadCoef", 1, 0},
    /* 148 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridBloc1State", 1, 0},
    /* 149 */ {R, Mon, Cpl, Arr(kZeroCouples, 24), None(), None(), L"kQvSet_PulsegridBloc1Bars", 1, 0},
    /* 150 */ {R, Ctl, FAr, Arr(kOneFloatZero, 1), None(), None(), L"kQvSet_PulsegridBloc1BiquadCoef", 1, 0},
    /* 151 */ {R, Ctl, Long, L(1000), L(10), L(24000), L"kQvSet_PulsegridBloc1ColdFreq", 1, 0},
    /* 152 */ {R, Ctl, Long, L(4000), L(10), L(24000), L"kQvSet_PulsegridBloc1HotFreq", 1, 0},
    /* 153 */ {R, Ctl, Flt, F(-70.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc1MindB", 1, 0},
    /* 154 */ {R, Ctl, Flt, F(0.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc1MaxdB", 1, 0},
    /* 155 */ {R, Ctl, Flt, F(-40.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc1RefdB", 1, 0},
    /* 156 */ {R, Ctl, Flt, F(0.2f), F(0.0f), F(1.0f), L"kQvSet_PulsegridBloc1RefVal", 1, 0},
    /* 157 */ {R, Ctl, Flt, F(1.0f), F(0.1f), F(1.3f), L"kQvSet_PulsegridBloc1SmoothTime", 1, 0},
    /* 158 */ {R, Ctl, Long, L(0), L(0), L(6), L"kQvSet_PulsegridBloc1discrLvl", 1, 0},
    /* 159 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridBloc2State", 1, 0},
    /* 160 */ {R, Mon, Cpl, Arr(kZeroCouples, 24), None(), None(), L"kQvSet_PulsegridBloc2Bars", 1, 0},
    /* 161 */ {R, Ctl, FAr, Arr(kOneFloatZero, 1), None(), None(), L"kQvSet_PulsegridBloc2BiquadCoef", 1, 0},
    /* 162 */ {R, Ctl, Long, L(1000), L(10), L(24000), L"kQvSet_PulsegridBloc2ColdFreq", 1, 0},
    /* 163 */ {R, Ctl, Long, L(4000), L(10), L(24000), L"kQvSet_PulsegridBloc2HotFreq", 1, 0},
    /* 164 */ {R, Ctl, Flt, F(-70.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc2MindB", 1, 0},
    /* 165 */ {R, Ctl, Flt, F(0.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc2MaxdB", 1, 0},
    /* 166 */ {R, Ctl, Flt, F(-40.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc2RefdB", 1, 0},
    /* 167 */ {R, Ctl, Flt, F(0.2f), F(0.0f), F(1.0f), L"kQvSet_PulsegridBloc2RefVal", 1, 0},
    /* 168 */ {R, Ctl, Flt, F(1.0f), F(0.1f), F(1.3f), L"kQvSet_PulsegridBloc2SmoothTime", 1, 0},
    /* 169 */ {R, Ctl, Long, L(0), L(0), L(6), L"kQvSet_PulsegridBloc2discrLvl", 1, 0},
    /* 170 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridBloc3State", 1, 0},
    /* 171 */ {R, Mon, Cpl, Arr(kZeroCouples, 24), None(), None(), L"kQvSet_PulsegridBloc3Bars", 1, 0},
    /* 172 */ {R, Ctl, FAr, Arr(kOneFloatZero, 1), None(), None(), L"kQvSet_PulsegridBloc3BiquadCoef", 1, 0},
    /* 173 */ {R, Ctl, Long, L(1000), L(10), L(24000), L"kQvSet_PulsegridBloc3ColdFreq", 1, 0},
    /* 174 */ {R, Ctl, Long, L(4000), L(10), L(24000), L"kQvSet_PulsegridBloc3HotFreq", 1, 0},
    /* 175 */ {R, Ctl, Flt, F(-70.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc3MindB", 1, 0},
    /* 176 */ {R, Ctl, Flt, F(0.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc3MaxdB", 1, 0},
    /* 177 */ {R, Ctl, Flt, F(-40.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc3RefdB", 1, 0},
    /* 178 */ {R, Ctl, Flt, F(0.2f), F(0.0f), F(1.0f), L"kQvSet_PulsegridBloc3RefVal", 1, 0},
    /* 179 */ {R, Ctl, Flt, F(1.0f), F(0.1f), F(1.3f), L"kQvSet_PulsegridBloc3SmoothTime", 1, 0},
    /* 180 */ {R, Ctl, Long, L(0), L(0), L(6), L"kQvSet_PulsegridBloc3discrLvl", 1, 0},
    /* 181 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_PulsegridBloc4State", 1, 0},
    /* 182 */ {R, Mon, Cpl, Arr(kZeroCouples, 24), None(), None(), L"kQvSet_PulsegridBloc4Bars", 1, 0},
    /* 183 */ {R, Ctl, FAr, Arr(kOneFloatZero, 1), None(), None(), L"kQvSet_PulsegridBloc4BiquadCoef", 1, 0},
    /* 184 */ {R, Ctl, Long, L(1000), L(10), L(24000), L"kQvSet_PulsegridBloc4ColdFreq", 1, 0},
    /* 185 */ {R, Ctl, Long, L(4000), L(10), L(24000), L"kQvSet_PulsegridBloc4HotFreq", 1, 0},
    /* 186 */ {R, Ctl, Flt, F(-70.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc4MindB", 1, 0},
    /* 187 */ {R, Ctl, Flt, F(0.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc4MaxdB", 1, 0},
    /* 188 */ {R, Ctl, Flt, F(-40.0f), F(-128.0f), F(32.0f), L"kQvSet_PulsegridBloc4RefdB", 1, 0},
    /* 189 */ {R, Ctl, Flt, F(0.2f), F(0.0f), F(1.0f), L"kQvSet_PulsegridBloc4RefVal", 1, 0},
    /* 190 */ {R, Ctl, Flt, F(1.0f), F(0.1f), F(1.3f), L"kQvSet_PulsegridBloc4SmoothTime", 1, 0},
    /* 191 */ {R, Ctl, Long, L(0), L(0), L(6), L"kQvSet_PulsegridBloc4discrLvl", 1, 0},
    /* 192 */ {P, Ctl, Flt, F(0.0f), F(0.6f), F(1.0f), L"kQvSet_PulsegridOpacity", 1, 0},
    /* 193 */ {P, Ctl, Flt, F(0.0f), F(0.0f), F(1.0f), L"kQvSet_PulsegridPositionX", 1, 0},
    /* 194 */ {P, Ctl, Flt, F(0.0f), F(0.0f), F(1.0f), L"kQvSet_PulsegridPositionY", 1, 0},
    /* 195 */ {P, Ctl, Long, L(0), L(0), L(2147483647), L"kQvSet_PulsegridToggleVisibilityKey", 1, 0},
    /* 196 */ {P, Ctl, Long, L(0), L(0), L(2147483647), L"kQvSet_PulsegridOpacityPlusKey", 1, 0},
    /* 197 */ {P, Ctl, Long, L(0), L(0), L(2147483647), L"kQvSet_PulsegridOpacityMinusKey", 1, 0},
    /* 198 */ {P, Mon, Long, L(0), L(0), L(2147483647), L"kQvSet_PulsegridCurrentGame", 1, 0},
    /* 199 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_RoomCorrState", 0, 0},
    /* 200 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrFLDist", 0, 0},
    /* 201 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrFRDist", 0, 0},
    /* 202 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrFCDist", 0, 0},
    /* 203 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrRLDist", 0, 0},
    /* 204 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrRRDist", 0, 0},
    /* 205 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrSLDist", 0, 0},
    /* 206 */ {R, Ctl, Flt, F(0.3f), F(0.0f), F(10.0f), L"kQvSet_RoomCorrSRDist", 0, 0},
    /* 207 */ {R, Ctl, Long, L(1), L(0), L(1073741824), L"kQvSet_SwapChMaskFL", 0, 0},
    /* 208 */ {R, Ctl, Long, L(2), L(0), L(1073741824), L"kQvSet_SwapChMaskFR", 0, 0},
    /* 209 */ {R, Ctl, Long, L(4), L(0), L(1073741824), L"kQvSet_SwapChMaskFC", 0, 0},
    /* 210 */ {R, Ctl, Long, L(8), L(0), L(1073741824), L"kQvSet_SwapChMaskSW", 0, 0},
    /* 211 */ {R, Ctl, Long, L(16), L(0), L(1073741824), L"kQvSet_SwapChMaskRL", 0, 0},
    /* 212 */ {R, Ctl, Long, L(32), L(0), L(1073741824), L"kQvSet_SwapChMaskRR", 0, 0},
    /* 213 */ {R, Ctl, Long, L(512), L(0), L(1073741824), L"kQvSet_SwapChMaskSL", 0, 0},
    /* 214 */ {R, Ctl, Long, L(1024), L(0), L(1073741824), L"kQvSet_SwapChMaskSR", 0, 0},
    /* 215 */ {R, Ctl, Bool, B(false), B(false), B(true), L"kQvSet_DolbyPluginState", 0, 1},
    /* 216 */ {R, Cst, Long, L(2), L(0), L(16), L"kQvSet_QuorvelDeviceCount", 1, 1},
    /* 217 */ {R, Ctl, Long, L(0), L(0), L(16), L"kQvSet_QuorvelDeviceId", 1, 1},
};
// clang-format on

int FindSettingByName(const wchar_t* name) {
    // wcscmp must not be given a null pointer, so a null name is answered here as not found.
    if (!name) return -1;
    // The position of the matching row is the identifier, so the result can index the table or a
    // bank directly. The match is exact and case-sensitive: L"kQvSet_RenderMute" gives 65, but
    // L"kQvSet_rendermute" gives -1. Unsupported settings are found too, so a caller that needs a
    // usable setting must still check the supported column. If two rows had the same name, the
    // lower identifier would win and the other could not be reached by name.
    for (int i = 0; i < kSettingCount; ++i)
        if (wcscmp(kCatalogue[i].name, name) == 0) return i;
    // -1 lies outside the identifiers, while 0 is a real setting. Callers must test for a negative
    // result before using it as an index.
    return -1;
}

// Looks the text up by the type's numeric value. The result points to a string that lives as long
// as the module, so the caller neither copies nor frees it.
const wchar_t* TypeName(EQuorvelSettingType t) {
    // The order must follow the enumeration. A new type needs its text at the same position;
    // otherwise the later types get the wrong names.
    static const wchar_t* const names[] = {L"Boolean", L"LongInt", L"Float", L"FloatCoupleArray",
                                           L"FloatArray", L"String", L"ShortStringArray", L"ByteArray"};
    // The bound is the enumeration's count, not the length of the list, so raising the count
    // without adding a name would let the index run past the end. Values outside the range, such
    // as a number cast from elsewhere, give L"?" and not null, so the result can be printed
    // without a check.
    return t >= 0 && t < kQvSetT_NumTypes ? names[t] : L"?";
}

// Works as TypeName does, for the device column. It also names ApplicationDetection, a device that
// no row of the table uses, because the list has to cover each value below kQvSetD_NumDevices.
const wchar_t* DeviceName(EQuorvelSettingDevice d) {
    // Position matters here as well: leaving out the unused ApplicationDetection would move L"All"
    // from index 4 + 1 to 4 and name the devices wrongly.
    static const wchar_t* const names[] = {L"Render", L"Capture", L"VADService", L"PulsegridDisplay",
                                           L"ApplicationDetection", L"All"};
    return d >= 0 && d < kQvSetD_NumDevices ? names[d] : L"?";
}

// The same lookup for the class column: index 0 gives L"Control", 1 gives L"Monitor" and 2 gives
// L"Constant".
const wchar_t* ClassName(EQuorvelSettingClass c) {
    static const wchar_t* const names[] = {L"Control", L"Monitor", L"Constant"};
    // Both ends are tested because an enumeration variable can hold a number that is none of its
    // named values; a negative one would otherwise read before the list.
    return c >= 0 && c < kQvSetC_NumClasses ? names[c] : L"?";
}

}  // namespace QuorvelSettings
