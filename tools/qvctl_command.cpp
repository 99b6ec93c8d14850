// The pieces every qvctl command shares: exit status helpers and the control session.
#include "qvctl_command.h"

#include "qvctl_json.h"
#include "qvctl_text.h"

namespace qvctl::verbs {

int Usage(const std::string& message) {
    Err("%s\n", message.c_str());
    return kExitUsage;
}

int Refused(const Outcome& o, bool positiveIsResult) { return qvctl::Refused(o.call, o.hr, positiveIsResult); }

std::string Joined(const std::vector<std::wstring>& names) {
    std::string out;
    // The separator goes in front of every name but the first, so {A, B} gives "A, B". An empty
    // list gives an empty string.
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + Utf8(names[i]);
    return out;
}

// exitCode is written only on a miss, so it means nothing after a true return. After a false
// return setting holds FindSetting's negative answer and must not be used as an index.
bool ResolveSetting(const std::string& typed, int& setting, int& exitCode) {
    setting = FindSetting(typed);
    if (setting >= 0) return true;
    exitCode = Usage(UnknownSettingMessage(typed));
    return false;
}

// Identifiers are appended to whatever settings already holds. On a miss the ones resolved before
// it stay in the vector, so a caller must drop the list when the result is not 0.
int ResolveSettings(const std::vector<std::string>& typed, std::vector<int>& settings) {
    for (const std::string& name : typed) {
        int setting = -1, rc = 0;
        if (!ResolveSetting(name, setting, rc)) return rc;
        settings.push_back(setting);
    }
    return 0;
}

int NoSuchProfile(const std::wstring& application, Profile profile) {
    if (JsonRefusals())
        Out("%s\n", json::Object()
                        .Raw("error", json::Refusal("application profile " + Utf8(application), HRESULT_FROM_WIN32(ERROR_NOT_FOUND)))
                        .str()
                        .c_str());
    const std::string name = Utf8(application);
    if (profile == Profile::MustExistToDelete)
        Err("no application profile %s exists; nothing was deleted\n", name.c_str());
    else
        Err("no application profile %s exists; nothing was read ('qvctl context create %s' makes one)\n", name.c_str(),
            name.c_str());
    return kExitRefused;
}

int Session::Open(const Options& o, Profile profile) {
    if (FAILED(com.result())) return qvctl::Refused("CoInitializeEx", com.result());
    application = Wide(o.app);
    // The empty application keeps CreateControl from entering the context itself. Entering creates
    // a missing profile, and the question below must be asked before that can happen.
    Outcome created = CreateControl({}, control);
    // Two cases end here: a failed creation, which is reported, and a session without --app, which
    // is ready in the global profile.
    if (!created.ok() || application.empty()) return created.ok() ? 0 : Refused(created);
    if (profile != Profile::CreateWhenMissing) {
        bool exists = false;
        if (Outcome asked = HasApplicationProfile(control.Get(), application, exists); !asked.ok()) return Refused(asked);
        if (!exists) return NoSuchProfile(application, profile);
    }
    created = EnterApplicationContext(control.Get(), application);
    return created.ok() ? 0 : Refused(created);
}

std::string Session::ProfileText() const {
    return application.empty() ? "the global profile" : "the profile of " + Utf8(application);
}

}  // namespace qvctl::verbs
