// The built ZORPGSettingsIPC.dll as the module tests see it: loaded with LoadLibrary, its
// exports by name, and the identifiers its registration uses, in registry form.
#pragma once

#include <windows.h>

#include <string>

#include "QuorvelSettingsIPC.h"
#include "tests/support/com_client.h"

namespace qvtest {

inline const std::wstring kClsidText = L"{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}";
inline const std::wstring kLibidText = L"{D8A53890-33A5-4754-B168-D4836D854675}";
inline const std::wstring kAppIdText = L"{78F72667-1FAB-4136-96EB-BFC598177DE0}";

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllServerFn = HRESULT(STDAPICALLTYPE*)();
using DllInstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);

// The DLL loaded for the lifetime of the object (the loader shares it with COM's load).
class LoadedDll {
public:
    explicit LoadedDll(const std::wstring& path = ComponentDllPath()) : module_(LoadLibraryW(path.c_str())) {}
    ~LoadedDll() {
        if (module_) FreeLibrary(module_);
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    explicit operator bool() const { return module_ != nullptr; }
    template <typename Function>
    Function Export(const char* name) const {
        return module_ ? reinterpret_cast<Function>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_;
};

// Wide text for test messages (ASCII kept, anything else as '?').
inline std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

inline std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace qvtest
