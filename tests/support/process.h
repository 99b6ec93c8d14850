// A child process with pipes on its standard streams, as a shell would start a tool.
// Every wait is bounded; a child still running at destruction is terminated by its handle.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/handles.h"

namespace qvtest {

struct ProcessResult {
    unsigned long exitCode = 0xdeadbeef;
    bool timedOut = false;
    unsigned long pid = 0;  // the child's process id
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `commandLine` (the program's path first). False when it cannot be started.
    // `shareErrorOutput`: the child writes to our standard error instead of a pipe, and err()
    // stays empty (under Wine a pipe there made each request and answer of a benchmark's child
    // about a millisecond slower).
    bool Start(const std::wstring& commandLine, bool shareErrorOutput = false);

    // Writes to the child's standard input (false when it could not be written whole);
    // CloseInput ends it (end of file for the child).
    bool Send(std::string_view text);
    void CloseInput();

    // Collects output until `done(out)` holds or `timeoutMs` passed; answers `done(out)`.
    bool WaitForOutput(const std::function<bool(const std::string&)>& done, unsigned long timeoutMs);

    // The next line of standard output that no ReadLine took yet, without its line end;
    // false when none is whole within `timeoutMs` or the output ended first.
    bool ReadLine(std::string& line, unsigned long timeoutMs);

    // Waits at most `timeoutMs` for the child to end (terminating it after that) and
    // returns its exit code and everything it wrote.
    ProcessResult Finish(unsigned long timeoutMs);

    const std::string& out() const { return out_; }
    unsigned long pid() const { return pid_; }
    const std::string& err() const { return err_; }

private:
    void Pump();
    bool Drain(HANDLE pipe, std::string& into);

    QuorvelSettings::UniqueHandle process_;
    QuorvelSettings::UniqueHandle input_, output_, error_;
    std::string out_, err_;
    size_t lineStart_ = 0;  // where the output not taken by ReadLine begins
    unsigned long pid_ = 0;
};

// Runs `commandLine` with `input` on its standard input and waits for it (bounded).
ProcessResult RunProcess(const std::wstring& commandLine, std::string_view input = {},
                         unsigned long timeoutMs = 120000);

// A command line from a program path and arguments, each quoted.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace qvtest
