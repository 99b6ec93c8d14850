@echo off
rem Registers ZORPGSettingsIPC.dll from this folder.
rem   install.cmd          for the machine (run from an elevated prompt)
rem   install.cmd /user    for the current user (the class under HKEY_CURRENT_USER; the AppID
rem                        entries still go to HKEY_LOCAL_MACHINE, so this needs elevation too)
setlocal
set "dll=%~dp0ZORPGSettingsIPC.dll"
if not exist "%dll%" (
  echo install: %dll% is missing
  exit /b 1
)
if /i "%~1"=="/user" (
  regsvr32 /s /n /i:user "%dll%"
) else if "%~1"=="" (
  regsvr32 /s "%dll%"
) else (
  echo usage: install.cmd [/user]
  exit /b 2
)
if errorlevel 1 (
  echo install: registering %dll% failed; run this from an elevated prompt
  exit /b 1
)
echo registered %dll%
exit /b 0
