/*
 * Lets the control tests look at the component from outside, by reading and writing its registry
 * keys directly, building and unpacking automation arrays, and running child processes that act as
 * streams. The typed registry readers all go through one raw read, so a key or value that cannot
 * be read ends as an empty optional and not as a test failure. Each stream process shares two
 * named events with the test, one to report that it is ready and one to ask it to quit. Setup
 * wipes the component's tree and then creates the control. That tree is machine-wide, so test
 * processes must not run side by side.
 */
#include "control_fixture.h"

#include <sddl.h>

#include <cstring>

#include "tests/support/child.h"
#include "control_factory.h"
#include "model/catalogue.h"
#include "store/generation_table.h"
#include "store/registry_layout.h"
#include "tests/support/spawn.h"

namespace qvtest {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::SafeArrayAccess;
using QuorvelSettings::UniqueHkey;

// ---- registry ---------------------------------------------------------------------------

std::wstring GlobalProfilePath() { return std::wstring(QuorvelSettings::RootKeyPath()) + L"\\GlobalProfilQSX"; }
std::wstring ApplicationsPath() { return QuorvelSettings::ApplicationsKeyPath(); }
std::wstring ApplicationPath(const std::wstring& name) { return ApplicationsPath() + L"\\" + name; }
// The number is written as a signed long, so 700 gives "700" and 4294967295 gives "-1".
std::wstring InstancePath(unsigned number) {
    return std::wstring(QuorvelSettings::VisibleInstancesKeyPath()) + L"\\" + std::to_wstring(static_cast<long>(number));
}

namespace {

// The flag selects the 64-bit registry view, so a 32-bit test process looks at the same keys as a
// 64-bit one. A missing key and a denied one both give false.
bool OpenForReading(const std::wstring& path, UniqueHkey& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
}

// Asks for the size first and then for the data. If the value grows between the two calls, the
// second one fails and the result is empty; if it shrinks, the resize below cuts the buffer to
// what was really read.
std::optional<std::pair<DWORD, std::vector<uint8_t>>> QueryValue(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<uint8_t> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return std::make_pair(type, std::move(data));
}

}  // namespace

bool KeyExists(const std::wstring& path) {
    UniqueHkey key;
    return OpenForReading(path, key);
}

std::optional<std::vector<uint8_t>> ReadRawValue(const std::wstring& path, const wchar_t* valueName) {
    UniqueHkey key;
    if (!OpenForReading(path, key)) return std::nullopt;
    auto value = QueryValue(key.get(), valueName);
    if (!value) return std::nullopt;
    return value->second;
}

// Checks the size but not the registry type, so a four-byte binary value is read as well. The
// setting indexes the catalogue, which supplies the value's name.
std::optional<DWORD> ReadDword(const std::wstring& path, EQuorvelSetting setting) {
    auto raw = ReadRawValue(path, kCatalogue[setting].name);
    if (!raw || raw->size() != sizeof(DWORD)) return std::nullopt;
    DWORD value;
    std::memcpy(&value, raw->data(), sizeof(value));
    return value;
}

// Floats are stored as their bit pattern in a DWORD: 0x40600000 reads back as 3.5.
std::optional<float> ReadFloat(const std::wstring& path, EQuorvelSetting setting) {
    auto bits = ReadDword(path, setting);
    if (!bits) return std::nullopt;
    float value;
    std::memcpy(&value, &*bits, sizeof(value));
    return value;
}

// An absent value stays apart from a stored zero: the first is an empty optional, the second is
// false. Tests that compare with false therefore also demand that the value exists.
std::optional<bool> ReadBool(const std::wstring& path, EQuorvelSetting setting) {
    auto bits = ReadDword(path, setting);
    if (!bits) return std::nullopt;
    return *bits != 0;
}

std::optional<std::vector<uint8_t>> ReadBinary(const std::wstring& path, EQuorvelSetting setting) {
    return ReadRawValue(path, kCatalogue[setting].name);
}

// Records each value with its type and bytes, but subkeys by name only, so a change inside a
// subkey does not show. A key that cannot be opened gives an empty snapshot, equal to that of an
// empty key.
KeySnapshot Snapshot(const std::wstring& path) {
    KeySnapshot snapshot;
    UniqueHkey key;
    if (!OpenForReading(path, key)) return snapshot;
    for (DWORD i = 0;; ++i) {
        // A value name has at most 16383 characters, so this buffer also has room for the
        // terminator.
        wchar_t name[16384];
        // The call overwrites the length with that of the name it found, so it must be set again
        // for each value.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (auto value = QueryValue(key.get(), name)) snapshot.values[name] = std::move(*value);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        snapshot.subkeys.emplace_back(name);
    }
    return snapshot;
}

// Opens the key but does not create it, so the key must exist already. The assertions need a void
// function, and a failed one leaves only this helper: the calling test goes on with the failure
// recorded.
void WriteRawValue(const std::wstring& path, const wchar_t* valueName, DWORD type, const void* data, DWORD size) {
    UniqueHkey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), valueName, 0, type, static_cast<const BYTE*>(data), size));
    QuorvelSettings::BumpKey(key.get());  // as a writer of the component would: the control reads it at once
}

void WriteDword(const std::wstring& path, EQuorvelSetting setting, DWORD value) {
    WriteRawValue(path, kCatalogue[setting].name, REG_DWORD, &value, sizeof(value));
}

namespace {
// Replaces only the access list and leaves the key's owner as it is. The converted descriptor is
// allocated by the system, and the wrapper holds it until the key has been updated.
bool SetDacl(HKEY key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
    QuorvelSettings::UniqueLocal owner(descriptor);
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
}
}  // namespace

// The handle is opened with full access and kept. Windows checks access when a key is opened, so
// this handle can still change the access list once new opens are refused.
DeniedVisibleInstances::DeniedVisibleInstances() {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, QuorvelSettings::VisibleInstancesKeyPath(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key_.put(), nullptr) != ERROR_SUCCESS)
        return;
    denied_ = SetDacl(key_.get(), L"D:(A;;KR;;;LS)");  // LOCAL SERVICE may read; nobody else anything
}

DeniedVisibleInstances::~DeniedVisibleInstances() {
    // Works through the handle from the constructor, since opening the key again could be refused
    // by the list being replaced. It does nothing if the key was never opened.
    if (key_) SetDacl(key_.get(), L"D:(A;;KA;;;WD)");
}

// ---- automation values ------------------------------------------------------------------

UniqueBstr Bstr(const std::wstring& text) {
    // Passing the length keeps embedded nulls, and an empty text gives an allocated string of
    // length zero, not a null pointer.
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

UniqueSafeArray MakeVector(VARTYPE vartype, ULONG count, LONG lowerBound) {
    SAFEARRAYBOUND bound{count, lowerBound};
    return UniqueSafeArray(SafeArrayCreate(vartype, 1, &bound));
}

UniqueSafeArray MakeMatrix(VARTYPE vartype, ULONG rows, ULONG columns) {
    SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};
    return UniqueSafeArray(SafeArrayCreate(vartype, 2, bounds));
}

namespace {
// Copies raw bytes, so T must be trivially copyable and as large as the array's element, and the
// array must have room for all the values. Strings need ownership and are not filled this way.
template <typename T>
void Fill(SAFEARRAY* array, const std::vector<T>& values) {
    if (values.empty()) return;
    SafeArrayAccess access(array);
    std::memcpy(access.data<T>(), values.data(), values.size() * sizeof(T));
}

// The count comes from the caller and is not checked against the array, so it must not exceed the
// number of elements.
template <typename T>
std::vector<T> Contents(SAFEARRAY* array, ULONG count) {
    std::vector<T> values(count);
    if (count == 0) return values;
    SafeArrayAccess access(array);
    std::memcpy(values.data(), access.data<T>(), count * sizeof(T));
    return values;
}
}  // namespace

UniqueSafeArray MakeFloatVector(const std::vector<float>& values) {
    UniqueSafeArray array = MakeVector(VT_R4, static_cast<ULONG>(values.size()));
    Fill(array.get(), values);
    return array;
}

UniqueSafeArray MakeByteVector(const std::vector<uint8_t>& values) {
    UniqueSafeArray array = MakeVector(VT_UI1, static_cast<ULONG>(values.size()));
    Fill(array.get(), values);
    return array;
}

UniqueSafeArray MakeSettingVector(const std::vector<LONG>& settings) {
    UniqueSafeArray array = MakeVector(VT_I4, static_cast<ULONG>(settings.size()));
    Fill(array.get(), settings);
    return array;
}

UniqueSafeArray MakeBstrVector(const std::vector<std::wstring>& values) {
    UniqueSafeArray array = MakeVector(VT_BSTR, static_cast<ULONG>(values.size()));
    if (values.empty()) return array;
    SafeArrayAccess access(array.get());
    // Each string is released into the array, which owns it from then on and frees it when it is
    // destroyed.
    for (size_t i = 0; i < values.size(); ++i) access.data<BSTR>()[i] = Bstr(values[i]).release();
    return array;
}

// The control creates the array and this function only fills it. The wrapper takes the array over
// from the record, and a failed creation gives an empty pointer.
UniqueSafeArray MakeCoupleVector(IQuorvelSettingsCOMCtrl* control, const std::vector<FltCouple>& values) {
    FltCoupleArray record{};
    if (FAILED(control->CreateFltCoupleArrayInstance(static_cast<LONG>(values.size()), &record))) return UniqueSafeArray();
    UniqueSafeArray array(record.afCouples);
    Fill(array.get(), values);
    return array;
}

std::vector<float> FloatsOf(SAFEARRAY* array, ULONG count) { return Contents<float>(array, count); }
std::vector<FltCouple> CouplesOf(SAFEARRAY* array, ULONG count) { return Contents<FltCouple>(array, count); }
std::vector<uint8_t> BytesOf(SAFEARRAY* array, ULONG count) { return Contents<uint8_t>(array, count); }

std::vector<std::wstring> StringsOf(SAFEARRAY* array, ULONG count) {
    std::vector<std::wstring> values;
    if (count == 0) return values;
    SafeArrayAccess access(array);
    // Copies the text, so the result outlives the array; a null element becomes an empty string.
    for (ULONG i = 0; i < count; ++i) values.push_back(Text(access.data<BSTR>()[i]));
    return values;
}

// The reverse of the conversion in ReadFloat: 1.0f gives 0x3F800000.
DWORD FloatBits(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// ---- stream processes -------------------------------------------------------------------

namespace {

// The process id keeps two test processes apart and the counter keeps names within one process
// apart. In process 1234 the first stream gets qvtest-control-ready-1234-1 and
// qvtest-control-quit-1234-2.
std::wstring UniqueEventName(const wchar_t* role) {
    static LONG counter = 0;
    return L"qvtest-control-" + std::wstring(role) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
}

}  // namespace

StreamProcess::StreamProcess(const StreamOptions& options) : number_(options.number) {
    const std::wstring readyName = UniqueEventName(L"ready"), quitName = UniqueEventName(L"quit");
    // Both events exist before the child starts, so it can open them by name. They are
    // manual-reset, so a signal stays set however late the other side begins to wait.
    readyEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    quitEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, quitName.c_str()));
    if (!readyEvent_ || !quitEvent_) return;

    std::vector<std::wstring> args = {L"number=" + std::to_wstring(options.number),
                                      L"device=" + std::to_wstring(static_cast<int>(options.device)),
                                      L"ready=" + readyName, L"quit=" + quitName};
    if (!options.application.empty()) args.push_back(L"app=" + options.application);
    if (options.watch) {
        args.push_back(L"watch=" + std::to_wstring(static_cast<int>(*options.watch)));
        args.push_back(L"expect=" + std::to_wstring(options.expect));
    }
    // Each write is passed as setting number and value bits, both in decimal, so a float of 1.0
    // travels as 1065353216.
    for (const auto& [setting, bits] : options.writes)
        args.push_back(L"write=" + std::to_wstring(static_cast<int>(setting)) + L":" + std::to_wstring(bits));

    std::wstring command = ChildCommandLine(L"control_stream", args);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!qvtest::StartProcess(command, false, 0, startup, info)) return;
    process_.reset(info.hProcess);
    UniqueHandle thread(info.hThread);

    // Waiting on the process as well ends the wait at once if the child dies during startup. Only
    // the ready event, at index 0, counts as success; an early exit or 15 seconds without a signal
    // leaves the stream not ready.
    HANDLE waits[2] = {readyEvent_.get(), process_.get()};
    ready_ = WaitForMultipleObjects(2, waits, FALSE, 15000) == WAIT_OBJECT_0;
}

// May be called repeatedly: after the first call, or if no process was started, it only returns
// the stored exit code. A child that ignores the quit event for 30 seconds is terminated and
// reported as 0xdead.
DWORD StreamProcess::Stop() {
    if (stopped_ || !process_) return exitCode_;
    stopped_ = true;
    SetEvent(quitEvent_.get());
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 0xdead);  // our own child, by its handle
        WaitForSingleObject(process_.get(), 5000);
        return exitCode_ = 0xdead;
    }
    GetExitCodeProcess(process_.get(), &exitCode_);
    return exitCode_;
}

// Ends the child without signalling the quit event, so it gets no chance to clean up after itself.
// The stored exit code is left alone, and a later Stop or the destructor does nothing more.
void StreamProcess::Kill() {
    if (stopped_ || !process_) return;
    stopped_ = true;
    TerminateProcess(process_.get(), 0xdead);  // our own child, by its handle
    // Termination is asynchronous, so the wait lets the process be gone before the test looks at
    // what it left behind.
    WaitForSingleObject(process_.get(), 5000);
}

StreamProcess::~StreamProcess() { Stop(); }

// ---- fixture ----------------------------------------------------------------------------

void ControlTest::SetUp() {
    // Each successful call, including one that finds COM already initialized, must be balanced by
    // CoUninitialize, and a failed one must not be. The flag carries that to TearDown.
    comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    qvtest::WipeComponentTree();
    ASSERT_EQ(S_OK, CreateControl(ctl.GetAddressOf()));
    ASSERT_TRUE(ctl);
}

void ControlTest::TearDown() {
    // The control must be released while COM is still initialized, so this comes before
    // CoUninitialize.
    ctl.Reset();
    if (comInitialized_) CoUninitialize();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If creation fails,
// the test is marked failed and the caller gets a null pointer.
ComPtr<IQuorvelSettingsCOMCtrl> ControlTest::NewControl() {
    ComPtr<IQuorvelSettingsCOMCtrl> other;
    EXPECT_EQ(S_OK, CreateControl(other.GetAddressOf()));
    return other;
}

}  // namespace qvtest
