// The fixed device table with the embedded 3D databases: entry 0
// references database B (151880 bytes), entry 1 database A (151876 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QuorvelSettings {

constexpr long kDeviceTableCount = 2;

struct DeviceEntry {
    const wchar_t* codeName;  // "PassThrough_Device"
    const uint8_t* database;  // first byte of the entry's database (constant data of the DLL)
    size_t databaseLength;    // its length in bytes
};

// The entry `id` (0 or 1), or null outside 0-1.
const DeviceEntry* DeviceTableEntry(long id);

// The code name of entry `id`, or null outside 0-1.
const wchar_t* DeviceCodeName(long id);

// The database of entry `id` and its length; null and 0 outside 0-1.
const uint8_t* DeviceDatabase(long id, size_t* length);

namespace Files {
// The generated constant data (build tree: databases_data.cpp from make_databases.py).
extern const unsigned char kDatabaseA[151876];
extern const unsigned char kDatabaseB[151880];
}  // namespace Files

}  // namespace QuorvelSettings
