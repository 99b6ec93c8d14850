// Value containers: how array and string values travel between the component's subsystems.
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

// The element size of each container type, and whether it is text (stored with one more
// element, its terminating zero).
template <typename C>
struct ContainerTraits;
template <uint64_t Element, bool Text = false>
struct ContainerShape {
    static constexpr uint64_t element = Element;
    static constexpr bool text = Text;
};
template <> struct ContainerTraits<FloatCoupleArray> : ContainerShape<8> {};
template <> struct ContainerTraits<FloatArray> : ContainerShape<4> {};
template <> struct ContainerTraits<TcharArray> : ContainerShape<2, true> {};
template <> struct ContainerTraits<ShortStringArray> : ContainerShape<1024> {};
template <> struct ContainerTraits<ByteArray> : ContainerShape<1> {};
