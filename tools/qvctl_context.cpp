// qvctl context: application contexts and their profiles.
#include "qvctl_command.h"

#include "qvctl_json.h"
#include "qvctl_text.h"

namespace qvctl::verbs {

using QuorvelSettings::UniqueBstr;

namespace {

int ShowContext(Session& s) {
    BSTR current = nullptr;
    const HRESULT hr = s.control->GetApplicationContext(&current);
    // The string is handed to its owner before the HRESULT is looked at, so the early return
    // releases it too. The raw pointer stays readable below because owner lives to the end of the
    // function.
    UniqueBstr owner(current);
    if (hr != S_OK) return qvctl::Refused("GetApplicationContext", hr);
    Out("application context: %s\n", current ? Utf8(current).c_str() : "none (the global profile)");
    return 0;
}

}  // namespace

int RunContextList(const Options& o) {
    Session s;
    // Open has already printed the reason when it returns nonzero, so the value is passed on as
    // the exit status and nothing is added.
    if (int rc = s.Open(o)) return rc;
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(s.control.Get(), names);
    if (!listed.ok()) return Refused(listed);
    if (o.json) {
        std::vector<std::string> items;
        for (const std::wstring& n : names) items.push_back(json::String(n));
        Out("%s\n", json::Object().Raw("applications", json::Array(items)).str().c_str());
        return 0;
    }
    if (names.empty()) Out("no application profiles\n");
    for (const std::wstring& n : names) Out("%s\n", Utf8(n).c_str());
    return 0;
}

int RunContextSet(const Options& given) {
    Options o = given;
    // Open looks only at app, so the name given to the command is copied there. It replaces
    // whatever --app said.
    o.app = o.contextName;
    Session s;
    if (int rc = s.Open(o, Profile::CreateWhenMissing)) return rc;
    if (int rc = ShowContext(s)) return rc;
    Out("(a context lasts as long as its control: this qvctl process. Pass --app %s to get, set, save, load, batch "
        "or watch to work in it.)\n",
        o.contextName.c_str());
    return 0;
}

// Open's steps are repeated here because the answer needs exists as it was before the profile is
// entered. EnterApplicationContext makes a missing profile, so a question asked afterwards could
// not tell a new profile from an old one.
int RunContextCreate(const Options& given) {
    Options o = given;
    o.app = o.contextName;
    Session s;
    if (FAILED(s.com.result())) return qvctl::Refused("CoInitializeEx", s.com.result());
    if (Outcome created = CreateControl({}, s.control); !created.ok()) return Refused(created);
    const std::wstring application = Wide(o.app);
    bool exists = false;
    if (Outcome asked = HasApplicationProfile(s.control.Get(), application, exists); !asked.ok()) return Refused(asked);
    if (Outcome entered = EnterApplicationContext(s.control.Get(), application); !entered.ok()) return Refused(entered);
    Out(exists ? "the application profile %s exists already\n"
               : "created the application profile %s\n",
        o.app.c_str());
    return 0;
}

int RunContextClear(const Options& o) {
    Session s;
    // The default MustExist applies: with --app naming an application that has no profile, the
    // command is refused before anything is cleared.
    if (int rc = s.Open(o)) return rc;
    if (HRESULT hr = s.control->SetApplicationContext(nullptr); hr != S_OK)
        return qvctl::Refused("SetApplicationContext(null)", hr);
    return ShowContext(s);
}

int RunContextDelete(const Options& given) {
    Options o = given;
    // A name given to the command wins over --app, and --app alone is enough. With neither the
    // command stops at the usage error, before a control is created.
    if (!o.contextName.empty()) o.app = o.contextName;
    if (o.app.empty()) return Usage("context delete needs an application name (or --app NAME)");
    Session s;
    // DeleteApplicationContext takes no name and deletes the context that is open, so Open must
    // have entered the right one first. MustExistToDelete keeps that step from creating a profile
    // just to delete it.
    if (int rc = s.Open(o, Profile::MustExistToDelete)) return rc;
    const HRESULT hr = s.control->DeleteApplicationContext();
    // S_FALSE: no context was open; a failure carries the component's result code in its low bits.
    if (hr == S_FALSE) return qvctl::Refused("DeleteApplicationContext", hr);
    // S_FALSE is a positive value and was split off above, so it cannot be taken for a result code
    // here, where positiveIsResult is true.
    if (hr != S_OK) return qvctl::Refused("DeleteApplicationContext", hr, true);
    Out("deleted the application profile %s; its streams follow the global profile again\n", o.app.c_str());
    return 0;
}

int RunContextShow(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    if (int rc = ShowContext(s)) return rc;
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(s.control.Get(), names);
    if (!listed.ok()) return Refused(listed);
    Out("application profiles: %s\n", names.empty() ? "none" : Joined(names).c_str());
    return 0;
}

}  // namespace qvctl::verbs
