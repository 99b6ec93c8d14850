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

namespace {
// Opens the owner's process if it is the one recorded. `ended` tells a process known to be gone.
UniqueHandle OpenOwner(const ProcessIdentity& owner, bool& ended) {
    ended = false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, owner.id));
    if (!process) {
        ended = GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; else we may not look
        return process;
    }
    const uint64_t created = CreationTime(process.get());
    if (created != 0 && owner.created != 0 && created != owner.created) {
        ended = true;  // the id now belongs to another process
        process.reset();
    }
    return process;
}
}  // namespace

bool ProcessHasEnded(const ProcessIdentity& owner) {
    if (owner.id == GetCurrentProcessId()) return !(owner == CurrentProcessIdentity());
    bool ended = false;
    UniqueHandle process = OpenOwner(owner, ended);
    return ended || (process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0);
}

void ProcessWatch::Watch(const ProcessIdentity& owner) {
    watching_ = true;
    process_.reset();
    if (owner.id == GetCurrentProcessId())
        ended_ = !(owner == CurrentProcessIdentity());
    else
        process_ = OpenOwner(owner, ended_);
}

void ProcessWatch::Clear() {
    watching_ = ended_ = false;
    process_.reset();
}

bool ProcessWatch::Ended() const {
    if (!watching_) return false;
    return ended_ || (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0);
}

}  // namespace QuorvelSettings
