@echo off
rem Unregisters ZORPGSettingsIPC.dll of this folder: uninstall.cmd [/user], as it was installed.
rem The settings under HKEY_LOCAL_MACHINE stay; delete them by hand if they should go too.
setlocal
set "dll=%~dp0ZORPGSettingsIPC.dll"
if /i "%~1"=="/user" (
  regsvr32 /s /u /n /i:user "%dll%"
) else if "%~1"=="" (
  regsvr32 /s /u "%dll%"
) else (
  echo usage: uninstall.cmd [/user]
  exit /b 2
)
if errorlevel 1 (
  echo uninstall: unregistering %dll% failed; run this from an elevated prompt
  exit /b 1
)
echo unregistered %dll%
exit /b 0
