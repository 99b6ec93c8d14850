// Reading and writing the change-flag values (GetBinaryValue<0x0da> and
// SetBinaryValue<0x0da>).
#include "store/change_flags.h"

#include <sddl.h>

#include <cstdint>
#include <cstdio>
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

EResult ReadFlagValue(HKEY key, const wchar_t* valueName, SettingSelection& bits, bool* exact) {
    if (exact) *exact = false;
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
        if (exact) *exact = status == ERROR_SUCCESS && size == kFlagValueBytes && (buffer[27] & 0xFC) == 0;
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

namespace {

// NtQueryKey(KeyNameInformation): the full name of a key, whatever handle it was opened by.
using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kKeyNameInformation = 3;

// FNV-1a over the upper-cased name: registry names compare without regard to case.
uint64_t HashKeyName(HKEY key) {
    static const auto query = reinterpret_cast<NtQueryKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    uint64_t hash = 14695981039346656037ull;
    if (!query) return hash;
    union {
        ULONG length;  // KEY_NAME_INFORMATION: NameLength in bytes, then the name
        BYTE bytes[4 + 2 * 1024];
    } info{};
    ULONG got = 0;
    if (query(key, kKeyNameInformation, &info, sizeof(info), &got) != 0) return hash;  // one mutex for such keys
    const wchar_t* name = reinterpret_cast<const wchar_t*>(info.bytes + 4);
    const ULONG chars = (info.length < sizeof(info) - 4 ? info.length : sizeof(info) - 4) / 2;
    for (ULONG i = 0; i < chars; ++i) {
        const wchar_t c = name[i] >= L'a' && name[i] <= L'z' ? static_cast<wchar_t>(name[i] - 32) : name[i];
        hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
    }
    return hash;
}

// SYSTEM and Administrators: all access; everyone (services included): wait and release.
PSECURITY_DESCRIPTOR FlagMutexSecurity() {
    struct Descriptor {
        UniqueLocal block;
        Descriptor() {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)", SDDL_REVISION_1, &sd, nullptr))
                block.reset(sd);
        }
    };
    static const Descriptor descriptor;
    return descriptor.block.get();
}

}  // namespace

UniqueHandle OpenFlagMutex(HKEY key) {
    if (!key) return UniqueHandle();
    wchar_t name[64];
    _snwprintf(name, 64, L"Global\\QuorvelSettingsFlags-%016llX", static_cast<unsigned long long>(HashKeyName(key)));
    name[63] = L'\0';
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), FlagMutexSecurity(), FALSE};
    // Asks only for what waiting and releasing need, so a mutex another user created opens too.
    return UniqueHandle(CreateMutexExW(attributes.lpSecurityDescriptor ? &attributes : nullptr, name, 0,
                                       SYNCHRONIZE | MUTEX_MODIFY_STATE));
}

namespace {
// The flag mutex this thread holds through its outermost FlagLock. A typed read or write
// reaches SetModified with the lock already held; taking it again would cost one more wait
// and release, each a round trip to the server, for nothing.
thread_local HANDLE t_heldFlagMutex = nullptr;
}  // namespace

FlagLock::FlagLock(HANDLE mutex) : mutex_(mutex) {
    if (!mutex_) return;
    if (t_heldFlagMutex == mutex_) {
        held_ = nested_ = true;
        return;
    }
    const DWORD r = WaitForSingleObject(mutex_, kFlagLockWaitMs);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    if (held_) {
        outer_ = t_heldFlagMutex;
        t_heldFlagMutex = mutex_;
    }
}

FlagLock::~FlagLock() {
    if (!held_ || nested_) return;
    t_heldFlagMutex = outer_;
    ReleaseMutex(mutex_);
}

}  // namespace QuorvelSettings
