#include "qvctl_errors.h"

#include <cstdio>

#include <oleauto.h>
#include <wrl/client.h>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "model/result.h"
#include "qvctl_json.h"
#include "qvctl_text.h"

namespace qvctl {
namespace {

struct NamedHresult {
    HRESULT hr;
    const char* name;
    const char* meaning;  // for when the system has no message of its own
};

// The HRESULTs the control and COM hand a client, by the names their headers give them.
constexpr NamedHresult kNames[] = {
    {E_UNEXPECTED, "E_UNEXPECTED", "the component refused the call"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {E_NOINTERFACE, "E_NOINTERFACE", "no such interface"},
    {E_POINTER, "E_POINTER", "a pointer or record is not valid, or an array is too small"},
    {E_HANDLE, "E_HANDLE", "a handle is not valid"},
    {E_ABORT, "E_ABORT", "aborted"},
    {E_FAIL, "E_FAIL", "the call failed"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {TYPE_E_BUFFERTOOSMALL, "TYPE_E_BUFFERTOOSMALL", "the array is too small"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "the type library is not registered"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "not found in the type library"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the DLL does not serve this class"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM is not initialised"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "file not found"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND", "path not found"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND", "the DLL or one it needs was not found"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND", "the DLL lacks the entry point"},
};

std::string SystemMessage(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QuorvelSettings::UniqueLocal owner(buffer);
    if (!n || !buffer) return {};
    std::wstring text(buffer, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return Utf8(text);
}

std::string ComponentMessage(int code) {
    return "component result " + std::to_string(code) + ", " + Utf8(QuorvelSettings::ResultMessage(code));
}

}  // namespace

std::string TakeComponentReason() {
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
    GUID guid{};
    if (FAILED(info->GetGUID(&guid)) || !IsEqualGUID(guid, IID_IQuorvelSettingsCOMCtrl)) return {};
    BSTR description = nullptr;
    if (FAILED(info->GetDescription(&description))) return {};
    const QuorvelSettings::UniqueBstr owner(description);
    return Utf8(std::wstring_view(description ? description : L"", SysStringLen(description)));
}

namespace {

// DescribeHresult with the control's reason in place of the generic meaning.
std::string DescribeRefusal(HRESULT hr, bool positiveIsResult, const std::string& reason) {
    if (reason.empty() || !FAILED(hr)) return DescribeHresult(hr, positiveIsResult);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = hex;
    for (const NamedHresult& n : kNames)
        if (n.hr == hr) text += std::string(" ") + n.name;
    return text + ": " + reason;
}


}  // namespace

std::string DescribeHresult(HRESULT hr, bool positiveIsResult) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = hex;
    if (positiveIsResult && hr > 0) return text + " " + ComponentMessage(hr);
    if (HRESULT_FACILITY(hr) == FACILITY_ITF && FAILED(hr)) {
        const int code = HRESULT_CODE(hr) - kComponentCodeBase;
        if (code > 0 && code < 0x100) return text + " " + ComponentMessage(code);
    }
    // S_FALSE shares its value with ERROR_INVALID_FUNCTION; the system text would mislead.
    if (hr == S_FALSE) return text + " S_FALSE: the call succeeded without doing what was asked";
    const NamedHresult* named = nullptr;
    for (const NamedHresult& n : kNames)
        if (n.hr == hr) named = &n;
    if (named) text += std::string(" ") + named->name;
    std::string message = SystemMessage(hr);
    if (message.empty() && named) message = named->meaning;
    return message.empty() ? text : text + ": " + message;
}

namespace {
bool g_jsonRefusals = false;
}

void SetJsonRefusals(bool on) { g_jsonRefusals = on; }
bool JsonRefusals() { return g_jsonRefusals; }

int Refused(const std::string& call, HRESULT hr, bool positiveIsResult) {
    const std::string reason = FAILED(hr) ? TakeComponentReason() : std::string();
    if (g_jsonRefusals) Out("%s\n", json::Object().Raw("error", json::Refusal(call, hr, positiveIsResult, reason)).str().c_str());
    return ReportRefusalWithReason(call, hr, positiveIsResult, reason);
}

int ReportRefusal(const std::string& call, HRESULT hr, bool positiveIsResult) {
    return ReportRefusalWithReason(call, hr, positiveIsResult, FAILED(hr) ? TakeComponentReason() : std::string());
}

int ReportRefusalWithReason(const std::string& call, HRESULT hr, bool positiveIsResult, const std::string& reason) {
    Err("%s refused: %s\n", call.c_str(), DescribeRefusal(hr, positiveIsResult, reason).c_str());
    const bool arrayGetter = call.rfind("GetFlt", 0) == 0 || call.rfind("GetStringArray", 0) == 0 ||
                             call.rfind("GetByteArray", 0) == 0;
    if (arrayGetter && (hr == S_FALSE || hr == E_FAIL))
        Err("(the control has no value to give: an array setting never written in this profile holds none)\n");
    if (hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE)
        Err("the settings component is not registered here: run 'qvctl register' first\n");
    if (call.rfind("CoCreateInstance", 0) == 0)
        Err("'qvctl doctor' checks the class registration and the DLL it names, and says how to fix what is off\n");
    return 1;
}

}  // namespace qvctl
