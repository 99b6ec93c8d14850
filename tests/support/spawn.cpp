#include "spawn.h"

#include <cstdio>

namespace qvtest {

bool StartProcess(const std::wstring& commandLine, bool inheritHandles, DWORD flags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& info) {
    constexpr int kAttempts = 5;
    DWORD error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        info = {};
        std::wstring line = commandLine;  // CreateProcessW may write into its command line
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, flags, nullptr,
                           nullptr, &startup, &info))
            return true;
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;  // retrying cannot help
        Sleep(100 * (attempt + 1));
    }
    std::fwprintf(stderr, L"could not start %ls: error %lu\n", commandLine.c_str(), error);
    info = {};
    return false;
}

EnvironmentScope::EnvironmentScope(const wchar_t* name, const wchar_t* value) : name_(name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n) {
        old_.resize(n);
        old_.resize(GetEnvironmentVariableW(name, old_.data(), n));
        hadOld_ = true;
    }
    SetEnvironmentVariableW(name, value);
}

EnvironmentScope::~EnvironmentScope() { SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

}  // namespace qvtest
