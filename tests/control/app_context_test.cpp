// The application context: which profile a control reads and writes, and the listing,
// counting and deletion of application profiles.
#include <algorithm>

#include "control_fixture.h"

namespace qvtest {
namespace {

class ApplicationContext : public ControlTest {
protected:
    HRESULT SetContext(const wchar_t* name) {
        UniqueBstr b = name ? Bstr(name) : UniqueBstr();
        return ctl->SetApplicationContext(b.get());
    }
    std::wstring Context() {
        BSTR name = nullptr;
        EXPECT_EQ(S_OK, ctl->GetApplicationContext(&name));
        UniqueBstr owned(name);
        return name ? Text(name) : L"<none>";
    }
    LONG ProfileCount() {
        LONG count = -1;
        EXPECT_EQ(S_OK, ctl->GetNumberOfApplicationContext(&count));
        return count;
    }
};

TEST_F(ApplicationContext, FreshControlHasNone) {
    BSTR name = reinterpret_cast<BSTR>(0);
    EXPECT_EQ(S_OK, ctl->GetApplicationContext(&name));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(S_FALSE, ctl->DeleteApplicationContext());
    EXPECT_EQ(0, ProfileCount());
    EXPECT_TRUE(KeyExists(GlobalProfilePath()));
}

TEST_F(ApplicationContext, GetRefusesABstrOnEntryAndLeavesItAlone) {
    UniqueBstr mine = Bstr(L"still mine");
    BSTR passed = mine.get();
    EXPECT_EQ(E_POINTER, ctl->GetApplicationContext(&passed));
    EXPECT_EQ(mine.get(), passed);
    EXPECT_EQ(L"still mine", Text(passed));
    EXPECT_EQ(E_POINTER, ctl->GetApplicationContext(nullptr));
}

TEST_F(ApplicationContext, SettingTheSameNameAgainChangesNothing) {
    ASSERT_EQ(S_OK, SetContext(L"game.exe"));
    const auto guid = ReadBinary(ApplicationPath(L"game.exe"), kQvSet_ApplicationContextGUID);
    ASSERT_TRUE(guid);
    EXPECT_EQ(16u, guid->size());
    EXPECT_NE(std::vector<uint8_t>(16, 0), *guid);  // an application profile has a GUID of its own

    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 4.0f));
    EXPECT_EQ(S_OK, SetContext(L"game.exe"));
    EXPECT_EQ(L"game.exe", Context());
    EXPECT_EQ(1, ProfileCount());
    EXPECT_EQ(guid, ReadBinary(ApplicationPath(L"game.exe"), kQvSet_ApplicationContextGUID));
    float value = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(4.0f, value);
}

TEST_F(ApplicationContext, TypedCallsTravelToTheApplicationOrTheGlobalProfile) {
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, -2.0f));
    EXPECT_EQ(-2.0f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));

    ASSERT_EQ(S_OK, SetContext(L"player.exe"));
    // A new application profile starts as a copy of the global one.
    EXPECT_EQ(-2.0f, ReadFloat(ApplicationPath(L"player.exe"), kQvSet_GainDBCenter));

    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 5.0f));
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_ExpertState, VARIANT_TRUE));  // global only
    EXPECT_EQ(5.0f, ReadFloat(ApplicationPath(L"player.exe"), kQvSet_GainDBCenter));
    EXPECT_EQ(-2.0f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));
    EXPECT_EQ(true, ReadBool(GlobalProfilePath(), kQvSet_ExpertState));
    EXPECT_NE(true, ReadBool(ApplicationPath(L"player.exe"), kQvSet_ExpertState));

    float value = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(5.0f, value);
    VARIANT_BOOL expert = VARIANT_FALSE;
    EXPECT_EQ(S_OK, ctl->GetBoolSetting(kQvSet_ExpertState, &expert));
    EXPECT_EQ(VARIANT_TRUE, expert);

    // Clearing the context closes the profile but keeps its key.
    ASSERT_EQ(S_OK, SetContext(nullptr));
    EXPECT_EQ(L"<none>", Context());
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(-2.0f, value);
    EXPECT_EQ(1, ProfileCount());
    EXPECT_TRUE(KeyExists(ApplicationPath(L"player.exe")));

    // Another control sees the application's values under the same context.
    ComPtr<IQuorvelSettingsCOMCtrl> other = NewControl();
    UniqueBstr name = Bstr(L"player.exe");
    ASSERT_EQ(S_OK, other->SetApplicationContext(name.get()));
    EXPECT_EQ(S_OK, other->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(5.0f, value);
}

TEST_F(ApplicationContext, AnEmptyNameOpensTheGlobalProfileAsTheContext) {
    ASSERT_EQ(S_OK, SetContext(L""));
    EXPECT_EQ(L"", Context());
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 7.0f));
    EXPECT_EQ(7.0f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));
    EXPECT_EQ(0, ProfileCount());
}

TEST_F(ApplicationContext, DeleteRemovesTheProfileKey) {
    ASSERT_EQ(S_OK, SetContext(L"doomed.exe"));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 3.0f));
    ASSERT_TRUE(KeyExists(ApplicationPath(L"doomed.exe")));
    EXPECT_EQ(S_OK, ctl->DeleteApplicationContext());
    EXPECT_FALSE(KeyExists(ApplicationPath(L"doomed.exe")));
    EXPECT_EQ(L"<none>", Context());
    EXPECT_EQ(0, ProfileCount());
    EXPECT_EQ(S_FALSE, ctl->DeleteApplicationContext());
    float value = 1;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(0.0f, value);  // back on the global profile, which never held 3
}

TEST_F(ApplicationContext, NamesDifferingInCaseAreDifferentContextsOfOneKey) {
    ASSERT_EQ(S_OK, SetContext(L"Game.exe"));
    const auto guid = ReadBinary(ApplicationPath(L"Game.exe"), kQvSet_ApplicationContextGUID);
    // Another spelling is another name for the control: the profile is closed and reopened;
    // the registry has only one key for both spellings, which keeps its GUID and name.
    ASSERT_EQ(S_OK, SetContext(L"GAME.EXE"));
    EXPECT_EQ(1, ProfileCount());
    EXPECT_EQ(guid, ReadBinary(ApplicationPath(L"GAME.EXE"), kQvSet_ApplicationContextGUID));
    EXPECT_EQ(L"Game.exe", Context());
}

TEST_F(ApplicationContext, ListsAndCountsTheProfiles) {
    for (const wchar_t* name : {L"a.exe", L"b.exe", L"c.exe"}) ASSERT_EQ(S_OK, SetContext(name));
    ASSERT_EQ(S_OK, SetContext(nullptr));
    EXPECT_EQ(3, ProfileCount());

    // Two slots for three names: refused, with the count the control needs to go on.
    UniqueSafeArray two = MakeBstrVector({L"x", L"y"});
    BShortStringArray small{two.get(), 2};
    EXPECT_EQ(E_POINTER, ctl->GetListOfApplicationContext(&small));
    EXPECT_EQ(3, small.nCount);
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), StringsOf(two.get(), 2));

    // Room for four: three names, the fourth element kept.
    UniqueSafeArray four = MakeBstrVector({L"x", L"y", L"z", L"kept"});
    BShortStringArray list{four.get(), 4};
    EXPECT_EQ(S_OK, ctl->GetListOfApplicationContext(&list));
    EXPECT_EQ(3, list.nCount);
    std::vector<std::wstring> names = StringsOf(four.get(), 4);
    EXPECT_EQ(L"kept", names[3]);
    names.pop_back();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"a.exe", L"b.exe", L"c.exe"}), names);

    EXPECT_EQ(E_POINTER, ctl->GetListOfApplicationContext(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetNumberOfApplicationContext(nullptr));
}

TEST_F(ApplicationContext, DeviceCountAndIdLiveInTheGlobalProfile) {
    LONG count = 0;
    EXPECT_EQ(S_OK, ctl->GetQuorvelSettingsDeviceCount(&count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(S_OK, SetContext(L"tool.exe"));
    EXPECT_EQ(S_OK, ctl->SetQuorvelDeviceId(3));
    EXPECT_EQ(3u, ReadDword(GlobalProfilePath(), kQvSet_QuorvelDeviceId));
    EXPECT_NE(3u, ReadDword(ApplicationPath(L"tool.exe"), kQvSet_QuorvelDeviceId));
    LONG id = 0;
    EXPECT_EQ(S_OK, ctl->GetLongSetting(kQvSet_QuorvelDeviceId, &id));
    EXPECT_EQ(3, id);
    EXPECT_EQ(E_POINTER, ctl->GetQuorvelSettingsDeviceCount(nullptr));

    // A count the store cannot read is answered with a failure that carries the store's code.
    const DWORD fourBytes = 0;
    WriteRawValue(GlobalProfilePath(), L"kQvSet_QuorvelDeviceCount", REG_BINARY, &fourBytes, sizeof(fourBytes));
    count = 77;
    const HRESULT hr = ctl->GetQuorvelSettingsDeviceCount(&count);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(0x200 + 8, HRESULT_CODE(hr));  // 8: a value of the wrong registry type
    EXPECT_EQ(77, count);
}

// The first call opens the global profile; many threads making it at once share one store,
// and go on writing and reading arrays of it at the same time.
TEST_F(ApplicationContext, FirstUseFromManyThreadsAtOnce) {
    struct Shared {
        IQuorvelSettingsCOMCtrl* control;
        HANDLE start;
        LONG failures;
    } shared{ctl.Get(), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    UniqueHandle start(shared.start);
    auto body = [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        WaitForSingleObject(s->start, 10000);
        float value = 0;
        if (s->control->GetFloatSetting(kQvSet_GainDBCenter, &value) != S_OK ||
            s->control->SetFloatSetting(kQvSet_GainDBSubwoofer, 1.0f) != S_OK)
            InterlockedIncrement(&s->failures);
        const float mine = static_cast<float>(GetCurrentThreadId());
        for (int i = 0; i < 20; ++i) {
            UniqueSafeArray written = MakeFloatVector(std::vector<float>(static_cast<size_t>(1 + i % 7), mine));
            UniqueSafeArray read = MakeFloatVector(std::vector<float>(8, 0.0f));
            FltArray back{read.get(), 8};
            if (s->control->SetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef,
                                               FltArray{written.get(), static_cast<LONG>(1 + i % 7)}) != S_OK ||
                s->control->GetFltArraySetting(kQvSet_PulsegridBloc1BiquadCoef, &back) != S_OK ||
                back.nCount < 1 || back.nCount > 7)
                InterlockedIncrement(&s->failures);
        }
        return 0;
    };
    std::vector<UniqueHandle> threads;
    std::vector<HANDLE> waits;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(CreateThread(nullptr, 0, body, &shared, 0, nullptr));
        ASSERT_TRUE(threads.back());
        waits.push_back(threads.back().get());
    }
    SetEvent(start.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, 30000));
    EXPECT_EQ(0, shared.failures);
    EXPECT_EQ(0, ProfileCount());
}

}  // namespace
}  // namespace qvtest
