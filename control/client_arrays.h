// The SAFEARRAYs clients pass inside the automation records (FltArray, FltCoupleArray,
// BShortStringArray, ByteSafeArray): checks made before anything is read or written, and
// copies bounded by the array's real size.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "model/containers.h"
#include "model/handles.h"

namespace QuorvelSettings {

// Accepts a record's array when it is one-dimensional with lower bound 0, holds elements of
// `vartype` (VT_RECORD: FltCouple records) and at least `nCount` of them, nCount not being
// negative. A null array stands for an empty one. E_INVALIDARG otherwise. `elements`, when
// given, receives the array's element count.
HRESULT CheckClientArray(SAFEARRAY* array, LONG nCount, VARTYPE vartype, ULONG* elements = nullptr);

// A count as the record's nCount: counts above LONG_MAX are reported as LONG_MAX.
LONG ClampToLong(uint64_t count);

// Copies the first `count` elements of a checked array into a new block of `count` elements
// (a valid block also for 0). E_OUTOFMEMORY when the block cannot be allocated.
template <typename T>
HRESULT CopyFromClientArray(SAFEARRAY* array, uint64_t count, HeapBlock<T>& block) {
    if (!block.allocate(count)) return E_OUTOFMEMORY;
    if (count == 0) return S_OK;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    CopyMemory(block.get(), access.data<T>(), static_cast<size_t>(count) * sizeof(T));
    return S_OK;
}

// Copies `count` elements into the start of a checked array that holds at least that many.
template <typename T>
HRESULT CopyIntoClientArray(SAFEARRAY* array, const T* source, uint64_t count) {
    if (count == 0) return S_OK;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    CopyMemory(access.data<T>(), source, static_cast<size_t>(count) * sizeof(T));
    return S_OK;
}

// Short strings: each BSTR becomes one zero-terminated slot, cut to 511 characters; a null
// BSTR gives the empty string.
HRESULT CopyStringsFromClientArray(SAFEARRAY* array, uint64_t count, HeapBlock<ShortStringSlot>& slots);

// Replaces elements 0 to count-1 of a checked VT_BSTR array by new BSTRs of the slots (each
// read up to its terminating zero, never past the slot). All or nothing: when memory runs
// out the array keeps its old strings and the answer is E_OUTOFMEMORY.
HRESULT PutStringsIntoArray(SAFEARRAY* array, const ShortStringSlot* slots, uint64_t count);

}  // namespace QuorvelSettings
