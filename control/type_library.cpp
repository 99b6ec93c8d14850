#include "control/type_library.h"

#include <wrl/client.h>

#include <string>

#include "QuorvelSettingsIPC.h"
#include "control/com_object.h"
#include "files/file_io.h"
#include "model/layout.h"
#include "model/result.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kTypeLibraryFileName = L"QuorvelSettingsIPC.tlb";

struct TypeLibraryCache {
    CriticalSection lock;
    ComPtr<ITypeLib> library;
    ComPtr<ITypeInfo> controlInfo;
};

TypeLibraryCache& Cache() {
    static TypeLibraryCache cache;
    return cache;
}

// The loader's form of `path`: the path itself, or from MAX_PATH characters on its short
// form, which names the same file.
std::wstring LoaderPath(const std::wstring& path) {
    if (path.size() < MAX_PATH) return path;
    const std::wstring openable = Files::OpenableForm(path);
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD n = GetShortPathNameW(openable.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (n == 0 || n >= shortPath.size()) return path;  // none, or too long for the loader anyway
    shortPath.resize(n);
    return shortPath;
}

// Only a library with our LIBID counts.
HRESULT LoadOurs(const std::wstring& path, ComPtr<ITypeLib>& library) {
    ComPtr<ITypeLib> candidate;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, candidate.GetAddressOf());
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = candidate->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    const bool ours = IsEqualGUID(attr->guid, LIBID_QuorvelSettingsIPCLib) != FALSE;
    candidate->ReleaseTLibAttr(attr);
    if (!ours) return TYPE_E_CANTLOADLIBRARY;
    library = std::move(candidate);
    return S_OK;
}

// Caller holds the cache lock.
HRESULT EnsureLibrary(TypeLibraryCache& cache) {
    if (cache.library) return S_OK;
    std::wstring location;
    return FindTypeLibrary(CurrentModule(), cache.library, location);
}

}  // namespace

HRESULT FindTypeLibrary(HMODULE module, ComPtr<ITypeLib>& library, std::wstring& location) {
    std::wstring modulePath;
    HRESULT hr = ModulePath(module, modulePath);
    if (FAILED(hr)) return hr;
    const size_t folderEnd = modulePath.find_last_of(L"\\/") + 1;
    const size_t dot = modulePath.find_last_of(L'.');
    const std::wstring withoutExtension =
        dot != std::wstring::npos && dot >= folderEnd ? modulePath.substr(0, dot) : modulePath;
    for (const std::wstring& candidate :
         {modulePath, withoutExtension + L".tlb", modulePath.substr(0, folderEnd) + kTypeLibraryFileName}) {
        std::wstring path = LoaderPath(candidate);
        hr = LoadOurs(path, library);
        if (SUCCEEDED(hr)) {
            location = std::move(path);
            return hr;
        }
    }
    return hr;
}

HRESULT LoadControlTypeLibrary(ITypeLib** library) {
    if (!library) return E_POINTER;
    *library = nullptr;
    return ComBarrier([&]() -> HRESULT {
        TypeLibraryCache& cache = Cache();
        CriticalSectionLock lock(cache.lock);
        HRESULT hr = EnsureLibrary(cache);
        if (FAILED(hr)) return hr;
        return cache.library.CopyTo(library);
    });
}

HRESULT ControlTypeInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return ComBarrier([&]() -> HRESULT {
        TypeLibraryCache& cache = Cache();
        CriticalSectionLock lock(cache.lock);
        if (!cache.controlInfo) {
            HRESULT hr = EnsureLibrary(cache);
            if (FAILED(hr)) return hr;
            ComPtr<ITypeInfo> found;
            hr = cache.library->GetTypeInfoOfGuid(IID_IQuorvelSettingsCOMCtrl, found.GetAddressOf());
            if (FAILED(hr)) return hr;
            // A dual interface is listed as its dispinterface; ITypeInfo::Invoke calls the
            // vtable through the interface part, reached with the implemented type -1.
            TYPEATTR* attr = nullptr;
            hr = found->GetTypeAttr(&attr);
            if (FAILED(hr)) return hr;
            const bool dispatchPart = attr->typekind == TKIND_DISPATCH;
            found->ReleaseTypeAttr(attr);
            if (dispatchPart) {
                HREFTYPE vtablePart = 0;
                ComPtr<ITypeInfo> vtableInfo;
                if (SUCCEEDED(found->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtablePart)) &&
                    SUCCEEDED(found->GetRefTypeInfo(vtablePart, vtableInfo.GetAddressOf())))
                    found = std::move(vtableInfo);
            }
            cache.controlInfo = std::move(found);
        }
        return cache.controlInfo.CopyTo(info);
    });
}

HRESULT FltCoupleRecordInfo(IRecordInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadControlTypeLibrary(library.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> record;
    hr = library->GetTypeInfoOfGuid(kFltCoupleRecordGuid, record.GetAddressOf());
    if (FAILED(hr)) return hr;
    return GetRecordInfoFromTypeInfo(record.Get(), info);
}

}  // namespace QuorvelSettings
