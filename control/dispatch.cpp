// Late-bound calls of the control (see control/dispatch.h): the parameter table read once
// from the type library, the vtable calls of the record methods, and the temporaries that
// stand for a script's by-reference variables.
#include "control/dispatch.h"

#include <wrl/client.h>

#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "control/com_object.h"
#include "model/handles.h"
#include "model/layout.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

// A VARIANT owned by the scope.
struct ScopedVariant : VARIANT {
    ScopedVariant() { VariantInit(this); }
    ~ScopedVariant() { VariantClear(this); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// What a parameter is, as far as the calls made here care.
enum class ParamType : unsigned char { Other, Long, Float, Bool, Bstr, Record };

struct ParamShape {
    ParamType type = ParamType::Other;
    bool pointer = false;  // declared as a pointer to `type`
    USHORT flags = 0;      // PARAMFLAG_FIN, PARAMFLAG_FOUT
    GUID record{};         // the record's uuid when `type` is Record
};

// Every record of the interface is an array descriptor with this one layout.
union RecordValue {
    FltArray floats;
    FltCoupleArray couples;
    BShortStringArray strings;
    ByteSafeArray bytes;
};
static_assert(sizeof(FltArray) == sizeof(RecordValue) && sizeof(FltCoupleArray) == sizeof(RecordValue) &&
                  sizeof(BShortStringArray) == sizeof(RecordValue) && sizeof(ByteSafeArray) == sizeof(RecordValue),
              "the records share one layout");

// One argument of a record method as the vtable takes it.
struct CallArgument {
    LONG number = 0;
    RecordValue record{};
};

constexpr size_t kMaxRecordMethodParams = 2;
using RecordCall = HRESULT (*)(IQuorvelSettingsCOMCtrl*, CallArgument*);

// A parameter as a record method of the table expects it.
struct ExpectedParam {
    ParamType type;
    bool pointer;
    const GUID* record;
};

constexpr ExpectedParam kNumber{ParamType::Long, false, nullptr};
const ExpectedParam kFloatsIn{ParamType::Record, false, &kFltArrayRecordGuid};
const ExpectedParam kFloatsRef{ParamType::Record, true, &kFltArrayRecordGuid};
const ExpectedParam kCouplesIn{ParamType::Record, false, &kFltCoupleArrayRecordGuid};
const ExpectedParam kCouplesRef{ParamType::Record, true, &kFltCoupleArrayRecordGuid};
const ExpectedParam kStringsIn{ParamType::Record, false, &kShortStringArrayRecordGuid};
const ExpectedParam kStringsRef{ParamType::Record, true, &kShortStringArrayRecordGuid};
const ExpectedParam kBytesIn{ParamType::Record, false, &kByteArrayRecordGuid};
const ExpectedParam kBytesRef{ParamType::Record, true, &kByteArrayRecordGuid};

struct RecordMethod {
    const wchar_t* name;
    size_t count;
    ExpectedParam params[kMaxRecordMethodParams];
    RecordCall call;
};

EQuorvelSetting Setting(const CallArgument& a) { return static_cast<EQuorvelSetting>(a.number); }

// Every method of the interface that takes a record, with its parameters in IDL order.
const RecordMethod kRecordMethods[] = {
    {L"GetListOfApplicationContext", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetListOfApplicationContext(&a[0].record.strings); }},
    {L"GetFltArraySetting", 2, {kNumber, kFloatsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetFltArraySetting(Setting(a[0]), &a[1].record.floats); }},
    {L"GetFltCoupleArraySetting", 2, {kNumber, kCouplesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->GetFltCoupleArraySetting(Setting(a[0]), &a[1].record.couples);
     }},
    {L"GetStringArraySetting", 2, {kNumber, kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->GetStringArraySetting(Setting(a[0]), &a[1].record.strings);
     }},
    {L"GetByteArraySetting", 2, {kNumber, kBytesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetByteArraySetting(Setting(a[0]), &a[1].record.bytes); }},
    {L"SetFltArraySetting", 2, {kNumber, kFloatsIn},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->SetFltArraySetting(Setting(a[0]), a[1].record.floats); }},
    {L"SetFltCoupleArraySetting", 2, {kNumber, kCouplesIn},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->SetFltCoupleArraySetting(Setting(a[0]), a[1].record.couples);
     }},
    {L"SetStringArraySetting", 2, {kNumber, kStringsIn},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->SetStringArraySetting(Setting(a[0]), a[1].record.strings); }},
    {L"SetByteArraySetting", 2, {kNumber, kBytesIn},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->SetByteArraySetting(Setting(a[0]), a[1].record.bytes); }},
    {L"CreateShortStringArrayInstance", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->CreateShortStringArrayInstance(&a[0].record.strings); }},
    {L"CreateShortStringArrayInstanceWSize", 2, {kStringsRef, kNumber},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->CreateShortStringArrayInstanceWSize(&a[0].record.strings, a[1].number);
     }},
    {L"DestroyShortStringArrayInstance", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->DestroyShortStringArrayInstance(&a[0].record.strings); }},
    {L"CreateByteArrayInstance", 2, {kNumber, kBytesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->CreateByteArrayInstance(a[0].number, &a[1].record.bytes); }},
    {L"DestroyByteArrayInstance", 1, {kBytesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->DestroyByteArrayInstance(&a[0].record.bytes); }},
    {L"CreateFltCoupleArrayInstance", 2, {kNumber, kCouplesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->CreateFltCoupleArrayInstance(a[0].number, &a[1].record.couples);
     }},
    {L"DestroyFltCoupleArrayInstance", 1, {kCouplesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->DestroyFltCoupleArrayInstance(&a[0].record.couples); }},
    {L"GetListOfRenderApplicationName", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetListOfRenderApplicationName(&a[0].record.strings); }},
    {L"GetListOfRenderApplicationFullName", 2, {kStringsRef, kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) {
         return c->GetListOfRenderApplicationFullName(&a[0].record.strings, &a[1].record.strings);
     }},
    {L"GetListOfCaptureApplicationName", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetListOfCaptureApplicationName(&a[0].record.strings); }},
    {L"GetOutputDeviceNames", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetOutputDeviceNames(&a[0].record.strings); }},
    {L"UpdateOutputDeviceNames", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->UpdateOutputDeviceNames(&a[0].record.strings); }},
    {L"GetOutputDeviceEndpointNames", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetOutputDeviceEndpointNames(&a[0].record.strings); }},
    {L"GetOutputDeviceEndpointTypes", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetOutputDeviceEndpointTypes(&a[0].record.strings); }},
    {L"GetOutputDeviceCardNames", 1, {kStringsRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetOutputDeviceCardNames(&a[0].record.strings); }},
    {L"GetPulsegridBars", 2, {kNumber, kCouplesRef},
     [](IQuorvelSettingsCOMCtrl* c, CallArgument* a) { return c->GetPulsegridBars(Setting(a[0]), &a[1].record.couples); }},
};

// A method of the interface as read from its FUNCDESC.
struct MethodShape {
    std::vector<ParamShape> params;
    RecordCall recordCall = nullptr;  // set for the methods of kRecordMethods
};

using MethodTable = std::unordered_map<DISPID, MethodShape>;

// Reads what a parameter's type is; aliases are followed a few levels deep.
void DescribeType(ITypeInfo* info, const TYPEDESC& desc, ParamShape& shape, int depth) {
    if (depth > 4) return;
    switch (desc.vt) {
    case VT_I4:
    case VT_INT:
        shape.type = ParamType::Long;
        return;
    case VT_R4:
        shape.type = ParamType::Float;
        return;
    case VT_BOOL:
        shape.type = ParamType::Bool;
        return;
    case VT_BSTR:
        shape.type = ParamType::Bstr;
        return;
    case VT_PTR:
        if (shape.pointer || !desc.lptdesc) return;  // a pointer to a pointer stays Other
        shape.pointer = true;
        DescribeType(info, *desc.lptdesc, shape, depth + 1);
        return;
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> referenced;
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, referenced.GetAddressOf()))) return;
        TYPEATTR* attr = nullptr;
        if (FAILED(referenced->GetTypeAttr(&attr))) return;
        if (attr->typekind == TKIND_ENUM) {
            shape.type = ParamType::Long;  // [v1_enum]: 32 bits
        } else if (attr->typekind == TKIND_RECORD) {
            shape.type = ParamType::Record;
            shape.record = attr->guid;
        } else if (attr->typekind == TKIND_ALIAS) {
            const TYPEDESC alias = attr->tdescAlias;
            if (alias.vt != VT_PTR && alias.vt != VT_CARRAY) DescribeType(referenced.Get(), alias, shape, depth + 1);
        }
        referenced->ReleaseTypeAttr(attr);
        return;
    }
    default:
        return;
    }
}

bool Matches(const RecordMethod& method, const MethodShape& shape) {
    if (shape.params.size() != method.count) return false;
    for (size_t i = 0; i < method.count; ++i) {
        const ExpectedParam& expected = method.params[i];
        const ParamShape& actual = shape.params[i];
        if (actual.type != expected.type || actual.pointer != expected.pointer) return false;
        if (expected.record && !IsEqualGUID(actual.record, *expected.record)) return false;
    }
    return true;
}

HRESULT BuildMethodTable(ITypeInfo* info, MethodTable& table) {
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);

    for (UINT index = 0; index < functions; ++index) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(index, &desc))) continue;
        MethodShape shape;
        const DISPID id = desc->memid;
        for (SHORT p = 0; p < desc->cParams; ++p) {
            const ELEMDESC& element = desc->lprgelemdescParam[p];
            ParamShape param;
            param.flags = element.paramdesc.wParamFlags;
            DescribeType(info, element.tdesc, param, 0);
            shape.params.push_back(param);
        }
        info->ReleaseFuncDesc(desc);

        UniqueBstr name;
        if (SUCCEEDED(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr)) && name) {
            for (const RecordMethod& method : kRecordMethods) {
                // A method whose parameters are not the expected ones keeps going to the library.
                if (wcscmp(method.name, name.get()) == 0 && Matches(method, shape)) shape.recordCall = method.call;
            }
        }
        table.emplace(id, std::move(shape));
    }
    return S_OK;
}

// The table of the control's interface, read once per process; a failed read is retried.
const MethodTable* Methods(ITypeInfo* info) {
    static CriticalSection lock;
    static std::unique_ptr<const MethodTable> methods;
    CriticalSectionLock hold(lock);
    if (!methods) {
        auto table = std::make_unique<MethodTable>();
        if (FAILED(BuildMethodTable(info, *table))) return nullptr;
        methods = std::move(table);
    }
    return methods.get();
}

void SetArgError(UINT* argError, UINT index) {
    if (argError) *argError = index;
}

// For each parameter, the index in rgvarg of its argument. Named arguments come first in
// rgvarg; the positional ones follow, the last parameter first.
HRESULT MapArguments(const DISPPARAMS& params, size_t count, std::vector<UINT>& positions, UINT* argError) {
    if (params.cArgs != count) return DISP_E_BADPARAMCOUNT;
    positions.assign(count, UINT_MAX);
    const UINT positional = params.cArgs - params.cNamedArgs;
    for (UINT k = 0; k < positional; ++k) positions[k] = params.cArgs - 1 - k;
    for (UINT i = 0; i < params.cNamedArgs; ++i) {
        const DISPID named = params.rgdispidNamedArgs[i];
        if (named < 0 || static_cast<size_t>(named) >= count || positions[named] != UINT_MAX) {
            SetArgError(argError, i);
            return DISP_E_PARAMNOTFOUND;
        }
        positions[named] = i;
    }
    return S_OK;
}

HRESULT MethodFailed(HRESULT hr, EXCEPINFO* excepInfo) {
    if (excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
}

// The value behind a VARIANT that may be a reference: null when the reference is null.
const VARIANT* Dereferenced(const VARIANT& argument) {
    if (V_VT(&argument) == (VT_BYREF | VT_VARIANT)) return V_VARIANTREF(&argument);
    return &argument;
}

// The caller's record: VT_RECORD, with or without VT_BYREF, or held by a VT_BYREF|VT_VARIANT.
// A record of another type, without data or without its description is refused.
HRESULT ReadRecord(const VARIANT& argument, const ParamShape& param, RecordValue& value, void*& callerMemory) {
    const VARIANT* v = Dereferenced(argument);
    if (!v || (V_VT(v) & ~VT_BYREF) != VT_RECORD) return DISP_E_TYPEMISMATCH;
    void* memory = V_RECORD(v);
    IRecordInfo* description = V_RECORDINFO(v);
    if (!memory || !description) return DISP_E_TYPEMISMATCH;
    GUID guid{};
    if (FAILED(description->GetGuid(&guid)) || !IsEqualGUID(guid, param.record)) return DISP_E_TYPEMISMATCH;
    ULONG size = 0;
    if (FAILED(description->GetSize(&size)) || size != sizeof(RecordValue)) return DISP_E_TYPEMISMATCH;
    std::memcpy(&value, memory, sizeof(value));
    callerMemory = memory;
    return S_OK;
}

bool IsNullReference(const VARIANT& argument) {
    const VARIANT* v = Dereferenced(argument);
    return !v || (V_ISBYREF(v) && !V_BYREF(v));
}

// A number argument coerced to a long. Records are refused before any coercion is tried.
HRESULT ReadNumber(const VARIANT& argument, LONG& number) {
    const VARIANT* v = Dereferenced(argument);
    if (!v || IsNullReference(*v) || (V_VT(v) & VT_TYPEMASK) == VT_RECORD) return DISP_E_TYPEMISMATCH;
    ScopedVariant converted;
    const HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(v), 0, VT_I4);
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    number = V_I4(&converted);
    return S_OK;
}

HRESULT InvokeRecordMethod(IQuorvelSettingsCOMCtrl* control, const MethodShape& shape, WORD flags,
                           const DISPPARAMS& params, EXCEPINFO* excepInfo, UINT* argError) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    std::vector<UINT> positions;
    HRESULT hr = MapArguments(params, shape.params.size(), positions, argError);
    if (FAILED(hr)) return hr;

    CallArgument arguments[kMaxRecordMethodParams];
    void* callerRecords[kMaxRecordMethodParams] = {};
    for (size_t p = 0; p < shape.params.size(); ++p) {
        const ParamShape& param = shape.params[p];
        const VARIANT& argument = params.rgvarg[positions[p]];
        if (param.type == ParamType::Record) {
            hr = ReadRecord(argument, param, arguments[p].record, callerRecords[p]);
        } else {
            hr = ReadNumber(argument, arguments[p].number);
        }
        if (FAILED(hr)) {
            SetArgError(argError, positions[p]);
            return hr;
        }
    }

    hr = shape.recordCall(control, arguments);
    // The method may have written its records whether it succeeded or not, as it would have
    // in the caller's own memory through the vtable.
    for (size_t p = 0; p < shape.params.size(); ++p) {
        if (shape.params[p].pointer && callerRecords[p])
            std::memcpy(callerRecords[p], &arguments[p].record, sizeof(RecordValue));
    }
    if (FAILED(hr)) return MethodFailed(hr, excepInfo);
    return S_OK;
}

VARTYPE VarTypeOf(ParamType type) {
    switch (type) {
    case ParamType::Long: return VT_I4;
    case ParamType::Float: return VT_R4;
    case ParamType::Bool: return VT_BOOL;
    case ParamType::Bstr: return VT_BSTR;
    default: return VT_EMPTY;
    }
}

// A temporary of the declared type that stands for a script's variable during the call.
struct Temporary {
    ScopedVariant value;
    VARIANT* variable = nullptr;  // the caller's VARIANT, written once the call succeeded
};

void* ValueAddress(VARIANT& v) {
    switch (V_VT(&v)) {
    case VT_I4: return &V_I4(&v);
    case VT_R4: return &V_R4(&v);
    case VT_BOOL: return &V_BOOL(&v);
    case VT_BSTR: return &V_BSTR(&v);
    default: return nullptr;
    }
}

// Replaces the VT_BYREF|VT_VARIANT arguments of scalar parameters, then lets the type
// library make the call.
HRESULT InvokeWithTemporaries(IQuorvelSettingsCOMCtrl* control, ITypeInfo* info, const MethodShape& shape,
                              const std::vector<UINT>& positions, DISPID id, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) {
    std::vector<VARIANT> arguments(params->rgvarg, params->rgvarg + params->cArgs);  // borrowed, never cleared
    std::vector<std::unique_ptr<Temporary>> temporaries;
    for (size_t p = 0; p < shape.params.size(); ++p) {
        const ParamShape& param = shape.params[p];
        const VARTYPE type = VarTypeOf(param.type);
        const UINT index = positions[p];
        VARIANT& argument = params->rgvarg[index];
        if (type == VT_EMPTY || V_VT(&argument) != (VT_BYREF | VT_VARIANT)) continue;
        VARIANT* variable = V_VARIANTREF(&argument);
        if (!variable) {
            SetArgError(argError, index);
            return DISP_E_TYPEMISMATCH;
        }
        if (!param.pointer) {
            // An input held in the caller's variable: the variable's own value, borrowed.
            arguments[index] = *variable;
            continue;
        }
        if (!(param.flags & PARAMFLAG_FOUT)) continue;
        auto temporary = std::make_unique<Temporary>();
        temporary->variable = variable;
        if ((param.flags & PARAMFLAG_FIN) && type != VT_BSTR) {
            HRESULT hr = VariantChangeType(&temporary->value, variable, 0, type);
            if (FAILED(hr)) {
                SetArgError(argError, index);
                return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
            }
        } else {
            V_VT(&temporary->value) = type;  // zero, or an empty BSTR the method fills
            V_I8(&temporary->value) = 0;
        }
        VariantInit(&arguments[index]);
        V_VT(&arguments[index]) = static_cast<VARTYPE>(VT_BYREF | type);
        V_BYREF(&arguments[index]) = ValueAddress(temporary->value);
        temporaries.push_back(std::move(temporary));
    }

    DISPPARAMS rewritten = *params;
    rewritten.rgvarg = arguments.data();
    const HRESULT hr = info->Invoke(control, id, flags, &rewritten, result, excepInfo, argError);
    if (FAILED(hr)) return hr;
    for (auto& temporary : temporaries) {
        VariantClear(temporary->variable);
        *temporary->variable = temporary->value;  // the variable takes over the value
        VariantInit(&temporary->value);
    }
    return hr;
}

bool HasByRefVariant(const DISPPARAMS& params) {
    for (UINT i = 0; i < params.cArgs; ++i)
        if (V_VT(&params.rgvarg[i]) == (VT_BYREF | VT_VARIANT)) return true;
    return false;
}

// The subscription methods of IQuorvelSettingsObservable, by their dispatch ids. The control
// calls an observer through the observer interface's table of operations, so the object a
// late-bound client passes is asked for that interface first: an object without it (a
// script's object, a plain IDispatch) is refused instead of being called in slots it lacks.
struct SubscriptionMethod {
    DISPID id;
    const IID* observer;
    HRESULT (*call)(IQuorvelSettingsCOMCtrl*, void* observer);
};

const SubscriptionMethod kSubscriptionMethods[] = {
    {1, &IID_IQuorvelSettingsManagedObserver,
     [](IQuorvelSettingsCOMCtrl* c, void* o) {
         auto* observer = static_cast<IQuorvelSettingsManagedObserver*>(o);
         return c->SubscribeManaged(&observer);
     }},
    {2, &IID_IQuorvelSettingsManagedObserver,
     [](IQuorvelSettingsCOMCtrl* c, void* o) {
         auto* observer = static_cast<IQuorvelSettingsManagedObserver*>(o);
         return c->UnsubscribeManaged(&observer);
     }},
    {3, &IID_IQuorvelSettingsNativeObserver,
     [](IQuorvelSettingsCOMCtrl* c, void* o) {
         auto* observer = static_cast<IQuorvelSettingsNativeObserver*>(o);
         return c->SubscribeNative(&observer);
     }},
    {4, &IID_IQuorvelSettingsNativeObserver,
     [](IQuorvelSettingsCOMCtrl* c, void* o) {
         auto* observer = static_cast<IQuorvelSettingsNativeObserver*>(o);
         return c->UnsubscribeNative(&observer);
     }},
};

// The object an argument names: VT_DISPATCH or VT_UNKNOWN, by value or by reference, or held
// by a VT_BYREF|VT_VARIANT variable. False for an argument of any other type.
bool ObjectOf(const VARIANT& argument, IUnknown*& object) {
    object = nullptr;
    const VARIANT* v = Dereferenced(argument);
    if (!v) return false;
    switch (V_VT(v)) {
    case VT_DISPATCH: object = V_DISPATCH(v); return true;
    case VT_UNKNOWN: object = V_UNKNOWN(v); return true;
    case VT_DISPATCH | VT_BYREF:
        if (!V_DISPATCHREF(v)) return false;
        object = *V_DISPATCHREF(v);
        return true;
    case VT_UNKNOWN | VT_BYREF:
        if (!V_UNKNOWNREF(v)) return false;
        object = *V_UNKNOWNREF(v);
        return true;
    default: return false;
    }
}

HRESULT InvokeSubscription(IQuorvelSettingsCOMCtrl* control, const SubscriptionMethod& method, WORD flags,
                           const DISPPARAMS& params, EXCEPINFO* excepInfo, UINT* argError) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    std::vector<UINT> positions;
    HRESULT hr = MapArguments(params, 1, positions, argError);
    if (FAILED(hr)) return hr;
    IUnknown* object = nullptr;
    if (!ObjectOf(params.rgvarg[positions[0]], object)) {
        SetArgError(argError, positions[0]);
        return DISP_E_TYPEMISMATCH;
    }
    // The interface's reference is dropped after the call: the control holds observers
    // without one, and the client keeps its object alive while it is subscribed.
    ComPtr<IUnknown> observer;
    if (object && (FAILED(object->QueryInterface(*method.observer, reinterpret_cast<void**>(observer.GetAddressOf()))) ||
                   !observer)) {
        SetArgError(argError, positions[0]);
        return DISP_E_TYPEMISMATCH;
    }
    hr = method.call(control, observer.Get());  // a null object: the method's own E_POINTER
    if (FAILED(hr)) return MethodFailed(hr, excepInfo);
    return S_OK;
}

}  // namespace

HRESULT InvokeControlMethod(IQuorvelSettingsCOMCtrl* control, ITypeInfo* info, DISPID id, WORD flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) {
    return ComBarrier([&]() -> HRESULT {
        if (!control || !info || !params) return E_POINTER;
        if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
        if (params->cNamedArgs > params->cArgs || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs))
            return E_INVALIDARG;

        for (const SubscriptionMethod& method : kSubscriptionMethods) {
            if (method.id != id) continue;
            if (result) VariantInit(result);
            return InvokeSubscription(control, method, flags, *params, excepInfo, argError);
        }

        const MethodTable* methods = Methods(info);
        const auto found = methods ? methods->find(id) : MethodTable::const_iterator{};
        if (!methods || found == methods->end())
            return info->Invoke(control, id, flags, params, result, excepInfo, argError);
        const MethodShape& shape = found->second;
        if (shape.recordCall) {
            if (result) VariantInit(result);
            return InvokeRecordMethod(control, shape, flags, *params, excepInfo, argError);
        }
        // Arguments that do not match the parameters are the library's to refuse.
        std::vector<UINT> positions;
        if (FAILED(MapArguments(*params, shape.params.size(), positions, nullptr)))
            return info->Invoke(control, id, flags, params, result, excepInfo, argError);
        // Inputs given as references to nothing are refused here; a null output reference
        // reaches the method, which answers E_POINTER.
        for (size_t p = 0; p < shape.params.size(); ++p) {
            if (!shape.params[p].pointer && IsNullReference(params->rgvarg[positions[p]])) {
                SetArgError(argError, positions[p]);
                return DISP_E_TYPEMISMATCH;
            }
        }
        if (!HasByRefVariant(*params)) return info->Invoke(control, id, flags, params, result, excepInfo, argError);
        return InvokeWithTemporaries(control, info, shape, positions, id, flags, params, result, excepInfo, argError);
    });
}

}  // namespace QuorvelSettings
