// Small pieces the profile store, the stream store and the hand-over records share: whole
// string reads, the context GUID read, name copies, the front keys and the profile selections.
#pragma once

#include <windows.h>

#include "model/bank.h"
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

// Copies `count` characters of `text` plus a terminating zero into `copy` (process heap).
bool CopyText(const wchar_t* text, uint64_t count, HeapBlock<wchar_t>& copy);
bool CopyText(const wchar_t* text, HeapBlock<wchar_t>& copy);

inline bool IsEmptyText(const wchar_t* text) { return text == nullptr || text[0] == L'\0'; }
inline bool IsZeroGuid(const GUID& g) { return g == GUID{}; }

// A zero-terminated string as a container for the typed writes (which only read it).
TcharArray TextArg(const wchar_t* text);

// Creates (or opens) the root key, Applications and, when asked, VisibleInstances below
// HKEY_LOCAL_MACHINE. Each key newly created gets the key security. `renewOwnSecurity` also
// applies it again to a root or Applications that already carries the component's DACL (so
// one of an earlier version gets today's rights); a key whose DACL another party set keeps
// it. kResult_CannotOpen on any failure; the keys already opened stay with the caller.
EResult OpenFrontKeys(UniqueHkey& root, UniqueHkey& applications, UniqueHkey* visibleInstances, bool renewOwnSecurity);

// The settings an application profile keeps: transferable settings without globalOnly.
const SettingSelection& PerApplicationSelection();
// The settings only the global profile keeps.
const SettingSelection& GlobalOnlySelection();

}  // namespace QuorvelSettings
