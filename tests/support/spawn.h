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

}  // namespace qvtest
