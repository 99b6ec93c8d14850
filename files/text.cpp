/*
 * Converts text between UTF-16 and UTF-8, with one character per byte as the fallback for bytes
 * that are not valid UTF-8. SequenceLength decides what is valid: IsUtf8 walks the text with it,
 * and DecodeToHeap uses it again to step through text that IsUtf8 has already accepted. The
 * functions share no state, so they can be called in any order.
 */
#include "files/text.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace QuorvelSettings::Files {
namespace {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence at `p` (at most `left` bytes), or 0 when it is not valid.
size_t SequenceLength(const unsigned char* p, size_t left) {
    // Reads the lead byte before looking at `left`, so callers must pass at least one byte.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c < 0xC2) return 0;  // continuation byte as lead, or overlong 2-byte lead
    if (c < 0xE0) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
        // Surrogates (ED A0 80 to ED BF BF) pass as valid: AppendUtf8 writes an unpaired one in
        // this form, and DecodeToHeap turns it back into the same unit.
        return c == 0xE0 && p[1] < 0xA0 ? 0 : 3;  // overlong
    }
    if (c < 0xF5) {
        if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void AppendUtf8(const wchar_t* text, size_t count, std::string& out) {
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A
        // surrogate without its partner keeps its value and takes the three-byte branch below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        // The low six bits end every multi-byte form; U+20AC becomes E2 82 AC.
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsUtf8(const char* bytes, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The loop above may have used up the text, and SequenceLength must not be called with
        // nothing left.
        if (i >= size) break;
        const size_t n = SequenceLength(p + i, size - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Latin1ToUtf8(const char* bytes, size_t size) {
    std::string out;
    out.reserve(size + size / 8);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The lead is C2 or C3, as `c` is at most 0xFF: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool DecodeToHeap(const char* bytes, size_t size, HeapBlock<wchar_t>& text, uint64_t& count) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    // Decided once for the whole text: a single invalid sequence makes every byte a character of
    // its own. It also keeps `len` below from being 0, which would stop the loop from advancing.
    const bool utf8 = IsUtf8(bytes, size);
    // Every byte gives at most one UTF-16 unit (4-byte sequences give two units).
    if (size >= SIZE_MAX / sizeof(wchar_t) - 1) return false;
    HeapBlock<wchar_t> out;
    if (!out.allocateUninitialized(size + 1)) return false;  // the characters and their zero are written below
    size_t n = 0;
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (!utf8 || c < 0x80) {
            out[n++] = static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        const size_t len = SequenceLength(p + i, size - i);
        uint32_t cp = 0;
        if (len == 2) cp = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
        if (len == 3) cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        if (len == 4)
            cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = static_cast<wchar_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<wchar_t>(cp);
        }
    }
    // The outputs are set only from here on, so a failure leaves both as they were. `count`
    // excludes the zero; empty input gives a block holding just that zero.
    out[n] = L'\0';
    text = std::move(out);
    count = n;
    return true;
}

}  // namespace QuorvelSettings::Files
