// CQuorvelSettingsStreamRegistry: one live stream instance, VisibleInstances\<n>. The
// registering (audio) process registers, marks activity and unregisters; clients open,
// test and close it.
#pragma once

#include "store/settings_key_store.h"
#include "store/process_owner.h"

namespace QuorvelSettings {

struct HandOverRule;  // store/handover.cpp: which record a load reads and how old it may be

class CQuorvelSettingsStreamRegistry : public CQuorvelSettingsKeyStore {
public:
    enum : int {  // values of State()
        kNew = 0,
        kRegistered = 2,               // registered, no application yet
        kRegisteredWithApplication = 3,
        kOpened = 5,
        kClosed = 6,
        kUnregistered = 7,
    };

    CQuorvelSettingsStreamRegistry() = default;
    ~CQuorvelSettingsStreamRegistry() override;  // stops a change watcher still running

    virtual EResult Register(unsigned number, EQuorvelSettingDevice device, const wchar_t* applicationName);  // 20
    virtual EResult Unregister();                                                        // 21
    virtual EResult Reserved22();                                                        // 22: kResult_NotImplemented
    virtual EResult CloseStream();                                                       // 23
    virtual EResult StreamExists(int& exists);                                           // 24
    virtual EResult MarkActive();                                                        // 25
    virtual EResult MarkInactive();                                                      // 26
    virtual EResult SetApplication(TcharArray name);                                     // 27
    virtual EResult GetApplicationName(TcharArray& name);                                // 28
    virtual EResult ApplyApplicationProfile();                                           // 29
    virtual EResult GetContextGUID(GUID& guid);                                          // 30
    virtual EResult SaveApplication();                                                   // 31
    virtual EResult LoadApplication();                                                   // 32
    virtual EResult LoadAudioSessionApplication();                                       // 33
    virtual EResult LoadFrontApplication();                                              // 34
    virtual EResult GetStreamStore(CQuorvelSettingsStreamRegistry*& store);              // 35
    virtual EResult ReloadProfileValues();                                               // 36

    EResult OpenStream(unsigned number);
    EResult LoadApplicationProfile(const wchar_t* name);
    EResult CreateApplicationProfile(const wchar_t* name);

    // The key name of an instance number ("%ld": 2^31 and above appear negative) and back
    // (wcstoul, base 0; a name that is no number gives 0).
    static void FormatInstanceName(unsigned number, wchar_t (&name)[16]);
    static unsigned ParseInstanceName(const wchar_t* name);

    HKEY InstanceKey() const { return instanceKey_.get(); }
    unsigned InstanceNumber() const { return number_; }
    bool Visible() const { return visible_; }
    bool Owner() const { return owner_; }
    // An opened instance whose registering process recorded itself and has ended since. An
    // instance without the record (an older registering side) never counts as ended.
    bool RegistrarHasEnded() const { return registrar_.Ended(); }
    // Sets `event` once that registrar ends (store/process_owner.h), until the stream is
    // closed or opened again. False when no end will be signalled.
    bool SignalWhenRegistrarEnds(HANDLE event) { return registrar_.SignalWhenEnded(event); }
    // Deletes the instance key of an opened stream whose registrar has ended, where the
    // registry lets this process, through the handle held and only while the key still names
    // that registrar; closes the stream either way. True when the key names another
    // registrar by now: a stream that took the number over, which the caller opens anew.
    [[nodiscard]] bool RemoveAbandoned();

    // The clock of the activity timing and the hand-over time stamps: GetTickCount, unless a
    // test installs another source (null restores GetTickCount).
    using TickSource = DWORD (*)();
    static void SetTickSource(TickSource source);
    static DWORD Now();

private:
    EResult OpenComponentKeys();  // root, Applications and VisibleInstances
    EResult LoadRecord(const HandOverRule& rule);

    EQuorvelSettingDevice device_ = kQvSetD_All;
    bool visible_ = false;
    bool owner_ = false;
    bool saved_ = false;
    UniqueHkey visibleInstancesKey_;
    UniqueHkey applicationsKey_;
    UniqueHkey instanceKey_;
    unsigned number_ = 0;
    ProcessWatch registrar_;  // set up when the stream is opened
    DWORD lastActivityTick_ = 0;
    DWORD activityStartTick_ = 0;
};

}  // namespace QuorvelSettings
