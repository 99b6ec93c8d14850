#include "files/file_io.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/handles.h"

namespace QuorvelSettings::Files {
namespace {

// The SDDL text of the calling user's SID, or empty.
std::wstring CurrentUserSid() {
    std::wstring result;
    UniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return result;
    DWORD bytes = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
    if (bytes) {
        std::string buffer(bytes, '\0');
        if (GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                const UniqueLocal textOwner(text);
                result = text;
            }
        }
    }
    return result;
}

// The full form of `path` (GetFullPathNameW), or empty.
std::wstring FullPath(const wchar_t* path) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (n < MAX_PATH) return std::wstring(buffer, n);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path, n, full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
    return full;
}


// The longest name of one path component: 255 UTF-16 units on NTFS, 255 bytes on the Unix
// file systems Wine keeps names on in UTF-8. A name's UTF-8 length is never below its
// UTF-16 length, so a name within 255 UTF-8 bytes fits both.
constexpr size_t kMaxNameBytes = 255;
constexpr wchar_t kTemporarySuffix[] = L".qsxtmp";
// ".<process>-<counter>-<ticks>.qsxtmp", each number at most 8 hexadecimal digits.
constexpr size_t kMaxTemporaryTail = 1 + 8 + 1 + 8 + 1 + 8 + 7;

// The beginning of the path of every temporary file of `target` (a full path): its folder
// and its name, the name cut at a character boundary so that a temporary file's name stays
// within kMaxNameBytes.
std::wstring TemporaryStem(const std::wstring& target) {
    const size_t slash = target.find_last_of(L"\\/");
    size_t end = slash == std::wstring::npos ? 0 : slash + 1, bytes = 0;
    while (end < target.size()) {
        const wchar_t c = target[end];
        const bool pair = c >= 0xD800 && c < 0xDC00 && end + 1 < target.size() && target[end + 1] >= 0xDC00 &&
                          target[end + 1] < 0xE000;
        const size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > kMaxNameBytes - kMaxTemporaryTail) break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    return target.substr(0, end);
}

// The path of a new temporary file beside `target` (a full path) that no other save of
// this or another process uses, in the form the file functions take.
std::wstring TemporaryPath(const std::wstring& target) {
    static std::atomic<unsigned> counter{0};
    wchar_t tail[kMaxTemporaryTail + 1];
    std::swprintf(tail, kMaxTemporaryTail + 1, L".%lx-%x-%lx%ls", GetCurrentProcessId(), counter.fetch_add(1),
                  static_cast<unsigned long>(GetTickCount()), kTemporarySuffix);
    return OpenableForm(TemporaryStem(target) + tail);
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

// What a new file must take over from the file it replaces, as ReplaceFileW would: the
// DACL with its protection, and the hidden and system attributes.
struct OldFileSecurity {
    UniqueLocal sd;  // holds `dacl`
    PACL dacl = nullptr;
    bool isProtected = false;
    bool inheritedOnly = false;  // unprotected, and every entry inherited from the folder
    DWORD attributes = 0;
    // The descriptor to create the new file with; null when the folder gives it all.
    PSECURITY_DESCRIPTOR creation = nullptr;
    SECURITY_DESCRIPTOR explicitSd{};  // an unprotected DACL's own entries, in `explicitAcl`
    HeapBlock<BYTE> explicitAcl;
};

// Prepares `old.creation`. A protected DACL is given whole. An unprotected one is given
// without its inherited entries: creation adds the folder's inheritable ones after the
// file's own, which is what setting it by name would do, in one step instead of two.
bool PrepareCreationSecurity(OldFileSecurity& old) {
    if (old.isProtected) {
        old.creation = old.sd.get();
        return true;
    }
    if (old.inheritedOnly) return true;
    if (!InitializeSecurityDescriptor(&old.explicitSd, SECURITY_DESCRIPTOR_REVISION)) return false;
    PACL own = nullptr;  // stays null for a null DACL (everybody may do everything)
    if (old.dacl) {
        ACL_SIZE_INFORMATION sizes{};
        if (!GetAclInformation(old.dacl, &sizes, sizeof(sizes), AclSizeInformation)) return false;
        if (!old.explicitAcl.allocate(sizes.AclBytesInUse)) return false;
        own = reinterpret_cast<PACL>(old.explicitAcl.get());
        if (!InitializeAcl(own, sizes.AclBytesInUse, old.dacl->AclRevision)) return false;
        for (DWORD i = 0; i < old.dacl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            if (!GetAce(old.dacl, i, reinterpret_cast<void**>(&ace))) return false;
            if (!(ace->AceFlags & INHERITED_ACE) && !AddAce(own, old.dacl->AclRevision, MAXDWORD, ace, ace->AceSize))
                return false;
        }
    }
    if (!SetSecurityDescriptorDacl(&old.explicitSd, TRUE, own, FALSE)) return false;
    old.creation = &old.explicitSd;
    return true;
}

// False when the old file is read-only (Windows refuses to rename over it; Wine would not)
// or its DACL cannot be read: the save then fails rather than change who may use the file.
bool ReadOldSecurity(const std::wstring& target, DWORD attributes, OldFileSecurity& old) {
    if (attributes & FILE_ATTRIBUTE_READONLY) return false;
    old.attributes = attributes;
    if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old.dacl,
                              nullptr, old.sd.put()) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(old.sd.get(), &control, &revision);
    old.isProtected = control & SE_DACL_PROTECTED;
    old.inheritedOnly = !old.isProtected && old.dacl;
    for (DWORD i = 0; old.inheritedOnly && i < old.dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        old.inheritedOnly = GetAce(old.dacl, i, reinterpret_cast<void**>(&ace)) && (ace->AceFlags & INHERITED_ACE);
    }
    return true;
}

// Gives the closed temporary file the old file's attributes that a reader may notice.
void ApplyOldAttributes(const OldFileSecurity& old, const std::wstring& temp) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (old.attributes & kKept) SetFileAttributesW(temp.c_str(), (old.attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE);
}

// Gives a temporary file created for another descriptor the old file's DACL by name, so that
// an unprotected one takes its inherited entries from the folder; and its attributes.
bool ApplyOldSecurityByName(const OldFileSecurity& old, const std::wstring& temp) {
    if (!old.inheritedOnly) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            (old.isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (SetNamedSecurityInfoW(const_cast<LPWSTR>(temp.c_str()), SE_FILE_OBJECT, what, nullptr, nullptr, old.dacl,
                                  nullptr) != ERROR_SUCCESS)
            return false;
    }
    ApplyOldAttributes(old, temp);
    return true;
}

// Puts the complete temporary file in the target's place with one rename, which the file
// system performs whole or not at all (NTFS, and the POSIX rename Wine maps it to): at no
// moment is the target missing or partial. ReplaceFileW is not used for this: it renames in
// several steps (the old file to a backup, then the new one in its place), and a process
// ended between them leaves no file at the target. False leaves the target as it was.
bool Install(const std::wstring& target, const std::wstring& temp, bool targetExisted) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (targetExisted ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return true;
    const DWORD e = GetLastError();
    if (targetExisted || (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS)) return false;
    // Another writer created the file meanwhile: replace it like an old file.
    OldFileSecurity old;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !ReadOldSecurity(target, attributes, old)) return false;
    if (!ApplyOldSecurityByName(old, temp)) return false;
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

constexpr uint64_t kHour = 3600ull * 10000000ull;  // in 100 ns units

// True when this process has not looked for stale temporaries of `target` within the last
// hour; notes that it looks now. What a look leaves are files younger than an hour, so
// looking again sooner could not remove anything.
bool StaleScanDue(const std::wstring& target, uint64_t now) {
    static CriticalSection lock;
    static std::unordered_map<std::wstring, uint64_t> lastScan;
    CriticalSectionLock guard(lock);
    const auto found = lastScan.find(target);
    if (found != lastScan.end() && now >= found->second && now - found->second < kHour) return false;
    if (lastScan.size() >= 256) lastScan.clear();  // a process saving to many files stays small
    lastScan[target] = now;
    return true;
}

// Removes temporary files of `target` (a full path) that saves ended in the middle (a
// process killed or a machine stopped) left behind over an hour ago. A younger one may
// belong to a save still running, and is left alone.
void RemoveStaleTemporaries(const std::wstring& target) {
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = (uint64_t(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    if (!StaleScanDue(target, now)) return;
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    WIN32_FIND_DATAW data;
    const std::wstring pattern = OpenableForm(TemporaryStem(target) + L".*" + kTemporarySuffix);
    const UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
    if (!find) return;
    do {
        const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && now > written && now - written > kHour)
            DeleteFileW(OpenableForm(folder + data.cFileName).c_str());
    } while (FindNextFileW(find.get(), &data));
}

}  // namespace

std::wstring OpenableForm(const std::wstring& full) {
    if (full.size() < MAX_PATH || full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        return full;
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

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

EResult ReadWholeFile(const wchar_t* path, HeapBlock<char>& bytes, size_t& size) {
    if (!path || !*path) return kResult_CannotOpen;
    // A path too long for the plain form is opened in the long one, as a save writes it.
    std::wstring longPath;
    if ((longPath = OpenableForm(FullPath(path))).size() >= MAX_PATH) path = longPath.c_str();
    const UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr));
    if (!file) return kResult_CannotOpen;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.get(), &length) || length.QuadPart < 0) return kResult_CannotRead;
    if (static_cast<unsigned long long>(length.QuadPart) >= SIZE_MAX) return kResult_OutOfMemory;
    const size_t total = static_cast<size_t>(length.QuadPart);
    HeapBlock<char> block;
    if (!block.allocateUninitialized(total + 1)) return kResult_OutOfMemory;  // filled by the reads below
    size_t done = 0;
    while (done < total) {
        const size_t left = total - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file.get(), block.get() + done, chunk, &got, nullptr) || got == 0) return kResult_CannotRead;
        done += got;
    }
    block[total] = '\0';
    bytes = std::move(block);
    size = total;
    return kResult_NoError;
}

EResult ReplaceFileContent(const wchar_t* path, const void* bytes, size_t size) {
    if (!path || !*path) return kResult_CannotOpen;
    const std::wstring full = FullPath(path);
    if (full.empty()) return kResult_CannotOpen;
    const std::wstring target = OpenableForm(full);

    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kResult_CannotOpen;

    // A file created anew gets the shared descriptor; a file replacing an old one is created
    // with the old one's DACL (see PrepareCreationSecurity).
    OldFileSecurity old;
    if (existed && !(ReadOldSecurity(target, attributes, old) && PrepareCreationSecurity(old)))
        return kResult_CannotWrite;
    UniqueLocal shared;
    if (!existed) {
        shared.reset(CreateSharedFileSecurity());
        if (!shared) return kResult_OutOfMemory;
    }
    PSECURITY_DESCRIPTOR sd = existed ? old.creation : shared.get();
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};

    std::wstring temp;
    UniqueFile file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temp = TemporaryPath(full);
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) return kResult_CannotOpen;

    bool ok = WriteAll(file.get(), bytes, size) && FlushFileBuffers(file.get());
    file.reset();
    if (ok && existed) ApplyOldAttributes(old, temp);
    ok = ok && Install(target, temp, existed);
    if (ok) {
        RemoveStaleTemporaries(full);
        return kResult_NoError;
    }
    DeleteFileW(temp.c_str());
    return kResult_CannotWrite;
}

}  // namespace QuorvelSettings::Files
