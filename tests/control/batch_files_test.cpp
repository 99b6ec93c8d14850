// Batch writes as the stream instances see them, and settings files moved between profiles.
#include <fstream>
#include <iterator>

#include "tests/support/child.h"
#include "control_fixture.h"
#include "observer.h"

namespace qvtest {
namespace {

using BatchWrite = ControlTest;

// The streams are child processes, and the flags are read from each stream's own registry key, so
// the test sees what reached the streams and not only what the calls returned. Render and capture
// streams are both expected to carry both flags.
TEST_F(BatchWrite, RaisesAndClearsTheBatchStateInEveryStream) {
    StreamProcess render({.number = 700});
    StreamProcess capture({.number = 701, .device = kQvSetD_Capture, .application = L"recorder.exe"});
    ASSERT_TRUE(render.Ready() && capture.Ready());

    ASSERT_EQ(S_OK, ctl->BeginBatchWrite());
    for (const StreamProcess* s : {&render, &capture}) {
        EXPECT_EQ(true, ReadBool(s->Path(), kQvSet_RenderBatchWriteState)) << s->Number();
        EXPECT_EQ(true, ReadBool(s->Path(), kQvSet_CaptureBatchWriteState)) << s->Number();
    }
    EXPECT_FALSE(KeyExists(GlobalProfilePath()));  // a batch opens no profile

    // A stream that arrives during the batch is not raised, but it is cleared at the end.
    StreamProcess late({.number = 702});
    ASSERT_TRUE(late.Ready());
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 1.0f));
    // An absent value also compares unequal to true, so this holds whether the late stream has no
    // such value yet or holds false.
    EXPECT_NE(true, ReadBool(late.Path(), kQvSet_RenderBatchWriteState));

    ASSERT_EQ(S_OK, ctl->EndBatchWrite());
    for (const StreamProcess* s : {&render, &capture, &late}) {
        // An absent value would fail here, because an empty optional is not equal to false. The
        // end of the batch must leave a stored zero in each stream, the late one included.
        EXPECT_EQ(false, ReadBool(s->Path(), kQvSet_RenderBatchWriteState)) << s->Number();
        EXPECT_EQ(false, ReadBool(s->Path(), kQvSet_CaptureBatchWriteState)) << s->Number();
    }

    // Without a batch, ending one only clears.
    EXPECT_EQ(S_OK, ctl->EndBatchWrite());
    EXPECT_EQ(false, ReadBool(render.Path(), kQvSet_RenderBatchWriteState));
}

// Gives each test one settings file with a fixed name. It is deleted both before and after a test,
// so a file left by an aborted run cannot pass for a fresh save. Because the name is shared, these
// tests must not run at the same time.
class SettingsFiles : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        DeleteFileW(path.c_str());
        file = Bstr(path);
    }
    void TearDown() override {
        DeleteFileW(path.c_str());
        ControlTest::TearDown();
    }
    HRESULT SetContext(const wchar_t* name) { return ctl->SetApplicationContext(Bstr(name).get()); }
    // Binary mode keeps the bytes as they are on disk, so a size taken from this text is the size
    // of the file. A file that cannot be opened gives an empty string.
    std::string FileText() {
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteFileText(const std::string& text) {
        std::ofstream out(std::string(path.begin(), path.end()), std::ios::binary | std::ios::trunc);
        out << text;
    }

    const std::wstring path = BesideSelf(L"control-settings.qsx");
    UniqueBstr file;
};

TEST_F(SettingsFiles, SaveAndLoadMoveSettingsIntoAnotherApplication) {
    ASSERT_EQ(S_OK, SetContext(L"source.exe"));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 3.5f));
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_RenderMute, VARIANT_TRUE));
    // This value is saved but left out of the later selection, which lets the test show that the
    // list narrows a load although it does not narrow a save.
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBSubwoofer, -7.0f));
    // The list does not narrow a save: the file holds every setting.
    UniqueSafeArray justOne = MakeSettingVector({kQvSet_EQState});
    ASSERT_EQ(S_OK, ctl->SaveParameters(file.get(), justOne.get()));
    EXPECT_NE(std::string::npos, FileText().find("kQvSet_GainDBSubwoofer"));

    // The stream must run under the target's name before the load, since the test later expects
    // the loaded values in the stream's own key as well as in the profile's.
    StreamProcess target({.number = 800, .application = L"target.exe"});
    ASSERT_TRUE(target.Ready());
    ASSERT_EQ(S_OK, SetContext(L"target.exe"));
    // Subscribed only after the writes and the change of context, so the record holds nothing but
    // what the load causes.
    RecordingObserver observer;
    ASSERT_EQ(S_OK, observer.SubscribeTo(ctl.Get()));

    UniqueSafeArray selection = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_RenderMute, kQvSet_GainDBCenter});
    ASSERT_EQ(S_OK, ctl->LoadParameters(file.get(), selection.get()));
    const std::wstring targetKey = ApplicationPath(L"target.exe");
    EXPECT_EQ(3.5f, ReadFloat(targetKey, kQvSet_GainDBCenter));
    EXPECT_EQ(true, ReadBool(targetKey, kQvSet_RenderMute));
    EXPECT_NE(-7.0f, ReadFloat(targetKey, kQvSet_GainDBSubwoofer));  // not selected
    // The load must stay inside the application profile. The global profile was wiped in setup and
    // no call here writes to it, so finding 3.5 there would mean that the load went to the wrong
    // key.
    EXPECT_NE(3.5f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));
    // The stream that follows the profile took the loaded values up.
    EXPECT_EQ(3.5f, ReadFloat(target.Path(), kQvSet_GainDBCenter));
    EXPECT_EQ(true, ReadBool(target.Path(), kQvSet_RenderMute));
    // One notification per element, duplicates included, in array order.
    EXPECT_EQ((std::vector<EQuorvelSetting>{kQvSet_GainDBCenter, kQvSet_RenderMute, kQvSet_GainDBCenter}),
              observer.Take());

    float value = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(3.5f, value);

    // An empty list loads nothing and tells nobody.
    UniqueSafeArray none = MakeSettingVector({});
    // The check after this call depends on the earlier Take having removed the three recorded
    // notifications.
    EXPECT_EQ(S_OK, ctl->LoadParameters(file.get(), none.get()));
    EXPECT_TRUE(observer.Take().empty());
}

TEST_F(SettingsFiles, AFileThatCannotBeLoadedChangesNothingAndFails) {
    ASSERT_EQ(S_OK, SetContext(L"keep.exe"));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 3.5f));
    UniqueSafeArray all = MakeSettingVector({});
    ASSERT_EQ(S_OK, ctl->SaveParameters(file.get(), all.get()));
    const std::string saved = FileText();
    // More than 100 bytes means that the truncated case keeps at least 50. An empty text would
    // stand for a missing file in the table below and would test something else.
    ASSERT_GT(saved.size(), 100u);

    // From here the profile differs from the file: the gain is -1 against the saved 3.5. A load
    // that applied even part of a damaged file would therefore show in the snapshot.
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, -1.0f));
    ASSERT_EQ(S_OK, ctl->SetBoolSetting(kQvSet_RenderMute, VARIANT_TRUE));
    RecordingObserver observer;
    ASSERT_EQ(S_OK, observer.SubscribeTo(ctl.Get()));
    UniqueSafeArray selection = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_RenderMute});
    // Reading the profile's name, as every load does first, settles its change flag.
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, ctl->GetApplicationContext(&name));
    // The caller owns the returned string, so it is handed to a wrapper that frees it, even if a
    // later assertion ends the test.
    UniqueBstr owned(name);
    const KeySnapshot before = Snapshot(ApplicationPath(L"keep.exe"));

    struct Case {
        const char* name;
        std::string contents;  // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"truncated", saved.substr(0, saved.size() / 2)},
        {"malformed", "<?xml version=\"1.0\" ?>\n<QuorvelSettings><kQvSet_GainDBCenter Value=\"2\"></Oops>"},
        {"not XML", std::string(64, '\x01')},
    };
    for (const Case& c : cases) {
        // Deleting first keeps the cases apart. Without it the missing case, which writes nothing,
        // would find the valid file saved above.
        DeleteFileW(path.c_str());
        if (!c.contents.empty()) WriteFileText(c.contents);
        EXPECT_TRUE(FAILED(ctl->LoadParameters(file.get(), selection.get()))) << c.name;
        // The snapshot is taken once, before the loop, so it is also a check that changes do not
        // add up from case to case.
        EXPECT_EQ(before, Snapshot(ApplicationPath(L"keep.exe"))) << c.name;
        EXPECT_TRUE(observer.Take().empty()) << c.name;
    }
    float value = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(-1.0f, value);
}

TEST_F(SettingsFiles, ASaveHoldsWhatTheProfileHoldsWhoeverWroteIt) {
    // A file holds the values in the profile's key, also those that another control wrote or
    // that were written before the profile was last opened.
    struct Case {
        const char* name;
        const wchar_t* application;  // null: the global profile
        bool byAnotherControl;
        // The gains are exact in binary floating point, so both the text in the file and the value
        // loaded back can be compared without a tolerance.
        float gain;
        LONG reverb;
        const char* gainText;
    } cases[] = {
        {"application profile, written by another control", L"other.exe", true, 1.5f, 2, "1.5"},
        {"application profile, opened again after the write", L"again.exe", false, 2.5f, 3, "2.5"},
        {"global profile, written by another control", nullptr, true, 3.5f, 4, "3.5"},
    };
    UniqueSafeArray all = MakeSettingVector({});
    UniqueSafeArray selection = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_ReverbId});
    int n = 0;
    for (const Case& c : cases) {
        // New controls for each case keep a store opened in one case from serving the next. When
        // the same control does both jobs, saver and writer are two references to one object.
        ComPtr<IQuorvelSettingsCOMCtrl> saver = NewControl();
        ComPtr<IQuorvelSettingsCOMCtrl> writer = c.byAnotherControl ? NewControl() : saver;
        if (c.application) {
            ASSERT_EQ(S_OK, saver->SetApplicationContext(Bstr(c.application).get())) << c.name;
            ASSERT_EQ(S_OK, writer->SetApplicationContext(Bstr(c.application).get())) << c.name;
        }
        float before = 0;
        // The value read is not used. The read comes before the write so that anything the saver
        // took in on opening is out of date by the time it saves.
        ASSERT_EQ(S_OK, saver->GetFloatSetting(kQvSet_GainDBCenter, &before)) << c.name;  // its store is open
        ASSERT_EQ(S_OK, writer->SetFloatSetting(kQvSet_GainDBCenter, c.gain)) << c.name;
        ASSERT_EQ(S_OK, writer->SetLongSetting(kQvSet_ReverbId, c.reverb)) << c.name;
        if (!c.byAnotherControl) {
            // Going to another application and back makes the saver leave the profile and enter it
            // again after the write, with no second control involved.
            ASSERT_EQ(S_OK, saver->SetApplicationContext(Bstr(L"elsewhere.exe").get())) << c.name;
            ASSERT_EQ(S_OK, saver->SetApplicationContext(Bstr(c.application).get())) << c.name;
        }

        const std::wstring key = c.application ? ApplicationPath(c.application) : GlobalProfilePath();
        const KeySnapshot keyBefore = Snapshot(key);
        ASSERT_EQ(S_OK, saver->SaveParameters(file.get(), all.get())) << c.name;
        EXPECT_EQ(keyBefore, Snapshot(key)) << c.name;  // reading for the save changes no flag
        const std::string text = FileText();
        EXPECT_NE(std::string::npos, text.find("<kQvSet_GainDBCenter Value=\"" + std::string(c.gainText) + "\" />"))
            << c.name << "\n" << text;
        EXPECT_NE(std::string::npos, text.find("<kQvSet_ReverbId Value=\"" + std::to_string(c.reverb) + "\" />")) << c.name;
        if (c.application) {  // the profile's own context GUID, not the zero GUID of a fresh store
            EXPECT_EQ(std::string::npos, text.find("AAAAAAAAAAAAAAAAAAAAAA==")) << c.name;
        }

        // Loaded into another profile, the file gives the same values.
        const std::wstring loaded = L"loaded" + std::to_wstring(++n) + L".exe";
        // Each case loads into a profile of its own, loaded1.exe to loaded3.exe, so values from an
        // earlier case cannot satisfy the checks. The load goes through the fixture's control,
        // which neither wrote nor saved the file.
        ASSERT_EQ(S_OK, SetContext(loaded.c_str())) << c.name;
        ASSERT_EQ(S_OK, ctl->LoadParameters(file.get(), selection.get())) << c.name;
        EXPECT_EQ(c.gain, ReadFloat(ApplicationPath(loaded), kQvSet_GainDBCenter)) << c.name;
        EXPECT_EQ(static_cast<DWORD>(c.reverb), ReadDword(ApplicationPath(loaded), kQvSet_ReverbId)) << c.name;
    }
}

TEST_F(SettingsFiles, ASaveThatFailsAnswersAFailureCarryingTheStoreCode) {
    UniqueSafeArray all = MakeSettingVector({});
    UniqueBstr nowhere = Bstr(BesideSelf(L"no-such-folder\\settings.qsx"));
    const HRESULT hr = ctl->SaveParameters(nowhere.get(), all.get());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(FACILITY_ITF, HRESULT_FACILITY(hr));
    // The low 16 bits hold the store's code added to 0x200, so code 3 gives 0x203. With the
    // failure bit and FACILITY_ITF the whole result is 0x80040203.
    EXPECT_EQ(0x200 + 3, HRESULT_CODE(hr));  // 3: the file cannot be opened
}

}  // namespace
}  // namespace qvtest
