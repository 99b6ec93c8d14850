// The owner identities of states kept in settings keys.
#include "store/process_owner.h"

#include <cstring>

#include "model/handles.h"

namespace QuorvelSettings {
namespace {

constexpr DWORD kOwnerBytes = 12;

uint64_t CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() {
    static const ProcessIdentity self{GetCurrentProcessId(), CreationTime(GetCurrentProcess())};
    return self;
}

bool WriteProcessOwner(HKEY key, const wchar_t* valueName, const ProcessIdentity& owner) {
    BYTE bytes[kOwnerBytes];
    std::memcpy(bytes, &owner.id, 4);
    std::memcpy(bytes + 4, &owner.created, 8);
    return RegSetValueExW(key, valueName, 0, REG_BINARY, bytes, kOwnerBytes) == ERROR_SUCCESS;
}

bool ReadProcessOwner(HKEY key, const wchar_t* valueName, ProcessIdentity& owner) {
    BYTE bytes[kOwnerBytes + 1];
    DWORD type = 0, size = sizeof(bytes);
    if (RegQueryValueExW(key, valueName, nullptr, &type, bytes, &size) != ERROR_SUCCESS) return false;
    if (type != REG_BINARY || size != kOwnerBytes) return false;
    std::memcpy(&owner.id, bytes, 4);
    std::memcpy(&owner.created, bytes + 4, 8);
    return true;
}

bool ProcessHasEnded(const ProcessIdentity& owner) {
    ProcessWatch watch;
    watch.Watch(owner);
    return watch.Ended();
}

ProcessWatch::~ProcessWatch() { CancelSignal(); }

void ProcessWatch::Watch(const ProcessIdentity& owner) {
    CancelSignal();
    owner_ = owner;
    watching_ = true;
    ended_ = false;
    process_.reset();
    if (owner.id == GetCurrentProcessId()) {
        ended_ = !(owner == CurrentProcessIdentity());
        return;
    }
    process_.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, owner.id));
    if (!process_) {
        ended_ = GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; else we may not look
        return;
    }
    const uint64_t created = CreationTime(process_.get());
    if (created != 0 && owner.created != 0 && created != owner.created) {
        ended_ = true;  // the id now belongs to another process
        process_.reset();
    }
}

void ProcessWatch::Clear() {
    CancelSignal();
    owner_ = ProcessIdentity{};
    watching_ = ended_ = false;
    process_.reset();
}

bool ProcessWatch::Ended() const {
    if (!watching_) return false;
    return ended_ || (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0);
}

bool ProcessWatch::SignalWhenEnded(HANDLE event) {
    CancelSignal();
    if (!watching_ || !event) return false;
    if (ended_) return SetEvent(event) != FALSE;
    if (!process_) return false;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    signal_.reset(copy);
    wait_ = CreateThreadpoolWait(&ProcessWatch::OnEnded, signal_.get(), nullptr);
    if (!wait_) {
        signal_.reset();
        return false;
    }
    // A process handle stays signalled once the process has ended: an end before this call
    // fires at once.
    SetThreadpoolWait(wait_, process_.get(), nullptr);
    return true;
}

void CALLBACK ProcessWatch::OnEnded(PTP_CALLBACK_INSTANCE, void* event, PTP_WAIT, TP_WAIT_RESULT) {
    SetEvent(static_cast<HANDLE>(event));
}

void ProcessWatch::CancelSignal() {
    if (wait_) {
        SetThreadpoolWait(wait_, nullptr, nullptr);
        WaitForThreadpoolWaitCallbacks(wait_, TRUE);
        CloseThreadpoolWait(wait_);
        wait_ = nullptr;
    }
    signal_.reset();
}

}  // namespace QuorvelSettings
