// The front stores' shared part: slots 1-19 go unchanged to the inner registry object, and
// answer kResult_CannotWrite without one, reads included (why: MapRegistryError in
// store/registry_layout.h); LoadGlobalProfile.
#include "store/front_store.h"

#include "store/front_util.h"
#include "store/registry_layout.h"

namespace QuorvelSettings {

EResult CQuorvelSettingsFrontStore::FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls,
                                                      EQuorvelSetting& first) {
    return inner_ ? inner_->FindFirstModified(device, cls, first) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ClearModified(EQuorvelSetting s) {
    return inner_ ? inner_->ClearModified(s) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::NoOperation() {
    return inner_ ? inner_->NoOperation() : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteByteArray(EQuorvelSetting s, ByteArray value) {
    return inner_ ? inner_->WriteByteArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteShortStringArray(EQuorvelSetting s, ShortStringArray value) {
    return inner_ ? inner_->WriteShortStringArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteString(EQuorvelSetting s, TcharArray value) {
    return inner_ ? inner_->WriteString(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteFloatArray(EQuorvelSetting s, FloatArray value) {
    return inner_ ? inner_->WriteFloatArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray value) {
    return inner_ ? inner_->WriteFloatCoupleArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteFloat(EQuorvelSetting s, float value) {
    return inner_ ? inner_->WriteFloat(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteLong(EQuorvelSetting s, long value) {
    return inner_ ? inner_->WriteLong(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::WriteBool(EQuorvelSetting s, bool value) {
    return inner_ ? inner_->WriteBool(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadByteArray(EQuorvelSetting s, ByteArray& value) {
    return inner_ ? inner_->ReadByteArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) {
    return inner_ ? inner_->ReadShortStringArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadString(EQuorvelSetting s, TcharArray& value) {
    return inner_ ? inner_->ReadString(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadFloatArray(EQuorvelSetting s, FloatArray& value) {
    return inner_ ? inner_->ReadFloatArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) {
    return inner_ ? inner_->ReadFloatCoupleArray(s, value) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadFloat(EQuorvelSetting s, float& value, bool flag) {
    return inner_ ? inner_->ReadFloat(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadLong(EQuorvelSetting s, long& value, bool flag) {
    return inner_ ? inner_->ReadLong(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::ReadBool(EQuorvelSetting s, bool& value, bool flag) {
    return inner_ ? inner_->ReadBool(s, value, flag) : kResult_CannotWrite;
}

EResult CQuorvelSettingsFrontStore::LoadGlobalProfile() {
    UniqueHkey global;  // closed before returning
    if (OpenKey(rootKey_.get(), kGlobalProfileKey, global) != ERROR_SUCCESS) return kResult_CannotOpen;
    if (!inner_) return kResult_CannotWrite;
    return inner_->LoadAllParametersFromKey(global.get());
}

EResult CQuorvelSettingsFrontStore::AdoptStoredContextGuid() {
    GUID stored{};
    bool found = false;
    const EResult r = ReadContextGuid(*this, stored, found);
    if (found) contextGuid_ = stored;
    return r;
}

}  // namespace QuorvelSettings
