// Processes killed in the middle of their work: a registering process while it writes, a
// client in the middle of a batch, a writer of a settings file in the middle of a save.
// Every key and file is afterwards the old or the new value, never a mixture, and the
// component keeps working for everybody else.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "model/handles.h"
#include "files/qsx.h"
#include "reliability_support.h"
#include "store/change_flags.h"
#include "store/stream_store.h"
#include "tests/support/child.h"
#include "tests/support/com_client.h"
#include "tests/support/process.h"

namespace reliabilitytest {
namespace {

using Stream = CQuorvelSettingsStreamRegistry;

constexpr unsigned kKilledStream = 0x5200;
constexpr EQuorvelSetting kArraySetting = kQvSet_PulsegridBloc1BiquadCoef;
constexpr EQuorvelSetting kTextSetting = kQvSet_StreamApplicationName;
constexpr DWORD kReadyTimeoutMs = 60000;

// Iteration i writes an array and a text made of i: of one length throughout, or (varying)
// of two lengths in turn.
std::vector<float> ArrayOf(int i, bool varying) {
    return std::vector<float>(varying ? (i % 2 ? 5 : 2) : 3, static_cast<float>(i));
}
std::wstring TextOf(int i, bool varying) {
    wchar_t fixed[32];
    _snwprintf(fixed, 32, L"iteration %08d", i);
    fixed[31] = L'\0';
    if (!varying) return fixed;
    return (i % 2 ? L"long text of iteration " : L"it ") + std::to_wstring(i);
}

bool WaitFor(qvtest::ChildProcess& child, const char* word, DWORD timeoutMs = kReadyTimeoutMs) {
    return child.WaitForOutput([word](const std::string& o) { return o.find(word) != std::string::npos; }, timeoutMs);
}

// Registers a stream and rewrites a scalar, an array and a text in it until it is killed;
// argument "varying": arrays and texts change length.
QV_CHILD(registering_writer) {
    const bool varying = !args.empty() && args[0] == L"varying";
    Stream stream;
    if (stream.Register(kKilledStream, kQvSetD_Render, nullptr) != kResult_NoError) return 3;
    const EQuorvelSetting scalar = RenderControlLongs().at(0);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < 10000000; ++i) {  // bounded: the test kills it long before
        stream.WriteLong(scalar, i);
        std::vector<float> a = ArrayOf(i, varying);
        stream.WriteFloatArray(kArraySetting, FloatArray{a.data(), a.size()});
        std::wstring t = TextOf(i, varying);
        stream.WriteString(kTextSetting, TcharArray{t.data(), t.size()});
    }
    return 0;
}

// What a stream key holds, read the way a client reads it. Empty when consistent.
std::string CheckStreamKey(Stream& client, bool varying) {
    long scalar = -1;
    if (client.ReadLong(RenderControlLongs().at(0), scalar, kUnusedReadFlag) != kResult_NoError)
        return "scalar unreadable";
    // Read as clients do: ask for the length, make room, and ask again while told 18.
    FloatArray probe{nullptr, 0};
    EResult r = client.ReadFloatArray(kArraySetting, probe);
    if (r != kResult_OutOfBounds) return "array length unreadable: " + std::to_string(r);
    std::vector<float> a;
    FloatArray got{nullptr, probe.count};
    for (int attempt = 0; attempt < 2; ++attempt) {
        a.assign(static_cast<size_t>(got.count), 0.0f);
        got = FloatArray{a.data(), a.size()};
        if ((r = client.ReadFloatArray(kArraySetting, got)) != kResult_OutOfBounds) break;
    }
    if (r != kResult_NoError) return "array unreadable: " + std::to_string(r);
    a.resize(got.count);
    if (a.empty() || a != ArrayOf(static_cast<int>(a[0]), varying)) {
        std::string s = "torn array:";
        for (float f : a) s += " " + std::to_string(f);
        return s;
    }
    TcharArray tprobe{nullptr, 0};
    if (client.ReadString(kTextSetting, tprobe) != kResult_OutOfBounds) return "text length unreadable";
    std::wstring t;
    TcharArray tgot{nullptr, tprobe.count};
    for (int attempt = 0; attempt < 2; ++attempt) {
        t.assign(static_cast<size_t>(tgot.count) + 1, L'\0');
        tgot = TcharArray{t.data(), t.size() - 1};
        if ((r = client.ReadString(kTextSetting, tgot)) != kResult_OutOfBounds) break;
    }
    if (r != kResult_NoError) return "text unreadable";
    t.resize(tgot.count);
    const size_t digits = t.find_last_of(L' ');
    if (digits == std::wstring::npos || t != TextOf(std::stoi(t.substr(digits + 1)), varying)) return "torn text: " + Narrow(t);
    for (const wchar_t* name : {kModifiedRenderValue, kModifiedCaptureValue}) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(client.InstanceKey(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_BINARY || size != kFlagValueBytes)
            return "flag value " + Narrow(name) + " damaged";
    }
    return {};
}

void KillRegisteringWriters(bool varying) {
    std::mt19937 random(7001);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qvtest::ChildProcess writer;
        ASSERT_TRUE(writer.Start(qvtest::ChildCommandLine(L"registering_writer", {varying ? L"varying" : L"fixed"})));
        ASSERT_TRUE(WaitFor(writer, "ready")) << writer.err();
        Sleep(20 + random() % 200);
        const qvtest::ProcessResult ended = writer.Finish(0);  // TerminateProcess by its handle
        EXPECT_TRUE(ended.timedOut) << "the writer ended by itself: " << ended.exitCode;

        Stream client;
        ASSERT_EQ(client.OpenStream(kKilledStream), kResult_NoError);
        EXPECT_EQ(CheckStreamKey(client, varying), "");
        // The client keeps working on the orphaned key.
        EXPECT_EQ(client.WriteLong(RenderControlLongs().at(0), 42), kResult_NoError);
        long back = 0;
        EXPECT_EQ(client.ReadLong(RenderControlLongs().at(0), back, kUnusedReadFlag), kResult_NoError);
        EXPECT_EQ(back, 42);
    }
    // A new registering process takes the number over and works.
    Stream again;
    ASSERT_EQ(again.Register(kKilledStream, kQvSetD_Render, nullptr), kResult_NoError);
    EXPECT_EQ(again.WriteLong(RenderControlLongs().at(0), 7), kResult_NoError);
    EXPECT_EQ(again.Unregister(), kResult_NoError);
}

TEST_F(ReliabilityTest, ARegisteringProcessKilledWhileWritingLeavesNoTornValue) { KillRegisteringWriters(false); }

// An array or text is two registry values, "<name>Count" and the data, written one after the
// other; a writer killed between the two leaves them from different writes, and readers then
// take the data's own length, so they still read one whole value.
TEST_F(ReliabilityTest, AWriterKilledBetweenCountAndDataLeavesNoTornValue) { KillRegisteringWriters(true); }

// ---- a client killed in the middle of a batch ----------------------------------------

QV_CHILD(batch_client) {
    QuorvelSettings::ComApartment com;
    IQuorvelSettingsCOMCtrl* raw = nullptr;
    if (FAILED(qvtest::CreateRegisteredControl(&raw))) return 3;
    if (FAILED(raw->BeginBatchWrite())) return 4;
    std::printf("in batch\n");
    std::fflush(stdout);
    for (int i = 0; i < 10000000; ++i) raw->SetFloatSetting(kQvSet_GainDBCenter, static_cast<float>(i % 18));
    raw->Release();
    return 0;
}

std::optional<DWORD> StreamDword(unsigned number, EQuorvelSetting s) {
    UniqueHkey key = OpenUnderRoot(std::wstring(kVisibleInstancesKey) + L"\\" + std::to_wstring(number));
    DWORD value = 0, size = sizeof(value), type = 0;
    if (!key || RegQueryValueExW(key.get(), kCatalogue[s].name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) != ERROR_SUCCESS || type != REG_DWORD || size != 4)
        return std::nullopt;
    return value;
}

TEST_F(ReliabilityTest, AClientKilledInABatchLeavesTheNextBatchInCharge) {
    ASSERT_TRUE(qvtest::RegisterComponentDll());
    constexpr unsigned number = 0x5300;
    Stream stream;
    ASSERT_EQ(stream.Register(number, kQvSetD_Render, nullptr), kResult_NoError);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qvtest::ChildProcess client;
        ASSERT_TRUE(client.Start(qvtest::ChildCommandLine(L"batch_client")));
        ASSERT_TRUE(WaitFor(client, "in batch")) << client.err();
        Sleep(100 + 50 * round);
        EXPECT_TRUE(client.Finish(0).timedOut);  // killed in the middle of its writes
        EXPECT_EQ(StreamDword(number, kQvSet_RenderBatchWriteState), 1u);
        EXPECT_EQ(StreamDword(number, kQvSet_CaptureBatchWriteState), 1u);
        float gain = -1;
        EXPECT_EQ(stream.ReadFloat(kQvSet_GainDBCenter, gain, kUnusedReadFlag), kResult_NoError);
        EXPECT_TRUE(gain >= 0 && gain < 18 && gain == static_cast<int>(gain)) << gain;

        // Another client's batch clears the states, and the control works.
        QuorvelSettings::ComApartment com;
        IQuorvelSettingsCOMCtrl* ctl = nullptr;
        ASSERT_EQ(qvtest::CreateRegisteredControl(&ctl), S_OK);
        EXPECT_EQ(ctl->BeginBatchWrite(), S_OK);
        EXPECT_EQ(ctl->SetFloatSetting(kQvSet_GainDBCenter, 3.5f), S_OK);
        EXPECT_EQ(ctl->EndBatchWrite(), S_OK);
        EXPECT_EQ(StreamDword(number, kQvSet_RenderBatchWriteState), 0u);
        EXPECT_EQ(StreamDword(number, kQvSet_CaptureBatchWriteState), 0u);
        float back = 0;
        EXPECT_EQ(ctl->GetFloatSetting(kQvSet_GainDBCenter, &back), S_OK);
        EXPECT_EQ(back, 3.5f);
        ctl->Release();
    }
    EXPECT_EQ(stream.Unregister(), kResult_NoError);
}

// ---- a settings file whose writer is killed in the middle of a save ------------------

std::wstring ScratchFile(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qv-reliability-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name;
}

// Every supported setting changed, the LongInt ones and GainDBCenter to generation `g`.
void FillBank(CSettingsBank& bank, int g) {
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = bank.Traits(i);
        if (!t.supported) continue;
        const auto s = static_cast<EQuorvelSetting>(i);
        if (t.type == kQvSetT_LongInt) {
            long v = g;
            bank.RWOperation(s, v, true);
        } else if (t.type == kQvSetT_Float) {
            float v = static_cast<float>(g);
            bank.RWOperation(s, v, true);
        }
    }
}

constexpr int kGenerations = 15;  // the saver cycles through 1..15

SettingSelection Everything() {
    SettingSelection all;
    all.set();
    return all;
}

QV_CHILD(file_saver) {
    if (args.empty()) return 2;
    std::printf("saving\n");
    std::fflush(stdout);
    for (int k = 0; k < 10000000; ++k) {
        CSettingsBank bank;
        FillBank(bank, 1 + k % kGenerations);
        if (SaveQsxFile(bank, args[0].c_str(), Everything()) != kResult_NoError) return 3;
    }
    return 0;
}

// The document of a bank as the writer prints it; empty on failure.
std::string DocumentOf(const CSettingsBank& bank) {
    HeapBlock<char> text;
    if (WriteQsxDocument(bank, Everything(), text) != kResult_NoError) return {};
    return text.get();
}

// What a reader makes of a saved generation g (values clamped to their ranges,
// NonTransferable settings left out), as a document.
std::string ReadBackOf(int g) {
    static std::map<int, std::string> known;
    if (const auto it = known.find(g); it != known.end()) return it->second;
    const std::wstring path = ScratchFile(L"reference.qsx");
    CSettingsBank bank;
    FillBank(bank, g);
    CSettingsBank back;
    std::string document;
    if (SaveQsxFile(bank, path.c_str(), Everything()) == kResult_NoError &&
        ReadQsxFile(path.c_str(), Everything(), back) == kResult_NoError)
        document = DocumentOf(back);
    DeleteFileW(path.c_str());
    return known[g] = document;
}

// The one generation the file holds whole, or -1 (unreadable, or a mixture).
int GenerationOf(const std::wstring& path) {
    CSettingsBank bank;
    const EResult r = ReadQsxFile(path.c_str(), Everything(), bank);
    if (r != kResult_NoError) return -1;
    const std::string document = DocumentOf(bank);
    for (int g : {0, 99})
        if (document == ReadBackOf(g)) return g;
    for (int g = 1; g <= kGenerations; ++g)
        if (document == ReadBackOf(g)) return g;
    return -1;
}

TEST_F(ReliabilityTest, ASaveKilledHalfwayLeavesTheOldOrTheNewFile) {
    ASSERT_NE(ReadBackOf(1), ReadBackOf(2));
    const std::wstring path = ScratchFile(L"killed-save.qsx");
    {
        CSettingsBank bank;
        FillBank(bank, 0);
        ASSERT_EQ(SaveQsxFile(bank, path.c_str(), Everything()), kResult_NoError);
    }
    std::mt19937 random(7003);
    int last = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qvtest::ChildProcess saver;
        ASSERT_TRUE(saver.Start(qvtest::ChildCommandLine(L"file_saver", {path})));
        ASSERT_TRUE(WaitFor(saver, "saving")) << saver.err();
        Sleep(30 + random() % 300);
        EXPECT_TRUE(saver.Finish(0).timedOut);
        const int generation = GenerationOf(path);
        EXPECT_GE(generation, 0) << "the file is damaged or mixed";
        last = generation;
    }
    // The next save works and leaves the target alone in its folder.
    CSettingsBank bank;
    FillBank(bank, 99);
    EXPECT_EQ(SaveQsxFile(bank, path.c_str(), Everything()), kResult_NoError);
    EXPECT_EQ(GenerationOf(path), 99);
    std::printf("[ figures  ] last generation seen after a kill: %d\n", last);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (const std::wstring& n : names) DeleteFileW((folder + L"\\" + n).c_str());
    RemoveDirectoryW(folder.c_str());
    // Beside the target only temporary files of killed saves (removed by a save once stale).
    for (const std::wstring& n : names) {
        const bool temporary = n.size() > 7 && n.compare(n.size() - 7, 7, L".qsxtmp") == 0 &&
                               n.compare(0, 16, L"killed-save.qsx.") == 0;
        EXPECT_TRUE(n == L"killed-save.qsx" || temporary) << Narrow(n);
    }
    std::printf("[ figures  ] temporary files left by %d killed saves: %zu\n", 10, names.size() - 1);
}

}  // namespace
}  // namespace reliabilitytest
