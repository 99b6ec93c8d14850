// Why a call of IQuorvelSettingsCOMCtrl failed, the COM way: every method's body runs inside
// ControlCall, and a failed call leaves an error object (SetErrorInfo) whose description is
// the diagnostic line the call reported on its thread, or the HRESULT's message when it
// reported none. Source: the class name; GUID: the interface's IID.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <utility>

#include "control/com_object.h"
#include "model/result.h"

namespace QuorvelSettings {

// Sets the error object of a call that failed with `hr`, whose diagnostics began at `mark`
// (DiagnosticMark), and returns `hr`. The object is a courtesy: the failure stands when the
// object cannot be made.
HRESULT FailedWithErrorInfo(HRESULT hr, uint64_t mark) noexcept;

// Runs the body of a method of the control inside ComBarrier. A call that succeeds pays one
// read of a thread-local slot; only a failed call builds the error object.
template <typename Body>
HRESULT ControlCall(Body&& body) noexcept {
    const uint64_t mark = DiagnosticMark();
    const HRESULT hr = ComBarrier(std::forward<Body>(body));
    return FAILED(hr) ? FailedWithErrorInfo(hr, mark) : hr;
}

// For IDispatch::Invoke: a method that failed (DISP_E_EXCEPTION) left its error object;
// its description and source go into `excepInfo` unless the call put some there already,
// so that a script host shows the reason (VBScript's Err.Description).
void CarryErrorInfo(HRESULT invokeResult, EXCEPINFO* excepInfo) noexcept;

}  // namespace QuorvelSettings
