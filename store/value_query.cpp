#include "store/value_query.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include <winternl.h>

#include "model/handles.h"

// The native call, imported from ntdll like every other system function, so that a reader
// of the import table sees it (the registry call counts of the tests patch it).
extern "C" __declspec(dllimport) LONG NTAPI NtQueryValueKey(HANDLE key, UNICODE_STRING* name, int informationClass,
                                                            void* information, ULONG length, ULONG* resultLength);

namespace QuorvelSettings {
namespace {

struct PartialValue {  // KEY_VALUE_PARTIAL_INFORMATION, then the data
    ULONG titleIndex;
    ULONG type;
    ULONG dataLength;
};
constexpr ULONG kHeader = sizeof(PartialValue);
constexpr int kKeyValuePartialInformation = 2;
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);

// HKEY_CLASSES_ROOT .. HKEY_DYN_DATA and the other predefined handles are not kernel handles.
bool IsPredefined(HKEY key) {
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    return (value & 0xF0000000u) == 0x80000000u;
}

// Values up to this length are read through the stack in one call.
constexpr ULONG kStackData = 2048;

}  // namespace

LSTATUS QueryRegistryValue(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* size) {
    if (!key || IsPredefined(key) || (data && !size))
        return RegQueryValueExW(key, name, nullptr, type, static_cast<BYTE*>(data), size);
    const size_t chars = name ? std::wcslen(name) : 0;
    if (chars > 32767) return ERROR_INVALID_PARAMETER;  // longer than any value name
    UNICODE_STRING counted{static_cast<USHORT>(chars * 2), static_cast<USHORT>(chars * 2), const_cast<wchar_t*>(name)};

    const ULONG room = data ? *size : 0;
    alignas(8) BYTE stack[kHeader + kStackData];
    ULONG got = 0;
    LONG status = NtQueryValueKey(key, &counted, kKeyValuePartialInformation, stack,
                               kHeader + (room < kStackData ? room : kStackData), &got);
    const BYTE* buffer = stack;
    HeapBlock<BYTE> heap;
    // Longer than the stack holds but within the caller's room: once more into a block of the
    // value's own length, never of the whole room, which may be far larger.
    for (int attempt = 0; attempt < 3 && status == kStatusBufferOverflow && room > kStackData; ++attempt) {
        const ULONG length = reinterpret_cast<const PartialValue*>(buffer)->dataLength;
        if (length > room) break;
        if (!heap.allocate(kHeader + static_cast<uint64_t>(length))) return ERROR_NOT_ENOUGH_MEMORY;
        status = NtQueryValueKey(key, &counted, kKeyValuePartialInformation, heap.get(), kHeader + length, &got);
        buffer = heap.get();
        if (status == kStatusBufferOverflow && reinterpret_cast<const PartialValue*>(buffer)->dataLength <= length)
            break;  // no longer growing: report what the kernel says
    }
    if (status != 0 && status != kStatusBufferOverflow) return static_cast<LSTATUS>(RtlNtStatusToDosError(status));
    const auto* info = reinterpret_cast<const PartialValue*>(buffer);
    if (type) *type = info->type;
    if (size) *size = info->dataLength;
    if (status == kStatusBufferOverflow) return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
    if (data) std::memcpy(data, buffer + kHeader, info->dataLength);
    return ERROR_SUCCESS;
}

const wchar_t* RegistryTypeName(DWORD type) {
    switch (type) {
        case REG_NONE: return L"REG_NONE";
        case REG_SZ: return L"REG_SZ";
        case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
        case REG_BINARY: return L"REG_BINARY";
        case REG_DWORD: return L"REG_DWORD";
        case REG_MULTI_SZ: return L"REG_MULTI_SZ";
        case REG_QWORD: return L"REG_QWORD";
        default: return nullptr;
    }
}

}  // namespace QuorvelSettings
