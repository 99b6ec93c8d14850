// The change watcher: mirroring within a process, across processes (the
// test executable runs itself as the registering process), and a watcher whose thread
// outlives its stop wait. Every wait is bounded.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/change_watcher.h"
#include "store/registry_layout.h"
#include "store/registry_object.h"
#include "store_fixture.h"
#include "tests/support/child.h"
#include "tests/support/com_client.h"
#include "tests/support/spawn.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

constexpr DWORD kWaitMs = 10000;

// Polls `condition` every 5 ms for at most `timeoutMs`.
template <typename F>
bool WaitFor(F condition, DWORD timeoutMs = kWaitMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(5);
    }
}

EQuorvelSetting First(CQuorvelSettingsIOBase& store, EQuorvelSettingDevice device) {
    EQuorvelSetting first = S(-1);
    store.FindFirstModified(device, kQvSetC_Control, first);
    return first;
}

// Reads every flagged Control setting of `device` until FindFirstModified answers 218; a read
// that fails (a setting never written here) leaves its flag, which is then cleared.
std::set<int> Consume(CQuorvelSettingsIOBase& store, EQuorvelSettingDevice device) {
    std::set<int> seen;
    for (int guard = 0; guard < 2 * kSettingCount; ++guard) {
        const EQuorvelSetting s = First(store, device);
        if (s == kQvSet_NumSettings) break;
        seen.insert(s);
        if (ReadAny(store, s) != kResult_NoError) store.ClearModified(s);  // as the audio side does
    }
    return seen;
}

// Writes into `key` through an object of its own, as another client would.
void WriteSettings(HKEY key) {
    CQuorvelSettingsIOBaseRegistry writer(key);
    ASSERT_EQ(writer.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_NoError);
    ASSERT_EQ(writer.WriteFloat(kQvSet_SourceGainDB, -6.0f), kResult_NoError);
    ASSERT_EQ(writer.WriteLong(kQvSet_ReverbFilterId, 3), kResult_NoError);
    ASSERT_EQ(writer.WriteBool(kQvSet_CaptureBatchWriteState, true), kResult_NoError);
    ASSERT_EQ(writer.WriteBool(kQvSet_QuorvelCaptureState, false), kResult_NoError);
    ASSERT_EQ(writer.WriteFloat(kQvSet_CaptureVolumeSupportDB, -2.0f), kResult_NoError);
    // Flag no Render/Capture Control set: Control of another device, and a Monitor setting.
    ASSERT_EQ(writer.WriteLong(kQvSet_SavedTimeStamp, 77), kResult_NoError);
    ASSERT_EQ(writer.WriteLong(kQvSet_SourceAudioMask, 9), kResult_NoError);
}
const std::set<int> kWrittenRender = {kQvSet_RenderBatchWriteState, kQvSet_SourceGainDB, kQvSet_ReverbFilterId};
const std::set<int> kWrittenCapture = {kQvSet_CaptureBatchWriteState, kQvSet_QuorvelCaptureState,
                                       kQvSet_CaptureVolumeSupportDB};

class ChangeWatcherTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        baseline_ = watcher_testing::LiveChangeWatcherStates();
        ASSERT_EQ(RegOpenKeyExW(Scratch(), L"", 0, kOpenRights, writerKey_.put()), ERROR_SUCCESS);
    }
    void TearDown() override {
        watcher_testing::SetChangeWatcherHook(nullptr);
        writerKey_.reset();
        ScratchTest::TearDown();
    }
    long baseline_ = 0;
    UniqueHkey writerKey_;
};

TEST_F(ChangeWatcherTest, MirrorsRenderAndCaptureFlagsWithinTheProcess) {
    UniqueHkey ownKey;
    ASSERT_EQ(RegOpenKeyExW(Scratch(), L"", 0, kOpenRights, ownKey.put()), ERROR_SUCCESS);
    CQuorvelSettingsIOBaseRegistry registering(ownKey.get());
    registering.ResetModifiedFlags();
    ASSERT_EQ(registering.StartChangeWatcher(), kResult_NoError);
    ASSERT_TRUE(registering.HasChangeWatcher());
    EXPECT_NE(registering.Watcher()->ThreadId(), 0u);
    EXPECT_EQ(watcher_testing::LiveChangeWatcherStates(), baseline_ + 1);

    WriteSettings(writerKey_.get());
    ASSERT_TRUE(WaitFor([&] {
        SettingSelection render, capture;
        for (int s : kWrittenRender) render.set(s);
        for (int s : kWrittenCapture) capture.set(s);
        CriticalSectionLock lock(registering.Watcher()->BankLock());  // the watcher replaces these sets
        return registering.Bank().Modified(kQvSetD_Render, kQvSetC_Control) == render &&
               registering.Bank().Modified(kQvSetD_Capture, kQvSetC_Control) == capture;
    })) << "the watcher did not mirror the flags";

    EXPECT_EQ(Consume(registering, kQvSetD_Render), kWrittenRender);
    EXPECT_EQ(Consume(registering, kQvSetD_Capture), kWrittenCapture);
    EXPECT_EQ(QueryRaw(Scratch(), L"ModifiedRender").bytes, FlagBytes({}));
    EXPECT_EQ(QueryRaw(Scratch(), L"ModifiedCapture").bytes, FlagBytes({}));

    // The owner may close its own handle: the watcher has its own.
    registering.StopChangeWatcher();
    EXPECT_FALSE(registering.HasChangeWatcher());
    EXPECT_EQ(watcher_testing::LiveChangeWatcherStates(), baseline_);
}

// While the change watcher runs, its notification serves the object's cache of the key, which
// has no watch of its own then; once it stopped, the cache watches again. Either way a
// registry editor's write (no bump) of a value the cache holds is seen.
TEST_F(ChangeWatcherTest, TheObjectsCacheHearsAForeignWriteWhileTheWatcherRunsAndAfter) {
    UniqueHkey ownKey;
    ASSERT_EQ(RegOpenKeyExW(Scratch(), L"", 0, kOpenRights, ownKey.put()), ERROR_SUCCESS);
    CQuorvelSettingsIOBaseRegistry registering(ownKey.get());
    ASSERT_EQ(registering.WriteFloat(kQvSet_SourceGainDB, 1.0f), kResult_NoError);
    ASSERT_EQ(registering.StartChangeWatcher(), kResult_NoError);
    auto read = [&] {
        float v = 0;
        EXPECT_EQ(registering.ReadFloat(kQvSet_SourceGainDB, v, kUnusedReadFlag), kResult_NoError);
        return v;
    };
    auto seenAfterARawWrite = [&](float written) {
        read();
        read();  // answered from the cache
        Sleep(50);  // the looks still due after the writes before have run: only this change is left to hear
        DWORD bits;
        std::memcpy(&bits, &written, sizeof bits);
        EXPECT_EQ(RegSetValueExW(writerKey_.get(), kCatalogue[kQvSet_SourceGainDB].name, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&bits), sizeof bits),
                  ERROR_SUCCESS);
        return WaitFor([&] { return read() == written; }, 3000);
    };
    EXPECT_TRUE(seenAfterARawWrite(2.0f)) << "not seen while the watcher serves the cache";
    registering.StopChangeWatcher();
    EXPECT_TRUE(seenAfterARawWrite(3.0f)) << "not seen once the watcher stopped";
    ASSERT_EQ(registering.StartChangeWatcher(), kResult_NoError);
    EXPECT_TRUE(seenAfterARawWrite(4.0f)) << "not seen under a watcher started again";
}

// Bits of one device's flag value that belong to no Control setting of that device are
// stray: nothing clears them there. The mirror ignores them, so the registering side neither
// finds the same setting forever nor misses the real changes written afterwards.
TEST_F(ChangeWatcherTest, StrayFlagBitsNeitherRepeatNorHideRealChanges) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> captureBit(28, 0);
    captureBit[kQvSet_CaptureBatchWriteState / 8] |= 1u << (kQvSet_CaptureBatchWriteState % 8);
    const Case cases[] = {{"28 bytes, a Capture setting's bit", captureBit},
                          {"27 bytes of 0xFF", std::vector<uint8_t>(27, 0xFF)},
                          {"29 bytes of 0xFF", std::vector<uint8_t>(29, 0xFF)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueHkey ownKey;
        ASSERT_EQ(RegOpenKeyExW(Scratch(), L"", 0, kOpenRights, ownKey.put()), ERROR_SUCCESS);
        CQuorvelSettingsIOBaseRegistry registering(ownKey.get());
        registering.ResetModifiedFlags();
        ASSERT_EQ(registering.StartChangeWatcher(), kResult_NoError);

        SetRaw(writerKey_.get(), L"ModifiedRender", REG_BINARY, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        SetRaw(writerKey_.get(), L"ModifiedCapture", REG_BINARY, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        Sleep(300);  // the watcher mirrors the planted values
        // Whatever is found is consumed once and then gone; only each device's own settings.
        for (EQuorvelSettingDevice device : {kQvSetD_Render, kQvSetD_Capture}) {
            for (int s : Consume(registering, device)) {
                EXPECT_EQ(kCatalogue[s].device, device) << s;
                EXPECT_EQ(kCatalogue[s].cls, kQvSetC_Control) << s;
            }
            EXPECT_EQ(First(registering, device), kQvSet_NumSettings);
        }

        CQuorvelSettingsIOBaseRegistry writer(writerKey_.get());
        ASSERT_EQ(writer.WriteFloat(kQvSet_SourceGainDB, -6.0f), kResult_NoError);
        ASSERT_EQ(writer.WriteFloat(kQvSet_CaptureVolumeSupportDB, -2.0f), kResult_NoError);
        EXPECT_TRUE(WaitFor([&] {
            return First(registering, kQvSetD_Render) == kQvSet_SourceGainDB &&
                   First(registering, kQvSetD_Capture) == kQvSet_CaptureVolumeSupportDB;
        })) << "a real change did not arrive";
        EXPECT_EQ(Consume(registering, kQvSetD_Render), std::set<int>{kQvSet_SourceGainDB});
        EXPECT_EQ(Consume(registering, kQvSetD_Capture), std::set<int>{kQvSet_CaptureVolumeSupportDB});
        registering.StopChangeWatcher();
    }
}

TEST_F(ChangeWatcherTest, StopEndsTheThreadPromptlyAndReleasesEverything) {
    for (int round = 0; round < 5; ++round) {
        auto registering = std::make_unique<CQuorvelSettingsIOBaseRegistry>(Scratch());
        registering->StartChangeWatcher();
        registering->StartChangeWatcher();  // a second start replaces the first watcher
        EXPECT_EQ(watcher_testing::LiveChangeWatcherStates(), baseline_ + 1);
        if (round % 2) WriteSettings(writerKey_.get());
        const ULONGLONG start = GetTickCount64();
        ASSERT_TRUE(registering->Watcher()->Stop());
        EXPECT_LT(GetTickCount64() - start, 900u);
        registering.reset();
        EXPECT_EQ(watcher_testing::LiveChangeWatcherStates(), baseline_);
    }
}

// A thread stuck between its flag reads and its bank copy while its owner stops it and
// destroys the object: the late thread must neither crash nor write into the freed bank.
struct StuckThread {
    static inline HANDLE entered = nullptr;
    static inline HANDLE release = nullptr;
    static inline std::atomic<int> calls{0};
    static void Hook() {
        if (calls++ != 0) return;  // only the first wake-up gets stuck
        SetEvent(entered);
        WaitForSingleObject(release, kWaitMs);
    }
};

TEST_F(ChangeWatcherTest, StoppedWhileItsThreadIsStuck) {
    UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    StuckThread::entered = entered.get();
    StuckThread::release = release.get();
    StuckThread::calls = 0;
    const long detachedBefore = watcher_testing::DetachedChangeWatcherCopies();

    UniqueHkey ownKey;
    ASSERT_EQ(RegOpenKeyExW(Scratch(), L"", 0, kOpenRights, ownKey.put()), ERROR_SUCCESS);
    auto registering = std::make_unique<CQuorvelSettingsIOBaseRegistry>(ownKey.get());
    registering->StartChangeWatcher();
    ASSERT_TRUE(registering->HasChangeWatcher());
    watcher_testing::SetChangeWatcherHook(&StuckThread::Hook);

    WriteSettings(writerKey_.get());
    ASSERT_EQ(WaitForSingleObject(entered.get(), kWaitMs), WAIT_OBJECT_0) << "the watcher never woke";

    // The owner stops the watcher (1000 ms pass in vain), destroys the object and closes its key.
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(registering->Watcher()->Stop());
    EXPECT_GE(GetTickCount64() - start, 900u);
    registering.reset();
    ownKey.reset();
    EXPECT_EQ(watcher_testing::LiveChangeWatcherStates(), baseline_ + 1);  // the late thread still holds its state

    // Let the late thread go on: it finds itself detached, copies nothing and ends.
    SetEvent(release.get());
    EXPECT_TRUE(WaitFor([&] { return watcher_testing::LiveChangeWatcherStates() == baseline_; }))
        << "the late thread did not end";
    EXPECT_EQ(watcher_testing::DetachedChangeWatcherCopies(), detachedBefore + 1);
    watcher_testing::SetChangeWatcherHook(nullptr);

    // The process is fine and the key still works for everybody else.
    CQuorvelSettingsIOBaseRegistry after(writerKey_.get());
    EXPECT_EQ(after.WriteLong(kQvSet_ReverbFilterId, 2), kResult_NoError);
}

// ---- a store in a DLL its host frees ----

// The child below: exit codes that say where it went wrong.
enum HostStep : int {
    kHostFine = 0,
    kHostNoDll = 60,
    kHostNoStream = 61,
    kHostWatcherNeverWoke = 62,
    kHostUnregisterFailed = 63,
    kHostUnloadedUnderThread = 64,
    kHostThreadDidNotEnd = 65,
    kHostStillLoaded = 66,
};

constexpr const wchar_t* kStoreHostDll = L"qv_store_host.dll";

// A host that loads the store's DLL, registers a stream, holds the stream's change watcher
// in the middle of a wake-up while it unregisters (the stop wait runs out), frees the DLL and
// only then lets the watcher go on. The late thread's module reference must keep the code
// mapped until the thread has ended, and be the last one: the DLL is gone afterwards.
QV_CHILD(store_host_frees_the_dll) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);  // a crash ends the child at once
    StuckThread::entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StuckThread::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StuckThread::calls = 0;
    HMODULE dll = LoadLibraryW(qvtest::BesideSelf(kStoreHostDll).c_str());
    if (!dll) return kHostNoDll;
    auto setHook = reinterpret_cast<void (*)(watcher_testing::ChangeWatcherHook)>(
        GetProcAddress(dll, "StoreHostSetWatcherHook"));
    auto registerStream = reinterpret_cast<DWORD (*)(unsigned)>(GetProcAddress(dll, "StoreHostRegister"));
    auto unregisterStream = reinterpret_cast<int (*)()>(GetProcAddress(dll, "StoreHostUnregister"));
    if (!setHook || !registerStream || !unregisterStream) return kHostNoDll;

    const unsigned number = 90000 + GetCurrentProcessId() % 10000;
    setHook(&StuckThread::Hook);
    const DWORD watcherId = registerStream(number);
    UniqueHandle watcher(watcherId ? OpenThread(SYNCHRONIZE, FALSE, watcherId) : nullptr);
    if (!watcher) return kHostNoStream;
    // Registering wrote values already; one more write makes sure the watcher wakes.
    UniqueHkey instance;
    const std::wstring path = std::wstring(VisibleInstancesKeyPath()) + L"\\" + std::to_wstring(number);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kOpenRights, instance.put()) == ERROR_SUCCESS) {
        CQuorvelSettingsIOBaseRegistry writer(instance.get());
        writer.WriteFloat(kQvSet_SourceGainDB, -6.0f);
    }
    instance.reset();
    if (WaitForSingleObject(StuckThread::entered, kWaitMs) != WAIT_OBJECT_0) return kHostWatcherNeverWoke;

    if (!unregisterStream()) return kHostUnregisterFailed;  // waits out the stop wait in vain
    FreeLibrary(dll);
    const bool mappedUnderThread = GetModuleHandleW(kStoreHostDll) != nullptr;
    // Let the late thread go on: it finds itself detached and ends inside the DLL's code.
    SetEvent(StuckThread::release);
    if (!mappedUnderThread) return kHostUnloadedUnderThread;
    if (WaitForSingleObject(watcher.get(), kWaitMs) != WAIT_OBJECT_0) return kHostThreadDidNotEnd;
    if (GetModuleHandleW(kStoreHostDll) != nullptr) return kHostStillLoaded;
    return kHostFine;
}

TEST(ChangeWatcherInADll, ALateThreadKeepsTheFreedDllMappedUntilItEnds) {
    unsigned long exitCode = 0;
    ASSERT_TRUE(qvtest::RunProcess(qvtest::ChildCommandLine(L"store_host_frees_the_dll"), 60000, exitCode));
    const char* meaning = "";
    switch (exitCode) {
        case kHostNoDll: meaning = "qv_store_host.dll or its exports are missing"; break;
        case kHostNoStream: meaning = "the stream or its watcher did not start"; break;
        case kHostWatcherNeverWoke: meaning = "the watcher never woke"; break;
        case kHostUnregisterFailed: meaning = "Unregister failed"; break;
        case kHostUnloadedUnderThread: meaning = "FreeLibrary unmapped the DLL under a running watcher"; break;
        case kHostThreadDidNotEnd: meaning = "the late watcher did not end"; break;
        case kHostStillLoaded: meaning = "the DLL stayed loaded after its last thread ended"; break;
        default: meaning = "the host crashed or failed otherwise"; break;
    }
    EXPECT_EQ(exitCode, static_cast<unsigned long>(kHostFine)) << meaning;
}

// ---- across processes ----

// args: key path below HKLM, ready event, written event, expected Render ids, expected Capture ids.
std::set<int> ParseIds(const std::wstring& text) {
    std::set<int> ids;
    std::wistringstream in(text);
    int id;
    while (in >> id) ids.insert(id);
    return ids;
}

std::string FormatIds(const std::set<int>& ids) {
    std::string out;
    for (int id : ids) out += std::to_string(id) + " ";
    return out;
}

void Print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

QV_CHILD(store_registering_process) {
    if (args.size() < 5) return 90;
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, args[0].c_str(), 0, kOpenRights, key.put()) != ERROR_SUCCESS) return 91;
    UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, args[1].c_str()));
    UniqueHandle written(OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str()));
    if (!ready || !written) return 92;
    const std::set<int> expectedRender = ParseIds(args[3]);
    const std::set<int> expectedCapture = ParseIds(args[4]);

    // As Register does: reset the flags, start the watcher, then consume what the fresh bank flags.
    CQuorvelSettingsIOBaseRegistry registering(key.get());
    registering.ResetModifiedFlags();
    registering.StartChangeWatcher();
    if (!registering.HasChangeWatcher()) return 93;
    Consume(registering, kQvSetD_Render);
    Consume(registering, kQvSetD_Capture);
    SetEvent(ready.get());
    if (WaitForSingleObject(written.get(), kWaitMs) != WAIT_OBJECT_0) return 94;

    std::set<int> render, capture;
    const bool all = WaitFor([&] {
        for (int s : Consume(registering, kQvSetD_Render)) render.insert(s);
        for (int s : Consume(registering, kQvSetD_Capture)) capture.insert(s);
        return render == expectedRender && capture == expectedCapture;
    });
    Print("render: " + FormatIds(render) + "\ncapture: " + FormatIds(capture) + "\n");
    registering.StopChangeWatcher();
    return all ? 0 : 1;
}

struct ChildRun {
    DWORD exitCode = 0xdeadbeef;
    std::string output;
};

TEST_F(ChangeWatcherTest, AnotherProcessSeesTheWritesThroughFindFirstModified) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring readyName = L"Local\\QvStoreTestReady" + suffix;
    const std::wstring writtenName = L"Local\\QvStoreTestWritten" + suffix;
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    UniqueHandle written(CreateEventW(nullptr, TRUE, FALSE, writtenName.c_str()));
    ASSERT_TRUE(ready && written);

    std::wstring render, capture;
    for (int s : kWrittenRender) render += std::to_wstring(s) + L" ";
    for (int s : kWrittenCapture) capture += std::to_wstring(s) + L" ";

    // The child's stdout comes back through a pipe; its output is small, so it never blocks.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 1 << 16));
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine =
        qvtest::ChildCommandLine(L"store_registering_process", {kScratchPath, readyName, writtenName, render, capture});
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(qvtest::StartProcess(commandLine, true, 0, startup, process));
    UniqueHandle child(process.hProcess);
    UniqueHandle childThread(process.hThread);
    writeEnd.reset();

    const HANDLE readyOrGone[2] = {ready.get(), child.get()};
    const DWORD waited = WaitForMultipleObjects(2, readyOrGone, FALSE, 30000);
    if (waited == WAIT_OBJECT_0) {
        WriteSettings(writerKey_.get());
        SetEvent(written.get());
    }
    ChildRun run;
    if (WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(child.get(), 99);  // our own child, by its handle
        WaitForSingleObject(child.get(), 5000);
    }
    GetExitCodeProcess(child.get(), &run.exitCode);
    char buffer[4096];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available &&
           ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) && got)
        run.output.append(buffer, got);

    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child never got ready; exit code " << run.exitCode;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("render: " + FormatIds(kWrittenRender)), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("capture: " + FormatIds(kWrittenCapture)), std::string::npos) << run.output;
    // Reading each setting consumed its flag in the key.
    EXPECT_EQ(QueryRaw(Scratch(), L"ModifiedRender").bytes, FlagBytes({}));
    EXPECT_EQ(QueryRaw(Scratch(), L"ModifiedCapture").bytes, FlagBytes({}));
    EXPECT_EQ(QueryRaw(Scratch(), L"ModifiedMonitor").bytes, FlagBytes({kQvSet_SourceAudioMask}));
}

}  // namespace
