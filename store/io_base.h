// The store interface: typed reads and writes of one setting of one store, and the
// change-flag queries. Every store object of the component implements it, in this slot order.
#pragma once

#include "model/bank.h"

namespace QuorvelSettings {

// The scalar reads (slots 17-19) carry a last parameter that no store looks at: a read always
// consumes the setting's change flag. It stays for the slot layout; callers pass this name.
inline constexpr bool kUnusedReadFlag = false;

class CQuorvelSettingsIOBase {
public:
    virtual ~CQuorvelSettingsIOBase() = default;                                                              // 0
    virtual EResult FindFirstModified(EQuorvelSettingDevice device, EQuorvelSettingClass cls,
                                      EQuorvelSetting& first) = 0;                                            // 1
    virtual EResult ClearModified(EQuorvelSetting s) = 0;                                                     // 2
    virtual EResult NoOperation() = 0;                                                                        // 3
    virtual EResult WriteByteArray(EQuorvelSetting s, ByteArray value) = 0;                                   // 4
    virtual EResult WriteShortStringArray(EQuorvelSetting s, ShortStringArray value) = 0;                     // 5
    virtual EResult WriteString(EQuorvelSetting s, TcharArray value) = 0;                                     // 6
    virtual EResult WriteFloatArray(EQuorvelSetting s, FloatArray value) = 0;                                 // 7
    virtual EResult WriteFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray value) = 0;                     // 8
    virtual EResult WriteFloat(EQuorvelSetting s, float value) = 0;                                           // 9
    virtual EResult WriteLong(EQuorvelSetting s, long value) = 0;                                             // 10
    virtual EResult WriteBool(EQuorvelSetting s, bool value) = 0;                                             // 11
    virtual EResult ReadByteArray(EQuorvelSetting s, ByteArray& value) = 0;                                   // 12
    virtual EResult ReadShortStringArray(EQuorvelSetting s, ShortStringArray& value) = 0;                     // 13
    virtual EResult ReadString(EQuorvelSetting s, TcharArray& value) = 0;                                     // 14
    virtual EResult ReadFloatArray(EQuorvelSetting s, FloatArray& value) = 0;                                 // 15
    virtual EResult ReadFloatCoupleArray(EQuorvelSetting s, FloatCoupleArray& value) = 0;                     // 16
    virtual EResult ReadFloat(EQuorvelSetting s, float& value, bool unused) = 0;                              // 17
    virtual EResult ReadLong(EQuorvelSetting s, long& value, bool unused) = 0;                                // 18
    virtual EResult ReadBool(EQuorvelSetting s, bool& value, bool unused) = 0;                                // 19
};

}  // namespace QuorvelSettings
