// Why a call failed, the COM way: every failed call of the control leaves an error object
// whose description is the diagnostic line the call reported (the same line the debugger
// output gets), or the HRESULT's message when it reported none.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "control_factory.h"
#include "control_fixture.h"
#include "model/catalogue.h"
#include "tests/support/child.h"
#include "tests/support/debug_output.h"

namespace qvtest {
namespace {

// Makes calls on a control fail on purpose and compares the error object each one leaves on the
// thread with the expected text, source and interface. The first test walks a table of callables
// in order and takes the error object right after each call, so the order of the entries is part
// of the check. The entries about damaged documents rewrite one file and load it again. The second
// test also needs the debugger output, so a child process does the load under a debugger and hands
// its description back through a file for comparison.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }  // ASCII texts and paths

// `present` tells a missing error object from one whose texts are empty.
struct ErrorObject {
    bool present = false;
    std::wstring description, source;
    GUID guid{};
};

// Takes the calling thread's error object (GetErrorInfo clears it).
ErrorObject TakeErrorObject() {
    ErrorObject e;
    ComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE when the thread has no error object, so that case returns with
    // `present` still false.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return e;
    e.present = true;
    BSTR description = nullptr, source = nullptr;
    info->GetDescription(&description);
    info->GetSource(&source);
    // COM hands both strings over to the caller; these owners free them on return, after Text has
    // made its copies.
    UniqueBstr d(description), s(source);
    e.description = Text(description);
    e.source = Text(source);
    info->GetGUID(&e.guid);
    return e;
}

void WriteText(const std::wstring& path, const std::string& text) {
    // The path is narrowed character by character, so it has to be ASCII. Truncating lets one
    // table entry replace the document of the entry before it, and binary mode keeps each newline
    // a single byte.
    std::ofstream out(std::string(path.begin(), path.end()), std::ios::binary | std::ios::trunc);
    out << text;
}

// A settings document whose fourth line is `line4`.
std::string Document(const std::string& line4) {
    return "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <Settings>\n" + line4 +
           "\n    </Settings>\n</ZORPGSettings>\n";
}

HRESULT Load(IQuorvelSettingsCOMCtrl* ctl, const std::wstring& path) {
    // The list has to include kQvSet_SourceGainDB, the setting the damaged documents carry.
    UniqueSafeArray all = MakeSettingVector({kQvSet_SourceGainDB, kQvSet_ReverbId});
    return ctl->LoadParameters(Bstr(path).get(), all.get());
}

class ErrorObjects : public ControlTest {
protected:
    // Runs even when an assertion ended the test early. The result of the deletion is ignored
    // because a test may stop before it has written the file.
    void TearDown() override {
        DeleteFileW(damaged.c_str());
        ControlTest::TearDown();
    }
    const std::wstring damaged = BesideSelf(L"error-info-damaged.qsx");
};

TEST_F(ErrorObjects, EveryFailedCallSaysWhy) {
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, ctl.As(&support));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQuorvelSettingsCOMCtrl));

    const std::wstring missing = BesideSelf(L"error-info-no-such-file.qsx");
    const std::wstring noFolder = BesideSelf(L"no-such-folder\\out.qsx");
    // `call` is a function and not a result, so building the table runs nothing; the calls happen
    // one at a time in the loop below.
    struct Case {
        const char* label;
        std::function<HRESULT()> call;
        HRESULT hr;
        std::wstring description;  // exact, or the start when `prefixOnly`
        bool prefixOnly = false;
    };
    // Outputs for the getters in the table. The lambdas capture them by reference, so they must
    // outlive the loop.
    float f = 0;
    LONG l = 0;
    VARIANT_BOOL b = VARIANT_FALSE;
    // In this order on one thread: a call that reports no line after one that did gets the
    // HRESULT's message, never the earlier call's line.
    const Case cases[] = {
        {"a document that does not parse: the file and the line",
         [&] {
             // An end tag without its start tag.
             WriteText(damaged, Document("        </kQvSet_SourceGainDB>"));
             return Load(ctl.Get(), damaged);
         },
         E_UNEXPECTED, L"Error 4 in function ReadQsxFile: " + damaged + L":4: the XML does not parse: Error reading end tag."},
        {"a null pointer after a failure with a line", [&] { return ctl->GetFloatSetting(kQvSet_SourceGainDB, nullptr); },
         E_POINTER, L"a pointer argument is null, or a record is not valid"},
        {"markup refused before the parse: the line of its element",
         [&] {
             WriteText(damaged, Document("        <kQvSet_SourceGainDB Value=\"-3\" /"));
             return Load(ctl.Get(), damaged);
         },
         E_UNEXPECTED, L"Error 4 in function ReadQsxFile: " + damaged + L":4: an element's markup is malformed"},
        {"a value that is no float: the setting and its line",
         [&] {
             // 1e39 is a well-formed number but lies above the largest float, about 3.4e38, so the
             // value is refused and not the markup.
             WriteText(damaged, Document("        <kQvSet_SourceGainDB Value=\"1e39\" />"));
             return Load(ctl.Get(), damaged);
         },
         E_UNEXPECTED, L"Error 4 in function ReadQsxFile: " + damaged + L":4: kQvSet_SourceGainDB: a value is not a finite float"},
        {"a missing file", [&] { return Load(ctl.Get(), missing); }, E_UNEXPECTED,
         L"Error 3 in function ReadQsxFile: " + missing + L": the file cannot be opened (system error 2)"},
        {"a bad argument", [&] { return ctl->SetFloatSetting(kQvSet_SourceGainDB, std::numeric_limits<float>::quiet_NaN()); },
         E_INVALIDARG, L"an argument is not valid"},
        {"an unsupported setting", [&] { return ctl->GetBoolSetting(kQvSet_EQState, &b); }, E_UNEXPECTED,
         L"Error 26 (this feature is not supported) in function enum EResult __cdecl "
         L"QuorvelSettings::CSettingsBank::RWOperation<bool>(enum EQuorvelSetting,bool &,bool)"},
        {"an unsupported setting through a convenience accessor", [&] { return ctl->GetEQState(&b); }, E_UNEXPECTED,
         L"Error 26 (this feature is not supported) in function ", true},
        {"no setting of that number", [&] { return ctl->GetLongSetting(static_cast<EQuorvelSetting>(9999), &l); },
         E_UNEXPECTED, L"9999 is no setting (the settings are 0 to 217)"},
        {"a setting of the service, which has no stream", [&] { return ctl->GetLongSetting(kQvSet_OutputDeviceId, &l); }, E_UNEXPECTED,
         L"kQvSet_OutputDeviceId: the virtual audio device service publishes it, and it has no stream instance"},
        {"a stored value of the wrong type",
         [&] {
             // Four bytes are the size of a DWORD, so the type alone is wrong.
             const DWORD fourBytes = 0;
             WriteRawValue(GlobalProfilePath(), QuorvelSettings::kCatalogue[kQvSet_GainDBCenter].name, REG_BINARY, &fourBytes,
                           sizeof(fourBytes));
             // Another writer is heard through a notification: wait (bounded) for the refusal.
             HRESULT hr = S_OK;
             // Reads succeed until the notification has arrived. The loop ends at the first
             // failure without calling again, so the error object taken afterwards belongs to that
             // refusal. After 5 seconds it gives up and the S_OK it returns fails the comparison.
             for (const ULONGLONG end = GetTickCount64() + 5000; hr == S_OK && GetTickCount64() < end; Sleep(10))
                 hr = ctl->GetFloatSetting(kQvSet_GainDBCenter, &f);
             return hr;
         },
         E_UNEXPECTED, L"Error 8 in function CQuorvelSettingsIOBaseRegistry::Read: kQvSet_GainDBCenter is stored as "
                       L"REG_BINARY, not as REG_DWORD"},
        {"a save that cannot write its file, after a read that was refused",
         [&] {
             // Nothing is asked for, and the folder of the target does not exist, so the
             // description must speak of the file and not of the read refused just before. Only
             // its start is compared, which leaves the system error number open.
             UniqueSafeArray none = MakeSettingVector({});
             return ctl->SaveParameters(Bstr(noFolder).get(), none.get());
         },
         static_cast<HRESULT>(0x80040203), L"Error 3 in function SaveQsxFile: the settings file cannot be written (system error ",
         true},
    };
    // WriteRawValue needs an existing key, and the entry with the wrong type also relies on a good
    // value being there first.
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 1.0f));  // opens the global profile
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No other COM call may come between this one and TakeErrorObject, since it could replace
        // the thread's error object.
        EXPECT_EQ(c.hr, c.call());
        const ErrorObject e = TakeErrorObject();
        ASSERT_TRUE(e.present);
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // description begins with the expected text.
        if (c.prefixOnly)
            EXPECT_EQ(0u, e.description.rfind(c.description, 0)) << Narrow(e.description);
        else
            EXPECT_EQ(c.description, e.description);
        EXPECT_EQ(L"QuorvelSettingsCOMCtrl", e.source);
        EXPECT_TRUE(IsEqualGUID(IID_IQuorvelSettingsCOMCtrl, e.guid));
    }
}

// The child loads the damaged document through COM and hands the description back in a file;
// the debugger output it sends meanwhile is read by the parent.
QV_CHILD(error_info_load) {
    // The arguments are the document to load and the file for the answer. Exit codes: 2 for bad
    // arguments or no COM, 3 when the load did not fail with E_UNEXPECTED, 4 for no control, 5 for
    // no error object.
    if (args.size() != 2 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    int rc = 3;
    {
        // The inner block releases the control before CoUninitialize runs.
        ComPtr<IQuorvelSettingsCOMCtrl> ctl;
        if (CreateControl(ctl.GetAddressOf()) != S_OK) return 4;
        if (Load(ctl.Get(), args[0]) == E_UNEXPECTED) {
            // Taken on the thread that made the call, because error objects are kept per thread.
            const ErrorObject e = TakeErrorObject();
            const std::string text = Narrow(e.description);
            WriteText(args[1], text);
            rc = e.present ? 0 : 5;
        }
    }
    CoUninitialize();
    return rc;
}

TEST_F(ErrorObjects, TheDescriptionIsTheLineTheDebuggerOutputGets) {
    // "nan" reads as a number to some parsers, but it is not finite and must be refused like 1e39.
    WriteText(damaged, Document("        <kQvSet_SourceGainDB Value=\"nan\" />"));
    const std::wstring answer = BesideSelf(L"error-info-answer.txt");
    const DebugRun run = RunUnderDebugger(ChildCommandLine(L"error_info_load", {damaged, answer}));
    std::ifstream in(std::string(answer.begin(), answer.end()), std::ios::binary);
    const std::string description((std::istreambuf_iterator<char>(in)), {});
    // Windows would not delete the file while this stream holds it open. The exit code is asserted
    // only after the deletion, so a failed child leaves no answer file behind.
    in.close();
    DeleteFileW(answer.c_str());
    ASSERT_EQ(0u, run.exitCode);
    EXPECT_NE(std::string::npos, description.find(":4: kQvSet_SourceGainDB: a value is not a finite float")) << description;
    bool sent = false;
    // The whole line has to match, with the newline that ends it in the debugger output; other
    // lines the child sent are passed over.
    for (const std::string& line : run.lines) sent = sent || line == description + "\n";
    EXPECT_TRUE(sent) << "the debugger output keeps the line the error object gives";
}

}  // namespace
}  // namespace qvtest
