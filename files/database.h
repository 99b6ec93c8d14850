// Reader of the embedded 3D databases: walks the chunk tree of one block
// and checks every chunk, text and tap array against the container format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/result.h"

namespace QuorvelSettings::Files {

constexpr uint32_t kTagRoot = 0x0001, kTagInfo = 0x0021, kTagText = 0x0011, kTagResponseSet = 0x0031,
                   kTagDirection = 0x0131, kTagResponse = 0x1131;
constexpr uint32_t kDatabaseDirections = 72;
constexpr uint32_t kDatabaseChannels = 2;
constexpr uint32_t kDatabaseSampleRate = 48000;

// The format identifier of the root chunk, the same in both databases.
extern const uint8_t kDatabaseFormatId[16];

struct DatabaseChunk {
    uint32_t offset;  // of its first byte in the block
    uint32_t tag;
    uint32_t depth;   // 0 for the root
    uint32_t size;    // stored size: header, counts, text and samples
};

struct DatabaseResponse {
    uint32_t direction;     // 0-71 in storage order
    uint32_t channel;       // 0 or 1
    uint32_t taps;
    uint32_t sampleOffset;  // offset of the first sample in the block
};

struct DatabaseContents {
    std::vector<DatabaseChunk> chunks;        // in walk order: a chunk, then its children
    std::vector<DatabaseResponse> responses;  // 144, in storage order
    uint32_t rootValue = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t info[2] = {};
    uint32_t textCounts[5] = {};
    std::wstring texts[5];  // without their terminating zeros; empty when absent
    uint64_t sizeSum = 0;   // sum of the stored sizes of all chunks
};

// Walks and validates the database in `data[0, length)`. kResult_NoError when every chunk is
// where the format puts it, inside the block, with its tag built by levels, the texts
// terminated and the block ending exactly with the last sample; kResult_InvalidParameter
// otherwise; kResult_NullPointer for a null block. `contents` may be null.
EResult ReadDatabase(const uint8_t* data, size_t length, DatabaseContents* contents);

// Sample `index` of `response` (little-endian IEEE float, read without alignment needs).
float DatabaseSample(const uint8_t* data, const DatabaseResponse& response, uint32_t index);

}  // namespace QuorvelSettings::Files
