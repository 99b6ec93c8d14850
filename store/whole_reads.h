// Reads of a whole value out of a store: a string of whatever length it has, and the
// application context GUID.
#pragma once

#include <windows.h>

#include "model/handles.h"
#include "store/io_base.h"

namespace QuorvelSettings {

// A string read out of a store into a block of the process heap, zero-terminated.
struct StoredText {
    HeapBlock<wchar_t> data;
    uint64_t count = 0;  // characters without the terminating zero

    const wchar_t* c_str() const { return data ? data.get() : L""; }
    bool empty() const { return !data || count == 0 || data[0] == L'\0'; }
    TcharArray view() const { return TcharArray{data.get(), data ? count : 0}; }
};

// Reads setting `s` as a string, starting from an empty container and growing the block to
// the length the store reports (at most `maxGrows` times). 1 when no block can be had.
EResult ReadWholeString(CQuorvelSettingsIOBase& store, EQuorvelSetting s, StoredText& text, int maxGrows);

// Reads kQvSet_ApplicationContextGUID into a 16-byte block; when the store holds a longer
// value, one more read with a block of that size. `found` tells whether exactly 16 bytes
// came back (then `guid` holds them). The result is that of the grown read, else kResult_NoError.
EResult ReadContextGuid(CQuorvelSettingsIOBase& store, GUID& guid, bool& found);

// The zero GUID stands for "no context".
inline bool IsZeroGuid(const GUID& g) { return g == GUID{}; }

}  // namespace QuorvelSettings
