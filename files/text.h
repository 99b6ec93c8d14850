// Text of settings files: UTF-16 <-> UTF-8 conversion of names and string values, and the
// validity check that tells a UTF-8 file from an older one-byte-per-character file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/handles.h"

namespace QuorvelSettings::Files {

// Appends the UTF-8 form of `count` UTF-16 units. Surrogate pairs become 4-byte sequences;
// a lone surrogate is kept as its 3-byte form so that any UTF-16 text survives a round trip.
void AppendUtf8(const wchar_t* text, size_t count, std::string& out);

// True when the bytes are UTF-8 as AppendUtf8 writes it: no overlong forms, nothing above
// U+10FFFF, lone surrogates allowed. A zero byte ends nothing here: all `size` bytes count.
bool IsUtf8(const char* bytes, size_t size);

// The UTF-8 text of bytes taken as one character per byte (U+0000 to U+00FF).
std::string Latin1ToUtf8(const char* bytes, size_t size);

// Decodes `size` bytes into a new block given to `text`: `count` wide characters and a
// terminating zero. Valid UTF-8 (per IsUtf8) is decoded as UTF-8; anything else one
// character per byte. Returns false, leaving `text` and `count` as they were, when the
// block cannot be allocated.
bool DecodeToHeap(const char* bytes, size_t size, HeapBlock<wchar_t>& text, uint64_t& count);

}  // namespace QuorvelSettings::Files
