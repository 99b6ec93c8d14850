// The registering side in a process of its own: registers one stream instance, writes the
// values it was given into its key, and optionally waits until its change watcher reports
// a setting the test writes through a control.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "control_fixture.h"
#include "model/catalogue.h"
#include "store/change_watcher.h"
#include "store/stream_store.h"

namespace {

using namespace QuorvelSettings;

// Whether the registering process's bank has the setting flagged as changed.
bool Flagged(CQuorvelSettingsStreamRegistry& stream, EQuorvelSetting setting) {
    CQuorvelSettingsIOBaseRegistry* inner = stream.Inner();
    if (!inner) return false;
    const SettingTraits& traits = kCatalogue[setting];
    if (ChangeWatcher* watcher = inner->Watcher()) {
        CriticalSectionLock lock(watcher->BankLock());
        return inner->Bank().Modified(traits.device, traits.cls).test(setting);
    }
    return inner->Bank().Modified(traits.device, traits.cls).test(setting);
}

// The key's value, read without touching the change flags.
std::optional<DWORD> KeyValue(CQuorvelSettingsStreamRegistry& stream, EQuorvelSetting setting) {
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExW(stream.InstanceKey(), kCatalogue[setting].name, nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Registration copies the global profile and raises a flag for every value it copies:
// consumed here so that only later writes show.
void ConsumeFlags(CQuorvelSettingsStreamRegistry& stream) {
    for (EQuorvelSettingDevice device : {kQvSetD_Render, kQvSetD_Capture}) {
        for (int guard = 0; guard < 2 * kSettingCount; ++guard) {
            EQuorvelSetting first = kQvSet_NumSettings;
            if (stream.FindFirstModified(device, kQvSetC_Control, first) != kResult_NoError || first >= kQvSet_NumSettings)
                break;
            stream.ClearModified(first);
        }
    }
}

}  // namespace

QV_CHILD(control_stream) {
    std::multimap<std::wstring, std::wstring> options;
    for (const std::wstring& a : args) {
        const size_t eq = a.find(L'=');
        if (eq == std::wstring::npos) return qvtest::kStreamBadArguments;
        options.emplace(a.substr(0, eq), a.substr(eq + 1));
    }
    auto one = [&](const wchar_t* name) -> std::optional<std::wstring> {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    };
    const auto number = one(L"number"), device = one(L"device"), ready = one(L"ready"), quit = one(L"quit");
    if (!number || !device || !ready || !quit) return qvtest::kStreamBadArguments;
    const auto app = one(L"app");

    UniqueHandle readyEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready->c_str()));
    UniqueHandle quitEvent(OpenEventW(SYNCHRONIZE, FALSE, quit->c_str()));
    if (!readyEvent || !quitEvent) return qvtest::kStreamBadArguments;

    CQuorvelSettingsStreamRegistry stream;
    if (stream.Register(static_cast<unsigned>(std::wcstoul(number->c_str(), nullptr, 10)),
                        static_cast<EQuorvelSettingDevice>(std::wcstol(device->c_str(), nullptr, 10)),
                        app ? app->c_str() : nullptr) != kResult_NoError)
        return qvtest::kStreamRegisterFailed;

    auto [begin, end] = options.equal_range(L"write");
    for (auto it = begin; it != end; ++it) {
        const size_t colon = it->second.find(L':');
        const auto setting = static_cast<EQuorvelSetting>(std::wcstol(it->second.c_str(), nullptr, 10));
        const auto bits = static_cast<DWORD>(std::wcstoul(it->second.c_str() + colon + 1, nullptr, 10));
        switch (kCatalogue[setting].type) {
            case kQvSetT_Boolean: stream.WriteBool(setting, bits != 0); break;
            case kQvSetT_Float: {
                float f;
                std::memcpy(&f, &bits, sizeof(f));
                stream.WriteFloat(setting, f);
                break;
            }
            default: stream.WriteLong(setting, static_cast<long>(bits)); break;
        }
    }
    ConsumeFlags(stream);
    SetEvent(readyEvent.get());

    int verdict = qvtest::kStreamSawWrite;
    if (const auto watch = one(L"watch")) {
        const auto setting = static_cast<EQuorvelSetting>(std::wcstol(watch->c_str(), nullptr, 10));
        const auto expected = static_cast<DWORD>(std::wcstoul(one(L"expect").value_or(L"0").c_str(), nullptr, 10));
        verdict = qvtest::kStreamTimedOut;
        // The watcher reports a little after the write: a quit request does not cut this short.
        for (const ULONGLONG deadline = GetTickCount64() + 20000; GetTickCount64() < deadline; Sleep(10)) {
            if (Flagged(stream, setting) && KeyValue(stream, setting) == expected) {
                verdict = qvtest::kStreamSawWrite;
                break;
            }
        }
    }
    WaitForSingleObject(quitEvent.get(), 30000);
    stream.Unregister();
    return verdict;
}
