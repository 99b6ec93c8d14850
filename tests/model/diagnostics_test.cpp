// Result messages and error lines, read back from the real debugger output of a child.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "model/bank.h"
#include "model/result.h"
#include "tests/support/child.h"
#include "tests/support/debug_output.h"
#include "tests/support/spawn.h"

using namespace QuorvelSettings;

QV_CHILD(report_cases) {
    ReportError(L"f(int)", 8, nullptr);
    ReportError(L"f(int)", 30, nullptr);
    ReportError(L"g()", 3, L"RegQueryValueEx returned 0x%X", 0x2u);
    SetLastError(ERROR_ACCESS_DENIED);
    ReportError(L"h()", kResult_UnknownSystemError, nullptr);
    SetLastError(ERROR_ACCESS_DENIED);
    ReportError(L"h()", kResult_UnknownSystemError, L"detail %s wins", L"text");
    std::wstring longDetail(5000, L'x');
    ReportError(std::wstring(3000, L'F').c_str(), 5, L"%s", longDetail.c_str());
    CSettingsBank bank;
    float f = 0;
    bank.RWOperation(kQvSet_EQState, f, false);     // not supported: one line
    bank.RWOperation(kQvSet_RenderMute, f, false);  // type mismatch: no line
    long l = 0;
    bank.RWOperation(static_cast<EQuorvelSetting>(-1), l, false);
    return ReportError(L"exit", 0, nullptr) == 0 ? 0 : 1;
}

QV_CHILD(report_two_threads) {
    auto worker = [](const wchar_t* tag) {
        for (int i = 0; i < 200; ++i) ReportError(tag, 11, L"line %d of %s", i, tag);
    };
    std::thread a(worker, L"threadA"), b(worker, L"threadB");
    a.join();
    b.join();
    return 0;
}

// Exit status 0 when every trace left the thread's last error alone.
QV_CHILD(trace_cases) {
    SetLastError(ERROR_BAD_PATHNAME);
    Trace(kTraceLevel, kTraceTag, L"Exit f : %s", L"game.exe");
    if (GetLastError() != ERROR_BAD_PATHNAME) return 1;
    Trace(kTraceLevel, kTraceTag, L" Error on WriteSetting setting: %i Value: %s error: %i", 7, L"x", 5);
    Trace(2, "other", L"%s", std::wstring(3000, L'y').c_str());
    return GetLastError() == ERROR_BAD_PATHNAME ? 0 : 2;
}

TEST(Diagnostics, TraceOnlyWhenSwitchedOn) {
    const struct {
        const wchar_t* value;  // of QUORVEL_TRACE; null: not set
        bool on;
    } cases[] = {{nullptr, false}, {L"", false}, {L"0", false}, {L"1", true}, {L"yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? testing::PrintToString(std::wstring(c.value)) : "unset");
        const qvtest::EnvironmentScope trace(L"QUORVEL_TRACE", c.value);
        const qvtest::DebugRun run = qvtest::RunUnderDebugger(qvtest::ChildCommandLine(L"trace_cases"));
        EXPECT_EQ(run.exitCode, 0u) << "a trace changed the last error";
        if (!c.on) {
            EXPECT_TRUE(run.lines.empty()) << run.lines.front();
            continue;
        }
        ASSERT_EQ(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[0], "Ostrevan 4: Exit f : game.exe\n");
        EXPECT_EQ(run.lines[1], "Ostrevan 4:  Error on WriteSetting setting: 7 Value: x error: 5\n");
        EXPECT_EQ(run.lines[2].rfind("other 2: yyyy", 0), 0u);
        EXPECT_LT(run.lines[2].size(), 1100u) << "long texts are cut";
    }
}

TEST(Diagnostics, Messages) {
    EXPECT_STREQ(ResultMessage(0), L"no error");
    EXPECT_STREQ(ResultMessage(14), L"objet is not connectable");
    EXPECT_STREQ(ResultMessage(26), L"this feature is not supported");
    EXPECT_STREQ(ResultMessage(19), L"unknown error code");
    EXPECT_STREQ(ResultMessage(-1), L"unknown error code");
    EXPECT_EQ(ReportError(L"x", 30, nullptr), 30);
}

TEST(Diagnostics, LinesOnTheDebuggerOutput) {
    qvtest::DebugRun run = qvtest::RunUnderDebugger(qvtest::ChildCommandLine(L"report_cases"));
    ASSERT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.lines.size(), 9u);
    EXPECT_EQ(run.lines[0], "Error 8 (invalid parameter) in function f(int)\n");
    EXPECT_EQ(run.lines[1], "Error 30 (unknown error code) in function f(int)\n");
    EXPECT_EQ(run.lines[2], "Error 3 in function g(): RegQueryValueEx returned 0x2\n");
    EXPECT_EQ(run.lines[3].rfind("System error 5 in function h(): ", 0), 0u) << run.lines[3];
    EXPECT_GT(run.lines[3].size(), std::string("System error 5 in function h(): \n").size());
    EXPECT_EQ(run.lines[4], "Error 27 in function h(): detail text wins\n");
    EXPECT_LE(run.lines[5].size(), 2048u) << "long texts are cut";
    EXPECT_EQ(run.lines[5].rfind("Error 5 in function FFFF", 0), 0u);
    EXPECT_EQ(run.lines[6],
              "Error 26 (this feature is not supported) in function enum EResult __cdecl "
              "QuorvelSettings::CSettingsBank::RWOperation<float>(enum EQuorvelSetting,float &,bool)\n");
    EXPECT_NE(run.lines[7].find("RWOperation<long>"), std::string::npos);
    EXPECT_EQ(run.lines[8], "Error 0 (no error) in function exit\n");
}

TEST(Diagnostics, TwoThreadsProduceWholeLines) {
    qvtest::DebugRun run = qvtest::RunUnderDebugger(qvtest::ChildCommandLine(L"report_two_threads"));
    ASSERT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.lines.size(), 400u);
    int a = 0, b = 0;
    for (const std::string& line : run.lines) {
        const bool isA = line.find("of threadA\n") != std::string::npos;
        const bool isB = line.find("of threadB\n") != std::string::npos;
        ASSERT_TRUE(isA != isB) << line;
        ASSERT_EQ(line.rfind("Error 11 in function thread", 0), 0u) << line;
        a += isA;
        b += isB;
    }
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 200);
}

// What a failed call's error object says: the line reported on the calling thread since the
// mark, never another thread's, and nothing when none was reported.
TEST(Diagnostics, TheThreadsLastLineSinceAMark) {
    const uint64_t mark = DiagnosticMark();
    EXPECT_EQ(DiagnosticSince(mark), nullptr);
    std::thread other([] { ReportError(L"other()", 11, L"another thread's line"); });
    other.join();
    EXPECT_EQ(DiagnosticSince(mark), nullptr) << "another thread's report";

    ReportError(L"f()", 3, L"first");
    ReportError(L"g()", 4, L"second %d", 2);
    SetLastError(ERROR_BAD_PATHNAME);
    ASSERT_NE(DiagnosticSince(DiagnosticMark() - 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << "taking a mark keeps the last error";
    ASSERT_NE(DiagnosticSince(mark), nullptr);
    EXPECT_STREQ(DiagnosticSince(mark), L"Error 4 in function g(): second 2") << "the last line";

    const uint64_t later = DiagnosticMark();
    EXPECT_EQ(DiagnosticSince(later), nullptr);
    NoteDiagnostic(L"kQvSet_SourceGainDB: locked by policy");
    EXPECT_STREQ(DiagnosticSince(later), L"kQvSet_SourceGainDB: locked by policy");
}
