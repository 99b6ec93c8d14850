/*
 * Maps a device id to its fixed table entry; the name and database lookups both go through
 * DeviceTableEntry, which holds the only range check.
 */
#include "files/devices.h"

namespace QuorvelSettings {
namespace {

const DeviceEntry kDeviceTable[kDeviceTableCount] = {
    {L"PassThrough_Device", Files::kDatabaseB, sizeof(Files::kDatabaseB)},
    {L"PassThrough_Device", Files::kDatabaseA, sizeof(Files::kDatabaseA)},
};

}  // namespace

const DeviceEntry* DeviceTableEntry(long id) {
    return id >= 0 && id < kDeviceTableCount ? &kDeviceTable[id] : nullptr;
}

const wchar_t* DeviceCodeName(long id) {
    const DeviceEntry* entry = DeviceTableEntry(id);
    return entry ? entry->codeName : nullptr;
}

const uint8_t* DeviceDatabase(long id, size_t* length) {
    const DeviceEntry* entry = DeviceTableEntry(id);
    // `length` may be null; otherwise it is written for an unknown id too.
    if (length) *length = entry ? entry->databaseLength : 0;
    return entry ? entry->database : nullptr;
}

}  // namespace QuorvelSettings
