// Registry layout: paths, key creation and volatility, the key security
// read back with RegGetKeySecurity, error mapping and application names.
#include <windows.h>

#include <string>

#include "store/registry_layout.h"
#include "store_fixture.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

// Whole literals are compared, so a change to the vendor, product or version part, or to how both
// subkeys hang below the root path, shows up here.
TEST(RegistryLayout, PathsAreFormattedFromVendorProductAndVersion) {
    EXPECT_STREQ(RootKeyPath(), L"Software\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings");
    EXPECT_STREQ(ApplicationsKeyPath(), L"Software\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings\\Applications");
    EXPECT_STREQ(VisibleInstancesKeyPath(),
                 L"Software\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings\\VisibleInstances");
}

// WRITE_DAC is the one right that creation asks for and opening does not, which decides whether
// ApplyKeySecurity works on a handle. KEY_WOW64_64KEY makes a 32-bit process use the 64-bit view
// of the registry.
TEST(RegistryLayout, AccessRights) {
    EXPECT_EQ(kOpenRights, static_cast<REGSAM>(KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY));
    EXPECT_EQ(kCreateRights, kOpenRights | WRITE_DAC);
}

// ERROR_MORE_DATA shares the result of a refused access, which is why a scalar value stored with
// too many bytes reads as kResult_CannotWrite in the registry object tests.
TEST(RegistryLayout, MapRegistryError) {
    EXPECT_EQ(MapRegistryError(ERROR_FILE_NOT_FOUND), kResult_NotFound);
    EXPECT_EQ(MapRegistryError(ERROR_KEY_DELETED), kResult_Unavailable);
    EXPECT_EQ(MapRegistryError(ERROR_ACCESS_DENIED), kResult_CannotWrite);
    EXPECT_EQ(MapRegistryError(ERROR_MORE_DATA), kResult_CannotWrite);
    EXPECT_EQ(MapRegistryError(ERROR_INVALID_HANDLE), kResult_CannotWrite);
}

// The registry takes a backslash as the separator between keys, so a name holding one would name a
// key at another level; it is refused at the start, in the middle and at the end. Length is not
// judged here: 300 characters pass although a key name may have at most 255.
TEST(RegistryLayout, SafeApplicationNames) {
    EXPECT_TRUE(IsSafeApplicationName(L"game.exe"));
    EXPECT_TRUE(IsSafeApplicationName(L"My Game (x64).exe"));
    EXPECT_TRUE(IsSafeApplicationName(std::wstring(300, L'a').c_str()));  // left to the registry
    EXPECT_FALSE(IsSafeApplicationName(nullptr));
    EXPECT_FALSE(IsSafeApplicationName(L""));
    EXPECT_FALSE(IsSafeApplicationName(L"..\\GlobalProfilQSX"));
    EXPECT_FALSE(IsSafeApplicationName(L"\\game.exe"));
    EXPECT_FALSE(IsSafeApplicationName(L"game.exe\\"));
    EXPECT_FALSE(IsSafeApplicationName(L"a\\b"));
}

class KeyCreation : public ScratchTest {};

TEST_F(KeyCreation, CreateReportsNewAndExisting) {
    UniqueHkey key;
    bool created = false;
    ASSERT_EQ(CreateKey(Scratch(), L"Profile", KeyKind::NonVolatile, key, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    UniqueHkey again;
    // Preset to the wrong answer, so the check below holds only if CreateKey itself stores false
    // for a key that was already there.
    created = true;
    ASSERT_EQ(CreateKey(Scratch(), L"Profile", KeyKind::NonVolatile, again, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    UniqueHkey opened;
    EXPECT_EQ(OpenKey(Scratch(), L"Profile", opened), ERROR_SUCCESS);
    UniqueHkey missing;
    EXPECT_EQ(OpenKey(Scratch(), L"NoSuchKey", missing), ERROR_FILE_NOT_FOUND);
}

// The registry refuses a stable key below a volatile one. The same name then succeeds as a
// volatile key, so the kind alone caused the refusal, not the parent's rights or the name.
TEST_F(KeyCreation, VolatileKeysTakeOnlyVolatileChildren) {
    UniqueHkey instance;
    ASSERT_EQ(CreateKey(Scratch(), L"Instance", KeyKind::Volatile, instance), ERROR_SUCCESS);
    UniqueHkey child;
    EXPECT_EQ(CreateKey(instance.get(), L"Child", KeyKind::NonVolatile, child), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(CreateKey(instance.get(), L"Child", KeyKind::Volatile, child), ERROR_SUCCESS);
}

// The DACL of `key` as read back by RegGetKeySecurity.
struct AceRecord {
    BYTE type;
    BYTE flags;
    // Filled in for access-allowed entries only; for another ACE type the mask stays 0 and the SID
    // text empty.
    ACCESS_MASK mask;
    std::wstring sid;
};

// The first query passes no buffer and only fetches the size, the second fills the block. An empty
// result can mean no DACL, a null DACL or one without entries; `present` tells the first of these
// from the others.
std::vector<AceRecord> ReadDacl(HKEY key, bool* present = nullptr) {
    std::vector<AceRecord> aces;
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<uint8_t> buffer(size ? size : 1);
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size), ERROR_SUCCESS);
    BOOL daclPresent = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(buffer.data(), &daclPresent, &acl, &defaulted));
    if (present) *present = daclPresent;
    if (!daclPresent || !acl) return aces;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) break;
        auto* header = static_cast<ACE_HEADER*>(ace);
        AceRecord r{header->AceType, header->AceFlags, 0, L""};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            r.mask = allowed->Mask;
            wchar_t text[128] = L"?";
            // The SID lies inside the ACE, starting at SidStart, so this pointer is good only
            // while `buffer` lives. The record therefore keeps the text and not the pointer.
            PSID sid = &allowed->SidStart;
            // S-1-<authority>-<sub>...: formatted by hand (ConvertSidToStringSid needs sddl).
            SID_IDENTIFIER_AUTHORITY* auth = GetSidIdentifierAuthority(sid);
            // The authority is six bytes with the highest first, so the last one is enough for the
            // 5 expected here. Sub-authorities 32 and 544 are then appended, which gives
            // S-1-5-32-544.
            int n = swprintf(text, 128, L"S-1-%u", static_cast<unsigned>(auth->Value[5]));
            for (UCHAR k = 0; k < *GetSidSubAuthorityCount(sid); ++k)
                n += swprintf(text + n, 128 - n, L"-%lu", static_cast<unsigned long>(*GetSidSubAuthority(sid, k)));
            r.sid = text;
        }
        // Entries of other types are kept as well, so the size of the result is the full ACE count
        // and an unexpected deny entry cannot go unnoticed.
        aces.push_back(r);
    }
    return aces;
}

// A failed ASSERT leaves only this helper, not the calling test. The size check has to come before
// the loop, which indexes three records.
void ExpectComponentDacl(HKEY key) {
    bool present = false;
    const std::vector<AceRecord> aces = ReadDacl(key, &present);
    ASSERT_TRUE(present);
    ASSERT_EQ(aces.size(), 3u);
    // INTERACTIVE, LOCAL SERVICE and Administrators, in the order the entries must have. The masks
    // compared below differ by 0xF003F - 0x3003F = 0xC0000, which is WRITE_DAC (0x40000) plus
    // WRITE_OWNER (0x80000).
    const wchar_t* expected[] = {L"S-1-5-4", L"S-1-5-19", L"S-1-5-32-544"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("ACE " + std::to_string(i));
        EXPECT_EQ(aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
        // No flags means that the entry was not inherited from the parent key and is not passed on
        // to subkeys.
        EXPECT_EQ(aces[i].flags, 0);
        // INTERACTIVE may not change the DACL or the owner; the service and Administrators may.
        EXPECT_EQ(aces[i].mask, i == 0 ? 0x3003Fu : 0xF003Fu);
        EXPECT_EQ(aces[i].sid, expected[i]);
    }
}

TEST_F(KeyCreation, ApplyKeySecurityLeavesExactlyThreeAces) {
    UniqueHkey key;
    ASSERT_EQ(CreateKey(Scratch(), L"Fresh", KeyKind::NonVolatile, key), ERROR_SUCCESS);
    EXPECT_EQ(ApplyKeySecurity(key.get()), kResult_NoError);
    ExpectComponentDacl(key.get());
    // Applying it again replaces the DACL instead of adding to it.
    EXPECT_EQ(ApplyKeySecurity(key.get()), kResult_NoError);
    ExpectComponentDacl(key.get());
}

TEST_F(KeyCreation, CreateSecuredKeySecuresOnlyNewKeys) {
    UniqueHkey plain;
    ASSERT_EQ(CreateKey(Scratch(), L"Existing", KeyKind::NonVolatile, plain), ERROR_SUCCESS);
    const size_t before = ReadDacl(plain.get()).size();

    UniqueHkey secured;
    bool created = true;
    ASSERT_EQ(CreateSecuredKey(Scratch(), L"Existing", KeyKind::NonVolatile, secured, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    // Only the number of entries is compared, before and after, through two handles to the same
    // key.
    EXPECT_EQ(ReadDacl(secured.get()).size(), before);  // untouched

    UniqueHkey fresh;
    ASSERT_EQ(CreateSecuredKey(Scratch(), L"New", KeyKind::Volatile, fresh, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    ExpectComponentDacl(fresh.get());
    // The component's own rights still open it: the process runs with an administrator's token.
    UniqueHkey reopened;
    EXPECT_EQ(OpenKey(Scratch(), L"New", reopened), ERROR_SUCCESS);
}

TEST_F(KeyCreation, ApplyKeySecurityFailsWithTwelve) {
    EXPECT_EQ(ApplyKeySecurity(nullptr), kResult_InvalidOperation);
    // An opened key lacks WRITE_DAC (only creation asks for it).
    UniqueHkey created;
    ASSERT_EQ(CreateKey(Scratch(), L"Opened", KeyKind::NonVolatile, created), ERROR_SUCCESS);
    UniqueHkey opened;
    ASSERT_EQ(OpenKey(Scratch(), L"Opened", opened), ERROR_SUCCESS);
    EXPECT_EQ(ApplyKeySecurity(opened.get()), kResult_InvalidOperation);
    // The same key accepts the change through the handle that created it, so the rights of the
    // handle decide and not the state of the key.
    EXPECT_EQ(ApplyKeySecurity(created.get()), kResult_NoError);
}

}  // namespace
