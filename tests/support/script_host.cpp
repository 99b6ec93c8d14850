#include "tests/support/script_host.h"

#include "model/handles.h"
#include "spawn.h"

namespace qvtest {

using QuorvelSettings::UniqueFile;
using QuorvelSettings::UniqueHandle;

TempFolder::TempFolder(const wchar_t* prefix) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    RemoveDirectoryW(path_.c_str());
}

std::wstring TempFolder::File(const wchar_t* name) {
    files_.push_back(path_ + L"\\" + name);
    return files_.back();
}

bool WriteTextFile(const std::wstring& path, const std::string& text) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string ReadTextFile(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

bool RunWithOutput(const std::wstring& commandLine, const std::wstring& out, const std::wstring& err,
                   unsigned long timeoutMs, DWORD& exitCode) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueFile outFile(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueFile errFile(CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!outFile || !errFile) return false;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outFile.get();
    si.hStdError = errFile.get();
    PROCESS_INFORMATION pi{};
    if (!StartProcess(commandLine, true, CREATE_NO_WINDOW, si, pi)) return false;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 0xdead);
        WaitForSingleObject(process.get(), 5000);
        return false;
    }
    return GetExitCodeProcess(process.get(), &exitCode) != FALSE;
}

ScriptRun RunScript(const std::string& text) {
    TempFolder folder(L"qv_script_");
    const std::wstring script = folder.File(L"script.vbs");
    const std::wstring out = folder.File(L"out.txt");
    const std::wstring err = folder.File(L"err.txt");
    ScriptRun run;
    if (!WriteTextFile(script, text)) return run;
    run.ended = RunWithOutput(L"cscript.exe //nologo \"" + script + L"\"", out, err, 120000, run.exitCode);
    run.output = ReadTextFile(out);
    run.errors = ReadTextFile(err);
    return run;
}

ScriptRun RunScriptWithControl(const std::string& creation, const std::string& body) {
    return RunScript("On Error Resume Next\r\n"
                     "Set o = " + creation + "\r\n"
                     "If Err.Number <> 0 Then\r\n"
                     "    WScript.Echo \"create-error=\" & Hex(Err.Number)\r\n"
                     "    WScript.Quit 1\r\n"
                     "End If\r\n" + body);
}

}  // namespace qvtest
