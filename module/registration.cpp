#include "module/registration.h"

#include <oleauto.h>
#include <wrl/client.h>

#include "QuorvelSettingsIPC.h"
#include "control/com_object.h"
#include "control/type_library.h"
#include "model/handles.h"
#include "model/layout.h"
#include "model/result.h"
#include "module/module.h"

namespace QuorvelSettings {
namespace {

using Microsoft::WRL::ComPtr;

std::wstring GuidText(const GUID& guid, bool braces) {
    wchar_t text[40] = {};
    const int n = StringFromGUID2(guid, text, static_cast<int>(std::size(text)));  // with braces
    std::wstring s(text, n > 0 ? static_cast<size_t>(n - 1) : 0);
    if (!braces && s.size() >= 2) s = s.substr(1, s.size() - 2);
    return s;
}

std::wstring DoubleApostrophes(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(c);
        if (c == L'\'') out.push_back(L'\'');
    }
    return out;
}

// Type library versions appear in the registry in lowercase hexadecimal.
std::wstring HexText(unsigned value) {
    std::wstring text;
    do {
        text.insert(text.begin(), L"0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value);
    return text;
}

HRESULT LoadResourceText(HMODULE module, UINT id, std::wstring& text) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!info) return LastErrorHresult();
    HGLOBAL loaded = LoadResource(module, info);
    if (!loaded) return LastErrorHresult();
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, info);
    if (!bytes || size == 0 || size > INT_MAX) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), nullptr, 0);
    if (length <= 0) return LastErrorHresult();
    text.assign(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), text.data(), length);
    return S_OK;
}

template <typename Function>
Function Oleaut32Function(const char* name) {
    HMODULE oleaut32 = GetModuleHandleW(L"OLEAUT32.DLL");
    return oleaut32 ? reinterpret_cast<Function>(GetProcAddress(oleaut32, name)) : nullptr;
}

bool TypeLibraryKeyExists(HKEY root, const std::wstring& path) {
    UniqueHkey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

}  // namespace

std::vector<Registrar::Replacement> ModuleReplacements(const std::wstring& modulePath) {
    return {
        {L"APPID", GuidText(kAppId, true)},
        {L"LIBID", GuidText(LIBID_QuorvelSettingsIPCLib, false)},
        {L"CLSID_CTRL", GuidText(CLSID_QuorvelSettingsCOMCtrl, false)},
        {L"PRODUCTNAME", kProductName},
        {L"Module", DoubleApostrophes(modulePath)},
        {L"Module_Raw", modulePath},
    };
}

HRESULT RunRegistryResource(HMODULE module, UINT id, Registrar::Mode mode, bool perUser) {
    std::wstring path;
    HRESULT hr = ModulePath(module, path);
    if (FAILED(hr)) return hr;
    std::wstring script;
    hr = LoadResourceText(module, id, script);
    if (FAILED(hr)) return hr;
    Registrar::Target target;
    target.classesRootPerUser = perUser;
    return Registrar::RunScript(script, ModuleReplacements(path), mode, target);
}

HRESULT RegisterTypeLibrary(HMODULE module, bool perUser) {
    ComPtr<ITypeLib> library;
    std::wstring location;
    HRESULT hr = FindTypeLibrary(module, library, location);
    if (FAILED(hr)) return hr;

    UniqueBstr helpFile;
    hr = library->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.put());
    if (FAILED(hr)) return hr;
    std::wstring helpDirectory;
    if (helpFile && SysStringLen(helpFile.get()) > 0) {
        const std::wstring file(helpFile.get(), SysStringLen(helpFile.get()));
        const size_t slash = file.find_last_of(L"\\/");
        if (slash != std::wstring::npos) helpDirectory = file.substr(0, slash);
    }
    wchar_t* helpDirectoryArgument = helpDirectory.empty() ? nullptr : helpDirectory.data();

    using RegisterForUser = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
    if (perUser) {
        if (auto registerForUser = Oleaut32Function<RegisterForUser>("RegisterTypeLibForUser"))
            return registerForUser(library.Get(), location.data(), helpDirectoryArgument);
    }
    return RegisterTypeLib(library.Get(), location.data(), helpDirectoryArgument);
}

HRESULT UnregisterTypeLibrary(HMODULE module, bool perUser) {
    ComPtr<ITypeLib> library;
    std::wstring location;
    HRESULT hr = FindTypeLibrary(module, library, location);
    if (FAILED(hr)) return hr;

    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    const TLIBATTR attr = *attributes;
    library->ReleaseTLibAttr(attributes);

    using UnregisterForUser = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    UnregisterForUser unregisterForUser = perUser ? Oleaut32Function<UnregisterForUser>("UnRegisterTypeLibForUser") : nullptr;
    hr = unregisterForUser ? unregisterForUser(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind)
                           : UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
    if (SUCCEEDED(hr)) return hr;

    // The system answers an unregistered library with a failure of its own; removal of what is
    // already gone succeeds, as it does for the registrar's keys.
    const std::wstring key = L"TypeLib\\" + GuidText(attr.guid, true) + L"\\" + HexText(attr.wMajorVerNum) + L"." +
                             HexText(attr.wMinorVerNum);
    const bool registered = TypeLibraryKeyExists(HKEY_CLASSES_ROOT, key) ||
                            (perUser && TypeLibraryKeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + key));
    return registered ? hr : S_OK;
}

}  // namespace QuorvelSettings
