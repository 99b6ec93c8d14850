// gtest entry point, plus the child routines of cross-process tests (see child.h).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <map>

#include "child.h"

namespace qvtest {
namespace {
std::map<std::wstring, ChildRoutine>& Routines() {
    static std::map<std::wstring, ChildRoutine> routines;
    return routines;
}
}  // namespace

ChildRegistration::ChildRegistration(const wchar_t* name, ChildRoutine routine) { Routines()[name] = routine; }

std::wstring SelfPath() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, n);
}

std::wstring BesideSelf(const std::wstring& fileName) {
    std::wstring self = SelfPath();
    return self.substr(0, self.find_last_of(L"\\/") + 1) + fileName;
}

std::wstring ChildCommandLine(const std::wstring& name, const std::vector<std::wstring>& args) {
    std::wstring cmd = L"\"" + SelfPath() + L"\" --child " + name;
    for (const std::wstring& a : args) cmd += L" \"" + a + L"\"";
    return cmd;
}

}  // namespace qvtest

int main(int argc, char** argv) {
    int wargc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv && wargc >= 3 && std::wstring(wargv[1]) == L"--child") {
        auto it = qvtest::Routines().find(wargv[2]);
        if (it == qvtest::Routines().end()) return 97;
        std::vector<std::wstring> args(wargv + 3, wargv + wargc);
        LocalFree(wargv);
        return it->second(args);
    }
    if (wargv) LocalFree(wargv);
    // Unattended runs: no error dialogs from Wine or the CRT.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
