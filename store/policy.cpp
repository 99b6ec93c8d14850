// The policy key read into memory, the process's copy of it and the notification that keeps
// that copy current.
#include "store/policy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <set>
#include <utility>

#include "model/handles.h"
#include "model/result.h"
#include "store/registry_object.h"

namespace QuorvelSettings {

namespace {

constexpr const wchar_t* kReporter = L"Policy";

// One value of a policy subkey turned into a setting's value, or the reason it is not taken.
bool TakeValue(const wchar_t* name, DWORD type, const BYTE* data, DWORD size, int& setting, SettingValue& value,
               std::wstring& reason) {
    setting = FindSettingByName(name);
    if (setting < 0) {
        reason = L"no setting has this name";
        return false;
    }
    const SettingTraits& traits = kCatalogue[setting];
    if (!IsPolicyType(traits.type)) {
        reason = L"settings of this type cannot be set by policy";
        return false;
    }
    value = SettingValue{};
    if (traits.type == kQvSetT_Float) {
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            reason = L"a Float setting takes a REG_SZ number";
            return false;
        }
        // The data need not be terminated: copy it into a terminated buffer.
        std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        text = text.c_str();
        if (!ParsePolicyFloat(text.c_str(), value.f)) {
            reason = L"the text is no finite number";
            return false;
        }
        return true;
    }
    if (type != REG_DWORD || size != sizeof(DWORD)) {
        reason = L"a Boolean or LongInt setting takes a REG_DWORD";
        return false;
    }
    DWORD dword;
    std::memcpy(&dword, data, sizeof dword);
    if (traits.type == kQvSetT_Boolean) {
        if (dword > 1) {
            reason = L"a Boolean setting takes 0 or 1";
            return false;
        }
        value.b = dword != 0;
    } else {
        value.l = static_cast<long>(dword);
    }
    return true;
}

void ReadSubkey(HKEY policyKey, const wchar_t* subkey, std::bitset<kSettingCount>& present, SettingValue* values,
                std::vector<PolicySnapshot::Ignored>& ignored) {
    UniqueHkey key;
    if (RegOpenKeyExW(policyKey, subkey, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return;
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {
            // Grown since the size was asked: the value is read once more with room for it.
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) break;
        int setting = -1;
        SettingValue value{};
        std::wstring reason;
        if (TakeValue(name.data(), type, data.data(), size, setting, value, reason)) {
            present.set(setting);
            values[setting] = value;
        } else {
            ignored.push_back({subkey, std::wstring(name.data(), nameLength), reason});
        }
    }
}

}  // namespace

bool IsPolicyType(EQuorvelSettingType type) {
    return type == kQvSetT_Boolean || type == kQvSetT_LongInt || type == kQvSetT_Float;
}

bool ParsePolicyFloat(const wchar_t* text, float& value) {
    if (!text) return false;
    while (std::iswspace(*text)) ++text;
    std::wstring copy(text);
    while (!copy.empty() && std::iswspace(copy.back())) copy.pop_back();
    if (copy.empty()) return false;
    wchar_t* end = nullptr;
    const float parsed = std::wcstof(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool PolicySnapshot::operator==(const PolicySnapshot& other) const {
    if (locked != other.locked || defaults != other.defaults) return false;
    for (int s = 0; s < kSettingCount; ++s) {
        if (locked[s] && std::memcmp(&lockedValue[s], &other.lockedValue[s], sizeof(SettingValue)) != 0) return false;
        if (defaults[s] && std::memcmp(&defaultValue[s], &other.defaultValue[s], sizeof(SettingValue)) != 0) return false;
    }
    if (ignored.size() != other.ignored.size()) return false;
    for (size_t i = 0; i < ignored.size(); ++i) {
        const auto &a = ignored[i], &b = other.ignored[i];
        if (a.subkey != b.subkey || a.name != b.name || a.reason != b.reason) return false;
    }
    return true;
}

std::unique_ptr<PolicySnapshot> ReadPolicyFromRegistry() {
    auto snapshot = std::make_unique<PolicySnapshot>();
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PolicyKeyPath(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return snapshot;
    ReadSubkey(key.get(), kPolicyLockedKey, snapshot->locked, snapshot->lockedValue, snapshot->ignored);
    ReadSubkey(key.get(), kPolicyDefaultsKey, snapshot->defaults, snapshot->defaultValue, snapshot->ignored);
    return snapshot;
}

// ---- bringing a key to the locks -----------------------------------------------------------

namespace {

// Writes the locked value into `store` unless the key already holds it, so that a setting
// already at its value raises no flag. True when it wrote.
bool BringToLocked(CQuorvelSettingsIOBaseRegistry& store, EQuorvelSetting s, const SettingValue& locked) {
    switch (kCatalogue[s].type) {
        case kQvSetT_Boolean: {
            bool current = false;
            if (store.Read(s, current, FlagUse::Keep) == kResult_NoError && current == locked.b) return false;
            return store.WriteBool(s, locked.b) == kResult_NoError;
        }
        case kQvSetT_LongInt: {
            long current = 0;
            if (store.Read(s, current, FlagUse::Keep) == kResult_NoError && current == locked.l) return false;
            return store.WriteLong(s, locked.l) == kResult_NoError;
        }
        case kQvSetT_Float: {
            float current = 0;
            if (store.Read(s, current, FlagUse::Keep) == kResult_NoError &&
                std::memcmp(&current, &locked.f, sizeof current) == 0)
                return false;
            return store.WriteFloat(s, locked.f) == kResult_NoError;
        }
        default:
            return false;
    }
}

}  // namespace

SettingSelection ApplyPolicyLocks(CQuorvelSettingsIOBaseRegistry& store, const PolicySnapshot& policy,
                                  bool profileOnly) {
    SettingSelection changed;
    for (int s = 0; s < kSettingCount; ++s) {
        if (!policy.locked[s] || (profileOnly && kCatalogue[s].globalOnly)) continue;
        if (BringToLocked(store, static_cast<EQuorvelSetting>(s), policy.lockedValue[s])) changed.set(s);
    }
    return changed;
}

SettingSelection ApplyPolicyLocks(CQuorvelSettingsIOBaseRegistry& store, bool profileOnly) {
    const std::shared_ptr<const PolicySnapshot> policy = Policy::Current();
    return policy ? ApplyPolicyLocks(store, *policy, profileOnly) : SettingSelection{};
}

void ApplySiteDefaults(CSettingsBank& bank) {
    const std::shared_ptr<const PolicySnapshot> policy = Policy::Current();
    if (!policy) return;
    for (int s = 0; s < kSettingCount; ++s)
        if (policy->defaults[s]) bank.SetDefault(s, policy->defaultValue[s]);
}

// ---- the process's copy -------------------------------------------------------------------

namespace {

// A change notification on the policies tree, served by the thread pool. The tree rather
// than the policy key itself: the key may not exist yet, and its creation must be heard.
class PolicyWatch {
public:
    using Handler = void (*)();

    static std::unique_ptr<PolicyWatch> Start(Handler handler) {
        std::unique_ptr<PolicyWatch> watch(new PolicyWatch);
        watch->handler_ = handler;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies", 0, KEY_NOTIFY | KEY_WOW64_64KEY,
                          watch->key_.put()) != ERROR_SUCCESS &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_NOTIFY | KEY_WOW64_64KEY, watch->key_.put()) !=
                ERROR_SUCCESS)
            return nullptr;
        watch->event_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!watch->event_) return nullptr;
        if (!watch->Arm()) return nullptr;
        watch->wait_ = CreateThreadpoolWait(&PolicyWatch::Fired, watch.get(), nullptr);
        if (!watch->wait_) return nullptr;
        SetThreadpoolWait(watch->wait_, watch->event_.get(), nullptr);
        return watch;
    }

    ~PolicyWatch() {
        if (wait_) {
            stopping_ = true;
            SetThreadpoolWait(wait_, nullptr, nullptr);
            WaitForThreadpoolWaitCallbacks(wait_, TRUE);
            CloseThreadpoolWait(wait_);
        }
    }

private:
    PolicyWatch() = default;

    bool Arm() {
        constexpr DWORD filter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
        // Thread-agnostic where the system knows the flag, so the pool thread that armed it
        // may end without firing it.
        if (RegNotifyChangeKeyValue(key_.get(), TRUE, filter | REG_NOTIFY_THREAD_AGNOSTIC, event_.get(), TRUE) ==
            ERROR_SUCCESS)
            return true;
        return RegNotifyChangeKeyValue(key_.get(), TRUE, filter, event_.get(), TRUE) == ERROR_SUCCESS;
    }

    static void CALLBACK Fired(PTP_CALLBACK_INSTANCE, void* self, PTP_WAIT wait, TP_WAIT_RESULT) {
        auto* watch = static_cast<PolicyWatch*>(self);
        if (watch->stopping_) return;
        // Armed again before the look, so that a change made during it is heard once more.
        const bool armed = watch->Arm();
        watch->handler_();
        if (armed && !watch->stopping_) SetThreadpoolWait(wait, watch->event_.get(), nullptr);
    }

    UniqueHkey key_;
    UniqueHandle event_;
    Handler handler_ = nullptr;
    PTP_WAIT wait_ = nullptr;
    std::atomic<bool> stopping_{false};
};

struct ProcessPolicy {
    SRWLOCK lock = SRWLOCK_INIT;  // guards snapshot and reported
    std::shared_ptr<const PolicySnapshot> snapshot = std::make_shared<PolicySnapshot>();
    std::set<std::wstring> reported;
    // True while a watch keeps `snapshot` current; otherwise every call reloads.
    std::atomic<bool> current{false};

    CriticalSection subscriberLock;  // guards subscribers and watch; held while callbacks run
    std::vector<Policy::Subscription*> subscribers;
    std::unique_ptr<PolicyWatch> watch;
};

ProcessPolicy& Process() {
    static ProcessPolicy policy;
    return policy;
}

// Reads the key and puts the result in place; true when it differs from what was held.
bool Reload() {
    ProcessPolicy& p = Process();
    std::shared_ptr<const PolicySnapshot> fresh;
    try {
        fresh = ReadPolicyFromRegistry();
    } catch (const std::bad_alloc&) {
        return false;  // the copy held stays in place
    }
    bool changed;
    std::vector<PolicySnapshot::Ignored> toReport;
    AcquireSRWLockExclusive(&p.lock);
    changed = !(*fresh == *p.snapshot);
    if (changed) {
        for (const auto& ignored : fresh->ignored)
            if (p.reported.insert(ignored.subkey + L"\\" + ignored.name + L"\n" + ignored.reason).second)
                toReport.push_back(ignored);
        p.snapshot = std::move(fresh);
    }
    ReleaseSRWLockExclusive(&p.lock);
    for (const auto& ignored : toReport)
        ReportError(kReporter, kResult_InvalidParameter, L"policy value %ls\\%ls ignored: %ls", ignored.subkey.c_str(),
                    ignored.name.c_str(), ignored.reason.c_str());
    return changed;
}

void OnPolicyTreeChanged() {
    if (!Reload()) return;
    ProcessPolicy& p = Process();
    CriticalSectionLock lock(p.subscriberLock);
    // A callback may end a subscription on this thread (the lock is re-entrant): walk a copy
    // and skip the ones gone meanwhile.
    const std::vector<Policy::Subscription*> subscribers = p.subscribers;
    for (Policy::Subscription* s : subscribers)
        if (std::find(p.subscribers.begin(), p.subscribers.end(), s) != p.subscribers.end()) s->Notify();
}

template <typename Use>
auto WithCurrent(Use&& use) {
    ProcessPolicy& p = Process();
    if (!p.current.load(std::memory_order_acquire)) Reload();
    AcquireSRWLockShared(&p.lock);
    auto answer = use(*p.snapshot);
    ReleaseSRWLockShared(&p.lock);
    return answer;
}

}  // namespace

bool Policy::Locked(int setting, SettingValue* value) {
    if (!IsValidSetting(setting)) return false;
    return WithCurrent([&](const PolicySnapshot& s) {
        if (!s.locked[setting]) return false;
        if (value) *value = s.lockedValue[setting];
        return true;
    });
}

bool Policy::SiteDefault(int setting, SettingValue* value) {
    if (!IsValidSetting(setting)) return false;
    return WithCurrent([&](const PolicySnapshot& s) {
        if (!s.defaults[setting]) return false;
        if (value) *value = s.defaultValue[setting];
        return true;
    });
}

std::shared_ptr<const PolicySnapshot> Policy::Current() {
    return WithCurrent([](const PolicySnapshot&) { return Process().snapshot; });
}

std::unique_ptr<Policy::Subscription> Policy::Subscribe(Callback onChange, void* context) {
    std::unique_ptr<Subscription> subscription(new Subscription(onChange, context));
    ProcessPolicy& p = Process();
    CriticalSectionLock lock(p.subscriberLock);
    if (!p.watch) {
        // Armed before the first read, so that no change falls between the two.
        p.watch = PolicyWatch::Start(&OnPolicyTreeChanged);
        Reload();
        p.current.store(p.watch != nullptr, std::memory_order_release);
    }
    p.subscribers.push_back(subscription.get());
    return subscription;
}

void Policy::Subscription::Notify() {
    if (callback_) callback_(context_);
}

Policy::Subscription::~Subscription() {
    ProcessPolicy& p = Process();
    std::unique_ptr<PolicyWatch> last;
    {
        CriticalSectionLock lock(p.subscriberLock);
        std::erase(p.subscribers, this);
        if (p.subscribers.empty()) {
            p.current.store(false, std::memory_order_release);
            last = std::move(p.watch);
        }
    }
    // Stopped outside the lock: its callback may be waiting for it.
}

}  // namespace QuorvelSettings
