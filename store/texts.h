// Zero-terminated texts as the stores keep and pass them: owned copies on the process heap,
// the empty test, and the container form the typed writes take.
#pragma once

#include <cstdint>

#include "model/containers.h"
#include "model/handles.h"

namespace QuorvelSettings {

// Copies `count` characters of `text` plus a terminating zero into `copy` (process heap).
bool CopyText(const wchar_t* text, uint64_t count, HeapBlock<wchar_t>& copy);
bool CopyText(const wchar_t* text, HeapBlock<wchar_t>& copy);

inline bool IsEmptyText(const wchar_t* text) { return text == nullptr || text[0] == L'\0'; }

// A zero-terminated string as a container for the typed writes (which only read it).
TcharArray TextArg(const wchar_t* text);

}  // namespace QuorvelSettings
