// What the monitoring tests share: controls created through the registered DLL the way
// clients create them, qvstream processes that register stream instances beside the test,
// observers that record every call they receive, and small registry and array helpers.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "tests/support/component_tree.h"

namespace qvtest {

using Microsoft::WRL::ComPtr;
using QuorvelSettings::ConditionVariable;
using QuorvelSettings::CriticalSection;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueHkey;
using QuorvelSettings::UniqueSafeArray;

// ---- controls and registry ------------------------------------------------------------------

// A new control of the registered component (CoCreateInstance through the DLL).
ComPtr<IQuorvelSettingsCOMCtrl> MakeControl();

// Full path (below HKLM) of the key of stream instance `number`.
std::wstring InstanceKeyPath(unsigned number);

// Raw value of a stream instance key: type and bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};
std::optional<RawValue> ReadInstanceValue(unsigned number, const wchar_t* name);
bool WriteInstanceValue(unsigned number, const wchar_t* name, DWORD type, const std::vector<uint8_t>& bytes);

// Threads of this process right now (Toolhelp snapshot).
size_t CountThreadsOfProcess();
// Waits (bounded) until the process has at most `count` threads; the last count seen.
size_t WaitForThreadCountAtMost(size_t count, DWORD timeoutMs);

// ---- automation arrays ----------------------------------------------------------------------

UniqueSafeArray MakeBstrArray(ULONG count, const std::wstring& fill = L"");
UniqueSafeArray MakeArray(VARTYPE vartype, ULONG count);
UniqueSafeArray MakeMatrix(VARTYPE vartype, ULONG rows, ULONG columns);
std::vector<std::wstring> StringsOf(SAFEARRAY* array);
// A FltCouple array created by the control itself, filled with `fill`.
UniqueSafeArray MakeCoupleArray(IQuorvelSettingsCOMCtrl* control, ULONG count, FltCouple fill);
std::vector<FltCouple> CouplesOf(SAFEARRAY* array);

inline UniqueBstr Bstr(const std::wstring& s) { return UniqueBstr(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))); }

// ---- stream processes -----------------------------------------------------------------------

// A larger instance number on every call, so that every control opens every new stream.
unsigned NextInstanceNumber();

// One qvstream process, registered under a number of its own. Its output lines are
// collected as they come; closing its input (Stop) makes it unregister and end.
class QvStream {
public:
    // `arguments`: qvstream options; --number is added.
    explicit QvStream(const std::wstring& arguments);
    ~QvStream();
    QvStream(const QvStream&) = delete;
    QvStream& operator=(const QvStream&) = delete;

    unsigned Number() const { return number_; }
    bool Started() const { return static_cast<bool>(process_); }
    // Waits until a line starting with `prefix` was printed (at most `timeoutMs`).
    bool WaitForLine(const std::string& prefix, DWORD timeoutMs = 15000);
    bool Registered(DWORD timeoutMs = 15000) { return WaitForLine("registered ", timeoutMs); }
    void Send(const std::string& command);
    std::vector<std::string> Lines();
    // Ends the process: input closed, bounded wait, terminated when it does not end. Its
    // exit code, or 0xdead when it had to be terminated.
    DWORD Stop(DWORD timeoutMs = 15000);
    // Ends the process at once, as a crash or kill -9 would: it unregisters nothing.
    void Kill();

private:
    void ReadOutput();

    unsigned number_;
    UniqueHandle process_;
    UniqueHandle input_;   // our end of its stdin
    UniqueHandle output_;  // our end of its stdout
    std::thread reader_;
    CriticalSection lock_;
    ConditionVariable changed_;
    std::vector<std::string> lines_;
    bool stopped_ = false;
    DWORD exitCode_ = 0xdead;
};

// ---- observers ------------------------------------------------------------------------------

enum class Call { Notify, StreamList };

struct ObserverEvent {
    int observer;  // the observer's id
    Call call;
    long setting;  // Notify only
    DWORD thread;
};

// Every call any test observer received, in order.
class EventLog {
public:
    void Add(const ObserverEvent& e);
    std::vector<ObserverEvent> Events();
    void Clear();
    // Waits until `done(events)` holds (at most `timeoutMs`); true when it does.
    bool WaitFor(const std::function<bool(const std::vector<ObserverEvent>&)>& done, DWORD timeoutMs);
    size_t Count(int observer, Call call, long setting = -1);

private:
    CriticalSection lock_;
    ConditionVariable changed_;
    std::vector<ObserverEvent> events_;
};

// Index of the first event at or after `from` matching observer/call/setting, or npos.
size_t FindEvent(const std::vector<ObserverEvent>& events, size_t from, int observer, Call call, long setting = -1);

// True when, from `from` on, the events hold the broadcasts a stream-list change makes:
// NotifyStreamListChange to every observer of `ids` in order, then Notify(setting) to each.
bool HasListThenSetting(const std::vector<ObserverEvent>& events, size_t from, const std::vector<int>& ids,
                        long setting);

// What an observer does inside a callback, before it returns (set before subscribing).
using ObserverHook = std::function<void(Call call, long setting)>;

// Both kinds count the references taken on them and record calls made after Retire().
// What both test observers record: every call into the event log, their references, and
// calls that arrive after Retire().
class ObserverRecording {
public:
    ObserverRecording(EventLog& log, int id) : log_(log), id_(id) {}
    int Id() const { return id_; }
    long References() const { return refs_; }
    void Retire() { retired_ = true; }
    long CallsAfterRetire() const { return lateCalls_; }
    ObserverHook hook;

protected:
    void Record(Call call, long setting);
    std::atomic<long> refs_{0};

private:
    EventLog& log_;
    int id_;
    std::atomic<bool> retired_{false};
    std::atomic<long> lateCalls_{0};
};

class TestNativeObserver : public IQuorvelSettingsNativeObserver, public ObserverRecording {
public:
    TestNativeObserver(EventLog& log, int id) : ObserverRecording(log, id) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting eSetting) override;
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override;

    IQuorvelSettingsNativeObserver* Ptr() { return this; }
};

class TestManagedObserver : public IQuorvelSettingsManagedObserver, public ObserverRecording {
public:
    TestManagedObserver(EventLog& log, int id) : ObserverRecording(log, id) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    HRESULT STDMETHODCALLTYPE Notify(EQuorvelSetting eSetting) override;
    HRESULT STDMETHODCALLTYPE NotifyStreamListChange() override;

    IQuorvelSettingsManagedObserver* Ptr() { return this; }
    long InvokeCalls() const { return invokes_; }

private:
    std::atomic<long> invokes_{0};
};

// Subscription through the [in,out] pointer-to-pointer of the interface.
HRESULT Subscribe(IQuorvelSettingsCOMCtrl* c, TestManagedObserver& o);
HRESULT Subscribe(IQuorvelSettingsCOMCtrl* c, TestNativeObserver& o);
HRESULT Unsubscribe(IQuorvelSettingsCOMCtrl* c, TestManagedObserver& o);
HRESULT Unsubscribe(IQuorvelSettingsCOMCtrl* c, TestNativeObserver& o);

// ---- fixture --------------------------------------------------------------------------------

// Each test starts from an empty component tree.
class MonitoringTest : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace qvtest
