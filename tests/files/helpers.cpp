/*
 * Gives the settings-file tests a short way to fill a bank, turn it into a document and look at
 * the result. The setters and the scalar getters go through RWOperation, whose last argument
 * selects writing or reading, while the array getters look straight at the stored cell. Document
 * prints a bank in memory, and Wrap builds input by hand for cases the writer would not produce.
 * Tests that need a real file take a ScratchFolder, which has to outlive the use of its paths, and
 * move whole files with ReadBytes and WriteBytes.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qvfiles {

SettingSelection AllSettings() { return SettingSelection().set(); }

// A failed ASSERT leaves this helper, not the test that called it: the failure is recorded and the
// test continues with the old value.
void SetBool(CSettingsBank& bank, EQuorvelSetting s, bool v) { ASSERT_EQ(bank.RWOperation(s, v, true), kResult_NoError); }
void SetLong(CSettingsBank& bank, EQuorvelSetting s, long v) { ASSERT_EQ(bank.RWOperation(s, v, true), kResult_NoError); }
void SetFloat(CSettingsBank& bank, EQuorvelSetting s, float v) { ASSERT_EQ(bank.RWOperation(s, v, true), kResult_NoError); }
void SetFloats(CSettingsBank& bank, EQuorvelSetting s, std::vector<float> v) {
    FloatArray a{v.data(), v.size()};
    ASSERT_EQ(bank.RWOperation(s, a, true), kResult_NoError);
}
void SetText(CSettingsBank& bank, EQuorvelSetting s, const std::wstring& v) {
    // The array type needs a pointer to writable characters, hence the copy. The count leaves out
    // the closing zero, and zeros inside the text are kept.
    std::wstring copy = v;
    TcharArray a{copy.data(), copy.size()};
    ASSERT_EQ(bank.RWOperation(s, a, true), kResult_NoError);
}
void SetBytes(CSettingsBank& bank, EQuorvelSetting s, std::vector<uint8_t> v) {
    ByteArray a{v.data(), v.size()};
    ASSERT_EQ(bank.RWOperation(s, a, true), kResult_NoError);
}

bool GetBool(CSettingsBank& bank, EQuorvelSetting s) {
    bool v = false;
    EXPECT_EQ(bank.RWOperation(s, v, false), kResult_NoError);
    return v;
}
long GetLong(CSettingsBank& bank, EQuorvelSetting s) {
    long v = 0;
    EXPECT_EQ(bank.RWOperation(s, v, false), kResult_NoError);
    return v;
}
float GetFloat(CSettingsBank& bank, EQuorvelSetting s) {
    float v = 0;
    EXPECT_EQ(bank.RWOperation(s, v, false), kResult_NoError);
    return v;
}
std::vector<float> GetFloats(const CSettingsBank& bank, EQuorvelSetting s) {
    const ArrayCell& c = bank.Value(s).array;
    const auto* p = static_cast<const float*>(c.data);
    // A cell without a block and one with 0 entries both come back empty; a test that must tell
    // them apart looks at the cell itself.
    return p ? std::vector<float>(p, p + c.count) : std::vector<float>();
}
std::wstring GetText(const CSettingsBank& bank, EQuorvelSetting s) {
    const ArrayCell& c = bank.Value(s).array;
    const auto* p = static_cast<const wchar_t*>(c.data);
    if (p) {
        // The stored count excludes the closing zero, but the zero has to be there for code that
        // uses the block as a C string.
        EXPECT_EQ(p[c.count], L'\0');
    }
    return p ? std::wstring(p, c.count) : std::wstring();
}
std::vector<uint8_t> GetBytes(const CSettingsBank& bank, EQuorvelSetting s) {
    const ArrayCell& c = bank.Value(s).array;
    const auto* p = static_cast<const uint8_t*>(c.data);
    return p ? std::vector<uint8_t>(p, p + c.count) : std::vector<uint8_t>();
}

std::string Document(const CSettingsBank& bank, const SettingSelection& selection) {
    HeapBlock<char> text;
    EXPECT_EQ(WriteQsxDocument(bank, selection, text), kResult_NoError);
    // Taken as a C string, so the result ends at the first zero byte.
    return text ? text.get() : std::string();
}

std::string Wrap(const std::string& inner) {
    return "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <Settings>\n" + inner + "\n    </Settings>\n</ZORPGSettings>\n";
}

ScratchFolder::ScratchFolder() {
    static LONG counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id separates test programs running at once and the counter separates folders
    // within one, also between threads. GetTempPathW ends its path with a backslash, so none is
    // added.
    path_ = std::wstring(temp) + L"qvfiles-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(InterlockedIncrement(&counter));
    if (!path_.empty() && (path_.back() == L'\\')) path_.pop_back();
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
    // Names() returns a finished list with its search handle closed, so deleting does not disturb
    // the enumeration.
    for (const std::wstring& name : Names()) {
        const std::wstring file = File(name);
        // DeleteFileW refuses a read-only file, and RemoveDirectoryW then fails because the folder
        // is not empty.
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
    }
    RemoveDirectoryW(path_.c_str());
}

std::vector<std::wstring> ScratchFolder::Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::wcscmp(data.cFileName, L".") && std::wcscmp(data.cFileName, L"..")) names.push_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
}

std::string ReadBytes(const std::wstring& path) {
    // Full sharing allows a look at a file that other code still holds open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A marker instead of an empty string, so that a missing file and an empty one compare
    // differently.
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got) s.append(buffer, got);
    CloseHandle(h);
    return s;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
}

}  // namespace qvfiles
