// Resource identifiers shared by ZORPGSettingsIPC.rc and the module code.
#pragma once

#define IDS_PROJNAME 100
#define IDR_APPID_SCRIPT 101
#define IDR_CONTROL_SCRIPT 108
