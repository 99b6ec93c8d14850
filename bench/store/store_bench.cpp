// Typed float read and write through the registry object against a floor measured in the
// same run: the raw registry calls of the operation as the layout defines it (the value
// itself plus the read-modify-write of its change flag). The steady cases (a read of a clear
// flag, a write into a raised one) look at the flag and change nothing; the transitions (a
// read that consumes a raised flag, a write that raises a clear one) change it under the
// key's flag mutex, and their floor holds the same calls inside one wait and release of a
// named mutex. Each case alternates with its floor in one loop, so both see the same machine;
// prints the ratios against each case's goal.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/raw_calls.h"
#include "model/layout.h"
#include "store/journal.h"
#include "store/profile_store.h"
#include "store/registry_object.h"

using namespace QuorvelSettings;
using qvbench::RawFlag;
using qvbench::RawReadScalar;
using qvbench::RawWriteScalar;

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

// ---- the floors: the raw calls of each operation --------------------------------------------

// What WriteFloat must do: set the value, read the flag value, write it back with the bit.
void FloorWrite(float v) {
    DWORD bits;
    memcpy(&bits, &v, 4);
    RawWriteScalar(BenchKey(), kValue, bits, kQvSet_SourceGainDB, kFlag);
}

// What ReadFloat must do: query the value, read the flag value, write it back without the bit.
void FloorRead() { benchmark::DoNotOptimize(RawReadScalar(BenchKey(), kValue, kQvSet_SourceGainDB, kFlag)); }

HANDLE FloorMutex() {
    static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QvStoreBenchFloorLock");
    return mutex;
}

// The transitions' floors: the same calls inside one wait and release of a named mutex.
template <typename Calls>
void Locked(Calls calls) {
    WaitForSingleObject(FloorMutex(), 2000);
    calls();
    ReleaseMutex(FloorMutex());
}

// Raises (or clears) the bench setting's bit in the flag value, outside the timed part.
void PutFlagBit(bool raised) { RawFlag(BenchKey(), kQvSet_SourceGainDB, kFlag, raised); }

// ---- the pairs: component and floor alternate in one loop (bench/paired.h) -------------------

float Alternate(int64_t n) { return (n & 1) ? -1.5f : 0.0f; }

void Pair_WriteFloat(benchmark::State& state) {
    PutFlagBit(true);  // a write into a raised flag changes no flag
    qvbench::Paired(
        state, [](int64_t n) { benchmark::DoNotOptimize(Store().WriteFloat(kQvSet_SourceGainDB, Alternate(n))); },
        [](int64_t n) { FloorWrite(Alternate(n)); });
}

void Pair_ReadFloat(benchmark::State& state) {
    Store().WriteFloat(kQvSet_SourceGainDB, 2.0f);
    PutFlagBit(false);  // a read of a clear flag changes no flag
    qvbench::Paired(
        state,
        [](int64_t) {
            float v = 0.0f;
            benchmark::DoNotOptimize(Store().Read(kQvSet_SourceGainDB, v, FlagUse::Consume));
            benchmark::DoNotOptimize(v);
        },
        [](int64_t) { FloorRead(); });
}

void Pair_ConsumingRead(benchmark::State& state) {
    Store().WriteFloat(kQvSet_SourceGainDB, 2.0f);
    qvbench::Paired(
        state,
        [](int64_t) {
            float v = 0.0f;
            benchmark::DoNotOptimize(Store().Read(kQvSet_SourceGainDB, v, FlagUse::Consume));
        },
        [](int64_t) { Locked(FloorRead); }, [](int64_t) { PutFlagBit(true); });
}

void Pair_RaisingWrite(benchmark::State& state) {
    qvbench::Paired(
        state, [](int64_t n) { benchmark::DoNotOptimize(Store().WriteFloat(kQvSet_SourceGainDB, Alternate(n))); },
        [](int64_t n) { Locked([n] { FloorWrite(Alternate(n)); }); }, [](int64_t) { PutFlagBit(false); });
}

// A write into the global profile (a key the journal enters) with the journal on, against the
// same write with it switched off: what entering a change costs a writer.
CQuorvelSettingsAppProfilRegistry& GlobalProfile() {
    static CQuorvelSettingsAppProfilRegistry* profile = [] {
        auto* p = new CQuorvelSettingsAppProfilRegistry;
        p->OpenOrCreateProfile(nullptr);
        return p;
    }();
    return *profile;
}

void Pair_JournaledWrite(benchmark::State& state) {
    GlobalProfile().WriteFloat(kQvSet_SourceGainDB, 1.0f);  // the flag raised: no flag change below
    auto write = [](int64_t n, bool journal) {
        journal_testing::SwitchOff(!journal);
        benchmark::DoNotOptimize(GlobalProfile().WriteFloat(kQvSet_SourceGainDB, Alternate(n)));
    };
    qvbench::Paired(state, [&](int64_t n) { write(n, true); }, [&](int64_t n) { write(n, false); });
    journal_testing::SwitchOff(false);
}

BENCHMARK(Pair_WriteFloat);
BENCHMARK(Pair_JournaledWrite);
BENCHMARK(Pair_ReadFloat);
BENCHMARK(Pair_ConsumingRead);
BENCHMARK(Pair_RaisingWrite);

// Console output as usual, plus each repetition's pair of mean times by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto com = run.counters.find("com_ns"), floor = run.counters.find("floor_ns");
            if (com == run.counters.end() || floor == run.counters.end()) continue;
            comNs[run.run_name.function_name].push_back(com->second.value);
            floorNs[run.run_name.function_name].push_back(floor->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> comNs, floorNs;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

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

    const struct {
        const char* pair;
        double goal;
    } cases[] = {{"Pair_WriteFloat", 0.85}, {"Pair_ReadFloat", 0.75}, {"Pair_ConsumingRead", 1.30},
                 {"Pair_RaisingWrite", 1.30}, {"Pair_JournaledWrite", 1.05}};
    std::printf("\nregistry object against its raw registry floor, side by side:\n");
    for (const auto& c : cases) {
        const double com = Median(reporter.comNs[c.pair]), floor = Median(reporter.floorNs[c.pair]);
        if (com <= 0 || floor <= 0) continue;
        std::printf("  %-20s object %.0f ns, floor %.0f ns (medians): ratio %.3f, goal %.2f%s\n", c.pair, com, floor,
                    com / floor, c.goal, com / floor <= c.goal ? "" : "  ABOVE GOAL");
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBenchPath);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kBenchPath, KEY_WOW64_64KEY, 0);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RootKeyPath());  // the global profile of the journal pair
    benchmark::Shutdown();
    return 0;  // a ratio is reported, not enforced: the machines are noisy
}
