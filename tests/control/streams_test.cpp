// Stream instances registered by other processes: which ones a control opens and drops,
// where its writes go, and that the registering process learns of them.
#include "control_fixture.h"

#include "control_factory.h"
#include "tests/support/child.h"
#include "tests/support/spawn.h"
#include "store/process_owner.h"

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
    StreamProcess neverOpened(VisibleRender(1));  // below the lowest number a control opens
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

// Every key not yet open is opened, whatever numbers came before: a planted "-1" (read as
// 0xFFFFFFFF, the highest number there is) hides no later stream, and a number registered
// again after its stream ended is a new stream.
TEST_F(StreamInstances, EveryUnopenedNumberIsOpenedAndVanishedOnesAreDropped) {
    StreamProcess first(VisibleRender(1000));
    ASSERT_TRUE(first.Ready());
    const std::wstring path = first.Path();
    const std::wstring planted = path.substr(0, path.rfind(L'\\') + 1) + L"-1";
    {
        QuorvelSettings::UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, planted.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
    }
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));
    EXPECT_EQ(1, RenderStreams(ctl.Get()));  // the planted key has no visible stream in it

    StreamProcess lower(VisibleRender(500));
    StreamOptions higherOptions = VisibleRender(2000);
    higherOptions.watch = kQvSet_QuorvelDeviceId;
    higherOptions.expect = 3;
    StreamProcess higher(higherOptions);
    ASSERT_TRUE(lower.Ready() && higher.Ready());
    ASSERT_EQ(S_OK, ctl->SetQuorvelDeviceId(3));
    EXPECT_EQ(3u, ReadDword(higher.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(3u, ReadDword(first.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(3u, ReadDword(lower.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(3, RenderStreams(ctl.Get()));
    EXPECT_EQ(kStreamSawWrite, higher.Stop());

    // The vanished stream is dropped; the same number registered again is opened anew.
    EXPECT_FALSE(KeyExists(InstancePath(2000)));
    EXPECT_EQ(2, RenderStreams(ctl.Get()));
    StreamProcess again(VisibleRender(2000));
    ASSERT_TRUE(again.Ready());
    ASSERT_EQ(S_OK, ctl->SetQuorvelDeviceId(4));
    EXPECT_EQ(4u, ReadDword(again.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(4u, ReadDword(first.Path(), kQvSet_QuorvelDeviceId));
    EXPECT_EQ(3, RenderStreams(ctl.Get()));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, planted.c_str(), KEY_WOW64_64KEY, 0);
}

// Polls `condition` every 50 ms for at most `ms`.
template <typename F>
bool Within(DWORD ms, F condition) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (!condition()) {
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
    return true;
}

// A stream whose registering process was killed is no stream: the refresh that finds its
// registrar gone drops it and deletes its key. A key without the registrar's record (an older
// registering side) counts as live.
TEST_F(StreamInstances, AStreamOfAKilledProcessIsDroppedAndItsKeyDeleted) {
    StreamProcess killed(VisibleRender(3000));
    StreamProcess live(VisibleRender(3001));
    ASSERT_TRUE(killed.Ready() && live.Ready());
    const std::wstring older = killed.Path().substr(0, killed.Path().rfind(L'\\') + 1) + L"3002";
    {
        QuorvelSettings::UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, older.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
        const DWORD visible = 1, render = kQvSetD_Render;
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"kQvSet_StreamVisibility", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&visible), sizeof(visible)));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"kQvSet_StreamQuorvelSettingsDevice", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&render), sizeof(render)));
    }
    // Each write refreshes the control's streams.
    auto streamsAfterAWrite = [&] {
        EXPECT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));
        return RenderStreams(ctl.Get());
    };
    EXPECT_EQ(3, streamsAfterAWrite());

    killed.Kill();
    EXPECT_TRUE(KeyExists(killed.Path()));  // nobody unregistered it
    EXPECT_TRUE(Within(5000, [&] { return streamsAfterAWrite() == 2 && !KeyExists(killed.Path()); }))
        << "the killed process's stream is still listed";
    EXPECT_TRUE(KeyExists(live.Path()));
    EXPECT_TRUE(KeyExists(older));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, older.c_str(), KEY_WOW64_64KEY, 0);
}

// A stream that takes over the number of a killed one is a stream of its own. The refresh
// that finds the killed registrar gone leaves its key alone and counts it, whether it
// registered anew under that number or wrote itself into the leftover key, as a registering
// side that takes a key over does.
TEST_F(StreamInstances, AStreamTakingOverAKilledStreamsNumberKeepsItsKey) {
    struct Case {
        const char* label;
        unsigned number;
        bool inPlace;  // the successor registers under another number and is written into the key
        LONG streams, game;  // render streams in all, and of the killed stream's application
    };
    const Case cases[] = {{"registered anew", 3100, false, 1, 0}, {"written into the leftover key", 3200, true, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StreamProcess killed(VisibleRender(c.number, L"game.exe"));
        ASSERT_TRUE(killed.Ready());
        EXPECT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));  // opens it: its registrar is known
        killed.Kill();

        StreamProcess successor(VisibleRender(c.inPlace ? c.number + 1 : c.number, L"chat.exe"));
        ASSERT_TRUE(successor.Ready());
        if (c.inPlace) {
            const auto owner = ReadRawValue(successor.Path(), QuorvelSettings::kStreamOwnerValue);
            ASSERT_TRUE(owner);
            WriteRawValue(killed.Path(), QuorvelSettings::kStreamOwnerValue, REG_BINARY, owner->data(),
                          static_cast<DWORD>(owner->size()));
        }
        // The registrars are looked at once a second: writes for longer than two of those.
        for (const ULONGLONG end = GetTickCount64() + 2500; GetTickCount64() < end; Sleep(100)) {
            EXPECT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));
            ASSERT_TRUE(KeyExists(killed.Path())) << "the live stream's key was deleted";
        }
        EXPECT_EQ(c.streams, RenderStreams(ctl.Get()));
        LONG chat = -1, game = -1;
        EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStreamPerApp(Bstr(L"chat.exe").get(), &chat));
        EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStreamPerApp(Bstr(L"game.exe").get(), &game));
        EXPECT_EQ(1, chat);
        EXPECT_EQ(c.game, game);
        EXPECT_EQ(kStreamSawWrite, successor.Stop());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, killed.Path().c_str(), KEY_WOW64_64KEY, 0);
    }
}

// batch_client READY: a client that begins a batch, says so through the event READY and waits
// to be killed.
QV_CHILD(batch_client) {
    if (args.empty()) return 4;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Microsoft::WRL::ComPtr<IQuorvelSettingsCOMCtrl> control;
    if (CreateControl(control.GetAddressOf()) != S_OK || control->BeginBatchWrite() != S_OK) return 3;
    UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, args[0].c_str()));
    if (ready) SetEvent(ready.get());
    Sleep(60000);
    return 0;
}

// A batch holds the streams in batch state until its end. A client killed inside its batch
// never ends it: the registering side clears the state once the owner has gone. A control
// released inside a batch ends it.
TEST_F(StreamInstances, ABatchEndsWithItsClientWhetherKilledOrReleased) {
    StreamProcess stream(VisibleRender(4000));
    ASSERT_TRUE(stream.Ready());
    auto inBatch = [&] {
        return ReadDword(stream.Path(), kQvSet_RenderBatchWriteState) == 1u &&
               ReadDword(stream.Path(), kQvSet_CaptureBatchWriteState) == 1u;
    };
    auto ended = [&] {
        return ReadDword(stream.Path(), kQvSet_RenderBatchWriteState) == 0u &&
               ReadDword(stream.Path(), kQvSet_CaptureBatchWriteState) == 0u;
    };

    const std::wstring readyName = L"qvtest-batch-ready-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(qvtest::StartProcess(ChildCommandLine(L"batch_client", {readyName}), false, 0, startup, info));
    UniqueHandle client(info.hProcess), thread(info.hThread);
    HANDLE waits[2] = {ready.get(), client.get()};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, 30000)) << "the client did not begin its batch";
    EXPECT_TRUE(inBatch());
    TerminateProcess(client.get(), 1);  // our own child, by its handle
    WaitForSingleObject(client.get(), 5000);
    EXPECT_TRUE(Within(5000, ended)) << "the killed client's batch still holds the stream";

    Microsoft::WRL::ComPtr<IQuorvelSettingsCOMCtrl> released;
    ASSERT_EQ(S_OK, CreateControl(released.GetAddressOf()));
    ASSERT_EQ(S_OK, released->BeginBatchWrite());
    EXPECT_TRUE(inBatch());
    released.Reset();
    EXPECT_TRUE(ended());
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
