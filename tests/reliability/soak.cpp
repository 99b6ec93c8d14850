// The soak, run on demand only (never by CTest): stream instances registered and unregistered
// every second, client threads writing and reading, an observing control monitoring, for
// QV_SOAK_SECONDS (600 unless set). Prints the process's handle count, thread count and
// working set once a minute, and fails when they grew between the first minute and the end.
//   WINEPREFIX=... wine64 reliability_soak.exe
#include <windows.h>
#include <wrl/client.h>
#include <oleauto.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/handles.h"
#include "store/stream_store.h"
#include "tests/control/observer.h"
#include "tests/support/com_client.h"

// The soak has no test runner; the one helper of it that com_client.cpp needs.
namespace qvtest {
std::wstring BesideSelf(const std::wstring& fileName) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, n);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + fileName;
}
}  // namespace qvtest

namespace {

using namespace QuorvelSettings;
using Microsoft::WRL::ComPtr;

struct Figures {
    DWORD handles = 0;
    DWORD threads = 0;
    SIZE_T workingSetKb = 0;
};

Figures Measure() {
    Figures f;
    // Probed rather than asked for: Wine answers GetProcessHandleCount with 0.
    for (uintptr_t h = 4; h < 65536; h += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++f.handles;
    }
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{sizeof(entry)};
    if (snapshot && Thread32First(snapshot.get(), &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++f.threads;
        } while (Thread32Next(snapshot.get(), &entry));
    }
    PROCESS_MEMORY_COUNTERS memory{sizeof(memory)};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) f.workingSetKb = memory.WorkingSetSize / 1024;
    return f;
}

std::atomic<bool> stopping{false};
std::atomic<long> writes{0}, streamsRegistered{0}, failures{0};

void Writer(int index) {
    QuorvelSettings::ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> c;
    if (FAILED(qvtest::CreateRegisteredControl(c.GetAddressOf()))) {
        ++failures;
        return;
    }
    for (long i = 0; !stopping; ++i) {
        if (c->SetFloatSetting(kQvSet_GainDBCenter, static_cast<float>((i + index) % 18)) != S_OK) ++failures;
        if (c->SetLongSetting(kQvSet_PulsegridBarCount, i % 8) != S_OK) ++failures;
        float f = 0;
        if (c->GetFloatSetting(kQvSet_GainDBCenter, &f) != S_OK) ++failures;
        writes += 2;
        Sleep(2);
    }
}

// Streams come and go: every second one registers and the oldest of three unregisters.
void Streams() {
    std::vector<std::unique_ptr<CQuorvelSettingsStreamRegistry>> live;
    for (unsigned n = 0; !stopping; ++n) {
        auto s = std::make_unique<CQuorvelSettingsStreamRegistry>();
        if (s->Register(0x6000 + (n % 64), n % 2 ? kQvSetD_Render : kQvSetD_Capture, n % 3 ? L"soak.exe" : nullptr) ==
            kResult_NoError) {
            s->MarkActive();
            live.push_back(std::move(s));
            ++streamsRegistered;
        } else {
            ++failures;
        }
        if (live.size() > 3) {
            live.front()->Unregister();
            live.erase(live.begin());
        }
        for (int i = 0; i < 10 && !stopping; ++i) {
            for (auto& l : live) {
                l->MarkActive();
                EQuorvelSetting first = kQvSet_NumSettings;
                l->FindFirstModified(kQvSetD_Render, kQvSetC_Control, first);
                if (IsValidSetting(first)) l->ClearModified(first);
            }
            Sleep(100);
        }
    }
    for (auto& l : live) l->Unregister();
}

void Print(const char* when, int second, const Figures& f) {
    std::printf("%-6s %5d s  handles %5lu  threads %3lu  working set %7zu KiB  writes %ld  streams %ld  failures %ld\n",
                when, second, f.handles, f.threads, static_cast<size_t>(f.workingSetKb), writes.load(),
                streamsRegistered.load(), failures.load());
    std::fflush(stdout);
}

}  // namespace

int main() {
    const char* env = std::getenv("QV_SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 600;
    if (!qvtest::RegisterComponentDll()) {
        std::printf("cannot register the component\n");
        return 2;
    }
    QuorvelSettings::ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> observing;
    if (FAILED(qvtest::CreateRegisteredControl(observing.GetAddressOf()))) return 3;
    qvtest::RecordingObserver observer;
    observer.SubscribeTo(observing.Get());
    observing->StartMonitoring();

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(Writer, i);
    threads.emplace_back(Streams);

    const int warmup = seconds < 120 ? seconds / 4 : 60;
    Figures first{}, last{};
    for (int s = 1; s <= seconds; ++s) {
        Sleep(1000);
        observer.Take();
        if (s == warmup) {
            first = Measure();
            Print("first", s, first);
        } else if (s % 60 == 0) {
            Print("now", s, Measure());
        }
    }
    last = Measure();
    Print("end", seconds, last);
    stopping = true;
    for (std::thread& t : threads) t.join();
    observing->StopMonitoring();
    IQuorvelSettingsNativeObserver* self = &observer;
    observing->UnsubscribeNative(&self);
    Print("after", seconds, Measure());

    // Flat: no more than a few handles and threads more than after the first minute (three
    // or four streams are live at any moment, each with its watcher thread and handles), and
    // the working set within a quarter of it.
    const bool flat = last.handles <= first.handles + 16 && last.threads <= first.threads + 2 &&
                      last.workingSetKb <= first.workingSetKb + first.workingSetKb / 4;
    std::printf("%s: handles %+ld, threads %+ld, working set %+ld KiB between the first minute and the end\n",
                flat ? "flat" : "GROWING", static_cast<long>(last.handles) - static_cast<long>(first.handles),
                static_cast<long>(last.threads) - static_cast<long>(first.threads),
                static_cast<long>(last.workingSetKb) - static_cast<long>(first.workingSetKb));
    return flat && failures == 0 ? 0 : 1;
}
