// Bad input at every boundary of the component, one table per boundary and a row per case:
// COM arguments (beyond those of tests/control/bad_input_test.cpp), registry values that
// another program wrote under the component's names, and settings files (damaged ones and
// seeded random mutations of a valid one). Every row answers a clear failure or its
// one exact result and none crashes; CTest runs this executable a second time with Wine's
// heap checking on.
#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "control_fixture.h"
#include "files/qsx.h"
#include "observer.h"
#include "store/change_flags.h"
#include "store/profile_store.h"
#include "store/stream_store.h"
#include "tests/support/input_table.h"

namespace qvtest {
namespace {

using namespace QuorvelSettings;
using BadInputTables = ControlTest;

// Getter rows put these values in the output variable before the call, so a check can tell a
// method that wrote a result from one that left the variable alone.
constexpr float kSentinelFloat = -12345.0f;
constexpr LONG kSentinelLong = 0x0badf00d;

// ---- table 1: COM arguments --------------------------------------------------------------

TEST_F(BadInputTables, ComArguments) {
    IQuorvelSettingsCOMCtrl* c = ctl.Get();
    float f = kSentinelFloat;
    LONG l = kSentinelLong;
    // A plain read must work first, otherwise the failures the rows expect would say nothing about
    // the bad arguments.
    ASSERT_EQ(S_OK, c->GetFloatSetting(kQvSet_GainDBCenter, &f));
    // Rows share f and l, so a row that looks at one of them calls this first. Otherwise it could
    // see the value an earlier row left there.
    auto fresh = [&] {
        f = kSentinelFloat;
        l = kSentinelLong;
    };
    // These arrays are well formed and hold two elements, so a row that passes one with a wrong
    // count, or to a method for another element type, is wrong in that respect alone. The rows
    // capture them by reference, so they must outlive RunTable.
    UniqueSafeArray strings2 = MakeBstrVector({L"a", L"b"});
    UniqueSafeArray floats2 = MakeFloatVector({1, 2});
    UniqueSafeArray bytes2 = MakeByteVector({1, 2});
    UniqueSafeArray couples2 = MakeCoupleVector(c, {{1, 2}, {3, 4}});
    // The matrix has the right element type but two dimensions, and the second array has one
    // dimension whose index starts at 1. Each breaks one rule about the shape of an array.
    UniqueSafeArray stringMatrix = MakeMatrix(VT_BSTR, 2, 2), stringsFrom1 = MakeVector(VT_BSTR, 2, 1);
    UniqueSafeArray coupleMatrix = MakeMatrix(VT_R4, 2, 2), longs2 = MakeVector(VT_I4, 2);
    ASSERT_TRUE(couples2);
    const std::wstring longName(100000, L'x');

    std::vector<Row> rows;
    // Null out-pointers of every convenience accessor and query.
    using FloatGetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(float*);
    using BoolGetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(VARIANT_BOOL*);
    using LongGetter = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(LONG*);
    // Pointers to members let one loop build a row for each getter of the same signature. The
    // calling convention is part of the pointer type, so the alias has to spell out
    // STDMETHODCALLTYPE to match on 32-bit builds.
    const std::pair<const char*, FloatGetter> floatGetters[] = {
        {"GetFrontGain", &IQuorvelSettingsCOMCtrl::GetFrontGain}, {"GetCenterGain", &IQuorvelSettingsCOMCtrl::GetCenterGain},
        {"GetBackGain", &IQuorvelSettingsCOMCtrl::GetBackGain}, {"GetSideGain", &IQuorvelSettingsCOMCtrl::GetSideGain},
        {"GetSubwooferGain", &IQuorvelSettingsCOMCtrl::GetSubwooferGain},
        {"GetClarityVoiceLevel", &IQuorvelSettingsCOMCtrl::GetClarityVoiceLevel},
        {"GetClarityPresenceLevel", &IQuorvelSettingsCOMCtrl::GetClarityPresenceLevel},
        {"GetCompressorLevel", &IQuorvelSettingsCOMCtrl::GetCompressorLevel},
        {"GetVolumeBoostGainDB", &IQuorvelSettingsCOMCtrl::GetVolumeBoostGainDB},
        {"GetBassBoostLevel", &IQuorvelSettingsCOMCtrl::GetBassBoostLevel},
        {"GetRenderVolumeSupportDB", &IQuorvelSettingsCOMCtrl::GetRenderVolumeSupportDB},
        {"GetCaptureCompressorLevel", &IQuorvelSettingsCOMCtrl::GetCaptureCompressorLevel},
        {"GetCaptureVolumeSupportDB", &IQuorvelSettingsCOMCtrl::GetCaptureVolumeSupportDB},
        {"GetReverbLevel", &IQuorvelSettingsCOMCtrl::GetReverbLevel},
        {"GetChannelPositionFrontLeft", &IQuorvelSettingsCOMCtrl::GetChannelPositionFrontLeft},
        {"GetChannelPositionFrontRight", &IQuorvelSettingsCOMCtrl::GetChannelPositionFrontRight},
        {"GetChannelPositionCenter", &IQuorvelSettingsCOMCtrl::GetChannelPositionCenter},
        {"GetChannelPositionRearLeft", &IQuorvelSettingsCOMCtrl::GetChannelPositionRearLeft},
        {"GetChannelPositionRearRight", &IQuorvelSettingsCOMCtrl::GetChannelPositionRearRight},
        {"GetChannelPositionSideLeft", &IQuorvelSettingsCOMCtrl::GetChannelPositionSideLeft},
        {"GetChannelPositionSideRight", &IQuorvelSettingsCOMCtrl::GetChannelPositionSideRight},
    };
    // The name and member pointer live only for one pass of the loop, while the lambda runs later
    // in RunTable. So c and m are copied into it; m = m is needed because a structured binding
    // can't be captured directly in C++17.
    for (const auto& [name, m] : floatGetters) rows.push_back({std::string(name) + "(null)", [c, m = m] { return (c->*m)(nullptr); }, E_POINTER});
    const std::pair<const char*, BoolGetter> boolGetters[] = {
        {"GetQuorvelState", &IQuorvelSettingsCOMCtrl::GetQuorvelState}, {"GetEQState", &IQuorvelSettingsCOMCtrl::GetEQState},
        {"GetClarityState", &IQuorvelSettingsCOMCtrl::GetClarityState},
        {"GetCompressorState", &IQuorvelSettingsCOMCtrl::GetCompressorState},
        {"GetVolumeBoostState", &IQuorvelSettingsCOMCtrl::GetVolumeBoostState},
        {"GetBassBoostState", &IQuorvelSettingsCOMCtrl::GetBassBoostState},
        {"GetRenderMute", &IQuorvelSettingsCOMCtrl::GetRenderMute},
        {"GetStereoWideningState", &IQuorvelSettingsCOMCtrl::GetStereoWideningState},
        {"GetCaptureCompressorState", &IQuorvelSettingsCOMCtrl::GetCaptureCompressorState},
        {"GetCaptureMute", &IQuorvelSettingsCOMCtrl::GetCaptureMute},
        {"GetVADAsDefaultDevice", &IQuorvelSettingsCOMCtrl::GetVADAsDefaultDevice},
        {"GetSpkVirtualSurroundState", &IQuorvelSettingsCOMCtrl::GetSpkVirtualSurroundState},
        {"GetHpVirtualSurroundState", &IQuorvelSettingsCOMCtrl::GetHpVirtualSurroundState},
        {"GetReverbState", &IQuorvelSettingsCOMCtrl::GetReverbState},
    };
    for (const auto& [name, m] : boolGetters) rows.push_back({std::string(name) + "(null)", [c, m = m] { return (c->*m)(nullptr); }, E_POINTER});
    const std::pair<const char*, LongGetter> longGetters[] = {
        {"GetNumberOfRenderStream", &IQuorvelSettingsCOMCtrl::GetNumberOfRenderStream},
        {"GetNumberOfCaptureStream", &IQuorvelSettingsCOMCtrl::GetNumberOfCaptureStream},
        {"GetSourceAudioMask", &IQuorvelSettingsCOMCtrl::GetSourceAudioMask},
        {"GetOutputDeviceId", &IQuorvelSettingsCOMCtrl::GetOutputDeviceId},
        {"GetOutputDeviceCount", &IQuorvelSettingsCOMCtrl::GetOutputDeviceCount},
    };
    for (const auto& [name, m] : longGetters) rows.push_back({std::string(name) + "(null)", [c, m = m] { return (c->*m)(nullptr); }, E_POINTER});
    UniqueBstr app = Bstr(L"game.exe");
    // Band 0 and the valid identifiers in the next rows keep the null pointer as the only thing
    // wrong, so E_POINTER can't be mixed up with an answer about the identifier.
    rows.push_back({"GetEQGain(band 0, null)", [&] { return c->GetEQGain(static_cast<EEQBand>(0), nullptr); }, E_POINTER});
    rows.push_back({"GetVUMeterEnergy(null)", [&] { return c->GetVUMeterEnergy(kQvSet_VUMeterEnvergyFL, nullptr); }, E_POINTER});
    rows.push_back({"GetVUMeterEnergyPerApp(null)", [&] { return c->GetVUMeterEnergyPerApp(app.get(), kQvSet_VUMeterEnvergyFL, nullptr); }, E_POINTER});
    rows.push_back({"GetNumberOfRenderStreamPerApp(null)", [&] { return c->GetNumberOfRenderStreamPerApp(app.get(), nullptr); }, E_POINTER});
    rows.push_back({"GetNumberOfCaptureStreamPerApp(null)", [&] { return c->GetNumberOfCaptureStreamPerApp(app.get(), nullptr); }, E_POINTER});
    rows.push_back({"GetSourceAudioMaskPerApp(null)", [&] { return c->GetSourceAudioMaskPerApp(app.get(), nullptr); }, E_POINTER});
    rows.push_back({"GetDeviceCodeName(0, null)", [&] { return c->GetDeviceCodeName(0, nullptr); }, E_POINTER});
    rows.push_back({"GetPulsegridBars(null)", [&] { return c->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, nullptr); }, E_POINTER});
    rows.push_back({"GetListOfRenderApplicationName(null)", [&] { return c->GetListOfRenderApplicationName(nullptr); }, E_POINTER});
    rows.push_back({"GetListOfCaptureApplicationName(null)", [&] { return c->GetListOfCaptureApplicationName(nullptr); }, E_POINTER});
    // This method takes two records, so two rows pass null in one position and a real, empty
    // record in the other.
    rows.push_back({"GetListOfRenderApplicationFullName(null, x)", [&] { BShortStringArray r{}; return c->GetListOfRenderApplicationFullName(nullptr, &r); }, E_POINTER});
    rows.push_back({"GetListOfRenderApplicationFullName(x, null)", [&] { BShortStringArray r{}; return c->GetListOfRenderApplicationFullName(&r, nullptr); }, E_POINTER});
    rows.push_back({"GetOutputDeviceNames(null)", [&] { return c->GetOutputDeviceNames(nullptr); }, E_ACCESSDENIED});  // the name methods' answer to a null record
    rows.push_back({"UpdateOutputDeviceNames(null)", [&] { return c->UpdateOutputDeviceNames(nullptr); }, E_ACCESSDENIED});  // the name methods' answer to a null record
    rows.push_back({"GetOutputDeviceEndpointNames(null)", [&] { return c->GetOutputDeviceEndpointNames(nullptr); }, E_ACCESSDENIED});  // the name methods' answer to a null record
    rows.push_back({"GetOutputDeviceEndpointTypes(null)", [&] { return c->GetOutputDeviceEndpointTypes(nullptr); }, E_ACCESSDENIED});  // the name methods' answer to a null record
    rows.push_back({"GetOutputDeviceCardNames(null)", [&] { return c->GetOutputDeviceCardNames(nullptr); }, E_ACCESSDENIED});  // the name methods' answer to a null record
    rows.push_back({"SubscribeNative(null)", [&] { return c->SubscribeNative(nullptr); }, E_POINTER});
    rows.push_back({"UnsubscribeNative(null)", [&] { return c->UnsubscribeNative(nullptr); }, E_POINTER});
    rows.push_back({"SubscribeManaged(null)", [&] { return c->SubscribeManaged(nullptr); }, E_POINTER});
    rows.push_back({"UnsubscribeManaged(null)", [&] { return c->UnsubscribeManaged(nullptr); }, E_POINTER});
    // The pointer itself is valid here and points to a null observer, so a test of the argument
    // alone does not catch it. No exact answer is laid down, hence nullopt.
    rows.push_back({"SubscribeNative(&null)", [&] { IQuorvelSettingsNativeObserver* none = nullptr; return c->SubscribeNative(&none); }, std::nullopt});

    // Identifiers -1, 218 and INT_MAX where a method takes a number of another kind.
    for (LONG id : {-1L, 218L, static_cast<LONG>(INT_MAX), static_cast<LONG>(INT_MIN)}) {
        const std::string tag = " " + std::to_string(id);
        // The cast carries numbers outside the enumeration into the typed parameter, as a COM
        // client can, since the interface receives a plain integer.
        const auto s = static_cast<EQuorvelSetting>(id);
        rows.push_back({"GetVUMeterEnergy" + tag, [&, s] { fresh(); return c->GetVUMeterEnergy(s, &f); }, E_INVALIDARG});
        // The exact result is left open, but the check wants f changed from the sentinel: the
        // method has to store a value even for an identifier it doesn't know.
        rows.push_back({"GetVUMeterEnergyPerApp" + tag, [&, s] { fresh(); return c->GetVUMeterEnergyPerApp(app.get(), s, &f); }, std::nullopt,
                        [&] { return f != kSentinelFloat; }});
        // The record is valid, with two couples and a count of 2, so E_INVALIDARG has to come from
        // the identifier.
        rows.push_back({"GetPulsegridBars" + tag, [&, s] { FltCoupleArray r{couples2.get(), 2}; return c->GetPulsegridBars(s, &r); }, E_INVALIDARG});
        rows.push_back({"Notify" + tag, [&, s] { return c->Notify(s); }, std::nullopt});
        rows.push_back({"GetEQGain band" + tag, [&, id] { fresh(); return c->GetEQGain(static_cast<EEQBand>(id), &f); }, S_OK,
                        [&] { return f == kSentinelFloat; }});  // an unknown band is answered without a value
        rows.push_back({"SetEQGain band" + tag, [&, id] { return c->SetEQGain(static_cast<EEQBand>(id), 1.0f); }, std::nullopt});
        // The name starts as the invalid pointer 1, so the row can see whether the method cleared
        // it. A method that returns E_INVALIDARG but leaves 1 in place makes the row answer
        // E_FAIL, which doesn't match. Only a successful call's string is freed, because 1 must
        // never reach SysFreeString.
        rows.push_back({"GetDeviceCodeName" + tag, [&, id] { BSTR name = reinterpret_cast<BSTR>(1); const HRESULT hr = c->GetDeviceCodeName(id, &name); if (SUCCEEDED(hr)) SysFreeString(name); return name == nullptr ? hr : E_FAIL; }, E_INVALIDARG});
        rows.push_back({"SetQuorvelDeviceId" + tag, [&, id] { return c->SetQuorvelDeviceId(id); }, std::nullopt});
        rows.push_back({"SetOutputDeviceId" + tag, [&, id] { return c->SetOutputDeviceId(id); }, std::nullopt});
        // Here the number is an element count. A count such as 218 may well be granted, so the row
        // destroys what it was given; otherwise the array would leak and disturb the heap-checked
        // run.
        rows.push_back({"CreateByteArrayInstance" + tag, [&, id] { ByteSafeArray r{}; const HRESULT hr = c->CreateByteArrayInstance(id, &r); if (SUCCEEDED(hr)) c->DestroyByteArrayInstance(&r); return hr; }, std::nullopt});
        rows.push_back({"CreateFltCoupleArrayInstance" + tag, [&, id] { FltCoupleArray r{}; const HRESULT hr = c->CreateFltCoupleArrayInstance(id, &r); if (SUCCEEDED(hr)) c->DestroyFltCoupleArrayInstance(&r); return hr; }, std::nullopt});
        rows.push_back({"CreateShortStringArrayInstanceWSize" + tag, [&, id] { BShortStringArray r{}; const HRESULT hr = c->CreateShortStringArrayInstanceWSize(&r, id); if (SUCCEEDED(hr)) c->DestroyShortStringArrayInstance(&r); return hr; }, std::nullopt});
    }
    // BSTRs of 100,000 characters and names with backslashes as application names.
    for (const std::wstring& name : {longName, std::wstring(L"a\\b"), std::wstring(L"\\"), std::wstring(L"..\\GlobalProfilQSX"), std::wstring()}) {
        // The length stands in for the name in the row title, which keeps 100,000 characters out
        // of the output. The five names have different lengths: 100000, 3, 1, 18 and 0.
        const std::string tag = " name of " + std::to_string(name.size()) + " chars";
        // The string must live until the row runs, long after this pass of the loop has ended. The
        // shared pointer is copied into the lambdas of all rows for this name, and the last copy
        // frees the string.
        auto b = std::make_shared<UniqueBstr>(Bstr(name));
        // Used for the stream counts: a name no stream is registered under has to give 0. The
        // sentinel set by fresh makes an output that was never written fail this check.
        auto zero = [&] { return l == 0; };
        rows.push_back({"GetNumberOfRenderStreamPerApp" + tag, [&, b] { fresh(); return c->GetNumberOfRenderStreamPerApp(b->get(), &l); }, std::nullopt, zero});
        rows.push_back({"GetNumberOfCaptureStreamPerApp" + tag, [&, b] { fresh(); return c->GetNumberOfCaptureStreamPerApp(b->get(), &l); }, std::nullopt, zero});
        rows.push_back({"GetSourceAudioMaskPerApp" + tag, [&, b] { fresh(); return c->GetSourceAudioMaskPerApp(b->get(), &l); }, std::nullopt});
        rows.push_back({"GetVUMeterEnergyPerApp" + tag, [&, b] { fresh(); return c->GetVUMeterEnergyPerApp(b->get(), kQvSet_VUMeterEnvergyFL, &f); }, std::nullopt});
        // For the empty name the row answers E_INVALIDARG itself and doesn't call LoadParameters;
        // the other names go through to the method.
        rows.push_back({"LoadParameters path" + tag, [&, b] { UniqueSafeArray s = MakeSettingVector({kQvSet_GainDBCenter}); return b->get() && SysStringLen(b->get()) ? c->LoadParameters(b->get(), s.get()) : E_INVALIDARG; }, std::nullopt});
        // A save that succeeds wrote the file the path names (relative to the current folder),
        // and no other.
        rows.push_back({"SaveParameters path" + tag, [&, b] { UniqueSafeArray s = MakeSettingVector({kQvSet_GainDBCenter}); return c->SaveParameters(b->get(), s.get()); }, std::nullopt,
                        [b] { return GetFileAttributesW(b->get()) != INVALID_FILE_ATTRIBUTES && DeleteFileW(b->get()); }});
    }
    rows.push_back({"SetApplicationContext(null)", [&] { return c->SetApplicationContext(nullptr); }, std::nullopt});
    // Arrays of another kind, two dimensions, lower bound 1, counts 0, -1 and too large, for
    // the query methods.
    using ListMethod = HRESULT (STDMETHODCALLTYPE IQuorvelSettingsCOMCtrl::*)(BShortStringArray*);
    // These methods share one signature, a single record of strings, so the same eight malformed
    // records below are tried on all of them.
    const std::pair<const char*, ListMethod> lists[] = {
        {"GetListOfRenderApplicationName", &IQuorvelSettingsCOMCtrl::GetListOfRenderApplicationName},
        {"GetListOfCaptureApplicationName", &IQuorvelSettingsCOMCtrl::GetListOfCaptureApplicationName},
        {"GetOutputDeviceNames", &IQuorvelSettingsCOMCtrl::GetOutputDeviceNames},
        {"UpdateOutputDeviceNames", &IQuorvelSettingsCOMCtrl::UpdateOutputDeviceNames},
        {"GetOutputDeviceEndpointNames", &IQuorvelSettingsCOMCtrl::GetOutputDeviceEndpointNames},
        {"GetOutputDeviceEndpointTypes", &IQuorvelSettingsCOMCtrl::GetOutputDeviceEndpointTypes},
        {"GetOutputDeviceCardNames", &IQuorvelSettingsCOMCtrl::GetOutputDeviceCardNames},
    };
    for (const auto& [name, m] : lists) {
        const std::string n = name;
        // The count of 2 fits the array, so the element type is the only thing wrong.
        rows.push_back({n + " of floats", [&, m = m] { BShortStringArray r{floats2.get(), 2}; return (c->*m)(&r); }, E_INVALIDARG});
        // A count of 1 would fit either array in this row and the next, so the refusal must come
        // from the number of dimensions here and from the lower bound there.
        rows.push_back({n + " 2x2", [&, m = m] { BShortStringArray r{stringMatrix.get(), 1}; return (c->*m)(&r); }, E_INVALIDARG});
        rows.push_back({n + " from 1", [&, m = m] { BShortStringArray r{stringsFrom1.get(), 1}; return (c->*m)(&r); }, E_INVALIDARG});
        rows.push_back({n + " nCount -1", [&, m = m] { BShortStringArray r{strings2.get(), -1}; return (c->*m)(&r); }, E_INVALIDARG});
        // One more than the array holds is the closest wrong count; INT_MAX in the next row is the
        // farthest, where count times element size no longer fits in 32 bits.
        rows.push_back({n + " nCount 3 of 2", [&, m = m] { BShortStringArray r{strings2.get(), 3}; return (c->*m)(&r); }, E_INVALIDARG});
        rows.push_back({n + " nCount INT_MAX", [&, m = m] { BShortStringArray r{strings2.get(), INT_MAX}; return (c->*m)(&r); }, E_INVALIDARG});
        rows.push_back({n + " nCount 0", [&, m = m] { BShortStringArray r{strings2.get(), 0}; return (c->*m)(&r); }, std::nullopt});
        // With no array in the record, a method may refuse or supply one of its own. Whatever is
        // in the record afterwards belongs to this row, which destroys it whether the call
        // succeeded or not.
        rows.push_back({n + " empty record", [&, m = m] { BShortStringArray r{}; const HRESULT hr = (c->*m)(&r); if (r.aBString) SafeArrayDestroy(r.aBString); return hr; }, std::nullopt});
    }
    // This array differs from a vector of couples in two ways: its elements are VT_R4 and it has
    // two dimensions. The next row has one dimension and only the element type is wrong.
    rows.push_back({"GetPulsegridBars of floats", [&] { FltCoupleArray r{coupleMatrix.get(), 1}; return c->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG});
    rows.push_back({"GetPulsegridBars of longs", [&] { FltCoupleArray r{longs2.get(), 2}; return c->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG});
    rows.push_back({"GetPulsegridBars nCount -1", [&] { FltCoupleArray r{couples2.get(), -1}; return c->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG});
    rows.push_back({"GetPulsegridBars nCount 3 of 2", [&] { FltCoupleArray r{couples2.get(), 3}; return c->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG});
    // The two records are checked one at a time: here the first is wrong and the second valid, and
    // in the next row the first is valid and the second claims 3 of 2 elements.
    rows.push_back({"GetListOfRenderApplicationFullName of floats", [&] { BShortStringArray a{floats2.get(), 2}, b{strings2.get(), 2}; return c->GetListOfRenderApplicationFullName(&a, &b); }, E_INVALIDARG});
    rows.push_back({"GetListOfRenderApplicationFullName nCount 3 of 2", [&] { BShortStringArray a{strings2.get(), 2}, b{strings2.get(), 3}; return c->GetListOfRenderApplicationFullName(&a, &b); }, E_INVALIDARG});
    // release() hands the array to this row. If the method reports success it has destroyed the
    // array; if it fails the row must do so. Calling SafeArrayDestroy in both cases would free it
    // twice.
    rows.push_back({"DestroyByteArrayInstance of strings", [&] { SAFEARRAY* s = MakeBstrVector({L"x"}).release(); ByteSafeArray r{s, 1}; const HRESULT hr = c->DestroyByteArrayInstance(&r); if (FAILED(hr)) SafeArrayDestroy(s); return hr; }, std::nullopt});
    // A count of 0 on an array with room for two must not damage it: the check reads both elements
    // back afterwards.
    rows.push_back({"GetFltArraySetting nCount 0", [&] { FltArray r{floats2.get(), 0}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, std::nullopt,
                    [&] { return FloatsOf(floats2.get(), 2).size() == 2; }});
    rows.push_back({"GetByteArraySetting nCount 0", [&] { ByteSafeArray r{bytes2.get(), 0}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }, std::nullopt});
    rows.push_back({"GetStringArraySetting nCount 0", [&] { BShortStringArray r{strings2.get(), 0}; return c->GetStringArraySetting(kQvSet_OutputDeviceNames, &r); }, std::nullopt});
    rows.push_back({"GetFltCoupleArraySetting nCount 0", [&] { FltCoupleArray r{couples2.get(), 0}; return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &r); }, std::nullopt});

    // The lambdas refer to local variables of this test, so the table has to run here, before any
    // of them goes out of scope.
    RunTable("COM arguments", rows);
    // The control still works, and the client's arrays are intact.
    EXPECT_EQ(S_OK, c->SetFloatSetting(kQvSet_GainDBCenter, 2.0f));
    EXPECT_EQ(S_OK, c->GetFloatSetting(kQvSet_GainDBCenter, &f));
    EXPECT_EQ(f, 2.0f);
    // This array went through the rows with counts of -1, 0, 3 and INT_MAX, so unchanged strings
    // show that none of those calls wrote into the client's memory.
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), StringsOf(strings2.get(), 2));
}

// ---- table 2: registry values another program wrote ---------------------------------------

struct RawValue {
    // Type and bytes are independent, so a value can claim a type its size doesn't fit, such as a
    // REG_DWORD of 2 bytes.
    DWORD type;
    std::vector<uint8_t> bytes;
};

// Copies the number's bytes as they lie in memory, which is how the registry stores a REG_DWORD.
// On Windows 0x7fc00000 becomes 00 00 c0 7f.
RawValue Dword(DWORD v) {
    RawValue r{REG_DWORD, std::vector<uint8_t>(4)};
    std::memcpy(r.bytes.data(), &v, 4);
    return r;
}
// Makes n equal bytes under any type. The default fill is not zero, so a REG_SZ built this way has
// no terminating null, and a reader that relies on one would run past the end.
RawValue Bytes(DWORD type, size_t n, uint8_t fill = 0x41) { return RawValue{type, std::vector<uint8_t>(n, fill)}; }

TEST_F(BadInputTables, RegistryValuesOfOtherPrograms) {
    IQuorvelSettingsCOMCtrl* c = ctl.Get();
    float f = 0;
    ASSERT_EQ(S_OK, c->GetFloatSetting(kQvSet_GainDBCenter, &f));  // the global profile exists
    const std::wstring profile = GlobalProfilePath();
    // The receiving arrays hold four elements, so the readers below pass a count of 4 that
    // matches; anything wrong in their rows comes from the registry.
    UniqueSafeArray floats4 = MakeFloatVector({9, 9, 9, 9});
    UniqueSafeArray bytes4 = MakeByteVector({9, 9, 9, 9});
    UniqueSafeArray strings4 = MakeBstrVector({L"9", L"9", L"9", L"9"});
    UniqueSafeArray couples4 = MakeCoupleVector(c, {{9, 9}, {9, 9}, {9, 9}, {9, 9}});

    // Ties a read call to the setting it reads. Both must name the same setting, because the rows
    // damage the value found through setting and then call read.
    struct Reader {
        const char* name;
        EQuorvelSetting setting;
        std::function<HRESULT()> read;
    };
    // The readers write into these variables by reference, so they have to stay in scope until the
    // table has run.
    VARIANT_BOOL b = 0;
    LONG l = 0;
    const Reader scalars[] = {
        {"bool", kQvSet_RenderMute, [&] { return c->GetBoolSetting(kQvSet_RenderMute, &b); }},
        {"long", kQvSet_PulsegridBarCount, [&] { return c->GetLongSetting(kQvSet_PulsegridBarCount, &l); }},
        {"float", kQvSet_GainDBCenter, [&] { return c->GetFloatSetting(kQvSet_GainDBCenter, &f); }},
    };
    const Reader arrays[] = {
        {"float array", kQvSet_PulsegridBloc1BiquadCoef, [&] { FltArray r{floats4.get(), 4}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }},
        {"byte array", kQvSet_ApplicationContextGUID, [&] { ByteSafeArray r{bytes4.get(), 4}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }},
        {"string array", kQvSet_OutputDeviceNames, [&] { BShortStringArray r{strings4.get(), 4}; return c->GetStringArraySetting(kQvSet_OutputDeviceNames, &r); }},
        {"couple array", kQvSet_PulsegridBloc1Bars, [&] { FltCoupleArray r{couples4.get(), 4}; return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &r); }},
    };
    // Three kinds of damage: a wrong type, the right type with a wrong size, and a well-formed
    // REG_DWORD with awkward bits. 0xffffffff, for instance, is -1 as a long and NaN as a float.
    const std::pair<const char*, RawValue> scalarValues[] = {
        {"REG_SZ", Bytes(REG_SZ, 6)}, {"REG_BINARY 4", Bytes(REG_BINARY, 4)}, {"REG_QWORD", Bytes(REG_QWORD, 8)},
        {"REG_DWORD of 0 bytes", Bytes(REG_DWORD, 0)}, {"REG_DWORD of 2 bytes", Bytes(REG_DWORD, 2)},
        {"REG_DWORD of 8 bytes", Bytes(REG_DWORD, 8)}, {"REG_DWORD of 4096 bytes", Bytes(REG_DWORD, 4096)},
        {"REG_MULTI_SZ", Bytes(REG_MULTI_SZ, 8, 0)}, {"REG_NONE", Bytes(REG_NONE, 0)},
        {"REG_DWORD NaN bits", Dword(0x7fc00000)}, {"REG_DWORD 0xFFFFFFFF", Dword(0xffffffff)},
    };
    std::vector<Row> rows;
    // Three readers times eleven values give 33 rows.
    for (const Reader& r : scalars)
        for (const auto& [what, value] : scalarValues) {
            // The damage is written when the row runs, not when it is built, and the next row for
            // the same setting overwrites it, so rows need no cleanup. No expected result is
            // given, because a failure and a readable value are both acceptable.
            rows.push_back({std::string(r.name) + " as " + what, [&, r, value = value] {
                                // The catalogue is indexed by the setting's identifier and gives
                                // the name of its registry value. WriteRawValue takes the type and
                                // size separately, so the mismatch reaches the registry unchanged.
                                WriteRawValue(profile, kCatalogue[r.setting].name, value.type, value.bytes.data(),
                                              static_cast<DWORD>(value.bytes.size()));
                                return r.read();
                            }});
        }
    // Count and data of the containers.
    struct ContainerCase {
        const char* what;
        // An array setting is stored as two values, its element count and its data. An empty
        // optional means that value is absent, which is not the same as a value of 0 bytes.
        std::optional<RawValue> count;
        std::optional<RawValue> data;
    };
    // The large counts aim at size arithmetic: 2^30 elements of 4 bytes are 2^32 bytes, which is 0
    // in 32 bits, and 2^32-1 plus one wraps to 0 as well. A reader that trusted such a product
    // would allocate too little. The small cases make count and data disagree, such as 2 elements
    // in 3 bytes.
    const ContainerCase containerCases[] = {
        {"Count larger than the data", Dword(100), Bytes(REG_BINARY, 8)},
        {"Count 2^32-1", Dword(0xffffffff), Bytes(REG_BINARY, 8)},
        {"Count 2^32-2", Dword(0xfffffffe), Bytes(REG_BINARY, 8)},
        {"Count 2^31", Dword(0x80000000), Bytes(REG_BINARY, 8)},
        {"Count 2^30", Dword(0x40000000), Bytes(REG_BINARY, 8)},
        {"Count 0 with data", Dword(0), Bytes(REG_BINARY, 8)},
        {"Count 2 with data of 3 bytes", Dword(2), Bytes(REG_BINARY, 3)},
        {"Count 1 with 4096 bytes", Dword(1), Bytes(REG_BINARY, 4096)},
        {"Count as REG_SZ", Bytes(REG_SZ, 4), Bytes(REG_BINARY, 8)},
        {"Count of 2 bytes", Bytes(REG_DWORD, 2, 1), Bytes(REG_BINARY, 8)},
        {"Count of 8 bytes", Bytes(REG_DWORD, 8, 1), Bytes(REG_BINARY, 8)},
        {"data as REG_SZ", Dword(2), Bytes(REG_SZ, 8)},
        {"data as REG_DWORD", Dword(1), Dword(7)},
        {"data missing", Dword(2), std::nullopt},
        {"Count missing", std::nullopt, Bytes(REG_BINARY, 8)},
        {"data of 0 bytes", Dword(2), Bytes(REG_BINARY, 0)},
    };
    // Four readers times sixteen cases give 64 more rows in the same table, 97 in all.
    for (const Reader& r : arrays)
        for (const ContainerCase& cc : containerCases) {
            rows.push_back({std::string(r.name) + ": " + cc.what, [&, r, cc] {
                                // The count is stored beside the data, under the setting's own
                                // name with Count appended.
                                const std::wstring countName = std::wstring(kCatalogue[r.setting].name) + L"Count";
                                UniqueHkey key;
                                // KEY_WOW64_64KEY selects the 64-bit view of the registry, so a
                                // 32-bit build works on the same key as a 64-bit one.
                                RegOpenKeyExW(HKEY_LOCAL_MACHINE, profile.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put());
                                // Both values are deleted before either is written. Without this,
                                // the cases with a missing count or missing data would find what
                                // the previous row left behind.
                                RegDeleteValueW(key.get(), countName.c_str());
                                RegDeleteValueW(key.get(), kCatalogue[r.setting].name);
                                if (cc.count) WriteRawValue(profile, countName.c_str(), cc.count->type, cc.count->bytes.data(), static_cast<DWORD>(cc.count->bytes.size()));
                                if (cc.data) WriteRawValue(profile, kCatalogue[r.setting].name, cc.data->type, cc.data->bytes.data(), static_cast<DWORD>(cc.data->bytes.size()));
                                return r.read();
                            }});
        }
    RunTable("registry values (settings)", rows);

    // Change-flag values of a registered stream, read by its watcher, its own typed calls and a
    // monitoring control's watchers.
    CQuorvelSettingsStreamRegistry stream;
    ASSERT_EQ(stream.Register(0x5500, kQvSetD_Render, L"flags.exe"), kResult_NoError);
    ComPtr<IQuorvelSettingsCOMCtrl> monitor = NewControl();
    ASSERT_TRUE(monitor);
    // Monitoring starts before any flag value is written, so the monitor is already running when
    // the damaged values appear.
    EXPECT_EQ(S_OK, monitor->StartMonitoring());
    // Length, type and content vary separately: 4096 bytes come once with all bits set and once
    // with none, and 27 and 29 bytes differ only slightly in length.
    const std::pair<const char*, RawValue> flagValues[] = {
        {"0 bytes", Bytes(REG_BINARY, 0)}, {"4096 bytes of ones", Bytes(REG_BINARY, 4096, 0xff)},
        {"4096 bytes of zeros", Bytes(REG_BINARY, 4096, 0)}, {"27 bytes", Bytes(REG_BINARY, 27, 0xff)},
        {"29 bytes", Bytes(REG_BINARY, 29, 0xff)}, {"REG_SZ", Bytes(REG_SZ, 28, 0x31)}, {"REG_DWORD", Dword(0xffffffff)},
        {"REG_NONE", Bytes(REG_NONE, 0)},
    };
    std::vector<Row> flagRows;
    // Three flag values times eight damaged contents give 24 rows.
    for (const wchar_t* name : {kModifiedRenderValue, kModifiedCaptureValue, kModifiedMonitorValue})
        for (const auto& [what, value] : flagValues) {
            flagRows.push_back({std::string(name, name + wcslen(name)) + " of " + what, [&, name, value = value] {
                                    // Writes straight to the stream's own key, past the class's
                                    // methods, as another program would. A write that fails makes
                                    // the row fail, since nothing would then have been tested.
                                    if (RegSetValueExW(stream.InstanceKey(), name, 0, value.type, value.bytes.data(),
                                                       static_cast<DWORD>(value.bytes.size())) != ERROR_SUCCESS)
                                        return E_FAIL;
                                    Sleep(20);  // the watchers wake up and read it
                                    EQuorvelSetting first = kQvSet_NumSettings;
                                    // The damaged flags must not make this call fail: finding
                                    // nothing modified and finding something both have to come
                                    // back as kResult_NoError.
                                    if (stream.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first) != kResult_NoError) return E_FAIL;
                                    // Set bits that belong to no setting must not come out as an
                                    // identifier out of range. kQvSet_NumSettings itself is
                                    // allowed, and it is also the value first starts with.
                                    if (first < 0 || first > kQvSet_NumSettings) return E_FAIL;
                                    if (stream.WriteLong(kQvSet_PulsegridBarCount, 3) != kResult_NoError) return E_FAIL;
                                    // Starting from 0 makes a read that stores nothing visible.
                                    // Only a 3 that was written and read back proves the stream
                                    // still works after the damaged flags.
                                    long back = 0;
                                    stream.ReadLong(kQvSet_PulsegridBarCount, back, kUnusedReadFlag);
                                    return back == 3 ? S_OK : E_FAIL;
                                }, S_OK});
        }
    RunTable("registry values (change flags)", flagRows);
    float still = 0;
    // The monitoring control has to answer a normal read after its watchers met all the damaged
    // values.
    EXPECT_EQ(S_OK, monitor->GetFloatSetting(kQvSet_GainDBCenter, &still));
    EXPECT_EQ(S_OK, monitor->StopMonitoring());
    EXPECT_EQ(stream.Unregister(), kResult_NoError);
}

// ---- table 3: settings files ----------------------------------------------------------------

SettingSelection Everything() {
    SettingSelection all;
    all.set();
    return all;
}

// Builds the document the damaged cases start from. It fills a bank with values for five setting
// types, selects everything and lets the component's own writer produce the text. Settings of
// other types keep what a new bank holds. If writing fails the result is an empty string, which
// the test rejects at once.
std::string ValidFile() {
    CSettingsBank bank;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = bank.Traits(i);
        if (!t.supported) continue;
        const auto s = static_cast<EQuorvelSetting>(i);
        if (t.type == kQvSetT_Float) {
            // Moves the value off its default, so a default of 0 becomes 0.25; the long below is
            // raised by 1 for the same purpose.
            float v = t.def.f + 0.25f;
            bank.RWOperation(s, v, true);
        } else if (t.type == kQvSetT_LongInt) {
            long v = t.def.l + 1;
            bank.RWOperation(s, v, true);
        } else if (t.type == kQvSetT_FloatArray) {
            // The three values give the text different number forms: a plain fraction, a negative
            // number and one small enough to call for an exponent.
            float v[3] = {1.5f, -2.0f, 3e-7f};
            FloatArray a{v, 3};
            bank.RWOperation(s, a, true);
        } else if (t.type == kQvSetT_String) {
            // The characters <, > and & have meaning in XML, so the writer must escape them, and
            // the mutations then have entities to break.
            std::wstring v = L"C:\\Games\\<x> & y.exe";
            // The array only points into v, so v has to live through the call. Its size doesn't
            // count the terminating null.
            TcharArray a{v.data(), v.size()};
            bank.RWOperation(s, a, true);
        } else if (t.type == kQvSetT_ByteArray) {
            // Includes both ends of the byte range, and the zero comes first, so code that treats
            // the data as a C string would lose everything.
            uint8_t v[5] = {0, 1, 2, 250, 255};
            ByteArray a{v, 5};
            bank.RWOperation(s, a, true);
        }
    }
    HeapBlock<char> text;
    if (WriteQsxDocument(bank, Everything(), text) != kResult_NoError) return {};
    // Copies the text into a std::string before the block that owns it goes out of scope.
    return text.get();
}

// CREATE_ALWAYS empties an existing file, so a short case never keeps the tail of a longer one
// before it. The bytes are written unchanged, zeros included. The share mode is 0, so the handle
// has to be closed before the file can be loaded, which is why it lives only inside this function.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

TEST_F(BadInputTables, SettingsFiles) {
    const std::string valid = ValidFile();
    ASSERT_FALSE(valid.empty());
    struct Named {
        std::string name;
        std::string text;
    };
    std::vector<Named> corpus;
    // The damaged corpus: cuts, hostile structure, impossible counts, encodings.
    for (size_t at = 0; at < valid.size(); at += 61) corpus.push_back({"cut at " + std::to_string(at), valid.substr(0, at)});
    const std::string head = "<?xml version=\"1.0\" ?>\n";
    corpus.push_back({"empty", ""});
    corpus.push_back({"BOM only", "\xEF\xBB\xBF"});
    corpus.push_back({"no root", head});
    corpus.push_back({"root without Settings", head + "<Other />\n"});
    // Here 20,000 opening brackets stand in a row, and the next case opens 5,000 elements without
    // closing one. Both aim at parsers that recurse once per level and could run out of stack.
    corpus.push_back({"deep nesting", head + std::string(20000, '<') + "a>"});
    corpus.push_back({"deep elements", head + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "<a>"; return s; }()});
    // 0xC3 announces a two-byte UTF-8 character, but 0x28 is an ordinary bracket and not a
    // continuation byte.
    corpus.push_back({"invalid UTF-8", head + "<Settings><kQvSet_GainDBCenter Value=\"\xC3\x28\" /></Settings>"});
    // The zero is added as a std::string of length 1, because a string literal would end at it. A
    // loader that measures the text with strlen would see only the first half.
    corpus.push_back({"embedded zero", valid.substr(0, valid.size() / 2) + std::string(1, '\0') + valid.substr(valid.size() / 2)});
    // In UTF-8 the byte 0x9c can only continue a character, never start one, so not one byte of
    // this file is valid text.
    corpus.push_back({"binary noise", std::string(4096, '\x9c')});
    // 2^32 becomes 0 when cut to 32 bits. The next two cases are -1, which turns into a huge
    // number if taken as unsigned, and 2^31, one more than a signed 32-bit number can hold.
    corpus.push_back({"count 2^32", head + "<Settings><kQvSet_PulsegridBloc1BiquadCoef Count=\"4294967296\" Value=\"1\" /></Settings>"});
    corpus.push_back({"count -1", head + "<Settings><kQvSet_PulsegridBloc1BiquadCoef Count=\"-1\" Value=\"1\" /></Settings>"});
    corpus.push_back({"count 2^31", head + "<Settings><kQvSet_PulsegridBloc1BiquadCoef Count=\"2147483648\" /></Settings>"});
    corpus.push_back({"float NaN", head + "<Settings><kQvSet_GainDBCenter Value=\"nan\" /></Settings>"});
    // 1e999 is beyond the range of a double, whose largest value is about 1.8e308, so converting
    // it can't give a finite number.
    corpus.push_back({"float 1e999", head + "<Settings><kQvSet_GainDBCenter Value=\"1e999\" /></Settings>"});
    corpus.push_back({"duplicate attribute", head + "<Settings><kQvSet_GainDBCenter Value=\"1\" Value=\"2\" /></Settings>"});
    corpus.push_back({"unknown setting", head + "<Settings><kQvSet_NoSuchSetting Value=\"1\" /></Settings>"});
    // The shift gives 1,048,576 characters for a single attribute, far more than a fixed buffer
    // for a name would hold.
    corpus.push_back({"one megabyte value", head + "<Settings><kQvSet_StreamApplicationName Value=\"" + std::string(1 << 20, 'x') + "\" /></Settings>"});
    corpus.push_back({"entity bomb", head + "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\">]><Settings>&a;&a;&a;</Settings>"});

    // Seeded random mutations of the valid file, as many as a fixed budget allows (at most 4000).
    std::mt19937 random(20261231);
    // Pieces that open or close XML constructs, often without their partner, such as a comment or
    // CDATA start alone. There is also a UTF-8 lead byte without its continuation and a byte order
    // mark that can land in the middle of the text.
    const char* pieces[] = {"<", ">", "/>", "\"", "&", "&#x", ";", "<!--", "-->", "<![CDATA[", "]]>", "</", "=", " ",
                            "\xC3", "\xEF\xBB\xBF", "Count=\"99999999\"", "Value=\"-1e38\"", "\x00"};
    // Taken before any mutation is added, so the summary at the end can report the two groups
    // separately.
    const size_t damaged = corpus.size();
    // The limit is 60 seconds. A slow machine may build fewer mutations, but the fixed seed makes
    // those it builds the same, so a failing round number can be reproduced.
    const ULONGLONG budgetEnd = GetTickCount64() + 60000;
    for (int round = 0; round < 4000 && GetTickCount64() < budgetEnd; ++round) {
        std::string text = valid;
        // Between one and six edits, applied one after another to the same copy, so a later edit
        // can hit what an earlier one inserted.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, which means the end of the text. Inserting and
            // erasing are valid there, but there is no character to overwrite, hence the test in
            // the first case.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: if (at < text.size()) text[at] = static_cast<char>(random() % 256); break;
                case 1: text.insert(at, pieces[random() % std::size(pieces)]); break;
                // Removes up to 63 bytes, but never more than are left: at position 90 of 100
                // bytes at most 10 go.
                default: text.erase(at, std::min<size_t>(random() % 64, text.size() - at)); break;
            }
        }
        corpus.push_back({"mutation " + std::to_string(round), text});
    }

    // Every case through the store's file load of the global profile (in this process), and
    // every 25th through the registered DLL's LoadParameters; a failed load changes nothing.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process number keeps runs of this executable that overlap from writing to each other's
    // file.
    const std::wstring path = std::wstring(temp) + L"qv-bad-file-" + std::to_wstring(GetCurrentProcessId()) + L".qsx";
    CQuorvelSettingsAppProfilRegistry profile;
    ASSERT_EQ(profile.OpenOrCreateProfile(nullptr), kResult_NoError);
    // The selection for the COM path mixes several kinds of setting: float, long, bool, float
    // array and string.
    UniqueSafeArray selection = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_PulsegridBarCount, kQvSet_RenderMute,
                                                   kQvSet_PulsegridBloc1BiquadCoef, kQvSet_StreamApplicationName});
    int failures = 0, accepted = 0, throughCom = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        WriteFileBytes(path, corpus[i].text);
        const bool check = i % 10 == 0;
        // The snapshot has to come before the load. It is taken for every tenth case only, and the
        // other cases get an empty one that is never compared.
        const KeySnapshot before = check ? Snapshot(GlobalProfilePath()) : KeySnapshot{};
        const EResult r = profile.LoadParametersFromFile(path.c_str(), Everything());
        // Damaged files may be refused for several reasons, and a mutation may still be valid, so
        // a set of results is accepted. Any other code counts as a failure even if nothing
        // crashed.
        const bool known = r == kResult_NoError || r == kResult_CannotRead || r == kResult_InvalidParameter ||
                           r == kResult_OutOfMemory || r == kResult_CannotOpen;
        bool ok = known;
        if (r == kResult_NoError) ++accepted;
        // A refused file must leave the key exactly as it was, so a loader that stores values
        // while it is still parsing would be caught here. An accepted file may change the profile
        // and isn't compared.
        if (check && r != kResult_NoError && !(before == Snapshot(GlobalProfilePath()))) ok = false;
        if (i % 25 == 0) {
            ++throughCom;
            // This load follows the comparison, so whatever it changes can't be blamed on the
            // first one; the next snapshot starts from the new state. The temporary BSTR lives
            // until the end of the statement, so it outlasts the call.
            const HRESULT hr = ctl->LoadParameters(Bstr(path).get(), selection.get());
            // S_OK is the only success allowed. Another success code, such as S_FALSE, would leave
            // the caller unsure whether the file was loaded.
            if (!(hr == S_OK || FAILED(hr))) ok = false;
        }
        if (!ok) ++failures;
        // EXPECT lets the loop go on after a failure, so one run names all the bad cases, and the
        // file is still deleted afterwards.
        EXPECT_TRUE(ok) << "settings file / " << corpus[i].name << ": answered " << r;
    }
    DeleteFileW(path.c_str());
    float f = 0;
    // Only the result is checked, not the number, because any accepted file may have changed this
    // gain.
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &f));
    std::printf("[ figures  ] settings files: %zu cases (%zu damaged, %zu mutations), %d through COM, %d loaded, %d failed\n",
                corpus.size(), damaged, corpus.size() - damaged, throughCom, accepted, failures);
}

}  // namespace
}  // namespace qvtest
