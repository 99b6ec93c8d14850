// Helpers of the profile, stream and hand-over tests: the component's own tree wiped around
// every test, raw looks at keys and values, a controllable clock, hand-over records written
// the way another program writes them.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/handles.h"
#include "store/profile_store.h"
#include "store/registry_layout.h"
#include "store/registry_object.h"
#include "store/stream_store.h"
#include "tests/support/component_tree.h"

namespace profilestest {

using namespace QuorvelSettings;

inline std::wstring UnderRoot(const std::wstring& relative) {
    return relative.empty() ? std::wstring(RootKeyPath()) : std::wstring(RootKeyPath()) + L"\\" + relative;
}

// Opens a key below the root key with full access; null when it does not exist.
inline UniqueHkey Key(const std::wstring& relative) {
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UnderRoot(relative).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
        key.release();
    return key;
}

inline bool KeyExists(const std::wstring& relative) { return static_cast<bool>(Key(relative)); }

// Creates a key below the root key, non-volatile unless asked. The keys above it are always
// created non-volatile: a volatile parent could hold no non-volatile keys later.
inline UniqueHkey MakeKey(const std::wstring& relative, bool isVolatile = false) {
    UniqueHkey root;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, RootKeyPath(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, root.put(), nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create the root key";
    UniqueHkey key;
    status = RegCreateKeyExW(root.get(), relative.c_str(), 0, nullptr,
                             isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             key.put(), nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create " << std::string(relative.begin(), relative.end());
    return key;
}

inline std::wstring NameOf(int s) { return kCatalogue[s].name; }

struct RawValue {
    LSTATUS status = 0xdeadbeef;
    DWORD type = 0xdeadbeef;
    std::vector<uint8_t> bytes;
    bool exists() const { return status == ERROR_SUCCESS; }
};

inline RawValue QueryRaw(HKEY key, const std::wstring& name) {
    RawValue v;
    DWORD size = 0;
    v.status = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, nullptr, &size);
    if (v.status != ERROR_SUCCESS) return v;
    v.bytes.resize(size);
    v.status = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, v.bytes.data(), &size);
    v.bytes.resize(size);
    return v;
}

// A REG_DWORD setting value, or nothing when the value is missing or of another type.
inline std::optional<uint32_t> Dword(HKEY key, int setting) {
    RawValue v = QueryRaw(key, NameOf(setting));
    if (!v.exists() || v.type != REG_DWORD || v.bytes.size() != 4) return std::nullopt;
    uint32_t d;
    std::memcpy(&d, v.bytes.data(), 4);
    return d;
}

inline uint32_t Bits(float f) {
    uint32_t d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A string setting as stored (without its terminating zero), or nothing when missing.
inline std::optional<std::wstring> Text(HKEY key, int setting) {
    RawValue v = QueryRaw(key, NameOf(setting));
    if (!v.exists() || v.bytes.size() < 2) return std::nullopt;
    std::wstring text(v.bytes.size() / 2, L'\0');
    std::memcpy(text.data(), v.bytes.data(), text.size() * 2);
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

inline std::optional<GUID> GuidIn(HKEY key) {
    RawValue v = QueryRaw(key, NameOf(kQvSet_ApplicationContextGUID));
    if (!v.exists() || v.bytes.size() != sizeof(GUID)) return std::nullopt;
    GUID g;
    std::memcpy(&g, v.bytes.data(), sizeof(g));
    return g;
}

inline bool IsZero(const GUID& g) { return g == GUID{}; }

// Text SIDs of the access-allowed ACEs of the key's DACL, in order.
inline std::vector<std::wstring> AceSids(HKEY key) {
    std::vector<std::wstring> sids;
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<uint8_t> block(size ? size : 1);
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, block.data(), &size) != ERROR_SUCCESS) return sids;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(block.data(), &present, &dacl, &defaulted) || !present || !dacl) return sids;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) break;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back(L"(not allowed-ace)");
            continue;
        }
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
            UniqueLocal owner(text);
            sids.push_back(text);
        }
    }
    return sids;
}

inline const std::vector<std::wstring>& ComponentAces() {
    static const std::vector<std::wstring> aces{L"S-1-5-4", L"S-1-5-19", L"S-1-5-32-544"};
    return aces;
}

// Replaces the key's DACL by one ACE granting the administrators everything.
inline void SetAdministratorsOnlyDacl(HKEY key) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    UniqueSid admins;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, admins.put()));
    std::vector<uint8_t> acl(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(admins.get()));
    ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, KEY_ALL_ACCESS, admins.get()));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE));
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
}

inline TcharArray Arg(const wchar_t* text) { return TcharArray{const_cast<wchar_t*>(text), std::wcslen(text)}; }

// A string setting read through a store, growing once; nothing on failure.
inline std::optional<std::wstring> ReadText(CQuorvelSettingsIOBase& store, EQuorvelSetting s) {
    TcharArray t{nullptr, 0};
    EResult r = store.ReadString(s, t);
    if (r != kResult_OutOfBounds) return std::nullopt;
    std::vector<wchar_t> block(static_cast<size_t>(t.count) + 2, L'\0');
    t.data = block.data();
    if (store.ReadString(s, t) != kResult_NoError) return std::nullopt;
    return std::wstring(block.data());
}

// Writes a hand-over record the way another program does: the three settings in the
// component's encoding, through a registry object of its own.
inline void WriteRecord(const wchar_t* recordKey, const wchar_t* name, const wchar_t* path, DWORD stamp) {
    UniqueHkey key = MakeKey(recordKey, true);
    ASSERT_TRUE(key);
    CQuorvelSettingsIOBaseRegistry record(key.get());
    ASSERT_EQ(record.WriteString(kQvSet_SavedApplicationName, Arg(name)), kResult_NoError);
    ASSERT_EQ(record.WriteString(kQvSet_SavedFullPathFileName, Arg(path)), kResult_NoError);
    ASSERT_EQ(record.WriteLong(kQvSet_SavedTimeStamp, static_cast<long>(stamp)), kResult_NoError);
}

// The clock the stream store reads: a value the test sets, or a script of values (the last
// one repeats), counting the calls.
struct TestClock {
    static inline DWORD now = 0;
    static inline std::vector<DWORD> script;
    static inline size_t calls = 0;
    static DWORD Read() {
        ++calls;
        if (script.empty()) return now;
        size_t i = calls - 1 < script.size() ? calls - 1 : script.size() - 1;
        return script[i];
    }
    static void Set(DWORD t) {
        script.clear();
        now = t;
        calls = 0;
    }
    static void Script(std::vector<DWORD> ticks) {
        script = std::move(ticks);
        calls = 0;
    }
};

class ProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::WipeComponentTree();
        TestClock::Set(100000);
        CQuorvelSettingsStreamRegistry::SetTickSource(&TestClock::Read);
    }
    void TearDown() override {
        CQuorvelSettingsStreamRegistry::SetTickSource(nullptr);
        qvtest::WipeComponentTree();
    }

    // The global profile with a few known values; kept open by the test.
    void MakeGlobalProfile(CQuorvelSettingsAppProfilRegistry& global) {
        ASSERT_EQ(global.OpenOrCreateProfile(nullptr), kResult_NoError);
        ASSERT_EQ(global.WriteBool(kQvSet_QuorvelRenderState, false), kResult_NoError);   // default true
        ASSERT_EQ(global.WriteBool(kQvSet_ExpertState, true), kResult_NoError);           // globalOnly
        ASSERT_EQ(global.WriteFloat(kQvSet_SourceGainDB, -4.5f), kResult_NoError);
        ASSERT_EQ(global.WriteFloat(kQvSet_ReverbGainFactor, 0.25f), kResult_NoError);    // never transferred
    }
};

}  // namespace profilestest
