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

}  // namespace qvtest
