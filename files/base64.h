// Base64 (RFC 4648, no line breaks), the form settings files give byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/handles.h"
#include "model/result.h"

namespace QuorvelSettings::Files {

// The length of the text of `count` bytes; false when that (as wide text with its
// terminating zero) cannot be represented.
bool Base64Length(uint64_t count, size_t& length);

// Writes the Base64Length(count) characters of the text of `bytes` to `out`.
void Base64EncodeInto(const uint8_t* bytes, uint64_t count, char* out);

// Decodes text into a new block of exactly the decoded count (one byte for none), given to
// `bytes`. Lenient, as files edited by hand need: a character outside the alphabet (also a
// '=' that is not at the end) counts as 0; only the length is checked. A length that is
// not a multiple of 4 -> kResult_InvalidParameter; no memory -> kResult_OutOfMemory; on
// failure `bytes` and `count` are left as they were. Takes `length` characters of narrow or
// wide text.
EResult Base64Decode(const char* text, size_t length, HeapBlock<uint8_t>& bytes, uint64_t& count);
EResult Base64Decode(const wchar_t* text, size_t length, HeapBlock<uint8_t>& bytes, uint64_t& count);

}  // namespace QuorvelSettings::Files
