// Administrator policy: the locks and site defaults an administrator leaves below
// HKLM\Software\Policies (64-bit view), through Group Policy or a device-management agent.
//
//   <PolicyKeyPath()>\Locked\<storage name>    the setting is held at this value
//   <PolicyKeyPath()>\Defaults\<storage name>  this value replaces the catalogue default
//
// Boolean and LongInt settings take a REG_DWORD (a Boolean 0 or 1); Float settings a REG_SZ
// number, because an administrative template cannot enter a float's bit pattern. Array and
// string settings are out of scope: a value naming one is ignored like any malformed value.
// Ignored values are reported once each through the diagnostics and never stop the others.
//
// The process keeps the policy in memory. While a subscription is live, a change
// notification on the policies tree reloads it, so that a read asks memory only; with no
// subscription every call reads the policy key afresh.
#pragma once

#include <windows.h>

#include <bitset>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "model/bank.h"
#include "model/catalogue.h"

namespace QuorvelSettings {

// Below HKEY_LOCAL_MACHINE.
constexpr const wchar_t* PolicyKeyPath() {
    return L"Software\\Policies\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings";
}
inline constexpr const wchar_t* kPolicyLockedKey = L"Locked";
inline constexpr const wchar_t* kPolicyDefaultsKey = L"Defaults";

// The message of every refusal of a locked setting.
inline constexpr const wchar_t* kLockedByPolicyText = L"locked by policy";

// Whether a setting's type can be held by policy: Boolean, LongInt and Float.
bool IsPolicyType(EQuorvelSettingType type);

struct PolicySnapshot {
    std::bitset<kSettingCount> locked;
    std::bitset<kSettingCount> defaults;
    SettingValue lockedValue[kSettingCount] = {};
    SettingValue defaultValue[kSettingCount] = {};

    // A value of the policy key that was not taken, and why.
    struct Ignored {
        std::wstring subkey;  // "Locked" or "Defaults"
        std::wstring name;
        std::wstring reason;
    };
    std::vector<Ignored> ignored;

    bool operator==(const PolicySnapshot& other) const;
};

// Reads the policy key as it is now; an absent key or subkey is an empty policy. Reports
// nothing (tools list `ignored` themselves).
std::unique_ptr<PolicySnapshot> ReadPolicyFromRegistry();

// Parses the text of a Float policy value as qvctl parses a float: trimmed, the whole text
// one finite number.
bool ParsePolicyFloat(const wchar_t* text, float& value);

class CQuorvelSettingsIOBaseRegistry;

// Writes each locked value into the key of `store` where the key does not hold it already,
// through the typed writes (so the change flags are raised, once); `profileOnly` leaves out
// the global-only settings, which an application profile does not carry. The settings
// written. The second form takes the process's policy.
SettingSelection ApplyPolicyLocks(CQuorvelSettingsIOBaseRegistry& store, const PolicySnapshot& policy,
                                  bool profileOnly);
SettingSelection ApplyPolicyLocks(CQuorvelSettingsIOBaseRegistry& store, bool profileOnly);

// Puts the process's site defaults in place of the catalogue defaults in `bank`.
void ApplySiteDefaults(CSettingsBank& bank);

// The process's policy.
class Policy {
public:
    // True and the held value when `setting` is locked. A memory read while subscribed.
    static bool Locked(int setting, SettingValue* value = nullptr);
    // True and the site default when the policy sets one.
    static bool SiteDefault(int setting, SettingValue* value = nullptr);
    // The whole policy, reloaded first when no subscription keeps it current.
    static std::shared_ptr<const PolicySnapshot> Current();

    using Callback = void (*)(void* context);

    // While the returned object lives, the policy is kept current by a change notification,
    // and `onChange(context)` runs on a pool thread after each reload that changed it. The
    // destructor returns once the callback no longer runs and will not run again; it must
    // not be called from the callback.
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        // Runs the callback (the watch's pool thread, under the subscriber lock).
        void Notify();
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class Policy;
        Subscription(Callback callback, void* context) : callback_(callback), context_(context) {}
        Callback callback_;
        void* context_;
    };
    static std::unique_ptr<Subscription> Subscribe(Callback onChange, void* context);
};

}  // namespace QuorvelSettings
