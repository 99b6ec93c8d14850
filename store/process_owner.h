// Which process owns a state kept in a settings key, so that a state whose owner has ended can
// be cleared: the owner's process id and creation time (an id alone may be reused), stored as
// one additive REG_BINARY value of 12 bytes. Peers that do not know such a value ignore it, and
// a key without it counts as owned by a live process.
#pragma once

#include <windows.h>

#include <cstdint>

#include "model/handles.h"

namespace QuorvelSettings {

// Beside a stream instance's values: the process that registered it.
inline constexpr const wchar_t* kStreamOwnerValue = L"QuorvelStreamOwner";
// Beside the two batch states of a stream instance: the client process whose batch set them.
inline constexpr const wchar_t* kBatchOwnerValue = L"QuorvelBatchOwner";

struct ProcessIdentity {
    DWORD id = 0;
    uint64_t created = 0;  // FILETIME of the process's creation
    bool operator==(const ProcessIdentity& o) const { return id == o.id && created == o.created; }
};

ProcessIdentity CurrentProcessIdentity();

// Writes `owner` as `valueName` of `key`. False when the registry refuses it.
bool WriteProcessOwner(HKEY key, const wchar_t* valueName, const ProcessIdentity& owner);

// The identity stored as `valueName`; false when there is none or it is not 12 bytes of
// REG_BINARY (such a value names no owner).
bool ReadProcessOwner(HKEY key, const wchar_t* valueName, ProcessIdentity& owner);

// True only when the process is known to have ended: no process has its id, the one that has
// it was created at another time, or it has exited. A process this one may not look at counts
// as live.
bool ProcessHasEnded(const ProcessIdentity& owner);

// ProcessHasEnded for an owner asked about again and again: the process is opened and its
// identity checked once, at Watch; each Ended() after that is one wait on the handle held.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();  // no signal is set after it returned
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    void Watch(const ProcessIdentity& owner);  // ends an earlier SignalWhenEnded
    void Clear();                              // likewise
    bool Watching() const { return watching_; }
    bool Ended() const;
    // The identity given to Watch.
    const ProcessIdentity& Owner() const { return owner_; }

    // Sets `event` (through a copy of the handle) once the watched process ends, at once when
    // it is known to have ended: one wait of the process's thread pool, so that many watched
    // owners need no thread each. Replaces an earlier request. False when nothing will set it:
    // no owner, this process, or a process we may not look at (which counts as live).
    bool SignalWhenEnded(HANDLE event);

private:
    static void CALLBACK OnEnded(PTP_CALLBACK_INSTANCE, void* event, PTP_WAIT, TP_WAIT_RESULT);
    void CancelSignal();  // returns once no callback runs or will run

    ProcessIdentity owner_;
    bool watching_ = false;
    bool ended_ = false;  // known at Watch
    UniqueHandle process_;  // null: ended, or a process we may not look at (counts as live)
    UniqueHandle signal_;   // the copy of the event SignalWhenEnded sets
    PTP_WAIT wait_ = nullptr;
};

}  // namespace QuorvelSettings
