// "Read, grow the block to the length the store reports, read again": the one form of it for
// every container read of a store (typed reads, application-name getters).
#pragma once

#include <cstdint>
#include <type_traits>

#include "model/containers.h"
#include "model/handles.h"
#include "model/result.h"

namespace QuorvelSettings {

// The block a grown read lands in.
template <typename Element>
struct GrownBlock {
    HeapBlock<Element> data;
    uint64_t capacity = 0;  // elements the block holds; 0 while there is none
};

// Calls `read(container)` with `container` as the caller set it up (empty, or a small block
// of the caller's own). While it answers kResult_OutOfBounds with the count it needs, at most
// `growths` times, `block` becomes a new zeroed block of that count, the terminating zero of
// a text container and `spare` more elements, and `read` is called again with the container
// on it. The container never claims more than its block holds, so no read goes past it; a
// value that grew between two reads is answered with kResult_OutOfBounds again. The last
// read's result; kResult_OutOfMemory when a block cannot be had.
template <typename Container, typename Read>
EResult ReadGrowing(Read&& read, Container& container,
                    GrownBlock<std::remove_pointer_t<decltype(Container::data)>>& block, int growths,
                    uint64_t spare = 0) {
    constexpr uint64_t terminator = ContainerTraits<Container>::text ? 1 : 0;
    EResult r = read(container);
    for (int grown = 0; r == kResult_OutOfBounds && grown < growths; ++grown) {
        const uint64_t count = container.count;
        if (count > UINT64_MAX - terminator - spare) return kResult_OutOfMemory;
        const uint64_t capacity = count + terminator + spare;
        if (!block.data.allocate(capacity)) {
            block.capacity = 0;
            return kResult_OutOfMemory;
        }
        block.capacity = capacity;
        container = Container{block.data.get(), count};
        r = read(container);
    }
    return r;
}

}  // namespace QuorvelSettings
