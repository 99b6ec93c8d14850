/*
 * Gives the COM benchmarks their statistics, JSON result lines, both ends of a line protocol
 * between processes, and plain registry call sequences to time as floors. Child drives a process
 * from the parent's side, while ReadStdinLine and WriteStdoutLine serve the child's side. The
 * write floors need RawInstances::Open first: they refresh by its names, write the target, then
 * write through the keys it holds. RawWritePathLocked adds mutexes that are named, so several
 * processes can share them.
 */
#include "bench/com/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store/registry_layout.h"

namespace qvbench {

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // Nearest rank without interpolation: 200 samples at 0.95 give 0.95 * 199 + 0.5 = 189.55, so
    // index 189. The median of four values is index 2, the upper middle one.
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

namespace {
std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // Control bytes are dropped, not escaped. The cast keeps bytes from 0x80 up, which a
        // signed char would make negative and so lose here.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}
}  // namespace

void PrintResult(const char* benchCase, const char* operation, const std::string& size, double componentNs,
                 double floorNs, double goal, const std::string& note) {
    std::printf("QVBENCH {\"case\": %s, \"operation\": %s, \"size\": %s, \"component_ns\": %.1f, "
                "\"floor_ns\": %.1f, \"goal\": %.3f, \"note\": %s}\n",
                JsonText(benchCase).c_str(), JsonText(operation).c_str(), JsonText(size).c_str(), componentNs, floorNs,
                goal, JsonText(note).c_str());
    // Output to a pipe is block-buffered, so without this the line could wait until the program
    // ends.
    std::fflush(stdout);
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// ---- Child -------------------------------------------------------------------------------

void Child::End(DWORD timeoutMs) {
    if (!started_) return;
    // Send works only while started_ is true, so "quit" must go before the flag is cleared. The
    // cleared flag makes a second End, such as the destructor's, return at once.
    Send("quit");
    process_.CloseInput();  // end of input also tells the child to finish
    started_ = false;
    process_.Finish(timeoutMs);
}

bool ReadStdinLine(std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char c;
        DWORD got = 0;
        // A last line without a newline still counts as a line; the call after it returns false.
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return !line.empty();
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    return true;
}

void WriteStdoutLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    // Bypasses the stdio buffer, so a parent waiting in ReadLine gets the answer at once.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// ---- raw registry paths ------------------------------------------------------------------

HKEY OpenUnderHklm(const std::wstring& path) {
    HKEY key = nullptr;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kRights, &key) == ERROR_SUCCESS ? key : nullptr;
}

std::wstring RootPath() { return QuorvelSettings::RootKeyPath(); }

std::wstring ProfilePath(const wchar_t* application) {
    if (!application) return RootPath() + L"\\GlobalProfilQSX";
    return RootPath() + L"\\Applications\\" + application;
}

bool RawInstances::Open() {
    names.clear();
    keys.clear();
    visible.reset(OpenUnderHklm(QuorvelSettings::VisibleInstancesKeyPath()));
    if (!visible) return false;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // The enumeration overwrites length with the name's length, so it is set again for each
        // key.
        DWORD length = 256;
        if (RegEnumKeyExW(visible.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        // A key that vanished since it was enumerated is skipped before either list grows, so
        // names[i] and keys[i] stay a pair.
        if (RegOpenKeyExW(visible.get(), name, 0, kRights, &key) != ERROR_SUCCESS) continue;
        names.emplace_back(name);
        keys.emplace_back(key);
    }
    return true;
}

// With 512 instances, none added or gone, this makes 512 opens, 512 closes and 513 enumeration
// calls, the last one finding the end.
void RawRefresh(const RawInstances& instances) {
    for (const std::wstring& name : instances.names) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(instances.visible.get(), name.c_str(), 0, kRights, &key) == ERROR_SUCCESS) RegCloseKey(key);
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(instances.visible.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
    }
}

void RawReadFloatArray(HKEY key, const wchar_t* valueName, int setting, const wchar_t* flagValue, float* data,
                       DWORD capacity) {
    const std::wstring countName = std::wstring(valueName) + L"Count";
    DWORD count = 0, type = 0, size = 4;
    RegQueryValueExW(key, countName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
    // Capping before multiplying keeps a large stored count from overrunning data: 24 floats ask
    // for 96 bytes. A missing Count leaves 0, and no floats are copied.
    DWORD bytes = std::min(count, capacity) * 4;
    RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RawFlag(key, setting, flagValue, false);
}

void RawReadContextGuid(HKEY key) {
    DWORD count = 0, type = 0, size = 4;
    RegQueryValueExW(key, L"kQvSet_ApplicationContextGUIDCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
    BYTE guid[16];
    DWORD guidSize = sizeof(guid);
    RegQueryValueExW(key, L"kQvSet_ApplicationContextGUID", nullptr, &type, guid, &guidSize);
}

void RawWritePath(const RawInstances& instances, HKEY target, const wchar_t* valueName, DWORD bits, int setting,
                  const wchar_t* flagValue, bool checkGuid) {
    RawRefresh(instances);
    RawWriteScalar(target, valueName, bits, setting, flagValue);
    for (const UniqueHkey& key : instances.keys) {
        if (checkGuid) RawReadContextGuid(key.get());
        RawWriteScalar(key.get(), valueName, bits, setting, flagValue);
    }
}

FloorLocks::FloorLocks(size_t keys) {
    for (size_t i = 0; i < keys; ++i) {
        // The name depends only on the index, so lock 0 here and lock 0 in another process of the
        // session are one mutex, whichever key each guards with it.
        const std::wstring name = L"Local\\QvBenchFloorLock-" + std::to_wstring(i);
        mutexes_.emplace_back(CreateMutexW(nullptr, FALSE, name.c_str()));
    }
}

namespace {
struct Held {
    explicit Held(HANDLE m) : mutex(m) { WaitForSingleObject(mutex, 2000); }
    ~Held() { ReleaseMutex(mutex); }
    HANDLE mutex;
};
}  // namespace

// Needs 1 + instances.keys.size() locks, as the index is not checked: 8 instances use locks[0] to
// locks[8].
void RawWritePathLocked(const RawInstances& instances, HKEY target, const wchar_t* valueName, DWORD bits, int setting,
                        const wchar_t* flagValue, bool checkGuid, const FloorLocks& locks) {
    RawRefresh(instances);
    {
        // The block releases the target's mutex before the loop, so no two are held at once and
        // writers cannot deadlock on their order.
        Held lock(locks[0]);
        RawWriteScalar(target, valueName, bits, setting, flagValue);
    }
    for (size_t i = 0; i < instances.keys.size(); ++i) {
        if (checkGuid) RawReadContextGuid(instances.keys[i].get());
        Held lock(locks[1 + i]);
        RawWriteScalar(instances.keys[i].get(), valueName, bits, setting, flagValue);
    }
}

}  // namespace qvbench

// tests/support/com_client.cpp finds the DLL beside the running program through this helper
// of the test support; the benchmarks provide it without the test runner.
namespace qvtest {
std::wstring BesideSelf(const std::wstring& fileName) {
    std::wstring path = qvbench::SelfPath();
    // Keeps the separator; with none found, npos + 1 wraps to 0 and the bare file name remains.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + fileName;
}
}  // namespace qvtest
