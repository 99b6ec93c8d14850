// The component's security: every key it creates carries exactly its three ACEs, a settings
// file it creates carries its one-entry protected DACL, client input reaches no other key and
// no other file, and no value a client passes appears in the debugger output.
#include <windows.h>
#include <wrl/client.h>
#include <aclapi.h>
#include <oleauto.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "model/handles.h"
#include "files/file_io.h"
#include "reliability_support.h"
#include "store/stream_store.h"
#include "tests/support/child.h"
#include "tests/support/com_client.h"
#include "tests/support/debug_output.h"

namespace reliabilitytest {
namespace {

using Microsoft::WRL::ComPtr;

UniqueBstr Bstr(const std::wstring& s) { return UniqueBstr(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))); }

// A one-dimensional SAFEARRAY of setting identifiers.
UniqueSafeArray Settings(const std::vector<LONG>& ids) {
    UniqueSafeArray a(SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(ids.size())));
    for (LONG i = 0; a && i < static_cast<LONG>(ids.size()); ++i) SafeArrayPutElement(a.get(), &i, const_cast<LONG*>(&ids[i]));
    return a;
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    UniqueLocal owned(text);
    return Narrow(text);
}

// Every key below (and including) `path`, relative to HKEY_LOCAL_MACHINE.
void CollectKeys(const std::wstring& path, std::vector<std::wstring>& out) {
    out.push_back(path);
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return;
    std::vector<std::wstring> children;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.push_back(name);
    }
    for (const std::wstring& c : children) CollectKeys(path + L"\\" + c, out);
}

// "" when the key's DACL is exactly the component's three entries, else what differs.
std::string CheckKeyAcl(const std::wstring& path) {
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return "cannot open";
    DWORD size = 0;
    RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> sd(size ? size : 1);
    if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd.data(), &size) != ERROR_SUCCESS) return "no descriptor";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || !present || !dacl) return "no DACL";
    const char* expected[] = {"S-1-5-4", "S-1-5-19", "S-1-5-32-544"};  // INTERACTIVE, LOCAL SERVICE, Administrators
    if (dacl->AceCount != 3) return std::to_string(dacl->AceCount) + " ACEs";
    for (DWORD i = 0; i < 3; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return "unreadable ACE";
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return "ACE " + std::to_string(i) + " is not access-allowed";
        const ACCESS_MASK wanted = i == 0 ? KEY_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER) : KEY_ALL_ACCESS;
        if (ace->Mask != wanted) return "ACE " + std::to_string(i) + " mask " + std::to_string(ace->Mask);
        const std::string sid = SidText(&ace->SidStart);
        if (sid != expected[i]) return "ACE " + std::to_string(i) + " for " + sid;
    }
    return {};
}

class Security : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        ASSERT_TRUE(qvtest::RegisterComponentDll());
        ASSERT_EQ(qvtest::CreateRegisteredControl(ctl.GetAddressOf()), S_OK);
    }
    QuorvelSettings::ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> ctl;
};

TEST_F(Security, EveryKeyTheComponentCreatesCarriesExactlyItsThreeAces) {
    // Keys of every kind: the root, the global profile, Applications and a profile in it,
    // VisibleInstances and a stream instance.
    CQuorvelSettingsStreamRegistry stream;
    ASSERT_EQ(stream.Register(0x5400, kQvSetD_Render, L"secure.exe"), kResult_NoError);
    EXPECT_EQ(ctl->SetFloatSetting(kQvSet_GainDBCenter, 1.5f), S_OK);
    EXPECT_EQ(ctl->SetApplicationContext(Bstr(L"game.exe").get()), S_OK);
    EXPECT_EQ(ctl->SetFloatSetting(kQvSet_GainDBCenter, 2.5f), S_OK);
    std::vector<std::wstring> keys;
    CollectKeys(RootKeyPath(), keys);
    EXPECT_GE(keys.size(), 6u);
    for (const std::wstring& k : keys) EXPECT_EQ(CheckKeyAcl(k), "") << Narrow(k);
    std::printf("[ figures  ] keys checked for their three ACEs: %zu\n", keys.size());
}

// The root and Applications are secured at every open, but only when they are the component's
// own: a DACL another party gave them stays, and one of an earlier version (INTERACTIVE with
// all access) becomes today's.
TEST_F(Security, AnExistingKeyKeepsAForeignDaclAndAnOldOneOfOursIsTightened) {
    struct Case {
        const char* what;
        const wchar_t* sddl;
        bool becomesOurs;
    };
    const Case cases[] = {{"foreign", L"D:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;WD)", false},
                          {"an earlier version's", L"D:(A;;KA;;;IU)(A;;KA;;;LS)(A;;KA;;;BA)", true}};
    const std::wstring root = RootKeyPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr));
        const UniqueLocal owner(sd);
        {
            UniqueHkey key;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY,
                                                   key.put()));
            ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd));
        }
        ComPtr<IQuorvelSettingsCOMCtrl> another;
        ASSERT_EQ(qvtest::CreateRegisteredControl(another.GetAddressOf()), S_OK);
        EXPECT_EQ(another->SetFloatSetting(kQvSet_GainDBCenter, 1.5f), S_OK);
        EXPECT_EQ(CheckKeyAcl(root) == "", c.becomesOurs) << CheckKeyAcl(root);
    }
}

TEST_F(Security, ASettingsFileItCreatesHasTheSharedDaclAndOnlyTheOwnerMayChangeIt) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"qv-security-" + std::to_wstring(GetCurrentProcessId()) + L".qsx";
    DeleteFileW(path.c_str());
    UniqueSafeArray selection = Settings({kQvSet_GainDBCenter});
    ASSERT_EQ(ctl->SaveParameters(Bstr(path).get(), selection.get()), S_OK);

    // The descriptor a new file is created with; read back from the disk where the system
    // keeps file descriptors (Wine turns a DACL into Unix mode bits and back).
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    UniqueLocal onDisk(sd);
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine) {
        std::printf("[ figures  ] Wine reads the file's DACL back with %u entries (from mode bits)\n",
                    dacl ? static_cast<unsigned>(dacl->AceCount) : 0u);
        sd = Files::CreateSharedFileSecurity();
        ASSERT_TRUE(sd);
        BOOL present = FALSE, defaulted = FALSE;
        ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    }
    UniqueLocal created(wine ? sd : nullptr);
    // The owner: the calling user.
    UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    BYTE userBuffer[256];
    DWORD got = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &got));
    EXPECT_EQ(SidText(owner), SidText(reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid));
    // Protected, one entry: Authenticated Users, read, write and delete, no WRITE_DAC nor WRITE_OWNER.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_TRUE(dacl);
    ASSERT_EQ(dacl->AceCount, 1u);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(SidText(&ace->SidStart), "S-1-5-11");
    EXPECT_EQ(ace->Mask, Files::kSharedFileAccess);
    EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u);
    DeleteFileW(path.c_str());
}

// Key names, relative to HKEY_LOCAL_MACHINE, of the maker's whole tree.
std::vector<std::wstring> MakerTree() {
    std::wstring root = RootKeyPath();
    root = root.substr(0, root.find(L'\\', std::wstring(L"Software\\").size()));  // Software\<maker>
    std::vector<std::wstring> keys;
    CollectKeys(root, keys);
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Security, NoClientInputReachesAnotherKeyOrAnotherFile) {
    float f = 0;
    ASSERT_EQ(ctl->GetFloatSetting(kQvSet_GainDBCenter, &f), S_OK);  // the global profile exists
    const std::vector<std::wstring> before = MakerTree();
    const std::vector<std::wstring> names = {
        L"..\\..\\Escaped", L"\\Escaped", L"Applications\\..\\Escaped", L"game.exe\\Escaped", L"\\\\?\\HKLM\\Escaped",
        L"..", L".", std::wstring(100000, L'\\'), L"GlobalProfilQSX\\x", L"VisibleInstances\\1",
    };
    int cases = 0;
    for (const std::wstring& n : names) {
        UniqueBstr b = Bstr(n);
        LONG count = 0;
        float energy = 0;
        const std::string row = Narrow(n.substr(0, 40));
        EXPECT_TRUE(FAILED(ctl->SetApplicationContext(b.get())) || (n == L".." || n == L".")) << row;
        ctl->GetNumberOfRenderStreamPerApp(b.get(), &count);
        ctl->GetNumberOfCaptureStreamPerApp(b.get(), &count);
        ctl->GetVUMeterEnergyPerApp(b.get(), kQvSet_VUMeterEnvergyFL, &energy);
        ctl->GetSourceAudioMaskPerApp(b.get(), &count);
        ctl->DeleteApplicationContext();
        cases += 6;
    }
    const std::vector<std::wstring> after = MakerTree();
    for (const std::wstring& k : after) {
        EXPECT_EQ(k.find(L"Escaped"), std::wstring::npos) << Narrow(k);
        if (std::find(before.begin(), before.end(), k) == before.end()) {
            // Only application profiles directly below Applications may appear ("." and "..").
            const std::wstring applications = std::wstring(RootKeyPath()) + L"\\Applications\\";
            EXPECT_EQ(k.compare(0, applications.size(), applications), 0) << Narrow(k);
            EXPECT_EQ(k.find(L'\\', applications.size()), std::wstring::npos) << Narrow(k);
        }
    }

    // Files: a save creates the named file and nothing else; bad paths create nothing.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qv-paths-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    UniqueSafeArray selection = Settings({kQvSet_GainDBCenter});
    EXPECT_EQ(ctl->SaveParameters(Bstr(folder + L"\\named.qsx").get(), selection.get()), S_OK);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"named.qsx"});
    const std::vector<std::wstring> badPaths = {folder + L"\\*.qsx", folder + L"\\a?.qsx", folder,
                                                folder + L"\\missing\\x.qsx", folder + L"\\" + std::wstring(100000, L'a'),
                                                L"", folder + L"\\named.qsx\\x"};
    for (const std::wstring& p : badPaths) {
        EXPECT_TRUE(FAILED(ctl->SaveParameters(Bstr(p).get(), selection.get()))) << Narrow(p.substr(0, 80));
        // The empty path is the one that loads: it resets the selection to the defaults.
        const HRESULT loaded = ctl->LoadParameters(Bstr(p).get(), selection.get());
        if (p.empty()) {
            EXPECT_EQ(loaded, S_OK);
        } else {
            EXPECT_TRUE(FAILED(loaded)) << Narrow(p.substr(0, 80));
        }
        cases += 2;
    }
    EXPECT_EQ(ctl->LoadParameters(Bstr(folder + L"\\named.qsx").get(), selection.get()), S_OK);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"named.qsx"});
    for (const std::wstring& n : FilesIn(folder)) DeleteFileW((folder + L"\\" + n).c_str());
    RemoveDirectoryW(folder.c_str());
    std::printf("[ figures  ] key and path cases: %d\n", cases);
}

// A client that passes distinctive values everywhere, also where the call fails.
constexpr const wchar_t* kMarker = L"QvMarker7731";
constexpr float kMarkerFloat = 12.3456f;  // within the range of GainDBCenter
constexpr LONG kMarkerLong = 77310731;

QV_CHILD(marker_client) {
    QuorvelSettings::ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> c;
    if (FAILED(qvtest::CreateRegisteredControl(c.GetAddressOf()))) return 3;
    c->SetFloatSetting(kQvSet_GainDBCenter, kMarkerFloat);
    c->SetLongSetting(kQvSet_PulsegridBarCount, kMarkerLong);
    c->SetFloatSetting(kQvSet_GainDBCenter, 1e30f);                     // out of range
    c->SetLongSetting(static_cast<EQuorvelSetting>(218), kMarkerLong);   // no such setting
    c->SetFloatSetting(kQvSet_PulsegridBarCount, kMarkerFloat);         // wrong type
    UniqueSafeArray strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
    for (LONG i = 0; i < 2; ++i) {
        UniqueBstr s = Bstr(std::wstring(kMarker) + std::to_wstring(i));
        SafeArrayPutElement(strings.get(), &i, s.get());
    }
    c->SetStringArraySetting(kQvSet_OutputDeviceNames, BShortStringArray{strings.get(), 2});
    c->SetStringArraySetting(kQvSet_GainDBCenter, BShortStringArray{strings.get(), 2});  // wrong type
    c->SetApplicationContext(Bstr(std::wstring(kMarker) + L"\\bad").get());
    c->GetNumberOfRenderStreamPerApp(Bstr(kMarker).get(), nullptr);
    c->SaveParameters(Bstr(std::wstring(L"Z:\\no\\such\\folder\\") + kMarker).get(), Settings({kQvSet_GainDBCenter}).get());
    return 0;
}

TEST_F(Security, NoValueAClientPassesIsLogged) {
    const qvtest::DebugRun run = qvtest::RunUnderDebugger(qvtest::ChildCommandLine(L"marker_client"), 60000);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string markers[] = {Narrow(kMarker), "12.345", "77310731", "4A0BF3B"};
    for (const std::string& line : run.lines)
        for (const std::string& m : markers) EXPECT_EQ(line.find(m), std::string::npos) << line;
    std::printf("[ figures  ] debugger lines checked: %zu\n", run.lines.size());
}

}  // namespace
}  // namespace reliabilitytest
