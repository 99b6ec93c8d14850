// What the control tests share: a fresh registry tree and a new control per test, direct
// reads of the registry to see where a call landed, automation arrays, and stream instances
// registered by separate processes.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelSettingsIPC.h"
#include "model/handles.h"
#include "tests/support/component_tree.h"

namespace qvtest {

using Microsoft::WRL::ComPtr;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueSafeArray;

// ---- registry ---------------------------------------------------------------------------

std::wstring GlobalProfilePath();
std::wstring ApplicationPath(const std::wstring& name);
std::wstring InstancePath(unsigned number);
std::wstring ApplicationsPath();

bool KeyExists(const std::wstring& path);

// The registry value of a setting in the key at `path` (its catalogue name), if present.
std::optional<DWORD> ReadDword(const std::wstring& path, EQuorvelSetting setting);
std::optional<float> ReadFloat(const std::wstring& path, EQuorvelSetting setting);
std::optional<bool> ReadBool(const std::wstring& path, EQuorvelSetting setting);
std::optional<std::vector<uint8_t>> ReadBinary(const std::wstring& path, EQuorvelSetting setting);
std::optional<std::vector<uint8_t>> ReadRawValue(const std::wstring& path, const wchar_t* valueName);

// Every value (name -> type and bytes) and every subkey name of a key: for "nothing changed".
struct KeySnapshot {
    std::map<std::wstring, std::pair<DWORD, std::vector<uint8_t>>> values;
    std::vector<std::wstring> subkeys;
    bool operator==(const KeySnapshot&) const = default;
};
KeySnapshot Snapshot(const std::wstring& path);

// Writes a value straight into an existing key, as another program would.
void WriteRawValue(const std::wstring& path, const wchar_t* valueName, DWORD type, const void* data, DWORD size);
void WriteDword(const std::wstring& path, EQuorvelSetting setting, DWORD value);

// Takes the component's access to VisibleInstances away for the lifetime of the object, as
// an administrator could: a control created meanwhile cannot open the key.
class DeniedVisibleInstances {
public:
    DeniedVisibleInstances();
    ~DeniedVisibleInstances();  // gives the access back
    DeniedVisibleInstances(const DeniedVisibleInstances&) = delete;
    DeniedVisibleInstances& operator=(const DeniedVisibleInstances&) = delete;
    bool Denied() const { return denied_; }

private:
    QuorvelSettings::UniqueHkey key_;  // opened with WRITE_DAC before the access went
    bool denied_ = false;
};

// ---- automation values ------------------------------------------------------------------

UniqueBstr Bstr(const std::wstring& text);
std::wstring Text(BSTR s);

// One-dimensional arrays, lower bound 0 unless said otherwise.
UniqueSafeArray MakeVector(VARTYPE vartype, ULONG count, LONG lowerBound = 0);
UniqueSafeArray MakeFloatVector(const std::vector<float>& values);
UniqueSafeArray MakeBstrVector(const std::vector<std::wstring>& values);
UniqueSafeArray MakeByteVector(const std::vector<uint8_t>& values);
UniqueSafeArray MakeSettingVector(const std::vector<LONG>& settings);
UniqueSafeArray MakeMatrix(VARTYPE vartype, ULONG rows, ULONG columns);
// A FltCouple array made from the record description of the control's own type library.
UniqueSafeArray MakeCoupleVector(IQuorvelSettingsCOMCtrl* control, const std::vector<FltCouple>& values);

std::vector<float> FloatsOf(SAFEARRAY* array, ULONG count);
std::vector<FltCouple> CouplesOf(SAFEARRAY* array, ULONG count);
std::vector<std::wstring> StringsOf(SAFEARRAY* array, ULONG count);
std::vector<uint8_t> BytesOf(SAFEARRAY* array, ULONG count);

// ---- stream instances in another process ------------------------------------------------

struct StreamOptions {
    unsigned number = 0;
    EQuorvelSettingDevice device = kQvSetD_Render;
    std::wstring application;  // empty: registered without one
    // When set, the process waits (bounded) until its change watcher reports this setting
    // and the key holds the DWORD `expect` (FloatBits for a float); its exit code tells.
    std::optional<EQuorvelSetting> watch;
    DWORD expect = 0;
    // Values the process writes into its own key after registering: {setting, DWORD bits}.
    std::vector<std::pair<EQuorvelSetting, DWORD>> writes;
};

// Exit codes of the stream process.
enum StreamExit : DWORD { kStreamSawWrite = 0, kStreamTimedOut = 2, kStreamRegisterFailed = 3, kStreamBadArguments = 4 };

class StreamProcess {
public:
    explicit StreamProcess(const StreamOptions& options);
    ~StreamProcess();
    StreamProcess(const StreamProcess&) = delete;
    StreamProcess& operator=(const StreamProcess&) = delete;

    bool Ready() const { return ready_; }
    unsigned Number() const { return number_; }
    std::wstring Path() const { return InstancePath(number_); }
    // Asks the process to unregister and end; its exit code, or 0xdead when it had to be ended.
    DWORD Stop();
    // Ends the process at once, as a crash would: it unregisters nothing.
    void Kill();

private:
    unsigned number_;
    bool ready_ = false;
    bool stopped_ = false;
    DWORD exitCode_ = 0xdead;
    UniqueHandle readyEvent_, quitEvent_, process_;
};

DWORD FloatBits(float f);

// ---- fixture ----------------------------------------------------------------------------

// Each test starts from an empty component tree with one new control.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A second control in this process, for checks that must not go through `ctl`.
    ComPtr<IQuorvelSettingsCOMCtrl> NewControl();

    ComPtr<IQuorvelSettingsCOMCtrl> ctl;

private:
    bool comInitialized_ = false;
};

}  // namespace qvtest
