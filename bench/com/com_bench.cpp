// The control through its COM vtable, created from the registered DLL, against the raw
// registry calls each operation cannot avoid, measured in the same run.
//
//   com_bench reads  [benchmark flags]   typed reads from the global and an application profile
//   com_bench writes [benchmark flags]   typed writes with 0..512 stream instances of another process
//   com_bench propagation                a client's write until the registering process sees it
//   com_bench memory                     working-set and private-byte growth per instance and control
//   com_bench contention                 4 writing client processes while 8 streams follow
//   com_bench foreign                    a raw registry write until a cached reader answers it
//   com_bench journal                    another process's write until its journal entry is read
//
// The last three print "QVBENCH {json}" lines; the first two write the benchmark library's
// JSON (--benchmark_out). Child modes of the same program (--streams, --follower, --writer)
// are the other processes.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <benchmark/benchmark.h>

#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/com/bench_support.h"
#include "model/bank.h"
#include "model/catalogue.h"
#include "store/journal.h"
#include "store/policy.h"
#include "store/registry_layout.h"
#include "store/stream_store.h"
#include "tests/support/com_client.h"

using Microsoft::WRL::ComPtr;
using namespace QuorvelSettings;
using namespace qvbench;

namespace {

constexpr const wchar_t* kApp = L"benchapp.exe";
constexpr EQuorvelSetting kFloat = kQvSet_SourceGainDB;                // Render, Control: ModifiedRender
constexpr EQuorvelSetting kGlobalOnly = kQvSet_QuorvelDeviceId;         // Render, Control, globalOnly
constexpr EQuorvelSetting kFloats = kQvSet_PulsegridGainBiquadCoef;     // float array, Render, Control
constexpr const wchar_t* kFlag = L"ModifiedRender";

DWORD Bits(float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
}

// ---- the clients -------------------------------------------------------------------------

ComPtr<IQuorvelSettingsCOMCtrl> NewControl(const wchar_t* application) {
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    if (FAILED(qvtest::CreateRegisteredControl(control.GetAddressOf()))) {
        std::fprintf(stderr, "com_bench: cannot create the control\n");
        ExitProcess(3);
    }
    if (application) {
        BSTR name = SysAllocString(application);
        control->SetApplicationContext(name);
        SysFreeString(name);
    }
    return control;
}

struct Clients {
    ComPtr<IQuorvelSettingsCOMCtrl> global = NewControl(nullptr);
    ComPtr<IQuorvelSettingsCOMCtrl> app = NewControl(kApp);
};
Clients& TheClients() {
    static Clients* clients = new Clients;  // released by ExitProcess; COM may be gone at static destruction
    return *clients;
}

void CleanTree() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, RootPath().c_str()); }

// ---- the process that registers stream instances ------------------------------------------

// --streams APP|-: registers instances on "grow N" until N are registered, answers "ok N";
// "quit" (or end of input) unregisters them all.
int StreamsChild(const std::wstring& application) {
    std::vector<std::unique_ptr<CQuorvelSettingsStreamRegistry>> streams;
    const unsigned base = (GetTickCount() & 0x3fffffffu) + 100;
    std::string line;
    while (ReadStdinLine(line)) {
        if (line.rfind("grow ", 0) == 0) {
            const size_t want = std::stoul(line.substr(5));
            while (streams.size() < want) {
                auto s = std::make_unique<CQuorvelSettingsStreamRegistry>();
                s->Register(base + static_cast<unsigned>(streams.size()), kQvSetD_Render,
                            application == L"-" ? nullptr : application.c_str());
                streams.push_back(std::move(s));
            }
            WriteStdoutLine("ok " + std::to_string(streams.size()));
        } else if (line == "quit") {
            break;
        }
    }
    for (auto& s : streams) s->Unregister();
    return 0;
}

class Streams {
public:
    explicit Streams(const wchar_t* application) : application_(application ? application : L"-") {}
    bool Grow(size_t n) {
        if (!started_) {
            started_ = child_.Start(L"\"" + SelfPath() + L"\" --streams " + application_);
            if (!started_) return false;
        }
        std::string answer;
        return child_.Send("grow " + std::to_string(n)) && child_.ReadLine(answer, 300000) &&
               answer == "ok " + std::to_string(n);
    }
    void End() { child_.End(); }

private:
    std::wstring application_;
    Child child_;
    bool started_ = false;
};

// ---- case 1: typed reads -----------------------------------------------------------------

void ReadsSetUp() {
    CleanTree();
    TheClients().global->SetFloatSetting(kFloat, -2.0f);
    TheClients().app->SetFloatSetting(kFloat, -4.0f);
}

IQuorvelSettingsCOMCtrl* ControlFor(bool app) { return app ? TheClients().app.Get() : TheClients().global.Get(); }

// Typed float read against: the value, the flag read-modify-write.
void GetFloat(benchmark::State& state, bool app) {
    IQuorvelSettingsCOMCtrl* control = ControlFor(app);
    UniqueHkey key(OpenUnderHklm(ProfilePath(app ? kApp : nullptr)));
    float v = 0;
    HRESULT hr = S_OK;
    Paired(state, [&](int64_t) { hr |= control->GetFloatSetting(kFloat, &v); },
           [&](int64_t) { benchmark::DoNotOptimize(RawReadScalar(key.get(), kCatalogue[kFloat].name, kFloat, kFlag)); });
    if (hr != S_OK || v == 0) state.SkipWithError("GetFloatSetting failed");
}

// The client's FltArray record with `n` floats.
struct FloatRecord {
    explicit FloatRecord(LONG n) {
        record.afArray = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
        record.nCount = n;
        float* data = nullptr;
        SafeArrayAccessData(record.afArray, reinterpret_cast<void**>(&data));
        for (LONG i = 0; i < n; ++i) data[i] = 0.25f * static_cast<float>(i);
        SafeArrayUnaccessData(record.afArray);
    }
    ~FloatRecord() { SafeArrayDestroy(record.afArray); }
    FltArray record{};
};

// Float-array read against: Count, the data, the flag read-modify-write, and the copy of the
// floats into the client's SAFEARRAY.
void GetFloats(benchmark::State& state, bool app) {
    const LONG n = static_cast<LONG>(state.range(0));
    IQuorvelSettingsCOMCtrl* control = ControlFor(app);
    FloatRecord value(n);
    control->SetFltArraySetting(kFloats, value.record);
    UniqueHkey key(OpenUnderHklm(ProfilePath(app ? kApp : nullptr)));
    FloatRecord out(n), rawOut(n);
    std::vector<float> data(static_cast<size_t>(n));
    HRESULT hr = S_OK;
    Paired(state,
           [&](int64_t) {
               out.record.nCount = n;
               hr |= control->GetFltArraySetting(kFloats, &out.record);
           },
           [&](int64_t) {
               RawReadFloatArray(key.get(), kCatalogue[kFloats].name, kFloats, kFlag, data.data(), static_cast<DWORD>(n));
               float* target = nullptr;
               SafeArrayAccessData(rawOut.record.afArray, reinterpret_cast<void**>(&target));
               std::memcpy(target, data.data(), static_cast<size_t>(n) * 4);
               SafeArrayUnaccessData(rawOut.record.afArray);
           });
    if (hr != S_OK || out.record.nCount != n) state.SkipWithError("GetFltArraySetting failed");
}

// A read that finds its flag raised and consumes it, against the raw calls inside one wait
// and release of a named mutex, as a flag change between processes needs.
void GetFloatConsuming(benchmark::State& state, bool app) {
    IQuorvelSettingsCOMCtrl* control = ControlFor(app);
    UniqueHkey key(OpenUnderHklm(ProfilePath(app ? kApp : nullptr)));
    FloorLocks locks(1);
    float v = 0;
    HRESULT hr = S_OK;
    Paired(state, [&](int64_t) { hr |= control->GetFloatSetting(kFloat, &v); },
           [&](int64_t) {
               WaitForSingleObject(locks[0], 2000);
               benchmark::DoNotOptimize(RawReadScalar(key.get(), kCatalogue[kFloat].name, kFloat, kFlag));
               ReleaseMutex(locks[0]);
           },
           [&](int64_t) { RawFlag(key.get(), kFloat, kFlag, true); });
    if (hr != S_OK || v == 0) state.SkipWithError("GetFloatSetting failed");
}

// The steady read alone, in a tight loop, measured as the peer measures dconf's read: the value
// answered from the control's cache, its flag clear.
void SteadyGetFloat(benchmark::State& state) {
    IQuorvelSettingsCOMCtrl* control = ControlFor(false);
    float v = 0;
    HRESULT hr = control->GetFloatSetting(kFloat, &v);  // consumes the flag the set-up raised
    for (auto _ : state) {
        hr |= control->GetFloatSetting(kFloat, &v);
        benchmark::DoNotOptimize(v);
    }
    if (hr != S_OK || v == 0) state.SkipWithError("GetFloatSetting failed");
}

// The same read while an administrator's policy holds another setting locked: policy must cost
// the read of an unlocked setting nothing. The policy key is made before and removed after.
void SteadyGetFloatUnderPolicy(benchmark::State& state) {
    const std::wstring locked = std::wstring(PolicyKeyPath()) + L"\\" + kPolicyLockedKey;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, locked.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return state.SkipWithError("cannot create the policy key");
    const DWORD on = 1;
    RegSetValueExW(key, kCatalogue[kQvSet_VolumeBoostState].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                   sizeof(on));
    RegCloseKey(key);
    Sleep(1500);  // the controls hear the policy and bring the keys to it
    SteadyGetFloat(state);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Velkorcomputer.Inc");
    Sleep(1500);
}

void RegisterReads() {
    benchmark::RegisterBenchmark("steady:GetFloatSetting:global", SteadyGetFloat);
    benchmark::RegisterBenchmark("steady:GetFloatSetting:global; another setting locked by policy",
                                 SteadyGetFloatUnderPolicy);
    benchmark::RegisterBenchmark("pair:GetFloatSetting:global; consuming a raised flag", GetFloatConsuming, false);
    for (bool app : {false, true}) {
        const std::string where = app ? "application" : "global";
        benchmark::RegisterBenchmark(("pair:GetFloatSetting:" + where).c_str(), GetFloat, app);
        benchmark::RegisterBenchmark(("pair:GetFltArraySetting:" + where).c_str(), GetFloats, app)->Arg(24)->Arg(257);
    }
}

// ---- case 2: typed writes with stream instances --------------------------------------------

Streams* writeStreams = nullptr;

// The instances follow the application profile: the per-application write reaches them all
// after the GUID check; the global-only write reaches them all without it.
bool EnsureInstances(size_t n) {
    static size_t have = static_cast<size_t>(-1);
    if (have == n) return true;
    if (!writeStreams->Grow(n)) return false;
    have = n;
    TheClients().app->SetFloatSetting(kFloat, 1.0f);  // the control opens the new instances now
    return true;
}

// A write into keys whose flags are clear, which raises each of them, against the raw calls
// with the flag lock of each key around its value and flag.
void WriteRaising(benchmark::State& state) {
    if (!EnsureInstances(static_cast<size_t>(state.range(0)))) return state.SkipWithError("streams");
    IQuorvelSettingsCOMCtrl* control = TheClients().app.Get();
    RawInstances instances;
    instances.Open();
    FloorLocks locks(1 + instances.keys.size());
    UniqueHkey target(OpenUnderHklm(ProfilePath(kApp)));
    HRESULT hr = S_OK;
    Paired(state, [&](int64_t i) { hr |= control->SetFloatSetting(kFloat, (i & 1) ? -1.5f : -3.0f); },
           [&](int64_t i) {
               RawWritePathLocked(instances, target.get(), kCatalogue[kFloat].name, Bits((i & 1) ? -1.5f : -3.0f),
                                  kFloat, kFlag, true, locks);
           },
           [&](int64_t) {
               RawFlag(target.get(), kFloat, kFlag, false);
               for (const UniqueHkey& key : instances.keys) RawFlag(key.get(), kFloat, kFlag, false);
           });
    if (hr != S_OK) state.SkipWithError("write failed");
}

void Write(benchmark::State& state, bool globalOnly) {
    if (!EnsureInstances(static_cast<size_t>(state.range(0)))) return state.SkipWithError("streams");
    IQuorvelSettingsCOMCtrl* control = TheClients().app.Get();
    RawInstances instances;
    instances.Open();
    UniqueHkey target(OpenUnderHklm(ProfilePath(globalOnly ? nullptr : kApp)));
    const EQuorvelSetting s = globalOnly ? kGlobalOnly : kFloat;
    HRESULT hr = S_OK;
    Paired(state,
           [&](int64_t i) {
               if (globalOnly)
                   hr |= control->SetLongSetting(kGlobalOnly, static_cast<LONG>(i & 1));
               else
                   hr |= control->SetFloatSetting(kFloat, (i & 1) ? -1.5f : -3.0f);
           },
           [&](int64_t i) {
               const DWORD bits = globalOnly ? static_cast<DWORD>(i & 1) : Bits((i & 1) ? -1.5f : -3.0f);
               RawWritePath(instances, target.get(), kCatalogue[s].name, bits, s, kFlag, !globalOnly);
           });
    if (hr != S_OK) state.SkipWithError("write failed");
}

void RegisterWrites() {
    for (int n : {0, 1, 8, 64, 512}) {
        // Iterations bounded so that 512 instances stay within seconds.
        const int iterations = n >= 512 ? 5 : n >= 64 ? 25 : 200;
        for (bool globalOnly : {false, true}) {
            const std::string op = globalOnly ? "SetLongSetting(globalOnly)" : "SetFloatSetting(per-app)";
            benchmark::RegisterBenchmark(("pair:" + op + ":streams").c_str(), Write, globalOnly)
                ->Arg(n)->Iterations(iterations)->Repetitions(3);
        }
        benchmark::RegisterBenchmark("pair:SetFloatSetting(per-app):streams; raising clear flags", WriteRaising)
            ->Arg(n)->Iterations(iterations)->Repetitions(3);
    }
}

int RunBenchmarks(int argc, char** argv, void (*registerAll)(), std::vector<const char*> defaults) {
    std::vector<char*> args{argv[0]};
    std::vector<std::string> owned(defaults.begin(), defaults.end());
    for (auto& d : owned) args.push_back(d.data());
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    registerAll();
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ---- case 3: propagation to the registering process ---------------------------------------

// --follower com|raw ARM ACK READY (inherited event handles): once armed, takes what an
// earlier write left (so that each sample times its own write), signals READY, waits until the
// change reaches it and signals ACK.
int FollowerChild(const std::wstring& kind, HANDLE arm, HANDLE ack, HANDLE ready) {
    if (kind == L"com") {
        CQuorvelSettingsStreamRegistry stream;
        stream.Register((GetTickCount() & 0x3fffffffu) + 7, kQvSetD_Render, nullptr);
        auto takeRaised = [&] {  // the flags of the initial profile copy, and of a write nobody waited for
            for (int i = 0; i < kSettingCount; ++i) {
                EQuorvelSetting first = kQvSet_RenderBatchWriteState;
                stream.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first);
                if (first >= kSettingCount) break;
                float v;
                stream.ReadFloat(first, v, kUnusedReadFlag);  // as the audio side takes a change: its value
                stream.ClearModified(first);
            }
        };
        takeRaised();
        SetEvent(ready);
        while (WaitForSingleObject(arm, 30000) == WAIT_OBJECT_0) {
            takeRaised();
            SetEvent(ready);
            EQuorvelSetting first = static_cast<EQuorvelSetting>(kSettingCount);
            const DWORD start = GetTickCount();
            while (GetTickCount() - start < 5000) {
                stream.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first);
                if (first == kFloat) break;
                SwitchToThread();  // as the foreign-write reader: a poller that never yields holds the processor the watcher needs
            }
            SetEvent(ack);
            float v;
            stream.ReadFloat(kFloat, v, kUnusedReadFlag);  // what the audio side does: read it, which consumes the flag
        }
        stream.Unregister();
        return 0;
    }
    // raw: the bare wake-up. rawflags: what a follower of the raw calls must do to see the
    // change, as the change watcher does: at each wake-up, arm again and read both flag values,
    // until the render flag shows the setting's bit. The sample's value is written before its
    // flag, so the first wake-up often comes before the bit is there. After the ack it takes
    // the change as the audio side does (the value read, the bit cleared under the stream's
    // flag mutex), so that the next sample's write raises the bit again.
    const bool readFlags = kind == L"rawflags";
    HKEY scratch = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\QuorvelTests\\BenchNotify_" + kind).c_str(), 0, nullptr,
                    REG_OPTION_VOLATILE, kRights, nullptr, &scratch, nullptr);
    UniqueHkey key(scratch);
    UniqueHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    FloorLocks streamLock(1);
    auto armAgain = [&] { RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE); };
    armAgain();
    SetEvent(ready);
    while (WaitForSingleObject(arm, 30000) == WAIT_OBJECT_0) {
        SetEvent(ready);  // armed since the last sample
        if (!readFlags) {
            WaitForSingleObject(changed.get(), 5000);
            SetEvent(ack);
            armAgain();
            continue;
        }
        for (bool seen = false; !seen && WaitForSingleObject(changed.get(), 5000) == WAIT_OBJECT_0;) {
            armAgain();
            for (const wchar_t* flag : {L"ModifiedCapture", kFlag}) {  // kFlag: ModifiedRender
                BYTE bits[28] = {};
                DWORD type = REG_BINARY, size = sizeof(bits);
                RegQueryValueExW(key.get(), flag, nullptr, &type, bits, &size);
                if (flag == kFlag) seen = (bits[kFloat / 8] >> (kFloat % 8)) & 1;
            }
        }
        SetEvent(ack);
        WaitForSingleObject(streamLock[0], 2000);
        RawReadScalar(key.get(), kCatalogue[kFloat].name, kFloat, kFlag);
        ReleaseMutex(streamLock[0]);
    }
    return 0;
}

struct Follower {
    UniqueHandle arm{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle ack{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle ready{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Child child;
    bool Start(const wchar_t* kind) {
        for (HANDLE h : {arm.get(), ack.get(), ready.get()}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        wchar_t args[128];
        std::swprintf(args, 128, L" --follower %ls %llu %llu %llu", kind, (unsigned long long)(uintptr_t)arm.get(),
                      (unsigned long long)(uintptr_t)ack.get(), (unsigned long long)(uintptr_t)ready.get());
        return child.Start(L"\"" + SelfPath() + L"\"" + args) && WaitForSingleObject(ready.get(), 60000) == WAIT_OBJECT_0;
    }
    // One sample: arm the follower, wait until it looks with nothing left over, let it settle,
    // run `write`, time until the follower saw it.
    template <typename Write>
    bool Sample(Write write, std::vector<double>& samples) {
        SetEvent(arm.get());
        if (WaitForSingleObject(ready.get(), 10000) != WAIT_OBJECT_0) return false;
        Sleep(2);
        const double t0 = NowNs();
        write();
        if (WaitForSingleObject(ack.get(), 10000) != WAIT_OBJECT_0) return false;
        samples.push_back(NowNs() - t0);
        return true;
    }
};

int Propagation() {
    CleanTree();
    auto control = NewControl(nullptr);
    Follower com, raw, rawFlags;
    if (!com.Start(L"com") || !raw.Start(L"raw") || !rawFlags.Start(L"rawflags")) {
        std::fprintf(stderr, "com_bench: followers did not start\n");
        return 1;
    }
    control->SetFloatSetting(kFloat, 0.5f);  // the control opens the follower's instance
    std::vector<double> warmUp;
    com.Sample([&] { control->SetFloatSetting(kFloat, 0.25f); }, warmUp);
    UniqueHkey scratch(OpenUnderHklm(L"Software\\QuorvelTests\\BenchNotify_raw"));
    UniqueHkey scratchFlags(OpenUnderHklm(L"Software\\QuorvelTests\\BenchNotify_rawflags"));
    RawInstances instances;
    instances.Open();
    UniqueHkey global(OpenUnderHklm(ProfilePath(nullptr)));
    if (instances.keys.size() != 1 || !scratch || !scratchFlags || !global) return 1;
    // The sample's write raises the stream's flag, which the follower consumed after the
    // previous sample: a flag transition, made under the key's flag mutex, as in the floors of
    // the transition rows.
    FloorLocks streamLock(1);
    std::vector<double> comNs, rawNs, pathNs;
    int i = 0;
    for (int block = 0; block < 8; ++block) {
        for (int k = 0; k < 25; ++k) {
            ++i;
            const float v = (i & 1) ? -1.0f : -2.0f;
            const DWORD bits = Bits(v);
            if (!com.Sample([&] { control->SetFloatSetting(kFloat, v); }, comNs)) return 1;
            if (!raw.Sample([&] {
                    RegSetValueExW(scratch.get(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
                }, rawNs))
                return 1;
            // The component's write path done with raw registry calls: refresh, the profile's
            // value and flag, the stream's GUID check; then the stream's value and flag under
            // the stream's flag mutex.
            if (!rawFlags.Sample([&] {
                    RawRefresh(instances);
                    RawWriteScalar(global.get(), kCatalogue[kFloat].name, bits, kFloat, kFlag);
                    RawReadContextGuid(instances.keys[0].get());
                    WaitForSingleObject(streamLock[0], 2000);
                    RawWriteScalar(scratchFlags.get(), kCatalogue[kFloat].name, bits, kFloat, kFlag);
                    ReleaseMutex(streamLock[0]);
                }, pathNs))
                return 1;
        }
    }
    char note[400];
    // Reported beside the goal rows: one bare set is not the write path, which refreshes and
    // checks each stream's GUID before the stream's value changes; the goal holds against the
    // raw calls of that path below.
    std::snprintf(note, sizeof(note),
                  "%zu samples; reported: one RegSetValueExW until a RegNotifyChangeKeyValue waiter wakes, not the "
                  "write path; the goal is on the write-path rows",
                  comNs.size());
    PrintResult("3", "propagation Set -> FindFirstModified, median", "1 stream", Median(comNs), Median(rawNs), 0, note);
    PrintResult("3", "propagation Set -> FindFirstModified, p95", "1 stream", Percentile(comNs, 0.95),
                Percentile(rawNs, 0.95), 0, note);
    std::snprintf(note, sizeof(note),
                  "floor: the raw calls of the write path before the stream's flag (refresh, profile value and flag, GUID "
                  "check, stream value and flag under the stream's flag mutex: the follower consumed the flag, so the "
                  "write raises it again), then each wake-up, re-arm and the watcher's two flag reads until the flag "
                  "shows the setting (the value is written first: its wake-up may come before the flag's)");
    PrintResult("3", "propagation vs raw write path + wake, median", "1 stream", Median(comNs), Median(pathNs), 1.2, note);
    PrintResult("3", "propagation vs raw write path + wake, p95", "1 stream", Percentile(comNs, 0.95),
                Percentile(pathNs, 0.95), 1.2, note);
    com.child.End();
    raw.child.End();
    rawFlags.child.End();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\QuorvelTests");
    return 0;
}

// ---- case 6: memory ----------------------------------------------------------------------

// Bytes in use in every heap of the process (the C++ runtime allocates from its own heap),
// and the working set.
struct Memory {
    double heapBytes, workingSet;
};
Memory MemoryNow() {
    double busy = 0;
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return {busy, static_cast<double>(pmc.WorkingSetSize)};
}

int MemoryCase() {
    CleanTree();
    auto warm = NewControl(nullptr);  // the DLL, its type library and the first profile are loaded now
    warm->SetFloatSetting(kFloat, 1.0f);

    // Per control: controls with their global profile open, no stream instances.
    constexpr int kControls = 32;
    std::vector<ComPtr<IQuorvelSettingsCOMCtrl>> controls;
    Memory m0 = MemoryNow();
    for (int i = 0; i < kControls; ++i) {
        controls.push_back(NewControl(nullptr));
        float v;
        controls.back()->GetFloatSetting(kFloat, &v);
    }
    Memory m1 = MemoryNow();
    const double perControl = (m1.heapBytes - m0.heapBytes) / kControls;
    const double perControlWs = (m1.workingSet - m0.workingSet) / kControls;

    // Per stream instance: one control opens 256 instances of another process.
    constexpr int kInstances = 256;
    Streams streams(nullptr);
    if (!streams.Grow(kInstances)) return 1;
    m0 = MemoryNow();
    warm->SetFloatSetting(kFloat, 2.0f);  // the refresh opens every instance
    m1 = MemoryNow();
    const double perInstance = (m1.heapBytes - m0.heapBytes) / kInstances;
    const double perInstanceWs = (m1.workingSet - m0.workingSet) / kInstances;
    streams.End();

    // The bank alone, measured the same way: what every store object carries.
    constexpr int kBanks = 64;
    m0 = MemoryNow();
    std::vector<std::unique_ptr<CSettingsBank>> banks;
    for (int i = 0; i < kBanks; ++i) banks.push_back(std::make_unique<CSettingsBank>());
    m1 = MemoryNow();
    const double bankBytes = (m1.heapBytes - m0.heapBytes) / kBanks;
    const double bankWs = (m1.workingSet - m0.workingSet) / kBanks;
    banks.clear();
    controls.clear();
    warm.Reset();

    char note[300];
    std::snprintf(note, sizeof(note),
                  "heap bytes in use; working set %.0f B/instance; floor: one settings bank, %.0f B heap (%.0f B working "
                  "set, sizeof %zu B)",
                  perInstanceWs, bankBytes, bankWs, sizeof(CSettingsBank));
    PrintResult("6", "memory per stream instance a control holds", "256 instances", perInstance, bankBytes, 1.25, note);
    std::snprintf(note, sizeof(note), "heap bytes in use; working set %.0f B/control; floor: one settings bank",
                  perControlWs);
    PrintResult("6", "memory per control (global profile open)", "32 controls", perControl, bankBytes, 0, note);
    return 0;
}

// ---- case 7: contention ------------------------------------------------------------------

// --writer com|raw START DURATION_MS: waits for START, writes for the duration, prints the count.
int WriterChild(const std::wstring& kind, HANDLE start, DWORD durationMs) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    RawInstances instances;
    UniqueHkey target;
    if (kind == L"com") {
        control = NewControl(nullptr);
        control->SetFloatSetting(kFloat, 0.0f);
    } else {
        instances.Open();
        target.reset(OpenUnderHklm(ProfilePath(nullptr)));
    }
    WriteStdoutLine("ready");
    if (WaitForSingleObject(start, 60000) != WAIT_OBJECT_0) return 1;
    const DWORD t0 = GetTickCount();
    unsigned long count = 0;
    while (GetTickCount() - t0 < durationMs) {
        const float v = (count & 1) ? -1.0f : -2.0f;
        if (control)
            control->SetFloatSetting(kFloat, v);
        else
            RawWritePath(instances, target.get(), kCatalogue[kFloat].name, Bits(v), kFloat, kFlag, true);
        ++count;
    }
    WriteStdoutLine("count " + std::to_string(count));
    std::string line;
    ReadStdinLine(line);  // until the parent has read the count
    control.Reset();
    CoUninitialize();
    return 0;
}

// Writes per second of `writers` processes of one kind.
double WritesPerSecond(const wchar_t* kind, int writers, DWORD durationMs) {
    UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetHandleInformation(start.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::vector<std::unique_ptr<Child>> children;
    wchar_t args[96];
    std::swprintf(args, 96, L" --writer %ls %llu %lu", kind, (unsigned long long)(uintptr_t)start.get(), durationMs);
    for (int i = 0; i < writers; ++i) {
        children.push_back(std::make_unique<Child>());
        std::string line;
        if (!children.back()->Start(L"\"" + SelfPath() + L"\"" + args) || !children.back()->ReadLine(line, 60000))
            return 0;
    }
    SetEvent(start.get());
    unsigned long total = 0;
    for (auto& c : children) {
        std::string line;
        if (c->ReadLine(line, durationMs + 60000) && line.rfind("count ", 0) == 0) total += std::stoul(line.substr(6));
    }
    children.clear();  // each child ends on "quit"
    return total * 1000.0 / durationMs;
}

int Contention() {
    CleanTree();
    auto control = NewControl(nullptr);
    control->SetFloatSetting(kFloat, 0.0f);
    Streams streams(nullptr);  // 8 instances that follow the global profile, each with its change watcher
    if (!streams.Grow(8)) return 1;
    constexpr DWORD kDuration = 3000;
    const double com = WritesPerSecond(L"com", 4, kDuration);
    const double raw = WritesPerSecond(L"raw", 4, kDuration);
    streams.End();
    if (com <= 0 || raw <= 0) return 1;
    char note[200];
    std::snprintf(note, sizeof(note), "%.0f vs %.0f writes/s of the machine (4 processes, 8 streams following)", com, raw);
    PrintResult("7", "contention SetFloatSetting, time per write", "4 writers x 8 streams", 1e9 / com, 1e9 / raw, 1.0,
                note);
    return 0;
}

}  // namespace

// ---- case 8: a write of a writer that does not know the shared table ----------------------

// A raw RegSetValueExW of the global profile's value, as a registry editor makes it, until a
// control that has the value in its cache answers it; against the raw wake-up of a thread
// waiting for the key's change notification, after the same raw write, in the same run.
int ForeignWrite() {
    CleanTree();
    IQuorvelSettingsCOMCtrl* control = TheClients().global.Get();
    control->SetFloatSetting(kFloat, 1.0f);
    UniqueHkey key(OpenUnderHklm(ProfilePath(nullptr)));
    if (!key) return 3;
    constexpr int kSamples = 300;
    std::vector<double> seen, woken;
    float v = 0;
    for (int i = 0; i < kSamples + 20; ++i) {
        // The control's cache holds the value: steady reads make no registry call.
        for (int warm = 0; warm < 3; ++warm) control->GetFloatSetting(kFloat, &v);
        const float want = static_cast<float>(i + 2);
        const DWORD bits = Bits(want);
        const double start = NowNs();
        RegSetValueExW(key.get(), kCatalogue[kFloat].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
        double at = 0;
        while (NowNs() - start < 2e9) {
            // The reader gives up its time slice between reads: a loop that never does can hold
            // the processor the thread that hears the change would run on, and then
            // measures the scheduler (stalls of 4-8 ms in a quarter of the samples here).
            SwitchToThread();
            if (control->GetFloatSetting(kFloat, &v) == S_OK && v == want) {
                at = NowNs();
                break;
            }
        }
        if (at == 0) {
            std::fprintf(stderr, "com_bench: a raw write was not seen within 2 s\n");
            return 4;
        }
        // The floor: a notification armed on the key, the same raw write, the wake-up.
        UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE);
        const DWORD again = Bits(want + 0.5f);
        const double rawStart = NowNs();
        RegSetValueExW(key.get(), kCatalogue[kFloat].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&again), 4);
        WaitForSingleObject(event.get(), 2000);
        const double rawAt = NowNs();
        if (i >= 20) {
            seen.push_back(at - start);
            woken.push_back(rawAt - rawStart);
        }
        control->SetFloatSetting(kFloat, want);  // back to a value the component wrote
        control->GetFloatSetting(kFloat, &v);    // its flag consumed now, not by the next sample's reads
        // A key that changed more than a few times in the last 10 ms is looked into when the
        // spell is over (store/value_cache.cpp); a registry editor's write meets a quiet key.
        Sleep(15);
    }
    const std::string note = "component: raw RegSetValueExW of the global profile's value (no bump) until "
                             "GetFloatSetting of a control that had it cached answers it, read in a loop that yields "
                             "between reads; floor: the same raw write "
                             "until a thread waiting on the key's RegNotifyChangeKeyValue wakes; " +
                             std::to_string(kSamples) + " samples each, alternating, the key quiet for 15 ms before "
                             "each (a key changing more than 3 times in 10 ms is looked into once the 10 ms are over)";
    PrintResult("8", "foreign write seen by a cached reader, median", "1 key", Median(seen), Median(woken), 0, note);
    PrintResult("8", "foreign write seen by a cached reader, p99", "1 key", Percentile(seen, 0.99),
                Percentile(woken, 0.99), 2.0, note);
    return 0;
}

// ---- case 9: a change heard through the journal in another process -------------------------

// The writing side: "com V" sets the global Float through a control, "raw V" writes the same
// value with RegSetValueExW; "quit" ends it.
int JournalWriterChild() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IQuorvelSettingsCOMCtrl> control = NewControl(nullptr);
    UniqueHkey key(OpenUnderHklm(ProfilePath(nullptr)));
    if (!control || !key) return 1;
    WriteStdoutLine("ready");
    std::string line;
    while (ReadStdinLine(line) && line != "quit") {
        const float v = std::strtof(line.c_str() + 4, nullptr);
        if (line.rfind("com ", 0) == 0) {
            control->SetFloatSetting(kFloat, v);
        } else {
            const DWORD bits = Bits(v);
            RegSetValueExW(key.get(), kCatalogue[kFloat].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
        }
    }
    control.Reset();
    CoUninitialize();
    return 0;
}

// From the line that asks another process for a write until this process reads its entry in
// the journal, as `qvctl watch` does; against the same request for a raw write until a thread
// of this process waiting on the key's change notification wakes: the propagation floor of a
// change between two processes, pipe included in both.
int JournalSeen() {
    CleanTree();
    TheClients().global->SetFloatSetting(kFloat, 0.0f);  // the profile exists, its flag raised
    Journal* journal = Journal::Shared();
    UniqueHkey key(OpenUnderHklm(ProfilePath(nullptr)));
    if (!journal || !key) return 3;
    Child writer;
    std::string line;
    if (!writer.Start(L"\"" + SelfPath() + L"\" --journal-writer") || !writer.ReadLine(line, 60000)) return 4;
    constexpr int kSamples = 300;
    std::vector<double> seen, woken;
    for (int i = 0; i < kSamples + 20; ++i) {
        const float want = static_cast<float>(i + 1);
        const uint64_t from = journal->End();
        const double start = NowNs();
        writer.Send("com " + std::to_string(want));
        double at = 0;
        while (at == 0 && NowNs() - start < 2e9) {
            for (const JournalRecord& r : journal->ReadFrom(from).records)
                if (r.setting == kFloat && r.newBits == Bits(want)) at = NowNs();
            if (at == 0) YieldProcessor();
        }
        if (at == 0) {
            std::fprintf(stderr, "com_bench: a write was not entered within 2 s\n");
            return 5;
        }
        UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE);
        const double rawStart = NowNs();
        writer.Send("raw " + std::to_string(want + 0.5f));
        WaitForSingleObject(event.get(), 2000);
        const double rawAt = NowNs();
        if (i >= 20) {
            seen.push_back(at - start);
            woken.push_back(rawAt - rawStart);
        }
        Sleep(2);
    }
    writer.End();
    const std::string note = "component: a control's SetFloatSetting in another process, asked over a pipe, until "
                             "this process reads its journal entry; floor: the same request for a raw "
                             "RegSetValueExW until a thread waiting on the key's RegNotifyChangeKeyValue wakes; " +
                             std::to_string(kSamples) + " samples each, alternating";
    PrintResult("9", "change heard through the journal in another process, median", "1 key", Median(seen),
                Median(woken), 1.5, note);
    return 0;
}

int main(int argc, char** argv) {
    int wargc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    const std::wstring mode = wargc > 1 ? wargv[1] : L"";
    auto handleArg = [&](int i) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(wargv[i], nullptr, 10))); };
    if (mode == L"--streams" && wargc > 2) return StreamsChild(wargv[2]);
    if (mode == L"--journal-writer") return JournalWriterChild();
    if (mode == L"--follower" && wargc > 5) return FollowerChild(wargv[2], handleArg(3), handleArg(4), handleArg(5));
    if (mode == L"--writer" && wargc > 4) return WriterChild(wargv[2], handleArg(3), wcstoul(wargv[4], nullptr, 10));

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!qvtest::RegisterComponentDll()) {
        std::fprintf(stderr, "com_bench: regsvr32 failed\n");
        return 2;
    }
    int rc = 2;
    if (mode == L"reads") {
        ReadsSetUp();
        rc = RunBenchmarks(argc, argv, RegisterReads, {"--benchmark_repetitions=5", "--benchmark_min_time=0.2"});
    } else if (mode == L"writes") {
        CleanTree();
        TheClients();  // the application profile exists before its instances register
        writeStreams = new Streams(kApp);
        rc = RunBenchmarks(argc, argv, RegisterWrites, {});
        writeStreams->End();
    } else if (mode == L"propagation") {
        rc = Propagation();
    } else if (mode == L"memory") {
        rc = MemoryCase();
    } else if (mode == L"contention") {
        rc = Contention();
    } else if (mode == L"foreign") {
        rc = ForeignWrite();
    } else if (mode == L"journal") {
        rc = JournalSeen();
    } else {
        std::fprintf(stderr, "usage: com_bench reads|writes|propagation|memory|contention|foreign|journal [benchmark flags]\n");
    }
    CleanTree();
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(rc));  // the controls of TheClients() go with the process
}
