// The raw registry calls of a flagged scalar's read and write, as the layout defines them: the
// floors the store and COM benchmarks share.
#pragma once

#include <windows.h>

namespace qvbench {

// The read-modify-write of one setting's bit in a flag value: raised or cleared.
inline void RawFlag(HKEY key, int setting, const wchar_t* flagValue, bool raise) {
    BYTE flags[28] = {};
    DWORD type = REG_BINARY, size = sizeof(flags);
    RegQueryValueExW(key, flagValue, nullptr, &type, flags, &size);
    const BYTE bit = static_cast<BYTE>(1u << (setting % 8));
    if (raise)
        flags[setting / 8] |= bit;
    else
        flags[setting / 8] &= static_cast<BYTE>(~bit);
    RegSetValueExW(key, flagValue, 0, REG_BINARY, flags, sizeof(flags));
}

// A scalar write of a flagged setting: the value, then the read-modify-write of its flag.
inline void RawWriteScalar(HKEY key, const wchar_t* valueName, DWORD bits, int setting, const wchar_t* flagValue) {
    RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
    RawFlag(key, setting, flagValue, true);
}

// A scalar read of a flagged setting: the value, then the flag read-modify-write.
inline DWORD RawReadScalar(HKEY key, const wchar_t* valueName, int setting, const wchar_t* flagValue) {
    DWORD bits = 0, type = 0, size = 4;
    RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&bits), &size);
    RawFlag(key, setting, flagValue, false);
    return bits;
}

}  // namespace qvbench
