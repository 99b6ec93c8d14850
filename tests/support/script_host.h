// Running a stock program (Wine's script host, regsvr32) from a test: a private temporary
// folder for its files, and a bounded run with its output captured in files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qvtest {

// A private temporary folder, removed with the files handed out by File() at the end of the scope.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* prefix = L"qv_test_");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::wstring File(const wchar_t* name);

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

bool WriteTextFile(const std::wstring& path, const std::string& text);
std::string ReadTextFile(const std::wstring& path);

// Runs `commandLine` with its standard output and error in the files `out` and `err`; waits
// at most `timeoutMs`, then ends the process. False when it could not start or timed out.
bool RunWithOutput(const std::wstring& commandLine, const std::wstring& out, const std::wstring& err,
                   unsigned long timeoutMs, DWORD& exitCode);

// What a run of Wine's script host left.
struct ScriptRun {
    bool ended = false;  // within the bound
    DWORD exitCode = 0xdeadbeef;
    std::string output, errors;
};

// Runs the VBScript `text` with cscript, waiting at most two minutes.
ScriptRun RunScript(const std::string& text);
// The same for `body` after a prologue that creates the control as `o` with `creation` (a
// GetObject or CreateObject expression) and quits with "create-error=<hex>" when it cannot.
// Errors do not stop the script.
ScriptRun RunScriptWithControl(const std::string& creation, const std::string& body);

}  // namespace qvtest
