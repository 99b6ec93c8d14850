// Typed getters and setters, traits and array instances, through the control's interface.
#include <cmath>

#include "control_fixture.h"

namespace qvtest {
namespace {

using TypedAccess = ControlTest;

// Each case is checked twice, once in the global profile's key and once through the getter, so a
// wrong write cannot be hidden by a matching wrong read. VARIANT_TRUE is -1, all sixteen bits set,
// which is why a C-style 1, a 2 and even 0x7fff are stored as false.
TEST_F(TypedAccess, BooleansAreVariantTrueOrFalseAndOnlyVariantTrueWritesTrue) {
    struct Case {
        VARIANT_BOOL written;
        bool stored;
    } cases[] = {{VARIANT_TRUE, true}, {VARIANT_FALSE, false}, {1, false}, {2, false}, {static_cast<VARIANT_BOOL>(0x7fff), false}};
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_RenderMute, c.written)) << c.written;
        EXPECT_EQ(c.stored, ReadBool(GlobalProfilePath(), kQvSet_RenderMute)) << c.written;
        // 0x5555 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that returned S_OK without
        // filling its output would fail the comparison below.
        VARIANT_BOOL read = 0x5555;
        EXPECT_EQ(S_OK, ctl->GetBoolSetting(kQvSet_RenderMute, &read)) << c.written;
        EXPECT_EQ(c.stored ? VARIANT_TRUE : VARIANT_FALSE, read) << c.written;
    }
}

// The traits describe a range but the setters do not enforce it: 40.0 is stored although the
// maximum is 18, and 1000 bars although the maximum is 24. Code that reads a setting therefore
// cannot count on the value lying within its traits.
TEST_F(TypedAccess, ScalarsRoundTripAndAreNotClampedToTheirRange) {
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBFrontLeft, 40.0f));  // maximum 18
    float f = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBFrontLeft, &f));
    EXPECT_EQ(40.0f, f);
    // All three start at 1, which is none of the expected results, so an output left unfilled
    // shows.
    float def = 1, min = 1, max = 1;
    EXPECT_EQ(S_OK, ctl->GetFloatTraits(kQvSet_GainDBFrontLeft, &def, &min, &max));
    EXPECT_EQ(0.0f, def);
    EXPECT_EQ(-36.0f, min);
    EXPECT_EQ(18.0f, max);

    ASSERT_EQ(S_OK, ctl->SetLongSetting(kQvSet_PulsegridBarCount, 1000));
    LONG l = 0;
    EXPECT_EQ(S_OK, ctl->GetLongSetting(kQvSet_PulsegridBarCount, &l));
    EXPECT_EQ(1000, l);
    // The key is read as well as the getter, so the unclamped value is shown to be what is stored
    // and not only what the control remembers.
    EXPECT_EQ(1000u, ReadDword(GlobalProfilePath(), kQvSet_PulsegridBarCount));
}

// Valid values are stored first, one for each of the three setters, because a refusal can only be
// shown to change nothing when there is something to keep.
TEST_F(TypedAccess, NonFiniteFloatsAreRefusedAndLeaveTheStoredValue) {
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBFrontLeft, 3.0f));
    UniqueSafeArray kept = MakeFloatVector({1, 2});
    ASSERT_EQ(S_OK, ctl->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{kept.get(), 2}));
    UniqueSafeArray keptCouples = MakeCoupleVector(ctl.Get(), {{1, 2}});
    ASSERT_TRUE(keptCouples);
    ASSERT_EQ(S_OK, ctl->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{keptCouples.get(), 1}));
    // The arrays are compared as the raw bytes in the profile, so a partial overwrite would show
    // even if a getter still succeeded.
    const auto arrayBefore = ReadBinary(GlobalProfilePath(), kQvSet_PulsegridBloc1BiquadCoef);
    const auto couplesBefore = ReadBinary(GlobalProfilePath(), kQvSet_PulsegridBloc1Bars);

    for (float bad : {NAN, INFINITY, -INFINITY}) {
        EXPECT_EQ(E_INVALIDARG, ctl->SetFloatSetting(kQvSet_GainDBFrontLeft, bad)) << bad;
        // The bad number comes after a valid 5, and in the couples it is the very last value. A
        // setter that checked only the first element, or stored elements while still checking,
        // would be caught.
        UniqueSafeArray floats = MakeFloatVector({5, bad});
        EXPECT_EQ(E_INVALIDARG, ctl->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floats.get(), 2})) << bad;
        UniqueSafeArray couples = MakeCoupleVector(ctl.Get(), {{5, 5}, {5, bad}});
        ASSERT_TRUE(couples);
        EXPECT_EQ(E_INVALIDARG, ctl->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{couples.get(), 2})) << bad;
    }
    float f = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBFrontLeft, &f));
    EXPECT_EQ(3.0f, f);
    EXPECT_EQ(arrayBefore, ReadBinary(GlobalProfilePath(), kQvSet_PulsegridBloc1BiquadCoef));
    EXPECT_EQ(couplesBefore, ReadBinary(GlobalProfilePath(), kQvSet_PulsegridBloc1Bars));
}

// Asking for a float setting's traits as longs reinterprets the 32 bits and does not convert the
// number: -36.0f is 0xC2100000, which is -1039138816 as a signed long, not -36. The default of
// 0.0f is 0 either way.
TEST_F(TypedAccess, TraitsAreTheCatalogueCellsReadAsTheAskedType) {
    LONG def = 7, min = 7, max = 7;
    EXPECT_EQ(S_OK, ctl->GetLongTraits(kQvSet_GainDBFrontLeft, &def, &min, &max));
    EXPECT_EQ(0, def);
    EXPECT_EQ(-1039138816, min);  // the bits of -36.0f
    EXPECT_EQ(1099956224, max);   // the bits of 18.0f
    EXPECT_EQ(S_OK, ctl->GetLongTraits(kQvSet_PulsegridBarCount, &def, &min, &max));
    EXPECT_EQ(24, def);
    EXPECT_EQ(1, min);
    EXPECT_EQ(24, max);

    // A boolean default is true for any nonzero cell, as the long default of 24 shows. This
    // differs from the boolean setter, where only VARIANT_TRUE counts as true.
    struct BoolCase {
        EQuorvelSetting setting;
        VARIANT_BOOL def;
    } bools[] = {{kQvSet_QuorvelRenderState, VARIANT_TRUE}, {kQvSet_RenderMute, VARIANT_FALSE},
                 {kQvSet_PulsegridBarCount, VARIANT_TRUE} /* a long default of 24 */};
    for (const BoolCase& c : bools) {
        VARIANT_BOOL b = 0x5555;
        EXPECT_EQ(S_OK, ctl->GetBoolTraits(c.setting, &b)) << c.setting;
        EXPECT_EQ(c.def, b) << c.setting;
    }

    float fdef = 0, fmin = 0, fmax = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatTraits(kQvSet_ReverbGainDB, &fdef, &fmin, &fmax));
    // -0.0f == 0.0f holds, so the equality check alone could not tell whether the sign was kept;
    // the sign bit is tested separately.
    EXPECT_TRUE(std::signbit(fdef));  // negative zero
    EXPECT_EQ(0.0f, fdef);
}

// A type mismatch has no common result code: the float getter answers E_UNEXPECTED, the float
// array getter S_FALSE, and the byte and string array getters E_FAIL. What they share is that the
// caller's value or record stays as it was.
TEST_F(TypedAccess, ReadsOfAnotherTypeFailAsEachGetterSays) {
    float f = 123.0f;
    EXPECT_EQ(E_UNEXPECTED, ctl->GetFloatSetting(kQvSet_SourceAudioMask, &f));  // a long setting
    EXPECT_EQ(123.0f, f);

    UniqueSafeArray floats = MakeFloatVector({9, 9});
    FltArray record{floats.get(), 2};
    // S_FALSE is a success code, so SUCCEEDED() is true here although nothing was read; a caller
    // has to compare with S_OK.
    EXPECT_EQ(S_FALSE, ctl->GetFltArraySetting(kQvSet_RenderMute, &record));
    EXPECT_EQ(2, record.nCount);
    EXPECT_EQ((std::vector<float>{9, 9}), FloatsOf(floats.get(), 2));

    UniqueSafeArray bytes = MakeByteVector({1, 2});
    ByteSafeArray byteRecord{bytes.get(), 2};
    EXPECT_EQ(E_FAIL, ctl->GetByteArraySetting(kQvSet_RenderMute, &byteRecord));
    EXPECT_EQ(2, byteRecord.nCount);

    UniqueSafeArray strings = MakeBstrVector({L"a"});
    BShortStringArray stringRecord{strings.get(), 1};
    EXPECT_EQ(E_FAIL, ctl->GetStringArraySetting(kQvSet_RenderMute, &stringRecord));
    EXPECT_EQ(L"a", StringsOf(strings.get(), 1)[0]);

    // Unsupported settings fail in the store's bank.
    EXPECT_EQ(E_UNEXPECTED, ctl->SetBoolSetting(kQvSet_EQState, VARIANT_TRUE));
}

// Follows the sizing protocol of the array getters: the record's nCount goes in as the room
// offered and comes back as the number of elements stored or needed. The string getter is the
// exception, since it does not report the needed count.
TEST_F(TypedAccess, ArrayGettersReportTooSmallBuffersWithOrWithoutTheCount) {
    // The profile holds the default of kQvSet_PulsegridBloc1Bars, 24 couples (an array that
    // was never written has no Count value and cannot be read at all).
    FltCoupleArray unwritten{nullptr, 0};
    // With no Count value stored there is no size to report, so the answer is S_FALSE and not
    // TYPE_E_BUFFERTOOSMALL.
    EXPECT_EQ(S_FALSE, ctl->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &unwritten));
    EXPECT_EQ(0, unwritten.nCount);
    UniqueSafeArray defaults = MakeCoupleVector(ctl.Get(), std::vector<FltCouple>(24, FltCouple{0, 0}));
    ASSERT_EQ(S_OK, ctl->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{defaults.get(), 24}));
    FltCoupleArray small{};
    ASSERT_EQ(S_OK, ctl->CreateFltCoupleArrayInstance(10, &small));
    // The record holds only a raw pointer, so the array is handed to an owner that frees it even
    // when a later assertion leaves the test early.
    UniqueSafeArray smallOwner(small.afCouples);
    EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, ctl->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &small));
    EXPECT_EQ(24, small.nCount);

    // An empty record asks for the size alone.
    FltCoupleArray ask{nullptr, 0};
    EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, ctl->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &ask));
    EXPECT_EQ(24, ask.nCount);

    std::vector<FltCouple> written(24);
    // Couple i is {i, -i}, for example {3, -3}, so swapped halves or shifted elements would show
    // in the comparison.
    for (int i = 0; i < 24; ++i) written[i] = {static_cast<float>(i), -static_cast<float>(i)};
    UniqueSafeArray source = MakeCoupleVector(ctl.Get(), written);
    ASSERT_TRUE(source);
    ASSERT_EQ(S_OK, ctl->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{source.get(), 24}));

    FltCoupleArray fits{};
    ASSERT_EQ(S_OK, ctl->CreateFltCoupleArrayInstance(30, &fits));
    UniqueSafeArray fitsOwner(fits.afCouples);
    // The array has room for 30 couples, but the record now offers exactly the 24 that are stored:
    // an exact fit must be accepted.
    fits.nCount = 24;
    EXPECT_EQ(S_OK, ctl->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &fits));
    EXPECT_EQ(24, fits.nCount);
    const std::vector<FltCouple> read = CouplesOf(fits.afCouples, 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(written[i].fVal1, read[i].fVal1) << i;
        EXPECT_EQ(written[i].fVal2, read[i].fVal2) << i;
    }

    // Floats: kQvSet_PulsegridBloc1BiquadCoef.
    UniqueSafeArray five = MakeFloatVector({1, 2, 3, 4, 5});
    ASSERT_EQ(S_OK, ctl->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{five.get(), 5}));
    UniqueSafeArray three = MakeFloatVector({0, 0, 0});
    FltArray tooSmall{three.get(), 3};
    EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, ctl->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &tooSmall));
    EXPECT_EQ(5, tooSmall.nCount);
    // The sixth element, 9, is a marker. Five floats are copied and nCount drops from 6 to 5,
    // while the marker must survive because the getter writes no further than the stored count.
    UniqueSafeArray six = MakeFloatVector({0, 0, 0, 0, 0, 9});
    FltArray roomy{six.get(), 6};
    EXPECT_EQ(S_OK, ctl->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &roomy));
    EXPECT_EQ(5, roomy.nCount);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 9}), FloatsOf(six.get(), 6));

    // Strings (kQvSet_OutputDeviceNames is not supported: its write fails in the bank after
    // the registry value is written, and the value is then read from the registry).
    UniqueSafeArray names = MakeBstrVector({L"one", L"two", L"three"});
    EXPECT_EQ(E_UNEXPECTED, ctl->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{names.get(), 3}));
    UniqueSafeArray two = MakeBstrVector({L"p", L"q"});
    BShortStringArray tooFew{two.get(), 2};
    // Unlike the other array getters, this one leaves nCount at 2 although 3 strings are stored,
    // so a caller cannot learn the size it needs from the failed call.
    EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, ctl->GetStringArraySetting(kQvSet_OutputDeviceNames, &tooFew));
    EXPECT_EQ(2, tooFew.nCount);  // left as it was
    UniqueSafeArray four = MakeBstrVector({L"p", L"q", L"r", L"s"});
    BShortStringArray enough{four.get(), 4};
    EXPECT_EQ(S_OK, ctl->GetStringArraySetting(kQvSet_OutputDeviceNames, &enough));
    EXPECT_EQ(3, enough.nCount);
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two", L"three", L"s"}), StringsOf(four.get(), 4));

    // Bytes: kQvSet_3DDatabase, unsupported as well.
    UniqueSafeArray blob = MakeByteVector({1, 2, 3, 4});
    EXPECT_EQ(E_UNEXPECTED, ctl->SetByteArraySetting(kQvSet_3DDatabase, ByteSafeArray{blob.get(), 4}));
    UniqueSafeArray pair = MakeByteVector({0, 0});
    ByteSafeArray smallBytes{pair.get(), 2};
    // The four bytes were stored even though their setter returned E_UNEXPECTED, which is why the
    // getter can report a needed count of 4.
    EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, ctl->GetByteArraySetting(kQvSet_3DDatabase, &smallBytes));
    EXPECT_EQ(4, smallBytes.nCount);
}

TEST_F(TypedAccess, ArraySettersCheckTheirCounts) {
    UniqueSafeArray floats = MakeFloatVector({1, 2});
    // A float array, unlike a couple array, may not be empty. The two reads that follow check that
    // the refused call left no value under the setting's name, neither a DWORD nor binary data.
    EXPECT_EQ(E_INVALIDARG, ctl->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floats.get(), 0}));
    EXPECT_FALSE(ReadDword(GlobalProfilePath(), kQvSet_PulsegridBloc1BiquadCoef).has_value());
    EXPECT_FALSE(ReadBinary(GlobalProfilePath(), kQvSet_PulsegridBloc1BiquadCoef).has_value());

    // An empty couple array is a value of its own: Count 0 and no data.
    UniqueSafeArray none = MakeCoupleVector(ctl.Get(), {});
    ASSERT_TRUE(none);
    EXPECT_EQ(S_OK, ctl->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{none.get(), 0}));
    // The fallback of 9 makes a missing Count value fail the comparison instead of passing as 0.
    EXPECT_EQ(0u, ReadRawValue(GlobalProfilePath(), L"kQvSet_PulsegridBloc1BarsCount").value_or(std::vector<uint8_t>{9}).at(0));
    FltCoupleArray ask{nullptr, 0};
    // The null array is accepted here because zero stored couples fit into zero offered ones; with
    // 24 stored, the same empty record gets TYPE_E_BUFFERTOOSMALL.
    EXPECT_EQ(S_OK, ctl->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &ask));
    EXPECT_EQ(0, ask.nCount);

    // Only nCount elements are taken, even when the array holds more.
    UniqueSafeArray three = MakeFloatVector({7, 8, 9});
    ASSERT_EQ(S_OK, ctl->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{three.get(), 2}));
    UniqueSafeArray back = MakeFloatVector({0, 0, 0});
    FltArray read{back.get(), 3};
    EXPECT_EQ(S_OK, ctl->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &read));
    EXPECT_EQ(2, read.nCount);
}

TEST_F(TypedAccess, ShortStringsAreCutTo511Characters) {
    const std::wstring longName(600, L'n');
    UniqueSafeArray names = MakeBstrVector({longName, L""});
    {
        // A null element is stored as the empty string.
        QuorvelSettings::SafeArrayAccess access(names.get());
        // The array owns its strings and frees them when it is destroyed, so the pointer must be
        // cleared after this call or the same string would be freed twice.
        SysFreeString(access.data<BSTR>()[1]);
        access.data<BSTR>()[1] = nullptr;
    }
    // Unsupported: the registry value is written, then the bank refuses (see above).
    ASSERT_EQ(E_UNEXPECTED, ctl->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{names.get(), 2}));
    // The second element starts as "x", so reading back an empty string proves that it was
    // overwritten.
    UniqueSafeArray back = MakeBstrVector({L"", L"x"});
    BShortStringArray read{back.get(), 2};
    ASSERT_EQ(S_OK, ctl->GetStringArraySetting(kQvSet_OutputDeviceNames, &read));
    const auto strings = StringsOf(back.get(), 2);
    EXPECT_EQ(longName.substr(0, 511), strings[0]);
    EXPECT_EQ(L"", strings[1]);
    const auto raw = ReadBinary(GlobalProfilePath(), kQvSet_OutputDeviceNames);
    ASSERT_TRUE(raw);
    // Every string takes a fixed slot of 512 two-byte characters, 511 plus the terminator, which
    // makes 1024 bytes. The empty string fills a whole slot too, so two names give 2048 bytes.
    EXPECT_EQ(2u * 1024u, raw->size());
}

TEST_F(TypedAccess, ArrayInstancesAreCreatedAndDestroyed) {
    BShortStringArray strings{reinterpret_cast<SAFEARRAY*>(0), 0};
    ASSERT_EQ(S_OK, ctl->CreateShortStringArrayInstance(&strings));
    EXPECT_EQ(128, strings.nCount);
    ASSERT_NE(nullptr, strings.aBString);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(strings.aBString, &vt);
    EXPECT_EQ(VT_BSTR, vt);
    EXPECT_EQ(128u, strings.aBString->rgsabound[0].cElements);
    // Destroying clears the array pointer but leaves nCount at 128, so the pointer, not the count,
    // tells whether a record still holds an array. The second call below finds a null pointer and
    // still returns S_OK.
    EXPECT_EQ(S_OK, ctl->DestroyShortStringArrayInstance(&strings));
    EXPECT_EQ(nullptr, strings.aBString);
    EXPECT_EQ(128, strings.nCount);
    EXPECT_EQ(S_OK, ctl->DestroyShortStringArrayInstance(&strings));

    ASSERT_EQ(S_OK, ctl->CreateShortStringArrayInstanceWSize(&strings, 3));
    EXPECT_EQ(3, strings.nCount);
    EXPECT_EQ(S_OK, ctl->DestroyShortStringArrayInstance(&strings));

    ByteSafeArray bytes{};
    ASSERT_EQ(S_OK, ctl->CreateByteArrayInstance(16, &bytes));
    EXPECT_EQ(16, bytes.nCount);
    SafeArrayGetVartype(bytes.aByteArray, &vt);
    EXPECT_EQ(VT_UI1, vt);
    EXPECT_EQ(S_OK, ctl->DestroyByteArrayInstance(&bytes));
    EXPECT_EQ(nullptr, bytes.aByteArray);

    // The record description comes from the type library the control carries.
    FltCoupleArray couples{};
    ASSERT_EQ(S_OK, ctl->CreateFltCoupleArrayInstance(24, &couples));
    EXPECT_EQ(24, couples.nCount);
    SafeArrayGetVartype(couples.afCouples, &vt);
    EXPECT_EQ(VT_RECORD, vt);
    // The element size must equal the C++ struct's, or code that walks the array's data as
    // FltCouple would read from the wrong offsets.
    EXPECT_EQ(sizeof(FltCouple), SafeArrayGetElemsize(couples.afCouples));
    EXPECT_EQ(S_OK, ctl->DestroyFltCoupleArrayInstance(&couples));
    EXPECT_EQ(nullptr, couples.afCouples);
}

// These settings are readable only while a stream registered for kQvSetD_VADService exists. Before
// that, both getters fail and leave the caller's values alone.
TEST_F(TypedAccess, VadServiceSettingsNeedAVadInstance) {
    LONG id = 42;
    EXPECT_EQ(E_UNEXPECTED, ctl->GetLongSetting(kQvSet_OutputDeviceId, &id));
    EXPECT_EQ(42, id);
    VARIANT_BOOL vad = 0x5555;
    EXPECT_EQ(E_UNEXPECTED, ctl->GetBoolSetting(kQvSet_VADAsDefaultDevice, &vad));
    EXPECT_EQ(0x5555, vad);

    // The child process writes both values into its key before it signals that it is ready, so the
    // reads after Ready() cannot run ahead of them.
    StreamProcess service({.number = 5000,
                           .device = kQvSetD_VADService,
                           .writes = {{kQvSet_OutputDeviceId, 7}, {kQvSet_VADAsDefaultDevice, 1}}});
    ASSERT_TRUE(service.Ready());
    // The same control that failed above now finds the instance, so the earlier failure does not
    // stick: 42 gives way to the child's 7.
    EXPECT_EQ(S_OK, ctl->GetLongSetting(kQvSet_OutputDeviceId, &id));
    EXPECT_EQ(7, id);
    EXPECT_EQ(S_OK, ctl->GetBoolSetting(kQvSet_VADAsDefaultDevice, &vad));
    EXPECT_EQ(VARIANT_TRUE, vad);
    // No watch is requested, so the child's verdict keeps its starting value, kStreamSawWrite;
    // here it only shows that the child registered and ended normally.
    EXPECT_EQ(kStreamSawWrite, service.Stop());
}

}  // namespace
}  // namespace qvtest
