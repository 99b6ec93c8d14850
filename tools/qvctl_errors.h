// What a refused call means: the HRESULT in hex, its symbolic name and its message.
#pragma once

#include <windows.h>

#include <string>

namespace qvctl {

// Failure HRESULTs of the component that carry one of its own result codes.
constexpr int kComponentCodeBase = 0x200;
constexpr HRESULT ComponentFailure(int code) {
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, kComponentCodeBase + code);
}

// "0x8000FFFF E_UNEXPECTED: Catastrophic failure". Interface failures in the component's
// range are described by the component's result message; a positive value is read as a
// component result code where `positiveIsResult` says the method returns its codes so.
std::string DescribeHresult(HRESULT hr, bool positiveIsResult = false);

// The description of the error object the control's failed call left on this thread, taken
// (so cleared); empty when there is none, or it is not the control's (its GUID is not
// IID_IQuorvelSettingsCOMCtrl).
std::string TakeComponentReason();
// The refusal on standard error with a reason already taken; 1.
int ReportRefusalWithReason(const std::string& call, HRESULT hr, bool positiveIsResult, const std::string& reason);

// Prints "qvctl: <call> refused: <description>" (plus a hint where one helps) and returns 1.
// After a failed call of the control the description ends with the reason the control's
// error object gives (TakeComponentReason) in place of the HRESULT's generic meaning.
// With JSON output switched on, standard output also gets {"error": {...}} as the command's
// document, so a script reads the HRESULT of a refused command as it reads its answer.
int Refused(const std::string& call, HRESULT hr, bool positiveIsResult = false);

// Refused without the JSON document: for refusals a command carries inside its own document.
int ReportRefusal(const std::string& call, HRESULT hr, bool positiveIsResult = false);

void SetJsonRefusals(bool on);
bool JsonRefusals();

}  // namespace qvctl
