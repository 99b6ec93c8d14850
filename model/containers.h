// Value containers: how array and string values travel between the parts of the component.
// A container never owns the memory it points to; whoever fills it owns it.
#pragma once

#include <cstdint>

struct FloatCouple {
    float first;
    float second;
};

struct FloatArray {
    float* data;
    uint64_t count;  // floats
};

struct FloatCoupleArray {
    FloatCouple* data;
    uint64_t count;  // couples
};

struct TcharArray {
    wchar_t* data;   // text followed by a terminating zero in the same block
    uint64_t count;  // characters, without the terminating zero
};

// One fixed slot of a short-string array: a zero-terminated string of at most 511 characters.
constexpr uint64_t kShortStringSlotChars = 512;
struct ShortStringSlot {
    wchar_t text[kShortStringSlotChars];
};

struct ShortStringArray {
    ShortStringSlot* data;
    uint64_t count;  // slots
};

struct ByteArray {
    uint8_t* data;
    uint64_t count;  // bytes
};

static_assert(sizeof(FloatCouple) == 8);
static_assert(sizeof(ShortStringSlot) == 1024);
static_assert(sizeof(wchar_t) == 2, "the component stores UTF-16 text");
