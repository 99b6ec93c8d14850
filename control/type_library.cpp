#include "control/type_library.h"

#include <wrl/client.h>

#include <mutex>
#include <string>

#include "QuorvelSettingsIPC.h"
#include "control/com_object.h"
#include "model/layout.h"
#include "model/result.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kTypeLibraryFileName = L"QuorvelSettingsIPC.tlb";

struct TypeLibraryCache {
    std::mutex mutex;
    ComPtr<ITypeLib> library;
    ComPtr<ITypeInfo> controlInfo;
};

TypeLibraryCache& Cache() {
    static TypeLibraryCache cache;
    return cache;
}

HRESULT ModulePath(std::wstring& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(CurrentModule(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return LastErrorHresult();
        if (n < path.size()) {
            path.resize(n);
            return S_OK;
        }
        path.resize(path.size() * 2);
    }
}

// Only a library with our LIBID counts: a host executable may carry a library of its own.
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

// Caller holds the cache mutex. The files are looked for where registration looks (the
// module's path with the extension .tlb), then under the library's own file name.
HRESULT EnsureLibrary(TypeLibraryCache& cache) {
    if (cache.library) return S_OK;
    std::wstring modulePath;
    HRESULT hr = ModulePath(modulePath);
    if (FAILED(hr)) return hr;
    hr = LoadOurs(modulePath, cache.library);
    if (SUCCEEDED(hr)) return hr;
    const size_t folderEnd = modulePath.find_last_of(L"\\/") + 1;
    const size_t dot = modulePath.find_last_of(L'.');
    const std::wstring withoutExtension =
        dot != std::wstring::npos && dot >= folderEnd ? modulePath.substr(0, dot) : modulePath;
    hr = LoadOurs(withoutExtension + L".tlb", cache.library);
    if (SUCCEEDED(hr)) return hr;
    return LoadOurs(modulePath.substr(0, folderEnd) + kTypeLibraryFileName, cache.library);
}

}  // namespace

HRESULT LoadControlTypeLibrary(ITypeLib** library) {
    if (!library) return E_POINTER;
    *library = nullptr;
    return ComBarrier([&]() -> HRESULT {
        TypeLibraryCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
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
        std::lock_guard<std::mutex> lock(cache.mutex);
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
