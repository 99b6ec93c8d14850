// VARIANT arguments for late-bound calls in tests: an owner that clears, and small builders
// whose results the caller passes in DISPPARAMS (they own nothing but what they say).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

namespace qvtest {

// A VARIANT cleared at the end of the scope.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

inline VARIANT Long(long v) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I4;
    V_I4(&x) = v;
    return x;
}
inline VARIANT Double(double v) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_R8;
    V_R8(&x) = v;
    return x;
}
inline VARIANT Borrowed(BSTR text) {  // the VARIANT does not own the string
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BSTR;
    V_BSTR(&x) = text;
    return x;
}
inline VARIANT ByRef(VARTYPE type, void* p) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = type | VT_BYREF;
    V_BYREF(&x) = p;
    return x;
}
inline VARIANT RefToVariant(VARIANT* variable) { return ByRef(VT_VARIANT, variable); }
inline VARIANT Record(void* memory, IRecordInfo* info, bool byRef) {
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = static_cast<VARTYPE>(byRef ? VT_RECORD | VT_BYREF : VT_RECORD);
    V_RECORD(&x) = memory;
    V_RECORDINFO(&x) = info;
    return x;
}

}  // namespace qvtest
