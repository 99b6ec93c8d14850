// qvctl's side of the interface: creating the control and moving typed values, lists and
// files through IQuorvelSettingsCOMCtrl. Only the interface is used, never the component's
// internals; the catalogue gives each setting's type.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "qvctl_text.h"

namespace qvctl {

using Microsoft::WRL::ComPtr;
using QuorvelSettings::ComApartment;

// The answer of one interface call: its HRESULT and the call's name for the error line.
struct Outcome {
    HRESULT hr = S_OK;
    std::string call;
    bool ok() const { return hr == S_OK; }
};

inline Outcome Done() { return {}; }

// Creates the registered control (CoCreateInstance of QuorvelSettingsCOMCtrl). With a
// non-empty `application` the control is switched to that application context first.
Outcome CreateControl(const std::wstring& application, ComPtr<IQuorvelSettingsCOMCtrl>& control);

// SetApplicationContext, which creates the application's profile when it has none.
Outcome EnterApplicationContext(IQuorvelSettingsCOMCtrl* control, const std::wstring& application);

// Whether the application has a profile of its own, asked without creating one.
Outcome HasApplicationProfile(IQuorvelSettingsCOMCtrl* control, const std::wstring& application, bool& exists);

// Typed access by the catalogue type of `setting`.
Outcome ReadSetting(IQuorvelSettingsCOMCtrl* control, int setting, SettingValue& value);
Outcome WriteSetting(IQuorvelSettingsCOMCtrl* control, int setting, const SettingValue& value);

// The published default, minimum and maximum as text: from the control's traits queries for
// Boolean, LongInt and Float settings, from the catalogue for the others ("-" where a type
// has no range).
struct TraitsText {
    std::string def, min, max;
};
Outcome ReadTraits(IQuorvelSettingsCOMCtrl* control, int setting, TraitsText& traits);

// The catalogue default of a setting as a value its typed setter takes (String settings: empty).
SettingValue CatalogueDefault(int setting);
// The administrator's site default where the policy sets one, else the catalogue default.
SettingValue SiteOrCatalogueDefault(int setting);

Outcome ListApplicationContexts(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names);
Outcome ListRenderApplications(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names);
Outcome ListCaptureApplications(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names);

// SaveParameters / LoadParameters with a SAFEARRAY of EQuorvelSetting (32-bit elements).
// AllSettings() selects every setting, for a whole profile.
std::vector<int> AllSettings();
Outcome SaveSettingsFile(IQuorvelSettingsCOMCtrl* control, const std::wstring& path, const std::vector<int>& settings);
Outcome LoadSettingsFile(IQuorvelSettingsCOMCtrl* control, const std::wstring& path, const std::vector<int>& settings);

// One stream instance as its key under VisibleInstances shows it. The interface answers per
// application, not per instance, so the streams table reads these keys directly, read-only
// (nothing is written and no change flag is consumed). A value missing from the key reads
// as its catalogue default, as the component's own reads do.
struct StreamInstance {
    std::wstring keyName;
    unsigned long number = 0;
    std::wstring application;
    std::wstring fullPath;
    long device = 5;
    bool visible = false;
    long sourceMask = 0;
    float meters[8] = {};  // kQvSet_VUMeterEnvergyFL ... kQvSet_VUMeterEnvergySW
};
// The registry path of the live stream instances below HKEY_LOCAL_MACHINE (64-bit view).
extern const wchar_t kVisibleInstancesPath[];
HRESULT ReadStreamInstances(std::vector<StreamInstance>& streams);

// GetPulsegridBars: the element-wise largest of the visualiser block `setting` over every
// stream instance, `count` couples.
Outcome ReadPulsegridBars(IQuorvelSettingsCOMCtrl* control, int setting, LONG count, std::vector<FltCouple>& bars);

// "render", "capture", "VAD service" or the number.
std::string DirectionText(long device);
// "63 (5.1)"-style text of a channel mask.
std::string MaskText(long mask);

}  // namespace qvctl
