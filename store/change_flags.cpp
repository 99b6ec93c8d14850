// Reading and writing the change-flag values (GetBinaryValue<0x0da> and
// SetBinaryValue<0x0da>).
#include "store/change_flags.h"

#include <cstring>

#include "model/handles.h"

namespace QuorvelSettings {
namespace {

constexpr const wchar_t* kGetBinaryValueText =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::GetBinaryValue<0x0da>(struct HKEY__ "
    L"*,const unsigned short *,class std::bitset<218> &)";
constexpr const wchar_t* kSetBinaryValueText =
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetBinaryValue<0x0da>(struct HKEY__ "
    L"*,const unsigned short *,const class std::bitset<218> &)";

constexpr int kFlagWords = kFlagValueBytes / 4;
static_assert(kFlagWords * 32 >= kSettingCount);

// A value longer than 28 bytes: Windows leaves the buffer undefined on ERROR_MORE_DATA, so
// read the whole value once more into a block of its size and keep its first 28 bytes.
LSTATUS QueryLongValue(HKEY key, const wchar_t* valueName, DWORD& type, DWORD size, uint8_t (&first)[kFlagValueBytes]) {
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 3 && status == ERROR_MORE_DATA; ++attempt) {
        HeapBlock<uint8_t> block;
        if (!block.allocate(size)) return ERROR_NOT_ENOUGH_MEMORY;
        DWORD got = size;
        status = RegQueryValueExW(key, valueName, nullptr, &type, block.get(), &got);
        if (status == ERROR_SUCCESS) {
            std::memset(first, 0, sizeof(first));
            std::memcpy(first, block.get(), got < kFlagValueBytes ? got : kFlagValueBytes);
        } else if (status == ERROR_MORE_DATA) {
            size = got;  // grew in between: try again with the new size
        }
    }
    return status;
}

}  // namespace

EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits) {
    uint8_t buffer[kFlagValueBytes] = {};
    DWORD type = REG_BINARY;
    DWORD size = kFlagValueBytes;
    LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, buffer, &size);
    if (status == ERROR_MORE_DATA && type == REG_BINARY) status = QueryLongValue(key, valueName, type, size, buffer);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (type != REG_BINARY)
            return ReportError(kGetBinaryValueText, kResult_InvalidParameter, L"Reg key type differs from REG_BINARY");
        bits.reset();
        for (int i = 0; i < kSettingCount; ++i) {
            const uint32_t word = static_cast<uint32_t>(buffer[(i / 32) * 4]) |
                                  static_cast<uint32_t>(buffer[(i / 32) * 4 + 1]) << 8 |
                                  static_cast<uint32_t>(buffer[(i / 32) * 4 + 2]) << 16 |
                                  static_cast<uint32_t>(buffer[(i / 32) * 4 + 3]) << 24;
            if (word >> (i % 32) & 1u) bits.set(i);
        }
        return kResult_NoError;
    }
    const EResult code = status == ERROR_FILE_NOT_FOUND ? kResult_NotFound
                         : status == ERROR_KEY_DELETED  ? kResult_Unavailable
                                                        : kResult_CannotRead;
    return ReportError(kGetBinaryValueText, code, L"RegQueryValueEx returned 0x%X", static_cast<unsigned>(status));
}

EResult WriteFlagValue(HKEY key, const wchar_t* valueName, const SettingSelection& bits) {
    uint8_t buffer[kFlagValueBytes] = {};
    for (int i = 0; i < kSettingCount; ++i) {
        if (bits.test(i)) buffer[(i / 32) * 4 + (i % 32) / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    const LSTATUS status = RegSetValueExW(key, valueName, 0, REG_BINARY, buffer, kFlagValueBytes);
    if (status == ERROR_SUCCESS) return kResult_NoError;
    const EResult code = status == ERROR_FILE_NOT_FOUND ? kResult_NotFound
                         : status == ERROR_KEY_DELETED  ? kResult_Unavailable
                                                        : kResult_CannotWrite;
    return ReportError(kSetBinaryValueText, code, L"RegSetValueEx returned 0x%X", static_cast<unsigned>(status));
}

const wchar_t* ControlFlagValueName(EQuorvelSettingDevice device) {
    switch (device) {
        case kQvSetD_Render: return kModifiedRenderValue;
        case kQvSetD_Capture: return kModifiedCaptureValue;
        default: return nullptr;
    }
}

}  // namespace QuorvelSettings
