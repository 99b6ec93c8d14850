// Shared helpers of the store tests: a scratch registry tree wiped at the start of every
// test, and raw access to values with the registry API itself.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/bank.h"
#include "model/handles.h"
#include "store/io_base.h"
#include "store/generation_table.h"
#include "store/registry_object.h"

namespace storetest {

using QuorvelSettings::UniqueHkey;

inline constexpr const wchar_t* kScratchPath = L"Software\\QuorvelTests\\StoreCore";

// Deletes and recreates the scratch tree (64-bit view).
inline UniqueHkey FreshScratchKey(const wchar_t* path = kScratchPath) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);  // a leaf from an earlier run
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
    UniqueHkey key;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create the scratch key";
    return key;
}

inline UniqueHkey CreateSubKey(HKEY parent, const wchar_t* name) {
    UniqueHkey key;
    LSTATUS status = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS);
    return key;
}

struct RawValue {
    LSTATUS status = 0xdeadbeef;
    DWORD type = 0xdeadbeef;
    std::vector<uint8_t> bytes;

    bool exists() const { return status == ERROR_SUCCESS; }
    uint32_t dword() const {
        uint32_t v = 0xdeadbeef;
        if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
        return v;
    }
};

inline RawValue QueryRaw(HKEY key, const wchar_t* name) {
    RawValue v;
    DWORD size = 0;
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
    if (v.status != ERROR_SUCCESS) return v;
    v.bytes.resize(size);
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size);
    v.bytes.resize(size);
    return v;
}

inline RawValue QueryRaw(HKEY key, const std::wstring& name) { return QueryRaw(key, name.c_str()); }

// The raw writes of the fixtures bump the key's counter as the component's writers do, so that
// a store reads them at once rather than once its notification thread has seen them
// (tests/store/value_cache_test.cpp covers writers that do not bump).
inline void SetRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS) << name;
    QuorvelSettings::BumpKey(key);
}
inline void SetRaw(HKEY key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
    SetRaw(key, name.c_str(), type, data, size);
}
inline void SetDword(HKEY key, const std::wstring& name, uint32_t value) {
    SetRaw(key, name, REG_DWORD, &value, sizeof(value));
}
inline void DeleteValue(HKEY key, const std::wstring& name) {
    RegDeleteValueW(key, name.c_str());
    QuorvelSettings::BumpKey(key);
}

inline std::wstring NameOf(int s) { return QuorvelSettings::kCatalogue[s].name; }
inline std::wstring CountNameOf(int s) { return NameOf(s) + L"Count"; }
inline EQuorvelSetting S(int s) { return static_cast<EQuorvelSetting>(s); }

// The 28-byte flag value with the bits of `settings` set.
inline std::vector<uint8_t> FlagBytes(std::initializer_list<int> settings) {
    std::vector<uint8_t> bytes(28, 0);
    for (int s : settings) bytes[(s / 32) * 4 + (s % 32) / 8] |= static_cast<uint8_t>(1u << (s % 8));
    return bytes;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof(b), "%02x ", x);
        out += b;
    }
    return out;
}

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = FreshScratchKey(); }
    void TearDown() override {
        scratch_.reset();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratchPath);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchPath, KEY_WOW64_64KEY, 0);
    }
    HKEY Scratch() const { return scratch_.get(); }
    UniqueHkey scratch_;
};


// A scratch key with a registry object on it.
class StoreTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        store_ = std::make_unique<QuorvelSettings::CQuorvelSettingsIOBaseRegistry>(Scratch());
    }
    void TearDown() override {
        store_.reset();
        ScratchTest::TearDown();
    }
    QuorvelSettings::CQuorvelSettingsIOBaseRegistry& Store() { return *store_; }
    std::unique_ptr<QuorvelSettings::CQuorvelSettingsIOBaseRegistry> store_;
};
}  // namespace storetest

namespace storetest {

// One container read with `data` and `count` as capacity; `count` becomes the answer's.
template <typename C, typename Read>
EResult ReadInto(Read read, QuorvelSettings::CQuorvelSettingsIOBase& store, EQuorvelSetting id, void* data,
                 uint64_t& count) {
    C value{static_cast<decltype(C::data)>(data), count};
    const EResult r = (store.*read)(id, value);
    count = value.count;
    return r;
}

// Reads setting `s` through `store` with the typed read of its catalogue type; containers
// start empty and grow once to the reported length. Returns the read's result.
inline EResult ReadAny(QuorvelSettings::CQuorvelSettingsIOBase& store, int s) {
    using namespace QuorvelSettings;
    const EQuorvelSetting id = S(s);
    switch (kCatalogue[s].type) {
        case kQvSetT_Boolean: { bool v = false; return store.ReadBool(id, v, kUnusedReadFlag); }
        case kQvSetT_LongInt: { long v = 0; return store.ReadLong(id, v, kUnusedReadFlag); }
        case kQvSetT_Float: { float v = 0; return store.ReadFloat(id, v, kUnusedReadFlag); }
        default: break;
    }
    const uint64_t element = ElementSize(kCatalogue[s].type);
    const bool text = kCatalogue[s].type == kQvSetT_String;
    uint64_t count = 0;
    std::vector<uint8_t> block;
    EResult r = kResult_OutOfBounds;
    for (int attempt = 0; attempt < 3 && r == kResult_OutOfBounds; ++attempt) {
        block.assign(static_cast<size_t>((count + (text ? 1 : 0)) * element + 16), 0);
        void* data = attempt == 0 ? nullptr : block.data();
        switch (kCatalogue[s].type) {
            case kQvSetT_FloatCoupleArray:
                r = ReadInto<FloatCoupleArray>(&CQuorvelSettingsIOBase::ReadFloatCoupleArray, store, id, data, count);
                break;
            case kQvSetT_FloatArray:
                r = ReadInto<FloatArray>(&CQuorvelSettingsIOBase::ReadFloatArray, store, id, data, count);
                break;
            case kQvSetT_String:
                r = ReadInto<TcharArray>(&CQuorvelSettingsIOBase::ReadString, store, id, data, count);
                break;
            case kQvSetT_ShortStringArray:
                r = ReadInto<ShortStringArray>(&CQuorvelSettingsIOBase::ReadShortStringArray, store, id, data, count);
                break;
            case kQvSetT_ByteArray:
                r = ReadInto<ByteArray>(&CQuorvelSettingsIOBase::ReadByteArray, store, id, data, count);
                break;
            default: return kResult_InvalidParameter;
        }
        if (r == kResult_NullPointer && attempt == 0) r = kResult_OutOfBounds;  // empty array with null data
    }
    return r;
}

// Writes a small value of the setting's catalogue type through `store`.
inline EResult WriteAny(QuorvelSettings::CQuorvelSettingsIOBase& store, int s) {
    using namespace QuorvelSettings;
    const EQuorvelSetting id = S(s);
    static float floats[2] = {1.0f, 2.0f};
    static FloatCouple couples[1] = {{1.0f, 2.0f}};
    static wchar_t text[] = L"x";
    static ShortStringSlot slots[1] = {};
    static uint8_t bytes[2] = {1, 2};
    switch (kCatalogue[s].type) {
        case kQvSetT_Boolean: return store.WriteBool(id, true);
        case kQvSetT_LongInt: return store.WriteLong(id, 1);
        case kQvSetT_Float: return store.WriteFloat(id, 1.0f);
        case kQvSetT_FloatCoupleArray: return store.WriteFloatCoupleArray(id, {couples, 1});
        case kQvSetT_FloatArray: return store.WriteFloatArray(id, {floats, 2});
        case kQvSetT_String: return store.WriteString(id, {text, 1});
        case kQvSetT_ShortStringArray: return store.WriteShortStringArray(id, {slots, 1});
        case kQvSetT_ByteArray: return store.WriteByteArray(id, {bytes, 2});
        default: return kResult_InvalidParameter;
    }
}

}  // namespace storetest
