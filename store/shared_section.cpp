// Creating, opening and mapping the component's shared sections.
#include "store/shared_section.h"

#include <sddl.h>

#include <cstdio>
#include <iterator>

#include "model/layout.h"
#include "store/generation_table.h"

namespace QuorvelSettings {
namespace {

// That of the settings keys (store/registry_layout.h): LocalService and Administrators
// everything; INTERACTIVE everything but changing the DACL or the owner.
PSECURITY_DESCRIPTOR SectionSecurity() {
    struct Descriptor {
        UniqueLocal block;
        Descriptor() {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x3001F;;;IU)(A;;0xF001F;;;LS)(A;;0xF001F;;;BA)",
                                                                     SDDL_REVISION_1, &sd, nullptr))
                block.reset(sd);
        }
    };
    static const Descriptor descriptor;
    return descriptor.block.get();
}

}  // namespace

void SharedSectionName(const wchar_t* prefix, wchar_t* name, size_t capacity) {
    if (!capacity) return;
    // One section per tree and registry view: the tree lives in the 64-bit view.
    wchar_t path[512];
    _snwprintf(path, std::size(path), L"\\REGISTRY\\MACHINE\\%ls|64", RootKeyPath());
    path[std::size(path) - 1] = L'\0';
    _snwprintf(name, capacity, L"Global\\%ls-%016llX", prefix, static_cast<unsigned long long>(HashKeyPath(path)));
    name[capacity - 1] = L'\0';
}

SharedSection MapSharedSection(const wchar_t* name, DWORD bytes) {
    SharedSection s;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), SectionSecurity(), FALSE};
    s.section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, attributes.lpSecurityDescriptor ? &attributes : nullptr,
                                       PAGE_READWRITE, 0, bytes, name));
    if (!s.section) s.section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name));
    if (!s.section) {
        s.error = GetLastError();
        return s;
    }
    s.view = MapViewOfFile(s.section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
    if (!s.view) s.error = GetLastError();
    return s;
}

}  // namespace QuorvelSettings
