// Coherence of the per-process caches between processes: a read that starts after a write
// returned, in any process, answers that write or a later one. Two processes hand a turn over
// a pipe: one writes through its control and says so, the other reads and checks. The reading
// side reads either through a control or through a store of this executable whose key
// notifications are off, so that only the shared counters can keep it coherent (the
// notifications would otherwise hide a missing bump, given time). Writers that do not bump the
// counters (a registry editor, a process killed between its registry write and its bump) are
// seen within a bound.
//
// QV_TEST_GENERATION_SLOTS=N makes this process create the shared table with N slots before any
// control exists; the controls and the children then open that table (the coherence_16_slots
// entry runs the suite so, where every key shares a slot with others).
#include <windows.h>

#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "store/change_flags.h"
#include "store/generation_table.h"
#include "store/profile_store.h"
#include "tests/support/child.h"
#include "tests/support/com_client.h"

using Microsoft::WRL::ComPtr;

namespace reliabilitytest {
namespace {

constexpr EQuorvelSetting kScalar = kQvSet_SourceGainDB;              // Render Control: flagged
constexpr EQuorvelSetting kArray = kQvSet_PulsegridGainBiquadCoef;     // 24 floats, Render Control
constexpr LONG kArrayLength = 24;

int Rounds(int otherwise) {
    const char* text = std::getenv("QV_TEST_COHERENCE_ROUNDS");
    return text ? std::atoi(text) : otherwise;
}

// The reading side: a control, or the global profile's store with no key notifications.
class Reader {
public:
    explicit Reader(bool strict) {
        if (!strict) {
            control_ = NewControlForReading();
            return;
        }
        cache_testing::DisableKeyWatches();
        profile_ = std::make_unique<CQuorvelSettingsAppProfilRegistry>();
        if (profile_->OpenOrCreateProfile(nullptr) != kResult_NoError) profile_.reset();
    }
    bool Ready() const { return control_ || profile_; }
    long Read(bool array);

private:
    static ComPtr<IQuorvelSettingsCOMCtrl> NewControlForReading();
    ComPtr<IQuorvelSettingsCOMCtrl> control_;
    std::unique_ptr<CQuorvelSettingsAppProfilRegistry> profile_;
};

// Lines over anonymous pipes, read through a buffer of their own (one byte per ReadFile would
// make every line a dozen round trips).
class LineReader {
public:
    explicit LineReader(HANDLE pipe) : pipe_(pipe) {}
    bool Read(std::string& line) {
        line.clear();
        for (;;) {
            const size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[512];
            DWORD got = 0;
            if (!ReadFile(pipe_, chunk, sizeof(chunk), &got, nullptr) || got == 0) return false;
            buffer_.append(chunk, got);
        }
    }

private:
    HANDLE pipe_;
    std::string buffer_;
    size_t start_ = 0;
};

bool WriteLine(HANDLE pipe, const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// This executable as a child, with its standard input and output on pipes.
class Peer {
public:
    bool Start(const std::wstring& commandLine) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr, ourIn = nullptr, ourOut = nullptr;
        if (!CreatePipe(&childIn, &ourOut, &inherit, 0)) return false;
        if (!CreatePipe(&ourIn, &childOut, &inherit, 0)) return false;
        toChild_.reset(ourOut);
        fromChild_.reset(ourIn);
        UniqueHandle a(childIn), b(childOut);
        SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        std::wstring line = commandLine;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        reader_ = std::make_unique<LineReader>(fromChild_.get());
        return true;
    }
    bool Send(const std::string& line) { return WriteLine(toChild_.get(), line); }
    bool Receive(std::string& line) { return reader_->Read(line); }
    DWORD Finish() {
        toChild_.reset();  // end of input: the child ends
        DWORD code = 0xdead;
        if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 0xdead);
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    HANDLE Process() const { return process_.get(); }

private:
    UniqueHandle toChild_, fromChild_, process_;
    std::unique_ptr<LineReader> reader_;
};

void ApplyForcedSlots() {
    if (const char* text = std::getenv("QV_TEST_GENERATION_SLOTS")) {
        generation_testing::ForceSlots(static_cast<unsigned>(std::atoi(text)));
        GenerationTable::Shared();  // created now, before any control: they all open this one
    }
}

ComPtr<IQuorvelSettingsCOMCtrl> NewControl() {
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    if (FAILED(qvtest::CreateRegisteredControl(control.GetAddressOf()))) return nullptr;
    return control;
}

// One value: the scalar, or every element of the array.
HRESULT WriteValue(IQuorvelSettingsCOMCtrl* control, bool array, long v) {
    if (!array) return control->SetFloatSetting(kScalar, static_cast<float>(v));
    FltArray in{SafeArrayCreateVector(VT_R4, 0, kArrayLength), kArrayLength};
    float* data = nullptr;
    SafeArrayAccessData(in.afArray, reinterpret_cast<void**>(&data));
    for (LONG i = 0; i < kArrayLength; ++i) data[i] = static_cast<float>(v + i);
    SafeArrayUnaccessData(in.afArray);
    const HRESULT hr = control->SetFltArraySetting(kArray, in);
    SafeArrayDestroy(in.afArray);
    return hr;
}

// The value read, or -1 when the array is not one whole written value.
long ReadValue(IQuorvelSettingsCOMCtrl* control, bool array) {
    if (!array) {
        float f = -1;
        return SUCCEEDED(control->GetFloatSetting(kScalar, &f)) ? static_cast<long>(f) : -2;
    }
    FltArray out{SafeArrayCreateVector(VT_R4, 0, kArrayLength), kArrayLength};
    long v = -2;
    if (SUCCEEDED(control->GetFltArraySetting(kArray, &out)) && out.nCount == kArrayLength) {
        float* data = nullptr;
        SafeArrayAccessData(out.afArray, reinterpret_cast<void**>(&data));
        v = static_cast<long>(data[0]);
        for (LONG i = 1; i < kArrayLength; ++i)
            if (data[i] != static_cast<float>(v + i)) v = -1;
        SafeArrayUnaccessData(out.afArray);
    }
    SafeArrayDestroy(out.afArray);
    return v;
}

ComPtr<IQuorvelSettingsCOMCtrl> Reader::NewControlForReading() { return NewControl(); }

long Reader::Read(bool array) {
    if (control_) return ReadValue(control_.Get(), array);
    if (!array) {
        float f = -1;
        return profile_->ReadFloat(kScalar, f, kUnusedReadFlag) == kResult_NoError ? static_cast<long>(f) : -2;
    }
    float data[kArrayLength] = {};
    FloatArray container{data, kArrayLength};
    if (profile_->ReadFloatArray(kArray, container) != kResult_NoError || container.count != kArrayLength) return -2;
    const long v = static_cast<long>(data[0]);
    for (LONG i = 1; i < kArrayLength; ++i)
        if (data[i] != static_cast<float>(v + i)) return -1;
    return v;
}

// turns reader|writer scalar|array [strict]: "v" on input; the writer writes v through a
// control and answers "done", the reader reads twice (the second read finds the cache as the
// first left it) and answers "ok", or what it read when either read is older than v.
QV_CHILD(turns) {
    if (args.size() < 2) return 2;
    ApplyForcedSlots();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool writer = args[0] == L"writer";
    const bool array = args[1] == L"array";
    const bool strict = args.size() > 2 && args[2] == L"strict";
    int code = 0;
    {
        ComPtr<IQuorvelSettingsCOMCtrl> control = writer ? NewControl() : nullptr;
        Reader reader(strict);
        if (writer ? !control : !reader.Ready()) return 3;
        LineReader in(GetStdHandle(STD_INPUT_HANDLE));
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        WriteLine(out, "ready");
        std::string line;
        while (in.Read(line)) {
            const long v = std::atol(line.c_str());
            if (writer) {
                WriteLine(out, SUCCEEDED(WriteValue(control.Get(), array, v)) ? "done" : "failed");
                continue;
            }
            const long first = reader.Read(array);
            const long second = reader.Read(array);
            WriteLine(out, first >= v && second >= v ? std::string("ok")
                                                    : "stale " + std::to_string(first) + " " + std::to_string(second));
        }
    }
    CoUninitialize();
    return code;
}

class Coherence : public ReliabilityTest {
protected:
    static void SetUpTestSuite() {
        ApplyForcedSlots();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(qvtest::RegisterComponentDll());
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    // Turns between this process and a child, which plays the other role; no read may be
    // older than the write before it.
    void HandTurns(bool childWrites, bool array, bool strict, int rounds) {
        ComPtr<IQuorvelSettingsCOMCtrl> control = childWrites ? nullptr : NewControl();
        std::unique_ptr<Reader> reader = childWrites ? std::make_unique<Reader>(strict) : nullptr;
        ASSERT_TRUE(childWrites ? reader->Ready() : static_cast<bool>(control));
        Peer peer;
        ASSERT_TRUE(peer.Start(qvtest::ChildCommandLine(
            L"turns", {childWrites ? L"writer" : L"reader", array ? L"array" : L"scalar", strict ? L"strict" : L"com"})));
        std::string line;
        ASSERT_TRUE(peer.Receive(line));
        ASSERT_EQ("ready", line);
        int stale = 0;
        std::string firstStale;
        for (int round = 1; round <= rounds; ++round) {
            if (childWrites) {
                ASSERT_TRUE(peer.Send(std::to_string(round)));
                ASSERT_TRUE(peer.Receive(line));
                ASSERT_EQ("done", line) << "round " << round;
                const long first = reader->Read(array);
                const long second = reader->Read(array);
                if (first < round || second < round) {
                    if (!stale++) firstStale = std::to_string(first) + " " + std::to_string(second);
                }
            } else {
                ASSERT_EQ(S_OK, WriteValue(control.Get(), array, round));
                ASSERT_TRUE(peer.Send(std::to_string(round)));
                ASSERT_TRUE(peer.Receive(line));
                if (line != "ok" && !stale++) firstStale = line;
            }
        }
        EXPECT_EQ(0, stale) << "of " << rounds << " rounds; the first: " << firstStale;
        EXPECT_EQ(0u, peer.Finish());
    }
};

TEST_F(Coherence, TheTableIsTheSizeAsked) {
    GenerationTable* table = GenerationTable::Shared();
    ASSERT_NE(nullptr, table) << "no shared table: every read goes to the registry";
    const char* forced = std::getenv("QV_TEST_GENERATION_SLOTS");
    EXPECT_EQ(forced ? static_cast<unsigned>(std::atoi(forced)) : GenerationTable::kDefaultSlots, table->Slots());
}

// The counters alone: 100,000 turns each way, scalar and array.
TEST_F(Coherence, CountersAloneAnotherProcessReadsEveryScalarWrite) { HandTurns(false, false, true, Rounds(100000)); }
TEST_F(Coherence, CountersAloneThisProcessReadsEveryScalarWriteOfAnother) { HandTurns(true, false, true, Rounds(100000)); }
TEST_F(Coherence, CountersAloneAnotherProcessReadsEveryArrayWrite) { HandTurns(false, true, true, Rounds(100000)); }
TEST_F(Coherence, CountersAloneThisProcessReadsEveryArrayWriteOfAnother) { HandTurns(true, true, true, Rounds(100000)); }
// Through two controls, as clients see it.
TEST_F(Coherence, ControlsAnotherProcessReadsEveryScalarWrite) { HandTurns(false, false, false, Rounds(20000)); }
TEST_F(Coherence, ControlsThisProcessReadsEveryArrayWriteOfAnother) { HandTurns(true, true, false, Rounds(20000)); }

// ---- writers that do not bump -------------------------------------------------------------

constexpr DWORD kForeignBoundMs = 2000;  // a liveness bound; the bench measures the real one

// Reads until the control answers `want`; the milliseconds it took, or -1 past the bound.
long WaitUntilRead(IQuorvelSettingsCOMCtrl* control, long want) {
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < kForeignBoundMs) {
        if (ReadValue(control, false) == want) return static_cast<long>(GetTickCount64() - start);
        Sleep(1);
    }
    return -1;
}

std::wstring GlobalProfilePath() { return std::wstring(RootKeyPath()) + L"\\" + kGlobalProfileKey; }

// A registry editor's write, from a process that has never heard of the component.
TEST_F(Coherence, ARegistryEditorsWriteIsSeen) {
    ComPtr<IQuorvelSettingsCOMCtrl> control = NewControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(S_OK, WriteValue(control.Get(), false, 5));
    ASSERT_EQ(5, ReadValue(control.Get(), false));  // cached now
    float seven = -7.0f;
    DWORD bits;
    std::memcpy(&bits, &seven, 4);
    unsigned long code = 1;
    const std::wstring command = L"reg.exe add \"HKLM\\" + GlobalProfilePath() + L"\" /v " + kCatalogue[kScalar].name +
                                 L" /t REG_DWORD /d " + std::to_wstring(bits) + L" /f";
    ASSERT_TRUE(qvtest::RunProcess(command, 60000, code));
    ASSERT_EQ(0u, code);
    EXPECT_GE(WaitUntilRead(control.Get(), -7), 0) << "not seen within " << kForeignBoundMs << " ms";
}

// A foreign write to a value the control cached but has not read since: the looks after the
// control's own writes compared only what it went on reading, so only the next read of the
// value itself can find the change. Once alone, at the end of a burst of writes (a key
// changing faster than it is looked at), and amid writes of the control's own (whose echoes
// its watch holds off).
TEST_F(Coherence, AForeignWriteToAValueNotReadSinceIsSeen) {
    const struct {
        const char* name;
        int writes;
        bool amidOwnWrites;
    } cases[] = {{"one write", 1, false}, {"a burst of writes", 40, false}, {"amid writes of its own", 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IQuorvelSettingsCOMCtrl> control = NewControl();
        ASSERT_TRUE(control);
        ASSERT_EQ(S_OK, WriteValue(control.Get(), false, 5));
        ASSERT_EQ(5, ReadValue(control.Get(), false));
        for (long round = 0; round < 4; ++round) {  // each write is heard, and looked at, after a while
            ASSERT_EQ(S_OK, WriteValue(control.Get(), true, 100 + round));
            ASSERT_EQ(100 + round, ReadValue(control.Get(), true));
            Sleep(30);
        }
        UniqueHkey key = OpenUnderRoot(kGlobalProfileKey);
        ASSERT_TRUE(key);
        for (int i = c.writes; i > 0; --i) {
            const float value = static_cast<float>(-i);
            DWORD bits;
            std::memcpy(&bits, &value, 4);
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), kCatalogue[kScalar].name, 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&bits), 4));
            if (c.amidOwnWrites) {
                ASSERT_EQ(S_OK, WriteValue(control.Get(), true, 200 + i));
            }
        }
        EXPECT_GE(WaitUntilRead(control.Get(), -1), 0) << "not seen within " << kForeignBoundMs << " ms";
        EXPECT_EQ(c.amidOwnWrites ? 201 : 103, ReadValue(control.Get(), true));
    }
}

// kill_after_store VALUE: writes VALUE through a profile store and ends itself after the
// registry write, before the bump.
void EndHere(flag_testing::Point point) {
    if (point == flag_testing::Point::CacheWroteValue) TerminateProcess(GetCurrentProcess(), 9);
}
QV_CHILD(kill_after_store) {
    if (args.empty()) return 2;
    CQuorvelSettingsAppProfilRegistry profile;
    if (profile.OpenOrCreateProfile(nullptr) != kResult_NoError) return 3;
    flag_testing::SetHook(EndHere);
    profile.WriteFloat(kScalar, static_cast<float>(std::wcstol(args[0].c_str(), nullptr, 10)));
    return 4;  // not reached
}

TEST_F(Coherence, AWriterKilledBeforeItsBumpIsSeen) {
    ComPtr<IQuorvelSettingsCOMCtrl> control = NewControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(S_OK, WriteValue(control.Get(), false, 5));
    const GenerationTable::Counter* counter = nullptr;
    {
        UniqueHkey key = OpenUnderRoot(kGlobalProfileKey);
        ASSERT_TRUE(key);
        counter = GenerationTable::Shared()->CounterOf(key.get());
    }
    // The control's entry must be valid when the writer dies, or no look needs to bump: with
    // few slots another key's bump can share the counter and void it. A read that leaves the
    // counter where it found it has left an entry stamped with that counter.
    uint64_t before = 0;
    bool settled = false;
    for (int tries = 0; tries < 100 && !settled; ++tries) {
        before = GenerationTable::Read(counter);
        ASSERT_EQ(5, ReadValue(control.Get(), false));
        settled = GenerationTable::Read(counter) == before;
    }
    ASSERT_TRUE(settled) << "the counter never stood still";
    unsigned long code = 0;
    ASSERT_TRUE(qvtest::RunProcess(qvtest::ChildCommandLine(L"kill_after_store", {L"11"}), 60000, code));
    ASSERT_EQ(9u, code) << "the writer did not end between its write and its bump";
    EXPECT_GE(WaitUntilRead(control.Get(), 11), 0) << "not seen within " << kForeignBoundMs << " ms";
    EXPECT_GT(GenerationTable::Read(counter), before);  // the notification thread bumped for it
}

}  // namespace
}  // namespace reliabilitytest
