// The stream store: registering and opening an instance, its key name, the profile it
// follows, reloading, and the activity that makes it visible.
#include "tests/profiles/profiles_fixture.h"

#include "store/whole_reads.h"

namespace profilestest {
namespace {

using Stream = CQuorvelSettingsStreamRegistry;

TEST_F(ProfilesTest, RegisteredStreamStartsFromTheGlobalProfileAndVanishesOnUnregister) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);

    Stream stream;
    ASSERT_EQ(stream.Register(5000, kQvSetD_Capture, nullptr), kResult_NoError);
    EXPECT_EQ(stream.State(), Stream::kRegistered);
    EXPECT_TRUE(stream.Owner());
    UniqueHkey key = Key(L"VisibleInstances\\5000");
    ASSERT_TRUE(key);
    EXPECT_EQ(AceSids(key.get()), ComponentAces());
    EXPECT_EQ(Dword(key.get(), kQvSet_StreamQuorvelSettingsDevice), 1u);
    EXPECT_EQ(Dword(key.get(), kQvSet_QuorvelRenderState), 0u);
    EXPECT_EQ(Dword(key.get(), kQvSet_ExpertState), 1u);
    EXPECT_EQ(Dword(key.get(), kQvSet_SourceGainDB), Bits(-4.5f));
    EXPECT_FALSE(QueryRaw(key.get(), NameOf(kQvSet_ReverbGainFactor)).exists());
    EXPECT_EQ(GuidIn(key.get()), GUID{});
    for (const wchar_t* flags : {L"ModifiedRender", L"ModifiedCapture", L"ModifiedMonitor"})
        EXPECT_EQ(QueryRaw(key.get(), flags).bytes.size(), 28u) << std::string(flags, flags + wcslen(flags));

    Stream client;
    ASSERT_EQ(client.OpenStream(5000), kResult_NoError);
    EXPECT_EQ(client.State(), Stream::kOpened);
    EXPECT_FALSE(client.Owner());
    bool render = true;
    EXPECT_EQ(client.ReadBool(kQvSet_QuorvelRenderState, render, kUnusedReadFlag), kResult_NoError);
    EXPECT_FALSE(render);
    EXPECT_EQ(ReadText(client, kQvSet_StreamApplicationName), std::nullopt);  // no application was given
    int exists = 7;
    EXPECT_EQ(client.StreamExists(exists), kResult_NoError);
    EXPECT_EQ(exists, 1);
    Stream* self = nullptr;
    EXPECT_EQ(client.GetStreamStore(self), kResult_NoError);
    EXPECT_EQ(self, &client);
    EXPECT_EQ(client.Reserved22(), kResult_NotImplemented);

    // Only the registering side publishes visibility.
    TestClock::Set(200000);
    for (int i = 0; i < 400; ++i, TestClock::now += 10) client.MarkActive();
    EXPECT_FALSE(client.Visible());
    EXPECT_FALSE(QueryRaw(key.get(), NameOf(kQvSet_StreamVisibility)).exists());

    ASSERT_EQ(stream.Unregister(), kResult_NoError);
    EXPECT_EQ(stream.State(), Stream::kUnregistered);
    EXPECT_FALSE(KeyExists(L"VisibleInstances\\5000"));
    exists = 7;
    EXPECT_EQ(client.StreamExists(exists), kResult_NoError);
    EXPECT_EQ(exists, 0);

    ASSERT_EQ(client.CloseStream(), kResult_NoError);
    EXPECT_EQ(client.State(), Stream::kClosed);
    EXPECT_EQ(client.ReadBool(kQvSet_QuorvelRenderState, render, kUnusedReadFlag), kResult_CannotWrite);
    EXPECT_EQ(client.StreamExists(exists), kResult_Unavailable);  // closed: no VisibleInstances key

    Stream absent;
    EXPECT_EQ(absent.OpenStream(5000), kResult_CannotOpen);
}

TEST_F(ProfilesTest, ClosingAClientLeavesTheInstanceAndADeletedKeyReadsAsGone) {
    Stream stream;
    ASSERT_EQ(stream.Register(6000, kQvSetD_Render, nullptr), kResult_NoError);
    Stream client;
    ASSERT_EQ(client.OpenStream(6000), kResult_NoError);
    ASSERT_EQ(client.CloseStream(), kResult_NoError);
    EXPECT_TRUE(KeyExists(L"VisibleInstances\\6000"));

    Stream second;
    ASSERT_EQ(second.OpenStream(6000), kResult_NoError);
    UniqueHkey instances = Key(L"VisibleInstances");
    ASSERT_EQ(RegDeleteKeyW(instances.get(), L"6000"), ERROR_SUCCESS);  // someone else removed it
    int exists = 7;
    EXPECT_EQ(second.StreamExists(exists), kResult_NoError);
    EXPECT_EQ(exists, 0);
}

// Deleting a stream's key goes through the handle on the key that was opened, never by its
// name: somebody else's key may carry the name by then.
TEST_F(ProfilesTest, AStreamKeyIsDeletedOnlyAsTheKeyThatWasOpened) {
    // A registering side whose key somebody deleted leaves the next stream of its number alone.
    Stream first;
    ASSERT_EQ(first.Register(6200, kQvSetD_Render, nullptr), kResult_NoError);
    UniqueHkey instances = Key(L"VisibleInstances");
    ASSERT_EQ(RegDeleteKeyW(instances.get(), L"6200"), ERROR_SUCCESS);
    Stream second;
    ASSERT_EQ(second.Register(6200, kQvSetD_Render, nullptr), kResult_NoError);
    ASSERT_EQ(first.Unregister(), kResult_NoError);
    EXPECT_TRUE(KeyExists(L"VisibleInstances\\6200")) << "the first stream deleted the second one's key";
    ASSERT_EQ(second.Unregister(), kResult_NoError);
    EXPECT_FALSE(KeyExists(L"VisibleInstances\\6200"));

    // A leftover of a registrar that has ended: a new stream of its number makes a key of its
    // own, and a client that still holds the leftover removes only that.
    {
        UniqueHkey leftover = MakeKey(L"VisibleInstances\\6300", true);
        ASSERT_TRUE(leftover);
        ASSERT_TRUE(WriteProcessOwner(leftover.get(), kStreamOwnerValue, ProcessIdentity{0xfffffff0u, 1}));  // no such process
    }
    Stream client;
    ASSERT_EQ(client.OpenStream(6300), kResult_NoError);
    EXPECT_TRUE(client.RegistrarHasEnded());
    Stream successor;
    ASSERT_EQ(successor.Register(6300, kQvSetD_Capture, nullptr), kResult_NoError);
    int exists = 7;
    EXPECT_EQ(client.StreamExists(exists), kResult_NoError);
    EXPECT_EQ(exists, 0) << "the leftover was taken over instead of replaced";
    EXPECT_FALSE(client.RemoveAbandoned());
    EXPECT_TRUE(KeyExists(L"VisibleInstances\\6300")) << "the client deleted the successor's key";

    // A leftover another registrar wrote itself into stays, and the client says so.
    UniqueHkey key = Key(L"VisibleInstances\\6300");
    ASSERT_TRUE(key);
    ASSERT_TRUE(WriteProcessOwner(key.get(), kStreamOwnerValue, ProcessIdentity{0xfffffff0u, 1}));
    Stream late;
    ASSERT_EQ(late.OpenStream(6300), kResult_NoError);
    EXPECT_TRUE(late.RegistrarHasEnded());
    ASSERT_TRUE(WriteProcessOwner(key.get(), kStreamOwnerValue, CurrentProcessIdentity()));
    EXPECT_TRUE(late.RemoveAbandoned());
    EXPECT_TRUE(KeyExists(L"VisibleInstances\\6300"));
    // Still naming the ended registrar, it goes.
    ASSERT_TRUE(WriteProcessOwner(key.get(), kStreamOwnerValue, ProcessIdentity{0xfffffff0u, 1}));
    ASSERT_EQ(late.OpenStream(6300), kResult_NoError);
    EXPECT_FALSE(late.RemoveAbandoned());
    EXPECT_FALSE(KeyExists(L"VisibleInstances\\6300"));
}

// A stream's name as other programs may have stored it: the text ends at the data's first
// zero; data without one gives the characters it holds, at most Count - 1 of them. An odd
// last byte is no character.
TEST_F(ProfilesTest, AStoredNameEndsAtItsZeroOrAfterCountMinusOneCharacters) {
    struct Case {
        const char* label;
        std::wstring text;  // its characters become the data, zeros included
        int extraByte;      // -1: none; else one byte more, making the length odd
        size_t cutBytes;    // bytes taken off the end (a character cut in half)
        DWORD count;
        const wchar_t* expected;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"terminated", L"chat.exe\0"s, -1, 0, 9, L"chat.exe"},
        {"unterminated", L"chat.exe"s, -1, 0, 9, L"chat.exe"},
        {"Count larger, terminated", L"chat\0"s, -1, 0, 9, L"chat"},
        {"Count larger, unterminated", L"chat"s, -1, 0, 9, L"chat"},
        {"Count smaller, terminated", L"chat.exe\0"s, -1, 0, 5, L"chat.exe"},
        {"Count smaller, unterminated", L"chat.exe"s, -1, 0, 5, L"chat"},
        {"a zero inside", L"chat\0exe"s, -1, 0, 9, L"chat"},
        {"no data", L""s, -1, 0, 9, L""},
        {"odd, unterminated", L"chat.exe"s, 'X', 0, 9, L"chat.exe"},
        {"odd, terminated", L"chat\0"s, 'X', 0, 9, L"chat"},
        {"odd, Count smaller", L"chat.exe"s, 'X', 0, 3, L"ch"},
        {"odd, a character cut in half", L"chat.exe"s, -1, 1, 9, L"chat.ex"},
    };
    Stream stream;
    ASSERT_EQ(stream.Register(6100, kQvSetD_Render, L"game.exe"), kResult_NoError);
    UniqueHkey key = Key(L"VisibleInstances\\6100");
    ASSERT_TRUE(key);
    const std::wstring name = NameOf(kQvSet_StreamApplicationName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> data(c.text.size() * 2);
        std::memcpy(data.data(), c.text.data(), data.size());
        if (c.extraByte >= 0) data.push_back(static_cast<uint8_t>(c.extraByte));
        data.resize(data.size() - c.cutBytes);
        ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), (name + L"Count").c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&c.count), sizeof(c.count)),
                  ERROR_SUCCESS);

        Stream client;  // a client opening the stream now, with nothing of the key read before
        ASSERT_EQ(client.OpenStream(6100), kResult_NoError);
        StoredText text;
        ASSERT_EQ(ReadWholeString(client, kQvSet_StreamApplicationName, text, 2), kResult_NoError);
        EXPECT_EQ(std::wstring(text.c_str()), c.expected);
        EXPECT_EQ(text.count, std::wcslen(c.expected));
    }
}

TEST_F(ProfilesTest, InstanceNumbersRoundTripThroughTheirKeyNames) {
    struct Case {
        unsigned number;
        const wchar_t* name;
    };
    const Case cases[] = {{0, L"0"},
                          {1, L"1"},
                          {0x7fffffffu, L"2147483647"},
                          {0x80000000u, L"-2147483648"},
                          {0x80000001u, L"-2147483647"},
                          {0xfffffffeu, L"-2"},
                          {0xffffffffu, L"-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        wchar_t name[16];
        std::memset(name, 0x55, sizeof(name));
        Stream::FormatInstanceName(c.number, name);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(Stream::ParseInstanceName(c.name), c.number);
    }
    EXPECT_EQ(Stream::ParseInstanceName(L"0x10"), 16u);
    EXPECT_EQ(Stream::ParseInstanceName(L"garbage"), 0u);
    EXPECT_EQ(Stream::ParseInstanceName(nullptr), 0u);

    // Registered numbers of 2^31 and above: a client finds them by enumerating the keys.
    const unsigned numbers[] = {0x80000001u, 0xfffffff0u, 12345u};
    std::vector<std::unique_ptr<Stream>> streams;
    for (unsigned n : numbers) {
        streams.push_back(std::make_unique<Stream>());
        ASSERT_EQ(streams.back()->Register(n, kQvSetD_Render, nullptr), kResult_NoError);
    }
    EXPECT_TRUE(KeyExists(L"VisibleInstances\\-2147483647"));
    UniqueHkey instances = Key(L"VisibleInstances");
    std::vector<unsigned> found;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(instances.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        found.push_back(Stream::ParseInstanceName(name));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<unsigned>{12345u, 0x80000001u, 0xfffffff0u}));
    for (unsigned n : found) {
        Stream client;
        EXPECT_EQ(client.OpenStream(n), kResult_NoError) << n;
        EXPECT_EQ(client.InstanceNumber(), n);
    }
    for (auto& s : streams) s->Unregister();
    EXPECT_FALSE(KeyExists(L"VisibleInstances\\-2147483647"));
}

TEST_F(ProfilesTest, AStreamIsBoundToAnApplicationAtMostOnce) {
    Stream stream;
    ASSERT_EQ(stream.Register(7000, kQvSetD_Render, nullptr), kResult_NoError);
    ASSERT_EQ(stream.SetApplication(Arg(L"first.exe")), kResult_NoError);
    EXPECT_EQ(stream.State(), Stream::kRegisteredWithApplication);
    EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), L"first.exe");
    EXPECT_EQ(stream.SetApplication(Arg(L"second.exe")), kResult_AlreadyExists);
    EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), L"first.exe");

    Stream named;
    ASSERT_EQ(named.Register(7001, kQvSetD_Render, L"named.exe"), kResult_NoError);
    EXPECT_EQ(named.State(), Stream::kRegisteredWithApplication);
    EXPECT_EQ(named.SetApplication(Arg(L"other.exe")), kResult_AlreadyExists);

    Stream client;
    ASSERT_EQ(client.OpenStream(7000), kResult_NoError);
    EXPECT_EQ(client.SetApplication(Arg(L"other.exe")), kResult_AlreadyExists);
    Stream fresh;
    EXPECT_EQ(fresh.SetApplication(Arg(L"other.exe")), kResult_AlreadyExists);
}

TEST_F(ProfilesTest, StreamsRefuseApplicationNamesThatWouldReachOtherKeys) {
    Stream refused;
    EXPECT_EQ(refused.Register(7100, kQvSetD_Render, L"..\\GlobalProfilQSX"), kResult_InvalidParameter);
    EXPECT_FALSE(KeyExists(L"VisibleInstances\\7100"));

    Stream stream;
    ASSERT_EQ(stream.Register(7101, kQvSetD_Render, nullptr), kResult_NoError);
    EXPECT_EQ(stream.SetApplication(Arg(L"a\\b.exe")), kResult_InvalidParameter);
    EXPECT_EQ(stream.State(), Stream::kRegistered);
    EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), std::nullopt);
    EXPECT_EQ(stream.LoadApplicationProfile(L"a\\b.exe"), kResult_InvalidParameter);
    EXPECT_EQ(stream.CreateApplicationProfile(L"a\\b.exe"), kResult_InvalidParameter);
    EXPECT_FALSE(KeyExists(L"Applications\\a"));
    // The stream can still be bound to a proper name afterwards.
    EXPECT_EQ(stream.SetApplication(Arg(L"b.exe")), kResult_NoError);
}

TEST_F(ProfilesTest, AStreamWhoseApplicationHasNoProfileFollowsTheGlobalProfile) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);

    Stream stream;
    ASSERT_EQ(stream.Register(8000, kQvSetD_Render, L"noprofile.exe"), kResult_NoError);
    EXPECT_EQ(stream.State(), Stream::kRegisteredWithApplication);
    EXPECT_FALSE(KeyExists(L"Applications\\noprofile.exe"));
    EXPECT_EQ(stream.ApplyApplicationProfile(), kResult_CannotOpen);
    GUID guid;
    std::memset(&guid, 0xdb, sizeof(guid));
    EXPECT_EQ(stream.GetContextGUID(guid), kResult_NoError);
    EXPECT_TRUE(IsZero(guid));
    UniqueHkey key = Key(L"VisibleInstances\\8000");
    EXPECT_EQ(Dword(key.get(), kQvSet_QuorvelRenderState), 0u);
    EXPECT_EQ(Dword(key.get(), kQvSet_SourceGainDB), Bits(-4.5f));

    // A stream whose profile disappears goes back to the global profile and its zero GUID.
    CQuorvelSettingsAppProfilRegistry game;
    ASSERT_EQ(game.OpenOrCreateProfile(L"game.exe"), kResult_NoError);
    ASSERT_EQ(game.WriteFloat(kQvSet_SourceGainDB, -9.0f), kResult_NoError);
    Stream follower;
    ASSERT_EQ(follower.Register(8001, kQvSetD_Render, L"game.exe"), kResult_NoError);
    follower.GetContextGUID(guid);
    EXPECT_FALSE(IsZero(guid));
    UniqueHkey followerKey = Key(L"VisibleInstances\\8001");
    EXPECT_EQ(Dword(followerKey.get(), kQvSet_SourceGainDB), Bits(-9.0f));
    ASSERT_EQ(game.DeleteProfile(), kResult_NoError);
    EXPECT_EQ(follower.ApplyApplicationProfile(), kResult_CannotOpen);
    follower.GetContextGUID(guid);
    EXPECT_TRUE(IsZero(guid));
    EXPECT_EQ(GuidIn(followerKey.get()), GUID{});
    EXPECT_EQ(Dword(followerKey.get(), kQvSet_SourceGainDB), Bits(-4.5f));
}

TEST_F(ProfilesTest, AStreamOfAnApplicationWithAProfileTakesItsValuesAndGuid) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);
    CQuorvelSettingsAppProfilRegistry game;
    ASSERT_EQ(game.OpenOrCreateProfile(L"game.exe"), kResult_NoError);
    ASSERT_EQ(game.WriteBool(kQvSet_QuorvelRenderState, true), kResult_NoError);
    ASSERT_EQ(game.WriteBool(kQvSet_ExpertState, false), kResult_NoError);  // globalOnly: ignored here
    GUID profileGuid{};
    game.GetContextGUID(profileGuid);

    Stream stream;
    ASSERT_EQ(stream.Register(8100, kQvSetD_Render, L"game.exe"), kResult_NoError);
    GUID guid{};
    stream.GetContextGUID(guid);
    EXPECT_EQ(guid, profileGuid);
    UniqueHkey key = Key(L"VisibleInstances\\8100");
    EXPECT_EQ(GuidIn(key.get()), profileGuid);
    EXPECT_EQ(Dword(key.get(), kQvSet_QuorvelRenderState), 1u);
    EXPECT_EQ(Dword(key.get(), kQvSet_ExpertState), 1u);

    // A client that opened the stream before it was bound learns the binding on apply.
    Stream unbound;
    ASSERT_EQ(unbound.Register(8101, kQvSetD_Render, nullptr), kResult_NoError);
    Stream client;
    ASSERT_EQ(client.OpenStream(8101), kResult_NoError);
    ASSERT_EQ(unbound.SetApplication(Arg(L"game.exe")), kResult_NoError);
    EXPECT_EQ(client.ApplyApplicationProfile(), kResult_NoError);
    client.GetContextGUID(guid);
    EXPECT_EQ(guid, profileGuid);
}

TEST_F(ProfilesTest, AProfileWithoutGuidGetsOneTogetherWithTheStreamsValues) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);
    {
        UniqueHkey bare = MakeKey(L"Applications\\bare.exe");
        CQuorvelSettingsIOBaseRegistry writer(bare.get());
        ASSERT_EQ(writer.WriteBool(kQvSet_QuorvelRenderState, true), kResult_NoError);
    }

    Stream stream;
    ASSERT_EQ(stream.Register(8200, kQvSetD_Render, L"bare.exe"), kResult_NoError);
    GUID guid{};
    stream.GetContextGUID(guid);
    EXPECT_FALSE(IsZero(guid));
    UniqueHkey profile = Key(L"Applications\\bare.exe");
    EXPECT_EQ(GuidIn(profile.get()), guid);
    EXPECT_EQ(GuidIn(Key(L"VisibleInstances\\8200").get()), guid);
    EXPECT_EQ(Dword(profile.get(), kQvSet_QuorvelRenderState), 1u);
    // The profile receives the stream's per-application values. (What the bare profile lacked
    // came into the stream as the catalogue default: a copy reads missing values as defaults.)
    const std::optional<uint32_t> gain = Dword(Key(L"VisibleInstances\\8200").get(), kQvSet_SourceGainDB);
    ASSERT_TRUE(gain);
    EXPECT_EQ(Dword(profile.get(), kQvSet_SourceGainDB), gain);
    EXPECT_EQ(Dword(profile.get(), kQvSet_AmbientNRState), 0u);
    EXPECT_FALSE(QueryRaw(profile.get(), NameOf(kQvSet_ExpertState)).exists());  // globalOnly stays global

    // The next stream of that application follows the same profile.
    Stream next;
    ASSERT_EQ(next.Register(8201, kQvSetD_Render, L"bare.exe"), kResult_NoError);
    GUID nextGuid{};
    next.GetContextGUID(nextGuid);
    EXPECT_EQ(nextGuid, guid);
}

TEST_F(ProfilesTest, ReloadTakesGlobalOnlySettingsFromTheGlobalProfileAndTheRestFromTheApplication) {
    CQuorvelSettingsAppProfilRegistry global;
    MakeGlobalProfile(global);  // ExpertState true, QuorvelRenderState false
    CQuorvelSettingsAppProfilRegistry game;
    ASSERT_EQ(game.OpenOrCreateProfile(L"game.exe"), kResult_NoError);

    Stream bound;
    ASSERT_EQ(bound.Register(8300, kQvSetD_Render, L"game.exe"), kResult_NoError);
    Stream unbound;
    ASSERT_EQ(unbound.Register(8301, kQvSetD_Render, nullptr), kResult_NoError);

    // The profiles change behind the streams' backs, and the streams wander off.
    ASSERT_EQ(game.WriteBool(kQvSet_QuorvelRenderState, true), kResult_NoError);
    ASSERT_EQ(game.WriteBool(kQvSet_ExpertState, false), kResult_NoError);  // a stray copy in the application key
    ASSERT_EQ(global.WriteFloat(kQvSet_SourceGainDB, -2.0f), kResult_NoError);
    ASSERT_EQ(global.WriteBool(kQvSet_QuorvelRenderState, false), kResult_NoError);
    for (Stream* s : {&bound, &unbound}) {
        ASSERT_EQ(s->WriteBool(kQvSet_ExpertState, false), kResult_NoError);
        ASSERT_EQ(s->WriteBool(kQvSet_QuorvelRenderState, true), kResult_NoError);
        ASSERT_EQ(s->WriteFloat(kQvSet_SourceGainDB, -30.0f), kResult_NoError);
    }

    ASSERT_EQ(bound.ReloadProfileValues(), kResult_NoError);
    UniqueHkey boundKey = Key(L"VisibleInstances\\8300");
    EXPECT_EQ(Dword(boundKey.get(), kQvSet_ExpertState), 1u);          // from GlobalProfilQSX
    EXPECT_EQ(Dword(boundKey.get(), kQvSet_QuorvelRenderState), 1u);   // from Applications\game.exe
    EXPECT_EQ(Dword(boundKey.get(), kQvSet_SourceGainDB), Bits(-4.5f));  // the profile's copy, not the global -2

    ASSERT_EQ(unbound.ReloadProfileValues(), kResult_NoError);
    UniqueHkey unboundKey = Key(L"VisibleInstances\\8301");
    EXPECT_EQ(Dword(unboundKey.get(), kQvSet_ExpertState), 1u);
    EXPECT_EQ(Dword(unboundKey.get(), kQvSet_QuorvelRenderState), 0u);
    EXPECT_EQ(Dword(unboundKey.get(), kQvSet_SourceGainDB), Bits(-2.0f));

    Stream closed;
    EXPECT_EQ(closed.ReloadProfileValues(), kResult_CannotOpen);
}

// Calls MarkActive every 10 ms from `start`, leaving out the calls inside a pause, until the
// stream turns visible or 10 s have passed; answers the tick of the call that made it visible.
DWORD RunActivity(Stream& stream, DWORD start, DWORD pauseAt, DWORD pauseLength) {
    for (DWORD t = start; t < start + 10000; t += 10) {
        if (pauseLength && t > pauseAt && t < pauseAt + pauseLength) continue;
        TestClock::now = t;
        stream.MarkActive();
        if (stream.Visible()) return t;
    }
    return 0;
}

TEST_F(ProfilesTest, AStreamBecomesVisibleAfterMoreThanThreeSecondsOfUninterruptedActivity) {
    struct Case {
        const char* label;
        DWORD pauseAt;      // offset of the last call before the pause
        DWORD pauseLength;  // gap between that call and the next one
        DWORD visibleAt;    // offset of the call that makes the stream visible
    };
    const Case cases[] = {
        {"steady", 0, 0, 3010},
        {"pause of 150 ms restarts the run", 1000, 150, 1150 + 3010},
        {"pause of exactly 100 ms does not", 1000, 100, 3010},
        {"pause of 110 ms restarts the run", 2990, 110, 3100 + 3010},
    };
    const DWORD start = 500000;
    unsigned number = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Stream stream;
        ASSERT_EQ(stream.Register(number++, kQvSetD_Capture, nullptr), kResult_NoError);
        const DWORD visibleAt = RunActivity(stream, start, start + c.pauseAt, c.pauseLength);
        EXPECT_EQ(visibleAt - start, c.visibleAt);
        EXPECT_EQ(Dword(stream.InstanceKey(), kQvSet_StreamVisibility), 1u);
        stream.Unregister();
    }
}

TEST_F(ProfilesTest, VisibilityIsWrittenOnceUntilTheStreamTurnsInactive) {
    Stream stream;
    ASSERT_EQ(stream.Register(9100, kQvSetD_Capture, nullptr), kResult_NoError);
    ASSERT_NE(RunActivity(stream, 600000, 0, 0), 0u);
    ASSERT_EQ(RegDeleteValueW(stream.InstanceKey(), NameOf(kQvSet_StreamVisibility).c_str()), ERROR_SUCCESS);
    for (int i = 0; i < 10; ++i, TestClock::now += 10) stream.MarkActive();
    EXPECT_FALSE(QueryRaw(stream.InstanceKey(), NameOf(kQvSet_StreamVisibility)).exists());

    EXPECT_EQ(stream.MarkInactive(), kResult_NoError);
    EXPECT_FALSE(stream.Visible());
    EXPECT_EQ(Dword(stream.InstanceKey(), kQvSet_StreamVisibility), 0u);
    // The visibility write raised the monitor flag of setting 5 for the clients' watchers.
    RawValue monitor = QueryRaw(stream.InstanceKey(), L"ModifiedMonitor");
    ASSERT_EQ(monitor.bytes.size(), 28u);
    EXPECT_EQ(monitor.bytes[0] & 0x20, 0x20);

    // Active again: a new run, visible three seconds later.
    const DWORD restart = TestClock::now + 1000;
    EXPECT_EQ(RunActivity(stream, restart, 0, 0) - restart, 3010u);
}

TEST_F(ProfilesTest, EarlyActivityOfARenderStreamAdoptsHandOverRecords) {
    struct Case {
        const char* label;
        EQuorvelSettingDevice device;
        const wchar_t* recordKey;
        std::vector<DWORD> calls;  // offsets of the MarkActive calls, the first at 0
        bool lateRecord;           // the record appears only after the first call
        const wchar_t* bound;      // the adopted name, or null
    };
    const Case cases[] = {
        {"audio session at the first call", kQvSetD_Render, kAudioSessionRecordKey, {0}, false, L"session.exe"},
        {"front record not before 20 ms", kQvSetD_Render, kFrontRecordKey, {0, 10}, false, nullptr},
        {"front record at 20 ms", kQvSetD_Render, kFrontRecordKey, {0, 10, 20}, false, L"front.exe"},
        {"front record not at 45 ms", kQvSetD_Render, kFrontRecordKey, {0, 45}, false, nullptr},
        {"audio session not at 20 ms", kQvSetD_Render, kAudioSessionRecordKey, {0, 20}, true, nullptr},
        {"capture streams adopt nothing", kQvSetD_Capture, kAudioSessionRecordKey, {0, 10, 20, 30}, false, nullptr},
    };
    const DWORD start = 700000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WipeComponentTree();
        const bool session = std::wstring(c.recordKey) == kAudioSessionRecordKey;
        auto writeRecord = [&] {
            WriteRecord(c.recordKey, session ? L"session.exe" : L"front.exe", L"C:\\Apps\\app.exe", start - 100);
        };
        if (!c.lateRecord) writeRecord();
        Stream stream;
        ASSERT_EQ(stream.Register(start, c.device, nullptr), kResult_NoError);
        for (DWORD offset : c.calls) {
            TestClock::now = start + offset;
            stream.MarkActive();
            if (c.lateRecord && offset == 0) writeRecord();
        }
        if (c.bound) {
            EXPECT_EQ(stream.State(), Stream::kRegisteredWithApplication);
            EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), c.bound);
            EXPECT_EQ(ReadText(stream, kQvSet_StreamFullPathFileName), L"C:\\Apps\\app.exe");
        } else {
            EXPECT_EQ(stream.State(), Stream::kRegistered);
        }
        stream.Unregister();
    }
}

}  // namespace
}  // namespace profilestest
