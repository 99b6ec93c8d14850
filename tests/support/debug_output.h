// Runs a process under the debugger API and collects what it sends to the debugger output.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct DebugRun {
    unsigned long exitCode = 0xdeadbeef;
    std::vector<std::string> lines;  // one entry per OutputDebugString call
};

// Starts `commandLine` with DEBUG_ONLY_THIS_PROCESS and waits (at most `timeoutMs`) for it to end.
DebugRun RunUnderDebugger(const std::wstring& commandLine, unsigned long timeoutMs = 30000);

}  // namespace qvtest
