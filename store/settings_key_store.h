// The settings key store: what the profile store and the stream store share, a store in
// front of the registry object on one settings key. It holds the state, the cached context
// GUID and name, that inner registry object, and the root key. The typed reads
// and writes and the flag operations go to the inner registry object (kResult_CannotWrite
// when there is none).
#pragma once

#include <memory>

#include "model/handles.h"
#include "store/registry_object.h"

namespace QuorvelSettings {

class CQuorvelSettingsKeyStore : public CQuorvelSettingsIOBase {
public:
    CQuorvelSettingsKeyStore() = default;
    ~CQuorvelSettingsKeyStore() override = default;
    CQuorvelSettingsKeyStore(const CQuorvelSettingsKeyStore&) = delete;
    CQuorvelSettingsKeyStore& operator=(const CQuorvelSettingsKeyStore&) = delete;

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

    // Copies the global profile (GlobalProfilQSX below the root key) into this store:
    // kResult_CannotOpen when that key cannot be opened, kResult_CannotWrite without an inner
    // registry object.
    EResult LoadGlobalProfile();

    int State() const { return state_; }
    CQuorvelSettingsIOBaseRegistry* Inner() const { return inner_.get(); }

protected:
    // Takes the context GUID the store holds, when it holds exactly one; otherwise
    // contextGuid_ stays as it was. ReadContextGuid's result.
    EResult AdoptStoredContextGuid();

    int state_ = 0;
    GUID contextGuid_{};
    HeapBlock<wchar_t> name_;  // owned zero-terminated name, process heap
    std::unique_ptr<CQuorvelSettingsIOBaseRegistry> inner_;
    UniqueHkey rootKey_;
};

}  // namespace QuorvelSettings
