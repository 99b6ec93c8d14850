// Typed setting access: one getter and one setter per value type, the traits getters and the
// array-instance methods. A setter writes its target store, then the stream instances that
// must follow the value, then tells the observers.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "control/client_arrays.h"
#include "control/com_object.h"
#include "control/control.h"
#include "control/error_info.h"
#include "control/type_library.h"

#include <wrl/client.h>

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

EResult StoreRead(CQuorvelSettingsIOBase& store, EQuorvelSetting s, bool& v) {
    return store.ReadBool(s, v, kUnusedReadFlag);
}
EResult StoreRead(CQuorvelSettingsIOBase& store, EQuorvelSetting s, long& v) {
    return store.ReadLong(s, v, kUnusedReadFlag);
}
EResult StoreRead(CQuorvelSettingsIOBase& store, EQuorvelSetting s, float& v) {
    return store.ReadFloat(s, v, kUnusedReadFlag);
}

EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, bool v) { return store.WriteBool(s, v); }
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, long v) { return store.WriteLong(s, v); }
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, float v) { return store.WriteFloat(s, v); }
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, FloatArray v) { return store.WriteFloatArray(s, v); }
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, FloatCoupleArray v) {
    return store.WriteFloatCoupleArray(s, v);
}
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, ShortStringArray v) {
    return store.WriteShortStringArray(s, v);
}
EResult StoreWrite(CQuorvelSettingsIOBase& store, EQuorvelSetting s, ByteArray v) { return store.WriteByteArray(s, v); }

// The array reads, by container: element type, the VARTYPE of the client's array and the store read.
struct FloatArrayRead {
    using Container = FloatArray;
    using Element = float;
    static constexpr VARTYPE kVartype = VT_R4;
    static EResult Read(CQuorvelSettingsIOBase& store, EQuorvelSetting s, Container& c) { return store.ReadFloatArray(s, c); }
};
struct FloatCoupleArrayRead {
    using Container = FloatCoupleArray;
    using Element = FloatCouple;
    static constexpr VARTYPE kVartype = VT_RECORD;
    static EResult Read(CQuorvelSettingsIOBase& store, EQuorvelSetting s, Container& c) {
        return store.ReadFloatCoupleArray(s, c);
    }
};
struct ByteArrayRead {
    using Container = ByteArray;
    using Element = uint8_t;
    static constexpr VARTYPE kVartype = VT_UI1;
    static EResult Read(CQuorvelSettingsIOBase& store, EQuorvelSetting s, Container& c) { return store.ReadByteArray(s, c); }
};
struct ShortStringArrayRead {
    using Container = ShortStringArray;
    using Element = ShortStringSlot;
    static constexpr VARTYPE kVartype = VT_BSTR;
    static EResult Read(CQuorvelSettingsIOBase& store, EQuorvelSetting s, Container& c) {
        return store.ReadShortStringArray(s, c);
    }
};

enum class TooSmall { ReportCount, KeepCount };

// Reads an array setting into the client's checked array with room for `nCount` elements:
// TYPE_E_BUFFERTOOSMALL when it does not fit, `otherFailure` for any other store failure.
// `otherFailure` differs by getter on purpose: the float and couple getters answer S_FALSE
// (a success code that delivers nothing and leaves nCount alone), the string and byte
// getters E_FAIL. Clients of the interface have always had these answers and test for
// them (a float array that is not there yet is no error to them), so they are kept apart.
template <typename Kind>
HRESULT ReadArrayIntoClient(CQuorvelSettingsIOBase& store, EQuorvelSetting s, SAFEARRAY* array, LONG& nCount,
                            TooSmall tooSmall, HRESULT otherFailure) {
    const uint64_t capacity = static_cast<uint64_t>(nCount);
    HeapBlock<typename Kind::Element> block;
    if (!block.allocate(capacity)) return E_OUTOFMEMORY;
    typename Kind::Container container{block.get(), capacity};
    const EResult r = Kind::Read(store, s, container);
    if (r == kResult_OutOfBounds) {
        if (tooSmall == TooSmall::ReportCount) nCount = ClampToLong(container.count);
        return TYPE_E_BUFFERTOOSMALL;
    }
    if (r != kResult_NoError) return otherFailure;
    const uint64_t delivered = container.count < capacity ? container.count : capacity;
    HRESULT hr;
    if constexpr (std::is_same_v<Kind, ShortStringArrayRead>)
        hr = PutStringsIntoArray(array, block.get(), delivered);
    else
        hr = CopyIntoClientArray(array, block.get(), delivered);
    if (FAILED(hr)) return hr;
    nCount = static_cast<LONG>(delivered);
    return S_OK;
}

// Refusals whose reason no store reports: noted for the call's error object, no debugger line.
HRESULT UnknownSetting(EQuorvelSetting s) {
    wchar_t text[80];
    std::swprintf(text, std::size(text), L"%ld is no setting (the settings are 0 to %d)", static_cast<long>(s),
                  kSettingCount - 1);
    NoteDiagnostic(text);
    return E_UNEXPECTED;
}

HRESULT NoVadInstance(EQuorvelSetting s) {
    std::wstring text = kCatalogue[s].name;
    text += L": the virtual audio device service publishes it, and it has no stream instance";
    NoteDiagnostic(text.c_str());
    return E_UNEXPECTED;
}

template <typename T>
constexpr EQuorvelSettingType ScalarTypeOf() {
    if constexpr (std::is_same_v<T, bool>) return kQvSetT_Boolean;
    else if constexpr (std::is_same_v<T, long>) return kQvSetT_LongInt;
    else return kQvSetT_Float;
}

template <typename T>
T CellAs(const SettingValue& cell) {
    T value;
    std::memcpy(&value, cell.raw, sizeof(T));
    return value;
}

}  // namespace

// ---- shared paths -----------------------------------------------------------------------

template <typename T>
HRESULT CQuorvelSettingsCOMCtrl::ReadScalarSetting(EQuorvelSetting setting, T& value) {
    if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
    if (!IsValidSetting(setting)) return UnknownSetting(setting);
    // A locked setting reads as the administrator's value, whatever a key still holds.
    if (SettingValue held{}; kCatalogue[setting].type == ScalarTypeOf<T>() && Policy::Locked(setting, &held)) {
        value = CellAs<T>(held);
        return S_OK;
    }
    T read{};
    if constexpr (!std::is_same_v<T, float>) {
        // The virtual audio device service publishes its settings in its own stream instance.
        if (kCatalogue[setting].device == kQvSetD_VADService) {
            RefreshInstances();  // nothing to do while monitoring; a failure leaves the list as it is
            CriticalSectionLock lock(objectLock_);
            CQuorvelSettingsStreamRegistry* vad = FindVadInstance();
            if (!vad) return NoVadInstance(setting);
            if (StoreRead(*vad, setting, read) != kResult_NoError) return E_UNEXPECTED;
            value = read;
            return S_OK;
        }
    }
    CriticalSectionLock profiles(profileLock_);
    if (StoreRead(*TargetStore(setting), setting, read) != kResult_NoError) return E_UNEXPECTED;
    value = read;
    return S_OK;
}

template <typename T>
HRESULT CQuorvelSettingsCOMCtrl::WriteSetting(EQuorvelSetting setting, const T& value) {
    if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
    // Refused before anything is looked at or written.
    if (Policy::Locked(setting)) return RefuseLocked(setting);
    if (FAILED(RefreshInstances())) return E_UNEXPECTED;
    if (!IsValidSetting(setting)) return UnknownSetting(setting);

    const bool serialize = serializeOnWrite_;
    GUID followed{};
    {
        CriticalSectionLock profiles(profileLock_);
        CQuorvelSettingsAppProfilRegistry* target = TargetStore(setting);
        if (serialize && target->BeginWrite() != kResult_NoError) return E_UNEXPECTED;
        if (StoreWrite(*target, setting, value) != kResult_NoError) return E_UNEXPECTED;
        followed = profileGuid_;
    }

    // Every stream gets a global-only setting; the others go to the streams that follow
    // the current profile. A stream that cannot be written is left as it is.
    const bool everyStream = kCatalogue[setting].globalOnly != 0;
    {
        CriticalSectionLock lock(objectLock_);
        for (auto& instance : instances_) {
            if (!everyStream) {
                GUID guid{};
                if (instance->GetContextGUID(guid) != kResult_NoError || !IsEqualGUID(guid, followed)) continue;
            }
            StoreWrite(*instance, setting, value);
        }
    }
    BroadcastSetting(setting);
    if (serialize) {
        CriticalSectionLock profiles(profileLock_);
        if (TargetStore(setting)->EndWrite() != kResult_NoError) return E_UNEXPECTED;
    }
    return S_OK;
}

// ---- getters ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetBoolSetting(EQuorvelSetting eSetting, VARIANT_BOOL* pvbValue) {
    return ControlCall([&]() -> HRESULT {
        if (!pvbValue) return E_POINTER;
        bool value = false;
        const HRESULT hr = ReadScalarSetting(eSetting, value);
        if (SUCCEEDED(hr)) *pvbValue = value ? VARIANT_TRUE : VARIANT_FALSE;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetLongSetting(EQuorvelSetting eSetting, LONG* plValue) {
    return ControlCall([&]() -> HRESULT {
        if (!plValue) return E_POINTER;
        long value = 0;
        const HRESULT hr = ReadScalarSetting(eSetting, value);
        if (SUCCEEDED(hr)) *plValue = value;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetFloatSetting(EQuorvelSetting eSetting, float* pfValue) {
    return ControlCall([&]() -> HRESULT {
        if (!pfValue) return E_POINTER;
        float value = 0;
        const HRESULT hr = ReadScalarSetting(eSetting, value);
        if (SUCCEEDED(hr)) *pfValue = value;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetFltArraySetting(EQuorvelSetting eSetting, FltArray* pFloatArray) {
    return ControlCall([&]() -> HRESULT {
        if (!pFloatArray) return E_POINTER;
        HRESULT hr = CheckClientArray(pFloatArray->afArray, pFloatArray->nCount, VT_R4);
        if (FAILED(hr)) return hr;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        CriticalSectionLock profiles(profileLock_);
        return ReadArrayIntoClient<FloatArrayRead>(*TargetStore(eSetting), eSetting, pFloatArray->afArray,
                                                   pFloatArray->nCount, TooSmall::ReportCount, S_FALSE);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetFltCoupleArraySetting(EQuorvelSetting eSetting,
                                                                            FltCoupleArray* fCplArray) {
    return ControlCall([&]() -> HRESULT {
        if (!fCplArray) return E_POINTER;
        HRESULT hr = CheckClientArray(fCplArray->afCouples, fCplArray->nCount, VT_RECORD);
        if (FAILED(hr)) return hr;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        CriticalSectionLock profiles(profileLock_);
        return ReadArrayIntoClient<FloatCoupleArrayRead>(*TargetStore(eSetting), eSetting, fCplArray->afCouples,
                                                         fCplArray->nCount, TooSmall::ReportCount, S_FALSE);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetStringArraySetting(EQuorvelSetting eSetting,
                                                                         BShortStringArray* pbstrString) {
    return ControlCall([&]() -> HRESULT {
        if (!pbstrString) return E_POINTER;
        HRESULT hr = CheckClientArray(pbstrString->aBString, pbstrString->nCount, VT_BSTR);
        if (FAILED(hr)) return hr;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        CriticalSectionLock profiles(profileLock_);
        return ReadArrayIntoClient<ShortStringArrayRead>(*TargetStore(eSetting), eSetting, pbstrString->aBString,
                                                         pbstrString->nCount, TooSmall::KeepCount, E_FAIL);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetByteArraySetting(EQuorvelSetting eSetting, ByteSafeArray* pByteArray) {
    return ControlCall([&]() -> HRESULT {
        if (!pByteArray) return E_POINTER;
        HRESULT hr = CheckClientArray(pByteArray->aByteArray, pByteArray->nCount, VT_UI1);
        if (FAILED(hr)) return hr;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        CriticalSectionLock profiles(profileLock_);
        return ReadArrayIntoClient<ByteArrayRead>(*TargetStore(eSetting), eSetting, pByteArray->aByteArray,
                                                  pByteArray->nCount, TooSmall::ReportCount, E_FAIL);
    });
}

// ---- traits -----------------------------------------------------------------------------

// The traits come from the catalogue, whatever the setting's type: the cells' first bytes
// are read as the type asked for. The default is the site default where the policy sets one.
namespace {
SettingValue DefaultOf(EQuorvelSetting s) {
    SettingValue site{};
    return Policy::SiteDefault(s, &site) ? site : kCatalogue[s].def;
}
}  // namespace

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetBoolTraits(EQuorvelSetting eSetting, VARIANT_BOOL* pvbDef) {
    return ControlCall([&]() -> HRESULT {
        if (!pvbDef) return E_POINTER;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        *pvbDef = DefaultOf(eSetting).raw[0] ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetLongTraits(EQuorvelSetting eSetting, LONG* lDef, LONG* lMin,
                                                                 LONG* lMax) {
    return ControlCall([&]() -> HRESULT {
        if (!lDef || !lMin || !lMax) return E_POINTER;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        const SettingTraits& traits = kCatalogue[eSetting];
        *lDef = CellAs<LONG>(DefaultOf(eSetting));
        *lMin = CellAs<LONG>(traits.min);
        *lMax = CellAs<LONG>(traits.max);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetFloatTraits(EQuorvelSetting eSetting, float* fDef, float* fMin,
                                                                  float* fMax) {
    return ControlCall([&]() -> HRESULT {
        if (!fDef || !fMin || !fMax) return E_POINTER;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!IsValidSetting(eSetting)) return UnknownSetting(eSetting);
        const SettingTraits& traits = kCatalogue[eSetting];
        *fDef = CellAs<float>(DefaultOf(eSetting));
        *fMin = CellAs<float>(traits.min);
        *fMax = CellAs<float>(traits.max);
        return S_OK;
    });
}

// ---- setters ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetBoolSetting(EQuorvelSetting eSetting, VARIANT_BOOL bValue) {
    return ControlCall([&] { return WriteSetting(eSetting, bValue == VARIANT_TRUE); });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetLongSetting(EQuorvelSetting eSetting, LONG lValue) {
    return ControlCall([&] { return WriteSetting(eSetting, static_cast<long>(lValue)); });
}

// A non-finite float (an infinity or NaN) is no setting's value: a settings file cannot carry
// it back, and the audio side would compute with it. Refused like any bad argument.
namespace {
bool AllFinite(const float* values, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}
bool AllFinite(const FloatCouple* couples, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        if (!std::isfinite(couples[i].first) || !std::isfinite(couples[i].second)) return false;
    return true;
}
}  // namespace

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetFloatSetting(EQuorvelSetting eSetting, float fValue) {
    return ControlCall([&]() -> HRESULT {
        if (!std::isfinite(fValue)) return E_INVALIDARG;
        return WriteSetting(eSetting, fValue);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetFltArraySetting(EQuorvelSetting eSetting, FltArray floatArray) {
    return ControlCall([&]() -> HRESULT {
        if (floatArray.nCount < 1) return E_INVALIDARG;
        HRESULT hr = CheckClientArray(floatArray.afArray, floatArray.nCount, VT_R4);
        if (FAILED(hr)) return hr;
        const uint64_t count = static_cast<uint64_t>(floatArray.nCount);
        HeapBlock<float> block;
        hr = CopyFromClientArray(floatArray.afArray, count, block);
        if (FAILED(hr)) return hr;
        if (!AllFinite(block.get(), count)) return E_INVALIDARG;
        return WriteSetting(eSetting, FloatArray{block.get(), count});
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetFltCoupleArraySetting(EQuorvelSetting eSetting,
                                                                            FltCoupleArray fCplArray) {
    return ControlCall([&]() -> HRESULT {
        HRESULT hr = CheckClientArray(fCplArray.afCouples, fCplArray.nCount, VT_RECORD);
        if (FAILED(hr)) return hr;
        const uint64_t count = static_cast<uint64_t>(fCplArray.nCount);
        HeapBlock<FloatCouple> block;
        hr = CopyFromClientArray(fCplArray.afCouples, count, block);
        if (FAILED(hr)) return hr;
        if (!AllFinite(block.get(), count)) return E_INVALIDARG;
        return WriteSetting(eSetting, FloatCoupleArray{block.get(), count});
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetStringArraySetting(EQuorvelSetting eSetting,
                                                                         BShortStringArray bstrString) {
    return ControlCall([&]() -> HRESULT {
        HRESULT hr = CheckClientArray(bstrString.aBString, bstrString.nCount, VT_BSTR);
        if (FAILED(hr)) return hr;
        const uint64_t count = static_cast<uint64_t>(bstrString.nCount);
        HeapBlock<ShortStringSlot> slots;
        hr = CopyStringsFromClientArray(bstrString.aBString, count, slots);
        if (FAILED(hr)) return hr;
        return WriteSetting(eSetting, ShortStringArray{slots.get(), count});
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetByteArraySetting(EQuorvelSetting eSetting, ByteSafeArray byteArray) {
    return ControlCall([&]() -> HRESULT {
        HRESULT hr = CheckClientArray(byteArray.aByteArray, byteArray.nCount, VT_UI1);
        if (FAILED(hr)) return hr;
        const uint64_t count = static_cast<uint64_t>(byteArray.nCount);
        HeapBlock<uint8_t> block;
        hr = CopyFromClientArray(byteArray.aByteArray, count, block);
        if (FAILED(hr)) return hr;
        return WriteSetting(eSetting, ByteArray{block.get(), count});
    });
}

// ---- array instances --------------------------------------------------------------------

namespace {

// One-dimensional, lower bound 0, `count` elements. Null for an array of 4 GiB or more:
// the automation array's size is a 32-bit figure in Wine's oleaut32, which then hands out a
// block shorter than the array (and SafeArrayDestroy walks past its end).
SAFEARRAY* CreateVector(VARTYPE vartype, LONG count, IRecordInfo* record = nullptr) {
    ULONG elementSize = vartype == VT_UI1 ? 1 : static_cast<ULONG>(sizeof(void*));
    if (record && FAILED(record->GetSize(&elementSize))) return nullptr;
    if (static_cast<uint64_t>(count) * elementSize > MAXDWORD) return nullptr;
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
    return record ? SafeArrayCreateEx(vartype, 1, &bound, record) : SafeArrayCreate(vartype, 1, &bound);
}

// The record's array is destroyed and its field cleared; nCount keeps its value. An array
// that cannot be destroyed (still locked) stays in the record.
HRESULT DestroyRecordArray(SAFEARRAY*& array) {
    if (!array) return S_OK;
    const HRESULT hr = SafeArrayDestroy(array);
    if (SUCCEEDED(hr)) array = nullptr;
    return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::CreateShortStringArrayInstance(BShortStringArray* aShStrings) {
    return Self()->CreateShortStringArrayInstanceWSize(aShStrings, 128);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::CreateShortStringArrayInstanceWSize(BShortStringArray* aShStrings,
                                                                                       LONG nCount) {
    return ControlCall([&]() -> HRESULT {
        if (!aShStrings) return E_POINTER;
        if (nCount < 0) return E_INVALIDARG;
        aShStrings->nCount = nCount;
        aShStrings->aBString = CreateVector(VT_BSTR, nCount);
        return aShStrings->aBString ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::DestroyShortStringArrayInstance(BShortStringArray* aShStrings) {
    return ControlCall([&]() -> HRESULT {
        if (!aShStrings) return E_POINTER;
        return DestroyRecordArray(aShStrings->aBString);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::CreateByteArrayInstance(LONG nCount, ByteSafeArray* aByteArray) {
    return ControlCall([&]() -> HRESULT {
        if (!aByteArray) return E_POINTER;
        if (nCount < 0) return E_INVALIDARG;
        aByteArray->nCount = nCount;
        aByteArray->aByteArray = CreateVector(VT_UI1, nCount);
        return aByteArray->aByteArray ? S_OK : E_FAIL;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::DestroyByteArrayInstance(ByteSafeArray* aByteArray) {
    return ControlCall([&]() -> HRESULT {
        if (!aByteArray) return E_POINTER;
        return DestroyRecordArray(aByteArray->aByteArray);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::CreateFltCoupleArrayInstance(LONG nCount, FltCoupleArray* aByteArray) {
    return ControlCall([&]() -> HRESULT {
        if (!aByteArray) return E_POINTER;
        if (nCount < 0) return E_INVALIDARG;
        // The record description comes from the library the module carries, so that no
        // registration (and no particular user locale) is needed.
        ComPtr<IRecordInfo> record;
        const HRESULT hr = FltCoupleRecordInfo(record.GetAddressOf());
        if (FAILED(hr)) return hr;
        aByteArray->nCount = nCount;
        aByteArray->afCouples = CreateVector(VT_RECORD, nCount, record.Get());
        return aByteArray->afCouples ? S_OK : E_FAIL;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::DestroyFltCoupleArrayInstance(FltCoupleArray* aByteArray) {
    return ControlCall([&]() -> HRESULT {
        if (!aByteArray) return E_POINTER;
        return DestroyRecordArray(aByteArray->afCouples);
    });
}

}  // namespace QuorvelSettings
