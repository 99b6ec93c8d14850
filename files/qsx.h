// QSX settings files: the XML document of a selection of settings, its Base64 byte
// arrays, and the file-level save and read the registry store builds on.
#pragma once

#include <cstdint>
#include <string>

#include "model/bank.h"
#include "model/handles.h"

namespace QuorvelSettings {

// Builds and prints the document of the selected supported settings of `bank`. On success
// `text` holds it as a new zero-terminated 8-bit text; on failure it is left as it was.
// Numbers: a float is written as its "%g" text when that reads back as the same float, else
// as the shortest text that does (Files::FloatText), so that every saved float loads back
// unchanged; a float array's "Count" is its exact count. A Float setting that is not finite,
// or a float array with an entry that is not, is not written (the reader refuses them).
EResult WriteQsxDocument(const CSettingsBank& bank, SettingSelection selection, HeapBlock<char>& text);

// Parses `text` and puts the values of the selected Control settings it finds (or their
// defaults when absent) into `bank`.
// Choices of this reader: text that is valid UTF-8 is read as UTF-8 (the writer writes
// names and strings so), any other text one byte per character (older files); a document
// nesting elements deeper than 256 levels, or with an element of more than 16 attributes
// (TinyXML's duplicate check would take time quadratic in their number), is refused with
// kResult_CannotRead before TinyXML's parser sees it; "Settings", the setting elements and
// "Elem" are looked up among elements only, so a comment or text of the same name is passed
// over; a Float value or a float-array entry that is not finite as a float ("nan", "inf",
// "1e39") ends the read with kResult_CannotRead; float-array entries without an "Elem" (or
// an "Elem" without "Value") are 0.
// With `problem`, a refusal also says where and why.
struct QsxProblem {
    int line = 0;       // of the document, from 1; 0 where no line applies
    std::wstring what;  // English, one line
};
EResult ReadQsxDocument(CSettingsBank& bank, const char* text, SettingSelection selection,
                        QsxProblem* problem = nullptr);

// Saves the selected settings of `bank` to `path` (NonTransferableSettings excluded). The
// new document goes to a temporary file beside the target, flushed, which replaces the old
// file in one rename only once it is complete (taking over the old file's DACL), so a
// failed or interrupted save leaves the old file whole. A new file gets read, write and
// delete access for Authenticated Users; only its owner can change its permissions.
// Null or empty path, or no temporary file can be made -> kResult_CannotOpen; writing or
// replacing -> kResult_CannotWrite; a read-only target is never replaced
// (kResult_CannotWrite).
EResult SaveQsxFile(const CSettingsBank& bank, const wchar_t* path, SettingSelection selection);

// Reads and parses the whole file at `path` into `bank` (normally a fresh temporary bank),
// NonTransferableSettings excluded. Null, empty or unopenable path -> kResult_CannotOpen;
// read failure or zero-length file -> kResult_CannotRead; no memory -> kResult_OutOfMemory;
// else ReadQsxDocument's answer. Any failure is
// returned and the caller then applies nothing. Each failure is reported (ReportError) in
// one line that names the file and, for a damaged document, the line: "<path>:<line>: ...".
EResult ReadQsxFile(const wchar_t* path, SettingSelection selection, CSettingsBank& bank);

}  // namespace QuorvelSettings
