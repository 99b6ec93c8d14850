/*
 * Validates a database block in one forward pass and records what it finds. ReadDatabase wraps the
 * block in a Reader and runs a Walk, which descends from the root through info, text and response
 * set to the directions and their responses. Each step checks its chunk and calls Add, which lists
 * the chunk and moves a shared cursor to the end of its stored bytes; the next chunk must start
 * exactly there. The first mismatch ends the walk. DatabaseSample later reads single samples
 * through the offsets recorded in the responses.
 */
#include "files/database.h"

#include <cstring>

namespace QuorvelSettings::Files {

const uint8_t kDatabaseFormatId[16] = {0x5a, 0x3c, 0x1e, 0x07, 0xb2, 0xd9, 0x4f, 0x1c,
                                       0x8e, 0x6a, 0x0d, 0x4b, 0x9f, 0x27, 0xc3, 0xe1};

namespace {

// The sizes below include this header: info adds two 32-bit values, the set one, a response its
// tap count.
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kRootSize = 56;
constexpr uint32_t kInfoSize = 24;
constexpr uint32_t kSetHeaderSize = 20;
constexpr uint32_t kResponseHeaderSize = 20;

// The block, read with bounds checks: every read outside it fails the walk.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    // Subtracting rather than adding keeps a huge `bytes` from wrapping: with length 100, offset
    // 96 and 8 bytes, 8 <= 4 fails. The offset test must come first, or the subtraction itself
    // would wrap.
    bool Inside(uint64_t offset, uint64_t bytes) const { return offset <= length_ && bytes <= length_ - offset; }

    bool U32(uint64_t offset, uint32_t& value) const {
        if (!Inside(offset, 4)) return false;
        value = uint32_t(data_[offset]) | uint32_t(data_[offset + 1]) << 8 | uint32_t(data_[offset + 2]) << 16 |
                uint32_t(data_[offset + 3]) << 24;
        return true;
    }

    // `next` and `child` are distances from the chunk's own start, 0 for none; the root's `next`
    // holds the block length instead.
    struct Header {
        uint32_t tag, reserved, next, child;
    };
    bool ReadHeader(uint64_t offset, Header& h) const {
        return U32(offset, h.tag) && U32(offset + 4, h.reserved) && U32(offset + 8, h.next) &&
               U32(offset + 12, h.child);
    }

    size_t Length() const { return length_; }
    const uint8_t* Data() const { return data_; }

private:
    const uint8_t* data_;
    size_t length_;
};

// Tag of a child of kind `kind` (1-15) at `depth` below a parent tagged `parentTag`.
constexpr uint32_t ChildTag(uint32_t parentTag, uint32_t kind, uint32_t depth) {
    // Each level fills one hexadecimal digit: 0x0001 with kind 3 at depth 1 gives 0x0031, and kind
    // 1 at depth 2 below that gives 0x0131.
    return parentTag + (kind << (4 * depth));
}
static_assert(ChildTag(kTagRoot, 2, 1) == kTagInfo && ChildTag(kTagRoot, 1, 1) == kTagText &&
              ChildTag(kTagRoot, 3, 1) == kTagResponseSet && ChildTag(kTagResponseSet, 1, 2) == kTagDirection &&
              ChildTag(kTagDirection, 1, 3) == kTagResponse);

class Walk {
public:
    Walk(const Reader& r, DatabaseContents& c) : r_(r), c_(c) {}

    bool Run() {
        Reader::Header h;
        // Requiring all 56 root bytes here is what allows the format identifier to be compared
        // directly in the block below.
        if (!r_.ReadHeader(0, h) || !r_.Inside(0, kRootSize)) return false;
        // As the 32-bit `next` must equal the block length, offsets and sizes checked against the
        // block fit the 32-bit fields that Add fills.
        if (h.tag != kTagRoot || h.reserved || h.next != r_.Length() || h.child != kRootSize) return false;
        uint32_t zero1, zero2, reserved;
        if (!r_.U32(16, zero1) || !r_.U32(20, zero2) || zero1 || zero2) return false;
        if (std::memcmp(r_.Data() + 24, kDatabaseFormatId, 16) != 0) return false;
        if (!r_.U32(40, c_.rootValue) || !r_.U32(44, reserved) || !r_.U32(48, c_.sampleRate) ||
            !r_.U32(52, c_.channels))
            return false;
        if (c_.rootValue != 3 || reserved || c_.sampleRate != kDatabaseSampleRate || c_.channels != kDatabaseChannels)
            return false;
        Add(0, kTagRoot, 0, kRootSize);

        // The root's three children, one after another with no gap.
        uint64_t at = kRootSize;
        uint64_t next = 0;
        if (!Info(at, next) || next != at + kInfoSize) return false;
        at = next;
        if (!Text(at, next)) return false;
        at = next;
        if (!ResponseSet(at)) return false;
        // Bytes left over after the last sample make the block invalid.
        return cursor_ == r_.Length();
    }

private:
    // For the set and the directions `size` is the header alone, since their children are added
    // separately; after a successful walk `sizeSum` therefore equals the block length.
    void Add(uint64_t offset, uint32_t tag, uint32_t depth, uint64_t size) {
        c_.chunks.push_back({uint32_t(offset), tag, depth, uint32_t(size)});
        c_.sizeSum += size;
        cursor_ = offset + size;
    }

    // The chunk at `at` must start where the previous one's stored content ended.
    bool Expect(uint64_t at, uint32_t tag, Reader::Header& h) const {
        return at == cursor_ && r_.ReadHeader(at, h) && h.tag == tag && h.reserved == 0;
    }

    // `next` of a chunk: 0, or a forward distance to where its stored content ends.
    static bool NextOf(const Reader::Header& h, uint64_t at, uint64_t size, bool last, uint64_t& next) {
        // `next` is not written for a last chunk, so a caller must not follow it then.
        if (last) return h.next == 0;
        if (h.next != size) return false;
        next = at + size;
        return true;
    }

    bool Info(uint64_t at, uint64_t& next) {
        Reader::Header h;
        if (!Expect(at, kTagInfo, h) || h.child || !r_.Inside(at, kInfoSize)) return false;
        if (!r_.U32(at + 16, c_.info[0]) || !r_.U32(at + 20, c_.info[1])) return false;
        if (!NextOf(h, at, kInfoSize, false, next)) return false;
        Add(at, kTagInfo, 1, kInfoSize);
        return true;
    }

    bool Text(uint64_t at, uint64_t& next) {
        Reader::Header h;
        if (!Expect(at, kTagText, h) || h.child) return false;
        uint64_t characters = 0;
        for (int i = 0; i < 5; ++i) {
            if (!r_.U32(at + kHeaderSize + 4 * i, c_.textCounts[i])) return false;
            // Summed in 64 bits, so five large 32-bit counts cannot wrap and slip past the bounds
            // check.
            characters += c_.textCounts[i];
        }
        const uint64_t size = kHeaderSize + 20 + 2 * characters;
        // The loops below read the block directly and rely on this check.
        if (!r_.Inside(at, size)) return false;
        uint64_t p = at + kHeaderSize + 20;
        for (int i = 0; i < 5; ++i) {
            std::wstring& text = c_.texts[i];
            text.clear();
            for (uint32_t k = 0; k < c_.textCounts[i]; ++k, p += 2) {
                const wchar_t ch = wchar_t(r_.Data()[p] | r_.Data()[p + 1] << 8);
                const bool last = k + 1 == c_.textCounts[i];
                // A count includes the terminator: 3 means two nonzero characters and a zero,
                // while 0 skips the loop and leaves the text empty.
                if (last != (ch == L'\0')) return false;  // terminated, and only at its end
                if (!last) text += ch;
            }
        }
        if (!NextOf(h, at, size, false, next)) return false;
        Add(at, kTagText, 1, size);
        return true;
    }

    bool ResponseSet(uint64_t at) {
        Reader::Header h;
        uint32_t value;
        if (!Expect(at, kTagResponseSet, h) || h.next != 0 || h.child != kSetHeaderSize) return false;
        if (!r_.U32(at + 16, value) || value != 0) return false;
        Add(at, kTagResponseSet, 1, kSetHeaderSize);
        uint64_t d = at + h.child;
        for (uint32_t i = 0; i < kDatabaseDirections; ++i) {
            uint64_t next = 0;
            if (!Direction(d, i, i + 1 == kDatabaseDirections, next)) return false;
            d = next;
        }
        return true;
    }

    bool Direction(uint64_t at, uint32_t index, bool last, uint64_t& next) {
        Reader::Header h;
        if (!Expect(at, kTagDirection, h) || h.child != kHeaderSize) return false;
        // Added before its responses, so that the cursor stands at the first one when Response
        // calls Expect.
        Add(at, kTagDirection, 2, kHeaderSize);
        uint64_t r = at + h.child;
        uint64_t lengths = 0;
        for (uint32_t channel = 0; channel < kDatabaseChannels; ++channel) {
            uint64_t length = 0;
            if (!Response(r, index, channel, channel + 1 == kDatabaseChannels, length)) return false;
            r += length;
            lengths += length;
        }
        // Checked last because the distance spans both responses: with 128 taps each it is 16 + 2
        // * 532 = 1080.
        return NextOf(h, at, kHeaderSize + lengths, last, next);
    }

    bool Response(uint64_t at, uint32_t direction, uint32_t channel, bool last, uint64_t& length) {
        Reader::Header h;
        uint32_t taps;
        if (!Expect(at, kTagResponse, h) || h.child || !r_.U32(at + 16, taps)) return false;
        // `4ull` forces 64-bit arithmetic; in 32 bits, 0x40000000 taps would wrap to a length of
        // just 20.
        length = kResponseHeaderSize + 4ull * taps;
        if (!r_.Inside(at, length)) return false;
        if (last ? h.next != 0 : h.next != length) return false;
        c_.responses.push_back({direction, channel, taps, uint32_t(at + kResponseHeaderSize)});
        Add(at, kTagResponse, 3, length);
        return true;
    }

    const Reader& r_;
    DatabaseContents& c_;
    uint64_t cursor_ = 0;
};

}  // namespace

EResult ReadDatabase(const uint8_t* data, size_t length, DatabaseContents* contents) {
    if (!data) return kResult_NullPointer;
    DatabaseContents local;
    DatabaseContents& c = contents ? *contents : local;
    // Drops the results of an earlier call. After a failed walk, `contents` holds whatever was
    // read up to the mismatch.
    c = DatabaseContents{};
    c.chunks.reserve(220);
    c.responses.reserve(kDatabaseDirections * kDatabaseChannels);
    const Reader reader(data, length);
    return Walk(reader, c).Run() ? kResult_NoError : kResult_InvalidParameter;
}

// Does no bounds check: `data` must be the block `response` was read from, and `index` must be
// below `response.taps`. With sampleOffset 1000, index 2 reads bytes 1008 to 1011.
float DatabaseSample(const uint8_t* data, const DatabaseResponse& response, uint32_t index) {
    const uint8_t* p = data + response.sampleOffset + 4ull * index;
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace QuorvelSettings::Files
