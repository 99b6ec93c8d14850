#include "tests/support/process.h"
#include "tests/support/spawn.h"

namespace qvtest {

using QuorvelSettings::UniqueHandle;

namespace {

// A pipe whose child end is inheritable and whose parent end is not.
bool MakePipe(UniqueHandle& parentEnd, UniqueHandle& childEnd, bool childReads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &sa, 1 << 16)) return false;
    parentEnd.reset(childReads ? write : read);
    childEnd.reset(childReads ? read : write);
    return SetHandleInformation(parentEnd.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 0xdead);
        WaitForSingleObject(process_.get(), 10000);
    }
}

bool ChildProcess::Start(const std::wstring& commandLine, bool shareErrorOutput) {
    UniqueHandle childIn, childOut, childErr;
    if (!MakePipe(input_, childIn, true) || !MakePipe(output_, childOut, false) ||
        (!shareErrorOutput && !MakePipe(error_, childErr, false)))
        return false;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn.get();
    si.hStdOutput = childOut.get();
    si.hStdError = shareErrorOutput ? GetStdHandle(STD_ERROR_HANDLE) : childErr.get();
    PROCESS_INFORMATION pi{};
    if (!qvtest::StartProcess(commandLine, true, CREATE_NO_WINDOW, si, pi)) return false;
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
    CloseHandle(pi.hThread);
    return true;
}

bool ChildProcess::Send(std::string_view text) {
    DWORD written = 0;
    return input_ && WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void ChildProcess::CloseInput() { input_.reset(); }

bool ChildProcess::Drain(HANDLE pipe, std::string& into) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // closed by the child
    while (available) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || !got) return false;
        into.append(buffer, got);
        available -= got;
    }
    return true;
}

void ChildProcess::Pump() {
    if (output_ && !Drain(output_.get(), out_)) output_.reset();
    if (error_ && !Drain(error_.get(), err_)) error_.reset();
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& done, unsigned long timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        Pump();
        if (done(out_)) return true;
        if (GetTickCount64() >= deadline || (!output_ && !error_)) return false;
        Sleep(10);
    }
}

bool ChildProcess::ReadLine(std::string& line, unsigned long timeoutMs) {
    size_t end = std::string::npos;
    const auto whole = [&](const std::string& out) { return (end = out.find('\n', lineStart_)) != std::string::npos; };
    if (!WaitForOutput(whole, timeoutMs)) return false;
    line.assign(out_, lineStart_, end - lineStart_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lineStart_ = end + 1;
    return true;
}

ProcessResult ChildProcess::Finish(unsigned long timeoutMs) {
    ProcessResult result;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (process_ && WaitForSingleObject(process_.get(), 10) == WAIT_TIMEOUT) {
        Pump();
        if (GetTickCount64() >= deadline) {
            result.timedOut = true;
            TerminateProcess(process_.get(), 0xdead);
            WaitForSingleObject(process_.get(), 10000);
            break;
        }
    }
    // The child is gone: whatever is left in the pipes is read now. A grandchild holding
    // a pipe open must not keep us here, so this pass is bounded too.
    const ULONGLONG drainDeadline = GetTickCount64() + 2000;
    while ((output_ || error_) && GetTickCount64() < drainDeadline) {
        Pump();
        Sleep(5);
    }
    if (process_) GetExitCodeProcess(process_.get(), &result.exitCode);
    result.pid = pid_;
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult RunProcess(const std::wstring& commandLine, std::string_view input, unsigned long timeoutMs) {
    ChildProcess child;
    if (!child.Start(commandLine)) return {};
    child.Send(input);
    child.CloseInput();
    return child.Finish(timeoutMs);
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring cmd = L"\"" + program + L"\"";
    for (const std::wstring& a : args) {
        cmd += L" \"";
        for (wchar_t c : a) {
            if (c == L'"') cmd += L'\\';
            cmd += c;
        }
        cmd += L"\"";
    }
    return cmd;
}

}  // namespace qvtest
