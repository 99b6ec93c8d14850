// The change journal between processes: writers of their own, a registry editor, a writer
// killed halfway through an entry, garbage planted in the section, and a ring that wraps.
// This process is the watcher: it reads the journal, and its cache of the global profile is
// what notices the editor's write.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "store/journal.h"
#include "store/profile_store.h"
#include "tests/support/child.h"
#include "tests/support/com_client.h"
#include "tests/support/spawn.h"

namespace reliabilitytest {
namespace {

constexpr EQuorvelSetting kScalar = kQvSet_SourceGainDB;  // a Float of every profile
constexpr DWORD kBoundMs = 5000;                          // a liveness bound, not a timing goal

DWORD BitsOf(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// write CONTEXT VALUE: writes VALUE to the global profile ("-") or to application profile
// CONTEXT, in that context.
QV_CHILD(journal_write) {
    if (args.size() != 2) return 2;
    const bool global = args[0] == L"-";
    CQuorvelSettingsAppProfilRegistry profile;
    if (profile.OpenOrCreateProfile(global ? nullptr : args[0].c_str()) != kResult_NoError) return 3;
    SetJournalContext(global ? nullptr : args[0].c_str());
    return profile.WriteFloat(kScalar, std::wcstof(args[1].c_str(), nullptr)) == kResult_NoError ? 0 : 4;
}

// kill_mid_entry VALUE: ends itself between the fields of the entry of its write.
QV_CHILD(journal_kill_mid_entry) {
    if (args.size() != 1) return 2;
    CQuorvelSettingsAppProfilRegistry profile;
    if (profile.OpenOrCreateProfile(nullptr) != kResult_NoError) return 3;
    journal_testing::SetMidEntryHook([] { TerminateProcess(GetCurrentProcess(), 9); });
    profile.WriteFloat(kScalar, std::wcstof(args[0].c_str(), nullptr));
    return 4;  // not reached
}

struct Ended {
    bool ran = false;
    DWORD pid = 0;
    DWORD code = 0;
};

Ended RunToEnd(const std::wstring& commandLine) {
    Ended e;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!qvtest::StartProcess(commandLine, false, 0, startup, info)) return e;
    UniqueHandle process(info.hProcess), thread(info.hThread);
    e.pid = info.dwProcessId;
    e.ran = WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.get(), &e.code);
    if (!e.ran) TerminateProcess(process.get(), 1);
    return e;
}

std::wstring ImageOfSelf() {
    const std::wstring self = qvtest::SelfPath();
    return self.substr(self.find_last_of(L"\\/") + 1).substr(0, kJournalImageChars - 1);
}

// The sound entries of kScalar from `from` on.
std::vector<JournalRecord> ScalarEntries(uint64_t from) {
    std::vector<JournalRecord> out;
    for (const JournalRecord& r : Journal::Shared()->ReadFrom(from).records)
        if (r.setting == kScalar) out.push_back(r);
    return out;
}

class Journaled : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        journal_ = Journal::Shared();
        ASSERT_NE(nullptr, journal_) << "no journal section";
        from_ = journal_->End();
    }
    Journal* journal_ = nullptr;
    uint64_t from_ = 0;
};

TEST_F(Journaled, EveryWriterIsEnteredInOrderWithWhoAndWhat) {
    const Ended a = RunToEnd(qvtest::ChildCommandLine(L"journal_write", {L"-", L"-3"}));
    const Ended b = RunToEnd(qvtest::ChildCommandLine(L"journal_write", {L"alpha.exe", L"-4"}));
    ASSERT_TRUE(a.ran && b.ran);
    ASSERT_EQ(0u, a.code);
    ASSERT_EQ(0u, b.code);

    // The watcher's cache holds -3 when the editor writes -7 beside the component.
    CQuorvelSettingsAppProfilRegistry watcher;
    ASSERT_EQ(kResult_NoError, watcher.OpenOrCreateProfile(nullptr));
    float seen = 0;
    ASSERT_EQ(kResult_NoError, watcher.ReadFloat(kScalar, seen, false));
    ASSERT_EQ(-3.0f, seen);
    const std::wstring command = L"reg.exe add \"HKLM\\" + std::wstring(RootKeyPath()) + L"\\" + kGlobalProfileKey +
                                 L"\" /v " + kCatalogue[kScalar].name + L" /t REG_DWORD /d " +
                                 std::to_wstring(BitsOf(-7.0f)) + L" /f";
    const Ended editor = RunToEnd(command);
    ASSERT_TRUE(editor.ran);
    ASSERT_EQ(0u, editor.code);

    std::vector<JournalRecord> entries;
    for (const ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kBoundMs; Sleep(5)) {
        entries = ScalarEntries(from_);
        if (entries.size() >= 4) break;
    }
    auto listed = [&] {
        std::string text;
        for (const JournalRecord& r : entries) {
            char line[160];
            std::snprintf(line, sizeof line, "\n  #%llu pid %lu%s image %ls kind %d app %ls type %lu %08lx -> %08lx",
                          static_cast<unsigned long long>(r.index), static_cast<unsigned long>(r.processId),
                          r.foreign ? " (foreign)" : "", r.image, static_cast<int>(r.key.kind), r.key.application,
                          static_cast<unsigned long>(r.type), static_cast<unsigned long>(r.oldBits),
                          static_cast<unsigned long>(r.newBits));
            text += line;
        }
        return text;
    };
    ASSERT_EQ(4u, entries.size()) << "the editor's write was not entered within " << kBoundMs
                                  << " ms, or more was entered:" << listed();

    struct Expected {
        DWORD pid;
        const wchar_t* context;
        JournalKeyKind kind;
        const wchar_t* application;
        float value;
        bool hasOld;
        float old;
    };
    const Expected expected[] = {
        {a.pid, L"", JournalKeyKind::Global, L"", -3.0f, false, 0},
        // The new profile starts as a copy of the global one, written through the typed writes.
        {b.pid, L"", JournalKeyKind::Application, L"alpha.exe", -3.0f, false, 0},
        {b.pid, L"alpha.exe", JournalKeyKind::Application, L"alpha.exe", -4.0f, true, -3.0f},
        {0, L"", JournalKeyKind::Global, L"", -7.0f, true, -3.0f},  // the editor: the writer unknown
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const JournalRecord& r = entries[i];
        const Expected& x = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.pid == 0, r.foreign);
        EXPECT_EQ(x.pid, r.processId);
        EXPECT_EQ(x.pid ? ImageOfSelf() : std::wstring(), r.image);
        EXPECT_EQ(std::wstring(x.context), r.context);
        EXPECT_EQ(x.kind, r.key.kind);
        EXPECT_EQ(std::wstring(x.application), r.key.application);
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), r.type);
        EXPECT_EQ(BitsOf(x.value), r.newBits);
        EXPECT_EQ(x.hasOld, r.hasOld);
        if (x.hasOld) {
            EXPECT_EQ(BitsOf(x.old), r.oldBits);
        }
        if (i) {
            EXPECT_GT(r.index, entries[i - 1].index);
            EXPECT_GE(CompareFileTime(&r.time, &entries[i - 1].time), 0);
        }
    }
}

TEST_F(Journaled, AWriterKilledInItsEntryLeavesNoTornEntry) {
    const Ended killed = RunToEnd(qvtest::ChildCommandLine(L"journal_kill_mid_entry", {L"-5"}));
    ASSERT_TRUE(killed.ran);
    ASSERT_EQ(9u, killed.code) << "the writer did not end in its entry";
    const Ended after = RunToEnd(qvtest::ChildCommandLine(L"journal_write", {L"-", L"-6"}));
    ASSERT_TRUE(after.ran);
    ASSERT_EQ(0u, after.code);

    const Journal::Batch batch = journal_->ReadFrom(from_);
    EXPECT_GE(batch.skipped, 1u) << "the killed writer's place was not skipped";
    std::vector<JournalRecord> entries = ScalarEntries(from_);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(after.pid, entries[0].processId);
    EXPECT_EQ(BitsOf(-6.0f), entries[0].newBits);
}

// The float values of kScalar's entries in `batch`.
std::vector<float> ScalarValues(const Journal::Batch& batch) {
    std::vector<float> values;
    for (const JournalRecord& r : batch.records) {
        if (r.setting != kScalar) continue;
        float f;
        std::memcpy(&f, &r.newBits, sizeof(f));
        values.push_back(f);
    }
    return values;
}

HANDLE g_inEntry = nullptr;
HANDLE g_release = nullptr;

TEST_F(Journaled, AFollowerWaitsForAnEntryBeingWrittenAndPassesOneLeftUnfinished) {
    UniqueHandle inEntry(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_inEntry = inEntry.get();
    g_release = release.get();
    JournalKey key;  // the global profile
    auto enter = [&](float value) {
        JournalValue now;
        now.known = true;
        now.bits = BitsOf(value);
        now.length = sizeof(DWORD);
        JournalChange(key, kScalar, REG_DWORD, {}, now, false);
    };
    JournalFollower follower(*journal_);

    // A writer stalled in its entry between two whole ones: the follower stops before it
    // rather than passing its place and losing it.
    enter(1);
    journal_testing::SetMidEntryHook([] {
        SetEvent(g_inEntry);
        WaitForSingleObject(g_release, INFINITE);
    });
    std::thread stalled([&] { enter(2); });
    struct Released {  // whatever fails below, the stalled writer ends
        HANDLE release;
        std::thread& writer;
        ~Released() {
            journal_testing::SetMidEntryHook(nullptr);
            SetEvent(release);
            if (writer.joinable()) writer.join();
        }
    } released{release.get(), stalled};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inEntry.get(), kBoundMs));
    journal_testing::SetMidEntryHook(nullptr);
    enter(3);
    Journal::Batch batch = follower.Take();
    EXPECT_EQ(std::vector<float>{1}, ScalarValues(batch));
    EXPECT_TRUE(batch.writing);
    SetEvent(release.get());
    stalled.join();
    batch = follower.Take();
    EXPECT_EQ((std::vector<float>{2, 3}), ScalarValues(batch));
    EXPECT_FALSE(batch.writing);

    // A writer killed in its entry holds the follower back for a while only.
    const Ended killed = RunToEnd(qvtest::ChildCommandLine(L"journal_kill_mid_entry", {L"-5"}));
    ASSERT_TRUE(killed.ran);
    ASSERT_EQ(9u, killed.code);
    enter(-6);
    EXPECT_TRUE(ScalarValues(follower.Take()).empty());
    Sleep(JournalFollower::kWriterGoneMs + 100);
    batch = follower.Take();
    EXPECT_EQ(std::vector<float>{-6}, ScalarValues(batch));
    EXPECT_GE(batch.skipped, 1u);
    EXPECT_FALSE(follower.Moved());
}

// Maps the section as any process of the same rights can, to spoil it.
struct RawSection {
    UniqueHandle section;
    BYTE* view = nullptr;
    RawSection() {
        section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Journal::SectionName()));
        if (section)
            view = static_cast<BYTE*>(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    }
    ~RawSection() {
        if (view) UnmapViewOfFile(view);
    }
    volatile LONG64* End() { return reinterpret_cast<volatile LONG64*>(view + 16); }
    BYTE* Slot(uint64_t place) {
        return view + Journal::kEntryBytes + (place & (kJournalEntries - 1)) * Journal::kEntryBytes;
    }
};

TEST_F(Journaled, GarbageInTheSectionIsSkippedAndReadersGoOn) {
    RawSection raw;
    ASSERT_NE(nullptr, raw.view);
    // Eight places taken by no writer: random bytes, sequence words that claim the place (so
    // that only the checksum and the field checks stand between the garbage and a reader),
    // one stuck odd, lengths and indices far out of range.
    constexpr uint64_t kSpoiled = 8;
    const uint64_t first = static_cast<uint64_t>(InterlockedExchangeAdd64(raw.End(), kSpoiled));
    std::mt19937 random(7);
    for (uint64_t p = first; p < first + kSpoiled; ++p) {
        BYTE* slot = raw.Slot(p);
        for (DWORD i = 0; i < Journal::kEntryBytes; ++i) slot[i] = static_cast<BYTE>(random());
        const LONG64 sequence = static_cast<LONG64>(2 * p + (p == first ? 1 : 2));
        std::memcpy(slot, &sequence, sizeof(sequence));
        std::memset(slot + 16, 0xFF, 64);  // huge times, process ids, settings, lengths
    }
    const Ended after = RunToEnd(qvtest::ChildCommandLine(L"journal_write", {L"-", L"-8"}));
    ASSERT_TRUE(after.ran);
    ASSERT_EQ(0u, after.code);

    const Journal::Batch batch = journal_->ReadFrom(from_);
    EXPECT_GE(batch.skipped, kSpoiled);
    std::vector<JournalRecord> entries = ScalarEntries(from_);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(BitsOf(-8.0f), entries[0].newBits);
    for (const JournalRecord& r : batch.records) {
        EXPECT_TRUE(IsValidSetting(r.setting));
        EXPECT_EQ(L'\0', r.image[kJournalImageChars - 1]);
        EXPECT_EQ(L'\0', r.key.application[kJournalNameChars - 1]);
    }

    // An end far ahead of anything written: the reader looks at one ring's worth of places,
    // counts the rest lost, and answers.
    const LONG64 end = *raw.End();
    *raw.End() = end + (1ll << 40);
    const Journal::Batch ahead = journal_->ReadFrom(from_);
    *raw.End() = end;
    EXPECT_GT(ahead.lost, 0u);
    EXPECT_LE(ahead.records.size(), kJournalEntries);
}

TEST_F(Journaled, AWrappedRingKeepsTheNewestAndCountsTheLost) {
    constexpr uint64_t kMore = 100;
    JournalKey key;
    key.kind = JournalKeyKind::Stream;
    key.stream = 42;
    for (uint64_t i = 0; i < kJournalEntries + kMore; ++i) {
        JournalValue now;
        now.known = true;
        now.bits = static_cast<DWORD>(i);
        now.length = sizeof(DWORD);
        JournalChange(key, kScalar, REG_DWORD, {}, now, false);
    }
    const Journal::Batch batch = journal_->ReadFrom(from_);
    EXPECT_GE(batch.lost, kMore);
    ASSERT_FALSE(batch.records.empty());
    const JournalRecord& newest = batch.records.back();
    EXPECT_EQ(42u, newest.key.stream);
    EXPECT_EQ(static_cast<DWORD>(kJournalEntries + kMore - 1), newest.newBits);
    EXPECT_EQ(batch.next, newest.index + 1);
    EXPECT_GE(batch.records.front().index, batch.next - kJournalEntries);  // at most a ring's length back
}

}  // namespace
}  // namespace reliabilitytest
