#include "control/error_info.h"

#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kErrorSource = L"QuorvelSettingsCOMCtrl";

struct PlainMessage {
    HRESULT hr;
    const wchar_t* text;
};

// The answers the control gives without a diagnostic line, in words a script shows as they
// are; Wine's system messages lack several of them.
constexpr PlainMessage kPlainMessages[] = {
    {E_UNEXPECTED, L"the component refused the call"},
    {E_POINTER, L"a pointer argument is null, or a record is not valid"},
    {E_INVALIDARG, L"an argument is not valid"},
    {E_OUTOFMEMORY, L"out of memory"},
    {E_ACCESSDENIED, L"access denied"},
    {E_FAIL, L"the call failed"},
    {TYPE_E_BUFFERTOOSMALL, L"the array is too small for the value"},
};

// The message of a failure HRESULT: a result code of the component carried in FACILITY_ITF
// (ResultToFailureHresult) by its result message, the plain messages above, else the
// system's text, else the number.
std::wstring HresultMessage(HRESULT hr) {
    const int code = static_cast<int>(HRESULT_CODE(hr)) - 0x200;
    if (HRESULT_FACILITY(hr) == FACILITY_ITF && code > 0 && code < 0x100)
        return ResultMessage(code);
    for (const PlainMessage& m : kPlainMessages)
        if (m.hr == hr) return m.text;
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const UniqueLocal owner(buffer);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (!text.empty()) return text;
    wchar_t number[32];
    std::swprintf(number, std::size(number), L"error 0x%08lX", static_cast<unsigned long>(hr));
    return number;
}

}  // namespace

HRESULT FailedWithErrorInfo(HRESULT hr, uint64_t mark) noexcept {
    try {
        const wchar_t* line = DiagnosticSince(mark);
        const std::wstring description = line ? std::wstring(line) : HresultMessage(hr);
        ComPtr<ICreateErrorInfo> create;
        if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return hr;
        create->SetGUID(IID_IQuorvelSettingsCOMCtrl);
        create->SetSource(const_cast<LPOLESTR>(kErrorSource));
        create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    } catch (...) {
        // No memory for the text: the failure is answered without its object.
    }
    return hr;
}

void CarryErrorInfo(HRESULT invokeResult, EXCEPINFO* excepInfo) noexcept {
    if (invokeResult != DISP_E_EXCEPTION || !excepInfo || excepInfo->bstrDescription) return;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return;
    info->GetDescription(&excepInfo->bstrDescription);
    if (!excepInfo->bstrSource) info->GetSource(&excepInfo->bstrSource);
}

}  // namespace QuorvelSettings
