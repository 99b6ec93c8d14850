// The named sections the processes of the component share (the generation table, the change
// journal): one of each per settings tree, in the Global\ namespace, with the DACL of the
// settings keys.
#pragma once

#include <windows.h>

#include <cstddef>

#include "model/handles.h"

namespace QuorvelSettings {

// "Global\<prefix>-<hash of the settings tree's name and registry view>".
void SharedSectionName(const wchar_t* prefix, wchar_t* name, size_t capacity);

struct SharedSection {
    UniqueHandle section;
    void* view = nullptr;  // the whole section, read and write; mapped for the process's life
    DWORD error = 0;       // why there is no view
};

// Creates the section (zero-filled) or opens the one another process created, and maps it.
// Creating a Global\ section takes SeCreateGlobalPrivilege; a process without it opens the
// one a service or an administrator's process created. Never a Local\ fallback: it would not
// be shared with processes in other sessions.
SharedSection MapSharedSection(const wchar_t* name, DWORD bytes);

}  // namespace QuorvelSettings
