// The error lines of the change-flag functions, collected from the debugger
// output of a child process: the function texts and details of GetBinaryValue<0x0da> and
// SetBinaryValue<0x0da>, and one line for the ordinary case of a flag value not there yet.
#include <windows.h>

#include "store/registry_layout.h"
#include "store/registry_object.h"
#include "store_fixture.h"
#include "tests/support/child.h"
#include "tests/support/debug_output.h"
#include "tests/support/spawn.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

const std::string kGetText =
    "enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::GetBinaryValue<0x0da>(struct HKEY__ "
    "*,const unsigned short *,class std::bitset<218> &)";
const std::string kSetText =
    "enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::SetBinaryValue<0x0da>(struct HKEY__ "
    "*,const unsigned short *,const class std::bitset<218> &)";

// args: the scratch key path below HKLM. Each step is separated by a marker line.
QV_CHILD(store_flag_errors) {
    if (args.empty()) return 90;
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, args[0].c_str(), 0, kOpenRights, key.put()) != ERROR_SUCCESS) return 91;
    CQuorvelSettingsIOBaseRegistry store(key.get());
    SettingSelection bits;
    OutputDebugStringW(L"step missing\n");
    if (ReadFlagValue(key.get(), L"ModifiedRender", bits) != kResult_NotFound) return 1;
    OutputDebugStringW(L"step type\n");
    const DWORD one = 1;
    RegSetValueExW(key.get(), L"ModifiedCapture", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    if (ReadFlagValue(key.get(), L"ModifiedCapture", bits) != kResult_InvalidParameter) return 2;
    OutputDebugStringW(L"step first write\n");
    if (store.WriteFloat(kQvSet_SourceGainDB, 1.0f) != kResult_NoError) return 3;  // ModifiedRender not there yet
    OutputDebugStringW(L"step second write\n");
    if (store.WriteFloat(kQvSet_SourceGainDB, 2.0f) != kResult_NoError) return 4;  // now it is: no line
    OutputDebugStringW(L"step deleted\n");
    UniqueHkey doomed;
    RegCreateKeyExW(key.get(), L"Doomed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, doomed.put(), nullptr);
    RegDeleteKeyW(key.get(), L"Doomed");
    if (WriteFlagValue(doomed.get(), L"ModifiedRender", bits) != kResult_Unavailable) return 5;
    if (ReadFlagValue(doomed.get(), L"ModifiedRender", bits) != kResult_Unavailable) return 6;
    OutputDebugStringW(L"step end\n");
    return 0;
}

class FlagDiagnostics : public ScratchTest {};

// The error lines always; with QUORVEL_TRACE on, also the trace of the write that found no
// flag value and started from an empty set.
TEST_F(FlagDiagnostics, ErrorLinesNameTheFunctionAndTheRegistryError) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "QUORVEL_TRACE=1" : "QUORVEL_TRACE unset");
        const qvtest::EnvironmentScope trace(L"QUORVEL_TRACE", traced ? L"1" : nullptr);
        scratch_ = FreshScratchKey();  // each run starts without flag values
        const qvtest::DebugRun run =
            qvtest::RunUnderDebugger(qvtest::ChildCommandLine(L"store_flag_errors", {kScratchPath}));
        ASSERT_EQ(run.exitCode, 0u);
        std::vector<std::string> expected = {
            "step missing\n",
            "Error 10 in function " + kGetText + ": RegQueryValueEx returned 0x2\n",
            "step type\n",
            "Error 8 in function " + kGetText + ": Reg key type differs from REG_BINARY\n",
            "step first write\n",
            "Error 10 in function " + kGetText + ": RegQueryValueEx returned 0x2\n",
            "step second write\n",
            "step deleted\n",
            "Error 11 in function " + kSetText + ": RegSetValueEx returned 0x3FA\n",
            "Error 11 in function " + kGetText + ": RegQueryValueEx returned 0x3FA\n",
            "step end\n",
        };
        if (traced)
            expected.insert(expected.begin() + 6,
                            "Ostrevan 4: enum EResult __cdecl QuorvelSettings::CQuorvelSettingsIOBaseRegistry::"
                            "SetModified(enum EQuorvelSetting,bool): Error when GetBinaryKey ModifiedRender reset "
                            "mask (error: 10) !\n");
        ASSERT_EQ(run.lines.size(), expected.size()) << [&] {
            std::string all;
            for (const std::string& l : run.lines) all += l;
            return all;
        }();
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i], expected[i]) << "line " << i;
    }
}

}  // namespace
