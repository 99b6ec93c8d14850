// Application hand-over records: what a save writes, which streams adopt a record by its
// age, and the spacing of saves of different applications.
#include "tests/profiles/profiles_fixture.h"

namespace profilestest {
namespace {

using Stream = CQuorvelSettingsStreamRegistry;

// A registered stream bound to `name`, with the full path a save hands over.
void RegisterNamed(Stream& stream, unsigned number, const wchar_t* name, const wchar_t* path) {
    ASSERT_EQ(stream.Register(number, kQvSetD_Render, name), kResult_NoError);
    ASSERT_EQ(stream.WriteString(kQvSet_StreamFullPathFileName, Arg(path)), kResult_NoError);
}

// The members are optional so that a value missing from the key (`std::nullopt`) stays distinct
// from one that is stored but empty.
struct Record {
    std::optional<std::wstring> name, path;
    std::optional<uint32_t> stamp;
};

// Opens the key afresh for each call, so a caller sees what is stored at that moment. A key that
// cannot be opened gives a Record with three empty members, which makes a later comparison fail
// rather than stop the test run.
Record ReadRecord(const wchar_t* recordKey) {
    UniqueHkey key = Key(recordKey);
    if (!key) return {};
    return {Text(key.get(), kQvSet_SavedApplicationName), Text(key.get(), kQvSet_SavedFullPathFileName),
            Dword(key.get(), kQvSet_SavedTimeStamp)};
}

TEST_F(ProfilesTest, ASavedApplicationIsAdoptedByStreamsRegisteredLessThan500msLater) {
    CQuorvelSettingsAppProfilRegistry global;
    ASSERT_EQ(global.OpenOrCreateProfile(nullptr), kResult_NoError);
    Stream saver;
    RegisterNamed(saver, 10000, L"a.exe", L"C:\\Games\\a.exe");
    // The save takes the record's time stamp from this clock, so it has to be set before
    // SaveApplication; the same 10000 is expected back in `record.stamp`.
    TestClock::Set(10000);
    ASSERT_EQ(saver.SaveApplication(), kResult_NoError);

    Record record = ReadRecord(kApplicationRecordKey);
    EXPECT_EQ(record.name, L"a.exe");
    EXPECT_EQ(record.path, L"C:\\Games\\a.exe");
    EXPECT_EQ(record.stamp, 10000u);
    UniqueHkey recordKey = Key(kApplicationRecordKey);
    EXPECT_EQ(AceSids(recordKey.get()), ComponentAces());
    for (const wchar_t* flags : {L"ModifiedRender", L"ModifiedCapture", L"ModifiedMonitor"})
        EXPECT_EQ(QueryRaw(recordKey.get(), flags).bytes, std::vector<uint8_t>(28, 0));

    struct Case {
        int offset;  // registration of the new stream relative to the save
        bool adopts;
    };
    // The instance number stands for the registration tick and is compared with the stamp 10000.
    // Offset 499 registers as 10499 and adopts, 500 registers as 10500 and does not. Offset -100
    // registers as 9900, before the save, and still adopts, so the difference must count as
    // negative: taken as unsigned it would be 4294967196, far over the limit.
    const Case cases[] = {{-100, true}, {0, true}, {300, true}, {499, true}, {500, false}, {600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("registered " + std::to_string(c.offset) + " ms after the save");
        Stream stream;
        // Registered without a name, because a stream that already has an application would not
        // take one from the record.
        ASSERT_EQ(stream.Register(static_cast<unsigned>(10000 + c.offset), kQvSetD_Render, nullptr), kResult_NoError);
        // The load answers kResult_NoError whether or not the record is young enough, so the state
        // is what tells the two outcomes apart.
        EXPECT_EQ(stream.LoadApplication(), kResult_NoError);
        if (c.adopts) {
            EXPECT_EQ(stream.State(), Stream::kRegisteredWithApplication);
            EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), L"a.exe");
            EXPECT_EQ(ReadText(stream, kQvSet_StreamFullPathFileName), L"C:\\Games\\a.exe");
        } else {
            EXPECT_EQ(stream.State(), Stream::kRegistered);
            EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), std::nullopt);
        }
        // Either way the record's values were copied into the stream's key first.
        EXPECT_EQ(Text(stream.InstanceKey(), kQvSet_SavedApplicationName), L"a.exe");
        stream.Unregister();
    }
}

// Runs the other two loaders against records of chosen ages: an audio session record is adopted up
// to an age of 2999 and refused at 3000, while a front record is adopted at each age tried, old or
// ahead of the stream.
TEST_F(ProfilesTest, RecordsOfOtherProgramsHaveTheirOwnAgeLimits) {
    struct Case {
        const wchar_t* recordKey;
        long long age;  // instance number minus the record's time stamp
        bool adopts;
    };
    const Case cases[] = {
        {kAudioSessionRecordKey, 2999, true},    {kAudioSessionRecordKey, 3000, false},
        {kAudioSessionRecordKey, -60000, true},  {kFrontRecordKey, 0, true},
        {kFrontRecordKey, 3000000, true},        {kFrontRecordKey, -3000000, true},
    };
    // Larger than the greatest age in the table, so `number - c.age` stays positive and fits a
    // DWORD: age 3000000 gives stamp 2000000, age -3000000 gives 8000000, and the session limit
    // falls between 4997001 and 4997000.
    const DWORD number = 5000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recordKey, c.recordKey + wcslen(c.recordKey)) + " aged " + std::to_string(c.age));
        qvtest::WipeComponentTree();
        WriteRecord(c.recordKey, L"other.exe", L"D:\\other.exe", static_cast<DWORD>(number - c.age));
        Stream stream;
        ASSERT_EQ(stream.Register(number, kQvSetD_Render, nullptr), kResult_NoError);
        // The wstring makes this a comparison of the text; two plain pointers would be compared by
        // address.
        const bool session = std::wstring(c.recordKey) == kAudioSessionRecordKey;
        EXPECT_EQ(session ? stream.LoadAudioSessionApplication() : stream.LoadFrontApplication(), kResult_NoError);
        EXPECT_EQ(stream.State(), c.adopts ? Stream::kRegisteredWithApplication : Stream::kRegistered);
        if (c.adopts) {
            EXPECT_EQ(ReadText(stream, kQvSet_StreamFullPathFileName), L"D:\\other.exe");
        }
        // The next pass wipes the tree and registers the same number again, so this stream gives
        // it up first.
        stream.Unregister();
    }
}

// Takes one stream per loader through a fixed sequence. The order matters: the missing, nameless
// and refused records must come while the stream is still unbound, because after good.exe is
// adopted the loader no longer looks at the record.
TEST_F(ProfilesTest, LoadsBindOnlyUnboundStreamsToNamedSafeRecords) {
    using Load = EResult (Stream::*)();
    // Pairs each loader with the record key it reads, so that one sequence of steps covers all
    // three through a member pointer.
    struct Kind {
        const char* label;
        const wchar_t* recordKey;
        Load load;
    };
    const Kind kinds[] = {{"LoadApplication", kApplicationRecordKey, &Stream::LoadApplication},
                          {"LoadAudioSessionApplication", kAudioSessionRecordKey, &Stream::LoadAudioSessionApplication},
                          {"LoadFrontApplication", kFrontRecordKey, &Stream::LoadFrontApplication}};
    // Also used as the stamp of each record below. The age is therefore 0, which all three loaders
    // accept, and the results depend on the name and on the stream's state alone.
    const DWORD number = 800000;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.label);
        qvtest::WipeComponentTree();
        Stream stream;
        ASSERT_EQ(stream.Register(number, kQvSetD_Render, nullptr), kResult_NoError);
        EXPECT_EQ((stream.*k.load)(), kResult_CannotOpen);  // no record at all

        WriteRecord(k.recordKey, L"", L"C:\\nobody.exe", number);
        EXPECT_EQ((stream.*k.load)(), kResult_NoError);  // a record without a name binds nothing
        EXPECT_EQ(stream.State(), Stream::kRegistered);

        WriteRecord(k.recordKey, L"..\\GlobalProfilQSX", L"C:\\evil.exe", number);
        // Unlike a missing name, a name containing a path is reported as an error. The stream
        // stays registered and unbound, and the same object can still adopt good.exe further down.
        EXPECT_EQ((stream.*k.load)(), kResult_InvalidParameter);
        EXPECT_EQ(stream.State(), Stream::kRegistered);
        EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), std::nullopt);

        WriteRecord(k.recordKey, L"good.exe", L"C:\\good.exe", number);
        Stream client;  // a client's copy of the stream cannot be bound
        ASSERT_EQ(client.OpenStream(number), kResult_NoError);
        EXPECT_EQ((client.*k.load)(), kResult_AlreadyExists);
        EXPECT_EQ((stream.*k.load)(), kResult_NoError);
        EXPECT_EQ(stream.State(), Stream::kRegisteredWithApplication);
        // This record is as young and well formed as the one before, so if the loader read it
        // again the name would change to later.exe.
        WriteRecord(k.recordKey, L"later.exe", L"C:\\later.exe", number);
        EXPECT_EQ((stream.*k.load)(), kResult_NoError);  // bound: nothing more is read
        EXPECT_EQ(ReadText(stream, kQvSet_StreamApplicationName), L"good.exe");

        // Stores without keys adopt nothing.
        client.CloseStream();
        EXPECT_EQ((client.*k.load)(), kResult_InvalidOperation);
        // Three ways to have no key give the same answer: a client that was closed, a stream that
        // was never registered, and one that was unregistered after being bound.
        Stream fresh;
        EXPECT_EQ((fresh.*k.load)(), kResult_InvalidOperation);
        stream.Unregister();
        EXPECT_EQ((stream.*k.load)(), kResult_InvalidOperation);
    }
}

TEST_F(ProfilesTest, AStreamSavesItsApplicationOnce) {
    Stream unbound;
    ASSERT_EQ(unbound.Register(20000, kQvSetD_Render, nullptr), kResult_NoError);
    EXPECT_EQ(unbound.SaveApplication(), kResult_NoError);  // nothing to hand over
    EXPECT_FALSE(KeyExists(kApplicationRecordKey));

    Stream saver;
    RegisterNamed(saver, 20001, L"a.exe", L"C:\\a.exe");
    TestClock::Set(20001);
    ASSERT_EQ(saver.SaveApplication(), kResult_NoError);
    ASSERT_EQ(ReadRecord(kApplicationRecordKey).stamp, 20001u);

    UniqueHkey record = Key(kApplicationRecordKey);
    // Overwrites the stamp of the first save with a value the clock never gives here. A second
    // write would replace it with 30000, so finding 7 afterwards proves that the record was left
    // alone.
    const uint32_t marker = 7;
    ASSERT_EQ(RegSetValueExW(record.get(), NameOf(kQvSet_SavedTimeStamp).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&marker), sizeof(marker)),
              ERROR_SUCCESS);
    TestClock::Set(30000);
    EXPECT_EQ(saver.SaveApplication(), kResult_NoError);
    EXPECT_EQ(ReadRecord(kApplicationRecordKey).stamp, 7u);
    // The repeated save returns before it asks for the time, so it cannot end up waiting for the
    // record to age either.
    EXPECT_EQ(TestClock::calls, 0u);
}

TEST_F(ProfilesTest, ASaveThatCannotReadItsPathLeavesTheRecordAndNamesItselfInItsOwnKey) {
    Stream first;
    RegisterNamed(first, 10000, L"a.exe", L"C:\\a.exe");
    TestClock::Set(10000);
    ASSERT_EQ(first.SaveApplication(), kResult_NoError);

    // A stream bound to b.exe whose key holds no full path: the path read fails.
    Stream second;
    ASSERT_EQ(second.Register(10050, kQvSetD_Render, L"b.exe"), kResult_NoError);
    // 10000 ms after the first save, well past the 500 ms spacing between applications, so the
    // spacing plays no part in this failure.
    TestClock::Set(20000);
    EXPECT_EQ(second.SaveApplication(), kResult_NotFound);
    Record record = ReadRecord(kApplicationRecordKey);
    EXPECT_EQ(record.name, L"a.exe") << "nothing copied into the record";
    EXPECT_EQ(record.stamp, 10000u);
    EXPECT_EQ(Text(second.InstanceKey(), kQvSet_SavedApplicationName), L"b.exe")
        << "the name to hand over is written into the stream before its path is read";
    // The failed attempt counts as the one save of this stream. A caller sees kResult_NotFound
    // once; the next call answers kResult_NoError although the record still names a.exe.
    EXPECT_EQ(second.SaveApplication(), kResult_NoError) << "saved once, whatever the outcome";
    first.Unregister();
    second.Unregister();
}

TEST_F(ProfilesTest, ASaveOfAnotherApplicationWaitsUntilTheRecordIs500msOld) {
    struct Case {
        const char* label;
        const wchar_t* name;
        std::vector<DWORD> ticks;  // what the clock answers, call after call
        uint32_t stamp;            // the time stamp the save writes
        size_t clockReads;         // one per wait, plus the first
    };
    // The record of a.exe is stamped 10000. In the first case b.exe reads 10200, an age of 200,
    // sleeps, reads 10700, an age of 700, and writes that stamp: two reads. At 10600 the age is
    // 600 and one read is enough. In the last case the age is just 100, but the name is the same,
    // so there is no wait.
    const Case cases[] = {
        {"b.exe 200 ms after a.exe waits one sleep", L"b.exe", {10200, 10700}, 10700, 2},
        {"b.exe 600 ms after a.exe writes at once", L"b.exe", {10600}, 10600, 1},
        {"a.exe right after a.exe writes at once", L"a.exe", {10100}, 10100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WipeComponentTree();
        Stream first;
        RegisterNamed(first, 10000, L"a.exe", L"C:\\a.exe");
        TestClock::Set(10000);
        ASSERT_EQ(first.SaveApplication(), kResult_NoError);

        Stream second;
        // The path differs from that of the first save even when the name is a.exe again, so the
        // path check below shows that the second save did write.
        RegisterNamed(second, 10050, c.name, L"C:\\second.exe");
        // Installed after the first save, so that the scripted ticks and the count of clock reads
        // belong to the second save alone.
        TestClock::Script(c.ticks);
        ASSERT_EQ(second.SaveApplication(), kResult_NoError);
        EXPECT_EQ(TestClock::calls, c.clockReads);
        Record record = ReadRecord(kApplicationRecordKey);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.path, L"C:\\second.exe");
        EXPECT_EQ(record.stamp, c.stamp);
    }
}

}  // namespace
}  // namespace profilestest
