// qvctl serve keeps its workers: a running server has every one of its worker threads ended
// from outside, as a fault that ends a thread would end it, and must still answer what comes
// next. Real processes: the registered DLL and qvctl serve, and plain HTTP over a socket.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <vector>

#include "model/handles.h"
#include "tests/support/process.h"
#include "tests/support/child.h"

namespace {

using QuorvelSettings::UniqueHandle;
using QuorvelSettings::UniqueResource;

struct SocketTraits {
    using type = SOCKET;
    static SOCKET invalid() { return INVALID_SOCKET; }
    static void close(SOCKET s) { closesocket(s); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

constexpr unsigned long kStartTimeoutMs = 60000;
constexpr DWORD kRequestTimeoutMs = 10000;  // a liveness bound, not a speed goal

// GET `path` from the server on `port` over a connection of its own: the status, 0 when no
// answer came within kRequestTimeoutMs.
int Get(u_short port, const std::string& path) {
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return 0;
    const DWORD timeout = kRequestTimeoutMs;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return 0;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (send(s.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) return 0;
    std::string answer;
    char buffer[4096];
    for (int got; (got = recv(s.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    int status = 0;
    return std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

// The process id of the child of this process running `exe`; 0 when there is none.
DWORD ChildProcessId(const wchar_t* exe) {
    const QuorvelSettings::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, exe) == 0)
            return entry.th32ProcessID;
    return 0;
}

// The threads of process `pid` by the address they started at.
std::map<ULONG_PTR, std::vector<DWORD>> ThreadsByStart(DWORD pid) {
    using QueryThread = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    constexpr int kThreadQuerySetWin32StartAddress = 9;
    std::map<ULONG_PTR, std::vector<DWORD>> threads;
    const QuorvelSettings::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{sizeof entry};
    for (BOOL more = snapshot && Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        const UniqueHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
        ULONG_PTR start = 0;
        if (thread && query && query(thread.get(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0)
            threads[start].push_back(entry.th32ThreadID);
    }
    return threads;
}

TEST(ServeWorkers, EndedWorkersAreReplacedAndRequestsAnswered) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const qvtest::ProcessResult registered =
        qvtest::RunProcess(qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"register"}));
    ASSERT_EQ(registered.exitCode, 0u) << registered.out << registered.err;

    qvtest::ChildProcess server;
    ASSERT_TRUE(server.Start(qvtest::CommandLine(qvtest::BesideSelf(L"qvctl.exe"), {L"serve", L"--port", L"0"})));
    const std::regex started(R"(open http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    std::smatch url;
    ASSERT_TRUE(server.WaitForOutput([&](const std::string& out) { return std::regex_search(out, url, started); },
                                     kStartTimeoutMs))
        << server.out() << server.err();
    const auto port = static_cast<u_short>(std::stoi(url[1].str()));
    const std::string profile = "/api/profile?token=" + url[2].str();
        ASSERT_EQ(Get(port, profile), 200);

    // The workers are the largest group of threads that started at one address, and they
    // are idle now: end every one of them.
    const DWORD pid = ChildProcessId(L"qvctl.exe");
    ASSERT_NE(pid, 0u);
    const auto groups = ThreadsByStart(pid);
    ASSERT_FALSE(groups.empty());
    const auto workers = std::max_element(groups.begin(), groups.end(),
                                          [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    ASSERT_GE(workers->second.size(), 8u) << "no pool of worker threads found";
    for (DWORD id : workers->second) {
        const UniqueHandle thread(OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, id));
        ASSERT_TRUE(thread);
        ASSERT_TRUE(TerminateThread(thread.get(), 1));
        ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
    }

    // More requests than there were workers, one after another: each is answered.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Get(port, profile), 200) << "request " << i << " after the workers ended";
    // And as many workers as before run again.
    const auto after = ThreadsByStart(pid);
    const auto again = after.find(workers->first);
    ASSERT_NE(again, after.end());
    EXPECT_EQ(again->second.size(), workers->second.size());
    WSACleanup();
}

}  // namespace
