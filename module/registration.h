// Self-registration pieces: the registrar scripts carried as "REGISTRY" resources, run with
// the module's replacement values, and the type library carried as the TYPELIB resource.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "module/registrar.h"

namespace QuorvelSettings {

// The module's full path. Paths of MAX_PATH characters or more are refused with
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), the value of STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT ModulePath(HMODULE module, std::wstring& path);

// APPID, LIBID, CLSID_CTRL, PRODUCTNAME, Module (apostrophes doubled) and Module_Raw.
std::vector<Registrar::Replacement> ModuleReplacements(const std::wstring& modulePath);

// Runs the "REGISTRY" resource `id` of `module` with the module's replacements.
HRESULT RunRegistryResource(HMODULE module, UINT id, Registrar::Mode mode, bool perUser);

// Registers the module's type library with the module as its location. The library comes
// from the module's TYPELIB resource, or from the .tlb file beside the module when the
// resource cannot be loaded. Per user: RegisterTypeLibForUser when OLEAUT32 has it.
HRESULT RegisterTypeLibrary(HMODULE module, bool perUser);

// Removes the registration of the module's type library. A library that is not registered
// (any more) is nothing to remove.
HRESULT UnregisterTypeLibrary(HMODULE module, bool perUser);

}  // namespace QuorvelSettings
