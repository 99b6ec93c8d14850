// The small COM layer the component needs in place of a framework: the module lock count
// that objects and class objects share, and the HRESULT form of internal results.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <new>
#include <string>

#include "model/result.h"

namespace QuorvelSettings {

// Lock count of the module: every live object, every client reference to a class object
// beyond the module's own, every LockServer(TRUE). DllCanUnloadNow answers S_OK at 0.
void LockModule();
void UnlockModule();
long ModuleLockCount();

// A failing internal result as a failure HRESULT that still carries the code:
// MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200 + code). Success stays S_OK.
constexpr HRESULT ResultToFailureHresult(EResult r) {
    return r == kResult_NoError ? S_OK
                                : static_cast<HRESULT>(0x80000000u | (FACILITY_ITF << 16) | (0x200u + static_cast<unsigned>(r)));
}

// Runs the body of a COM method so that nothing thrown crosses the interface: an
// allocation failure becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Body>
HRESULT ComBarrier(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// A BSTR that names a key or a file holds one name: with a NUL inside it, the system would
// take only the part before the NUL, and the call would reach another key or file.
inline bool HasEmbeddedNul(BSTR text) {
    const UINT length = SysStringLen(text);
    return text && wcsnlen(text, length) != length;
}

// The module (DLL or executable) whose code is running: the DLL when linked into it.
HMODULE CurrentModule();

// The full path of `module`, whatever its length.
HRESULT ModulePath(HMODULE module, std::wstring& path);

}  // namespace QuorvelSettings
