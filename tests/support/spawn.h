// Starting helper processes from tests and benchmarks: every one of them starts here.
#pragma once

#include <windows.h>

#include <string>

namespace qvtest {

// CreateProcessW with the given inheritance, creation flags and start-up information. Wine now
// and then refuses to start a process while the one before it is still being torn down, so a
// refusal is retried a few times before it counts; a final refusal is written to stderr with its
// error. On success `info` holds the new process and thread handles, which the caller owns.
bool StartProcess(const std::wstring& commandLine, bool inheritHandles, DWORD flags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& info);

// An environment variable of this process set to `value` (removed for null) for the
// lifetime of the object, so that the processes started meanwhile inherit it; the old
// value comes back afterwards.
class EnvironmentScope {
public:
    EnvironmentScope(const wchar_t* name, const wchar_t* value);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::wstring name_, old_;
    bool hadOld_ = false;
};

}  // namespace qvtest
