// Clients of the real component: registration of build/bin/ZORPGSettingsIPC.dll with the
// system's regsvr32 and creation of the control through COM, the way applications do it.
#pragma once

#include <windows.h>

#include <string>

#include "QuorvelSettingsIPC.h"

namespace qvtest {

// Path of ZORPGSettingsIPC.dll beside the running test executable.
std::wstring ComponentDllPath();

// Runs `commandLine` as a child process and waits at most `timeoutMs` for it to end; a child
// still running then is terminated. True when it ran and ended in time, with its exit code in
// `exitCode`; otherwise the reason is written to stderr.
bool RunProcess(const std::wstring& commandLine, unsigned long timeoutMs, unsigned long& exitCode);

// Registers the component per machine: `regsvr32 /s` on ComponentDllPath(), waited for at most
// 60 s. True when regsvr32 reported success.
bool RegisterComponentDll();

// CoCreateInstance of QuorvelSettingsCOMCtrl in-process, asking for IQuorvelSettingsCOMCtrl.
// The calling thread must have initialised COM.
HRESULT CreateRegisteredControl(IQuorvelSettingsCOMCtrl** out);

}  // namespace qvtest
