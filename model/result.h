// Result codes of every internal operation, their messages, and the debugger-output diagnostics.
#pragma once

#include <windows.h>

#include <cstdint>

enum EResult : int32_t {
    kResult_NoError = 0,
    kResult_OutOfMemory = 1,
    kResult_NullPointer = 2,
    kResult_CannotOpen = 3,
    kResult_CannotRead = 4,
    kResult_CannotWrite = 5,
    kResult_CannotRemove = 6,
    kResult_CannotDuplicate = 7,
    kResult_InvalidParameter = 8,
    kResult_AlreadyExists = 9,
    kResult_NotFound = 10,
    kResult_Unavailable = 11,
    kResult_InvalidOperation = 12,
    kResult_InvalidConnection = 13,
    kResult_NotConnectable = 14,
    kResult_NotDuplicable = 15,
    kResult_NotDestroyable = 16,
    kResult_TimedOut = 17,
    kResult_OutOfBounds = 18,
    kResult_GenericError = 22,
    kResult_SystemOrThirdParty = 23,
    kResult_Unreachable = 24,
    kResult_NotImplemented = 25,
    kResult_NotSupported = 26,
    kResult_UnknownSystemError = 27,
};

namespace QuorvelSettings {

// The calling thread's last error as an HRESULT, read at once after the call that failed
// (cleanup may overwrite it). A call that failed without setting one gives E_FAIL, never
// HRESULT_FROM_WIN32(0), which is S_OK.
inline HRESULT LastErrorHresult() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The fixed English message of a code; "unknown error code" for any other value.
const wchar_t* ResultMessage(int32_t code);

// Formats one line naming the code, its message (or the detail text) and the reporting
// function, sends it to the debugger output and returns `code`. kResult_UnknownSystemError
// without a detail reports the calling thread's last system error instead. Safe from any
// thread; long texts are cut, never overflowed.
EResult ReportError(const wchar_t* functionText, int32_t code, const wchar_t* detailFormat, ...);

// The calling thread's diagnostics, for error objects that say why a call failed. Every line
// ReportError sends is also kept as the thread's last line, and counted per thread. A caller
// takes a mark before an operation (one read of a thread-local slot, so a call that succeeds
// pays next to nothing) and, only when the operation failed, asks for the line reported since.
uint64_t DiagnosticMark();
// The thread's last line when one was reported (or noted) after `mark` was taken, else null.
// The text stays valid until the thread's next report or note.
const wchar_t* DiagnosticSince(uint64_t mark);
// Keeps `text` (cut to a line's length) as the thread's last line without sending it to the
// debugger output: a reason that is no error line of the component, such as a write refused
// by policy.
void NoteDiagnostic(const wchar_t* text);

// Developer trace, off by default. When the environment variable QUORVEL_TRACE is set to
// anything but "0" (read once, at the process's first trace), each call sends one line
// "<tag> <level>: <text>" to the debugger output; otherwise it formats nothing and writes
// nothing. Either way the calling thread's last error is left as it was. Safe from any
// thread; long texts are cut.
void Trace(int level, const char* tag, const wchar_t* format, ...);

// The fixed texts of the error lines and traces: the functions they name as reporters and
// their fixed formats, kept in one table (model/result.cpp).
enum class DiagnosticText : int {
    // The settings bank's reads and writes, by the type of the value (reporter names).
    kBankBool,
    kBankLong,
    kBankFloat,
    kBankFloatCoupleArray,
    kBankFloatArray,
    kBankText,
    kBankShortStringArray,
    kBankByteArray,
    // Change-flag values and the flag mutex.
    kGetFlagValue,         // reporter
    kSetFlagValue,         // reporter
    kFlagValueNotBinary,   // detail
    kFlagQueryFailed,      // detail format: the status
    kFlagSetFailed,        // detail format: the status
    kSetModifiedReadFailed,   // trace format: value name, result
    kSetModifiedResetMask,    // trace format: value name, result
    kSetModifiedWriteFailed,  // trace format: value name, result
    kFlagLock,             // reporter
    kFlagLockHeldElsewhere,  // detail
    // The shared generation table.
    kGenerationTable,             // reporter
    kGenerationTableUnavailable,  // detail format: the system error
    // The change journal.
    kJournal,             // reporter
    kJournalUnavailable,  // detail format: the system error
    // Copies between keys: trace formats taking the setting, the text and the result.
    kLoadTextWriteFailed,
    kSaveTextWriteFailed,
    // Hand-over records: trace formats taking a name or a path.
    kSaveApplicationEnter,
    kSaveApplicationName,
    kSaveApplicationPath,
    kLoadApplicationName,
    kLoadApplicationPath,
    kLoadAudioSessionName,
    kLoadAudioSessionPath,
    kLoadFrontName,
    kLoadFrontPath,
    // The control: trace format taking the application name.
    kSetApplicationContextExit,
    kCount
};
const wchar_t* DiagnosticTextOf(DiagnosticText text);

// The level and tag every trace call of the component passes.
constexpr int kTraceLevel = 4;
constexpr const char* kTraceTag = "Ostrevan";

}  // namespace QuorvelSettings
