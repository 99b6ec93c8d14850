// The clock of the benchmarks, and the paired loop that times an operation of the component
// and its floor side by side.
#pragma once

#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace qvbench {

inline double NowNs() {
    static const double nsPerTick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * nsPerTick;
}

// The component's operation and its floor alternate within one loop (which goes first
// alternates too), so that both see the same machine: a drift of the machine's speed between
// two benchmarks run one after the other no longer shows as a ratio. The counters com_ns and
// floor_ns are the mean times of each. `prep` runs untimed before each of the two.
struct NoPrep {
    void operator()(int64_t) const {}
};
template <typename Com, typename Floor, typename Prep = NoPrep>
void Paired(benchmark::State& state, Com com, Floor floor, Prep prep = Prep()) {
    double comNs = 0, floorNs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const bool comFirst = (n & 1) != 0;
        prep(n);
        const double t0 = NowNs();
        if (comFirst) com(n); else floor(n);
        const double t1 = NowNs();
        prep(n);
        const double t2 = NowNs();
        if (comFirst) floor(n); else com(n);
        const double t3 = NowNs();
        (comFirst ? comNs : floorNs) += t1 - t0;
        (comFirst ? floorNs : comNs) += t3 - t2;
        ++n;
    }
    state.counters["com_ns"] = n ? comNs / static_cast<double>(n) : 0;
    state.counters["floor_ns"] = n ? floorNs / static_cast<double>(n) : 0;
}

}  // namespace qvbench
