// CQuorvelSettingsIOBaseRegistry: the store interface on one registry key, with a settings
// bank beside it, the key's change flags and (for a registered stream) the change watcher.
#pragma once

#include <windows.h>

#include <bitset>
#include <memory>

#include "model/handles.h"
#include "store/change_flags.h"
#include "store/io_base.h"
#include "store/value_cache.h"

namespace QuorvelSettings {

class ChangeWatcher;  // store/change_watcher.h

// What a typed read does with the setting's change flag: Consume clears it, as every read
// through the store interface does; Keep leaves the flags alone (a settings-file save).
enum class FlagUse { Consume, Keep };

class CQuorvelSettingsIOBaseRegistry : public CQuorvelSettingsIOBase {
public:
    // Works on `key` (not owned: never closed here) and builds its own bank.
    explicit CQuorvelSettingsIOBaseRegistry(HKEY key);
    ~CQuorvelSettingsIOBaseRegistry() override;  // stops a running change watcher first
    CQuorvelSettingsIOBaseRegistry(const CQuorvelSettingsIOBaseRegistry&) = delete;
    CQuorvelSettingsIOBaseRegistry& operator=(const CQuorvelSettingsIOBaseRegistry&) = delete;

    EResult FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls, EQuorvelSetting& first) override;
    EResult ClearModified(EQuorvelSetting s) override;
    EResult NoOperation() override;
    EResult WriteByteArray(EQuorvelSetting s, ByteArray value) override;
    EResult WriteShortStringArray(EQuorvelSetting s, ShortStringArray value) override;
    EResult WriteString(EQuorvelSetting s, TcharArray value) override;
    EResult WriteFloatArray(EQuorvelSetting s, FloatArray value) override;
    EResult WriteFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray value) override;
    EResult WriteFloat(EQuorvelSetting s, float value) override;
    EResult WriteLong(EQuorvelSetting s, long value) override;
    EResult WriteBool(EQuorvelSetting s, bool value) override;
    EResult ReadByteArray(EQuorvelSetting s, ByteArray& value) override;
    EResult ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) override;
    EResult ReadString(EQuorvelSetting s, TcharArray& value) override;
    EResult ReadFloatArray(EQuorvelSetting s, FloatArray& value) override;
    EResult ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) override;
    EResult ReadFloat(EQuorvelSetting s, float& value, bool flag) override;
    EResult ReadLong(EQuorvelSetting s, long& value, bool flag) override;
    EResult ReadBool(EQuorvelSetting s, bool& value, bool flag) override;

    // The typed reads with their use of the change flag said at the call site.
    EResult Read(EQuorvelSetting s, bool& value, FlagUse use);
    EResult Read(EQuorvelSetting s, long& value, FlagUse use);
    EResult Read(EQuorvelSetting s, float& value, FlagUse use);
    EResult Read(EQuorvelSetting s, FloatArray& value, FlagUse use);
    EResult Read(EQuorvelSetting s, ByteArray& value, FlagUse use);
    EResult Read(EQuorvelSetting s, TcharArray& value, FlagUse use);
    // The bank's value of `s`: what a save takes where the key has none.
    template <typename T>
    EResult ReadBank(EQuorvelSetting s, T& value);

    // Change flags ("ModifiedRender", "ModifiedCapture", "ModifiedMonitor"), kept by `Flags()`;
    // the Render and Capture sets are mirrored into the bank.
    EResult SetModified(EQuorvelSetting s, bool modified);
    EResult ResetModifiedFlags();

    // Mirrors the Render and Capture flags of the key into the bank from a thread of its own.
    EResult StartChangeWatcher();
    // Signals the watcher, waits for it at most kThreadStopWaitMs and lets go of it; a thread
    // that is still running afterwards never touches this object again.
    void StopChangeWatcher();
    bool HasChangeWatcher() const { return watcher_ != nullptr; }

    // Copies of the selected transferable settings between keys.
    EResult LoadParametersFromKey(HKEY source, std::bitset<kSettingCount> selection);
    EResult LoadAllParametersFromKey(HKEY source);
    EResult SaveParametersToKey(HKEY target, std::bitset<kSettingCount> selection);

    // Settings files (files/qsx.h). Save: the selected settings as the key holds them (the
    // bank's value where the key has none), without NonTransferableSettings; the key and its
    // change flags stay as they are. Load: a null path is kResult_InvalidParameter; a file
    // that is missing, unreadable or malformed returns the reader's error and changes
    // nothing; the empty path resets the selected Boolean, LongInt and Float settings to
    // their defaults; otherwise those settings are written from the file through the typed
    // writes.
    EResult SaveParametersToFile(const wchar_t* path, std::bitset<kSettingCount> selection);
    EResult LoadParametersFromFile(const wchar_t* path, std::bitset<kSettingCount> selection);

    HKEY Key() const { return key_; }
    KeyFlags& Flags() { return flags_; }
    // What this process last read of the key (store/value_cache.h). A change made to the key
    // through any other handle calls Cache().Changed().
    ValueCache& Cache() { return cache_; }
    // Direct access to the bank. While a change watcher runs, its thread replaces the bank's
    // [Render][Control] and [Capture][Control] sets; the typed operations above serialise
    // with it, direct users of the modified sets must not rely on them staying put.
    CSettingsBank& Bank() { return bank_; }
    const CSettingsBank& Bank() const { return bank_; }
    ChangeWatcher* Watcher() const { return watcher_.get(); }

private:
    class BankAccess;  // holds the watcher's bank lock, when there is a watcher

    template <typename T>
    EResult WriteScalar(EQuorvelSetting s, T value, DWORD bits);
    template <typename T>
    EResult ReadScalar(EQuorvelSetting s, T& value, FlagUse use);
    template <typename C>
    EResult WriteContainer(EQuorvelSetting s, C value);
    template <typename C>
    EResult ReadContainer(EQuorvelSetting s, C& value, FlagUse use);
    EResult ReadText(EQuorvelSetting s, TcharArray& value, FlagUse use);
    // The flag of a read setting taken before its value is read (see KeyFlags).
    EResult ConsumeFlag(EQuorvelSetting s);
    template <typename T>
    EResult BankTransfer(EQuorvelSetting s, T& value, bool write);
    void MirrorControlSet(EQuorvelSettingDevice device, const std::bitset<kSettingCount>& set);

    HKEY key_;
    ValueCache cache_;  // before flags_, which reads and writes through it
    KeyFlags flags_;  // this key's change flags, consistent with every other process
    CSettingsBank bank_;
    std::unique_ptr<ChangeWatcher> watcher_;  // running only for a registered stream
};

}  // namespace QuorvelSettings
