// Reading a text of a profile or stream store into a wide string: the store says how long
// the text is when the buffer is too small, and the read is repeated with a buffer of that
// length.
#pragma once

#include <cwchar>
#include <string>

#include "model/containers.h"
#include "model/result.h"
#include "store/read_growing.h"

namespace QuorvelSettings {

// `read(TcharArray&)` into `text`; `growths` is how many times the buffer may be grown after
// the first (empty) read.
template <typename Read>
EResult ReadGrownText(Read&& read, std::wstring& text, int growths) {
    TcharArray container{nullptr, 0};
    GrownBlock<wchar_t> block;
    const EResult r = ReadGrowing(read, container, block, growths);
    if (r != kResult_NoError) return r;
    // The text ends at its terminating zero, and never beyond the block it was read into.
    const wchar_t* chars = block.data ? block.data.get() : L"";
    text.assign(chars, block.data ? wcsnlen(chars, static_cast<size_t>(block.capacity)) : 0);
    return kResult_NoError;
}

template <typename Store>
EResult ReadApplicationName(Store& store, std::wstring& name, int growths) {
    return ReadGrownText([&](TcharArray& t) { return store.GetApplicationName(t); }, name, growths);
}

}  // namespace QuorvelSettings
