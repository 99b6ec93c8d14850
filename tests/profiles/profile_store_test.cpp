// The profile store: the global profile, application profiles with their context GUIDs,
// deletion, enumeration, key security and refused names.
#include "tests/profiles/profiles_fixture.h"

#include <memory>

#include "store/generation_table.h"
#include "store/journal.h"
#include "tests/support/stalled_look.h"

namespace profilestest {
namespace {

TEST_F(ProfilesTest, GlobalProfileStartsWithZeroGuidAndEmptyName) {
    CQuorvelSettingsAppProfilRegistry global;
    ASSERT_EQ(global.OpenOrCreateProfile(nullptr), kResult_NoError);
    // The states used in these tests are 5 for an opened profile, 6 after CloseProfile or
    // DeleteProfile, and 0 for a store that has not opened anything.
    EXPECT_EQ(global.State(), 5);

    UniqueHkey key = Key(L"GlobalProfilQSX");
    ASSERT_TRUE(key);
    RawValue guid = QueryRaw(key.get(), NameOf(kQvSet_ApplicationContextGUID));
    EXPECT_EQ(guid.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(guid.bytes, std::vector<uint8_t>(16, 0));
    RawValue name = QueryRaw(key.get(), NameOf(kQvSet_StreamApplicationName));
    // An empty name is stored as its terminator alone, two zero bytes. The companion value with
    // the suffix Count then holds 1, little-endian, so it counts characters with the terminator
    // and not bytes.
    EXPECT_EQ(name.bytes, (std::vector<uint8_t>{0, 0}));
    RawValue nameCount = QueryRaw(key.get(), NameOf(kQvSet_StreamApplicationName) + L"Count");
    EXPECT_EQ(nameCount.bytes, (std::vector<uint8_t>{1, 0, 0, 0}));

    GUID cached;
    // Filled with a non-zero pattern first, so that a zero GUID can only come from the call and
    // not from the variable's start value.
    std::memset(&cached, 0xdb, sizeof(cached));
    EXPECT_EQ(global.GetContextGUID(cached), kResult_NoError);
    EXPECT_TRUE(IsZero(cached));

    wchar_t buffer[8] = L"sentinl";
    // The capacity is one less than the buffer. The count returned for an empty name is 0, without
    // the terminator, whereas the stored Count is 1.
    TcharArray text{buffer, 7};
    EXPECT_EQ(global.GetApplicationName(text), kResult_NoError);
    EXPECT_EQ(text.count, 0u);
    EXPECT_EQ(buffer[0], L'\0');

    // Starts at -1 so that a call that leaves it alone is noticed. The result 0 shows that the
    // global profile is not counted among the profiles.
    int count = -1;
    EXPECT_EQ(global.GetProfileCount(count), kResult_NoError);
    EXPECT_EQ(count, 0);
}

TEST_F(ProfilesTest, NewApplicationProfileCopiesTheGlobalProfileAndGetsItsOwnGuid) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);
    ASSERT_EQ(global.WriteLong(kQvSet_SourceAudioMask, 63), kResult_NoError);  // a monitor value: not copied

    CQuorvelSettingsAppProfilRegistry game;
    ASSERT_EQ(game.OpenOrCreateProfile(L"game.exe"), kResult_NoError);
    UniqueHkey key = Key(L"Applications\\game.exe");
    ASSERT_TRUE(key);
    EXPECT_EQ(Dword(key.get(), kQvSet_QuorvelRenderState), 0u);
    EXPECT_EQ(Dword(key.get(), kQvSet_ExpertState), 1u);
    // A float is kept as a DWORD holding its bit pattern, so -4.5f is stored as 0xC0900000 and has
    // to be compared as bits.
    EXPECT_EQ(Dword(key.get(), kQvSet_SourceGainDB), Bits(-4.5f));
    EXPECT_FALSE(QueryRaw(key.get(), NameOf(kQvSet_ReverbGainFactor)).exists());
    EXPECT_FALSE(QueryRaw(key.get(), NameOf(kQvSet_SourceAudioMask)).exists());
    EXPECT_EQ(Text(key.get(), kQvSet_StreamApplicationName), L"game.exe");
    EXPECT_EQ(AceSids(key.get()), ComponentAces());

    // The GUID is read straight from the key and then through the store, since the two must agree:
    // GetContextGUID has to return the identity that was written, not one of its own.
    std::optional<GUID> stored = GuidIn(key.get());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(IsZero(*stored));
    GUID cached{};
    game.GetContextGUID(cached);
    EXPECT_EQ(cached, *stored);
    EXPECT_EQ(ReadText(game, kQvSet_StreamApplicationName), L"game.exe");

    // Opening again keeps the profile as it is: same GUID, no second copy of the global values.
    ASSERT_EQ(game.CloseProfile(), kResult_NoError);
    EXPECT_EQ(game.State(), 6);
    // Changes the global value after it was copied. If reopening copied the global profile again,
    // the 0 in game.exe's key would become 1 and the last check on `key` would fail.
    ASSERT_EQ(global.WriteBool(kQvSet_QuorvelRenderState, true), kResult_NoError);
    CQuorvelSettingsAppProfilRegistry again;
    ASSERT_EQ(again.OpenOrCreateProfile(L"game.exe"), kResult_NoError);
    GUID reopened{};
    again.GetContextGUID(reopened);
    EXPECT_EQ(reopened, *stored);
    EXPECT_EQ(Dword(key.get(), kQvSet_QuorvelRenderState), 0u);

    // A second application must get a GUID of its own, neither the zero GUID of the global profile
    // nor that of game.exe.
    CQuorvelSettingsAppProfilRegistry other;
    ASSERT_EQ(other.OpenOrCreateProfile(L"other.exe"), kResult_NoError);
    GUID otherGuid{};
    other.GetContextGUID(otherGuid);
    EXPECT_FALSE(IsZero(otherGuid));
    EXPECT_NE(otherGuid, *stored);
}

TEST_F(ProfilesTest, AnApplicationKeyWithoutItsNameGetsItWhenOpened) {
    CQuorvelSettingsAppProfilRegistry global;
    // The global profile exists before the half-made key is opened and carries an ExpertState, so
    // the absence of that value in half.exe later shows that no copying took place.
    MakeGlobalProfile(global);
    // Left by a creation that ended before the name was written: a GUID and no name.
    const GUID guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    UniqueHkey key = MakeKey(L"Applications\\half.exe");
    ASSERT_EQ(RegSetValueExW(key.get(), NameOf(kQvSet_ApplicationContextGUID).c_str(), 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(&guid), sizeof(guid)),
              ERROR_SUCCESS);
    // For a binary value the Count companion holds the number of bytes, 16 for a GUID, where for a
    // string it holds characters.
    const DWORD guidCount = sizeof(guid);
    ASSERT_EQ(RegSetValueExW(key.get(), (NameOf(kQvSet_ApplicationContextGUID) + L"Count").c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&guidCount), sizeof(guidCount)),
              ERROR_SUCCESS);

    CQuorvelSettingsAppProfilRegistry half;
    ASSERT_EQ(half.OpenOrCreateProfile(L"half.exe"), kResult_NoError);
    EXPECT_EQ(ReadText(half, kQvSet_StreamApplicationName), L"half.exe");
    GUID cached{};
    half.GetContextGUID(cached);
    EXPECT_EQ(cached, guid);  // the profile keeps its identity
    EXPECT_FALSE(Dword(key.get(), kQvSet_ExpertState)) << "an existing profile is not filled from the global one";

    // A name already there stays as it is, even one that differs from the key's.
    ASSERT_EQ(half.WriteString(kQvSet_StreamApplicationName, Arg(L"renamed")), kResult_NoError);
    CQuorvelSettingsAppProfilRegistry again;
    ASSERT_EQ(again.OpenOrCreateProfile(L"half.exe"), kResult_NoError);
    EXPECT_EQ(ReadText(again, kQvSet_StreamApplicationName), L"renamed");
}

TEST_F(ProfilesTest, RootAndApplicationsAreSecuredAsOursAndKeepAnotherDacl) {
    CQuorvelSettingsAppProfilRegistry first;
    ASSERT_EQ(first.OpenOrCreateProfile(nullptr), kResult_NoError);
    // The empty path stands for the component's root key.
    for (const wchar_t* path : {L"", L"Applications", L"GlobalProfilQSX"}) {
        UniqueHkey key = Key(path);
        ASSERT_TRUE(key);
        EXPECT_EQ(AceSids(key.get()), ComponentAces()) << "key '" << std::string(path, path + wcslen(path)) << "'";
    }

    // An administrator replaced the DACLs: that choice stays at the next open.
    for (const wchar_t* path : {L"", L"Applications"}) SetAdministratorsOnlyDacl(Key(path).get());
    // A separate store object makes the opening run anew. S-1-5-32-544 is the built-in
    // Administrators group, and it must still be the sole entry: opening may not put the
    // component's own entries back.
    CQuorvelSettingsAppProfilRegistry second;
    ASSERT_EQ(second.OpenProfile(nullptr), kResult_NoError);
    for (const wchar_t* path : {L"", L"Applications"}) {
        UniqueHkey key = Key(path);
        EXPECT_EQ(AceSids(key.get()), std::vector<std::wstring>{L"S-1-5-32-544"})
            << "key '" << std::string(path, path + wcslen(path)) << "'";
    }
}

TEST_F(ProfilesTest, OpenProfileOnlyOpensExistingProfiles) {
    CQuorvelSettingsAppProfilRegistry missing;
    // The result alone is not enough here: the key must also still be absent, as a failed open may
    // not leave an empty profile that a later open would accept.
    EXPECT_EQ(missing.OpenProfile(L"absent.exe"), kResult_CannotOpen);
    EXPECT_FALSE(KeyExists(L"Applications\\absent.exe"));
    EXPECT_EQ(missing.OpenProfile(nullptr), kResult_CannotOpen);  // no global profile yet
    EXPECT_FALSE(KeyExists(L"GlobalProfilQSX"));

    // A store that never opened has no inner object: every forwarded slot answers
    // kResult_CannotWrite.
    bool b = true;
    EXPECT_EQ(missing.ReadBool(kQvSet_ExpertState, b, kUnusedReadFlag), kResult_CannotWrite);
    EXPECT_EQ(missing.WriteBool(kQvSet_ExpertState, true), kResult_CannotWrite);
    EXPECT_EQ(missing.SaveParametersToFile(L"C:\\x.qsx", SettingSelection().set()), kResult_CannotWrite);
    EXPECT_EQ(missing.LoadParametersFromFile(L"C:\\x.qsx", SettingSelection().set()), kResult_CannotWrite);

    CQuorvelSettingsAppProfilRegistry creator;
    ASSERT_EQ(creator.OpenOrCreateProfile(L"tool.exe"), kResult_NoError);
    GUID created{};
    creator.GetContextGUID(created);
    // A different object that opens the same name must report the same GUID, which shows that the
    // identity belongs to the key and not to the object that created it.
    CQuorvelSettingsAppProfilRegistry opener;
    ASSERT_EQ(opener.OpenProfile(L"tool.exe"), kResult_NoError);
    GUID opened{};
    opener.GetContextGUID(opened);
    EXPECT_EQ(opened, created);
    EXPECT_EQ(opener.BeginWrite(), kResult_NoError);
    EXPECT_EQ(opener.EndWrite(), kResult_NoError);
}

TEST_F(ProfilesTest, DeleteProfileRemovesApplicationProfilesButNeverTheGlobalOne) {
    CQuorvelSettingsAppProfilRegistry global;
    ASSERT_EQ(global.OpenOrCreateProfile(nullptr), kResult_NoError);
    CQuorvelSettingsAppProfilRegistry game;
    ASSERT_EQ(game.OpenOrCreateProfile(L"game.exe"), kResult_NoError);

    // For the global profile this closes the store and still answers kResult_NoError, so the
    // result does not tell a caller that the key was kept. The still open game.exe profile is not
    // affected and is deleted separately below.
    EXPECT_EQ(global.DeleteProfile(), kResult_NoError);
    EXPECT_EQ(global.State(), 6);
    EXPECT_TRUE(KeyExists(L"GlobalProfilQSX"));
    EXPECT_TRUE(KeyExists(L"Applications"));
    bool b = false;
    EXPECT_EQ(global.ReadBool(kQvSet_ExpertState, b, kUnusedReadFlag), kResult_CannotWrite);  // closed

    EXPECT_EQ(game.DeleteProfile(), kResult_NoError);
    EXPECT_EQ(game.State(), 6);
    EXPECT_FALSE(KeyExists(L"Applications\\game.exe"));
    EXPECT_EQ(game.DeleteProfile(), kResult_NoError);  // nothing left to delete: still no failure
}

TEST_F(ProfilesTest, ProfileNamesFillTheCallersSlotsOrAskForMore) {
    CQuorvelSettingsAppProfilRegistry store;
    ASSERT_EQ(store.OpenOrCreateProfile(nullptr), kResult_NoError);
    for (const wchar_t* name : {L"a.exe", L"b.exe", L"c.exe"}) {
        CQuorvelSettingsAppProfilRegistry p;
        ASSERT_EQ(p.OpenOrCreateProfile(name), kResult_NoError);
    }
    int count = -1;
    ASSERT_EQ(store.GetProfileCount(count), kResult_NoError);
    EXPECT_EQ(count, 3);

    struct Case {
        uint64_t capacity;
        EResult result;
        uint64_t count;
    };
    // When the array is too small, count is the capacity plus one and not the number of profiles:
    // with three profiles, capacity 0 gives 1 and capacity 2 gives 3. A caller therefore has to
    // grow and ask again until the result is kResult_NoError.
    const Case cases[] = {{0, kResult_OutOfBounds, 1}, {2, kResult_OutOfBounds, 3}, {3, kResult_NoError, 3},
                          {5, kResult_NoError, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        // One slot more than the capacity passed on. It keeps data() pointing at a real slot for
        // capacity 0 and gives capacity 3 a slot at index 3 that must keep its sentinel.
        std::vector<ShortStringSlot> slots(c.capacity + 1);
        for (ShortStringSlot& slot : slots) wcscpy(slot.text, L"sentinel");
        ShortStringArray names{slots.data(), c.capacity};
        EXPECT_EQ(store.GetProfileNames(names), c.result);
        EXPECT_EQ(names.count, c.count);
        if (c.result != kResult_NoError) continue;
        std::vector<std::wstring> got;
        for (uint64_t i = 0; i < names.count; ++i) got.push_back(slots[i].text);
        // Sorted because the check is about which names come back, not about the order in which
        // they are enumerated.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::wstring>{L"a.exe", L"b.exe", L"c.exe"}));
        EXPECT_STREQ(slots[3].text, L"sentinel");  // untouched past the names
    }
}

TEST_F(ProfilesTest, NamesThatWouldReachOtherKeysAreRefused) {
    CQuorvelSettingsAppProfilRegistry global;
    ASSERT_EQ(global.OpenOrCreateProfile(nullptr), kResult_NoError);
    // Each name holds a backslash, which separates keys in a registry path: one climbs out of
    // Applications, one would nest a key inside another, and two have the separator at the end or
    // the start.
    const wchar_t* names[] = {L"..\\GlobalProfilQSX", L"a\\b.exe", L"game.exe\\", L"\\VisibleInstances"};
    for (const wchar_t* name : names) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        CQuorvelSettingsAppProfilRegistry p;
        EXPECT_EQ(p.OpenOrCreateProfile(name), kResult_InvalidParameter);
        EXPECT_EQ(p.OpenProfile(name), kResult_InvalidParameter);
        // Still 0, so a refused name leaves the store as if it had not been opened, and the second
        // refusal starts from the same state as the first.
        EXPECT_EQ(p.State(), 0);
    }
    int count = -1;
    global.GetProfileCount(count);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(KeyExists(L"Applications\\a"));
    EXPECT_FALSE(KeyExists(L"Applications\\.."));

    // Too long for a key name: the registry refuses it, nothing is created.
    std::wstring longName(300, L'n');
    // A registry key name is limited to 255 characters. The result is kResult_CannotOpen and not
    // kResult_InvalidParameter, since this name has no separator and fails when the key is to be
    // created.
    CQuorvelSettingsAppProfilRegistry tooLong;
    EXPECT_EQ(tooLong.OpenOrCreateProfile(longName.c_str()), kResult_CannotOpen);
    global.GetProfileCount(count);
    EXPECT_EQ(count, 0);
}

TEST_F(ProfilesTest, AProfileLetGoWhileItsCacheLooksLeavesNoChangeBehind) {
    // The look at every entry runs on a pool thread and reads the profile's key. A profile let
    // go meanwhile must keep that key open until the look ended: a look reading a closed handle
    // takes every value for gone, bumps, and enters each in the journal as a foreign change.
    auto profile = std::make_unique<CQuorvelSettingsAppProfilRegistry>();
    ASSERT_EQ(kResult_NoError, profile->OpenOrCreateProfile(L"game.exe"));
    float v = 0;
    ASSERT_EQ(kResult_NoError, profile->ReadFloat(kQvSet_SourceGainDB, v, false));
    // Fetched while the profile still has its key, because ProfileKey cannot be asked after the
    // reset. The counter belongs to the shared table and is read again once the profile is gone.
    QuorvelSettings::GenerationTable::Counter* counter =
        QuorvelSettings::GenerationTable::Shared()->CounterOf(profile->ProfileKey());
    qvtest::StalledFullLook stalled;
    // Writes a value different from the one just read, so that there is a real change whose echo
    // sets off the look being held up.
    ASSERT_EQ(kResult_NoError, profile->WriteFloat(kQvSet_SourceGainDB, v + 1.0f));
    // Without this wait the profile could be destroyed before a look has begun, and the test would
    // pass without the overlap it is meant to check.
    ASSERT_TRUE(stalled.WaitStarted(10000)) << "no look after the write's echo";

    // Both starting points are taken after the write, so its own bump and journal entry do not
    // count. Whatever is added from here on comes from letting the profile go.
    const uint64_t before = QuorvelSettings::GenerationTable::Read(counter);
    QuorvelSettings::Journal* journal = QuorvelSettings::Journal::Shared();
    const uint64_t from = journal ? journal->End() : 0;
    profile.reset();
    EXPECT_EQ(before, QuorvelSettings::GenerationTable::Read(counter)) << "the look bumped for a change nobody made";
    if (journal) {
        // Entries from this process are allowed; what may not appear is one marked foreign, since
        // no other writer touched the key.
        for (const QuorvelSettings::JournalRecord& r : journal->ReadFrom(from).records)
            EXPECT_FALSE(r.foreign) << "setting " << r.setting << " entered as changed by another writer";
    }
}

}  // namespace
}  // namespace profilestest
