// Whatever a client passes, the control answers with an error code and changes nothing:
// null pointers, identifiers out of range, counts that do not fit, arrays of another kind,
// names and paths with a NUL inside.
#include <climits>
#include <functional>

#include "tests/support/child.h"
#include "control_fixture.h"
#include "model/layout.h"
#include "tests/support/input_table.h"

namespace qvtest {
namespace {

using BadInput = ControlTest;

// A record array of another record type than FltCouple, from the same type library.
UniqueSafeArray MakeOtherRecordVector(ULONG count) {
    // REGKIND_NONE loads the library from the file next to the test program without registering it
    // on the machine.
    ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(BesideSelf(L"QuorvelSettingsIPC.tlb").c_str(), REGKIND_NONE, library.GetAddressOf())))
        return UniqueSafeArray();
    ComPtr<ITypeInfo> info;
    ComPtr<IRecordInfo> record;
    // The record description is a genuine one, looked up by the GUID of another record type. The
    // array built from it is well formed, and only its record type differs from what the couple
    // methods expect.
    if (FAILED(library->GetTypeInfoOfGuid(QuorvelSettings::kFltArrayRecordGuid, info.GetAddressOf())) ||
        FAILED(GetRecordInfoFromTypeInfo(info.Get(), record.GetAddressOf())))
        return UniqueSafeArray();
    // The members are the element count and then the lower bound, so the array runs from 0 to
    // count - 1.
    SAFEARRAYBOUND bound{count, 0};
    // For VT_RECORD the last argument must be the IRecordInfo. The array takes its own reference
    // to it, so the local pointer may be released on return.
    return UniqueSafeArray(SafeArrayCreateEx(VT_RECORD, 1, &bound, record.Get()));
}

// A descriptor that claims elements but has no data behind it.
UniqueSafeArray MakeDescriptorWithoutData(VARTYPE vartype, ULONG count) {
    // This allocates the descriptor only; pvData stays null because SafeArrayAllocData is never
    // called. The Ex form also records the element type, so a type check finds VT_R4 or VT_I4 as
    // it should and the missing data is the one thing left to refuse.
    SAFEARRAY* array = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vartype, 1, &array))) return UniqueSafeArray();
    // Filled in by hand, since the allocation call knows the number of dimensions but not their
    // bounds. With a count of 2, an nCount of 2 fits and the count check cannot be what refuses
    // the array.
    array->rgsabound[0].cElements = count;
    array->rgsabound[0].lLbound = 0;
    return UniqueSafeArray(array);
}

// The test builds its arguments, collects the calls as lambdas in a table, takes snapshots of the
// registry, runs the table and compares. The lambdas hold references to the locals declared here,
// so these arrays and variables must stay alive until RunTable has returned.
TEST_F(BadInput, IsRefusedWithoutChangingAnything) {
    IQuorvelSettingsCOMCtrl* c = ctl.Get();
    // Valid targets shared by many rows, for calls where some other argument is the bad one. Their
    // contents after a refused call are not checked.
    float f = 0;
    LONG l = 0;
    VARIANT_BOOL b = 0;
    // The profile has to exist before the first snapshot. Otherwise its creation by one of the
    // calls in the table would look like a change made by a refused call.
    ASSERT_EQ(S_OK, c->GetFloatSetting(kQvSet_GainDBCenter, &f));  // creates the global profile

    // Arrays of every kind that must be refused, and well-formed ones to pair with bad counts.
    UniqueSafeArray floats2 = MakeFloatVector({1, 2});
    // The well-formed arrays hold two elements each, which makes nCount 3 the smallest count that
    // is too large and lets nCount 2 pass where another argument is under test.
    UniqueSafeArray bytes2 = MakeByteVector({1, 2});
    UniqueSafeArray strings2 = MakeBstrVector({L"a", L"b"});
    UniqueSafeArray couples2 = MakeCoupleVector(c, {{1, 2}, {3, 4}});
    ASSERT_TRUE(couples2);
    // Some of these match the expected type in element size: VT_I4 is four bytes like a float, and
    // VT_I1 is one byte like VT_UI1. A check of the element size alone would let them through; the
    // element type itself has to be compared.
    UniqueSafeArray doubles2 = MakeVector(VT_R8, 2), longs2 = MakeVector(VT_I4, 2), variants2 = MakeVector(VT_VARIANT, 2);
    UniqueSafeArray chars2 = MakeVector(VT_I1, 2), shorts2 = MakeVector(VT_I2, 2);
    UniqueSafeArray otherRecords2 = MakeOtherRecordVector(2);
    // Asserted because a failed build would leave a null array in its row. A null float array with
    // a count of 1 is also expected to give E_INVALIDARG, so the row could pass without ever
    // testing a foreign record type.
    ASSERT_TRUE(otherRecords2);
    // The element types are the right ones here, and the rows use an nCount of 1 where they pass a
    // count, so the second dimension is what has to be refused.
    UniqueSafeArray floatMatrix = MakeMatrix(VT_R4, 2, 2), byteMatrix = MakeMatrix(VT_UI1, 2, 2);
    UniqueSafeArray stringMatrix = MakeMatrix(VT_BSTR, 2, 2), settingMatrix = MakeMatrix(VT_I4, 2, 2);
    // The third argument is the lower bound. Type, dimension and size are all acceptable; code
    // that took index 0 for the first element would be off by one on these arrays.
    UniqueSafeArray floatsFrom1 = MakeVector(VT_R4, 2, 1), bytesFrom1 = MakeVector(VT_UI1, 2, 1);
    UniqueSafeArray stringsFrom1 = MakeVector(VT_BSTR, 2, 1);
    UniqueSafeArray floatsWithoutData = MakeDescriptorWithoutData(VT_R4, 2);
    UniqueSafeArray settingsWithoutData = MakeDescriptorWithoutData(VT_I4, 2);
    // As with the foreign records, a null handle here would turn these rows into null array tests.
    ASSERT_TRUE(floatsWithoutData && settingsWithoutData);
    // A valid list, to pair with a null or malformed path so that the path alone decides the
    // result.
    UniqueSafeArray goodSettings = MakeSettingVector({kQvSet_GainDBCenter});
    // The bad identifier stands behind a good one, so the list has to be checked beyond its first
    // element. kQvSet_NumSettings is 218, one past the last identifier, 217.
    UniqueSafeArray settingsOutOfRange = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_NumSettings});
    UniqueSafeArray negativeSetting = MakeSettingVector({-1});
    // The elements are four bytes wide like the VT_I4 of a proper settings list, so again only the
    // element type gives the array away.
    UniqueSafeArray floatSettings = MakeFloatVector({10.0f});
    UniqueSafeArray stringSettings = MakeBstrVector({L"10"});
    // The save rows with a bad list use this path, and the file must still be missing at the end.
    // That check only means something if no earlier file is left, hence the deletion below.
    const std::wstring path = BesideSelf(L"bad-input.qsx");
    DeleteFileW(path.c_str());  // left by an earlier run that saved where it must not have
    UniqueBstr qsx = Bstr(path);
    // The length is passed explicitly because the constructor would otherwise stop at the NUL and
    // give "ab". The nine characters are a, b, NUL, c, d, the dot, e, x, e.
    const std::wstring nulName(L"ab\0cd.exe", 9);
    // Read as a C string, this ends at the NUL and names exactly the .qsx file above. A save that
    // ignored the rest would create that file and be noticed at the end of the test.
    const std::wstring nulPath = path + std::wstring(L"\0.old", 5);

    // A row is a label, a call to make later and the expected code. The expected codes follow a
    // pattern: E_POINTER for a null pointer, E_INVALIDARG for a count, array, list, name or path
    // that is not acceptable. Records passed by address are built inside the lambda, and a
    // temporary such as Bstr(nulName) lives until its call has returned, so neither has to be kept
    // outside the row.
    std::vector<Row> cases = {
        // Null out-pointers and records.
        {"GetApplicationContext(null)", [&] { return c->GetApplicationContext(nullptr); }, E_POINTER},
        {"GetNumberOfApplicationContext(null)", [&] { return c->GetNumberOfApplicationContext(nullptr); }, E_POINTER},
        {"GetListOfApplicationContext(null)", [&] { return c->GetListOfApplicationContext(nullptr); }, E_POINTER},
        {"GetQuorvelSettingsDeviceCount(null)", [&] { return c->GetQuorvelSettingsDeviceCount(nullptr); }, E_POINTER},
        {"GetBoolSetting(null)", [&] { return c->GetBoolSetting(kQvSet_RenderMute, nullptr); }, E_POINTER},
        {"GetLongSetting(null)", [&] { return c->GetLongSetting(kQvSet_PulsegridBarCount, nullptr); }, E_POINTER},
        {"GetFloatSetting(null)", [&] { return c->GetFloatSetting(kQvSet_GainDBCenter, nullptr); }, E_POINTER},
        {"GetFltArraySetting(null)", [&] { return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, nullptr); }, E_POINTER},
        {"GetFltCoupleArraySetting(null)", [&] { return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, nullptr); }, E_POINTER},
        {"GetStringArraySetting(null)", [&] { return c->GetStringArraySetting(kQvSet_OutputDeviceNames, nullptr); }, E_POINTER},
        {"GetByteArraySetting(null)", [&] { return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, nullptr); }, E_POINTER},
        {"GetBoolTraits(null)", [&] { return c->GetBoolTraits(kQvSet_RenderMute, nullptr); }, E_POINTER},
        {"GetLongTraits(null, ...)", [&] { return c->GetLongTraits(kQvSet_PulsegridBarCount, nullptr, &l, &l); }, E_POINTER},
        {"GetLongTraits(..., null, ...)", [&] { return c->GetLongTraits(kQvSet_PulsegridBarCount, &l, nullptr, &l); }, E_POINTER},
        {"GetLongTraits(..., null)", [&] { return c->GetLongTraits(kQvSet_PulsegridBarCount, &l, &l, nullptr); }, E_POINTER},
        {"GetFloatTraits(null, ...)", [&] { return c->GetFloatTraits(kQvSet_GainDBCenter, nullptr, &f, &f); }, E_POINTER},
        {"GetFloatTraits(..., null, ...)", [&] { return c->GetFloatTraits(kQvSet_GainDBCenter, &f, nullptr, &f); }, E_POINTER},
        {"GetFloatTraits(..., null)", [&] { return c->GetFloatTraits(kQvSet_GainDBCenter, &f, &f, nullptr); }, E_POINTER},
        {"CreateShortStringArrayInstance(null)", [&] { return c->CreateShortStringArrayInstance(nullptr); }, E_POINTER},
        {"CreateShortStringArrayInstanceWSize(null)", [&] { return c->CreateShortStringArrayInstanceWSize(nullptr, 2); }, E_POINTER},
        {"DestroyShortStringArrayInstance(null)", [&] { return c->DestroyShortStringArrayInstance(nullptr); }, E_POINTER},
        {"CreateByteArrayInstance(null)", [&] { return c->CreateByteArrayInstance(2, nullptr); }, E_POINTER},
        {"DestroyByteArrayInstance(null)", [&] { return c->DestroyByteArrayInstance(nullptr); }, E_POINTER},
        {"CreateFltCoupleArrayInstance(null)", [&] { return c->CreateFltCoupleArrayInstance(2, nullptr); }, E_POINTER},
        {"DestroyFltCoupleArrayInstance(null)", [&] { return c->DestroyFltCoupleArrayInstance(nullptr); }, E_POINTER},
        {"LoadParameters(path, null)", [&] { return c->LoadParameters(qsx.get(), nullptr); }, E_POINTER},
        {"SaveParameters(path, null)", [&] { return c->SaveParameters(qsx.get(), nullptr); }, E_POINTER},
        {"LoadParameters(null, settings)", [&] { return c->LoadParameters(nullptr, goodSettings.get()); }, E_POINTER},
        {"SaveParameters(null, settings)", [&] { return c->SaveParameters(nullptr, goodSettings.get()); }, E_POINTER},
        {"GetTypeInfoCount(null)", [&] { return c->GetTypeInfoCount(nullptr); }, E_POINTER},
        {"GetTypeInfo(0, null)", [&] { return c->GetTypeInfo(0, 0, nullptr); }, E_POINTER},

        // nCount that does not fit the array.
        {"GetFltArraySetting nCount -1", [&] { FltArray r{floats2.get(), -1}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"GetFltArraySetting nCount 3 of 2", [&] { FltArray r{floats2.get(), 3}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"GetFltArraySetting nCount INT_MAX", [&] { FltArray r{floats2.get(), INT_MAX}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"GetFltArraySetting null array nCount 1", [&] { FltArray r{nullptr, 1}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"SetFltArraySetting nCount -1", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floats2.get(), -1}); }, E_INVALIDARG},
        {"SetFltArraySetting nCount 0", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floats2.get(), 0}); }, E_INVALIDARG},
        {"SetFltArraySetting nCount 3 of 2", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floats2.get(), 3}); }, E_INVALIDARG},
        {"SetFltArraySetting null array nCount 2", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{nullptr, 2}); }, E_INVALIDARG},
        {"GetFltCoupleArraySetting nCount -1", [&] { FltCoupleArray r{couples2.get(), -1}; return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG},
        {"GetFltCoupleArraySetting nCount 3 of 2", [&] { FltCoupleArray r{couples2.get(), 3}; return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG},
        {"SetFltCoupleArraySetting nCount -1", [&] { return c->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{couples2.get(), -1}); }, E_INVALIDARG},
        {"SetFltCoupleArraySetting nCount 3 of 2", [&] { return c->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{couples2.get(), 3}); }, E_INVALIDARG},
        {"GetStringArraySetting nCount -1", [&] { BShortStringArray r{strings2.get(), -1}; return c->GetStringArraySetting(kQvSet_OutputDeviceNames, &r); }, E_INVALIDARG},
        {"GetStringArraySetting nCount 3 of 2", [&] { BShortStringArray r{strings2.get(), 3}; return c->GetStringArraySetting(kQvSet_OutputDeviceNames, &r); }, E_INVALIDARG},
        {"SetStringArraySetting nCount -1", [&] { return c->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{strings2.get(), -1}); }, E_INVALIDARG},
        {"SetStringArraySetting nCount 3 of 2", [&] { return c->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{strings2.get(), 3}); }, E_INVALIDARG},
        {"GetByteArraySetting nCount -1", [&] { ByteSafeArray r{bytes2.get(), -1}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }, E_INVALIDARG},
        {"GetByteArraySetting nCount 3 of 2", [&] { ByteSafeArray r{bytes2.get(), 3}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }, E_INVALIDARG},
        {"SetByteArraySetting nCount -1", [&] { return c->SetByteArraySetting(kQvSet_3DDatabase, ByteSafeArray{bytes2.get(), -1}); }, E_INVALIDARG},
        {"SetByteArraySetting nCount 3 of 2", [&] { return c->SetByteArraySetting(kQvSet_3DDatabase, ByteSafeArray{bytes2.get(), 3}); }, E_INVALIDARG},
        {"GetListOfApplicationContext nCount -1", [&] { BShortStringArray r{strings2.get(), -1}; return c->GetListOfApplicationContext(&r); }, E_INVALIDARG},
        {"GetListOfApplicationContext nCount 3 of 2", [&] { BShortStringArray r{strings2.get(), 3}; return c->GetListOfApplicationContext(&r); }, E_INVALIDARG},
        {"CreateShortStringArrayInstanceWSize -1", [&] { BShortStringArray r{}; return c->CreateShortStringArrayInstanceWSize(&r, -1); }, E_INVALIDARG},
        {"CreateByteArrayInstance -1", [&] { ByteSafeArray r{}; return c->CreateByteArrayInstance(-1, &r); }, E_INVALIDARG},
        {"CreateFltCoupleArrayInstance -1", [&] { FltCoupleArray r{}; return c->CreateFltCoupleArrayInstance(-1, &r); }, E_INVALIDARG},

        // Arrays of another element type.
        {"FltArray of doubles", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{doubles2.get(), 2}); }, E_INVALIDARG},
        {"FltArray of longs", [&] { FltArray r{longs2.get(), 2}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"FltCoupleArray of floats", [&] { return c->SetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, FltCoupleArray{floats2.get(), 1}); }, E_INVALIDARG},
        {"FltCoupleArray of other records", [&] { FltCoupleArray r{otherRecords2.get(), 1}; return c->GetFltCoupleArraySetting(kQvSet_PulsegridBloc1Bars, &r); }, E_INVALIDARG},
        {"BShortStringArray of variants", [&] { return c->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{variants2.get(), 2}); }, E_INVALIDARG},
        {"BShortStringArray of bytes", [&] { BShortStringArray r{bytes2.get(), 2}; return c->GetListOfApplicationContext(&r); }, E_INVALIDARG},
        {"ByteSafeArray of signed chars", [&] { return c->SetByteArraySetting(kQvSet_3DDatabase, ByteSafeArray{chars2.get(), 2}); }, E_INVALIDARG},
        {"ByteSafeArray of strings", [&] { ByteSafeArray r{strings2.get(), 2}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }, E_INVALIDARG},
        {"LoadParameters of floats", [&] { return c->LoadParameters(qsx.get(), floatSettings.get()); }, E_INVALIDARG},
        {"LoadParameters of strings", [&] { return c->LoadParameters(qsx.get(), stringSettings.get()); }, E_INVALIDARG},
        {"SaveParameters of shorts", [&] { return c->SaveParameters(qsx.get(), shorts2.get()); }, E_INVALIDARG},

        // Two dimensions, and a lower bound of 1.
        {"FltArray 2x2", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floatMatrix.get(), 1}); }, E_INVALIDARG},
        {"ByteSafeArray 2x2", [&] { ByteSafeArray r{byteMatrix.get(), 1}; return c->GetByteArraySetting(kQvSet_ApplicationContextGUID, &r); }, E_INVALIDARG},
        {"BShortStringArray 2x2", [&] { BShortStringArray r{stringMatrix.get(), 1}; return c->GetListOfApplicationContext(&r); }, E_INVALIDARG},
        {"LoadParameters 2x2", [&] { return c->LoadParameters(qsx.get(), settingMatrix.get()); }, E_INVALIDARG},
        {"SaveParameters 2x2", [&] { return c->SaveParameters(qsx.get(), settingMatrix.get()); }, E_INVALIDARG},
        {"FltArray from 1", [&] { FltArray r{floatsFrom1.get(), 1}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"ByteSafeArray from 1", [&] { return c->SetByteArraySetting(kQvSet_3DDatabase, ByteSafeArray{bytesFrom1.get(), 1}); }, E_INVALIDARG},
        {"BShortStringArray from 1", [&] { return c->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{stringsFrom1.get(), 1}); }, E_INVALIDARG},

        // Descriptors without data.
        {"SetFltArraySetting without data", [&] { return c->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, FltArray{floatsWithoutData.get(), 2}); }, E_INVALIDARG},
        {"GetFltArraySetting without data", [&] { FltArray r{floatsWithoutData.get(), 2}; return c->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &r); }, E_INVALIDARG},
        {"LoadParameters without data", [&] { return c->LoadParameters(qsx.get(), settingsWithoutData.get()); }, E_INVALIDARG},

        // Settings lists with identifiers out of range.
        {"LoadParameters [52, 218]", [&] { return c->LoadParameters(qsx.get(), settingsOutOfRange.get()); }, E_INVALIDARG},
        {"LoadParameters [-1]", [&] { return c->LoadParameters(qsx.get(), negativeSetting.get()); }, E_INVALIDARG},
        {"SaveParameters [52, 218]", [&] { return c->SaveParameters(qsx.get(), settingsOutOfRange.get()); }, E_INVALIDARG},

        // Application names that are not one key name.
        {"SetApplicationContext a\\b", [&] { return c->SetApplicationContext(Bstr(L"a\\b").get()); }, E_INVALIDARG},
        {"SetApplicationContext \\", [&] { return c->SetApplicationContext(Bstr(L"\\").get()); }, E_INVALIDARG},
        {"SetApplicationContext ..\\GlobalProfilQSX", [&] { return c->SetApplicationContext(Bstr(L"..\\GlobalProfilQSX").get()); }, E_INVALIDARG},
        {"SetApplicationContext game.exe\\", [&] { return c->SetApplicationContext(Bstr(L"game.exe\\").get()); }, E_INVALIDARG},
        {"SetApplicationContext 100000 characters", [&] { return c->SetApplicationContext(Bstr(std::wstring(100000, L'a')).get()); }, E_INVALIDARG},
        {"SetApplicationContext 255 characters", [&] { return c->SetApplicationContext(Bstr(std::wstring(255, L'a')).get()); }, E_INVALIDARG},

        // A NUL inside a name or path: the part before it would name another profile or file.
        {"SetApplicationContext ab NUL cd.exe", [&] { return c->SetApplicationContext(Bstr(nulName).get()); }, E_INVALIDARG},
        {"GetNumberOfRenderStreamPerApp ab NUL cd.exe", [&] { return c->GetNumberOfRenderStreamPerApp(Bstr(nulName).get(), &l); }, E_INVALIDARG},
        {"GetNumberOfCaptureStreamPerApp ab NUL cd.exe", [&] { return c->GetNumberOfCaptureStreamPerApp(Bstr(nulName).get(), &l); }, E_INVALIDARG},
        {"GetVUMeterEnergyPerApp ab NUL cd.exe", [&] { return c->GetVUMeterEnergyPerApp(Bstr(nulName).get(), kQvSet_VUMeterEnvergyFL, &f); }, E_INVALIDARG},
        {"GetSourceAudioMaskPerApp ab NUL cd.exe", [&] { return c->GetSourceAudioMaskPerApp(Bstr(nulName).get(), &l); }, E_INVALIDARG},
        {"SaveParameters path NUL .old", [&] { return c->SaveParameters(Bstr(nulPath).get(), goodSettings.get()); }, E_INVALIDARG},
        {"LoadParameters path NUL .old", [&] { return c->LoadParameters(Bstr(nulPath).get(), goodSettings.get()); }, E_INVALIDARG},
    };

    // Identifiers outside 0-217, for every method that takes one.
    for (int id : {-1, static_cast<int>(kQvSet_NumSettings), INT_MAX, INT_MIN}) {
        // -1 and 218 are the nearest values outside the range, INT_MIN and INT_MAX the farthest. A
        // signed comparison with the upper limit alone would let the two negative ones through.
        const auto s = static_cast<EQuorvelSetting>(id);
        // Completes the label with the value, as in "GetBoolSetting id -1", so a failing row shows
        // which identifier was passed. The four identifiers and seventeen methods add 68 rows.
        const std::string tag = " id " + std::to_string(id);
        // s is captured by value because it ends with this pass of the loop, while the lambda runs
        // after the loop; a reference would dangle. The other captures are locals of the test and
        // outlive the table. A bad identifier passed directly gives E_UNEXPECTED, whereas one
        // inside a settings list gives E_INVALIDARG.
        cases.push_back({"GetBoolSetting" + tag, [&, s] { return c->GetBoolSetting(s, &b); }, E_UNEXPECTED});
        cases.push_back({"GetLongSetting" + tag, [&, s] { return c->GetLongSetting(s, &l); }, E_UNEXPECTED});
        cases.push_back({"GetFloatSetting" + tag, [&, s] { return c->GetFloatSetting(s, &f); }, E_UNEXPECTED});
        cases.push_back({"GetBoolTraits" + tag, [&, s] { return c->GetBoolTraits(s, &b); }, E_UNEXPECTED});
        // One variable can stand for all three results, since only the return code is looked at.
        cases.push_back({"GetLongTraits" + tag, [&, s] { return c->GetLongTraits(s, &l, &l, &l); }, E_UNEXPECTED});
        cases.push_back({"GetFloatTraits" + tag, [&, s] { return c->GetFloatTraits(s, &f, &f, &f); }, E_UNEXPECTED});
        // The setters get ordinary values, so the identifier is the only reason to refuse the
        // call.
        cases.push_back({"SetBoolSetting" + tag, [&, s] { return c->SetBoolSetting(s, VARIANT_TRUE); }, E_UNEXPECTED});
        cases.push_back({"SetLongSetting" + tag, [&, s] { return c->SetLongSetting(s, 1); }, E_UNEXPECTED});
        cases.push_back({"SetFloatSetting" + tag, [&, s] { return c->SetFloatSetting(s, 1.0f); }, E_UNEXPECTED});
        // The array and its count are valid, so the expected E_UNEXPECTED can only be about the
        // identifier. The record is made anew in each call because array getters may write nCount
        // back.
        cases.push_back({"GetFltArraySetting" + tag, [&, s] { FltArray r{floats2.get(), 2}; return c->GetFltArraySetting(s, &r); }, E_UNEXPECTED});
        cases.push_back({"GetFltCoupleArraySetting" + tag, [&, s] { FltCoupleArray r{couples2.get(), 2}; return c->GetFltCoupleArraySetting(s, &r); }, E_UNEXPECTED});
        cases.push_back({"GetStringArraySetting" + tag, [&, s] { BShortStringArray r{strings2.get(), 2}; return c->GetStringArraySetting(s, &r); }, E_UNEXPECTED});
        cases.push_back({"GetByteArraySetting" + tag, [&, s] { ByteSafeArray r{bytes2.get(), 2}; return c->GetByteArraySetting(s, &r); }, E_UNEXPECTED});
        // The array setters take the record by value, so it can be built directly in the argument
        // list.
        cases.push_back({"SetFltArraySetting" + tag, [&, s] { return c->SetFltArraySetting(s, FltArray{floats2.get(), 2}); }, E_UNEXPECTED});
        cases.push_back({"SetFltCoupleArraySetting" + tag, [&, s] { return c->SetFltCoupleArraySetting(s, FltCoupleArray{couples2.get(), 2}); }, E_UNEXPECTED});
        cases.push_back({"SetStringArraySetting" + tag, [&, s] { return c->SetStringArraySetting(s, BShortStringArray{strings2.get(), 2}); }, E_UNEXPECTED});
        cases.push_back({"SetByteArraySetting" + tag, [&, s] { return c->SetByteArraySetting(s, ByteSafeArray{bytes2.get(), 2}); }, E_UNEXPECTED});
    }

    // Taken after all preparation and just before the calls: filling the table has not run any of
    // the lambdas yet.
    const KeySnapshot globalBefore = Snapshot(GlobalProfilePath());
    // The application profiles are watched as well, because a mishandled name would show up there.
    // "ab" NUL "cd.exe" cut at the NUL, for example, would leave a new profile key called ab.
    const KeySnapshot applicationsBefore = Snapshot(ApplicationsPath());
    // The collected calls are made here, between the two pairs of snapshots. Moving a snapshot
    // across this line would make the comparison meaningless.
    RunTable("COM arguments", cases);
    EXPECT_EQ(globalBefore, Snapshot(GlobalProfilePath()));
    EXPECT_EQ(applicationsBefore, Snapshot(ApplicationsPath()));
    // INVALID_FILE_ATTRIBUTES is what the call returns when the file does not exist. Both a save
    // with a refused list and a save to the path cut at its NUL would have left a file here.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));  // nothing was saved

    // The arrays the client passed are intact, and the control still works.
    EXPECT_EQ((std::vector<float>{1, 2}), FloatsOf(floats2.get(), 2));
    // The same array was handed to getters and to the profile listing, which fill in strings when
    // they succeed. A refused call must not have replaced or freed an element.
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), StringsOf(strings2.get(), 2));
    // This write changes the global profile, so it has to stay after the snapshot comparisons.
    ASSERT_EQ(S_OK, c->SetFloatSetting(kQvSet_GainDBCenter, 1.5f));
    // Reads into the variable that the refused calls were given too, so the 1.5 has to come from
    // this call.
    EXPECT_EQ(S_OK, c->GetFloatSetting(kQvSet_GainDBCenter, &f));
    EXPECT_EQ(1.5f, f);
}

TEST_F(BadInput, AnOverlongSettingsFilePathFailsCleanly) {
    // The path has 100007 characters: 3 for the drive, 100000 letters and 4 for the extension.
    // Windows paths end at about 32767 characters even in their extended form, so no such file can
    // be opened or created.
    UniqueBstr longPath = Bstr(L"C:\\" + std::wstring(100000, L'p') + L".qsx");
    // The list is valid, which leaves the path as the only cause of failure.
    UniqueSafeArray settings = MakeSettingVector({kQvSet_GainDBCenter});
    // Gives the profile a value of its own before the snapshot, so a failed load that reset the
    // setting to its default would be visible.
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 2.0f));
    const KeySnapshot before = Snapshot(GlobalProfilePath());
    // Only failure is required, not a particular code, in contrast to the exact results demanded
    // by the table above.
    EXPECT_TRUE(FAILED(ctl->SaveParameters(longPath.get(), settings.get())));
    EXPECT_TRUE(FAILED(ctl->LoadParameters(longPath.get(), settings.get())));
    // Covers both calls: neither the failed save nor the failed load may touch the profile.
    EXPECT_EQ(before, Snapshot(GlobalProfilePath()));
}

}  // namespace
}  // namespace qvtest
