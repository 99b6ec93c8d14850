// Reading the application name of a profile or stream store into a wide string: the store
// says how long the name is when the buffer is too small, and the read is repeated with a
// buffer of that length.
#pragma once

#include <cwchar>
#include <string>

#include "model/containers.h"
#include "model/handles.h"
#include "model/result.h"

namespace QuorvelSettings {

// `growths` is how many times the buffer may be grown after the first (empty) read.
template <typename Store>
EResult ReadApplicationName(Store& store, std::wstring& name, int growths) {
    HeapBlock<wchar_t> block;
    uint64_t capacity = 0;
    TcharArray text{nullptr, 0};
    EResult r = store.GetApplicationName(text);
    for (int i = 0; r == kResult_OutOfBounds && i < growths; ++i) {
        capacity = text.count;
        if (!block.allocate(capacity + 1)) return kResult_OutOfMemory;
        text = TcharArray{block.get(), capacity};
        r = store.GetApplicationName(text);
    }
    if (r != kResult_NoError) return r;
    // The text ends at its terminating zero, and never beyond the block it was read into.
    name.assign(block ? block.get() : L"", block ? wcsnlen(block.get(), static_cast<size_t>(capacity + 1)) : 0);
    return kResult_NoError;
}

}  // namespace QuorvelSettings
