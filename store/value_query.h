// QueryRegistryValue: RegQueryValueExW's contract in one kernel call.
#pragma once

#include <windows.h>

namespace QuorvelSettings {

// Reads value `name` of `key` like RegQueryValueExW: `type` and `data` may be null; `size` holds
// the room of `data` in bytes and receives the value's length. ERROR_MORE_DATA: the room is too
// small, `size` holds the length needed, `data` is left undefined.
//
// RegQueryValueExW reads through a 256-byte buffer of its own and asks the kernel a second time
// for any longer value; this asks once for values of up to 2 KB, and twice only for longer
// ones. A predefined root key takes RegQueryValueExW.
LSTATUS QueryRegistryValue(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* size);

// "REG_DWORD", "REG_BINARY", ... for the value types a settings key may meet; null for any other.
const wchar_t* RegistryTypeName(DWORD type);

}  // namespace QuorvelSettings
