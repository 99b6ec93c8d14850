// Late binding: IDispatch of the registered control answers like its vtable, for scalar, BSTR
// and record arguments; and a script client nobody here wrote, Wine's script host, reads and
// writes settings by name.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dll_under_test.h"
#include "model/handles.h"
#include "tests/support/script_host.h"
#include "tests/support/variants.h"

using Microsoft::WRL::ComPtr;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueFile;
using QuorvelSettings::UniqueHandle;
using namespace qvtest;

namespace {

constexpr EQuorvelSetting kFloatSetting = kQvSet_GainDBFrontLeft;
constexpr EQuorvelSetting kOtherFloatSetting = kQvSet_GainDBFrontRight;
constexpr EQuorvelSetting kLongSetting = kQvSet_ReverbId;
constexpr EQuorvelSetting kBoolSetting = kQvSet_VolumeBoostState;
constexpr EQuorvelSetting kCoupleSetting = kQvSet_PulsegridBloc1Bars;  // 24 couples by default

struct CallResult {
    HRESULT invoke;  // what Invoke answered
    HRESULT method;  // what the method answered: the exception's code when Invoke reports one
};

class LateBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterComponentDll()); }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CreateRegisteredControl(&control_), S_OK);
        ASSERT_EQ(control_.As(&dispatch_), S_OK);
    }
    void TearDown() override {
        if (control_) control_->DeleteApplicationContext();
        dispatch_.Reset();
        control_.Reset();
        CoUninitialize();
    }

    DISPID Id(const wchar_t* name) {
        std::wstring text = name;
        LPOLESTR names[] = {text.data()};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << Narrow(name);
        return id;
    }

    // Calls `name` with `args` in the method's parameter order.
    CallResult Call(const wchar_t* name, std::vector<VARIANT> args) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        EXCEPINFO exception{};
        UINT argError = 0;
        Variant result;
        const HRESULT hr =
            dispatch_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception, &argError);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        if (hr == DISP_E_EXCEPTION) return {hr, exception.scode};
        return {hr, hr};
    }

    ComPtr<IRecordInfo> Record(const GUID& guid) {
        ComPtr<ITypeLib> library;
        ComPtr<ITypeInfo> info;
        ComPtr<IRecordInfo> record;
        EXPECT_EQ(LoadTypeLibEx(ComponentDllPath().c_str(), REGKIND_NONE, &library), S_OK);
        if (library) {
            EXPECT_EQ(library->GetTypeInfoOfGuid(guid, &info), S_OK);
        }
        if (info) {
            EXPECT_EQ(GetRecordInfoFromTypeInfo(info.Get(), &record), S_OK);
        }
        return record;
    }

    ComPtr<IQuorvelSettingsCOMCtrl> control_;
    ComPtr<IDispatch> dispatch_;
};

const GUID kFltCoupleGuid = {0xF025CA0B, 0x9A3A, 0x45E2, {0x8F, 0x75, 0x46, 0xBF, 0x12, 0x64, 0x39, 0x50}};
const GUID kFltCoupleArrayGuid = {0x99350524, 0xD951, 0x4A85, {0x85, 0x6A, 0x26, 0x5A, 0x10, 0x9E, 0x2E, 0x01}};

}  // namespace

TEST_F(LateBinding, NamesAndParameterNames) {
    std::wstring method = L"SetFloatSetting", first = L"eSetting", second = L"fValue";
    LPOLESTR names[] = {method.data(), first.data(), second.data()};
    DISPID ids[3] = {0, 0, 0};
    ASSERT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);
    EXPECT_EQ(ids[0], 0x60030013);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], 1);
    EXPECT_EQ(Id(L"getfloatsetting"), 0x6003000B) << "automation names compare without regard to case";
    EXPECT_EQ(Id(L"SubscribeNative"), 3);

    std::wstring unknown = L"NoSuchMethod";
    LPOLESTR unknownNames[] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, unknownNames, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    UINT count = 0;
    EXPECT_EQ(dispatch_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(LateBinding, ScalarsAnswerLikeTheVtable) {
    // Written by name, read through the vtable (a double argument is coerced to float).
    EXPECT_EQ(Call(L"SetFloatSetting", {Long(kFloatSetting), Double(6.75)}).invoke, S_OK);
    float f = 0;
    ASSERT_EQ(control_->GetFloatSetting(kFloatSetting, &f), S_OK);
    EXPECT_EQ(f, 6.75f);

    // Written through the vtable, read by name into a by-reference argument.
    ASSERT_EQ(control_->SetFloatSetting(kFloatSetting, -2.5f), S_OK);
    float lateFloat = 99;
    EXPECT_EQ(Call(L"GetFloatSetting", {Long(kFloatSetting), ByRef(VT_R4, &lateFloat)}).invoke, S_OK);
    EXPECT_EQ(lateFloat, -2.5f);

    EXPECT_EQ(Call(L"SetLongSetting", {Long(kLongSetting), Long(5)}).invoke, S_OK);
    LONG l = 0, lateLong = 0;
    ASSERT_EQ(control_->GetLongSetting(kLongSetting, &l), S_OK);
    EXPECT_EQ(Call(L"GetLongSetting", {Long(kLongSetting), ByRef(VT_I4, &lateLong)}).invoke, S_OK);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(lateLong, 5);

    VARIANT truth;
    VariantInit(&truth);
    V_VT(&truth) = VT_BOOL;
    V_BOOL(&truth) = VARIANT_TRUE;
    EXPECT_EQ(Call(L"SetBoolSetting", {Long(kBoolSetting), truth}).invoke, S_OK);
    VARIANT_BOOL b = VARIANT_FALSE, lateBool = VARIANT_FALSE;
    ASSERT_EQ(control_->GetBoolSetting(kBoolSetting, &b), S_OK);
    EXPECT_EQ(Call(L"GetBoolSetting", {Long(kBoolSetting), ByRef(VT_BOOL, &lateBool)}).invoke, S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(lateBool, VARIANT_TRUE);
    ASSERT_EQ(control_->SetBoolSetting(kBoolSetting, VARIANT_FALSE), S_OK);

    // A failing method fails the same way by name: an identifier outside 0-217.
    float untouched = 42;
    const CallResult outside = Call(L"GetFloatSetting", {Long(218), ByRef(VT_R4, &untouched)});
    EXPECT_EQ(outside.method, control_->GetFloatSetting(static_cast<EQuorvelSetting>(218), &f));
    EXPECT_EQ(outside.method, E_UNEXPECTED);
    EXPECT_EQ(untouched, 42.0f);
}

TEST_F(LateBinding, StringsAnswerLikeTheVtable) {
    UniqueBstr name(SysAllocString(L"LateBound.exe"));
    VARIANT text;
    VariantInit(&text);
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = name.get();  // borrowed: Call does not clear its arguments
    EXPECT_EQ(Call(L"SetApplicationContext", {text}).invoke, S_OK);

    UniqueBstr viaVtable;
    ASSERT_EQ(control_->GetApplicationContext(viaVtable.put()), S_OK);
    EXPECT_EQ(Narrow(viaVtable.get() ? viaVtable.get() : L"(null)"), "LateBound.exe");
    UniqueBstr byName;
    EXPECT_EQ(Call(L"GetApplicationContext", {ByRef(VT_BSTR, byName.put())}).invoke, S_OK);
    EXPECT_EQ(Narrow(byName.get() ? byName.get() : L"(null)"), "LateBound.exe");

    EXPECT_EQ(Call(L"DeleteApplicationContext", {}).method, S_OK);
    UniqueBstr after;
    ASSERT_EQ(control_->GetApplicationContext(after.put()), S_OK);
    EXPECT_EQ(after.get(), nullptr);
}

TEST_F(LateBinding, RecordsAnswerLikeTheVtable) {
    ComPtr<IRecordInfo> couple = Record(kFltCoupleGuid);
    ComPtr<IRecordInfo> coupleArray = Record(kFltCoupleArrayGuid);
    ASSERT_TRUE(couple && coupleArray);

    // Known couples, written through the vtable.
    constexpr long kCount = 24;
    FltCoupleArray written{SafeArrayCreateVectorEx(VT_RECORD, 0, kCount, couple.Get()), kCount};
    ASSERT_TRUE(written.afCouples);
    QuorvelSettings::UniqueSafeArray writtenOwner(written.afCouples);
    {
        QuorvelSettings::SafeArrayAccess access(written.afCouples);
        ASSERT_EQ(access.result(), S_OK);
        for (long i = 0; i < kCount; ++i) access.data<FltCouple>()[i] = {static_cast<float>(i), -0.5f * i};
    }
    ASSERT_EQ(control_->SetFltCoupleArraySetting(kCoupleSetting, written), S_OK);

    // Read back by name, the record passed by reference as VT_RECORD.
    struct Case {
        const char* what;
        long capacity;
        HRESULT expected;
    } cases[] = {{"room for all", kCount, S_OK}, {"too small", 10, TYPE_E_BUFFERTOOSMALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FltCoupleArray byName{SafeArrayCreateVectorEx(VT_RECORD, 0, c.capacity, couple.Get()), c.capacity};
        FltCoupleArray byVtable{SafeArrayCreateVectorEx(VT_RECORD, 0, c.capacity, couple.Get()), c.capacity};
        ASSERT_TRUE(byName.afCouples && byVtable.afCouples);
        QuorvelSettings::UniqueSafeArray nameOwner(byName.afCouples), vtableOwner(byVtable.afCouples);

        VARIANT record;
        VariantInit(&record);
        V_VT(&record) = VT_RECORD | VT_BYREF;
        V_RECORD(&record) = &byName;
        V_RECORDINFO(&record) = coupleArray.Get();
        const CallResult late = Call(L"GetFltCoupleArraySetting", {Long(kCoupleSetting), record});
        const HRESULT early = control_->GetFltCoupleArraySetting(kCoupleSetting, &byVtable);
        EXPECT_EQ(early, c.expected);
        // The control calls record methods itself: Wine 8's ITypeInfo::Invoke does not pass
        // record parameters and would answer E_NOTIMPL.
        EXPECT_EQ(late.invoke, FAILED(early) ? DISP_E_EXCEPTION : S_OK);
        EXPECT_EQ(late.method, early);
        EXPECT_EQ(byName.nCount, byVtable.nCount);
        EXPECT_EQ(byName.nCount, kCount);
        if (early != S_OK) continue;
        EXPECT_EQ(byName.afCouples, nameOwner.get()) << "the client's array is filled in place";
        QuorvelSettings::SafeArrayAccess lateData(byName.afCouples), earlyData(byVtable.afCouples);
        ASSERT_EQ(lateData.result(), S_OK);
        ASSERT_EQ(earlyData.result(), S_OK);
        for (long i = 0; i < kCount; ++i) {
            EXPECT_EQ(lateData.data<FltCouple>()[i].fVal1, static_cast<float>(i)) << i;
            EXPECT_EQ(lateData.data<FltCouple>()[i].fVal2, -0.5f * i) << i;
            EXPECT_EQ(earlyData.data<FltCouple>()[i].fVal2, -0.5f * i) << i;
        }
    }
}

TEST_F(LateBinding, WinesScriptHostReadsAndWritesSettings) {
    const wchar_t* kScriptApplication = L"ScriptHost.exe";
    ASSERT_EQ(control_->SetFloatSetting(kFloatSetting, 3.25f), S_OK);
    ASSERT_EQ(control_->SetFloatSetting(kOtherFloatSetting, 0.0f), S_OK);

    // Every step prints its error number, so that the output tells what the host could do.
    const std::string text =
        "Dim f\r\n"
        "f = CSng(0)\r\n"
        "o.GetFloatSetting " + std::to_string(kFloatSetting) + ", f\r\n"
        "If Err.Number = 0 Then WScript.Echo \"read=\" & CStr(f * 100) Else WScript.Echo \"read-error=\" & Hex(Err.Number)\r\n"
        "Err.Clear\r\n"
        "o.SetApplicationContext \"ScriptHost.exe\"\r\n"
        "WScript.Echo \"context=\" & Hex(Err.Number)\r\n"
        "Err.Clear\r\n"
        "o.SetFloatSetting " + std::to_string(kOtherFloatSetting) + ", 7.5\r\n"
        "WScript.Echo \"write=\" & Hex(Err.Number)\r\n"
        "Err.Clear\r\n"
        "o.SetApplicationContext \"NoSuch\\Name\"\r\n"
        "WScript.Echo \"refused=\" & Hex(Err.Number)\r\n"
        "WScript.Echo \"done\"\r\n";
    const qvtest::ScriptRun run =
        qvtest::RunScriptWithControl("GetObject(\"new:{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}\")", text);
    ASSERT_TRUE(run.ended) << "the script host did not end in time";
    const std::string& output = run.output;
    SCOPED_TRACE("output:\n" + output + "\nerrors:\n" + run.errors);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(output.find("context=0\r\n"), std::string::npos);
    EXPECT_NE(output.find("write=0\r\n"), std::string::npos);
    EXPECT_NE(output.find("done"), std::string::npos);
    EXPECT_EQ(output.find("refused=0\r\n"), std::string::npos) << "a failing method reaches the script as an error";
    // The script passes its variable as VT_VARIANT|VT_BYREF; the control hands the method a
    // float of its own and puts the value into the variable.
    EXPECT_EQ(output.find("read-error="), std::string::npos);
    EXPECT_NE(output.find("read=325\r\n"), std::string::npos);

    // The script's write went to the application context it chose, through a BSTR argument.
    float global = -1, inContext = -1;
    ASSERT_EQ(control_->GetFloatSetting(kOtherFloatSetting, &global), S_OK);
    EXPECT_EQ(global, 0.0f);
    UniqueBstr name(SysAllocString(kScriptApplication));
    ASSERT_EQ(control_->SetApplicationContext(name.get()), S_OK);
    ASSERT_EQ(control_->GetFloatSetting(kOtherFloatSetting, &inContext), S_OK);
    EXPECT_EQ(inContext, 7.5f) << "the script's write reached the registry";
    EXPECT_EQ(control_->DeleteApplicationContext(), S_OK);
}

// Scripts name the class by its ProgID: the versioned one and the one that follows CurVer.
TEST_F(LateBinding, ScriptsCreateTheControlByItsProgId) {
    for (const wchar_t* progId : {L"Quorvel.SettingsCOMCtrl.1", L"Quorvel.SettingsCOMCtrl"}) {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Narrow(progId);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QuorvelSettingsCOMCtrl)) << Narrow(progId);
    }
    ASSERT_EQ(control_->SetLongSetting(kLongSetting, 5), S_OK);

    const std::string setting = std::to_string(kLongSetting);
    const std::string text =
        "On Error Resume Next\r\n"
        "For Each name In Array(\"Quorvel.SettingsCOMCtrl\", \"Quorvel.SettingsCOMCtrl.1\")\r\n"
        "    Err.Clear\r\n"
        "    Set o = CreateObject(name)\r\n"
        "    If Err.Number <> 0 Then\r\n"
        "        WScript.Echo name & \" create-error=\" & Hex(Err.Number)\r\n"
        "    Else\r\n"
        "        Dim l\r\n"
        "        l = CLng(0)\r\n"
        "        o.GetLongSetting " + setting + ", l\r\n"
        "        WScript.Echo name & \" read=\" & CStr(l) & \" error=\" & Hex(Err.Number)\r\n"
        "    End If\r\n"
        "    Set o = Nothing\r\n"
        "Next\r\n";
    const qvtest::ScriptRun run = qvtest::RunScript(text);
    ASSERT_TRUE(run.ended) << "the script host did not end in time";
    const std::string& output = run.output;
    SCOPED_TRACE("output:\n" + output + "\nerrors:\n" + run.errors);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(output.find("Quorvel.SettingsCOMCtrl read=5 error=0\r\n"), std::string::npos);
    EXPECT_NE(output.find("Quorvel.SettingsCOMCtrl.1 read=5 error=0\r\n"), std::string::npos);
    EXPECT_EQ(control_->SetLongSetting(kLongSetting, 0), S_OK);
}
