// The web application's side of the interface: one control, used by one thread at a time,
// and the JSON forms of settings, profiles and streams. Like the rest of qvctl it reaches
// the component only through IQuorvelSettingsCOMCtrl (the stream table reads the stream
// instances' keys read-only, as `qvctl streams` does).
#pragma once

#include <windows.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../qvctl_client.h"
#include "../qvctl_journal.h"
#include "model/catalogue.h"
#include "model/handles.h"

namespace qvctl::serve {

using json = nlohmann::json;

// Joins the calling thread to the multithreaded apartment once, for the thread's lifetime.
void JoinApartment();

// An answer to a request: the HTTP status and the JSON body.
struct Reply {
    int status = 200;
    json body;
};

class Bridge {
public:
    // Creates the control (in the application context `application` when not empty).
    Outcome Open(const std::wstring& application);
    IQuorvelSettingsCOMCtrl* control() { return control_.Get(); }

    // Every setting with its traits, in identifier order.
    json Catalogue();
    // The current context, the application profiles, and every setting's value entry.
    json Profile();
    // {"value": ...} or {"error": ..., "hresult": ...}: one setting of the current profile,
    // read again; `changed` says whether it differs from what was last read.
    json Refresh(int setting, bool& changed);
    // The settings whose value differs from what was last read, as {"id", entry}.
    std::vector<json> PollChanges();
    // What the change journal entered since the last call, from every process: each change
    // as {"id", "writer", "text"}, and {"lost": N} first when the ring lapped the bridge.
    // Empty without a journal. One thread calls it (the journal is read in memory, unlocked).
    std::vector<json> JournalChanges();
    // The registered stream instances and the visualiser bars.
    json Streams();

    Reply Write(int setting, const json& value);
    Reply Reset(int setting);
    Reply SwitchContext(const std::string& name);  // empty: the global profile
    Reply DeleteContext(const std::string& name);
    Reply Save(const std::string& path);
    Reply Load(const std::string& path);

private:
    json ReadEntry(int setting);
    json ReadAllLocked();
    std::wstring CurrentContextLocked();
    json ProfileLocked();
    Reply WriteValueLocked(int setting, const SettingValue& value);

    QuorvelSettings::CriticalSection lock_;
    ComPtr<IQuorvelSettingsCOMCtrl> control_;
    TraitsText traits_[QuorvelSettings::kSettingCount];
    json last_ = json::array();  // the entry of every setting as last read
    std::unique_ptr<QuorvelSettings::JournalFollower> journal_;
};

// A setting's value as JSON: Boolean true/false, LongInt an integer, Float a number,
// FloatArray [numbers], FloatCoupleArray [[a, b], ...], ShortStringArray [texts],
// ByteArray a Base64 text.
json ValueJson(const SettingValue& value);
// The reverse, for the catalogue type of `setting`; a JSON text is read the way `qvctl set`
// reads its argument. On failure `why` is the message for the user.
bool ValueFromJson(int setting, const json& input, SettingValue& value, std::string& why);

}  // namespace qvctl::serve
