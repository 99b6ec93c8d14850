// The component's registry tree under HKEY_LOCAL_MACHINE (64-bit view): fixed paths,
// access rights, key creation and the key security.
#pragma once

#include <windows.h>

#include "model/handles.h"
#include "model/layout.h"
#include "model/result.h"

namespace QuorvelSettings {

// The paths and key names of the tree are in model/layout.h.

inline constexpr REGSAM kOpenRights = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY;
inline constexpr REGSAM kCreateRights = kOpenRights | WRITE_DAC;

// What the component's keys grant: LocalService and Administrators everything; INTERACTIVE
// everything a client needs (values, subkeys, deleting contexts) but not the rights to change
// the key's DACL or owner, so that no interactive user can lock the audio service out.
inline constexpr ACCESS_MASK kInteractiveKeyRights = KEY_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER);
inline constexpr ACCESS_MASK kServiceKeyRights = KEY_ALL_ACCESS;

enum class KeyKind { NonVolatile, Volatile };

// Opens `path` below `parent` with the component's rights.
LSTATUS OpenKey(HKEY parent, const wchar_t* path, UniqueHkey& key);

// Creates or opens `path` below `parent`; `created` tells whether the key is new.
LSTATUS CreateKey(HKEY parent, const wchar_t* path, KeyKind kind, UniqueHkey& key, bool* created = nullptr);

// Creates or opens the key and applies the key security when it was newly created.
LSTATUS CreateSecuredKey(HKEY parent, const wchar_t* path, KeyKind kind, UniqueHkey& key, bool* created = nullptr);

// Replaces the key's DACL by exactly three access-allowed ACEs, in this order: INTERACTIVE
// (kInteractiveKeyRights), LOCAL SERVICE and BUILTIN\Administrators (kServiceKeyRights).
// kResult_NoError, or kResult_InvalidOperation on any failure.
EResult ApplyKeySecurity(HKEY key);
// What a key's DACL is, measured against the component's: exactly the three entries above,
// access-allowed, without inheritance flags, in that order. An earlier version gave
// INTERACTIVE all access as well; that DACL counts as the component's too.
struct KeySecurityFinding {
    enum class Verdict {
        Component,     // the component's DACL (olderRights: an earlier version's)
        Unreadable,    // RegGetKeySecurity failed with `status`
        NoDacl,        // no DACL at all: everyone may do anything
        EntryCount,    // `entryCount` entries, not 3
        EntryBad,      // entry `entry` (0-based) is not the expected SID with its rights
        EntryUnreadable,
    } verdict = Verdict::Unreadable;
    LSTATUS status = ERROR_SUCCESS;
    DWORD entryCount = 0;
    DWORD entry = 0;
    bool olderRights = false;
    // No entry for INTERACTIVE or LOCAL SERVICE at all: the key security was never applied
    // (or, under Wine, lost with a server restart).
    bool neverSet = false;
};
KeySecurityFinding InspectKeySecurity(HKEY key);
// True when InspectKeySecurity finds the component's DACL (of today or of earlier versions).
bool HasComponentSecurity(HKEY key);

// Registry errors as results: ERROR_FILE_NOT_FOUND -> kResult_NotFound, ERROR_KEY_DELETED ->
// kResult_Unavailable, any other -> kResult_CannotWrite, reads included. The store's results
// tell a caller what it can do next, not which direction failed: a missing value falls back
// to the bank or is written anew, a deleted key means its stream or profile is gone, and
// anything else means the key cannot serve the call at all. kResult_CannotWrite is that last
// answer on every store path (a settings key store without its registry object gives it for
// reads too), and callers act on it alike for reads and writes, so a failed read answers it
// rather than kResult_CannotRead.
EResult MapRegistryError(LSTATUS status);

// Application names become registry paths: null, the empty name (it would name the parent
// key itself) and a name holding a backslash anywhere (it would reach another key) are
// refused. Length is not checked: a name of 255 or more characters fails where the registry
// makes it fail.
bool IsSafeApplicationName(const wchar_t* name);

// Creates (or opens) the root key, Applications and, when asked, VisibleInstances below
// HKEY_LOCAL_MACHINE. Each key newly created gets the key security. `renewOwnSecurity` also
// applies it again to a root or Applications that already carries the component's DACL (so
// one of an earlier version gets today's rights); a key whose DACL another party set keeps
// it. kResult_CannotOpen on any failure; the keys already opened stay with the caller.
EResult OpenComponentKeys(UniqueHkey& root, UniqueHkey& applications, UniqueHkey* visibleInstances, bool renewOwnSecurity);

}  // namespace QuorvelSettings
