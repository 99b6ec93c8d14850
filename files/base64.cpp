#include "files/base64.h"

#include <array>
#include <type_traits>
#include <utility>

namespace QuorvelSettings::Files {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character code -> 6-bit value; every character outside the alphabet (and '=') is 0.
// A constant table: nothing to initialise at run time.
constexpr std::array<uint8_t, 256> kDecodeTable = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}();

inline uint32_t SixBits(uint32_t c) { return c < 256 ? kDecodeTable[c] : 0; }

template <typename Char>
EResult DecodeFrom(const Char* text, size_t length, HeapBlock<uint8_t>& bytes, uint64_t& count) {
    if (length % 4) return kResult_InvalidParameter;
    uint64_t n = length / 4 * 3;
    if (length && text[length - 1] == Char('=')) --n;
    if (length > 1 && text[length - 1] == Char('=') && text[length - 2] == Char('=')) --n;
    HeapBlock<uint8_t> out;
    if (!out.allocateUninitialized(n)) return kResult_OutOfMemory;  // every byte is written below
    uint64_t k = 0;
    for (size_t i = 0; i < length; i += 4) {
        const uint32_t v = (SixBits(static_cast<std::make_unsigned_t<Char>>(text[i])) << 18) |
                           (SixBits(static_cast<std::make_unsigned_t<Char>>(text[i + 1])) << 12) |
                           (SixBits(static_cast<std::make_unsigned_t<Char>>(text[i + 2])) << 6) |
                           SixBits(static_cast<std::make_unsigned_t<Char>>(text[i + 3]));
        const uint8_t group[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (int j = 0; j < 3 && k < n; ++j) out[k++] = group[j];
    }
    bytes = std::move(out);
    count = n;
    return kResult_NoError;
}

}  // namespace

bool Base64Length(uint64_t count, size_t& length) {
    const uint64_t groups = count / 3 + (count % 3 ? 1 : 0);
    if (groups > (SIZE_MAX - 1) / 4 / sizeof(wchar_t)) return false;
    length = static_cast<size_t>(groups * 4);
    return true;
}

void Base64EncodeInto(const uint8_t* bytes, uint64_t count, char* out) {
    uint64_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (const uint64_t rest = count - i) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
}

EResult Base64Decode(const char* text, size_t length, HeapBlock<uint8_t>& bytes, uint64_t& count) {
    return DecodeFrom(text, length, bytes, count);
}

EResult Base64Decode(const wchar_t* text, size_t length, HeapBlock<uint8_t>& bytes, uint64_t& count) {
    return DecodeFrom(text, length, bytes, count);
}

}  // namespace QuorvelSettings::Files
