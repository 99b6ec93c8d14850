// Shared pieces of the COM benchmarks: child processes of the benchmark itself (with pipes
// for a line protocol), the raw registry paths that serve as floors, clocks and statistics.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/raw_calls.h"
#include "model/handles.h"
#include "tests/support/process.h"

namespace qvbench {

using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueHkey;

// ---- clocks and statistics ---------------------------------------------------------------

double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);

// One line of the line protocol that bench/run_all.sh collects from the programs that do
// not run under the benchmark library: "QVBENCH {json}".
void PrintResult(const char* benchCase, const char* operation, const std::string& size, double componentNs,
                 double floorNs, double goal, const std::string& note);

// ---- child processes ---------------------------------------------------------------------

std::wstring SelfPath();

// A child process speaking the line protocol on its standard input and output (the pipes of
// qvtest::ChildProcess); told "quit" and waited for when the object goes away. Inherits every
// inheritable handle of the parent and writes to our standard error.
class Child {
public:
    Child() = default;
    ~Child() { End(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Start(const std::wstring& commandLine) { return started_ = process_.Start(commandLine, true); }
    bool Send(const std::string& line) { return started_ && process_.Send(line + "\n"); }
    // Reads one line within `timeoutMs`; false on time-out or when the child has ended.
    bool ReadLine(std::string& line, DWORD timeoutMs) { return started_ && process_.ReadLine(line, timeoutMs); }
    // Sends "quit", waits up to `timeoutMs` for the exit, terminates the child after that.
    void End(DWORD timeoutMs = 20000);

private:
    qvtest::ChildProcess process_;
    bool started_ = false;
};

// Reads a line from this process's stdin (the child side of Child); false at end of input.
bool ReadStdinLine(std::string& line);
void WriteStdoutLine(const std::string& line);

// ---- raw registry paths (the floors) -----------------------------------------------------

inline constexpr REGSAM kRights = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY;

HKEY OpenUnderHklm(const std::wstring& path);  // null when missing
std::wstring RootPath();                        // the component's root key path
std::wstring ProfilePath(const wchar_t* application);  // null: the global profile

// The stream instance keys that exist now under VisibleInstances, opened as a client opens them.
struct RawInstances {
    UniqueHkey visible;
    std::vector<std::wstring> names;
    std::vector<UniqueHkey> keys;
    bool Open();
};

// The calls a refresh cannot avoid: one open and close per known instance (does it still
// exist?) and the enumeration of VisibleInstances to its end.
void RawRefresh(const RawInstances& instances);
// A float-array read: Count, the data, then the flag read-modify-write.
void RawReadFloatArray(HKEY key, const wchar_t* valueName, int setting, const wchar_t* flagValue, float* data,
                       DWORD capacity);
// The context GUID of a stream instance: Count and the 16 bytes.
void RawReadContextGuid(HKEY key);

// One typed write as a client makes it, with `instances` registered: refresh, target write,
// then per instance (after the GUID check when `checkGuid`) the same write.
void RawWritePath(const RawInstances& instances, HKEY target, const wchar_t* valueName, DWORD bits, int setting,
                  const wchar_t* flagValue, bool checkGuid);

// The component changes a key's flag value under that key's named mutex (one wait and one
// release, two server round trips), which two processes that change flags of one key at once
// cannot do without. The floors of the transitions add the same: one mutex per key, taken
// around the raw value and flag calls of each key.
class FloorLocks {
public:
    explicit FloorLocks(size_t keys);
    HANDLE operator[](size_t key) const { return mutexes_[key].get(); }

private:
    std::vector<UniqueHandle> mutexes_;
};
// RawWritePath with the lock of the target (0) and of each instance (1 + index) around the
// value and flag calls on that key; the GUID check reads without it.
void RawWritePathLocked(const RawInstances& instances, HKEY target, const wchar_t* valueName, DWORD bits, int setting,
                        const wchar_t* flagValue, bool checkGuid, const FloorLocks& locks);

}  // namespace qvbench
