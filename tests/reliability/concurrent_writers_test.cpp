// Eight client processes write their own settings into the global profile and into eight
// stream instances while the registering process consumes the change flags. Afterwards every
// key holds each writer's last value, and the registering process's last read of every
// setting is that value: a change flag lost in a read-modify-write would leave it stale.
#include <cstdio>
#include <map>
#include <sstream>

#include "reliability_support.h"
#include "store/change_flags.h"
#include "store/profile_store.h"
#include "store/stream_store.h"
#include "tests/support/child.h"
#include "tests/support/process.h"

namespace reliabilitytest {
namespace {

constexpr int kWriters = 8;
constexpr int kStreams = 8;
constexpr int kIterations = 2000;
constexpr unsigned kFirstStream = 0x5100;
constexpr DWORD kChildTimeoutMs = 240000;

long ValueOf(int writer, int iteration) { return writer * 100000L + iteration + 1; }

// The registering process: registers the streams, consumes their flags (FindFirstModified,
// then a read that clears the flag) and the global profile's, until the stop event is set
// and nothing is flagged any more; prints the last value it read of every owned setting.
QV_CHILD(flag_consumer) {
    if (args.size() < 1) return 2;
    UniqueHandle stop(OpenEventW(SYNCHRONIZE, FALSE, args[0].c_str()));
    if (!stop) return 3;
    const std::vector<EQuorvelSetting> owned = RenderControlLongs();
    CQuorvelSettingsStreamRegistry streams[kStreams];
    for (int k = 0; k < kStreams; ++k)
        if (streams[k].Register(kFirstStream + k, kQvSetD_Render, nullptr) != kResult_NoError) return 4;
    CQuorvelSettingsAppProfilRegistry profile;
    if (profile.OpenOrCreateProfile(nullptr) != kResult_NoError) return 5;
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<int, long> last[kStreams + 1];  // [kStreams]: the profile
    auto consume = [&](CQuorvelSettingsIOBase& store, std::map<int, long>& seen, EQuorvelSetting s) {
        long v = 0;
        if (store.ReadLong(s, v, kUnusedReadFlag) == kResult_NoError) seen[s] = v;
    };
    // One pass; true when something was flagged (in the bank or in the registry).
    auto pass = [&]() {
        bool any = false;
        for (int k = 0; k < kStreams; ++k) {
            for (int guard = 0; guard < 2 * kSettingCount; ++guard) {
                EQuorvelSetting first = kQvSet_NumSettings;
                streams[k].FindFirstModified(kQvSetD_Render, kQvSetC_Control, first);
                if (!IsValidSetting(first)) break;
                any = true;
                consume(streams[k], last[k], first);
            }
            SettingSelection flagged;
            if (ReadFlagValue(streams[k].InstanceKey(), kModifiedRenderValue, flagged) == kResult_NoError &&
                flagged.any())
                any = true;  // not mirrored into the bank yet
        }
        SettingSelection flagged;
        if (ReadFlagValue(profile.ProfileKey(), kModifiedRenderValue, flagged) == kResult_NoError) {
            for (int s = 0; s < kSettingCount; ++s) {
                if (!flagged.test(s)) continue;
                any = true;
                consume(profile, last[kStreams], static_cast<EQuorvelSetting>(s));
            }
        }
        return any;
    };

    while (WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT) pass();
    // Drain: one second without any flag, at most a minute.
    const DWORD start = GetTickCount();
    for (int quiet = 0; quiet < 20 && GetTickCount() - start < 60000;) {
        quiet = pass() ? 0 : quiet + 1;
        Sleep(50);
    }
    for (int k = 0; k <= kStreams; ++k)
        for (size_t w = 0; w < owned.size() && w < kWriters; ++w) {
            const auto it = last[k].find(owned[w]);
            std::printf("last %d %d %ld\n", k, static_cast<int>(w), it == last[k].end() ? -1L : it->second);
        }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// A client: writes its own setting kIterations times into the profile and every stream.
QV_CHILD(flag_writer) {
    if (args.size() < 1) return 2;
    const int w = std::stoi(args[0]);
    const std::vector<EQuorvelSetting> owned = RenderControlLongs();
    if (w < 0 || w >= static_cast<int>(owned.size())) return 3;
    CQuorvelSettingsAppProfilRegistry profile;
    if (profile.OpenProfile(nullptr) != kResult_NoError) return 4;
    CQuorvelSettingsStreamRegistry streams[kStreams];
    for (int k = 0; k < kStreams; ++k)
        if (streams[k].OpenStream(kFirstStream + k) != kResult_NoError) return 5;
    int failures = 0;
    for (int i = 0; i < kIterations; ++i) {
        if (profile.WriteLong(owned[w], ValueOf(w, i)) != kResult_NoError) ++failures;
        for (int k = 0; k < kStreams; ++k)
            if (streams[k].WriteLong(owned[w], ValueOf(w, i)) != kResult_NoError) ++failures;
    }
    std::fprintf(stderr, "writer %d: %d failed writes\n", w, failures);
    return failures ? 1 : 0;
}

long RegistryLong(HKEY key, EQuorvelSetting s) {
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegQueryValueExW(key, kCatalogue[s].name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return -2;
    return static_cast<long>(value);
}

TEST_F(ReliabilityTest, ConcurrentWritersLoseNoValueAndNoChangeFlag) {
    const std::vector<EQuorvelSetting> owned = RenderControlLongs();
    ASSERT_GE(owned.size(), static_cast<size_t>(kWriters)) << "the catalogue has too few Render Control LongInt settings";

    const std::wstring stopName = L"Local\\QvReliabilityStop-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    ASSERT_TRUE(stop);
    qvtest::ChildProcess consumer;
    ASSERT_TRUE(consumer.Start(qvtest::ChildCommandLine(L"flag_consumer", {stopName})));
    ASSERT_TRUE(consumer.WaitForOutput([](const std::string& o) { return o.find("ready") != std::string::npos; },
                                       60000))
        << consumer.out() << consumer.err();

    std::vector<std::unique_ptr<qvtest::ChildProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<qvtest::ChildProcess>());
        ASSERT_TRUE(writers.back()->Start(qvtest::ChildCommandLine(L"flag_writer", {std::to_wstring(w)})));
    }
    for (int w = 0; w < kWriters; ++w) {
        const qvtest::ProcessResult r = writers[w]->Finish(kChildTimeoutMs);
        EXPECT_FALSE(r.timedOut) << "writer " << w;
        EXPECT_EQ(r.exitCode, 0u) << "writer " << w << ": " << r.err;
    }

    // Every key holds every writer's last value.
    std::vector<UniqueHkey> keys;
    for (int k = 0; k < kStreams; ++k)
        keys.push_back(OpenUnderRoot(std::wstring(kVisibleInstancesKey) + L"\\" + std::to_wstring(kFirstStream + k)));
    keys.push_back(OpenUnderRoot(kGlobalProfileKey));
    for (int k = 0; k <= kStreams; ++k) {
        ASSERT_TRUE(keys[k]) << "key " << k;
        for (int w = 0; w < kWriters; ++w)
            EXPECT_EQ(RegistryLong(keys[k].get(), owned[w]), ValueOf(w, kIterations - 1)) << "key " << k << " writer " << w;
    }

    SetEvent(stop.get());
    const qvtest::ProcessResult r = consumer.Finish(kChildTimeoutMs);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    int lost = 0, pairs = 0;
    std::istringstream lines(r.out);
    std::string word;
    while (lines >> word) {
        if (word != "last") continue;
        int k = 0, w = 0;
        long v = 0;
        lines >> k >> w >> v;
        ++pairs;
        if (v != ValueOf(w, kIterations - 1)) {
            ++lost;
            ADD_FAILURE() << "key " << k << " (" << (k == kStreams ? "profile" : "stream") << ") setting "
                          << Narrow(kCatalogue[owned[w]].name) << ": last read " << v << ", final "
                          << ValueOf(w, kIterations - 1);
        }
    }
    EXPECT_EQ(pairs, (kStreams + 1) * kWriters) << r.out;
    std::printf("[ figures  ] lost change flags: %d of %d (key, setting) pairs\n", lost, pairs);
}

}  // namespace
}  // namespace reliabilitytest
