#include "com_client.h"

#include <cstdio>

#include "child.h"
#include "spawn.h"
#include "model/handles.h"

namespace qvtest {

using QuorvelSettings::UniqueHandle;

std::wstring ComponentDllPath() { return BesideSelf(L"ZORPGSettingsIPC.dll"); }

bool RunProcess(const std::wstring& commandLine, unsigned long timeoutMs, unsigned long& exitCode) {
    exitCode = 0xdeadbeef;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!StartProcess(commandLine, false, 0, si, pi)) return false;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        std::fwprintf(stderr, L"%ls did not end within %lu ms\n", commandLine.c_str(), timeoutMs);
        TerminateProcess(process.get(), 0xdead);
        WaitForSingleObject(process.get(), 5000);
        return false;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return false;
    exitCode = code;
    return true;
}

bool RegisterComponentDll() {
    unsigned long exitCode = 0;
    return RunProcess(L"regsvr32.exe /s \"" + ComponentDllPath() + L"\"", 60000, exitCode) && exitCode == 0;
}

HRESULT CreateRegisteredControl(IQuorvelSettingsCOMCtrl** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelSettingsCOMCtrl,
                            reinterpret_cast<void**>(out));
}

}  // namespace qvtest
