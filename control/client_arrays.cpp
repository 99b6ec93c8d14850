#include "control/client_arrays.h"

#include <wrl/client.h>

#include <climits>
#include <cwchar>
#include <utility>
#include <vector>

#include "control/type_library.h"
#include "model/layout.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

ULONG ExpectedElementSize(VARTYPE vartype) {
    switch (vartype) {
        case VT_R4: return sizeof(float);
        case VT_UI1: return 1;
        case VT_BSTR: return sizeof(BSTR);
        case VT_RECORD: return sizeof(FloatCouple);
        default: return 0;
    }
}

bool HoldsFltCouples(SAFEARRAY* array) {
    ComPtr<IRecordInfo> record;
    if (FAILED(SafeArrayGetRecordInfo(array, record.GetAddressOf())) || !record) return false;
    GUID guid{};
    return SUCCEEDED(record->GetGuid(&guid)) && IsEqualGUID(guid, kFltCoupleRecordGuid);
}

}  // namespace

HRESULT CheckClientArray(SAFEARRAY* array, LONG nCount, VARTYPE vartype, ULONG* elements) {
    if (elements) *elements = 0;
    if (nCount < 0) return E_INVALIDARG;
    if (!array) return nCount == 0 ? S_OK : E_INVALIDARG;
    if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    VARTYPE held = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &held)) || held != vartype) return E_INVALIDARG;
    if (SafeArrayGetElemsize(array) != ExpectedElementSize(vartype)) return E_INVALIDARG;
    if (vartype == VT_RECORD && !HoldsFltCouples(array)) return E_INVALIDARG;
    if (array->rgsabound[0].lLbound != 0) return E_INVALIDARG;
    const ULONG count = array->rgsabound[0].cElements;
    if (static_cast<ULONG>(nCount) > count) return E_INVALIDARG;
    if (count > 0 && !array->pvData) return E_INVALIDARG;  // a descriptor without its data
    if (elements) *elements = count;
    return S_OK;
}

LONG ClampToLong(uint64_t count) { return count > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<LONG>(count); }

HRESULT CopyStringsFromClientArray(SAFEARRAY* array, uint64_t count, HeapBlock<ShortStringSlot>& slots) {
    if (!slots.allocate(count)) return E_OUTOFMEMORY;  // zeroed: every slot starts empty
    if (count == 0) return S_OK;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    const BSTR* strings = access.data<BSTR>();
    for (uint64_t i = 0; i < count; ++i) {
        if (!strings[i]) continue;
        size_t length = SysStringLen(strings[i]);
        if (length > kShortStringSlotChars - 1) length = kShortStringSlotChars - 1;
        CopyMemory(slots[i].text, strings[i], length * sizeof(wchar_t));
        slots[i].text[length] = L'\0';
    }
    return S_OK;
}

HRESULT PutStringsIntoArray(SAFEARRAY* array, const ShortStringSlot* slots, uint64_t count) {
    if (count == 0) return S_OK;
    std::vector<UniqueBstr> fresh(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const size_t length = wcsnlen(slots[i].text, kShortStringSlotChars);
        fresh[i].reset(SysAllocStringLen(slots[i].text, static_cast<UINT>(length)));
        if (!fresh[i]) return E_OUTOFMEMORY;
    }
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    BSTR* strings = access.data<BSTR>();
    for (uint64_t i = 0; i < count; ++i) {
        UniqueBstr replaced(std::exchange(strings[i], fresh[i].release()));
    }
    return S_OK;
}

}  // namespace QuorvelSettings
