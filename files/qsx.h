// QSX settings files: the XML document of a selection of settings, its Base64 byte
// arrays, and the file-level save and read the registry store builds on.
#pragma once

#include <cstdint>

#include "model/bank.h"

namespace QuorvelSettings {

// Builds and prints the document of the selected supported settings of `bank`. On success
// `*text` is a new zero-terminated 8-bit text from the process heap that the caller frees
// there; on failure it is not set.
EResult WriteQsxDocument(const CSettingsBank& bank, SettingSelection selection, char** text);

// Parses `text` and puts the values of the selected Control settings it finds (or their
// defaults when absent) into `bank`.
EResult ReadQsxDocument(CSettingsBank& bank, const char* text, SettingSelection selection);

// RFC 4648 Base64, no line breaks. Outputs are new blocks of the process heap.
EResult Base64Encode(const uint8_t* bytes, uint64_t count, wchar_t** text);
EResult Base64Decode(const wchar_t* text, uint8_t** bytes, uint64_t* count);

// Saves the selected settings of `bank` to `path` (NonTransferableSettings excluded). The
// new document goes to a temporary file beside the target, which replaces the old file
// only once it is complete, so a failed save leaves the old file whole.
EResult SaveQsxFile(const CSettingsBank& bank, const wchar_t* path, SettingSelection selection);

// Reads and parses the whole file at `path` into `bank` (normally a fresh temporary bank).
// Any failure to open, read or parse is returned; the caller then applies nothing.
EResult ReadQsxFile(const wchar_t* path, SettingSelection selection, CSettingsBank& bank);

}  // namespace QuorvelSettings
