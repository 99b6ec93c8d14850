#include "store/stream_store.h"

#include <rpc.h>

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "store/generation_table.h"
#include "store/policy.h"
#include "store/registry_layout.h"
#include "store/texts.h"
#include "store/whole_reads.h"

namespace QuorvelSettings {

namespace {
// A run of activity ends with a pause longer than this; a stream is shown after a run longer
// than the second figure.
constexpr DWORD kActivityPauseMs = 100;
constexpr DWORD kVisibleAfterMs = 3000;
// Within the first milliseconds of a run a Render stream without application looks for
// hand-over records: the audio session's first, then the front application's.
constexpr DWORD kAudioSessionWindowMs = 20;
constexpr DWORD kFrontWindowMs = 40;

// Deletes the very key `key` is a handle on (the empty name opens that key itself), never
// whatever key carries its name now.
LSTATUS DeleteOpenedKey(HKEY key) { return RegDeleteKeyW(key, L""); }

// Deletes a stream key through its handle, then moves the counters of the key (taken before:
// a deleted key has no name to find it by) and of the stream list.
void DeleteStreamKey(HKEY key) {
    GenerationTable::Counter* counter = CounterOfKey(key);
    if (DeleteOpenedKey(key) == ERROR_SUCCESS) {  // refused where the registry does not let us
        Bump(counter);
        BumpStreamList();
    }
}

// A key of this number whose registrar has ended goes before the new stream makes its own, so
// that a client still holding the old key finds it deleted and never takes the new stream for
// the old one. A key without a registrar's record, or whose registrar lives, is taken over.
void RemoveLeftover(HKEY instances, const wchar_t* name) {
    UniqueHkey leftover;
    if (OpenKey(instances, name, leftover) != ERROR_SUCCESS) return;
    ProcessIdentity previous;
    if (ReadProcessOwner(leftover.get(), kStreamOwnerValue, previous) && ProcessHasEnded(previous))
        DeleteStreamKey(leftover.get());
}
}  // namespace

CQuorvelSettingsStreamRegistry::~CQuorvelSettingsStreamRegistry() {
    // The inner object (and its change watcher) must go before the instance key it watches.
    inner_.reset();
}

void CQuorvelSettingsStreamRegistry::FormatInstanceName(unsigned number, wchar_t (&name)[16]) {
    _snwprintf(name, std::size(name), L"%ld", static_cast<long>(number));
    name[std::size(name) - 1] = L'\0';
}

unsigned CQuorvelSettingsStreamRegistry::ParseInstanceName(const wchar_t* name) {
    if (!name) return 0;
    return static_cast<unsigned>(std::wcstoul(name, nullptr, 0));
}

EResult CQuorvelSettingsStreamRegistry::OpenComponentKeys() {
    return QuorvelSettings::OpenComponentKeys(rootKey_, applicationsKey_, &visibleInstancesKey_, false);
}

EResult CQuorvelSettingsStreamRegistry::Register(unsigned number, EQuorvelSettingDevice device,
                                                 const wchar_t* applicationName) {
    const bool named = !IsEmptyText(applicationName);
    if (named && !IsSafeApplicationName(applicationName)) return kResult_InvalidParameter;

    owner_ = true;
    number_ = number;
    if (EResult r = OpenComponentKeys(); r != kResult_NoError) return r;

    wchar_t instanceName[16];
    FormatInstanceName(number, instanceName);
    inner_.reset();  // it works on the instance key about to be replaced
    RemoveLeftover(visibleInstancesKey_.get(), instanceName);
    if (CreateSecuredKey(visibleInstancesKey_.get(), instanceName, KeyKind::Volatile, instanceKey_) != ERROR_SUCCESS)
        return kResult_CannotOpen;

    // Before anything a client may see: a client that finds the key finds its registrar too.
    WriteProcessOwner(instanceKey_.get(), kStreamOwnerValue, CurrentProcessIdentity());
    inner_.reset(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(instanceKey_.get()));
    if (!inner_) return kResult_OutOfMemory;
    inner_->Cache().Changed();  // a key taken over from a killed stream holds a new owner now
    BumpStreamList();
    inner_->ResetModifiedFlags();
    inner_->StartChangeWatcher();
    LoadGlobalProfile();
    state_ = kRegistered;

    if (named) {
        if (EResult r = WriteString(kQvSet_StreamApplicationName, TextArg(applicationName)); r != kResult_NoError)
            return r;
        if (!CopyText(applicationName, name_)) return kResult_OutOfMemory;
        ApplyApplicationProfile();
        state_ = kRegisteredWithApplication;
    } else if (!CopyText(L"", name_)) {
        return kResult_OutOfMemory;
    }

    ApplyPolicyLocks(*inner_, false);  // a new stream starts at the administrator's locked values
    device_ = device;
    WriteLong(kQvSet_StreamQuorvelSettingsDevice, device);
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::OpenStream(unsigned number) {
    number_ = number;
    if (EResult r = OpenComponentKeys(); r != kResult_NoError) return r;

    wchar_t instanceName[16];
    FormatInstanceName(number, instanceName);
    inner_.reset();
    if (OpenKey(visibleInstancesKey_.get(), instanceName, instanceKey_) != ERROR_SUCCESS) return kResult_CannotOpen;
    ProcessIdentity registrar;
    if (ReadProcessOwner(instanceKey_.get(), kStreamOwnerValue, registrar))
        registrar_.Watch(registrar);
    else
        registrar_.Clear();
    inner_.reset(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(instanceKey_.get()));
    if (!inner_) return kResult_OutOfMemory;

    StoredText name;
    if (ReadWholeString(*this, kQvSet_StreamApplicationName, name, 2) == kResult_NoError) {
        if (!CopyText(name.c_str(), name_)) return kResult_OutOfMemory;
    }
    AdoptStoredContextGuid();
    state_ = kOpened;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::Unregister() {
    inner_.reset();  // stops the change watcher first
    // Through the handle: when somebody deleted our key, the name may be another stream's now.
    if (owner_ && instanceKey_) DeleteStreamKey(instanceKey_.get());
    instanceKey_.reset();
    visibleInstancesKey_.reset();
    applicationsKey_.reset();
    rootKey_.reset();
    name_.reset();
    state_ = kUnregistered;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::Reserved22() { return kResult_NotImplemented; }

EResult CQuorvelSettingsStreamRegistry::CloseStream() {
    inner_.reset();  // stops a change watcher first, when there is one
    instanceKey_.reset();
    visibleInstancesKey_.reset();
    applicationsKey_.reset();
    rootKey_.reset();
    name_.reset();
    registrar_.Clear();
    state_ = kClosed;
    return kResult_NoError;
}

bool CQuorvelSettingsStreamRegistry::RemoveAbandoned() {
    bool takenOver = false;
    if (instanceKey_ && !owner_ && registrar_.Ended()) {
        inner_.reset();
        // The key this store opened, and only while it still names the registrar that ended:
        // a registering side that takes a key over writes itself into it first. (This
        // component's own registering side makes a key of its own instead.)
        ProcessIdentity current;
        if (ReadProcessOwner(instanceKey_.get(), kStreamOwnerValue, current)) {
            if (current == registrar_.Owner())
                DeleteStreamKey(instanceKey_.get());
            else
                takenOver = true;
        }
    }
    CloseStream();
    return takenOver;
}

EResult CQuorvelSettingsStreamRegistry::StreamExists(int& exists) {
    if (!visibleInstancesKey_) return kResult_Unavailable;
    // One call on the handle we hold, instead of an open and a close by name: a deleted key
    // answers ERROR_KEY_DELETED. A key of the same number registered anew is another stream,
    // which the refresh's enumeration opens.
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    if (instanceKey_)
        status = RegQueryInfoKeyW(instanceKey_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
        exists = 1;
        return kResult_NoError;
    }
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED) {
        exists = 0;
        return kResult_NoError;
    }
    return kResult_Unavailable;
}

EResult CQuorvelSettingsStreamRegistry::MarkActive() {
    if (visible_ || !owner_) return kResult_NoError;
    const DWORD now = Now();
    if (now - lastActivityTick_ > kActivityPauseMs) activityStartTick_ = now;
    const DWORD active = now - activityStartTick_;
    if (active > kVisibleAfterMs) {
        visible_ = true;
        WriteBool(kQvSet_StreamVisibility, true);
    }
    if (state_ == kRegistered && device_ == kQvSetD_Render) {
        if (active < kAudioSessionWindowMs)
            LoadAudioSessionApplication();
        else if (active < kFrontWindowMs)
            LoadFrontApplication();
    }
    lastActivityTick_ = now;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::MarkInactive() {
    if (visible_ && owner_) {
        visible_ = false;
        WriteBool(kQvSet_StreamVisibility, false);
    }
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::SetApplication(TcharArray name) {
    if (state_ != kRegistered) return kResult_AlreadyExists;  // a stream is bound at most once
    if (!name.data && name.count) return kResult_InvalidParameter;
    HeapBlock<wchar_t> copy;
    if (!CopyText(name.data, name.count, copy)) return kResult_OutOfMemory;
    // The name becomes a path below Applications: it must not reach another key.
    if (!IsEmptyText(copy.get()) && !IsSafeApplicationName(copy.get())) return kResult_InvalidParameter;
    if (EResult r = WriteString(kQvSet_StreamApplicationName, name); r != kResult_NoError) return r;
    name_ = std::move(copy);
    ApplyApplicationProfile();
    state_ = kRegisteredWithApplication;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::GetApplicationName(TcharArray& name) {
    return ReadString(kQvSet_StreamApplicationName, name);
}

EResult CQuorvelSettingsStreamRegistry::ApplyApplicationProfile() {
    if (!name_ || IsEmptyText(name_.get())) {
        if (state_ == kOpened) {
            // A client's copy: the registering process may have bound the stream since.
            StoredText stored;
            if (ReadWholeString(*this, kQvSet_StreamApplicationName, stored, 2) == kResult_NoError) {
                if (!CopyText(stored.c_str(), name_)) return kResult_OutOfMemory;
            }
            AdoptStoredContextGuid();
        }
        if (!name_ || IsEmptyText(name_.get())) {
            LoadGlobalProfile();
            return kResult_NoError;
        }
    }

    if (EResult r = LoadApplicationProfile(name_.get()); r != kResult_NoError) {
        // No profile of that name: follow the global profile (its zero GUID included).
        if (!IsZeroGuid(contextGuid_)) {
            contextGuid_ = GUID{};
            LoadGlobalProfile();
        }
        return r;
    }

    if (EResult r = AdoptStoredContextGuid(); r != kResult_NoError) return r;
    if (IsZeroGuid(contextGuid_)) {
        // The profile has no GUID yet: give it one, and the stream's values with it.
        UuidCreate(&contextGuid_);
        ByteArray bytes{reinterpret_cast<uint8_t*>(&contextGuid_), sizeof(GUID)};
        if (EResult r = WriteByteArray(kQvSet_ApplicationContextGUID, bytes); r != kResult_NoError) return r;
        return CreateApplicationProfile(name_.get());
    }
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::GetContextGUID(GUID& guid) {
    AdoptStoredContextGuid();
    guid = contextGuid_;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::GetStreamStore(CQuorvelSettingsStreamRegistry*& store) {
    store = this;
    return kResult_NoError;
}

EResult CQuorvelSettingsStreamRegistry::ReloadProfileValues() {
    UniqueHkey global;
    if (!rootKey_ || OpenKey(rootKey_.get(), kGlobalProfileKey, global) != ERROR_SUCCESS) return kResult_CannotOpen;

    UniqueHkey application;
    if (applicationsKey_ && name_ && !IsEmptyText(name_.get()) && IsSafeApplicationName(name_.get()))
        OpenKey(applicationsKey_.get(), name_.get(), application);

    if (!inner_) return kResult_CannotWrite;
    if (!application) return inner_->LoadParametersFromKey(global.get(), SettingSelection().set());
    inner_->LoadParametersFromKey(global.get(), GlobalOnlySelection());
    return inner_->LoadParametersFromKey(application.get(), ~GlobalOnlySelection());
}

EResult CQuorvelSettingsStreamRegistry::LoadApplicationProfile(const wchar_t* name) {
    if (!IsSafeApplicationName(name)) return kResult_InvalidParameter;
    UniqueHkey profile;
    if (!applicationsKey_ || OpenKey(applicationsKey_.get(), name, profile) != ERROR_SUCCESS) return kResult_CannotOpen;
    if (!inner_) return kResult_CannotWrite;
    return inner_->LoadParametersFromKey(profile.get(), PerApplicationSelection());
}

EResult CQuorvelSettingsStreamRegistry::CreateApplicationProfile(const wchar_t* name) {
    if (!IsSafeApplicationName(name)) return kResult_InvalidParameter;
    UniqueHkey profile;
    if (!applicationsKey_ || CreateSecuredKey(applicationsKey_.get(), name, KeyKind::NonVolatile, profile) != ERROR_SUCCESS)
        return kResult_CannotOpen;
    if (!inner_) return kResult_CannotWrite;
    return inner_->SaveParametersToKey(profile.get(), PerApplicationSelection());
}

}  // namespace QuorvelSettings
