// A real audio-side process: qvstream registers a stream instance, this process opens it as
// a client and writes into it, and qvstream reports what its change watcher saw.
#include "tests/profiles/profiles_fixture.h"
#include "tests/support/child.h"
#include "tests/support/process.h"

namespace profilestest {
namespace {

using Stream = CQuorvelSettingsStreamRegistry;

constexpr DWORD kLineTimeoutMs = 15000;

// A child process on pipes (tests/support/process.h), read line by line.
class Child {
public:
    explicit Child(const std::wstring& commandLine) { started_ = process_.Start(commandLine); }

    bool Started() const { return started_; }

    // Waits for the next output line starting with `prefix`, passing over the lines before
    // it. False after `timeoutMs` or when the child's output ends.
    bool WaitLine(const std::string& prefix, std::string& line, DWORD timeoutMs = kLineTimeoutMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline || !process_.ReadLine(line, static_cast<unsigned long>(deadline - now))) return false;
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        }
    }
    bool WaitLine(const std::string& prefix) {
        std::string line;
        return WaitLine(prefix, line);
    }

    void Send(const std::string& text) { process_.Send(text); }
    void CloseInput() { process_.CloseInput(); }
    // The exit code; a child still running after `timeoutMs` is ended and fails the check.
    DWORD WaitExit(DWORD timeoutMs) {
        const qvtest::ProcessResult result = process_.Finish(timeoutMs);
        return result.timedOut ? 0xdeadbeef : result.exitCode;
    }

    // Everything the child wrote so far, standard output then standard error.
    std::string Transcript() const { return process_.out() + process_.err(); }

private:
    qvtest::ChildProcess process_;
    bool started_ = false;
};

std::wstring Qvstream(const std::wstring& arguments) {
    return L"\"" + qvtest::BesideSelf(L"qvstream.exe") + L"\" " + arguments;
}

TEST_F(ProfilesTest, TheRegisteringProcessSeesWhatAClientWritesIntoItsStream) {
    const unsigned number = 0x80000123u;  // a negative key name, on purpose
    Child qvstream(Qvstream(L"--number " + std::to_wstring(number) + L" --device render --app game.exe --invisible"));
    ASSERT_TRUE(qvstream.Started()) << "qvstream.exe must be built beside the test";
    std::string line;
    ASSERT_TRUE(qvstream.WaitLine("registered ", line)) << qvstream.Transcript();
    EXPECT_EQ(line, "registered " + std::to_string(number) + " -2147483357");

    Stream client;
    ASSERT_EQ(client.OpenStream(number), kResult_NoError);
    EXPECT_EQ(ReadText(client, kQvSet_StreamApplicationName), L"game.exe");

    static float coefficients[] = {0.5f, -1.25f};
    struct Case {
        const char* expected;
        EResult (*write)(Stream&);
    };
    const Case cases[] = {
        {"changed kQvSet_QuorvelRenderState = false",
         [](Stream& s) { return s.WriteBool(kQvSet_QuorvelRenderState, false); }},
        {"changed kQvSet_NoiseGateState = true", [](Stream& s) { return s.WriteBool(kQvSet_NoiseGateState, true); }},
        {"changed kQvSet_SourceGainDB = -7.5", [](Stream& s) { return s.WriteFloat(kQvSet_SourceGainDB, -7.5f); }},
        {"changed kQvSet_PulsegridBloc1BiquadCoef = [2] 0.5,-1.25",
         [](Stream& s) { return s.WriteFloatArray(kQvSet_PulsegridBloc1BiquadCoef, FloatArray{coefficients, 2}); }},
    };
    // One write at a time: the flag words are read-modify-written by both processes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(c.write(client), kResult_NoError);
        ASSERT_TRUE(qvstream.WaitLine("changed ", line)) << qvstream.Transcript();
        EXPECT_EQ(line, c.expected);
    }

    qvstream.CloseInput();
    ASSERT_TRUE(qvstream.WaitLine("unregistered")) << qvstream.Transcript();
    EXPECT_EQ(qvstream.WaitExit(kLineTimeoutMs), 0u);
    int exists = 7;
    EXPECT_EQ(client.StreamExists(exists), kResult_NoError);
    EXPECT_EQ(exists, 0);
}

TEST_F(ProfilesTest, TheServiceProcessPublishesOutputDevicesAndAnswersRefreshRequests) {
    const unsigned number = 4242;
    Child service(Qvstream(L"--number 4242 --device vad --invisible --duration 60000 --out-names \"Speakers;Headphones\" "
                           L"--out-types \"KSNODETYPE_SPEAKER;KSNODETYPE_HEADPHONES\" --out-id 1 --mask 63"));
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(service.WaitLine("registered ")) << service.Transcript();

    Stream client;
    ASSERT_EQ(client.OpenStream(number), kResult_NoError);
    long device = -1, count = -1, id = -1, mask = -1;
    EXPECT_EQ(client.ReadLong(kQvSet_StreamQuorvelSettingsDevice, device, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(device, kQvSetD_VADService);
    EXPECT_EQ(client.ReadLong(kQvSet_OutputDeviceCount, count, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(client.ReadLong(kQvSet_OutputDeviceId, id, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(client.ReadLong(kQvSet_SourceAudioMask, mask, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(mask, 63);
    ShortStringSlot slots[4] = {};
    ShortStringArray names{slots, 4};
    ASSERT_EQ(client.ReadShortStringArray(kQvSet_OutputDeviceNames, names), kResult_NoError);
    ASSERT_EQ(names.count, 2u);
    EXPECT_STREQ(slots[0].text, L"Speakers");
    EXPECT_STREQ(slots[1].text, L"Headphones");

    // A refresh request: the service publishes again and clears the flag.
    client.WriteBool(kQvSet_UpdateOutputDeviceNames, true);
    ASSERT_TRUE(service.WaitLine("update-output-device-names")) << service.Transcript();
    bool pending = true;
    EXPECT_EQ(client.ReadBool(kQvSet_UpdateOutputDeviceNames, pending, kUnusedReadFlag), kResult_NoError);
    EXPECT_FALSE(pending);

    client.WriteLong(kQvSet_OutputDeviceId, 3);
    std::string line;
    ASSERT_TRUE(service.WaitLine("changed ", line)) << service.Transcript();
    EXPECT_EQ(line, "changed kQvSet_OutputDeviceId = 3");

    // With --duration, stdin only carries commands.
    service.Send("mask 3\nquit\n");
    ASSERT_TRUE(service.WaitLine("ok mask")) << service.Transcript();
    ASSERT_TRUE(service.WaitLine("unregistered")) << service.Transcript();
    EXPECT_EQ(service.WaitExit(kLineTimeoutMs), 0u);
}

TEST_F(ProfilesTest, AMarkedActiveStreamTurnsVisibleInTheRegisteringProcess) {
    // Real time here: the stream's own clock is GetTickCount in the child.
    Child qvstream(Qvstream(L"--device capture --visible"));
    ASSERT_TRUE(qvstream.Started());
    std::string line;
    ASSERT_TRUE(qvstream.WaitLine("registered ", line)) << qvstream.Transcript();
    const unsigned number = static_cast<unsigned>(std::stoul(line.substr(11)));
    ASSERT_TRUE(qvstream.WaitLine("visible")) << qvstream.Transcript();
    Stream client;
    ASSERT_EQ(client.OpenStream(number), kResult_NoError);
    bool visible = false;
    EXPECT_EQ(client.ReadBool(kQvSet_StreamVisibility, visible, kUnusedReadFlag), kResult_NoError);
    EXPECT_TRUE(visible);
    qvstream.CloseInput();
    ASSERT_TRUE(qvstream.WaitLine("unregistered")) << qvstream.Transcript();
    EXPECT_EQ(qvstream.WaitExit(kLineTimeoutMs), 0u);
}

}  // namespace
}  // namespace profilestest
