#include "monitoring_support.h"

#include <tlhelp32.h>

#include <algorithm>
#include <mutex>  // std::call_once

#include "child.h"
#include "com_client.h"
#include "model/layout.h"
#include "spawn.h"

namespace qvtest {

using QuorvelSettings::SafeArrayAccess;
using QuorvelSettings::UniqueFile;

namespace {

// COM for the whole run, and the component registered once before the first control.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override {
        if (initialized_) CoUninitialize();
    }

private:
    bool initialized_ = false;
};

[[maybe_unused]] ::testing::Environment* const g_comEnvironment =
    ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Child handles are made inheritable only while one child is created, so that no child
// inherits the pipe ends of another (which would keep that one's input open).
CriticalSection g_spawnLock;

// Every qvstream of the run belongs to this job: should the test process die, they end too.
HANDLE StreamJob() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (j) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
        return j;
    }();
    return job;
}

bool OpenInstanceKey(unsigned number, REGSAM access, UniqueHkey& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, InstanceKeyPath(number).c_str(), 0, access | KEY_WOW64_64KEY, key.put()) ==
           ERROR_SUCCESS;
}

}  // namespace

// ---- controls and registry ------------------------------------------------------------------

ComPtr<IQuorvelSettingsCOMCtrl> MakeControl() {
    static std::once_flag registered;
    static bool ok = false;
    std::call_once(registered, [] { ok = RegisterComponentDll(); });
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    if (!ok) {
        const std::wstring dll = ComponentDllPath();
        ADD_FAILURE() << "regsvr32 could not register " << std::string(dll.begin(), dll.end());
        return control;
    }
    const HRESULT hr = CreateRegisteredControl(control.GetAddressOf());
    EXPECT_EQ(S_OK, hr);
    return control;
}

std::wstring InstanceKeyPath(unsigned number) {
    return std::wstring(QuorvelSettings::VisibleInstancesKeyPath()) + L"\\" + std::to_wstring(static_cast<long>(number));
}

std::optional<RawValue> ReadInstanceValue(unsigned number, const wchar_t* name) {
    UniqueHkey key;
    if (!OpenInstanceKey(number, KEY_QUERY_VALUE, key)) return std::nullopt;
    RawValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    value.bytes.resize(size);
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.bytes.resize(size);
    return value;
}

bool WriteInstanceValue(unsigned number, const wchar_t* name, DWORD type, const std::vector<uint8_t>& bytes) {
    UniqueHkey key;
    if (!OpenInstanceKey(number, KEY_SET_VALUE, key)) return false;
    return RegSetValueExW(key.get(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

size_t CountThreadsOfProcess() {
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    size_t count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    return count;
}

size_t WaitForThreadCountAtMost(size_t count, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    size_t now = CountThreadsOfProcess();
    while (now > count && GetTickCount64() < deadline) {
        Sleep(50);
        now = CountThreadsOfProcess();
    }
    return now;
}

// ---- automation arrays ----------------------------------------------------------------------

UniqueSafeArray MakeArray(VARTYPE vartype, ULONG count) {
    SAFEARRAYBOUND bound{count, 0};
    return UniqueSafeArray(SafeArrayCreate(vartype, 1, &bound));
}

UniqueSafeArray MakeBstrArray(ULONG count, const std::wstring& fill) {
    UniqueSafeArray array = MakeArray(VT_BSTR, count);
    if (!array || fill.empty()) return array;
    SafeArrayAccess access(array.get());
    for (ULONG i = 0; i < count; ++i) access.data<BSTR>()[i] = Bstr(fill).release();
    return array;
}

UniqueSafeArray MakeMatrix(VARTYPE vartype, ULONG rows, ULONG columns) {
    SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};
    return UniqueSafeArray(SafeArrayCreate(vartype, 2, bounds));
}

std::vector<std::wstring> StringsOf(SAFEARRAY* array) {
    std::vector<std::wstring> strings;
    if (!array) return strings;
    SafeArrayAccess access(array);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        BSTR s = access.data<BSTR>()[i];
        strings.emplace_back(s ? s : L"", SysStringLen(s));
    }
    return strings;
}

UniqueSafeArray MakeCoupleArray(IQuorvelSettingsCOMCtrl* control, ULONG count, FltCouple fill) {
    FltCoupleArray record{};
    if (FAILED(control->CreateFltCoupleArrayInstance(static_cast<LONG>(count), &record))) return UniqueSafeArray();
    UniqueSafeArray array(record.afCouples);
    SafeArrayAccess access(array.get());
    for (ULONG i = 0; i < count; ++i) access.data<FltCouple>()[i] = fill;
    return array;
}

std::vector<FltCouple> CouplesOf(SAFEARRAY* array) {
    std::vector<FltCouple> couples;
    if (!array) return couples;
    SafeArrayAccess access(array);
    couples.assign(access.data<FltCouple>(), access.data<FltCouple>() + array->rgsabound[0].cElements);
    return couples;
}

// ---- stream processes -----------------------------------------------------------------------

unsigned NextInstanceNumber() {
    static std::atomic<unsigned> next{(GetTickCount() & 0x0fffffffu) + 0x10000000u};
    return ++next;
}

QvStream::QvStream(const std::wstring& arguments) : number_(NextInstanceNumber()) {
    SECURITY_ATTRIBUTES plain{sizeof(plain), nullptr, FALSE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &plain, 0)) return;
    UniqueHandle childInput(inRead);
    input_.reset(inWrite);
    if (!CreatePipe(&outRead, &outWrite, &plain, 0)) return;
    UniqueHandle childOutput(outWrite);
    output_.reset(outRead);

    std::wstring command = L"\"" + BesideSelf(L"qvstream.exe") + L"\" --number " + std::to_wstring(number_) + L" " +
                           arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childOutput.get();
    PROCESS_INFORMATION info{};
    bool created;
    {
        QuorvelSettings::CriticalSectionLock lock(g_spawnLock);
        SetHandleInformation(childInput.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(childOutput.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        created = qvtest::StartProcess(command, true, 0, startup, info);
        SetHandleInformation(childInput.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(childOutput.get(), HANDLE_FLAG_INHERIT, 0);
    }
    if (!created) return;
    process_.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (HANDLE job = StreamJob()) AssignProcessToJobObject(job, process_.get());
    reader_ = std::thread([this] { ReadOutput(); });
}

QvStream::~QvStream() { Stop(); }

void QvStream::ReadOutput() {
    std::string pending;
    char buffer[512];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(output_.get(), buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        pending.append(buffer, got);
        size_t at;
        while ((at = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            QuorvelSettings::CriticalSectionLock lock(lock_);
            lines_.push_back(std::move(line));
            changed_.notifyAll();
        }
    }
}

bool QvStream::WaitForLine(const std::string& prefix, DWORD timeoutMs) {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    return changed_.waitFor(lock_, timeoutMs, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
}

void QvStream::Send(const std::string& command) {
    std::string line = command + "\n";
    DWORD written = 0;
    if (input_) WriteFile(input_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<std::string> QvStream::Lines() {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    return lines_;
}

DWORD QvStream::Stop(DWORD timeoutMs) {
    if (stopped_) return exitCode_;
    stopped_ = true;
    input_.reset();  // end of its input: it unregisters and ends
    if (process_) {
        if (WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_.get(), &exitCode_);
        } else {
            TerminateProcess(process_.get(), 0xdead);  // our own child, by its handle
            WaitForSingleObject(process_.get(), 5000);
            exitCode_ = 0xdead;
        }
    }
    if (reader_.joinable()) reader_.join();  // its output ends with the process
    return exitCode_;
}

void QvStream::Kill() {
    if (stopped_ || !process_) return;
    stopped_ = true;
    TerminateProcess(process_.get(), 0xdead);  // our own child, by its handle
    WaitForSingleObject(process_.get(), 5000);
    exitCode_ = 0xdead;
    input_.reset();
    if (reader_.joinable()) reader_.join();
}

// ---- observers ------------------------------------------------------------------------------

void EventLog::Add(const ObserverEvent& e) {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    events_.push_back(e);
    changed_.notifyAll();
}

std::vector<ObserverEvent> EventLog::Events() {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    return events_;
}

void EventLog::Clear() {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    events_.clear();
}

bool EventLog::WaitFor(const std::function<bool(const std::vector<ObserverEvent>&)>& done, DWORD timeoutMs) {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    return changed_.waitFor(lock_, timeoutMs, [&] { return done(events_); });
}

size_t EventLog::Count(int observer, Call call, long setting) {
    QuorvelSettings::CriticalSectionLock lock(lock_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const ObserverEvent& e) {
        return e.observer == observer && e.call == call && (setting < 0 || e.setting == setting);
    }));
}

size_t FindEvent(const std::vector<ObserverEvent>& events, size_t from, int observer, Call call, long setting) {
    for (size_t i = from; i < events.size(); ++i) {
        const ObserverEvent& e = events[i];
        if (e.observer == observer && e.call == call && (call != Call::Notify || setting < 0 || e.setting == setting))
            return i;
    }
    return std::string::npos;
}

bool HasListThenSetting(const std::vector<ObserverEvent>& events, size_t from, const std::vector<int>& ids,
                        long setting) {
    size_t at = from;
    for (int id : ids) {
        at = FindEvent(events, at, id, Call::StreamList);
        if (at == std::string::npos) return false;
        ++at;
    }
    for (int id : ids) {
        at = FindEvent(events, at, id, Call::Notify, setting);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

HRESULT STDMETHODCALLTYPE TestNativeObserver::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IQuorvelSettingsNativeObserver)) return E_NOINTERFACE;
    *out = static_cast<IQuorvelSettingsNativeObserver*>(this);
    AddRef();
    return S_OK;
}

void ObserverRecording::Record(Call call, long setting) {
    if (retired_) ++lateCalls_;
    log_.Add({id_, call, setting, GetCurrentThreadId()});
    if (hook) hook(call, setting);
}

HRESULT STDMETHODCALLTYPE TestNativeObserver::Notify(EQuorvelSetting eSetting) {
    Record(Call::Notify, eSetting);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestNativeObserver::NotifyStreamListChange() {
    Record(Call::StreamList, -1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) &&
        !IsEqualIID(iid, IID_IQuorvelSettingsManagedObserver))
        return E_NOINTERFACE;
    *out = static_cast<IQuorvelSettingsManagedObserver*>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                                      UINT*) {
    ++invokes_;  // the control calls observers through their tables of operations only
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::Notify(EQuorvelSetting eSetting) {
    Record(Call::Notify, eSetting);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestManagedObserver::NotifyStreamListChange() {
    Record(Call::StreamList, -1);
    return S_OK;
}

HRESULT Subscribe(IQuorvelSettingsCOMCtrl* c, TestManagedObserver& o) {
    IQuorvelSettingsManagedObserver* p = o.Ptr();
    return c->SubscribeManaged(&p);
}
HRESULT Subscribe(IQuorvelSettingsCOMCtrl* c, TestNativeObserver& o) {
    IQuorvelSettingsNativeObserver* p = o.Ptr();
    return c->SubscribeNative(&p);
}
HRESULT Unsubscribe(IQuorvelSettingsCOMCtrl* c, TestManagedObserver& o) {
    IQuorvelSettingsManagedObserver* p = o.Ptr();
    return c->UnsubscribeManaged(&p);
}
HRESULT Unsubscribe(IQuorvelSettingsCOMCtrl* c, TestNativeObserver& o) {
    IQuorvelSettingsNativeObserver* p = o.Ptr();
    return c->UnsubscribeNative(&p);
}

// ---- fixture --------------------------------------------------------------------------------

void MonitoringTest::SetUp() { qvtest::WipeComponentTree(); }

}  // namespace qvtest
