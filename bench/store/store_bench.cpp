// Typed float read and write through the registry object against a floor measured in the
// same run: the raw registry calls of the operation as the layout defines it (the value
// itself plus the read-modify-write of its change flag). The steady cases (a read of a clear
// flag, a write into a raised one) look at the flag and change nothing; the transitions (a
// read that consumes a raised flag, a write that raises a clear one) change it under the
// key's flag mutex, and their floor holds the same calls inside one wait and release of a
// named mutex. Prints the ratios against each case's goal.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "store/registry_object.h"

using namespace QuorvelSettings;

namespace {

constexpr const wchar_t* kBenchPath = L"Software\\QuorvelTests\\StoreBench";
constexpr const wchar_t* kValue = L"kQvSet_SourceGainDB";  // Float, Render, Control: flagged in ModifiedRender
constexpr const wchar_t* kFlag = L"ModifiedRender";

HKEY BenchKey() {
    static HKEY key = [] {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBenchPath);
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBenchPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, nullptr, &k, nullptr);
        return k;
    }();
    return key;
}

CQuorvelSettingsIOBaseRegistry& Store() {
    static CQuorvelSettingsIOBaseRegistry store(BenchKey());
    return store;
}

void ObjectWriteFloat(benchmark::State& state) {
    float v = 0.0f;
    for (auto _ : state) {
        v = v == 0.0f ? -1.5f : 0.0f;
        benchmark::DoNotOptimize(Store().WriteFloat(kQvSet_SourceGainDB, v));
    }
}

// What WriteFloat must do: set the value, read the flag value, write it back with the bit.
void FloorWriteFloat(benchmark::State& state) {
    HKEY key = BenchKey();
    float v = 0.0f;
    for (auto _ : state) {
        v = v == 0.0f ? -1.5f : 0.0f;
        DWORD bits;
        memcpy(&bits, &v, 4);
        RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
        BYTE flags[28] = {};
        DWORD type = REG_BINARY, size = sizeof(flags);
        RegQueryValueExW(key, kFlag, nullptr, &type, flags, &size);
        flags[kQvSet_SourceGainDB / 8] |= static_cast<BYTE>(1u << (kQvSet_SourceGainDB % 8));
        benchmark::DoNotOptimize(RegSetValueExW(key, kFlag, 0, REG_BINARY, flags, sizeof(flags)));
    }
}

void ObjectReadFloat(benchmark::State& state) {
    Store().WriteFloat(kQvSet_SourceGainDB, 2.0f);
    float v = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Store().Read(kQvSet_SourceGainDB, v, FlagUse::Consume));
        benchmark::DoNotOptimize(v);
    }
}

// What ReadFloat must do: query the value, read the flag value, write it back without the bit.
void FloorReadFloat(benchmark::State& state) {
    HKEY key = BenchKey();
    for (auto _ : state) {
        DWORD bits = 0, type = 0, size = 4;
        RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&bits), &size);
        float v;
        memcpy(&v, &bits, 4);
        benchmark::DoNotOptimize(v);
        BYTE flags[28] = {};
        DWORD flagType = REG_BINARY, flagSize = sizeof(flags);
        RegQueryValueExW(key, kFlag, nullptr, &flagType, flags, &flagSize);
        flags[kQvSet_SourceGainDB / 8] &= static_cast<BYTE>(~(1u << (kQvSet_SourceGainDB % 8)));
        benchmark::DoNotOptimize(RegSetValueExW(key, kFlag, 0, REG_BINARY, flags, sizeof(flags)));
    }
}

// Raises (or clears) the bench setting's bit in the flag value, outside the timed part.
void PutFlagBit(bool raised) {
    BYTE flags[28] = {};
    DWORD type = REG_BINARY, size = sizeof(flags);
    RegQueryValueExW(BenchKey(), kFlag, nullptr, &type, flags, &size);
    const BYTE bit = static_cast<BYTE>(1u << (kQvSet_SourceGainDB % 8));
    flags[kQvSet_SourceGainDB / 8] = raised ? (flags[kQvSet_SourceGainDB / 8] | bit) : (flags[kQvSet_SourceGainDB / 8] & ~bit);
    RegSetValueExW(BenchKey(), kFlag, 0, REG_BINARY, flags, sizeof(flags));
}

HANDLE FloorMutex() {
    static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QvStoreBenchFloorLock");
    return mutex;
}

void ObjectConsumingRead(benchmark::State& state) {
    Store().WriteFloat(kQvSet_SourceGainDB, 2.0f);
    float v = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        PutFlagBit(true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Store().Read(kQvSet_SourceGainDB, v, FlagUse::Consume));
    }
}

void FloorLockedRead(benchmark::State& state) {
    HKEY key = BenchKey();
    for (auto _ : state) {
        state.PauseTiming();
        PutFlagBit(true);
        state.ResumeTiming();
        WaitForSingleObject(FloorMutex(), 2000);
        DWORD bits = 0, type = 0, size = 4;
        RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&bits), &size);
        benchmark::DoNotOptimize(bits);
        BYTE flags[28] = {};
        DWORD flagType = REG_BINARY, flagSize = sizeof(flags);
        RegQueryValueExW(key, kFlag, nullptr, &flagType, flags, &flagSize);
        flags[kQvSet_SourceGainDB / 8] &= static_cast<BYTE>(~(1u << (kQvSet_SourceGainDB % 8)));
        RegSetValueExW(key, kFlag, 0, REG_BINARY, flags, sizeof(flags));
        ReleaseMutex(FloorMutex());
    }
}

void ObjectRaisingWrite(benchmark::State& state) {
    float v = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        PutFlagBit(false);
        state.ResumeTiming();
        v = v == 0.0f ? -1.5f : 0.0f;
        benchmark::DoNotOptimize(Store().WriteFloat(kQvSet_SourceGainDB, v));
    }
}

void FloorLockedWrite(benchmark::State& state) {
    HKEY key = BenchKey();
    float v = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        PutFlagBit(false);
        state.ResumeTiming();
        v = v == 0.0f ? -1.5f : 0.0f;
        DWORD bits;
        memcpy(&bits, &v, 4);
        WaitForSingleObject(FloorMutex(), 2000);
        RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), 4);
        BYTE flags[28] = {};
        DWORD type = REG_BINARY, size = sizeof(flags);
        RegQueryValueExW(key, kFlag, nullptr, &type, flags, &size);
        flags[kQvSet_SourceGainDB / 8] |= static_cast<BYTE>(1u << (kQvSet_SourceGainDB % 8));
        RegSetValueExW(key, kFlag, 0, REG_BINARY, flags, sizeof(flags));
        ReleaseMutex(FloorMutex());
    }
}

BENCHMARK(ObjectWriteFloat);
BENCHMARK(FloorWriteFloat);
BENCHMARK(ObjectReadFloat);
BENCHMARK(FloorReadFloat);
BENCHMARK(ObjectConsumingRead);
BENCHMARK(FloorLockedRead);
BENCHMARK(ObjectRaisingWrite);
BENCHMARK(FloorLockedWrite);

// Console output as usual, plus the time per iteration of every repetition by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
double Min(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    // Defaults for a noisy machine: interleaved repetitions; flags on the command line win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    int failures = 0;
    struct Case {
        const char* object;
        const char* floor;
        double goal;
    };
    const Case cases[] = {{"ObjectWriteFloat", "FloorWriteFloat", 0.85},
                          {"ObjectReadFloat", "FloorReadFloat", 0.75},
                          {"ObjectConsumingRead", "FloorLockedRead", 1.30},
                          {"ObjectRaisingWrite", "FloorLockedWrite", 1.30}};
    std::printf("\nregistry object against its raw registry floor:\n");
    for (const Case& c : cases) {
        const auto& object = reporter.times[c.object];
        const auto& floor = reporter.times[c.floor];
        if (object.empty() || floor.empty()) continue;
        const double medianRatio = Median(object) / Median(floor);
        const double minRatio = Min(object) / Min(floor);
        std::printf("  %-20s object %.0f ns, floor %.0f ns (medians): ratio %.3f (best runs: %.3f), goal %.2f%s\n",
                    c.object, Median(object), Median(floor), medianRatio, minRatio, c.goal,
                    medianRatio <= c.goal ? "" : "  ABOVE GOAL");
        failures += medianRatio > c.goal;
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBenchPath);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kBenchPath, KEY_WOW64_64KEY, 0);
    benchmark::Shutdown();
    return 0;  // a ratio is reported, not enforced: the machines are noisy
}
