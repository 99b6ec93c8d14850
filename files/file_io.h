// File-level operations of settings files: reading a whole file, and replacing a file only
// once its new content is complete on disk.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "model/handles.h"
#include "model/result.h"

namespace QuorvelSettings::Files {

// A full path as the file functions take it whatever its length: from MAX_PATH characters
// on, in the "\\?\" form, which has no length limit and skips the normalisation that
// GetFullPathNameW has already done. Shorter paths, device paths and paths already in that
// form are left as they are.
std::wstring OpenableForm(const std::wstring& full);

// Reads the whole file at `path` into a new block of size + 1 bytes given to `bytes`, the
// last one zero. A path whose full form is MAX_PATH characters or longer is opened in the
// "\\?\" form. Null, empty or unopenable path -> kResult_CannotOpen; size or read failure ->
// kResult_CannotRead; the block cannot be allocated -> kResult_OutOfMemory. On failure
// `bytes` and `size` are left as they were.
EResult ReadWholeFile(const wchar_t* path, HeapBlock<char>& bytes, size_t& size);

// Writes `size` bytes as the new content of the file at `path` without ever leaving a
// partial file there: the bytes go to a temporary file in the same folder, are flushed, and
// then take the target's place in one rename. An old file's DACL and attributes pass to the
// new file first (what ReplaceFileW would keep); a file created anew gets the shared
// security descriptor below. On any failure the old file is left as it was and the
// temporary file removed; a process ended in the middle may leave a temporary file beside
// the target, never a damaged target. The temporary file's name is the target's, cut so
// that with its unique tail it stays within 255 bytes of UTF-8 (and so within 255 UTF-16
// units): every legal target name gives a legal temporary name. Paths of MAX_PATH
// characters or longer are used in the "\\?\" form. Null or empty path, a folder, or no
// temporary file can be created -> kResult_CannotOpen; writing, taking over the old DACL
// or the rename fails -> kResult_CannotWrite; the security descriptor cannot be built ->
// kResult_OutOfMemory.
EResult ReplaceFileContent(const wchar_t* path, const void* bytes, size_t size);

// The security descriptor of a settings file created anew: owner the calling user, no
// primary group, no SACL, and a protected DACL with one entry that grants Authenticated
// Users read, write and delete access (enough to replace the file), but neither WRITE_DAC
// nor WRITE_OWNER: only the owner, through its implicit rights, can change permissions.
// Returns a self-relative descriptor from LocalAlloc (the caller frees it with LocalFree),
// or null.
PSECURITY_DESCRIPTOR CreateSharedFileSecurity();

// The access granted to Authenticated Users by CreateSharedFileSecurity.
constexpr DWORD kSharedFileAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

}  // namespace QuorvelSettings::Files
