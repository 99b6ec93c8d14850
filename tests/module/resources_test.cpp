// The DLL's resources as the system reads them: the version block, the project name, and the
// registrar scripts and the type library under their identifiers.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "dll_under_test.h"

using namespace qvtest;

namespace {

// The DLL mapped as data only: its resources without running any of its code.
class DataFile {
public:
    // A failed load leaves module_ null, which the test asserts on before it uses the handle.
    DataFile() : module_(LoadLibraryExW(ComponentDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataFile() {
        if (module_) FreeLibrary(module_);
    }
    // A copy would free the same module twice.
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace

TEST(Resources, VersionBlock) {
    const std::wstring path = ComponentDllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // The pointers fixed and text below lead into this block, so it has to stay alive and keep its
    // size while they are read.
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(1, 1)));       // 1.1
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(13796, 2)));   // .2.13796
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    const struct {
        const wchar_t* name;
        const char* value;
    } strings[] = {
        {L"FileVersion", "1.1.2.13796"},
        {L"ProductVersion", "1.1.2.13796"},
        {L"OriginalFilename", "ZORPGSettingsIPC.dll"},
        {L"InternalName", "ZORPGSettingsIPC.dll"},
    };
    for (const auto& s : strings) {
        wchar_t* text = nullptr;
        UINT chars = 0;
        // The string table is keyed by language and code page in hex: 0409 is US English, 04B0 is
        // 1200, Unicode.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &chars)) << Narrow(s.name);
        EXPECT_EQ(Narrow(text), s.value) << Narrow(s.name);
    }
}

TEST(Resources, ProjectNameScriptsAndTypeLibrary) {
    DataFile dll;
    ASSERT_TRUE(dll.get());
    wchar_t name[64] = {};
    // LoadStringW returns the number of characters copied, so 0 means the string is missing.
    ASSERT_GT(LoadStringW(dll.get(), 100, name, 64), 0);
    EXPECT_EQ(Narrow(name), "QuorvelSettingsIPC");

    const struct {
        const wchar_t* type;
        UINT id;
        const char* start;  // the first bytes of the resource
    } resources[] = {
        {L"REGISTRY", 101, "HKCR"},
        {L"REGISTRY", 108, "HKCR"},
        {L"TYPELIB", 1, "MSFT"},
    };
    for (const auto& r : resources) {
        SCOPED_TRACE(Narrow(r.type) + " " + std::to_string(r.id));
        // The numeric id travels in a pointer by way of MAKEINTRESOURCEW, while the custom type is
        // looked up by a real string.
        HRSRC info = FindResourceW(dll.get(), MAKEINTRESOURCEW(r.id), r.type);
        ASSERT_TRUE(info);
        const DWORD size = SizeofResource(dll.get(), info);
        // The pointer leads into the mapped module: there is nothing to free, but dll has to
        // outlive its use.
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(dll.get(), info)));
        ASSERT_TRUE(bytes);
        // Resource data carries no terminator, so the size has to cover the 4 bytes compared
        // below.
        ASSERT_GE(size, 4u);
        EXPECT_EQ(std::string(bytes, 4), r.start);
    }
}
