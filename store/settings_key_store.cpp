// The settings key store, the part the profile and stream stores share: slots 1-19 go
// unchanged to the inner registry object, and answer kResult_CannotWrite without one, reads
// included (why: MapRegistryError in store/registry_layout.h); LoadGlobalProfile.
#include "store/settings_key_store.h"

#include "store/registry_layout.h"
#include "store/whole_reads.h"

namespace QuorvelSettings {

EResult CQuorvelSettingsKeyStore::FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls,
                                                      EQuorvelSetting& first) {
    return inner_ ? inner_->FindFirstModified(device, cls, first) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ClearModified(EQuorvelSetting s) {
    return inner_ ? inner_->ClearModified(s) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::NoOperation() {
    return inner_ ? inner_->NoOperation() : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteByteArray(EQuorvelSetting s, ByteArray value) {
    return inner_ ? inner_->WriteByteArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteShortStringArray(EQuorvelSetting s, ShortStringArray value) {
    return inner_ ? inner_->WriteShortStringArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteString(EQuorvelSetting s, TcharArray value) {
    return inner_ ? inner_->WriteString(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteFloatArray(EQuorvelSetting s, FloatArray value) {
    return inner_ ? inner_->WriteFloatArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray value) {
    return inner_ ? inner_->WriteFloatCoupleArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteFloat(EQuorvelSetting s, float value) {
    return inner_ ? inner_->WriteFloat(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteLong(EQuorvelSetting s, long value) {
    return inner_ ? inner_->WriteLong(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::WriteBool(EQuorvelSetting s, bool value) {
    return inner_ ? inner_->WriteBool(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadByteArray(EQuorvelSetting s, ByteArray& value) {
    return inner_ ? inner_->ReadByteArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) {
    return inner_ ? inner_->ReadShortStringArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadString(EQuorvelSetting s, TcharArray& value) {
    return inner_ ? inner_->ReadString(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadFloatArray(EQuorvelSetting s, FloatArray& value) {
    return inner_ ? inner_->ReadFloatArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) {
    return inner_ ? inner_->ReadFloatCoupleArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadFloat(EQuorvelSetting s, float& value, bool flag) {
    return inner_ ? inner_->ReadFloat(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadLong(EQuorvelSetting s, long& value, bool flag) {
    return inner_ ? inner_->ReadLong(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::ReadBool(EQuorvelSetting s, bool& value, bool flag) {
    return inner_ ? inner_->ReadBool(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsKeyStore::LoadGlobalProfile() {
    UniqueHkey global;  // closed before returning
    if (OpenKey(rootKey_.get(), kGlobalProfileKey, global) != ERROR_SUCCESS) return kResult_CannotOpen;
    if (!inner_) return kResult_CannotWrite;
    return inner_->LoadAllParametersFromKey(global.get());
}

EResult CQuorvelSettingsKeyStore::AdoptStoredContextGuid() {
    GUID stored{};
    bool found = false;
    const EResult r = ReadContextGuid(*this, stored, found);
    if (found) contextGuid_ = stored;
    return r;
}

}  // namespace QuorvelSettings
