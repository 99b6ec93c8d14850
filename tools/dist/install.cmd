@echo off
rem Registers ZORPGSettingsIPC.dll from this folder.
rem   install.cmd          for the machine (run from an elevated prompt)
rem   install.cmd /user    for the current user (the class under HKEY_CURRENT_USER; the AppID
rem                        entries still go to HKEY_LOCAL_MACHINE, so this needs elevation too)
rem Any folder name works (spaces, parentheses, ampersands, percent and exclamation signs,
rem non-ASCII): the script moves into its folder and names the DLL only through a FOR
rem variable, which no ( ) block, ampersand or second expansion can take apart. Wine's cmd
rem expands a folder's percent signs again, so the move fails there; run it from its folder.
setlocal DisableDelayedExpansion
pushd "%~dp0" 2>nul
if not exist "ZORPGSettingsIPC.dll" goto missing
set "options=/s"
if /i "%~1"=="/user" goto per_user
if "%~1"=="" goto register
echo usage: install.cmd [/user]
exit /b 2
:per_user
set "options=/s /n /i:user"
:register
for %%D in (.) do regsvr32 %options% "%%~fD\ZORPGSettingsIPC.dll"
set "code=%errorlevel%"
if "%code%"=="0" goto registered
call :meaning %code%
for %%D in (.) do echo install: registering "%%~fD\ZORPGSettingsIPC.dll" failed: regsvr32 exit code %code%, %meaning%
exit /b 1
:registered
for %%D in (.) do echo registered "%%~fD\ZORPGSettingsIPC.dll"
exit /b 0
:missing
echo install: ZORPGSettingsIPC.dll is not beside install.cmd
exit /b 1

rem regsvr32's exit codes, in words.
:meaning
set "meaning=an exit code regsvr32 does not document"
if "%~1"=="1" set "meaning=regsvr32 refused its command line"
if "%~1"=="2" set "meaning=COM could not be initialised"
if "%~1"=="3" set "meaning=the DLL could not be loaded: it is damaged or not 64-bit, or a DLL it needs is missing"
if "%~1"=="4" set "meaning=the DLL lacks its registration entry point: it is not this component's DLL"
if "%~1"=="5" set "meaning=the DLL's own registration failed, most often because the registry refused the write: run this from an elevated prompt"
exit /b 0
