// The stream, meter, bar and output-device queries over stream instances that qvstream
// processes registered, and the device code names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "monitoring_support.h"

namespace qvtest {
namespace {

// Passed to WaitForLine in UpdateOutputDeviceNamesWaitsForTheService only. The elapsed time there
// is taken before that wait, so this limit has no part in the timing checks.
constexpr DWORD kWait = 15000;

using QueryTest = MonitoringTest;

// Makes a wide name printable in a failure message. ASCII characters are kept and each other
// UTF-16 unit becomes one '?', so a surrogate pair shows as two. A null pointer gives "(null)",
// which keeps null rows apart from rows with an empty name.
std::string Narrow(const wchar_t* text) {
    if (!text) return "(null)";
    std::string narrow;
    for (; *text; ++text) narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return narrow;
}

// Starts the streams and waits until every one of them is registered.
struct Streams {
    std::vector<std::unique_ptr<QvStream>> all;
    // Every QvStream is constructed before the first wait on Registered(), so the order in which
    // the processes register need not follow the argument order. A constructor cannot use
    // ASSERT_TRUE, because that macro returns from the function; a failed registration is recorded
    // and the test carries on.
    explicit Streams(std::initializer_list<const wchar_t*> arguments) {
        for (const wchar_t* a : arguments) all.push_back(std::make_unique<QvStream>(a));
        for (auto& s : all) EXPECT_TRUE(s->Registered()) << "qvstream did not register";
    }
    // The index is the position in the argument list, not the registration order, and it is not
    // range-checked.
    QvStream& operator[](size_t i) { return *all[i]; }
};

// A client-side name record together with the array behind it. The array member owns the SAFEARRAY
// and the record only borrows its pointer, so the record is valid only as long as this object
// lives. The number of elements and nCount are separate parameters, which lets a test declare less
// capacity than the array has, or exactly as much. The fill string marks elements that a call did
// not write.
struct BstrRecord {
    UniqueSafeArray array;
    BShortStringArray record{};
    BstrRecord(ULONG elements, LONG count, const std::wstring& fill = L"old") : array(MakeBstrArray(elements, fill)) {
        record.aBString = array.get();
        record.nCount = count;
    }
    // Reads the whole array and ignores nCount, so tests also see the elements beyond the returned
    // count.
    std::vector<std::wstring> Strings() { return StringsOf(array.get()); }
};

// Takes the first n strings as a set, so the comparison does not depend on list order. n is
// clamped to the size of the vector. Duplicates collapse: {One.exe, One.exe} becomes a set of one
// and fails against the two expected names.
std::set<std::wstring> FirstOf(const std::vector<std::wstring>& strings, size_t n) {
    return std::set<std::wstring>(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(std::min(n, strings.size())));
}

TEST_F(QueryTest, StreamCountsPerDirectionAndApplication) {
    // Streams 0, 1 and 3 are the visible render streams, which gives 3. Stream 4 is the one
    // visible capture stream. Streams 2 and 5 are invisible, and the visible vad stream 6 counts
    // in neither direction.
    Streams s({L"--app Game.exe --show-now", L"--app Game.exe --show-now", L"--app Game.exe --invisible",
               L"--show-now", L"--device capture --app Game.exe --show-now", L"--device capture --app Mic.exe --invisible",
               L"--device vad --show-now"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);

    // Outputs start at a value that no correct answer has, so a call that returns S_OK without
    // writing is caught.
    LONG n = -1;
    EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
    EXPECT_EQ(3, n) << "visible render streams, with or without an application";
    n = -1;
    EXPECT_EQ(S_OK, ctl->GetNumberOfCaptureStream(&n));
    EXPECT_EQ(1, n);

    // Names match exactly: another case or the prefix "Game" finds nothing. A null or empty name
    // is no wildcard and does not select the stream registered without an application either.
    // Mic.exe gives 0 for capture because its only stream is invisible.
    struct Row {
        bool render;
        const wchar_t* app;  // null: a null BSTR
        LONG expected;
    } rows[] = {
        {true, L"Game.exe", 2},  {true, L"game.exe", 0}, {true, L"GAME.EXE", 0}, {true, L"Game", 0},
        {true, L"Mic.exe", 0},   {true, nullptr, 0},     {true, L"", 0},         {false, L"Game.exe", 1},
        {false, L"Mic.exe", 0},  {false, L"game.exe", 0},
    };
    for (const Row& row : rows) {
        UniqueBstr name(row.app ? SysAllocString(row.app) : nullptr);
        n = -1;
        const HRESULT hr = row.render ? ctl->GetNumberOfRenderStreamPerApp(name.get(), &n)
                                      : ctl->GetNumberOfCaptureStreamPerApp(name.get(), &n);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(row.expected, n) << (row.render ? "render " : "capture ") << Narrow(row.app);
    }

    EXPECT_EQ(E_POINTER, ctl->GetNumberOfRenderStream(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetNumberOfCaptureStream(nullptr));
    // The rows above show that a null name by itself gives S_OK, so it is the null output pointer
    // that is refused here.
    EXPECT_EQ(E_POINTER, ctl->GetNumberOfRenderStreamPerApp(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetNumberOfCaptureStreamPerApp(nullptr, nullptr));

    // A stream that goes away is no longer counted.
    EXPECT_EQ(0u, s[0].Stop());
    // One of the two Game.exe streams is gone, so the earlier 3 drops to 2.
    EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
    EXPECT_EQ(2, n);
}

TEST_F(QueryTest, MetersAndMasksAreMaximaOverRenderStreams) {
    // The maxima come from different streams: FL is max(-20, -35) = -20 from A.exe, FR is max(-50,
    // -10) = -10 from B.exe. A.exe is invisible and still counts, unlike in the stream counts. The
    // capture stream has the loudest meters and the largest mask, so it would change each overall
    // result if it were included.
    Streams s({L"--app A.exe --invisible --meter FL=-20,FR=-50 --mask 3",
               L"--app B.exe --show-now --meter FL=-35,FR=-10 --mask 63",
               L"--device capture --app A.exe --meter FL=-1,FR=-1 --mask 1599"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);

    // An identifier that is valid but is no meter gives S_OK and the floor of -60, just like a
    // channel without data. The name "a.exe" also ends at the floor, because names are compared
    // with case.
    struct Row {
        const wchar_t* app;  // null: all render streams
        EQuorvelSetting channel;
        float expected;
    } meters[] = {
        {nullptr, kQvSet_VUMeterEnvergyFL, -20.0f},
        {nullptr, kQvSet_VUMeterEnvergyFR, -10.0f},
        {nullptr, kQvSet_VUMeterEnvergyFC, -60.0f},  // published by nobody: the floor
        {nullptr, kQvSet_SourceAudioMask, -60.0f},   // not a meter
        {L"A.exe", kQvSet_VUMeterEnvergyFL, -20.0f},
        {L"B.exe", kQvSet_VUMeterEnvergyFL, -35.0f},
        {L"B.exe", kQvSet_VUMeterEnvergyFR, -10.0f},
        {L"a.exe", kQvSet_VUMeterEnvergyFL, -60.0f},
    };
    for (const Row& row : meters) {
        float energy = 12345.0f;
        HRESULT hr;
        if (row.app) {
            UniqueBstr name(SysAllocString(row.app));
            hr = ctl->GetVUMeterEnergyPerApp(name.get(), row.channel, &energy);
        } else {
            hr = ctl->GetVUMeterEnergy(row.channel, &energy);
        }
        EXPECT_EQ(S_OK, hr) << "channel " << row.channel;
        EXPECT_FLOAT_EQ(row.expected, energy) << "channel " << row.channel << (row.app ? " of one application" : "");
    }

    LONG mask = -1;
    EXPECT_EQ(S_OK, ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(63, mask) << "the largest mask, not the union; capture streams do not count";
    // A null name gives 0 here and does not mean all render streams; the total comes from
    // GetSourceAudioMask alone.
    struct MaskRow {
        const wchar_t* app;
        LONG expected;
    } masks[] = {{L"A.exe", 3}, {L"B.exe", 63}, {L"b.exe", 0}, {nullptr, 0}};
    for (const MaskRow& row : masks) {
        UniqueBstr name(row.app ? SysAllocString(row.app) : nullptr);
        mask = -1;
        EXPECT_EQ(S_OK, ctl->GetSourceAudioMaskPerApp(name.get(), &mask));
        EXPECT_EQ(row.expected, mask);
    }

    // Bad arguments.
    float energy = 1.0f;
    // Identifiers 218 and -1 are outside the accepted range and fail, whereas
    // kQvSet_SourceAudioMask above is accepted and gives the floor. The single check of energy
    // after the three calls shows that none of them wrote to it.
    EXPECT_EQ(E_INVALIDARG, ctl->GetVUMeterEnergy(static_cast<EQuorvelSetting>(218), &energy));
    EXPECT_EQ(E_INVALIDARG, ctl->GetVUMeterEnergy(static_cast<EQuorvelSetting>(-1), &energy));
    EXPECT_EQ(E_INVALIDARG, ctl->GetVUMeterEnergyPerApp(nullptr, static_cast<EQuorvelSetting>(218), &energy));
    EXPECT_FLOAT_EQ(1.0f, energy);
    EXPECT_EQ(E_POINTER, ctl->GetVUMeterEnergy(kQvSet_VUMeterEnvergyFL, nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetVUMeterEnergyPerApp(nullptr, kQvSet_VUMeterEnvergyFL, nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetSourceAudioMask(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetSourceAudioMaskPerApp(nullptr, nullptr));
}

TEST_F(QueryTest, MasksCompareAsSignedValues) {
    // 0x80000003 is the smallest of the three when read as a signed value.
    Streams s({L"--invisible --mask -2147483645", L"--invisible --mask 7"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    LONG mask = 0;
    EXPECT_EQ(S_OK, ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(7, mask);
}

// Having no streams is not an error: each query returns S_OK with its neutral value, which is 0
// for counts and masks and -60 for meters. The two array queries differ. The name list sets nCount
// to 0 and leaves the strings alone, while the bars query overwrites the couples with zeros.
TEST_F(QueryTest, WithoutStreams) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    LONG n = -1;
    EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
    EXPECT_EQ(0, n);
    float energy = 0;
    EXPECT_EQ(S_OK, ctl->GetVUMeterEnergy(kQvSet_VUMeterEnvergyFL, &energy));
    EXPECT_FLOAT_EQ(-60.0f, energy);
    LONG mask = -1;
    EXPECT_EQ(S_OK, ctl->GetSourceAudioMask(&mask));
    EXPECT_EQ(0, mask);
    BstrRecord names(2, 2);
    EXPECT_EQ(S_OK, ctl->GetListOfRenderApplicationName(&names.record));
    EXPECT_EQ(0, names.record.nCount);
    EXPECT_EQ((std::vector<std::wstring>{L"old", L"old"}), names.Strings());
    // The couples start at 7 so that zeros written by the call can be told from couples it never
    // touched.
    UniqueSafeArray bars = MakeCoupleArray(ctl.Get(), 24, FltCouple{7, 7});
    ASSERT_TRUE(bars);
    FltCoupleArray record{bars.get(), 24};
    EXPECT_EQ(S_OK, ctl->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &record));
    for (const FltCouple& c : CouplesOf(bars.get())) {
        EXPECT_EQ(0.0f, c.fVal1);
        EXPECT_EQ(0.0f, c.fVal2);
    }
}

// A visible stream registered without an application name has no entry in the name lists;
// it still counts among the streams.
TEST_F(QueryTest, NamelessStreamsAreLeftOutOfTheNameLists) {
    Streams s({L"--app One.exe --path C:\\Apps\\One.exe --show-now", L"--show-now"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    LONG n = -1;
    EXPECT_EQ(S_OK, ctl->GetNumberOfRenderStream(&n));
    EXPECT_EQ(2, n);
    BstrRecord names(2, 2);
    EXPECT_EQ(S_OK, ctl->GetListOfRenderApplicationName(&names.record));
    EXPECT_EQ(1, names.record.nCount);
    EXPECT_EQ(L"One.exe", names.Strings().at(0));
}

TEST_F(QueryTest, ApplicationLists) {
    // Only One.exe and Two.exe belong in the render list. Hidden.exe is invisible and Mic.exe is a
    // capture stream, which leaves Mic.exe as the single entry of the capture list.
    Streams s({L"--app One.exe --path C:\\Apps\\One.exe --show-now", L"--app Two.exe --path C:\\Apps\\Two.exe --show-now",
               L"--app Hidden.exe --path C:\\Apps\\Hidden.exe --invisible", L"--device capture --app Mic.exe --show-now"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    const std::set<std::wstring> renderNames{L"One.exe", L"Two.exe"};

    {  // too small: E_POINTER, a count one above the capacity, the capacity filled
        // With two names and a capacity of 1, nCount becomes 1 + 1 = 2. That is the next capacity
        // to try and not necessarily the total, as the case without an array shows: it reports 1
        // although two names exist. Which of the two names fills the only element depends on list
        // order, so either is accepted.
        BstrRecord names(1, 1);
        EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationName(&names.record));
        EXPECT_EQ(2, names.record.nCount);
        EXPECT_EQ(1u, renderNames.count(names.Strings()[0]));
    }
    {  // room for more: the names in list order; elements beyond them keep their strings
        // The array has 4 elements but declares a capacity of 3. Elements 2 and 3 must both keep
        // "old": one lies within the capacity and past the names, the other lies beyond the
        // capacity.
        BstrRecord names(4, 3);
        EXPECT_EQ(S_OK, ctl->GetListOfRenderApplicationName(&names.record));
        EXPECT_EQ(2, names.record.nCount);
        std::vector<std::wstring> strings = names.Strings();
        EXPECT_EQ(renderNames, FirstOf(strings, 2));
        EXPECT_EQ(L"old", strings[2]);
        EXPECT_EQ(L"old", strings[3]);
    }
    {  // no array at all: a capacity of 0, and the count tells that one more is needed
        BShortStringArray none{nullptr, 0};
        EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationName(&none));
        EXPECT_EQ(1, none.nCount);
    }
    {
        BstrRecord names(2, 2);
        EXPECT_EQ(S_OK, ctl->GetListOfCaptureApplicationName(&names.record));
        EXPECT_EQ(1, names.record.nCount);
        EXPECT_EQ(L"Mic.exe", names.Strings()[0]);
        EXPECT_EQ(L"old", names.Strings()[1]);
    }
    {  // full names: pairs that belong together
        // The two arrays are parallel. Index i must describe the same stream in both, so the check
        // builds the expected path from the short name at that index and needs no fixed order.
        BstrRecord shorts(5, 5), fulls(5, 5);
        EXPECT_EQ(S_OK, ctl->GetListOfRenderApplicationFullName(&shorts.record, &fulls.record));
        EXPECT_EQ(2, shorts.record.nCount);
        EXPECT_EQ(2, fulls.record.nCount);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(L"C:\\Apps\\" + shorts.Strings()[i], fulls.Strings()[i]) << "pair " << i;
        EXPECT_EQ(renderNames, FirstOf(shorts.Strings(), 2));
        EXPECT_EQ(L"old", shorts.Strings()[2]);
    }
    // The smaller capacity limits both arrays, which keeps the pairs complete: {2, 1} and {1, 2}
    // each yield one pair. Both counts then become 1, the number of pairs written, and not one
    // above the capacity as in the single list. Each array really has 2 elements, so it is nCount
    // that sets the limit.
    struct Capacities {
        LONG shortCount, fullCount;
    } small[] = {{1, 1}, {2, 1}, {1, 2}};
    for (const Capacities& c : small) {
        BstrRecord shorts(2, c.shortCount), fulls(2, c.fullCount);
        EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationFullName(&shorts.record, &fulls.record));
        EXPECT_EQ(1, shorts.record.nCount) << c.shortCount << "/" << c.fullCount;
        EXPECT_EQ(1, fulls.record.nCount) << c.shortCount << "/" << c.fullCount;
        EXPECT_EQ(L"C:\\Apps\\" + shorts.Strings()[0], fulls.Strings()[0]);
    }
}

TEST_F(QueryTest, BadNameRecordsAreRefusedUntouched) {
    Streams s({L"--app One.exe --path C:\\One.exe --show-now"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    // Owns one faulty array. The same arrays go through all the methods in turn, so a write by any
    // of them would still be there when the strings are checked after the loops.
    struct Bad {
        const char* name;
        UniqueSafeArray array;
        LONG count;
    };
    std::vector<Bad> bad;
    bad.push_back({"VT_I4 array", MakeArray(VT_I4, 4), 2});
    bad.push_back({"two dimensions", MakeMatrix(VT_BSTR, 2, 2), 2});
    bad.push_back({"count above the array", MakeBstrArray(2, L"old"), 3});
    bad.push_back({"negative count", MakeBstrArray(2, L"old"), -1});
    // A missing array is refused only because the count claims an element. With a count of 0 it is
    // accepted as an empty array, as ApplicationLists shows.
    bad.push_back({"count without an array", UniqueSafeArray(), 1});

    using Method = std::function<HRESULT(BShortStringArray*)>;
    // Gives all name methods one signature so that each meets every bad record. The full-name
    // method takes two records, so it appears twice, with a good record in the other place; a
    // refusal can then come only from the record under test.
    const std::pair<const char*, Method> methods[] = {
        {"GetListOfRenderApplicationName", [&](BShortStringArray* r) { return ctl->GetListOfRenderApplicationName(r); }},
        {"GetListOfCaptureApplicationName", [&](BShortStringArray* r) { return ctl->GetListOfCaptureApplicationName(r); }},
        {"FullName (short names)",
         [&](BShortStringArray* r) {
             BstrRecord good(4, 4);
             return ctl->GetListOfRenderApplicationFullName(r, &good.record);
         }},
        {"FullName (full names)",
         [&](BShortStringArray* r) {
             BstrRecord good(4, 4);
             return ctl->GetListOfRenderApplicationFullName(&good.record, r);
         }},
        {"GetOutputDeviceNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceNames(r); }},
        {"UpdateOutputDeviceNames", [&](BShortStringArray* r) { return ctl->UpdateOutputDeviceNames(r); }},
        {"GetOutputDeviceEndpointNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointNames(r); }},
        {"GetOutputDeviceEndpointTypes", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointTypes(r); }},
        {"GetOutputDeviceCardNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceCardNames(r); }},
    };
    // No output-device service runs here, and a valid record would get S_FALSE from the device
    // methods, as OutputDevicesWithoutTheService shows. E_INVALIDARG from them therefore means
    // that the record is checked before the service is looked up.
    for (const auto& [method, call] : methods) {
        for (Bad& b : bad) {
            BShortStringArray record{b.array.get(), b.count};
            EXPECT_EQ(E_INVALIDARG, call(&record)) << method << ": " << b.name;
            EXPECT_EQ(b.count, record.nCount) << method << ": " << b.name;
            EXPECT_EQ(b.array.get(), record.aBString);
        }
    }
    // The string arrays among them still hold what they held.
    for (Bad& b : bad) {
        VARTYPE vt = VT_EMPTY;
        // Leaves only one-dimensional BSTR arrays for StringsOf. The null test comes first because
        // the last record has no array to inspect.
        if (!b.array || SafeArrayGetDim(b.array.get()) != 1 || FAILED(SafeArrayGetVartype(b.array.get(), &vt)) ||
            vt != VT_BSTR)
            continue;
        for (const std::wstring& str : StringsOf(b.array.get())) EXPECT_EQ(L"old", str) << b.name;
    }

    // Null records: E_POINTER for the lists, E_ACCESSDENIED for the five output-device name methods.
    BstrRecord good(2, 2);
    EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationName(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetListOfCaptureApplicationName(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationFullName(nullptr, &good.record));
    EXPECT_EQ(E_POINTER, ctl->GetListOfRenderApplicationFullName(&good.record, nullptr));
    EXPECT_EQ(E_ACCESSDENIED, ctl->GetOutputDeviceNames(nullptr));
    EXPECT_EQ(E_ACCESSDENIED, ctl->UpdateOutputDeviceNames(nullptr));
    EXPECT_EQ(E_ACCESSDENIED, ctl->GetOutputDeviceEndpointNames(nullptr));
    EXPECT_EQ(E_ACCESSDENIED, ctl->GetOutputDeviceEndpointTypes(nullptr));
    EXPECT_EQ(E_ACCESSDENIED, ctl->GetOutputDeviceCardNames(nullptr));
}

TEST_F(QueryTest, BarsAreElementWiseMaxima) {
    // No filter by direction or visibility; a stream without bars is skipped.
    Streams s({L"--invisible --bars 1=1:5,0:0,9:1", L"--device capture --invisible --bars 1=3:2,4:4",
               L"--invisible"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);

    UniqueSafeArray bars = MakeCoupleArray(ctl.Get(), 24, FltCouple{7, 7});
    ASSERT_TRUE(bars);
    FltCoupleArray record{bars.get(), 24};
    ASSERT_EQ(S_OK, ctl->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &record));
    EXPECT_EQ(24, record.nCount);
    std::vector<FltCouple> got = CouplesOf(bars.get());
    const FltCouple expected[] = {{3, 5}, {4, 4}, {9, 1}};
    // Couples 3 to 23 were published by nobody and must be zero; a 7 there would mean that the
    // call stopped after the published ones.
    for (size_t i = 0; i < got.size(); ++i) {
        const FltCouple want = i < 3 ? expected[i] : FltCouple{0, 0};
        EXPECT_EQ(want.fVal1, got[i].fVal1) << "couple " << i;
        EXPECT_EQ(want.fVal2, got[i].fVal2) << "couple " << i;
    }

    // Only the first nCount couples are touched.
    UniqueSafeArray wide = MakeCoupleArray(ctl.Get(), 4, FltCouple{7, 7});
    // nCount is the limit here, not the array size: 2 of 4 couples are replaced, and the third
    // published couple (9,1) must not reach element 2.
    FltCoupleArray partial{wide.get(), 2};
    ASSERT_EQ(S_OK, ctl->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &partial));
    got = CouplesOf(wide.get());
    EXPECT_EQ(3.0f, got[0].fVal1);
    EXPECT_EQ(5.0f, got[0].fVal2);
    EXPECT_EQ(4.0f, got[1].fVal1);
    EXPECT_EQ(7.0f, got[2].fVal1);
    EXPECT_EQ(7.0f, got[3].fVal2);

    // Blocks nobody published, and settings that are no bars: all zero.
    for (EQuorvelSetting other : {kQvSet_PulsegridBloc2Bars, kQvSet_SourceAudioMask, kQvSet_StreamApplicationName}) {
        UniqueSafeArray zeros = MakeCoupleArray(ctl.Get(), 3, FltCouple{7, 7});
        FltCoupleArray r{zeros.get(), 3};
        EXPECT_EQ(S_OK, ctl->GetPulsegridBars(other, &r)) << other;
        for (const FltCouple& c : CouplesOf(zeros.get())) EXPECT_TRUE(c.fVal1 == 0 && c.fVal2 == 0) << other;
    }

    // Bad input, refused with the client's array untouched.
    UniqueSafeArray mine = MakeCoupleArray(ctl.Get(), 2, FltCouple{7, 7});
    // Eight floats have room for the two couples asked for, so the refusal must come from the
    // element type and not from the size.
    UniqueSafeArray floats = MakeArray(VT_R4, 8);
    UniqueSafeArray strings = MakeBstrArray(2);
    // The array pointers are borrowed from mine, floats and strings, and four rows share mine. The
    // check of mine after the loop therefore covers all four calls at once.
    struct Row {
        const char* name;
        EQuorvelSetting setting;
        SAFEARRAY* array;
        LONG count;
        HRESULT expected;
    } rows[] = {
        {"identifier 218", static_cast<EQuorvelSetting>(218), mine.get(), 2, E_INVALIDARG},
        {"identifier -1", static_cast<EQuorvelSetting>(-1), mine.get(), 2, E_INVALIDARG},
        {"count above the array", kQvSet_PulsegridBloc1Bars, mine.get(), 3, E_INVALIDARG},
        {"negative count", kQvSet_PulsegridBloc1Bars, mine.get(), -2, E_INVALIDARG},
        {"floats, not couples", kQvSet_PulsegridBloc1Bars, floats.get(), 2, E_INVALIDARG},
        {"strings", kQvSet_PulsegridBloc1Bars, strings.get(), 2, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        FltCoupleArray r{row.array, row.count};
        EXPECT_EQ(row.expected, ctl->GetPulsegridBars(row.setting, &r)) << row.name;
        EXPECT_EQ(row.count, r.nCount) << row.name;
    }
    for (const FltCouple& c : CouplesOf(mine.get())) EXPECT_TRUE(c.fVal1 == 7 && c.fVal2 == 7);
    EXPECT_EQ(E_POINTER, ctl->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, nullptr));
}

TEST_F(QueryTest, EmptyArraysWithoutDataAreLeftUnlocked) {
    // An empty array whose data block was released (SafeArrayDestroyData) has a descriptor
    // and no data. The calls accept it as an empty array and must leave it unlocked, or
    // the client can never destroy it.
    Streams s({L"--app One.exe --path C:\\One.exe --show-now"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    // Takes ownership of the array, frees its data block and hands the bare descriptor back. The
    // expectations inside confirm that pvData really is null, which is the state under test.
    auto WithoutData = [](UniqueSafeArray array) {
        if (array) {
            EXPECT_EQ(S_OK, SafeArrayDestroyData(array.get()));
            EXPECT_EQ(nullptr, array.get()->pvData);
        }
        return array;
    };
    UniqueSafeArray strings = WithoutData(MakeBstrArray(0));
    UniqueSafeArray others = WithoutData(MakeBstrArray(0));
    UniqueSafeArray couples = WithoutData(MakeCoupleArray(ctl.Get(), 0, FltCouple{}));
    ASSERT_TRUE(strings && others && couples);

    // All capacities are 0, so the result depends on what there is to return. One render name does
    // not fit, which gives E_POINTER. There is no capture stream, so nothing is missing and the
    // result is S_OK. Zero couples are also filled with success.
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    } rows[] = {
        {"GetListOfRenderApplicationName",
         [&] {
             BShortStringArray r{strings.get(), 0};
             return ctl->GetListOfRenderApplicationName(&r);
         },
         E_POINTER},
        {"GetListOfCaptureApplicationName",
         [&] {
             BShortStringArray r{strings.get(), 0};
             return ctl->GetListOfCaptureApplicationName(&r);
         },
         S_OK},
        {"GetListOfRenderApplicationFullName",
         [&] {
             BShortStringArray shorts{strings.get(), 0}, fulls{others.get(), 0};
             return ctl->GetListOfRenderApplicationFullName(&shorts, &fulls);
         },
         E_POINTER},
        {"GetPulsegridBars",
         [&] {
             FltCoupleArray r{couples.get(), 0};
             return ctl->GetPulsegridBars(kQvSet_PulsegridBloc1Bars, &r);
         },
         S_OK},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, row.call()) << row.name;
        // Looks at all three arrays after each call, so a lock left behind is reported under the
        // name of the call that left it.
        for (SAFEARRAY* array : {strings.get(), others.get(), couples.get()})
            EXPECT_EQ(0u, array->cLocks) << row.name;
    }
    // SafeArrayDestroy fails on a locked array, so S_OK confirms that the client can free it.
    // release() gives up ownership first; otherwise the smart pointer would destroy the same array
    // a second time.
    for (UniqueSafeArray* array : {&strings, &others, &couples}) EXPECT_EQ(S_OK, SafeArrayDestroy(array->release()));
}

TEST_F(QueryTest, OutputDevicesWithoutTheService) {
    Streams s({L"--show-now"});  // a render stream, no service
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    // Without a service the methods answer differently: the identifier is 0 with S_OK, the count
    // is 0 with S_FALSE, and GetVADAsDefaultDevice returns S_FALSE and does not write its output.
    LONG id = 77, count = 77;
    EXPECT_EQ(S_OK, ctl->GetOutputDeviceId(&id));
    EXPECT_EQ(0, id);
    EXPECT_EQ(S_FALSE, ctl->GetOutputDeviceCount(&count));
    EXPECT_EQ(0, count);
    // 0x1234 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so any regular result written
    // here would be noticed.
    VARIANT_BOOL isDefault = 0x1234;
    EXPECT_EQ(S_FALSE, ctl->GetVADAsDefaultDevice(&isDefault));
    EXPECT_EQ(0x1234, isDefault);

    using Method = std::function<HRESULT(BShortStringArray*)>;
    const std::pair<const char*, Method> methods[] = {
        {"GetOutputDeviceNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceNames(r); }},
        {"UpdateOutputDeviceNames", [&](BShortStringArray* r) { return ctl->UpdateOutputDeviceNames(r); }},
        {"GetOutputDeviceEndpointNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointNames(r); }},
        {"GetOutputDeviceEndpointTypes", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointTypes(r); }},
        {"GetOutputDeviceCardNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceCardNames(r); }},
    };
    for (const auto& [name, call] : methods) {
        // nCount must drop from 3 to 0 while the strings stay, so a client has to go by the count
        // and not by the contents of the array.
        BstrRecord names(3, 3);
        EXPECT_EQ(S_FALSE, call(&names.record)) << name;
        EXPECT_EQ(0, names.record.nCount) << name;
        EXPECT_EQ((std::vector<std::wstring>{L"old", L"old", L"old"}), names.Strings()) << name;
    }
    EXPECT_EQ(E_POINTER, ctl->GetOutputDeviceId(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetOutputDeviceCount(nullptr));
    EXPECT_EQ(E_POINTER, ctl->GetVADAsDefaultDevice(nullptr));
}

// A vad stream that publishes four parallel lists of three entries each, and 2 as the current
// output identifier. It says nothing about being the default device, which
// OutputDevicesOfTheService relies on for its E_UNEXPECTED case.
const wchar_t kService[] =
    L"--device vad --invisible --out-names Speakers;Headphones;HDMI --out-endpoints E1;E2;E3 "
    L"--out-types {T1};{T2};{T3} --out-cards CardA;CardB;CardC --out-id 2";

TEST_F(QueryTest, OutputDevicesOfTheService) {
    Streams s({L"--show-now", kService});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    LONG id = -1, count = -1;
    EXPECT_EQ(S_OK, ctl->GetOutputDeviceId(&id));
    EXPECT_EQ(2, id);
    EXPECT_EQ(S_OK, ctl->GetOutputDeviceCount(&count));
    EXPECT_EQ(3, count);
    VARIANT_BOOL isDefault = 0x1234;
    EXPECT_EQ(E_UNEXPECTED, ctl->GetVADAsDefaultDevice(&isDefault)) << "the service published no such value";

    using Method = std::function<HRESULT(BShortStringArray*)>;
    // UpdateOutputDeviceNames is not in this table because it waits for the service to react; the
    // tests that follow cover it with timing.
    const std::tuple<const char*, Method, std::vector<std::wstring>> methods[] = {
        {"GetOutputDeviceNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceNames(r); },
         {L"Speakers", L"Headphones", L"HDMI"}},
        {"GetOutputDeviceEndpointNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointNames(r); },
         {L"E1", L"E2", L"E3"}},
        {"GetOutputDeviceEndpointTypes", [&](BShortStringArray* r) { return ctl->GetOutputDeviceEndpointTypes(r); },
         {L"{T1}", L"{T2}", L"{T3}"}},
        {"GetOutputDeviceCardNames", [&](BShortStringArray* r) { return ctl->GetOutputDeviceCardNames(r); },
         {L"CardA", L"CardB", L"CardC"}},
    };
    for (const auto& [name, call, expected] : methods) {
        BstrRecord names(4, 4);
        EXPECT_EQ(S_OK, call(&names.record)) << name;
        EXPECT_EQ(3, names.record.nCount) << name;
        std::vector<std::wstring> strings = names.Strings();
        EXPECT_EQ(expected, std::vector<std::wstring>(strings.begin(), strings.begin() + 3)) << name;
        EXPECT_EQ(L"old", strings[3]) << name;

        // A record that is too small is handled more strictly than in the application lists:
        // nothing is filled in, and nCount stays at 2 without a hint of the size needed. The
        // client can learn the 3 from GetOutputDeviceCount.
        BstrRecord tooSmall(2, 2);
        EXPECT_EQ(E_UNEXPECTED, call(&tooSmall.record)) << name;
        EXPECT_EQ(2, tooSmall.record.nCount) << name;
        EXPECT_EQ((std::vector<std::wstring>{L"old", L"old"}), tooSmall.Strings()) << name;
    }

    // The last service instance in list order is the one asked.
    QvStream newer(L"--device vad --invisible --out-names Other --out-id 5");
    ASSERT_TRUE(newer.Registered());
    EXPECT_EQ(S_OK, ctl->GetOutputDeviceId(&id));
    EXPECT_EQ(5, id);
    BstrRecord names(4, 4);
    EXPECT_EQ(S_OK, ctl->GetOutputDeviceNames(&names.record));
    EXPECT_EQ(1, names.record.nCount);
    EXPECT_EQ(L"Other", names.Strings()[0]);
}

TEST_F(QueryTest, UpdateOutputDeviceNamesWaitsForTheService) {
    Streams s({kService});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    BstrRecord names(4, 4);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(S_OK, ctl->UpdateOutputDeviceNames(&names.record));
    // Measured before WaitForLine below, so that only the call itself is timed.
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(3, names.record.nCount);
    EXPECT_EQ(L"Speakers", names.Strings()[0]);
    EXPECT_TRUE(s[0].WaitForLine("update-output-device-names", kWait)) << "the service saw the request";
    EXPECT_GE(elapsed, 100u) << "one poll at least";
    // The limit lies below the 3900 ms that the next test requires for a full run of polls, so a
    // call that gave up waiting could not pass here.
    EXPECT_LT(elapsed, 3500u) << "returns once the service cleared the flag";
}

TEST_F(QueryTest, UpdateOutputDeviceNamesGivesUpAfterFortyPolls) {
    // With --keep-update-flag the request flag is never cleared, so the call has to use up its
    // polls. It still succeeds and returns the names that are published.
    Streams s({L"--device vad --invisible --keep-update-flag --out-names Speakers;Headphones"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    BstrRecord names(4, 4);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(S_OK, ctl->UpdateOutputDeviceNames(&names.record));
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(2, names.record.nCount);
    EXPECT_EQ(L"Headphones", names.Strings()[1]);
    // Forty polls of about 100 ms make some 4000 ms; the bound is a little lower because
    // GetTickCount64 advances in coarse steps. The upper bound only shows that the wait ends.
    EXPECT_GE(elapsed, 3900u);
    EXPECT_LT(elapsed, 15000u);
}

TEST_F(QueryTest, UpdateOutputDeviceNamesStopsWhenTheServiceGoes) {
    Streams s({L"--device vad --invisible --keep-update-flag --out-names Speakers"});
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    BstrRecord names(4, 4);
    HRESULT hr = E_FAIL;
    ULONGLONG elapsed = 0;
    // The call blocks while it polls, so it runs on its own thread and the test can stop the
    // service meanwhile. The thread writes hr, elapsed and names by reference, and the test may
    // read them only after join().
    std::thread caller([&] {
        const ULONGLONG start = GetTickCount64();
        hr = ctl->UpdateOutputDeviceNames(&names.record);
        elapsed = GetTickCount64() - start;
    });
    // Gives the call time to start polling and is far shorter than the roughly 4 seconds of polls,
    // so the service goes away in the middle of the wait.
    Sleep(300);
    // Must not become an ASSERT: returning from the test before join() would destroy a joinable
    // std::thread, which terminates the process.
    EXPECT_EQ(0u, s[0].Stop());
    caller.join();
    // The outcome is the same as when no service was there from the start: S_FALSE and a count of
    // 0.
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(0, names.record.nCount);
    EXPECT_LT(elapsed, 3500u) << "the polls end once the service is gone";
}

TEST_F(QueryTest, DeviceCodeNames) {
    auto ctl = MakeControl();
    ASSERT_TRUE(ctl);
    // Both valid identifiers give the same name; 0 and 1 are the whole accepted range, as the
    // neighbours -1 and 2 are refused below.
    for (LONG id : {0, 1}) {
        BSTR name = nullptr;
        EXPECT_EQ(S_OK, ctl->GetDeviceCodeName(id, &name));
        // The returned BSTR belongs to the caller, and the wrapper frees it at the end of each
        // pass. The null test in the next line is needed because building a std::wstring from a
        // null pointer is undefined behaviour.
        UniqueBstr owned(name);
        EXPECT_EQ(std::wstring(L"PassThrough_Device"), std::wstring(name ? name : L""));
    }
    for (LONG id : {-1, 2, 0x7fffffff}) {
        BSTR name = nullptr;
        EXPECT_EQ(E_INVALIDARG, ctl->GetDeviceCodeName(id, &name)) << id;
        // A refused identifier must not hand out a string, since this loop frees nothing.
        EXPECT_EQ(nullptr, name);
    }
    EXPECT_EQ(E_POINTER, ctl->GetDeviceCodeName(0, nullptr));
}

}  // namespace
}  // namespace qvtest
