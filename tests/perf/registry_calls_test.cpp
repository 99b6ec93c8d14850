// Registry calls of the typed operations, counted in the real ZORPGSettingsIPC.dll: its
// import address table entries for the advapi32 registry functions (and for the wait and
// release of the per-key flag lock) are pointed at counting shims of this test, then the
// operations run through the COM vtable of a control created from the registered DLL. Each
// row states the calls the operation's path needs; no operation may make more.
//
// What a process read of a key stays in its cache while the key's counter in the shared
// generation table has not moved, so the steady state costs nothing but what changes the
// registry: a read, 0 calls and 0 waits; a write into keys whose flags are raised, one set
// per key; a write while no stream came or went, no wait for the stream list. Transitions
// cost what they did before the cache, and no more: a flag raised or consumed under the
// lock, a value read again after another process (or control) changed the key.
#include <windows.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/catalogue.h"
#include "model/handles.h"
#include "store/generation_table.h"
#include "store/registry_layout.h"
#include "store/stream_store.h"
#include "tests/support/com_client.h"

using Microsoft::WRL::ComPtr;
using namespace QuorvelSettings;

namespace {

// ---- the counting shims ------------------------------------------------------------------

enum Call : int {
    kOpen, kCreate, kClose, kQuery, kSet, kEnum, kNotify, kInfo, kDeleteKey, kDeleteTree, kDeleteValue, kSecurity,
    kGetSecurity, kEnumValue, kWait, kRelease,  // the per-key flag lock: each one a round trip to the server as well
    kCallKinds
};
constexpr const char* kCallNames[kCallKinds] = {"RegOpenKeyExW", "RegCreateKeyExW", "RegCloseKey", "RegQueryValueExW",
                                                "RegSetValueExW", "RegEnumKeyExW", "RegNotifyChangeKeyValue",
                                                "RegQueryInfoKeyW", "RegDeleteKeyW", "RegDeleteTreeW",
                                                "RegDeleteValueW", "RegSetKeySecurity", "RegGetKeySecurity",
                                                "RegEnumValueW", "WaitForSingleObject",
                                                "ReleaseMutex"};

std::array<std::atomic<int>, kCallKinds> g_counts{};
// Only the calls of the measuring thread count: the change watchers of the test's own streams
// read their keys from threads of their own whenever a value changes.
std::atomic<DWORD> g_measuredThread{0};
bool Counted() { return GetCurrentThreadId() == g_measuredThread.load(); }
std::array<void*, kCallKinds> g_real{};

template <typename F>
F Real(Call c) {
    return reinterpret_cast<F>(g_real[c]);
}

LSTATUS WINAPI CountOpen(HKEY k, LPCWSTR s, DWORD o, REGSAM r, PHKEY out) {
    if (Counted()) ++g_counts[kOpen];
    return Real<decltype(&RegOpenKeyExW)>(kOpen)(k, s, o, r, out);
}
LSTATUS WINAPI CountCreate(HKEY k, LPCWSTR s, DWORD z, LPWSTR c, DWORD o, REGSAM r, LPSECURITY_ATTRIBUTES a,
                           PHKEY out, LPDWORD d) {
    if (Counted()) ++g_counts[kCreate];
    return Real<decltype(&RegCreateKeyExW)>(kCreate)(k, s, z, c, o, r, a, out, d);
}
LSTATUS WINAPI CountClose(HKEY k) {
    if (Counted()) ++g_counts[kClose];
    return Real<decltype(&RegCloseKey)>(kClose)(k);
}
LSTATUS WINAPI CountQuery(HKEY k, LPCWSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s) {
    if (Counted()) ++g_counts[kQuery];
    return Real<decltype(&RegQueryValueExW)>(kQuery)(k, n, r, t, d, s);
}
LSTATUS WINAPI CountSet(HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s) {
    if (Counted()) ++g_counts[kSet];
    return Real<decltype(&RegSetValueExW)>(kSet)(k, n, r, t, d, s);
}
LSTATUS WINAPI CountEnum(HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPWSTR c, LPDWORD cl, PFILETIME t) {
    if (Counted()) ++g_counts[kEnum];
    return Real<decltype(&RegEnumKeyExW)>(kEnum)(k, i, n, l, r, c, cl, t);
}
LSTATUS WINAPI CountNotify(HKEY k, BOOL w, DWORD f, HANDLE e, BOOL a) {
    if (Counted()) ++g_counts[kNotify];
    return Real<decltype(&RegNotifyChangeKeyValue)>(kNotify)(k, w, f, e, a);
}
LSTATUS WINAPI CountInfo(HKEY k, LPWSTR c, LPDWORD cl, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v,
                         LPDWORD mvn, LPDWORD mvl, LPDWORD sd, PFILETIME t) {
    if (Counted()) ++g_counts[kInfo];
    return Real<decltype(&RegQueryInfoKeyW)>(kInfo)(k, c, cl, r, sk, msk, mc, v, mvn, mvl, sd, t);
}
LSTATUS WINAPI CountDeleteKey(HKEY k, LPCWSTR s) {
    if (Counted()) ++g_counts[kDeleteKey];
    return Real<decltype(&RegDeleteKeyW)>(kDeleteKey)(k, s);
}
LSTATUS WINAPI CountDeleteTree(HKEY k, LPCWSTR s) {
    if (Counted()) ++g_counts[kDeleteTree];
    return Real<decltype(&RegDeleteTreeW)>(kDeleteTree)(k, s);
}
LSTATUS WINAPI CountDeleteValue(HKEY k, LPCWSTR n) {
    if (Counted()) ++g_counts[kDeleteValue];
    return Real<decltype(&RegDeleteValueW)>(kDeleteValue)(k, n);
}
LSTATUS WINAPI CountSecurity(HKEY k, SECURITY_INFORMATION i, PSECURITY_DESCRIPTOR d) {
    if (Counted()) ++g_counts[kSecurity];
    return Real<decltype(&RegSetKeySecurity)>(kSecurity)(k, i, d);
}

LSTATUS WINAPI CountGetSecurity(HKEY k, SECURITY_INFORMATION i, PSECURITY_DESCRIPTOR d, LPDWORD n) {
    if (Counted()) ++g_counts[kGetSecurity];
    return Real<decltype(&RegGetKeySecurity)>(kGetSecurity)(k, i, d, n);
}

LSTATUS WINAPI CountEnumValue(HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s) {
    if (Counted()) ++g_counts[kEnumValue];
    return Real<decltype(&RegEnumValueW)>(kEnumValue)(k, i, n, l, r, t, d, s);
}

DWORD WINAPI CountWait(HANDLE h, DWORD ms) {
    if (Counted()) ++g_counts[kWait];
    return Real<decltype(&WaitForSingleObject)>(kWait)(h, ms);
}
BOOL WINAPI CountRelease(HANDLE h) {
    if (Counted()) ++g_counts[kRelease];
    return Real<decltype(&ReleaseMutex)>(kRelease)(h);
}

// The store reads values through ntdll's NtQueryValueKey directly: each one a query as well.
using NtQueryValueKeyFunction = LONG(NTAPI*)(HANDLE, void*, int, void*, ULONG, ULONG*);
NtQueryValueKeyFunction g_realNativeQuery = nullptr;
LONG NTAPI CountNativeQuery(HANDLE k, void* n, int c, void* info, ULONG length, ULONG* got) {
    if (Counted()) ++g_counts[kQuery];
    return g_realNativeQuery(k, n, c, info, length, got);
}

const std::array<void*, kCallKinds> kShims = {
    reinterpret_cast<void*>(&CountOpen),        reinterpret_cast<void*>(&CountCreate),
    reinterpret_cast<void*>(&CountClose),       reinterpret_cast<void*>(&CountQuery),
    reinterpret_cast<void*>(&CountSet),         reinterpret_cast<void*>(&CountEnum),
    reinterpret_cast<void*>(&CountNotify),      reinterpret_cast<void*>(&CountInfo),
    reinterpret_cast<void*>(&CountDeleteKey),   reinterpret_cast<void*>(&CountDeleteTree),
    reinterpret_cast<void*>(&CountDeleteValue), reinterpret_cast<void*>(&CountSecurity),
    reinterpret_cast<void*>(&CountGetSecurity), reinterpret_cast<void*>(&CountEnumValue),
    reinterpret_cast<void*>(&CountWait),
    reinterpret_cast<void*>(&CountRelease)};

// Points the module's imports of the registry functions (and of ntdll's value query) at the shims. Returns the names of
// imported registry functions it has no shim for (their calls would go uncounted).
std::vector<std::string> PatchRegistryImports(HMODULE module) {
    std::vector<std::string> unknown;
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        const bool registry = _stricmp(dll, "advapi32.dll") == 0 || _strnicmp(dll, "api-ms-win-core-registry", 24) == 0;
        const bool kernel = _stricmp(dll, "kernel32.dll") == 0;
        const bool native = _stricmp(dll, "ntdll.dll") == 0;
        if (!registry && !kernel && !native) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            if (native) {
                const bool query = std::strcmp(name, "NtQueryValueKey") == 0;
                if (!query && std::strncmp(name, "Nt", 2) == 0 && std::strstr(name, "Key")) unknown.emplace_back(name);
                if (!query) continue;
                g_realNativeQuery = reinterpret_cast<NtQueryValueKeyFunction>(slots->u1.Function);
                DWORD old = 0;
                VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(&CountNativeQuery);
                VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
                continue;
            }
            int c = 0;
            while (c < kCallKinds && std::strcmp(kCallNames[c], name) != 0) ++c;
            if (c == kCallKinds) {
                if (registry && std::strncmp(name, "Reg", 3) == 0) unknown.emplace_back(name);
                continue;
            }
            g_real[c] = reinterpret_cast<void*>(slots->u1.Function);
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(kShims[c]);
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
        }
    }
    return unknown;
}

using Counts = std::array<int, kCallKinds>;

Counts Measure(const std::function<void()>& op) {
    for (auto& c : g_counts) c = 0;
    g_measuredThread = GetCurrentThreadId();
    op();
    g_measuredThread = 0;
    Counts counts{};
    for (int c = 0; c < kCallKinds; ++c) counts[c] = g_counts[c];
    return counts;
}

std::string Describe(const Counts& counts) {
    std::string text;
    for (int c = 0; c < kCallKinds; ++c)
        if (counts[c]) text += std::string(kCallNames[c]) + "=" + std::to_string(counts[c]) + " ";
    return text.empty() ? "no registry call" : text;
}

// ---- the fixture -------------------------------------------------------------------------

constexpr const wchar_t* kApp = L"callcount.exe";

class RegistryCallsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        module_ = LoadLibraryW(qvtest::ComponentDllPath().c_str());
        ASSERT_NE(nullptr, module_);
        unknownImports_ = PatchRegistryImports(module_);
        // The stream stores of the registering side are this executable's own store code.
        PatchRegistryImports(GetModuleHandleW(nullptr));
        ASSERT_TRUE(qvtest::RegisterComponentDll());
    }
    static void TearDownTestSuite() { CoUninitialize(); }  // the DLL stays loaded: COM may still hold it

    void SetUp() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, RootKeyPath());
        ASSERT_EQ(S_OK, qvtest::CreateRegisteredControl(global_.GetAddressOf()));
        ASSERT_EQ(S_OK, qvtest::CreateRegisteredControl(app_.GetAddressOf()));
        BSTR name = SysAllocString(kApp);
        ASSERT_EQ(S_OK, app_->SetApplicationContext(name));
        SysFreeString(name);
    }
    void TearDown() override {
        global_.Reset();
        app_.Reset();
        for (auto& s : streams_) s->Unregister();
        streams_.clear();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, RootKeyPath());
    }

    // Stream instances of this process that follow the application profile; both controls
    // open them with one write each, so that the counted calls find the list up to date.
    void RegisterStreams(int n) {
        const unsigned base = (GetTickCount() & 0x3fffffffu) + 10;
        for (int i = 0; i < n; ++i) {
            streams_.push_back(std::make_unique<CQuorvelSettingsStreamRegistry>());
            ASSERT_EQ(kResult_NoError, streams_.back()->Register(base + static_cast<unsigned>(i), kQvSetD_Render, kApp));
        }
        // Every setting a row writes has been written once: its flags are raised in every key.
        ASSERT_EQ(S_OK, global_->SetFloatSetting(kQvSet_SourceGainDB, -1.0f));
        ASSERT_EQ(S_OK, app_->SetFloatSetting(kQvSet_SourceGainDB, -2.0f));
        ASSERT_EQ(S_OK, app_->SetLongSetting(kQvSet_QuorvelDeviceId, 0));
        ASSERT_EQ(S_OK, app_->SetBoolSetting(kQvSet_VolumeBoostState, VARIANT_FALSE));
    }

    static inline HMODULE module_ = nullptr;
    static inline std::vector<std::string> unknownImports_;
    ComPtr<IQuorvelSettingsCOMCtrl> global_, app_;
    std::vector<std::unique_ptr<CQuorvelSettingsStreamRegistry>> streams_;
};

TEST_F(RegistryCallsTest, EveryImportedRegistryFunctionIsCounted) {
    EXPECT_TRUE(unknownImports_.empty()) << "imported without a counting shim: " << unknownImports_.front();
    int patched = 0;
    for (void* real : g_real) patched += real != nullptr;
    EXPECT_GE(patched, 6);  // open, create, close, query, set, enum at least
    // The shims really sit in the path: a read through the control is counted.
    float v = 0;
    const Counts counts = Measure([&] { global_->GetFloatSetting(kQvSet_SourceGainDB, &v); });
    EXPECT_GT(counts[kQuery], 0);
}

struct Row {
    const char* name;
    int streams;
    bool warm;
    // Calls the path needs, by function; every function not named must stay at 0.
    std::function<Counts(int n)> minimum;
    std::function<HRESULT(IQuorvelSettingsCOMCtrl* global, IQuorvelSettingsCOMCtrl* app)> op;
};

Counts Calls(std::initializer_list<std::pair<Call, int>> calls) {
    Counts c{};
    for (auto [call, n] : calls) c[call] = n;
    return c;
}

Counts Plus(Counts a, const Counts& b) {
    for (int c = 0; c < kCallKinds; ++c) a[c] += b[c];
    return a;
}
// A flag changes only on a transition, under the key's flag mutex (one wait, one release), by a
// read-modify-write that reads the value again after the wait. A flag already as wanted costs
// one unlocked query of the flag value and nothing else.
Counts Locked() { return Calls({{kWait, 1}, {kRelease, 1}}); }
// A read of a setting whose flag is clear, from a cache whose key did not change since: nothing.
Counts SteadyRead(int) { return Counts{}; }
// A read that consumes a raised flag: the flag value looked at, then under the lock read again
// and written back without the bit; then the value.
Counts ConsumingRead(int) { return Plus(Calls({{kQuery, 3}, {kSet, 1}}), Locked()); }
// The same on the registering side, whose watcher's mirror says the flag is raised: no look first.
Counts HintedConsumingRead(int) { return Plus(Calls({{kQuery, 2}, {kSet, 1}}), Locked()); }
// A float-array read that consumes: Count, the flag transition, the data.
Counts ConsumingArrayRead(int) { return Plus(Calls({{kQuery, 4}, {kSet, 1}}), Locked()); }
// The refresh of a write while no key below VisibleInstances came or went: one load of the
// stream list's counter. No registry call, no wait.
Counts Refresh(int) { return Counts{}; }
// The refresh after a key there came or went: one query of each known instance's key (does
// it still exist?), the enumeration of VisibleInstances to its failing end. The notification
// that saw the key come and go is armed again on a pool thread.
Counts ChangedListRefresh(int n) { return Calls({{kInfo, n}, {kEnum, n + 1}}); }
// A scalar write into keys whose flags the cache knows raised: the value, nothing more.
Counts RaisedWrite(int keys) { return Calls({{kSet, keys}}); }
// The same into keys another writer changed since this process looked: one look at the flag each.
Counts RaisedWriteAfterAnother(int keys) { return Calls({{kSet, keys}, {kQuery, keys}}); }
// A scalar write that raises the flag of one key whose clear flag the cache knows: the value,
// then under the lock the flag read again and written.
Counts RaisingWrite(int) { return Plus(Calls({{kSet, 2}, {kQuery, 1}}), Locked()); }
// The context GUID of each instance (Count and the 16 bytes, no change flag), from the cache.
Counts GuidChecks(int) { return Counts{}; }
// The same after other writers changed the instances' keys: read again.
Counts GuidChecksAfterAnother(int n) { return Calls({{kQuery, 2 * n}}); }

// A read after a look found a registry editor's change of the value: the look kept what it
// compared, the value among them, and the flag word when it compared that too (at once it
// compares only what was read since its last look): at most the flag word's query.
Counts ReadAfterForeignChangeFound(int) { return Calls({{kQuery, 1}}); }

// Inside a row's operation: counts `op` alone, leaving out what the operation did before it;
// the row's own Measure then reads what this one counted.
void CountOnly(const std::function<void()>& op) {
    const Counts counts = Measure(op);
    for (int c = 0; c < kCallKinds; ++c) g_counts[c] = counts[c];
}

HRESULT ReadFloats(IQuorvelSettingsCOMCtrl* control, LONG n) {
    FltArray in{SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n)), n};
    HRESULT hr = control->SetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, in);
    FltArray out{SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n)), n};
    if (SUCCEEDED(hr)) {
        // Only the read is counted: the write above happened before.
        CountOnly([&] { hr = control->GetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, &out); });
    }
    SafeArrayDestroy(in.afArray);
    SafeArrayDestroy(out.afArray);
    return hr;
}

// Writes the array, reads it, and counts a second read only: its flag is clear by then.
HRESULT ReadFloatsAgain(IQuorvelSettingsCOMCtrl* control, LONG n) {
    FltArray in{SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n)), n};
    HRESULT hr = control->SetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, in);
    FltArray out{SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n)), n};
    if (SUCCEEDED(hr)) hr = control->GetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, &out);
    if (SUCCEEDED(hr)) {
        CountOnly([&] { hr = control->GetFltArraySetting(kQvSet_PulsegridGainBiquadCoef, &out); });
    }
    SafeArrayDestroy(in.afArray);
    SafeArrayDestroy(out.afArray);
    return hr;
}

// Reads the setting, then writes it once more and counts the write only: its flag is clear.
HRESULT WriteAfterRead(IQuorvelSettingsCOMCtrl* control) {
    float v;
    HRESULT hr = control->GetFloatSetting(kQvSet_SourceGainDB, &v);
    if (SUCCEEDED(hr)) {
        CountOnly([&] { hr = control->SetFloatSetting(kQvSet_SourceGainDB, v + 1.0f); });
    }
    return hr;
}

// Creates and deletes a key below VisibleInstances that names no stream (as a process that
// does not know the shared table would), waits until the list's notification has bumped its
// counter, then counts one write: its refresh looks at the list again and finds it as it was.
HRESULT WriteAfterListChange(IQuorvelSettingsCOMCtrl* control) {
    const uint64_t before = GenerationTable::Read(StreamListCounter());
    HKEY visible = nullptr, junk = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, VisibleInstancesKeyPath(), 0, KEY_ALL_ACCESS, &visible) != ERROR_SUCCESS)
        return E_FAIL;
    if (RegCreateKeyExW(visible, L"1", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr, &junk, nullptr) ==
        ERROR_SUCCESS)
        RegCloseKey(junk);
    RegDeleteKeyW(visible, L"1");
    RegCloseKey(visible);
    for (int i = 0; i < 2000 && GenerationTable::Read(StreamListCounter()) == before; ++i) Sleep(1);
    HRESULT hr = E_FAIL;
    CountOnly([&] { hr = control->SetFloatSetting(kQvSet_SourceGainDB, 4.0f); });
    return hr;
}

// Reads the setting twice and counts the second read only: its flag is clear by then.
HRESULT ReadAgain(IQuorvelSettingsCOMCtrl* control) {
    float v;
    HRESULT hr = control->GetFloatSetting(kQvSet_SourceGainDB, &v);
    if (SUCCEEDED(hr)) {
        CountOnly([&] { hr = control->GetFloatSetting(kQvSet_SourceGainDB, &v); });
    }
    return hr;
}

// Reads the setting, writes another value straight into the registry as a registry editor
// does (no bump), waits until the control's cache found the change, and counts a read: the
// look that found it kept what it read, so the read sees the new value from the cache.
HRESULT ReadAfterForeignWrite(IQuorvelSettingsCOMCtrl* control) {
    float v = 0;
    HRESULT hr = control->GetFloatSetting(kQvSet_SourceGainDB, &v);
    if (FAILED(hr)) return hr;
    const std::wstring path = std::wstring(RootKeyPath()) + L"\\" + kGlobalProfileKey;
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return E_FAIL;
    GenerationTable::Counter* counter = GenerationTable::Shared()->CounterOf(key.get());
    const uint64_t before = GenerationTable::Read(counter);
    const float want = v + 5.0f;
    DWORD bits;
    std::memcpy(&bits, &want, sizeof bits);
    RegSetValueExW(key.get(), kCatalogue[kQvSet_SourceGainDB].name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits),
                   sizeof bits);
    for (int i = 0; i < 2000 && GenerationTable::Read(counter) == before; ++i) Sleep(1);
    CountOnly([&] { hr = control->GetFloatSetting(kQvSet_SourceGainDB, &v); });
    return SUCCEEDED(hr) && v != want ? E_FAIL : hr;
}

TEST_F(RegistryCallsTest, NoTypedOperationMakesMoreCallsThanItsPath) {
    // `warm`: the operation ran once before it is counted, as it does in a client that keeps
    // working with the same settings; the others count the first run after the setup, in which
    // other controls changed the keys last.
    const std::vector<Row> rows = {
        // Each setting was written before the row: its flags are raised in every key.
        {"GetFloatSetting, global profile, consuming its flag", 0, false, ConsumingRead,
         [](auto* g, auto*) { float v; return g->GetFloatSetting(kQvSet_SourceGainDB, &v); }},
        {"GetFloatSetting, application profile, 3 streams, consuming", 3, false, ConsumingRead,
         [](auto*, auto* a) { float v; return a->GetFloatSetting(kQvSet_SourceGainDB, &v); }},
        {"GetLongSetting, global-only from the application context", 3, false, ConsumingRead,
         [](auto*, auto* a) { LONG v; return a->GetLongSetting(kQvSet_QuorvelDeviceId, &v); }},
        {"GetBoolSetting, global profile", 0, false, ConsumingRead,
         [](auto* g, auto*) { VARIANT_BOOL v; return g->GetBoolSetting(kQvSet_VolumeBoostState, &v); }},
        // The steady state: no registry call, no wait, nothing written (no watcher wakes).
        {"GetFloatSetting again, its flag already clear", 0, false, SteadyRead,
         [](auto* g, auto*) { return ReadAgain(g); }},
        {"GetFloatSetting, application profile, 3 streams, steady", 3, true, SteadyRead,
         [](auto*, auto* a) { float v; return a->GetFloatSetting(kQvSet_SourceGainDB, &v); }},
        {"GetFloatSetting after a registry editor's write its cache found", 0, false, ReadAfterForeignChangeFound,
         [](auto* g, auto*) { return ReadAfterForeignWrite(g); }},
        {"GetFltArraySetting, 257 floats, steady", 0, false, SteadyRead,
         [](auto* g, auto*) { return ReadFloatsAgain(g, 257); }},
        {"GetFloatTraits touches no store", 3, false, [](int) { return Counts{}; },
         [](auto* g, auto*) { float d, lo, hi; return g->GetFloatTraits(kQvSet_SourceGainDB, &d, &lo, &hi); }},
        {"GetFltArraySetting, 24 floats", 0, false, ConsumingArrayRead, [](auto* g, auto*) { return ReadFloats(g, 24); }},
        {"GetFltArraySetting, 257 floats, application profile", 1, false, ConsumingArrayRead,
         [](auto*, auto* a) { return ReadFloats(a, 257); }},
        {"SetFloatSetting, no stream, flag raised, after another control's write", 0, false,
         [](int n) { return Plus(Refresh(n), RaisedWriteAfterAnother(1)); },
         [](auto* g, auto*) { return g->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetFloatSetting, no stream, flag raised", 0, true, [](int n) { return Plus(Refresh(n), RaisedWrite(1)); },
         [](auto* g, auto*) { return g->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetFloatSetting, no stream, raising its flag", 0, false, [](int n) { return Plus(Refresh(n), RaisingWrite(1)); },
         [](auto* g, auto*) { return WriteAfterRead(g); }},
        {"SetFloatSetting, application profile, 1 following stream", 1, true,
         [](int n) { return Plus(Plus(Refresh(n), RaisedWrite(1 + n)), GuidChecks(n)); },
         [](auto*, auto* a) { return a->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetFloatSetting, application profile, 5 following streams", 5, true,
         [](int n) { return Plus(Plus(Refresh(n), RaisedWrite(1 + n)), GuidChecks(n)); },
         [](auto*, auto* a) { return a->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetFloatSetting, 5 following streams, after a key came and went", 5, true,
         [](int n) { return Plus(Plus(ChangedListRefresh(n), RaisedWrite(1 + n)), GuidChecks(n)); },
         [](auto*, auto* a) { return WriteAfterListChange(a); }},
        {"SetFloatSetting, global profile, 5 streams following another profile", 5, true,
         [](int n) { return Plus(Plus(Refresh(n), RaisedWrite(1)), GuidChecks(n)); },
         [](auto* g, auto*) { return g->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetFloatSetting, global profile, 5 streams, after the other control's writes", 5, false,
         [](int n) { return Plus(Plus(Refresh(n), RaisedWriteAfterAnother(1)), GuidChecksAfterAnother(n)); },
         [](auto* g, auto*) { return g->SetFloatSetting(kQvSet_SourceGainDB, 3.0f); }},
        {"SetLongSetting, global-only, 5 streams", 5, true, [](int n) { return Plus(Refresh(n), RaisedWrite(1 + n)); },
         [](auto*, auto* a) { return a->SetLongSetting(kQvSet_QuorvelDeviceId, 1); }},
        {"SetBoolSetting, application profile, 2 following streams", 2, true,
         [](int n) { return Plus(Plus(Refresh(n), RaisedWrite(1 + n)), GuidChecks(n)); },
         [](auto*, auto* a) { return a->SetBoolSetting(kQvSet_VolumeBoostState, VARIANT_TRUE); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        RegisterStreams(row.streams);
        if (HasFatalFailure()) return;
        HRESULT hr = E_FAIL;
        if (row.warm) {
            EXPECT_EQ(S_OK, row.op(global_.Get(), app_.Get()));
        }
        // An operation that counts only part of itself (CountOnly) leaves that part here.
        const Counts actual = Measure([&] { hr = row.op(global_.Get(), app_.Get()); });
        EXPECT_EQ(S_OK, hr);
        const Counts minimum = row.minimum(row.streams);
        for (int c = 0; c < kCallKinds; ++c)
            EXPECT_LE(actual[c], minimum[c]) << kCallNames[c] << " made " << actual[c] << " calls, the path needs "
                                              << minimum[c] << "; all calls: " << Describe(actual);
        std::printf("  %-66s %s\n", row.name, Describe(actual).c_str());
    }
}

// The registering side's reads: right after Register every transferable Render Control setting
// is flagged in the stream's key and in the registering object's mirror, so the first read goes
// straight to the locked transition and the later ones find the flag clear.
TEST_F(RegistryCallsTest, RegisteringSideReadsTakeTheMirrorAsAHint) {
    RegisterStreams(1);
    if (HasFatalFailure()) return;
    CQuorvelSettingsStreamRegistry& stream = *streams_.front();
    EQuorvelSetting first = static_cast<EQuorvelSetting>(kSettingCount);
    stream.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first);
    ASSERT_NE(static_cast<EQuorvelSetting>(kSettingCount), first);
    float v = 0;
    const struct {
        const char* name;
        Counts minimum;
    } reads[] = {{"flagged in the mirror", HintedConsumingRead(0)},
                 // The hinted read did not look at the flag value: the cache learns it now.
                 {"flag clear, first look", Calls({{kQuery, 1}})},
                 {"flag clear", SteadyRead(0)}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        EResult r = kResult_InvalidParameter;
        const Counts counts = Measure([&] { r = stream.ReadFloat(kQvSet_SourceGainDB, v, true); });
        EXPECT_EQ(kResult_NoError, r);
        for (int c = 0; c < kCallKinds; ++c)
            EXPECT_LE(counts[c], read.minimum[c]) << kCallNames[c] << "; all calls: " << Describe(counts);
        std::printf("  registering side, %-46s %s\n", read.name, Describe(counts).c_str());
    }
}

}  // namespace
