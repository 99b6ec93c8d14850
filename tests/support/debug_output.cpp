#include "debug_output.h"

#include <windows.h>

#include "model/handles.h"
#include "spawn.h"

namespace qvtest {

using QuorvelSettings::UniqueHandle;

DebugRun RunUnderDebugger(const std::wstring& commandLine, unsigned long timeoutMs) {
    DebugRun run;
    std::wstring cmd = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!StartProcess(cmd, false, DEBUG_ONLY_THIS_PROCESS, si, pi)) return run;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DEBUG_EVENT ev{};
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !WaitForDebugEvent(&ev, static_cast<DWORD>(deadline - now))) {
            TerminateProcess(process.get(), 0xdead);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
                const size_t unit = info.fUnicode ? 2 : 1;
                std::string bytes(info.nDebugStringLength * unit, '\0');
                SIZE_T got = 0;
                ReadProcessMemory(process.get(), info.lpDebugStringData, bytes.data(), bytes.size(), &got);
                bytes.resize(got);
                std::string text;
                if (info.fUnicode) {
                    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                        wchar_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
                        if (!c) break;
                        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
                    }
                } else {
                    text.assign(bytes.c_str());
                }
                run.lines.push_back(text);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            default:
                break;
        }
        const bool exited = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) run.exitCode = ev.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (exited) break;
    }
    return run;
}

}  // namespace qvtest
