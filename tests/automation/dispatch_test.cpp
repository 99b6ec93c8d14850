// Calls by name through the registered control's IDispatch, compared with the same calls
// through its vtable: record methods (every way a client may pass a record), scripts'
// by-reference VARIANT variables for [out] scalars, refused arguments, and Wine's script
// host reading settings back.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "store/registry_layout.h"
#include "tests/support/com_client.h"
#include "tests/support/script_host.h"
#include "tests/support/component_tree.h"
#include "tests/support/variants.h"

using Microsoft::WRL::ComPtr;
using QuorvelSettings::SafeArrayAccess;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueFile;
using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueSafeArray;

namespace qvtest {
namespace {

// A value no shown method answers with. Its top bit is set, so it reads as a failure and
// AsReported passes it through unchanged: a field Invoke did not write stands out instead of
// looking like S_OK.
constexpr HRESULT kUntouched = static_cast<HRESULT>(0xdeadbeef);
// Preset for Invoke's argument index. Index 0 is a real answer (the last parameter), so a preset
// of 0 could not tell "argument 0 is wrong" from "no argument was named".
constexpr UINT kNoArgError = 0xdeadbeef;

// These ids have to match the records in the component's type library, because RecordInfo looks
// them up there. An id the library does not know fails the GetTypeInfoOfGuid expectation and
// leaves the test without a record description.
const GUID kFltCoupleGuid = {0xF025CA0B, 0x9A3A, 0x45E2, {0x8F, 0x75, 0x46, 0xBF, 0x12, 0x64, 0x39, 0x50}};
const GUID kShortStringArrayGuid = {0xF90BBDE1, 0x8E52, 0x4904, {0x81, 0x3A, 0x09, 0xEC, 0xDE, 0x36, 0x7D, 0x0E}};
const GUID kFltArrayGuid = {0x84870B2C, 0xD7DB, 0x493D, {0xBA, 0x6A, 0x99, 0xFA, 0x8F, 0x35, 0xD1, 0xFC}};
const GUID kFltCoupleArrayGuid = {0x99350524, 0xD951, 0x4A85, {0x85, 0x6A, 0x26, 0x5A, 0x10, 0x9E, 0x2E, 0x01}};
const GUID kByteArrayGuid = {0x6AB43DA6, 0xCE77, 0x4505, {0xAD, 0x54, 0x17, 0x2F, 0x8A, 0x60, 0xAE, 0xE7}};

// The memory a client holds for any of the array records: the records share this layout.
struct ArrayRecord {
    // Borrowed in most tests: a UniqueSafeArray beside the record owns the vector. The tests of
    // the Create methods are different, since there the method stores a new array here and the
    // test has to take ownership of it.
    SAFEARRAY* array;
    LONG count;
};
// The tests hand an ArrayRecord's address to Invoke as the data of whichever record the
// description names. That works only while the size and the position of the count agree with the
// real structures, so a layout change stops the build here rather than corrupting memory at run
// time.
static_assert(sizeof(ArrayRecord) == sizeof(FltArray) && offsetof(ArrayRecord, count) == offsetof(FltArray, nCount));
static_assert(sizeof(ArrayRecord) == sizeof(FltCoupleArray) && offsetof(ArrayRecord, count) == offsetof(FltCoupleArray, nCount));
static_assert(sizeof(ArrayRecord) == sizeof(BShortStringArray) &&
              offsetof(ArrayRecord, count) == offsetof(BShortStringArray, nCount));
static_assert(sizeof(ArrayRecord) == sizeof(ByteSafeArray) && offsetof(ArrayRecord, count) == offsetof(ByteSafeArray, nCount));

// The outcome of one Invoke, filled by InvokeRaw. Two results are kept because a failing method
// does not show in Invoke's own return value: Invoke answers DISP_E_EXCEPTION and the method's
// code travels in EXCEPINFO. A call refused before it reaches the method has the same code in both
// fields.
struct Answer {
    HRESULT invoke = kUntouched;  // what Invoke answered
    HRESULT method = kUntouched;  // the method's own HRESULT: EXCEPINFO's scode on DISP_E_EXCEPTION
    UINT argError = kNoArgError;
    std::string description;  // EXCEPINFO's, on DISP_E_EXCEPTION
};

// Wide text for messages (ASCII kept, anything else as '?'); a null BSTR is empty.
std::string Narrow(const wchar_t* text, UINT length) {
    // The length governs the loop and not a terminator, and the null test comes first in the
    // condition, so a null pointer gives an empty string whatever length is passed.
    std::string out;
    for (UINT k = 0; text && k < length; ++k) out.push_back(text[k] < 0x80 ? static_cast<char>(text[k]) : '?');
    return out;
}
// SysStringLen answers 0 for a null BSTR, so a null element of a string array prints like an empty
// one.
std::string Narrow(BSTR text) { return Narrow(text, SysStringLen(text)); }

std::string Hex(HRESULT hr) {
    // The longest result is "0x" and eight digits, 10 characters and the terminator. The cast to
    // unsigned keeps negative HRESULTs in that form: E_UNEXPECTED prints as 0x8000FFFF.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// What Invoke reports of a method's answer: success codes (S_FALSE too) become S_OK.
HRESULT AsReported(HRESULT method) { return SUCCEEDED(method) ? S_OK : method; }

// How an array record reaches the method by name.
enum class Passing { Value, ByRef, InVariant };
const char* PassingName(Passing p) {
    return p == Passing::Value ? "VT_RECORD" : p == Passing::ByRef ? "VT_RECORD|VT_BYREF" : "VT_VARIANT|VT_BYREF";
}

// One kind of array setting: its methods by name and through the vtable, and its elements.
struct ArrayKind {
    const char* what;
    // Resolved to a DISPID by Id() at each call, so the spelling must be one GetIDsOfNames
    // accepts.
    const wchar_t* setName;
    const wchar_t* getName;
    EQuorvelSetting setting;
    // Selects the IRecordInfo that accompanies the record in its VARIANT. A record paired with
    // another kind's description is refused with DISP_E_TYPEMISMATCH.
    const GUID* recordGuid;
    VARTYPE element;  // VT_R4, VT_RECORD (FltCouple), VT_BSTR, VT_UI1
    LONG count;       // elements written
    bool writable;    // false: the setting refuses writes, by name as through the vtable
    // Plain function pointers: the lambdas in the table capture nothing and get the control passed
    // in. The setter hands the method a copy of the record, so the method cannot change the
    // caller's count or array pointer.
    HRESULT (*setVtable)(IQuorvelSettingsCOMCtrl*, EQuorvelSetting, ArrayRecord&);
    // The getter works on a typed copy and then copies array and count back into the caller's
    // record, also when the method fails. Without the copy back, the tests could not compare the
    // count the vtable answered with the one that came by name.
    HRESULT (*getVtable)(IQuorvelSettingsCOMCtrl*, EQuorvelSetting, ArrayRecord&);
};

// The rows the two array tests walk through, one for each element type that Fill and Elements
// handle. The short strings row is the one with writable false, so its writes are expected to
// fail. The bytes row has 16 elements because its setting is the context GUID, and ReadContextGuid
// accepts exactly sizeof(GUID) bytes.
const ArrayKind kArrayKinds[] = {
    {"floats", L"SetFltArraySetting", L"GetFltArraySetting", kQvSet_PulsegridGainBiquadCoef, &kFltArrayGuid, VT_R4, 5, true,
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         return c->SetFltArraySetting(s, FltArray{r.array, r.count});
     },
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         FltArray a{r.array, r.count};
         const HRESULT hr = c->GetFltArraySetting(s, &a);
         r = {a.afArray, a.nCount};
         return hr;
     }},
    {"couples", L"SetFltCoupleArraySetting", L"GetFltCoupleArraySetting", kQvSet_PulsegridBloc1Bars,
     &kFltCoupleArrayGuid, VT_RECORD, 6, true,
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         return c->SetFltCoupleArraySetting(s, FltCoupleArray{r.array, r.count});
     },
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         FltCoupleArray a{r.array, r.count};
         const HRESULT hr = c->GetFltCoupleArraySetting(s, &a);
         r = {a.afCouples, a.nCount};
         return hr;
     }},
    {"short strings", L"SetStringArraySetting", L"GetStringArraySetting", kQvSet_OutputDeviceNames,
     &kShortStringArrayGuid, VT_BSTR, 4, false,
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         return c->SetStringArraySetting(s, BShortStringArray{r.array, r.count});
     },
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         BShortStringArray a{r.array, r.count};
         const HRESULT hr = c->GetStringArraySetting(s, &a);
         r = {a.aBString, a.nCount};
         return hr;
     }},
    {"bytes", L"SetByteArraySetting", L"GetByteArraySetting", kQvSet_ApplicationContextGUID, &kByteArrayGuid, VT_UI1, 16,
     true,
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         return c->SetByteArraySetting(s, ByteSafeArray{r.array, r.count});
     },
     [](IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, ArrayRecord& r) {
         ByteSafeArray a{r.array, r.count};
         const HRESULT hr = c->GetByteArraySetting(s, &a);
         r = {a.aByteArray, a.nCount};
         return hr;
     }},
};

// The elements of an array as text, so that arrays of every kind compare the same way.
std::vector<std::string> Elements(SAFEARRAY* array, VARTYPE element, LONG count) {
    std::vector<std::string> out;
    // Null arrays and counts of zero or less give an empty list before anything is accessed, so
    // the "empty" capacity needs no special case in the callers.
    if (!array || count <= 0) return out;
    // Locks the data for the length of the function. `count` is trusted from here on, so callers
    // must pass no more than the vector's element count.
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return {"(no access)"};
    for (LONG i = 0; i < count; ++i) {
        char text[64] = {};
        switch (element) {
        case VT_R4: std::snprintf(text, sizeof(text), "%g", access.data<float>()[i]); break;
        case VT_UI1: std::snprintf(text, sizeof(text), "%u", access.data<BYTE>()[i]); break;
        case VT_RECORD: {
            // The couple is read in place through the element size of FltCouple, which is why
            // record vectors have to be created with the FltCouple description in NewArray.
            const FltCouple& c = access.data<FltCouple>()[i];
            std::snprintf(text, sizeof(text), "(%g,%g)", c.fVal1, c.fVal2);
            break;
        }
        case VT_BSTR: {
            std::snprintf(text, sizeof(text), "'%s'", Narrow(access.data<BSTR>()[i]).c_str());
            break;
        }
        default: break;
        }
        out.emplace_back(text);
    }
    return out;
}

// Puts element values derived from `seed` into the first `count` elements.
void Fill(SAFEARRAY* array, VARTYPE element, LONG count, int seed) {
    // A failed ASSERT in a helper returns from the helper alone. The test is marked as failed but
    // its body goes on with an unfilled array.
    SafeArrayAccess access(array);
    ASSERT_EQ(access.result(), S_OK);
    for (LONG i = 0; i < count; ++i) {
        switch (element) {
        // Steps of 0.25 are exact in binary, so values survive a round trip through float storage
        // unchanged. Seed 2 with five elements gives 2, 2.25, 2.5, 2.75 and 3.
        case VT_R4: access.data<float>()[i] = static_cast<float>(seed) + 0.25f * static_cast<float>(i); break;
        // The cast wraps modulo 256. With seed 40 the first byte is 280 - 256 = 24, and sixteen
        // elements run from 24 to 39.
        case VT_UI1: access.data<BYTE>()[i] = static_cast<BYTE>(seed * 7 + i); break;
        case VT_RECORD:
            // The first value shows the position and the second depends on the seed as well, so
            // both swapped elements and stale data are noticed. Seed 3 gives (0,-1.5), (1,-2),
            // (2,-2.5).
            access.data<FltCouple>()[i] = {static_cast<float>(i), -0.5f * static_cast<float>(seed + i)};
            break;
        case VT_BSTR: {
            BSTR& slot = access.data<BSTR>()[i];
            // The array owns its strings, so the old one is freed before the slot is overwritten;
            // a fresh vector holds nulls, which SysFreeString accepts. The new string is freed
            // when the array is destroyed.
            SysFreeString(slot);
            slot = SysAllocString((L"Device " + std::to_wstring(seed) + L"." + std::to_wstring(i)).c_str());
            break;
        }
        default: break;
        }
    }
}

// Fixture that gives each test a fresh control, reached both through its vtable interface
// (control_) and through IDispatch (dispatch_), plus the type library from which record
// descriptions are taken. Tests build VARIANTs, pass them to Call or InvokeRaw, and compare the
// Answer with the same method called on control_. The component's registry tree is wiped before
// and after, so settings written by one test do not reach the next.
class Automation : public ::testing::Test {
protected:
    // Registration runs once for the whole suite; SetUp depends on it, since it creates the
    // control as a registered class.
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterComponentDll()); }
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // Wiped before the control is created, so that the control starts without settings left by
        // an earlier run that ended before its TearDown.
        qvtest::WipeComponentTree();
        ASSERT_EQ(CreateRegisteredControl(&control_), S_OK);
        ASSERT_EQ(control_.As(&dispatch_), S_OK);
        // REGKIND_NONE loads the library from the component's file without registering it, so the
        // test changes no registration by looking up types.
        ASSERT_EQ(LoadTypeLibEx(ComponentDllPath().c_str(), REGKIND_NONE, &library_), S_OK);
        // Fetched up front because NewArray needs it for each vector of couples.
        couple_ = RecordInfo(kFltCoupleGuid);
        ASSERT_TRUE(couple_);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp has failed, so the control may be missing
        // here. The context is deleted while the control is still alive to do it.
        if (control_) control_->DeleteApplicationContext();
        // The interface pointers are dropped before CoUninitialize. Left to the members'
        // destructors, they would be released after COM had shut down and the component's DLL
        // might have been unloaded.
        dispatch_.Reset();
        control_.Reset();
        couple_.Reset();
        library_.Reset();
        qvtest::WipeComponentTree();
        CoUninitialize();
    }

    ComPtr<IRecordInfo> RecordInfo(const GUID& guid) {
        ComPtr<ITypeInfo> info;
        ComPtr<IRecordInfo> record;
        // EXPECT is used because ASSERT needs a function returning void. A failed lookup therefore
        // returns a null pointer, and the tests follow up with ASSERT_TRUE before they use it.
        EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, &info), S_OK);
        if (info) {
            EXPECT_EQ(GetRecordInfoFromTypeInfo(info.Get(), &record), S_OK);
        }
        return record;
    }

    DISPID Id(const wchar_t* name) {
        // GetIDsOfNames takes non-const strings, so the name is copied into a buffer of its own
        // first.
        std::wstring text = name;
        LPOLESTR names[] = {text.data()};
        // Stays DISPID_UNKNOWN when the name is not found. The later Invoke then answers
        // DISP_E_MEMBERNOTFOUND, so a misspelt name does not call some other method.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }

    // Invokes `id` with rgvarg exactly as given (last parameter first).
    Answer InvokeRaw(DISPID id, DISPPARAMS* params, WORD flags = DISPATCH_METHOD) {
        Answer answer;
        EXCEPINFO exception{};
        // If Invoke answered DISP_E_EXCEPTION without filling the structure, the method's result
        // would show as kUntouched rather than as 0, which is S_OK.
        exception.scode = kUntouched;
        Variant result;
        answer.invoke =
            dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, &result, &exception, &answer.argError);
        // Copied before the string is freed below. On a call that raised no exception the pointer
        // is still null and the description stays empty.
        answer.description = Narrow(exception.bstrDescription);
        // The caller of Invoke owns the three strings of EXCEPINFO. They start as null, so freeing
        // them is correct after a success too.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        // The scode counts only for DISP_E_EXCEPTION. In other cases Invoke's own answer stands
        // for both, which lets tests compare `method` with AsReported of the vtable's result for
        // success and failure alike.
        answer.method = answer.invoke == DISP_E_EXCEPTION ? exception.scode : answer.invoke;
        return answer;
    }

    // Calls `name` with `args` in the method's parameter order.
    Answer Call(const wchar_t* name, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD) {
        // rgvarg holds the last parameter first. {setting, record} becomes rgvarg[0] = record and
        // rgvarg[1] = setting, which is also why argError 0 means the last parameter. The VARIANTs
        // are copied bit by bit and not cleared here, so whatever they point to remains the
        // caller's.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return InvokeRaw(Id(name), &params, flags);
    }

    // A vector for an array record: `count` elements of the kind's element type.
    SAFEARRAY* NewArray(VARTYPE element, LONG count) {
        // A vector of records needs the element description at creation, to know the element size
        // and how to copy and clear elements. The plain vector function has no parameter for it.
        return element == VT_RECORD ? SafeArrayCreateVectorEx(VT_RECORD, 0, count, couple_.Get())
                                    : SafeArrayCreateVector(element, 0, count);
    }

    ComPtr<IQuorvelSettingsCOMCtrl> control_;
    ComPtr<IDispatch> dispatch_;
    ComPtr<ITypeLib> library_;
    ComPtr<IRecordInfo> couple_;
};

// ---- records ----------------------------------------------------------------------------

TEST_F(Automation, ArraysWrittenByNameAreReadThroughTheVtable) {
    // Raised before each pass, so the first pass uses seed 2 and no two passes write the same
    // elements. Data left by an earlier pass cannot be mistaken for this one's.
    int seed = 1;
    for (const ArrayKind& kind : kArrayKinds) {
        ComPtr<IRecordInfo> info = RecordInfo(*kind.recordGuid);
        ASSERT_TRUE(info);
        const LONG count = kind.count;
        for (Passing passing : {Passing::Value, Passing::ByRef, Passing::InVariant}) {
            SCOPED_TRACE(std::string(kind.what) + " passed as " + PassingName(passing));
            ++seed;
            UniqueSafeArray written(NewArray(kind.element, count));
            ASSERT_TRUE(written);
            Fill(written.get(), kind.element, count, seed);
            ArrayRecord record{written.get(), count};
            Variant holder;  // for InVariant: the client's own VARIANT holding the record
            // For Value and ByRef alike the VARIANT points at `record` and not at a copy, which is
            // why the checks further down can look at `record` for changes. For InVariant this
            // argument is replaced below.
            VARIANT argument = Record(&record, info.Get(), passing == Passing::ByRef);
            if (passing == Passing::InVariant) {
                // Filled by hand with borrowed pointers: neither the record nor its description
                // gets an extra reference. The argument then refers to this VARIANT, the way a
                // script engine passes a variable.
                V_VT(&holder) = VT_RECORD;
                V_RECORD(&holder) = &record;
                V_RECORDINFO(&holder) = info.Get();
                argument = RefToVariant(&holder);
            }
            const Answer late = Call(kind.setName, {Long(kind.setting), argument});
            // VariantInit sets the type to empty without releasing anything. Clearing the VARIANT
            // as a record would destroy the array `written` owns and release a description that
            // was not AddRef'd.
            if (passing == Passing::InVariant) VariantInit(&holder);  // borrowed record, not to be cleared
            ArrayRecord same{written.get(), count};
            // The same write goes through the vtable with a record of its own, and the two results
            // must agree. For the read-only kind this means both refuse with the same code.
            EXPECT_EQ(late.method, AsReported(kind.setVtable(control_.Get(), kind.setting, same))) << Hex(late.method);
            EXPECT_EQ(late.invoke, kind.writable ? S_OK : DISP_E_EXCEPTION) << Hex(late.method);
            EXPECT_EQ(record.array, written.get()) << "an input record is left as it was";
            EXPECT_EQ(record.count, count);
            // A refused write leaves nothing to read back.
            if (!kind.writable) continue;

            UniqueSafeArray read(NewArray(kind.element, count));
            ArrayRecord readBack{read.get(), count};
            ASSERT_EQ(AsReported(kind.getVtable(control_.Get(), kind.setting, readBack)), S_OK);
            EXPECT_EQ(readBack.count, count);
            EXPECT_EQ(Elements(read.get(), kind.element, count), Elements(written.get(), kind.element, count));
        }
    }
}

// The opposite direction: one write through the vtable, then reads by name and through the vtable
// into arrays of equal size. Every outcome is compared with the vtable's instead of a fixed
// expectation, so the test holds whatever the method decides about arrays that are too small.
TEST_F(Automation, ArraysWrittenThroughTheVtableAreReadByNameTheSameWay) {
    for (const ArrayKind& kind : kArrayKinds) {
        ComPtr<IRecordInfo> info = RecordInfo(*kind.recordGuid);
        ASSERT_TRUE(info);
        const LONG count = kind.count;
        UniqueSafeArray written(NewArray(kind.element, count));
        Fill(written.get(), kind.element, count, 40);
        ArrayRecord source{written.get(), count};
        const HRESULT set = kind.setVtable(control_.Get(), kind.setting, source);
        // A kind that refuses writes is still read in the loop below. Its contents are then
        // compared with the vtable's answer only.
        ASSERT_EQ(SUCCEEDED(set), kind.writable) << kind.what << " " << Hex(set);

        struct Capacity {
            const char* what;
            // For the five floats the capacities are 5, 8, 3 and 0. They cover an exact fit,
            // elements left over, a value that does not fit and an array without elements.
            LONG capacity;
        } capacities[] = {{"room for all", count}, {"room for more", count + 3}, {"too small", count - 2}, {"empty", 0}};
        for (const Capacity& c : capacities) {
            for (Passing passing : {Passing::ByRef, Passing::Value}) {
                SCOPED_TRACE(std::string(kind.what) + ", " + c.what + ", " + PassingName(passing));
                // Two separate arrays, because comparing one array with itself would hide a call
                // that writes nothing.
                UniqueSafeArray lateArray(NewArray(kind.element, c.capacity));
                UniqueSafeArray earlyArray(NewArray(kind.element, c.capacity));
                ASSERT_TRUE(lateArray && earlyArray);
                ArrayRecord late{lateArray.get(), c.capacity}, early{earlyArray.get(), c.capacity};

                const Answer answer =
                    Call(kind.getName, {Long(kind.setting), Record(&late, info.Get(), passing == Passing::ByRef)});
                const HRESULT vtable = kind.getVtable(control_.Get(), kind.setting, early);
                EXPECT_EQ(answer.method, AsReported(vtable)) << Hex(answer.method) << " against " << Hex(vtable);
                EXPECT_EQ(answer.invoke, FAILED(vtable) ? DISP_E_EXCEPTION : S_OK);
                // This holds for a record passed by value too: VT_RECORD carries a pointer to the
                // client's memory, so the method's count arrives in `late` in both ways of
                // passing.
                EXPECT_EQ(late.count, early.count) << "the count answered is the vtable's";
                EXPECT_EQ(late.array, lateArray.get()) << "the client's array is filled in place";
                // Compares the full capacity and not just the returned count, so elements beyond
                // the count have to be treated alike as well.
                EXPECT_EQ(Elements(late.array, kind.element, c.capacity), Elements(early.array, kind.element, c.capacity));
                // The original values can be expected only when the setting took the write and the
                // array has room for all of them.
                if (kind.writable && c.capacity >= count) {
                    EXPECT_EQ(Elements(late.array, kind.element, count), Elements(written.get(), kind.element, count));
                }
            }
        }
    }
}

// Walks the Create and Destroy pairs: creates an array by name into an empty record, checks its
// type and bounds, offers it for destruction without a description (refused) and then properly.
// The owner variable follows the array through these steps, so that it is freed exactly once
// however a step ends.
TEST_F(Automation, ArrayInstancesAreCreatedAndDestroyedByName) {
    struct Case {
        const char* what;
        const wchar_t* create;
        const wchar_t* destroy;
        const GUID* recordGuid;
        VARTYPE element;
        LONG count;         // the count asked for; -1 for the method without a size
        LONG expectedCount;
        HRESULT expected;
    } cases[] = {
        {"bytes", L"CreateByteArrayInstance", L"DestroyByteArrayInstance", &kByteArrayGuid, VT_UI1, 12, 12, S_OK},
        {"no bytes", L"CreateByteArrayInstance", L"DestroyByteArrayInstance", &kByteArrayGuid, VT_UI1, 0, 0, S_OK},
        {"negative bytes", L"CreateByteArrayInstance", L"DestroyByteArrayInstance", &kByteArrayGuid, VT_UI1, -1, 0,
         E_INVALIDARG},
        {"couples", L"CreateFltCoupleArrayInstance", L"DestroyFltCoupleArrayInstance", &kFltCoupleArrayGuid, VT_RECORD,
         7, 7, S_OK},
        {"strings of a size", L"CreateShortStringArrayInstanceWSize", L"DestroyShortStringArrayInstance",
         &kShortStringArrayGuid, VT_BSTR, 9, 9, S_OK},
        {"strings", L"CreateShortStringArrayInstance", L"DestroyShortStringArrayInstance", &kShortStringArrayGuid,
         VT_BSTR, -2, 128, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IRecordInfo> info = RecordInfo(*c.recordGuid);
        ASSERT_TRUE(info);
        // Count -5 is a value no row expects, so a method that leaves the count unset fails the
        // comparison below.
        ArrayRecord record{nullptr, -5};
        // -2 marks the method that takes no size and makes an array of 128 strings. -1 is passed
        // on as a real count, in the row that expects E_INVALIDARG.
        const bool sized = c.count != -2;
        // The string method with a size takes the record first and the size second; the other
        // sized methods take them the other way round.
        const bool countFirst = std::wstring(c.create) != L"CreateShortStringArrayInstanceWSize";
        std::vector<VARIANT> args;
        if (!sized) {
            args = {Record(&record, info.Get(), true)};
        } else if (countFirst) {
            args = {Long(c.count), Record(&record, info.Get(), true)};
        } else {
            args = {Record(&record, info.Get(), true), Long(c.count)};
        }
        const Answer created = Call(c.create, args);
        UniqueSafeArray owner(record.array);  // the client owns what the method created
        EXPECT_EQ(created.method, c.expected) << Hex(created.method);
        if (c.expected != S_OK) {
            // After a refusal the record must still hold null. There is nothing to destroy, so the
            // rest of the pass is skipped.
            EXPECT_EQ(record.array, nullptr);
            continue;
        }
        ASSERT_NE(record.array, nullptr);
        EXPECT_EQ(record.count, c.expectedCount);
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(record.array, &type), S_OK);
        EXPECT_EQ(type, c.element);
        EXPECT_EQ(SafeArrayGetDim(record.array), 1u);
        LONG upper = -1;
        EXPECT_EQ(SafeArrayGetUBound(record.array, 1, &upper), S_OK);
        // The lower bound is 0, so the upper bound is one less than the count: 11 for 12 bytes,
        // and -1 for the valid array with no elements.
        EXPECT_EQ(upper, c.expectedCount - 1);

        // The missing description is what gets this call refused, whatever the data pointer is.
        // The owner lets go of the array first, so that it would not free it a second time if the
        // call did destroy it.
        const Answer destroyed = Call(c.destroy, {Record(owner.release(), nullptr, true)});
        EXPECT_EQ(destroyed.invoke, DISP_E_TYPEMISMATCH) << "a record without its description is refused";
        // The refused call left record.array in place, so the owner takes it back for the step
        // that follows.
        owner.reset(record.array);
        const Answer destroyedProperly = Call(c.destroy, {Record(&record, info.Get(), true)});
        EXPECT_EQ(destroyedProperly.invoke, S_OK) << Hex(destroyedProperly.method);
        EXPECT_EQ(record.array, nullptr) << "the caller's record lost its destroyed array";
        // The method has destroyed the array, and the owner must forget the pointer or it would
        // destroy it again. If the call failed, the pointer is still in the record and the owner
        // frees it.
        if (!record.array) owner.release();
    }
}

TEST_F(Automation, ListsAnswerByNameLikeTheVtable) {
    // Sets two context names in turn, so that the list of contexts has known entries to look for
    // further down.
    for (const wchar_t* name : {L"Alpha.exe", L"Beta.exe"}) {
        UniqueBstr text(SysAllocString(name));
        ASSERT_EQ(control_->SetApplicationContext(text.get()), S_OK);
    }
    ASSERT_EQ(control_->SetApplicationContext(nullptr), S_OK);
    ComPtr<IRecordInfo> strings = RecordInfo(kShortStringArrayGuid);
    ComPtr<IRecordInfo> couples = RecordInfo(kFltCoupleArrayGuid);
    ASSERT_TRUE(strings && couples);

    using Vtable1 = std::function<HRESULT(BShortStringArray*)>;
    struct Case {
        const char* what;
        const wchar_t* name;
        // A std::function and not a plain pointer as in ArrayKind, because the lambdas capture the
        // fixture to reach control_.
        Vtable1 vtable;
        LONG capacity;
    } cases[] = {
        {"application contexts", L"GetListOfApplicationContext",
         [&](BShortStringArray* a) { return control_->GetListOfApplicationContext(a); }, 8},
        {"application contexts, too small", L"GetListOfApplicationContext",
         [&](BShortStringArray* a) { return control_->GetListOfApplicationContext(a); }, 1},
        {"render applications", L"GetListOfRenderApplicationName",
         [&](BShortStringArray* a) { return control_->GetListOfRenderApplicationName(a); }, 4},
        {"capture applications", L"GetListOfCaptureApplicationName",
         [&](BShortStringArray* a) { return control_->GetListOfCaptureApplicationName(a); }, 4},
        {"output devices", L"GetOutputDeviceNames",
         [&](BShortStringArray* a) { return control_->GetOutputDeviceNames(a); }, 16},
        {"output endpoints", L"GetOutputDeviceEndpointNames",
         [&](BShortStringArray* a) { return control_->GetOutputDeviceEndpointNames(a); }, 16},
        {"output endpoint types", L"GetOutputDeviceEndpointTypes",
         [&](BShortStringArray* a) { return control_->GetOutputDeviceEndpointTypes(a); }, 16},
        {"output cards", L"GetOutputDeviceCardNames",
         [&](BShortStringArray* a) { return control_->GetOutputDeviceCardNames(a); }, 16},
        {"output devices updated", L"UpdateOutputDeviceNames",
         [&](BShortStringArray* a) { return control_->UpdateOutputDeviceNames(a); }, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueSafeArray lateArray(SafeArrayCreateVector(VT_BSTR, 0, c.capacity));
        UniqueSafeArray earlyArray(SafeArrayCreateVector(VT_BSTR, 0, c.capacity));
        ArrayRecord late{lateArray.get(), c.capacity};
        BShortStringArray early{earlyArray.get(), c.capacity};
        // The call by name and the vtable call fill arrays of their own with the same capacity.
        // Result, count, array pointer and contents are then compared, so the rows need no
        // knowledge of which devices or applications the machine has.
        const Answer answer = Call(c.name, {Record(&late, strings.Get(), true)});
        const HRESULT vtable = c.vtable(&early);
        EXPECT_EQ(answer.method, AsReported(vtable)) << Hex(answer.method) << " against " << Hex(vtable);
        EXPECT_EQ(late.count, early.nCount);
        EXPECT_EQ(late.array, lateArray.get());
        EXPECT_EQ(Elements(late.array, VT_BSTR, c.capacity), Elements(early.aBString, VT_BSTR, c.capacity));
    }

    // The list of contexts names the two profiles.
    UniqueSafeArray contexts(SafeArrayCreateVector(VT_BSTR, 0, 8));
    ArrayRecord list{contexts.get(), 8};
    ASSERT_EQ(Call(L"GetListOfApplicationContext", {Record(&list, strings.Get(), true)}).invoke, S_OK);
    // Reads as many entries as the call reported in the record. Elements puts quotes around
    // strings, hence the quotes in the names searched for.
    const std::vector<std::string> names = Elements(list.array, VT_BSTR, list.count);
    EXPECT_NE(std::find(names.begin(), names.end(), "'Alpha.exe'"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "'Beta.exe'"), names.end());

    // Two records in one call.
    UniqueSafeArray lateShort(SafeArrayCreateVector(VT_BSTR, 0, 4)), lateFull(SafeArrayCreateVector(VT_BSTR, 0, 4));
    // Each of the two output records has its own array, so values that land in the wrong parameter
    // show as a difference in the counts.
    UniqueSafeArray earlyShort(SafeArrayCreateVector(VT_BSTR, 0, 4)), earlyFull(SafeArrayCreateVector(VT_BSTR, 0, 4));
    ArrayRecord shortNames{lateShort.get(), 4}, fullNames{lateFull.get(), 4};
    BShortStringArray earlyShortNames{earlyShort.get(), 4}, earlyFullNames{earlyFull.get(), 4};
    const Answer both = Call(L"GetListOfRenderApplicationFullName",
                             {Record(&shortNames, strings.Get(), true), Record(&fullNames, strings.Get(), true)});
    EXPECT_EQ(both.method, AsReported(control_->GetListOfRenderApplicationFullName(&earlyShortNames, &earlyFullNames)));
    EXPECT_EQ(shortNames.count, earlyShortNames.nCount);
    EXPECT_EQ(fullNames.count, earlyFullNames.nCount);

    // The visualiser's bars.
    for (LONG capacity : {LONG{24}, LONG{3}}) {
        SCOPED_TRACE("bars, room for " + std::to_string(capacity));
        UniqueSafeArray lateBars(NewArray(VT_RECORD, capacity)), earlyBars(NewArray(VT_RECORD, capacity));
        // Only the array passed by name is filled beforehand; the vtable's starts zeroed. Equal
        // contents afterwards show that the call by name clears leftovers such as (0,-1.5) too.
        Fill(lateBars.get(), VT_RECORD, capacity, 3);  // the method clears what it does not fill
        ArrayRecord late{lateBars.get(), capacity};
        FltCoupleArray early{earlyBars.get(), capacity};
        // Passed by value on purpose of the signature: the last argument false gives plain
        // VT_RECORD, and the count and bars still come back through the pointer it carries.
        const Answer answer = Call(L"GetPulsegridBars", {Long(kQvSet_PulsegridBloc1Bars), Record(&late, couples.Get(), false)});
        EXPECT_EQ(answer.method, AsReported(control_->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &early)));
        EXPECT_EQ(late.count, early.nCount);
        EXPECT_EQ(Elements(late.array, VT_RECORD, capacity), Elements(early.afCouples, VT_RECORD, capacity));
    }
}

// The record's description when `desc` is a record or a pointer to one, else null.
ComPtr<IRecordInfo> RecordOfParameter(ITypeInfo* info, const TYPEDESC& desc, bool& pointer) {
    const TYPEDESC* t = &desc;
    // Told to the caller even when no record is found. It decides whether the argument is passed
    // with VT_BYREF, as a pointer parameter needs.
    pointer = t->vt == VT_PTR;
    if (pointer) t = t->lptdesc;
    ComPtr<ITypeInfo> referenced;
    ComPtr<IRecordInfo> record;
    // hreftype has a meaning only for VT_USERDEFINED, so the type is tested before the reference
    // is followed. Built-in types such as long or BSTR leave here with a null result.
    if (t->vt != VT_USERDEFINED || FAILED(info->GetRefTypeInfo(t->hreftype, &referenced))) return record;
    TYPEATTR* attr = nullptr;
    if (FAILED(referenced->GetTypeAttr(&attr))) return record;
    // User-defined types include enumerations and aliases, so the kind is checked. It is read
    // before ReleaseTypeAttr, after which the structure is no longer valid.
    const bool isRecord = attr->typekind == TKIND_RECORD;
    referenced->ReleaseTypeAttr(attr);
    if (isRecord) GetRecordInfoFromTypeInfo(referenced.Get(), &record);
    return record;
}

// Takes the methods from the type library and not from a list in the test, so a method with a
// record added to the interface is covered without a change here. Each is called with empty
// records and zeros; it may fail, but it has to be reached.
TEST_F(Automation, EveryMethodWithARecordIsCalledByName) {
    // The interface as the type library describes it: the vtable part of the dual interface.
    ComPtr<ITypeInfo> dual, info;
    ASSERT_EQ(library_->GetTypeInfoOfGuid(IID_IQuorvelSettingsCOMCtrl, &dual), S_OK);
    HREFTYPE vtablePart = 0;
    // Index -1 asks the dispatch view of a dual interface for its vtable counterpart. The
    // parameters there are those of the C++ methods, with their records and pointers.
    ASSERT_EQ(dual->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtablePart), S_OK);
    ASSERT_EQ(dual->GetRefTypeInfo(vtablePart, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);

    std::vector<std::string> called;
    for (UINT index = 0; index < functions; ++index) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(index, &desc), S_OK);
        // Copied because the FUNCDESC is released before the call is made.
        const DISPID id = desc->memid;
        // Records get empty arrays, numbers 0: every method answers without needing data.
        std::vector<ArrayRecord> records(desc->cParams, ArrayRecord{nullptr, 0});
        // Holds the descriptions until the end of the pass, since the VARIANTs in `args` borrow
        // the raw pointers. Like `records`, it gets its full size at once, so the addresses taken
        // in the loop stay valid.
        std::vector<ComPtr<IRecordInfo>> infos(desc->cParams);
        std::vector<VARIANT> args;
        bool hasRecord = false;
        for (SHORT p = 0; p < desc->cParams; ++p) {
            bool pointer = false;
            infos[p] = RecordOfParameter(info.Get(), desc->lprgelemdescParam[p].tdesc, pointer);
            if (infos[p]) {
                hasRecord = true;
                args.push_back(Record(&records[p], infos[p].Get(), pointer));
            } else {
                args.push_back(Long(0));
            }
        }
        info->ReleaseFuncDesc(desc);
        // Methods without a record are skipped.
        if (!hasRecord) continue;

        UniqueBstr name;
        ASSERT_EQ(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr), S_OK);
        const std::string method = Narrow(name.get());
        SCOPED_TRACE(method);
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        const Answer answer = InvokeRaw(id, &params);
        // DISP_E_EXCEPTION also counts as reached, because it carries the method's own failure.
        // Other codes mean that Invoke refused the arguments before the call.
        EXPECT_TRUE(answer.invoke == S_OK || answer.invoke == DISP_E_EXCEPTION)
            << Hex(answer.invoke) << ": the method was not called";
        std::vector<UniqueSafeArray> created;  // the arrays Create* methods put into the records
        // Taken over for destruction at the end of the pass. Records that no method filled still
        // hold null.
        for (ArrayRecord& r : records) created.emplace_back(r.array);
        called.push_back(method);
    }
    // Guards against an empty run: if the library yielded no methods with records, the loop would
    // pass without testing anything. One getter and one setter must have been seen.
    EXPECT_NE(std::find(called.begin(), called.end(), "GetPulsegridBars"), called.end());
    EXPECT_NE(std::find(called.begin(), called.end(), "SetByteArraySetting"), called.end());
}

// The record itself is well formed here and its contents are not, so Invoke has to let the call
// through and leave the judgement to the method. Both routes must then give the same answer.
TEST_F(Automation, MalformedRecordsAreAnsweredLikeTheVtable) {
    ComPtr<IRecordInfo> floats = RecordInfo(kFltArrayGuid);
    ASSERT_TRUE(floats);
    UniqueSafeArray three(SafeArrayCreateVector(VT_R4, 0, 3));
    UniqueSafeArray wrongType(SafeArrayCreateVector(VT_I4, 0, 3));
    // Three by two elements: the element type is right, and only the number of dimensions differs
    // from a vector.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    UniqueSafeArray twoDimensions(SafeArrayCreate(VT_R4, 2, bounds));
    // SAFEARRAYBOUND lists the element count first and the lower bound second, so this is three
    // elements numbered 1 to 3.
    SAFEARRAYBOUND shifted{3, 1};
    UniqueSafeArray lowerBoundOne(SafeArrayCreate(VT_R4, 1, &shifted));
    struct Case {
        const char* what;
        SAFEARRAY* array;
        LONG count;
    } cases[] = {
        {"count beyond the array", three.get(), 4},
        {"negative count", three.get(), -1},
        {"elements of another type", wrongType.get(), 3},
        {"two dimensions", twoDimensions.get(), 3},
        {"lower bound 1", lowerBoundOne.get(), 3},
        {"no array, a count", nullptr, 2},
        {"no array, no count", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records name the same array, so the checks compare results, counts and pointers and
        // leave the elements out.
        ArrayRecord late{c.array, c.count};
        FltArray early{c.array, c.count};
        const Answer set = Call(L"SetFltArraySetting", {Long(kQvSet_PulsegridGainBiquadCoef), Record(&late, floats.Get(), false)});
        EXPECT_EQ(set.method, AsReported(control_->SetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, early))) << Hex(set.method);
        const Answer get = Call(L"GetFltArraySetting", {Long(kQvSet_PulsegridGainBiquadCoef), Record(&late, floats.Get(), true)});
        EXPECT_EQ(get.method, AsReported(control_->GetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, &early))) << Hex(get.method);
        // `late` was passed to the getter by reference and `early` by pointer, so a count the
        // method changes must show the same way in both.
        EXPECT_EQ(late.count, early.nCount);
        EXPECT_EQ(late.array, early.afArray);
    }
}

// Each row breaks one thing about a GetFltArraySetting call and names the code and the argument
// index expected. Parameter order is setting, record; in rgvarg that makes the record index 0 and
// the setting index 1. Errors about the number of arguments or the kind of call concern no single
// argument and leave the index at kNoArgError.
TEST_F(Automation, BadArgumentsAreRefusedWithTheArgumentNamed) {
    ComPtr<IRecordInfo> floats = RecordInfo(kFltArrayGuid);
    ComPtr<IRecordInfo> couples = RecordInfo(kFltCoupleArrayGuid);
    ASSERT_TRUE(floats && couples);
    UniqueSafeArray array(SafeArrayCreateVector(VT_R4, 0, 4));
    ArrayRecord record{array.get(), 4};
    UniqueBstr notANumber(SysAllocString(L"not a number"));
    Variant emptyVariable;
    const DISPID getFloats = Id(L"GetFltArraySetting");
    // Held as a plain long, which Long() takes when the rows build their arguments.
    const long setting = kQvSet_PulsegridGainBiquadCoef;

    struct Case {
        const char* what;
        std::vector<VARIANT> args;  // in parameter order
        WORD flags;
        HRESULT expected;
        UINT argError;  // the index in rgvarg (last parameter first); kNoArgError: left alone
    } cases[] = {
        {"a record of another type", {Long(setting), Record(&record, couples.Get(), true)}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 0},
        {"a record without data", {Long(setting), Record(nullptr, floats.Get(), true)}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 0},
        {"a record without description", {Long(setting), Record(&record, nullptr, true)}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 0},
        {"a number for the record", {Long(setting), Long(4)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"a string for the record", {Long(setting), Borrowed(notANumber.get())}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"an empty variable for the record", {Long(setting), RefToVariant(&emptyVariable)}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 0},
        {"a null variable for the record", {Long(setting), RefToVariant(nullptr)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"text for the setting", {Borrowed(notANumber.get()), Record(&record, floats.Get(), true)}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 1},
        {"a record for the setting", {Record(&record, floats.Get(), true), Record(&record, floats.Get(), true)},
         DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 1},
        {"a setting too large for a long", {Double(1e12), Record(&record, floats.Get(), true)}, DISPATCH_METHOD,
         DISP_E_OVERFLOW, 1},
        {"one argument short", {Record(&record, floats.Get(), true)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, kNoArgError},
        {"one argument too many", {Long(setting), Record(&record, floats.Get(), true), Long(1)}, DISPATCH_METHOD,
         DISP_E_BADPARAMCOUNT, kNoArgError},
        {"no arguments", {}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, kNoArgError},
        {"read as a property", {Long(setting), Record(&record, floats.Get(), true)}, DISPATCH_PROPERTYGET,
         DISP_E_MEMBERNOTFOUND, kNoArgError},
        {"written as a property", {Long(setting), Record(&record, floats.Get(), true)}, DISPATCH_PROPERTYPUT,
         DISP_E_MEMBERNOTFOUND, kNoArgError},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built here and not through Call because the DISPID is already known and Call would look
        // it up again for each row. The null array for an empty list matches a count of 0.
        std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        const Answer answer = InvokeRaw(getFloats, &params, c.flags);
        EXPECT_EQ(answer.invoke, c.expected) << Hex(answer.invoke);
        EXPECT_EQ(answer.argError, c.argError);
        // `record` is shared by the rows, so this also makes sure that the next row starts from an
        // unchanged one.
        EXPECT_EQ(record.array, array.get()) << "a refused call leaves the record alone";
        EXPECT_EQ(record.count, 4);
    }
}

// Damaged DISPPARAMS, as opposed to unsuitable values: the structure must be checked before rgvarg
// is read, since following these pointers or counts would read memory that is not there.
TEST_F(Automation, MalformedParametersNeverReachTheMethods) {
    // A method with a record, a scalar setter, a scalar getter and a method called without
    // arguments, so that the checks are seen to hold for different kinds of method.
    const DISPID ids[] = {Id(L"GetFltArraySetting"), Id(L"SetFloatSetting"), Id(L"GetFloatSetting"),
                          Id(L"DeleteApplicationContext")};
    for (DISPID id : ids) {
        SCOPED_TRACE("method " + Hex(id));
        EXPECT_EQ(InvokeRaw(id, nullptr).invoke, E_POINTER);
        // Claims two arguments and gives no array to read them from.
        DISPPARAMS noArray{nullptr, nullptr, 2, 0};
        EXPECT_EQ(InvokeRaw(id, &noArray).invoke, E_INVALIDARG);
        VARIANT args[2] = {Long(1), Long(kQvSet_GainDBCenter)};
        // Three named arguments out of two in total is impossible. The next structure names one
        // argument but has no array with its DISPID.
        DISPPARAMS tooManyNamed{args, nullptr, 2, 3};
        EXPECT_EQ(InvokeRaw(id, &tooManyNamed).invoke, E_INVALIDARG);
        DISPPARAMS namedWithoutIds{args, nullptr, 2, 1};
        EXPECT_EQ(InvokeRaw(id, &namedWithoutIds).invoke, E_INVALIDARG);
    }
    // An input given as a reference to nothing.
    VARIANT nowhere;
    VariantInit(&nowhere);
    V_VT(&nowhere) = VT_BYREF | VT_I4;
    V_BYREF(&nowhere) = nullptr;
    // In rgvarg order: the value 1.0 at index 0, the setting at index 1. The null reference is the
    // setting, hence argError 1.
    VARIANT setArgs[2] = {Double(1.0), nowhere};
    DISPPARAMS setParams{setArgs, nullptr, 2, 0};
    const Answer nullInput = InvokeRaw(Id(L"SetFloatSetting"), &setParams);
    EXPECT_EQ(nullInput.invoke, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(nullInput.argError, 1u);
    // Both arguments are unusable here, the record at index 0 and the setting at index 1. The
    // answer names 1, so the parameters are examined in their declared order, the setting first.
    VARIANT recordArgs[2] = {Record(nullptr, nullptr, true), nowhere};
    DISPPARAMS recordParams{recordArgs, nullptr, 2, 0};
    const Answer nullSetting = InvokeRaw(Id(L"GetFltArraySetting"), &recordParams);
    EXPECT_EQ(nullSetting.invoke, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(nullSetting.argError, 1u);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // An id that belongs to no method, then the reserved "unknown" id. Both have to be turned down
    // with well-formed empty parameters, so the id is the reason.
    EXPECT_EQ(InvokeRaw(0x7abc, &none).invoke, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(InvokeRaw(DISPID_UNKNOWN, &none).invoke, DISP_E_MEMBERNOTFOUND);
}

// Objects handed to the subscription methods by name. The control calls observers through
// their table of operations, so only an object that answers the observer's interface may be
// subscribed; the other slots of these objects count the calls that would have reached them.
struct OnlyUnknown : IUnknown {
    // Starts at 1 for the test's own hold on the object. Release only counts and does not delete,
    // because the object lives on the stack; the test reads the count later to find references
    // that were kept.
    LONG refs = 1;
    int strayCalls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Answers IUnknown alone, so a query for an observer interface fails. The out pointer was
        // set to null above, as COM requires on failure.
        if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    // Where a native observer has Notify and NotifyStreamListChange.
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG) {
        // The table starts with the three IUnknown methods, so this is entry 3 and Slot4 is entry
        // 4.
        ++strayCalls;
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE Slot4() {
        ++strayCalls;
        return S_OK;
    }
};

struct OnlyDispatch : IDispatch {
    LONG refs = 1;
    int strayCalls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IDispatch is answered and the managed observer's interface is not, although that
        // interface derives from IDispatch. Accepting the object for its VARIANT type alone would
        // be a mistake this object makes visible.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    // Where a native observer has Notify and NotifyStreamListChange; nobody else calls them here.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {
        // IDispatch fills entries 3 to 6 of the table, so this one lies where the native interface
        // has its first method. Slot7 and Slot8 follow at 7 and 8, after Invoke.
        ++strayCalls;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        ++strayCalls;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Where a managed observer has Notify and NotifyStreamListChange.
    virtual HRESULT STDMETHODCALLTYPE Slot7(LONG) {
        ++strayCalls;
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE Slot8() {
        ++strayCalls;
        return S_OK;
    }
};

// A managed and a native observer in one object, counting the setting notifications.
struct BothObservers : IQuorvelSettingsManagedObserver, IQuorvelSettingsNativeObserver {
    LONG refs = 1;
    int notified = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown and IDispatch lead to the managed base. The object has two bases that could
        // serve as IUnknown, and COM identity requires one and the same pointer for each such
        // query.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IQuorvelSettingsManagedObserver))
            *out = static_cast<IQuorvelSettingsManagedObserver*>(this);
        else if (IsEqualIID(iid, IID_IQuorvelSettingsNativeObserver))
            *out = static_cast<IQuorvelSettingsNativeObserver*>(this);
        else
            return E_NOINTERFACE;
        // Reached only after one of the branches has set the pointer, so the reference counted
        // here belongs to the caller.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Both interfaces name their first method Notify: one body serves both tables.
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting) override {
        ++notified;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override { return S_OK; }
};

// First offers objects that are no observers in each form a client may use, and after each refusal
// triggers notifications to see that no foreign table entry is called. Then subscribes a real
// observer by name and follows its notifications and its reference count through to the end.
TEST_F(Automation, OnlyObserversAreSubscribedByName) {
    OnlyUnknown unknownOnly;
    OnlyDispatch dispatchOnly;
    // VT_BYREF needs the address of a variable that holds the interface pointer, so these must
    // outlive the calls.
    IUnknown* unknownPointer = &unknownOnly;
    IDispatch* dispatchPointer = &dispatchOnly;
    Variant holdsUnknown, holdsDispatch;
    V_VT(&holdsUnknown) = VT_UNKNOWN;
    V_UNKNOWN(&holdsUnknown) = &unknownOnly;
    unknownOnly.AddRef();  // released with the variable
    V_VT(&holdsDispatch) = VT_DISPATCH;
    V_DISPATCH(&holdsDispatch) = &dispatchOnly;
    dispatchOnly.AddRef();
    // Builds a VARIANT around a borrowed pointer without AddRef. V_BYREF writes the union's
    // pointer member, which shares its storage with the IUnknown and IDispatch members, so one
    // lambda serves both types.
    auto object = [](VARTYPE type, void* pointer) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = type;
        V_BYREF(&v) = pointer;
        return v;
    };

    struct Case {
        const char* what;
        const wchar_t* method;
        VARIANT arg;
    } cases[] = {
        {"SubscribeManaged of an IDispatch", L"SubscribeManaged", object(VT_DISPATCH, &dispatchOnly)},
        {"SubscribeManaged of an IDispatch by reference", L"SubscribeManaged", ByRef(VT_DISPATCH, &dispatchPointer)},
        {"SubscribeManaged of a variable holding an IDispatch", L"SubscribeManaged", RefToVariant(&holdsDispatch)},
        {"SubscribeManaged of an IUnknown", L"SubscribeManaged", object(VT_UNKNOWN, &unknownOnly)},
        {"SubscribeNative of an IUnknown", L"SubscribeNative", object(VT_UNKNOWN, &unknownOnly)},
        {"SubscribeNative of an IUnknown by reference", L"SubscribeNative", ByRef(VT_UNKNOWN, &unknownPointer)},
        {"SubscribeNative of a variable holding an IUnknown", L"SubscribeNative", RefToVariant(&holdsUnknown)},
        {"SubscribeNative of an IDispatch", L"SubscribeNative", object(VT_DISPATCH, &dispatchOnly)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        DISPPARAMS params{&c.arg, nullptr, 1, 0};
        const Answer answer = InvokeRaw(Id(c.method), &params);
        EXPECT_EQ(answer.invoke, DISP_E_TYPEMISMATCH) << Hex(answer.invoke) << " " << Hex(answer.method);
        EXPECT_EQ(answer.argError, 0u);
        // Changing a setting and calling Notify are what would make the control call its
        // observers. An object wrongly taken as a subscriber would raise strayCalls here.
        ASSERT_EQ(control_->SetFloatSetting(kQvSet_GainDBCenter, 1.0f), S_OK);
        ASSERT_EQ(control_->Notify(kQvSet_GainDBCenter), S_OK);
        EXPECT_EQ(unknownOnly.strayCalls, 0);
        EXPECT_EQ(dispatchOnly.strayCalls, 0);
    }
    // No object at all is the method's to refuse, as through the vtable.
    const Answer nothing = Call(L"SubscribeNative", {object(VT_UNKNOWN, nullptr)});
    // Unlike the wrong objects above, the null pointer passes Invoke's type check; the method
    // itself answers E_POINTER.
    EXPECT_EQ(nothing.invoke, DISP_E_EXCEPTION);
    EXPECT_EQ(nothing.method, E_POINTER);
    // The initial 1 and the one added for the variable make 2.
    EXPECT_EQ(unknownOnly.refs, 2);  // the variable's reference only: the control keeps none
    EXPECT_EQ(dispatchOnly.refs, 2);

    // An object that answers the observer's interface is subscribed and unsubscribed by name.
    BothObservers both;
    // The pointer to the managed base serves as the IDispatch in the VARIANT. SubscribeNative gets
    // the same pointer, so the control has to ask the object for its native interface.
    IQuorvelSettingsManagedObserver* managed = &both;
    for (const auto& [subscribe, unsubscribe] : {std::pair{L"SubscribeManaged", L"UnsubscribeManaged"},
                                                 std::pair{L"SubscribeNative", L"UnsubscribeNative"}}) {
        SCOPED_TRACE(Narrow(subscribe, static_cast<UINT>(wcslen(subscribe))));
        EXPECT_EQ(Call(subscribe, {object(VT_DISPATCH, managed)}).invoke, S_OK);
        // Taken after subscribing, so a notification sent during the subscription itself would not
        // upset the comparison. One change of a setting must then add exactly one.
        const int subscribed = both.notified;
        ASSERT_EQ(control_->SetFloatSetting(kQvSet_GainDBCenter, 2.0f), S_OK);
        EXPECT_EQ(both.notified, subscribed + 1);
        EXPECT_EQ(Call(unsubscribe, {ByRef(VT_DISPATCH, &managed)}).invoke, S_OK);
        ASSERT_EQ(control_->SetFloatSetting(kQvSet_GainDBCenter, 3.0f), S_OK);
        // The count stands still after unsubscribing, even though the setting changed again from 2
        // to 3.
        EXPECT_EQ(both.notified, subscribed + 1);
    }
    // Back at the starting value: the references taken for both subscriptions and during the calls
    // have been released.
    EXPECT_EQ(both.refs, 1);
}

TEST_F(Automation, NamedArgumentsReachTheirParameters) {
    ComPtr<IRecordInfo> floats = RecordInfo(kFltArrayGuid);
    ASSERT_TRUE(floats);
    UniqueSafeArray written(SafeArrayCreateVector(VT_R4, 0, 3));
    // The values to recognise later: 11, 11.25 and 11.5.
    Fill(written.get(), VT_R4, 3, 11);
    ASSERT_EQ(control_->SetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, FltArray{written.get(), 3}), S_OK);

    std::wstring method = L"GetFltArraySetting", first = L"eSetting", second = L"pFloatArray";
    // The first name is the method's and the ones after it are its parameters', so ids[0] is the
    // method, ids[1] the setting and ids[2] the record.
    LPOLESTR names[] = {method.data(), first.data(), second.data()};
    DISPID ids[3] = {};
    ASSERT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);

    struct Case {
        const char* what;
        // Goes with the first entries of rgvarg one to one: named[0] says which parameter
        // rgvarg[0] is. Named arguments come before positional ones there.
        DISPID named[2];
        // How many leading entries of rgvarg are named. With 1, rgvarg[0] is the named record and
        // rgvarg[1] is matched by position, which makes it the setting.
        UINT namedCount;
        bool settingFirst;  // rgvarg[0] holds the setting
        HRESULT expected;
    } cases[] = {
        {"both named, setting first", {ids[1], ids[2]}, 2, true, S_OK},
        {"both named, record first", {ids[2], ids[1]}, 2, false, S_OK},
        {"record named, setting by position", {ids[2], 0}, 1, false, S_OK},
        {"a parameter named twice", {ids[2], ids[2]}, 2, false, DISP_E_PARAMNOTFOUND},
        {"a parameter that does not exist", {7, ids[1]}, 2, false, DISP_E_PARAMNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueSafeArray target(SafeArrayCreateVector(VT_R4, 0, 3));
        ArrayRecord record{target.get(), 3};
        VARIANT args[2];
        // Places the two arguments according to the row, so the order in rgvarg changes while the
        // values stay the same. Only the DISPIDs tell the parameters apart when both are named.
        args[c.settingFirst ? 0 : 1] = Long(kQvSet_PulsegridGainBiquadCoef);
        args[c.settingFirst ? 1 : 0] = Record(&record, floats.Get(), true);
        // The DISPPARAMS member is not const, though these ids are input.
        DISPPARAMS params{args, const_cast<DISPID*>(c.named), 2, c.namedCount};
        const Answer answer = InvokeRaw(ids[0], &params);
        EXPECT_EQ(answer.invoke, c.expected) << Hex(answer.invoke);
        if (c.expected == S_OK) {
            EXPECT_EQ(Elements(target.get(), VT_R4, 3), Elements(written.get(), VT_R4, 3));
        } else {
            // A named argument that finds no parameter is reported by its index. The test asks for
            // some index and does not fix which one.
            EXPECT_NE(answer.argError, kNoArgError);
        }
    }
}

// ---- by-reference VARIANT variables -----------------------------------------------------

std::string Text(const VARIANT& v) {
    // Text gives type and value together, so one comparison checks both. VT_BOOL is printed as a
    // number, -1 for VARIANT_TRUE, and types without a case print their number, such as "vt 5" for
    // VT_R8.
    char text[96] = {};
    switch (V_VT(&v)) {
    case VT_EMPTY: return "empty";
    case VT_R4: std::snprintf(text, sizeof(text), "R4 %g", V_R4(&v)); break;
    case VT_I4: std::snprintf(text, sizeof(text), "I4 %ld", static_cast<long>(V_I4(&v))); break;
    case VT_BOOL: std::snprintf(text, sizeof(text), "BOOL %d", V_BOOL(&v)); break;
    case VT_BSTR: {
        std::snprintf(text, sizeof(text), "BSTR '%s'", Narrow(V_BSTR(&v)).c_str());
        break;
    }
    default: std::snprintf(text, sizeof(text), "vt %u", V_VT(&v)); break;
    }
    return text;
}

// A script passes its variables as references to VARIANTs, which carry no type the method could
// rely on. The test shows that each output variable ends with the type the method declares,
// whatever it held before.
TEST_F(Automation, ByReferenceVariantsReceiveOutputsOfTheDeclaredType) {
    ASSERT_EQ(control_->SetFloatSetting(kQvSet_GainDBFrontLeft, -3.5f), S_OK);
    ASSERT_EQ(control_->SetLongSetting(kQvSet_ReverbId, 4), S_OK);
    ASSERT_EQ(control_->SetBoolSetting(kQvSet_VolumeBoostState, VARIANT_TRUE), S_OK);
    UniqueBstr context(SysAllocString(L"Variants.exe"));
    ASSERT_EQ(control_->SetApplicationContext(context.get()), S_OK);

    float fDef = 0, fMin = 0, fMax = 0;
    LONG lDef = 0, lMin = 0, lMax = 0, contexts = 0;
    // The limits and the number of contexts are read through the vtable and serve as expectations,
    // so the table below does not repeat values that the component defines.
    ASSERT_EQ(control_->GetFloatTraits(kQvSet_GainDBFrontLeft, &fDef, &fMin, &fMax), S_OK);
    ASSERT_EQ(control_->GetLongTraits(kQvSet_ReverbId, &lDef, &lMin, &lMax), S_OK);
    ASSERT_EQ(control_->GetNumberOfApplicationContext(&contexts), S_OK);
    // Uses the same format as Text, so that the expected strings compare equal character by
    // character.
    auto r4 = [](float f) {
        char t[32];
        std::snprintf(t, sizeof(t), "R4 %g", f);
        return std::string(t);
    };
    auto i4 = [](LONG l) { return "I4 " + std::to_string(l); };

    struct Case {
        const char* what;
        const wchar_t* name;
        std::vector<VARIANT> inputs;        // the parameters before the outputs
        // Its length also sets how many output variables the call gets, so a row needs one string
        // for each output parameter.
        std::vector<std::string> expected;  // each output variable afterwards
    } cases[] = {
        {"a float", L"GetFloatSetting", {Long(kQvSet_GainDBFrontLeft)}, {"R4 -3.5"}},
        {"a long", L"GetLongSetting", {Long(kQvSet_ReverbId)}, {"I4 4"}},
        {"a bool", L"GetBoolSetting", {Long(kQvSet_VolumeBoostState)}, {"BOOL -1"}},
        {"a string", L"GetApplicationContext", {}, {"BSTR 'Variants.exe'"}},
        // A band outside the enumeration succeeds without a value: the variable gets the type's zero.
        {"a float the method leaves alone", L"GetEQGain", {Long(EQ_BAND_COUNT)}, {"R4 0"}},
        {"three floats", L"GetFloatTraits", {Long(kQvSet_GainDBFrontLeft)}, {r4(fDef), r4(fMin), r4(fMax)}},
        {"three longs", L"GetLongTraits", {Long(kQvSet_ReverbId)}, {i4(lDef), i4(lMin), i4(lMax)}},
        {"a count", L"GetNumberOfApplicationContext", {}, {i4(contexts)}},
        {"a convenience accessor", L"GetFrontGain", {}, {"R4 -3.5"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each variable starts with a value of another type, as a script's variable may.
        std::vector<Variant> variables(c.expected.size());
        // The vector already has its final size, so the addresses handed out in the second loop
        // stay valid during the call.
        for (Variant& v : variables) {
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = SysAllocString(L"previous");
        }
        std::vector<VARIANT> args = c.inputs;
        // Outputs follow the inputs in parameter order; Call reverses the whole list.
        for (Variant& v : variables) args.push_back(RefToVariant(&v));
        const Answer answer = Call(c.name, args);
        EXPECT_EQ(answer.invoke, S_OK) << Hex(answer.method);
        for (size_t i = 0; i < variables.size(); ++i) EXPECT_EQ(Text(variables[i]), c.expected[i]) << "output " << i;
    }

    // Typed references keep working as before.
    float typed = 0;
    VARIANT typedRef;
    VariantInit(&typedRef);
    // The reference leads straight to a float, with no VARIANT in between, so the caller's
    // variable is written directly and its type cannot change.
    V_VT(&typedRef) = VT_BYREF | VT_R4;
    V_BYREF(&typedRef) = &typed;
    EXPECT_EQ(Call(L"GetFloatSetting", {Long(kQvSet_GainDBFrontLeft), typedRef}).invoke, S_OK);
    EXPECT_EQ(typed, -3.5f);
}

TEST_F(Automation, FailingCallsLeaveTheVariablesAlone) {
    struct Case {
        const char* what;
        const wchar_t* name;
        // 218 is one past the last setting, as the valid numbers run from 0 to 217; -1 and 1000
        // lie outside on either side.
        long setting;
        HRESULT expected;
    } cases[] = {
        {"float of an unknown setting", L"GetFloatSetting", 218, E_UNEXPECTED},
        {"long of an unknown setting", L"GetLongSetting", -1, E_UNEXPECTED},
        {"bool of an unknown setting", L"GetBoolSetting", 1000, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variant variable;
        V_VT(&variable) = VT_BSTR;
        V_BSTR(&variable) = SysAllocString(L"keep");
        const Answer answer = Call(c.name, {Long(c.setting), RefToVariant(&variable)});
        EXPECT_EQ(answer.invoke, DISP_E_EXCEPTION);
        EXPECT_EQ(answer.method, c.expected) << Hex(answer.method);
        // The variable keeps its string: a failed call must not replace it with the zero of the
        // output type, as a successful call without a value does.
        EXPECT_EQ(Text(variable), "BSTR 'keep'");
    }
    // There is no variable behind this reference, so Invoke refuses the call although the setting
    // is valid.
    EXPECT_EQ(Call(L"GetFloatSetting", {Long(kQvSet_GainDBFrontLeft), RefToVariant(nullptr)}).invoke, DISP_E_TYPEMISMATCH);
}

TEST_F(Automation, InputsHeldInVariablesReachTheMethods) {
    Variant setting, value, enabled, name;
    // Types a script engine might choose, none the method's own: a 16-bit integer for the setting
    // and a double for the float. 1.75 is exact in both float and double, so the comparison below
    // can ask for equality.
    V_VT(&setting) = VT_I2;
    V_I2(&setting) = kQvSet_GainDBSideLeft;
    V_VT(&value) = VT_R8;
    V_R8(&value) = 1.75;
    V_VT(&enabled) = VT_BOOL;
    V_BOOL(&enabled) = VARIANT_TRUE;
    V_VT(&name) = VT_BSTR;
    V_BSTR(&name) = SysAllocString(L"Held.exe");

    EXPECT_EQ(Call(L"SetFloatSetting", {RefToVariant(&setting), RefToVariant(&value)}).invoke, S_OK);
    float f = 0;
    ASSERT_EQ(control_->GetFloatSetting(kQvSet_GainDBSideLeft, &f), S_OK);
    EXPECT_EQ(f, 1.75f);
    EXPECT_EQ(Text(value), "vt 5") << "an input variable keeps its value and type";

    // Changes the number only; the variable's type is still VT_I2 from above.
    V_I2(&setting) = kQvSet_ReverbState;
    EXPECT_EQ(Call(L"SetBoolSetting", {RefToVariant(&setting), RefToVariant(&enabled)}).invoke, S_OK);
    VARIANT_BOOL b = VARIANT_FALSE;
    ASSERT_EQ(control_->GetBoolSetting(kQvSet_ReverbState, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);

    EXPECT_EQ(Call(L"SetApplicationContext", {RefToVariant(&name)}).invoke, S_OK);
    UniqueBstr current;
    ASSERT_EQ(control_->GetApplicationContext(current.put()), S_OK);
    EXPECT_EQ(std::wstring(current.get() ? current.get() : L""), L"Held.exe");

    // One variable as input and output of one call.
    Variant count;
    // The variable starts as the application name and ends as the number of streams. The input
    // must therefore be read before the output is stored, or the name would be lost.
    V_VT(&count) = VT_BSTR;
    V_BSTR(&count) = SysAllocString(L"Held.exe");
    EXPECT_EQ(Call(L"GetNumberOfRenderStreamPerApp", {RefToVariant(&count), RefToVariant(&count)}).invoke, S_OK);
    LONG streams = -1;
    // `current` holds the same name as the variable did, Held.exe, so this vtable call asks the
    // same question and gives the number to expect.
    ASSERT_EQ(control_->GetNumberOfRenderStreamPerApp(current.get(), &streams), S_OK);
    EXPECT_EQ(Text(count), "I4 " + std::to_string(streams));
}

// ---- Wine's script host -----------------------------------------------------------------

TEST_F(Automation, WinesScriptHostReadsSettingsBack) {
    // Set through the vtable beforehand, so the script only has to read. The values differ from
    // one another, and one bool is true and the other false, so a swapped or constant answer is
    // noticed.
    ASSERT_EQ(control_->SetFloatSetting(kQvSet_GainDBFrontLeft, -2.75f), S_OK);
    ASSERT_EQ(control_->SetLongSetting(kQvSet_ReverbId, 3), S_OK);
    ASSERT_EQ(control_->SetBoolSetting(kQvSet_VolumeBoostState, VARIANT_TRUE), S_OK);
    ASSERT_EQ(control_->SetBoolSetting(kQvSet_ReverbState, VARIANT_FALSE), S_OK);
    LONG lDef = 0, lMin = 0, lMax = 0;
    ASSERT_EQ(control_->GetLongTraits(kQvSet_ReverbId, &lDef, &lMin, &lMax), S_OK);

    auto n = [](long v) { return std::to_string(v); };
    // Every read echoes its value and the type the variable ended with; every step its error.
    const std::string text =
        "Sub Report(name)\r\n"
        "    If Err.Number <> 0 Then WScript.Echo name & \"-error=\" & Hex(Err.Number)\r\n"
        "    Err.Clear\r\n"
        "End Sub\r\n"
        "Dim f, l, b, c, s, d, lo, hi, ctx\r\n"
        "o.GetFloatSetting " + n(kQvSet_GainDBFrontLeft) + ", f\r\n"
        "Report \"float\"\r\n"
        "WScript.Echo \"float=\" & CStr(f * 100) & \" \" & TypeName(f)\r\n"
        "o.GetLongSetting " + n(kQvSet_ReverbId) + ", l\r\n"
        "Report \"long\"\r\n"
        "WScript.Echo \"long=\" & CStr(l) & \" \" & TypeName(l)\r\n"
        "o.GetBoolSetting " + n(kQvSet_VolumeBoostState) + ", b\r\n"
        "Report \"bool\"\r\n"
        "WScript.Echo \"bool=\" & CStr(CInt(b)) & \" \" & TypeName(b)\r\n"
        "s = " + n(kQvSet_ReverbState) + "\r\n"
        "o.GetBoolSetting s, c\r\n"
        "Report \"bool-by-variable\"\r\n"
        "WScript.Echo \"other-bool=\" & CStr(CInt(c)) & \" \" & TypeName(c)\r\n"
        "o.GetLongTraits " + n(kQvSet_ReverbId) + ", d, lo, hi\r\n"
        "Report \"traits\"\r\n"
        "WScript.Echo \"traits=\" & CStr(d) & \",\" & CStr(lo) & \",\" & CStr(hi)\r\n"
        "o.SetApplicationContext \"ReadBack.exe\"\r\n"
        "Report \"set-context\"\r\n"
        "o.GetApplicationContext ctx\r\n"
        "Report \"context\"\r\n"
        "WScript.Echo \"context=\" & ctx & \" \" & TypeName(ctx)\r\n"
        "l = 7\r\n"
        "o.GetLongSetting 9999, l\r\n"
        "WScript.Echo \"refused=\" & Hex(Err.Number) & \" \" & CStr(l)\r\n"
        "Err.Clear\r\n"
        "WScript.Echo \"done\"\r\n";
    // The script finds the control under the name `o`. Here it is created by class id through the
    // "new:" moniker; the next test uses the ProgID.
    const qvtest::ScriptRun run =
        qvtest::RunScriptWithControl("GetObject(\"new:{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}\")", text);
    ASSERT_TRUE(run.ended) << "the script host did not end in time";
    const std::string& output = run.output;
    // Shows what the script printed with each failure below, since a missing line says little by
    // itself.
    SCOPED_TRACE("output:\n" + output + "\nerrors:\n" + run.errors);
    EXPECT_EQ(run.exitCode, 0u);
    // The float is echoed times 100, so -2.75 becomes -275 and the locale's decimal separator has
    // no influence. TypeName shows the type each variable ended with: VT_R4 is Single, VT_I4 is
    // Long.
    const std::string expected[] = {
        "float=-275 Single\r\n",
        "long=3 Long\r\n",
        "bool=-1 Boolean\r\n",
        "other-bool=0 Boolean\r\n",
        "traits=" + n(lDef) + "," + n(lMin) + "," + n(lMax) + "\r\n",
        "context=ReadBack.exe String\r\n",
        "refused=8000FFFF 7\r\n",  // E_UNEXPECTED reaches the script; its variable keeps its value
        "done\r\n",
    };
    // Looks for each line anywhere in the output, so further lines from the host do no harm. The
    // order is not checked.
    for (const std::string& line : expected) EXPECT_NE(output.find(line), std::string::npos) << line;
    // Report prints this text when a call that should succeed has set Err. The one refused call
    // does not go through Report and clears its error itself.
    EXPECT_EQ(output.find("-error="), std::string::npos);
}

// A failed call's reason reaches the caller of Invoke in EXCEPINFO, and a script as
// Err.Description (the class as Err.Source): through the library's Invoke (the scalar
// getters, a BSTR setter) and through the control's own call of a record method.
TEST_F(Automation, WinesScriptHostShowsWhyACallFailed) {
    UniqueSafeArray array(SafeArrayCreateVector(VT_R4, 0, 4));
    ArrayRecord record{array.get(), 4};
    // The temporary pointer from RecordInfo lives until the end of this full expression, so the
    // description stays valid for the whole call.
    const Answer byRecord =
        Call(L"GetFltArraySetting", {Long(9999), Record(&record, RecordInfo(kFltArrayGuid).Get(), true)});
    EXPECT_EQ(byRecord.invoke, DISP_E_EXCEPTION);
    EXPECT_EQ(byRecord.method, E_UNEXPECTED);
    // The text names the rejected number and the valid range, so it changes with the number of
    // settings.
    EXPECT_EQ(byRecord.description, "9999 is no setting (the settings are 0 to 217)");

    auto n = [](long v) { return std::to_string(v); };
    const std::string text =
        "Sub Report(name)\r\n"
        "    WScript.Echo name & \"|\" & Hex(Err.Number) & \"|\" & Err.Source & \"|\" & Err.Description\r\n"
        "    Err.Clear\r\n"
        "End Sub\r\n"
        "Dim b, l\r\n"
        "o.GetBoolSetting " + n(kQvSet_EQState) + ", b\r\n"
        "Report \"unsupported\"\r\n"
        "o.GetLongSetting 9999, l\r\n"
        "Report \"unknown\"\r\n"
        "o.SetApplicationContext \"NoSuch\\Name\"\r\n"
        "Report \"bad-argument\"\r\n"
        "o.GetLongSetting " + n(kQvSet_ReverbId) + ", l\r\n"
        "Report \"success\"\r\n";
    const qvtest::ScriptRun run = qvtest::RunScriptWithControl("CreateObject(\"Quorvel.SettingsCOMCtrl\")", text);
    ASSERT_TRUE(run.ended) << "the script host did not end in time";
    const std::string& output = run.output;
    SCOPED_TRACE("output:\n" + output + "\nerrors:\n" + run.errors);
    EXPECT_EQ(run.exitCode, 0u);
    // Each line is name, error number, source and description, separated by bars. The first two
    // rows share E_UNEXPECTED, so only the description tells an unsupported setting from an
    // unknown one. The success row has 0 and two empty fields because Report clears Err after each
    // step.
    const std::string expected[] = {
        "unsupported|8000FFFF|QuorvelSettingsCOMCtrl|Error 26 (this feature is not supported) in function enum "
        "EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<bool>(enum EQuorvelSetting,bool &,bool)\r\n",
        "unknown|8000FFFF|QuorvelSettingsCOMCtrl|9999 is no setting (the settings are 0 to 217)\r\n",
        "bad-argument|80070057|QuorvelSettingsCOMCtrl|an argument is not valid\r\n",
        "success|0||\r\n",
    };
    for (const std::string& line : expected) EXPECT_NE(output.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace qvtest
