#include "result.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <iterator>

#include "handles.h"

namespace QuorvelSettings {
namespace {

struct CodeMessage {
    int32_t code;
    const wchar_t* text;
};

constexpr CodeMessage kMessages[] = {
    {kResult_NoError, L"no error"},
    {kResult_OutOfMemory, L"out of memory"},
    {kResult_NullPointer, L"unexpected NULL pointer"},
    {kResult_CannotOpen, L"cannot open object"},
    {kResult_CannotRead, L"cannot read object"},
    {kResult_CannotWrite, L"cannot write to object"},
    {kResult_CannotRemove, L"cannot remove object"},
    {kResult_CannotDuplicate, L"cannot duplicate object"},
    {kResult_InvalidParameter, L"invalid parameter"},
    {kResult_AlreadyExists, L"object already exists"},
    {kResult_NotFound, L"object not found"},
    {kResult_Unavailable, L"unavailable object, function or feature"},
    {kResult_InvalidOperation, L"invalid operation in this context"},
    {kResult_InvalidConnection, L"invalid connection"},
    {kResult_NotConnectable, L"objet is not connectable"},
    {kResult_NotDuplicable, L"objet is not duplicable"},
    {kResult_NotDestroyable, L"objet is not destroyable"},
    {kResult_TimedOut, L"the operation timed out"},
    {kResult_OutOfBounds, L"argument is out of bounds"},
    {kResult_GenericError, L"generic error"},
    {kResult_SystemOrThirdParty, L"system or third party code error"},
    {kResult_Unreachable, L"the code section should not be reached"},
    {kResult_NotImplemented, L"this feature has not been implemented yet"},
    {kResult_NotSupported, L"this feature is not supported"},
    {kResult_UnknownSystemError, L"unknown system error"},
};

constexpr const wchar_t* kDiagnosticTexts[] = {
    // kBankBool ... kBankByteArray
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<bool>(enum EQuorvelSetting,bool &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<long>(enum EQuorvelSetting,long &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<float>(enum EQuorvelSetting,float &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<struct FloatCoupleArray>(enum "
    L"EQuorvelSetting,struct FloatCoupleArray &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<struct FloatArray>(enum "
    L"EQuorvelSetting,struct FloatArray &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<struct TcharArray>(enum "
    L"EQuorvelSetting,struct TcharArray &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<struct ShortStringArray>(enum "
    L"EQuorvelSetting,struct ShortStringArray &,bool)",
    L"enum EResult __cdecl QuorvelSettings::CSettingsBank::RWOperation<struct ByteArray>(enum "
    L"EQuorvelSetting,struct ByteArray &,bool)",
    // kGetFlagValue, kSetFlagValue
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::GetBinaryValue<0x0da>(struct HKEY__ "
    L"*,const unsigned short *,class std::bitset<218> &)",
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetBinaryValue<0x0da>(struct HKEY__ "
    L"*,const unsigned short *,const class std::bitset<218> &)",
    // kFlagValueNotBinary, kFlagQueryFailed, kFlagSetFailed
    L"Reg key type differs from REG_BINARY",
    L"RegQueryValueEx returned 0x%X",
    L"RegSetValueEx returned 0x%X",
    // kSetModifiedReadFailed, kSetModifiedResetMask, kSetModifiedWriteFailed
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when GetBinaryKey %s (error: %d) !",
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when GetBinaryKey %s reset mask (error: %d) !",
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetModified(enum EQuorvelSetting,bool): "
    L"Error when SetBinaryKey %s (error: %d) !",
    // kFlagLock, kFlagLockHeldElsewhere
    L"__cdecl QuorvelSettings::FlagLock::FlagLock(void *,struct QuorvelSettings::FlagLockBackoff *)",
    L"another process holds the flag mutex; flags of this key change unserialised for a while",
    // kGenerationTable, kGenerationTableUnavailable
    L"QuorvelSettings::GenerationTable::Shared",
    L"the shared generation table cannot be had (error %u); every read goes to the registry",
    // kJournal, kJournalUnavailable
    L"QuorvelSettings::Journal::Shared",
    L"the change journal cannot be had (error %u); changes are not entered",
    // kLoadTextWriteFailed, kSaveTextWriteFailed
    L"enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::LoadParametersFromKey(struct HKEY__ "
    L"*const ,class std::bitset<218>): Error on WriteSetting setting: %i Value: %s error: %i",
    L" Error on WriteSetting setting: %i Value: %s error: %i",
    // kSaveApplicationEnter, kSaveApplicationName, kSaveApplicationPath
    L"Enter CQuorvelSettingsStreamRegistry::SaveApplication() Save Application Name: %s",
    L"CQuorvelSettingsStreamRegistry::SaveApplication Save Application Name : %s",
    L"CQuorvelSettingsStreamRegistry::SaveApplication Save FullPathFileName : %s",
    // kLoadApplicationName ... kLoadFrontPath
    L"CQuorvelSettingsStreamRegistry::LoadApplication SetApplication: %s",
    L"CQuorvelSettingsStreamRegistry::LoadApplication Set FullPathFileName : %s",
    L"CQuorvelSettingsStreamRegistry::LoadAudioSessionApplication SetApplication: %s",
    L"CQuorvelSettingsStreamRegistry::LoadAudioSessionApplication Set FullPathFileName : %s",
    L"CQuorvelSettingsAppProfilRegistry::LoadFrontApplication SetApplication: %s",
    L"CQuorvelSettingsStreamRegistry::LoadFrontApplication Set FullPathFileName : %s",
    // kSetApplicationContextExit
    L"Exit CQuorvelSettingsCOMCtrl::SetApplicationContext : %s",
};
static_assert(std::size(kDiagnosticTexts) == static_cast<size_t>(DiagnosticText::kCount),
              "one text for every DiagnosticText, in its order");

// Buffers shared by every report; used only under the diagnostics lock.
struct DiagnosticsState {
    CriticalSection lock{0};
    wchar_t detail[512];
    wchar_t systemText[2048];
    wchar_t line[1024];
    wchar_t output[2048];
};

// Created on first use (thread-safe static initialisation: exactly once even when two
// threads report together), destroyed with the module.
DiagnosticsState& Diagnostics() {
    static DiagnosticsState state;
    return state;
}

// msvcrt's formatter: "%s" takes a wide string in wide formats, as every format of the
// component expects. The result is always terminated; a text that does not fit is cut.
void FormatInto(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args) {
    int written = _vsnwprintf(buffer, capacity - 1, format, args);
    if (written < 0 || static_cast<size_t>(written) >= capacity - 1) buffer[capacity - 1] = L'\0';
}

void FormatInto(wchar_t* buffer, size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(buffer, capacity, format, args);
    va_end(args);
}

// The count of lines reported on each thread, as the value of one TLS slot: reading it costs
// no lock and no allocation (the fast paths read it on every call), unlike a C++ thread_local,
// which this toolchain emulates through a locked lookup. The thread's last line itself is
// only touched on a report and after a failure, so a thread_local holds it.
class LineCountSlot {
public:
    LineCountSlot() : index_(TlsAlloc()) {}
    ~LineCountSlot() {
        if (index_ != TLS_OUT_OF_INDEXES) TlsFree(index_);
    }
    LineCountSlot(const LineCountSlot&) = delete;
    LineCountSlot& operator=(const LineCountSlot&) = delete;

    // TlsGetValue clears the last error on success; a mark between a failing system call and
    // its check must not.
    uint64_t Get() const {
        if (index_ == TLS_OUT_OF_INDEXES) return 0;
        const DWORD lastError = GetLastError();
        const auto value = reinterpret_cast<uintptr_t>(TlsGetValue(index_));
        SetLastError(lastError);
        return value;
    }
    void Increment() const {
        if (index_ == TLS_OUT_OF_INDEXES) return;
        const DWORD lastError = GetLastError();
        TlsSetValue(index_, reinterpret_cast<void*>(static_cast<uintptr_t>(Get() + 1)));
        SetLastError(lastError);
    }

private:
    DWORD index_;
};

const LineCountSlot& LineCount() {
    static const LineCountSlot slot;
    return slot;
}

thread_local wchar_t t_lastLine[1024];

void KeepThreadLine(const wchar_t* text) {
    wcsncpy(t_lastLine, text, std::size(t_lastLine) - 1);
    t_lastLine[std::size(t_lastLine) - 1] = L'\0';
    LineCount().Increment();
}

// Whether QUORVEL_TRACE switches the trace on: set, and not "0".
bool TraceSwitchedOn() {
    wchar_t value[8];
    const DWORD n = GetEnvironmentVariableW(L"QUORVEL_TRACE", value, static_cast<DWORD>(std::size(value)));
    if (n == 0) return false;              // not set, or empty
    if (n >= std::size(value)) return true;  // longer than the buffer: not "0"
    return std::wcscmp(value, L"0") != 0;
}

}  // namespace

void Trace(int level, const char* tag, const wchar_t* format, ...) {
    const DWORD lastError = GetLastError();  // a trace between a failing call and its check
    static const bool on = TraceSwitchedOn();
    if (on && format) {
        wchar_t text[1024];
        va_list args;
        va_start(args, format);
        FormatInto(text, std::size(text), format, args);
        va_end(args);
        wchar_t line[1100];
        FormatInto(line, std::size(line), L"%hs %d: %s\n", tag ? tag : "", level, text);
        OutputDebugStringW(line);
    }
    SetLastError(lastError);
}

const wchar_t* DiagnosticTextOf(DiagnosticText text) {
    const auto i = static_cast<size_t>(text);
    return i < std::size(kDiagnosticTexts) ? kDiagnosticTexts[i] : L"";
}

const wchar_t* ResultMessage(int32_t code) {
    for (const CodeMessage& m : kMessages)
        if (m.code == code) return m.text;
    return L"unknown error code";
}

EResult ReportError(const wchar_t* functionText, int32_t code, const wchar_t* detailFormat, ...) {
    // Read the last error before anything here can change it.
    const DWORD systemError = GetLastError();
    if (!functionText) functionText = L"";
    DiagnosticsState& d = Diagnostics();
    CriticalSectionLock guard(d.lock);
    if (detailFormat) {
        va_list args;
        va_start(args, detailFormat);
        FormatInto(d.detail, std::size(d.detail), detailFormat, args);
        va_end(args);
        FormatInto(d.line, std::size(d.line), L"Error %d in function %s: %s", code, functionText, d.detail);
    } else if (code == kResult_UnknownSystemError) {
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, systemError,
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), d.systemText,
                                 static_cast<DWORD>(std::size(d.systemText)), nullptr);
        if (n == 0) FormatInto(d.systemText, std::size(d.systemText), L"no system text for error %lu", systemError);
        FormatInto(d.line, std::size(d.line), L"System error %d in function %s: %s", static_cast<int>(systemError),
                   functionText, d.systemText);
    } else {
        FormatInto(d.line, std::size(d.line), L"Error %d (%s) in function %s", code, ResultMessage(code), functionText);
    }
    KeepThreadLine(d.line);
    FormatInto(d.output, std::size(d.output), L"%s\n", d.line);
    OutputDebugStringW(d.output);
    return static_cast<EResult>(code);
}

uint64_t DiagnosticMark() { return LineCount().Get(); }

const wchar_t* DiagnosticSince(uint64_t mark) { return LineCount().Get() != mark ? t_lastLine : nullptr; }

void NoteDiagnostic(const wchar_t* text) { KeepThreadLine(text ? text : L""); }

}  // namespace QuorvelSettings
