// Saving and reading settings files: the bytes on disk, failures that must leave the old
// file whole, interrupted saves, and the security of a file created anew.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <random>

#include "files/file_io.h"
#include "helpers.h"
#include "tests/support/child.h"
#include "tests/support/spawn.h"

using namespace QuorvelSettings;
using namespace qvfiles;

namespace {

std::string SavedBytes(const CSettingsBank& bank) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"s.qsx");
    EXPECT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    return ReadBytes(path);
}

// Every file of the folder but `keep` (temporary and backup files left behind).
std::vector<std::wstring> Leftovers(const ScratchFolder& folder, const std::wstring& keep) {
    std::vector<std::wstring> names;
    for (const std::wstring& n : folder.Names())
        if (n != keep) names.push_back(n);
    return names;
}

// Two banks whose files differ in size, so that a mix of the two shows.
void BankA(CSettingsBank& bank) {
    SetText(bank, kQvSet_SavedApplicationName, L"first.exe");
    SetLong(bank, kQvSet_ReverbId, 1);
}
void BankB(CSettingsBank& bank) {
    SetText(bank, kQvSet_SavedApplicationName, L"second, and longer.exe");
    SetFloat(bank, kQvSet_SourceGainDB, -12.5f);
}

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"<none>";
    std::wstring s = text;
    LocalFree(text);
    return s;
}

std::wstring CurrentUser() {
    HANDLE token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD bytes = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::string buffer(bytes, '\0');
    GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes);
    CloseHandle(token);
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// The checks a new settings file's descriptor must pass.
void ExpectSharedDescriptor(PSECURITY_DESCRIPTOR sd) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);

    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_EQ(SidText(owner), CurrentUser());
    ASSERT_TRUE(GetSecurityDescriptorGroup(sd, &group, &defaulted));
    EXPECT_EQ(group, nullptr);  // no primary group
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted));
    EXPECT_FALSE(present);

    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(SidText(&ace->SidStart), L"S-1-5-11");  // Authenticated Users
    const ACCESS_MASK mask = ace->Mask;
    EXPECT_EQ(mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE), FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    EXPECT_TRUE(mask & DELETE);  // others can replace the file with their own save
    EXPECT_EQ(mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u);  // only the owner changes permissions
}

}  // namespace

TEST(QsxSave, LinesEndWithCrLfAndTheFileWithAZeroByte) {
    CSettingsBank bank;
    BankA(bank);
    const std::string bytes = SavedBytes(bank);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\r\n\0", 3));
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ASSERT_EQ(bytes[i - 1], '\r') << i;
        }
    EXPECT_EQ(bytes.find('\0'), bytes.size() - 1);
}

TEST(QsxSave, NullEmptyOrUnopenablePath) {
    CSettingsBank bank;
    EXPECT_EQ(SaveQsxFile(bank, nullptr, AllSettings()), kResult_CannotOpen);
    EXPECT_EQ(SaveQsxFile(bank, L"", AllSettings()), kResult_CannotOpen);
    ScratchFolder folder;
    EXPECT_EQ(SaveQsxFile(bank, folder.Path().c_str(), AllSettings()), kResult_CannotOpen);  // a folder
    EXPECT_EQ(SaveQsxFile(bank, folder.File(L"missing\\x.qsx").c_str(), AllSettings()), kResult_CannotOpen);
    EXPECT_TRUE(folder.Names().empty());
}

TEST(QsxSave, ReplacesTheOldFileWhole) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"settings.qsx");
    WriteBytes(path, std::string(100000, 'o'));  // longer than the new content
    CSettingsBank bank;
    BankA(bank);
    ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    EXPECT_EQ(ReadBytes(path), SavedBytes(bank));
    EXPECT_TRUE(Leftovers(folder, L"settings.qsx").empty());
}

TEST(QsxSave, RelativePathSavesBesideTheWorkingFolder) {
    ScratchFolder folder;
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    CSettingsBank bank;
    const EResult r = SaveQsxFile(bank, L"relative.qsx", AllSettings());
    SetCurrentDirectoryW(previous);
    ASSERT_EQ(r, kResult_NoError);
    EXPECT_EQ(folder.Names(), std::vector<std::wstring>{L"relative.qsx"});
}

// A folder holding an old settings file, and a second bank whose save must not reach it.
struct OldFile {
    explicit OldFile(const wchar_t* file) : name(file), path(folder.File(file)) {
        BankA(a);
        BankB(b);
        EXPECT_EQ(SaveQsxFile(a, path.c_str(), AllSettings()), kResult_NoError);
        old = ReadBytes(path);
    }
    EResult SaveOther() { return SaveQsxFile(b, path.c_str(), AllSettings()); }
    // The old file byte for byte, and nothing else left in the folder.
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(path), old);
        EXPECT_TRUE(Leftovers(folder, name).empty());
    }
    ScratchFolder folder;  // first: the members below use it
    std::wstring name, path;
    CSettingsBank a, b;
    std::string old;
};

TEST(QsxSave, TargetHeldWithoutDeleteSharingKeepsTheOldFile) {
    OldFile f(L"held.qsx");
    HANDLE h = CreateFileW(f.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(f.SaveOther(), kResult_CannotWrite);
    CloseHandle(h);
    f.ExpectUntouched();
}

TEST(QsxSave, ReadOnlyTargetKeepsTheOldFile) {
    OldFile f(L"ro.qsx");
    ASSERT_TRUE(SetFileAttributesW(f.path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(f.SaveOther(), kResult_CannotWrite);
    SetFileAttributesW(f.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    f.ExpectUntouched();
}

// Saves two alternating banks to the path given, without end: the parent kills it.
QV_CHILD(save_forever) {
    CSettingsBank a, b;
    BankA(a);
    BankB(b);
    const std::wstring big(1 << 20, L'z');  // a megabyte of text makes every save take a while
    SetText(a, kQvSet_SavedFullPathFileName, big);
    SetText(b, kQvSet_SavedFullPathFileName, big + L"!");
    for (unsigned n = 0;; ++n)
        if (SaveQsxFile(n % 2 ? b : a, args.at(0).c_str(), AllSettings()) != kResult_NoError) return 1;
}

TEST(QsxSave, InterruptedSavesLeaveAWholeFile) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"killed.qsx");
    CSettingsBank a, b;
    BankA(a);
    BankB(b);
    const std::wstring big(1 << 20, L'z');
    SetText(a, kQvSet_SavedFullPathFileName, big);
    SetText(b, kQvSet_SavedFullPathFileName, big + L"!");
    const std::string fileA = SavedBytes(a), fileB = SavedBytes(b);
    WriteBytes(path, fileA);

    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        std::wstring cmd = qvtest::ChildCommandLine(L"save_forever", {path});
        STARTUPINFOW si{sizeof(si)};
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(qvtest::StartProcess(cmd, false, 0, si, pi));
        Sleep(150 + random() % 400);
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 10000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, 9u) << "the child stopped by itself";
        const std::string now = ReadBytes(path);
        EXPECT_TRUE(now == fileA || now == fileB) << "round " << round << ": " << now.size() << " bytes";
    }
}

// A new file is created with the shared descriptor. What is checked is the descriptor itself:
// Wine keeps no DACL of a file (it maps it to Unix mode bits and makes up a descriptor from
// them on reading), so the file's own descriptor cannot be read back here.
TEST(QsxSave, SharedDescriptorOfNewFiles) {
    PSECURITY_DESCRIPTOR built = Files::CreateSharedFileSecurity();
    ASSERT_NE(built, nullptr);
    ExpectSharedDescriptor(built);
    LocalFree(built);
}

TEST(QsxSave, OldFileKeepsItsSecurity) {
    // A protected DACL passes whole; an unprotected one keeps its own entries and takes the
    // inherited ones from the folder again. (Under Wine the DACL read back is the one Wine
    // makes from the file's Unix mode bits, which the save must carry over as well.)
    const struct {
        const wchar_t* sddl;
        SECURITY_INFORMATION protection;
    } cases[] = {
        {L"D:P(A;;FA;;;BA)(A;;FRFW;;;BU)(A;;FA;;;OW)", PROTECTED_DACL_SECURITY_INFORMATION},
        {L"D:(A;;FA;;;BA)(A;;FR;;;BU)(A;;FA;;;OW)", UNPROTECTED_DACL_SECURITY_INFORMATION},
    };
    ScratchFolder folder;
    const std::wstring path = folder.File(L"kept.qsx");
    auto Dacl = [&] {
        PSECURITY_DESCRIPTOR sd = nullptr;
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd);
        LPWSTR text = nullptr;
        ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
        std::wstring s = text ? text : L"";
        LocalFree(text);
        LocalFree(sd);
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sddl, c.sddl + std::wcslen(c.sddl)));
        CSettingsBank bank;
        WriteBytes(path, "old");
        PSECURITY_DESCRIPTOR custom = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &custom, nullptr));
        BOOL present, defaulted;
        PACL dacl;
        GetSecurityDescriptorDacl(custom, &present, &dacl, &defaulted);
        ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | c.protection, nullptr, nullptr, dacl, nullptr),
                  ERROR_SUCCESS);
        LocalFree(custom);
        const std::wstring before = Dacl();
        ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
        EXPECT_EQ(Dacl(), before);
        ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);  // and again from the new file
        EXPECT_EQ(Dacl(), before);
    }
}

TEST(QsxFileRead, FailuresToOpenOrRead) {
    CSettingsBank bank;
    SetLong(bank, kQvSet_ReverbId, 5);
    EXPECT_EQ(ReadQsxFile(nullptr, AllSettings(), bank), kResult_CannotOpen);
    EXPECT_EQ(ReadQsxFile(L"", AllSettings(), bank), kResult_CannotOpen);
    ScratchFolder folder;
    EXPECT_EQ(ReadQsxFile(folder.File(L"none.qsx").c_str(), AllSettings(), bank), kResult_CannotOpen);
    EXPECT_EQ(ReadQsxFile(folder.Path().c_str(), AllSettings(), bank), kResult_CannotOpen);
    const std::wstring empty = folder.File(L"empty.qsx");
    WriteBytes(empty, "");
    EXPECT_EQ(ReadQsxFile(empty.c_str(), AllSettings(), bank), kResult_CannotRead);
    const std::wstring zero = folder.File(L"zero.qsx");
    WriteBytes(zero, std::string(1, '\0'));
    EXPECT_EQ(ReadQsxFile(zero.c_str(), AllSettings(), bank), kResult_CannotRead);
    EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 5);  // nothing changed by any of them
}

TEST(QsxFileRead, SaveThenReadRoundTrip) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"round.qsx");
    CSettingsBank bank;
    BankB(bank);
    SetBytes(bank, kQvSet_ApplicationContextGUID, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6});
    ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    CSettingsBank read;
    ASSERT_EQ(ReadQsxFile(path.c_str(), AllSettings(), read), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"second, and longer.exe");
    EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), -12.5f);
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), GetBytes(bank, kQvSet_ApplicationContextGUID));

    // Without the final zero byte, and opened by another reader meanwhile: the same.
    std::string bytes = ReadBytes(path);
    bytes.pop_back();
    WriteBytes(path, bytes);
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CSettingsBank again;
    EXPECT_EQ(ReadQsxFile(path.c_str(), AllSettings(), again), kResult_NoError);
    CloseHandle(other);
    EXPECT_EQ(GetText(again, kQvSet_SavedApplicationName), L"second, and longer.exe");
}

TEST(QsxSave, StaleTemporaryFilesAreRemoved) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"tidy.qsx");
    const std::wstring stale = path + L".1-2-3.qsxtmp", fresh = path + L".4-5-6.qsxtmp",
                       other = folder.File(L"other.qsx.1-2-3.qsxtmp");
    for (const std::wstring& p : {stale, fresh, other}) WriteBytes(p, "partial");
    for (const std::wstring& p : {stale, other}) {
        // Written two hours ago.
        HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= 2ull * 3600 * 10000000;
        const FILETIME old{t.LowPart, t.HighPart};
        SetFileTime(h, nullptr, nullptr, &old);
        CloseHandle(h);
    }
    CSettingsBank bank;
    ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    EXPECT_EQ(GetFileAttributesW(stale.c_str()), INVALID_FILE_ATTRIBUTES);  // this target's, old: removed
    EXPECT_NE(GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES);  // may be a running save's
    EXPECT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES);  // another target's
}

// A temporary file named after its target with a tail added passed the longest legal name
// for targets of 236 to 255 characters (on Wine's Unix file systems counted in UTF-8 bytes),
// and every such save failed with kResult_CannotOpen. Every legal name saves, replaces an
// old file, reads back, and leaves nothing beside the target.
TEST(QsxSave, LongestNamesSaveAndReadBack) {
    auto repeated = [](const std::wstring& piece, size_t times) {
        std::wstring s;
        for (size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    const struct {
        const char* name;
        std::wstring file;
    } cases[] = {
        {"235 characters", std::wstring(231, L'n') + L".qsx"},
        {"236 characters", std::wstring(232, L'n') + L".qsx"},
        {"255 characters", std::wstring(251, L'n') + L".qsx"},
        {"255 characters with dots", repeated(L"a.", 125) + L"a.qsx"},
        {"two-byte characters, 254 bytes", repeated(L"\u00e9", 125) + L".qsx"},
        {"three-byte characters, 253 bytes", repeated(L"\u20ac", 83) + L".qsx"},
        {"surrogate pairs, 252 bytes", repeated(L"\U0001F600", 62) + L".qsx"},
        {"a surrogate pair across the cut", L"n" + repeated(L"\U0001F600", 62) + L".qsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::wstring path = folder.File(c.file);
        CSettingsBank a, b;
        BankA(a);
        BankB(b);
        ASSERT_EQ(SaveQsxFile(a, path.c_str(), AllSettings()), kResult_NoError);
        ASSERT_EQ(SaveQsxFile(b, path.c_str(), AllSettings()), kResult_NoError);  // over the old file
        CSettingsBank read;
        ASSERT_EQ(ReadQsxFile(path.c_str(), AllSettings(), read), kResult_NoError);
        EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"second, and longer.exe");
        EXPECT_EQ(folder.Names(), std::vector<std::wstring>{c.file});
    }
}

// Paths near and beyond MAX_PATH: the temporary file's path is longer than the target's,
// and every path from MAX_PATH characters on is used in its long form.
TEST(QsxSave, PathsNearAndBeyondMaxPath) {
    auto openable = [](const std::wstring& p) { return (p.size() >= 248 ? L"\\\\?\\" : L"") + p; };
    ScratchFolder folder;
    for (const size_t length : {size_t(MAX_PATH - 40), size_t(MAX_PATH - 1), size_t(MAX_PATH), size_t(MAX_PATH + 60)}) {
        SCOPED_TRACE(length);
        // Sub-folders of at most 100 characters each bring the target's path to `length`.
        const std::wstring name = L"s.qsx";
        std::vector<std::wstring> folders;
        std::wstring sub = folder.Path();
        for (size_t left = length - sub.size() - name.size() - 1; left;) {
            const size_t part = std::min<size_t>(left - 1, 100);
            sub += L"\\" + std::wstring(part, L'd');
            left -= part + 1;
            ASSERT_TRUE(CreateDirectoryW(openable(sub).c_str(), nullptr));
            folders.push_back(sub);
        }
        const std::wstring path = sub + L"\\" + name;
        ASSERT_EQ(path.size(), length);
        CSettingsBank a, b;
        BankA(a);
        BankB(b);
        EXPECT_EQ(SaveQsxFile(a, path.c_str(), AllSettings()), kResult_NoError);
        EXPECT_EQ(SaveQsxFile(b, path.c_str(), AllSettings()), kResult_NoError);
        CSettingsBank read;
        EXPECT_EQ(ReadQsxFile(path.c_str(), AllSettings(), read), kResult_NoError);
        EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"second, and longer.exe");
        // The innermost folder holds the target alone.
        WIN32_FIND_DATAW data;
        std::vector<std::wstring> names;
        HANDLE find = FindFirstFileW(openable(sub + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (data.cFileName[0] != L'.') names.push_back(data.cFileName);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        EXPECT_EQ(names, std::vector<std::wstring>{name});
        DeleteFileW(openable(path).c_str());
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) EXPECT_TRUE(RemoveDirectoryW(openable(*f).c_str()));
    }
}
