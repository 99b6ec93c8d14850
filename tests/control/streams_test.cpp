// Stream instances registered by other processes: which ones a control opens and drops,
// where its writes go, and that the registering process learns of them.
#include "control_fixture.h"

namespace qvtest {
namespace {

using StreamInstances = ControlTest;

constexpr DWORD kVisible = 1;

StreamOptions VisibleRender(unsigned number, std::wstring application = {}) {
    StreamOptions options;
    options.number = number;
    options.application = std::move(application);
    options.writes = {{kQvSet_StreamVisibility, kVisible}};
    return options;
}

LONG RenderStreams(IQuorvelSettingsCOMCtrl* control) {
    LONG count = -1;
    EXPECT_EQ(S_OK, control->GetNumberOfRenderStream(&count));
    return count;
}

TEST_F(StreamInstances, WritesFanOutToTheStreamsThatFollowTheProfile) {
    StreamOptions followsGlobal = VisibleRender(100);
    followsGlobal.watch = kQvSet_GainDBCenter;
    followsGlobal.expect = FloatBits(2.5f);
    StreamProcess neverOpened(VisibleRender(1));  // not above the initial highest number
    StreamProcess b(followsGlobal);
    StreamProcess player(VisibleRender(200, L"player.exe"));
    ASSERT_TRUE(neverOpened.Ready() && b.Ready() && player.Ready());

    // A global-only setting reaches every stream the control opened.
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));
    EXPECT_EQ(true, ReadBool(GlobalProfilePath(), kQvSet_ExpertState));
    EXPECT_EQ(true, ReadBool(b.Path(), kQvSet_ExpertState));
    EXPECT_EQ(true, ReadBool(player.Path(), kQvSet_ExpertState));
    EXPECT_NE(true, ReadBool(neverOpened.Path(), kQvSet_ExpertState));
    EXPECT_EQ(2, RenderStreams(ctl.Get()));

    // Without a context every stream follows the global profile (zero GUID).
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 2.5f));
    EXPECT_EQ(2.5f, ReadFloat(b.Path(), kQvSet_GainDBCenter));
    EXPECT_EQ(2.5f, ReadFloat(player.Path(), kQvSet_GainDBCenter));

    // The application's stream adopts the new profile; other settings now go to it alone.
    UniqueBstr app = Bstr(L"player.exe");
    ASSERT_EQ(S_OK, ctl->SetApplicationContext(app.get()));
    EXPECT_EQ(ReadBinary(ApplicationPath(L"player.exe"), kQvSet_ApplicationContextGUID),
              ReadBinary(player.Path(), kQvSet_ApplicationContextGUID));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, -4.5f));
    EXPECT_EQ(-4.5f, ReadFloat(ApplicationPath(L"player.exe"), kQvSet_GainDBCenter));
    EXPECT_EQ(-4.5f, ReadFloat(player.Path(), kQvSet_GainDBCenter));
    EXPECT_EQ(2.5f, ReadFloat(b.Path(), kQvSet_GainDBCenter));
    EXPECT_EQ(2.5f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));

    // Global-only settings still reach both, whatever profile they follow.
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_FALSE));
    EXPECT_EQ(false, ReadBool(b.Path(), kQvSet_ExpertState));
    EXPECT_EQ(false, ReadBool(player.Path(), kQvSet_ExpertState));

    // The registering process saw the write through its change watcher.
    EXPECT_EQ(kStreamSawWrite, b.Stop());
}

TEST_F(StreamInstances, OnlyNumbersAboveTheHighestOpenedAreOpenedAndVanishedOnesAreDropped) {
    StreamProcess first(VisibleRender(1000));
    ASSERT_TRUE(first.Ready());
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));
    EXPECT_EQ(1, RenderStreams(ctl.Get()));

    StreamProcess lower(VisibleRender(500));
    StreamOptions higherOptions = VisibleRender(2000);
    higherOptions.watch = kQvSet_QuorvelDeviceId;
    higherOptions.expect = 3;
    StreamProcess higher(higherOptions);
    ASSERT_TRUE(lower.Ready() && higher.Ready());
    ASSERT_EQ(S_OK, ctl->SetQuorvelDeviceId(3));
    EXPECT_EQ(3u, ReadDword(higher.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(3u, ReadDword(first.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_NE(3u, ReadDword(lower.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(2, RenderStreams(ctl.Get()));
    EXPECT_EQ(kStreamSawWrite, higher.Stop());

    // The vanished stream is dropped; the same number registered again is not reopened.
    EXPECT_FALSE(KeyExists(InstancePath(2000)));
    EXPECT_EQ(1, RenderStreams(ctl.Get()));
    StreamProcess again(VisibleRender(2000));
    ASSERT_TRUE(again.Ready());
    ASSERT_EQ(S_OK, ctl->SetQuorvelDeviceId(4));
    EXPECT_NE(4u, ReadDword(again.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(4u, ReadDword(first.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(1, RenderStreams(ctl.Get()));
}

TEST_F(StreamInstances, KeyNamesOfTheSameNumberOpenTheStreamOnce) {
    StreamProcess stream(VisibleRender(8));
    ASSERT_TRUE(stream.Ready());
    // Names another program made that read as the number 8 too (octal, hexadecimal).
    const std::wstring path = stream.Path();
    const std::wstring parent = path.substr(0, path.rfind(L'\\') + 1);
    for (const wchar_t* alias : {L"010", L"0x8"}) {
        QuorvelSettings::UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (parent + alias).c_str(), 0, nullptr,
                                                 REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                                 key.put(), nullptr));
    }
    EXPECT_EQ(1, RenderStreams(ctl.Get()));
    for (const wchar_t* alias : {L"010", L"0x8"}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (parent + alias).c_str(), KEY_WOW64_64KEY, 0);
}

TEST_F(StreamInstances, StreamApplicationNamesCompareCaseSensitively) {
    StreamProcess player(VisibleRender(300, L"Player.exe"));
    ASSERT_TRUE(player.Ready());

    // Another spelling: the stream does not take up the profile, so it gets no writes of it.
    UniqueBstr upper = Bstr(L"PLAYER.EXE");
    ASSERT_EQ(S_OK, ctl->SetApplicationContext(upper.get()));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 1.0f));
    EXPECT_NE(1.0f, ReadFloat(player.Path(), kQvSet_GainDBCenter));

    // The exact spelling binds it (the registry has one key for both spellings).
    UniqueBstr exact = Bstr(L"Player.exe");
    ASSERT_EQ(S_OK, ctl->SetApplicationContext(exact.get()));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 2.0f));
    EXPECT_EQ(2.0f, ReadFloat(player.Path(), kQvSet_GainDBCenter));
}

TEST_F(StreamInstances, DeletingTheContextSendsItsStreamsBackToTheGlobalProfile) {
    StreamProcess game(VisibleRender(400, L"game.exe"));
    ASSERT_TRUE(game.Ready());
    UniqueBstr app = Bstr(L"game.exe");
    ASSERT_EQ(S_OK, ctl->SetApplicationContext(app.get()));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 6.0f));
    ASSERT_EQ(6.0f, ReadFloat(game.Path(), kQvSet_GainDBCenter));

    // The stream's application has no profile any more: it follows the global one again.
    EXPECT_EQ(S_OK, ctl->DeleteApplicationContext());
    EXPECT_EQ(std::vector<uint8_t>(16, 0), ReadBinary(game.Path(), kQvSet_ApplicationContextGUID));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, -1.0f));
    EXPECT_EQ(-1.0f, ReadFloat(game.Path(), kQvSet_GainDBCenter));
}

}  // namespace
}  // namespace qvtest
