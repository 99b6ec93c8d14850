// Self-registration pieces: the registrar scripts carried as "REGISTRY" resources, run with
// the module's replacement values, and the type library carried as the TYPELIB resource.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "module/registrar.h"

namespace QuorvelSettings {

// APPID, LIBID, CLSID_CTRL, PRODUCTNAME, Module (apostrophes doubled) and Module_Raw.
std::vector<Registrar::Replacement> ModuleReplacements(const std::wstring& modulePath);

// Runs the "REGISTRY" resource `id` of `module` with the module's replacements.
HRESULT RunRegistryResource(HMODULE module, UINT id, Registrar::Mode mode, bool perUser);

// Registers the module's type library with the place it was found as its location (the
// search of FindTypeLibrary: the module's TYPELIB resource, else a .tlb beside the module).
// Per user: RegisterTypeLibForUser when OLEAUT32 has it.
HRESULT RegisterTypeLibrary(HMODULE module, bool perUser);

// Removes the registration of the module's type library. A library that is not registered
// (any more) is nothing to remove.
HRESULT UnregisterTypeLibrary(HMODULE module, bool perUser);

}  // namespace QuorvelSettings
