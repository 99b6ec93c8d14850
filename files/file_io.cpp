#include "files/file_io.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace QuorvelSettings::Files {
namespace {

// Closes a handle when it goes out of scope.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle() { Close(); }
    void Close() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

// The SDDL text of the calling user's SID, or empty.
std::wstring CurrentUserSid() {
    std::wstring result;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return result;
    DWORD bytes = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    if (bytes) {
        std::string buffer(bytes, '\0');
        if (GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                result = text;
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
    return result;
}

bool FileExists(const std::wstring& path, bool& isDirectory) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    isDirectory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return attributes != INVALID_FILE_ATTRIBUTES;
}

// A name in the target's folder that no other save of this or another process uses.
std::wstring SideName(const std::wstring& target, const wchar_t* suffix) {
    static std::atomic<unsigned> counter{0};
    wchar_t tail[80];
    std::swprintf(tail, 80, L".%lx-%x-%lx%ls", GetCurrentProcessId(), counter.fetch_add(1),
                  static_cast<unsigned long>(GetTickCount()), suffix);
    return target + tail;
}

bool WriteAll(HANDLE h, const void* bytes, size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    while (size) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// Gives the temporary file the DACL (with its protection) and the attributes of the file it
// is to replace, as ReplaceFileW would. False when the old file is read-only, or its DACL
// cannot be read or given: the save then fails rather than change who may use the file.
bool TakeOverSecurity(const std::wstring& target, const std::wstring& temp) {
    // A read-only file is not replaced (Windows refuses the rename; Wine would not).
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    // By name, so that inherited entries are taken from the folder, which both files share.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD e = SetNamedSecurityInfoW(const_cast<LPWSTR>(temp.c_str()), SE_FILE_OBJECT, what, nullptr, nullptr, dacl,
                                          nullptr);
    LocalFree(sd);
    if (e != ERROR_SUCCESS) return false;
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept))
        SetFileAttributesW(temp.c_str(), (attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE);
    return true;
}

// Puts the complete temporary file in the target's place with one rename, which the file
// system performs whole or not at all (NTFS, and the POSIX rename Wine maps it to): at no
// moment is the target missing or partial. ReplaceFileW is not used for this: it renames in
// several steps (the old file to a backup, then the new one in its place), and a process
// ended between them leaves no file at the target. False leaves the target as it was.
bool Install(const std::wstring& target, const std::wstring& temp, bool targetExisted) {
    if (!targetExisted) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return false;
        // Another writer created the file meanwhile: replace it like an old file.
    }
    if (!TakeOverSecurity(target, temp)) return false;
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Removes temporary files of this target that saves ended in the middle (a process killed
// or a machine stopped) left behind over an hour ago. A younger one may belong to a save
// still running, and is left alone.
void RemoveStaleTemporaries(const std::wstring& target) {
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((target + L".*.qsxtmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = (uint64_t(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    constexpr uint64_t kHour = 3600ull * 10000000ull;  // in 100 ns units
    do {
        const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && now > written && now - written > kHour)
            DeleteFileW((folder + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

PSECURITY_DESCRIPTOR CreateSharedFileSecurity() {
    wchar_t dacl[64];
    std::swprintf(dacl, 64, L"D:P(A;;0x%lx;;;AU)", static_cast<unsigned long>(kSharedFileAccess));
    const std::wstring owner = CurrentUserSid();
    const std::wstring sddl = (owner.empty() ? std::wstring() : L"O:" + owner) + dacl;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

EResult ReadWholeFile(const wchar_t* path, char** bytes, size_t* size) {
    if (!path || !*path) return kResult_CannotOpen;
    FileHandle file;
    file.h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return kResult_CannotOpen;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.h, &length) || length.QuadPart < 0) return kResult_CannotRead;
    if (static_cast<unsigned long long>(length.QuadPart) >= SIZE_MAX) return kResult_OutOfMemory;
    const size_t total = static_cast<size_t>(length.QuadPart);
    auto* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, total + 1));
    if (!block) return kResult_OutOfMemory;
    size_t done = 0;
    while (done < total) {
        const size_t left = total - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file.h, block + done, chunk, &got, nullptr) || got == 0) {
            HeapFree(GetProcessHeap(), 0, block);
            return kResult_CannotRead;
        }
        done += got;
    }
    block[total] = '\0';
    *bytes = block;
    *size = total;
    return kResult_NoError;
}

EResult ReplaceFileContent(const wchar_t* path, const void* bytes, size_t size) {
    if (!path || !*path) return kResult_CannotOpen;
    wchar_t fullBuffer[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, fullBuffer, nullptr);
    std::wstring target;
    if (n >= MAX_PATH) {
        target.resize(n);
        n = GetFullPathNameW(path, n, target.data(), nullptr);
        target.resize(n);
    } else {
        target.assign(fullBuffer, n);
    }
    if (n == 0 || target.empty()) return kResult_CannotOpen;

    bool isDirectory = false;
    const bool existed = FileExists(target, isDirectory);
    if (isDirectory) return kResult_CannotOpen;

    // A file created anew gets the shared descriptor; when an old file exists, the temporary
    // file takes over the old file's DACL before it takes its place.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!existed) {
        sd = CreateSharedFileSecurity();
        if (!sd) return kResult_OutOfMemory;
    }
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};

    std::wstring temp;
    FileHandle file;
    for (int attempt = 0; attempt < 16 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = SideName(target, L".qsxtmp");
        file.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (sd) LocalFree(sd);
    if (file.h == INVALID_HANDLE_VALUE) return kResult_CannotOpen;

    const bool written = WriteAll(file.h, bytes, size) && FlushFileBuffers(file.h);
    file.Close();
    if (written && Install(target, temp, existed)) {
        RemoveStaleTemporaries(target);
        return kResult_NoError;
    }
    DeleteFileW(temp.c_str());
    return kResult_CannotWrite;
}

}  // namespace QuorvelSettings::Files
