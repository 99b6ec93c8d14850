// Administrator locks through the policy key, written with reg.exe as the policy engine leaves
// them, against a control created through COM and streams registered by other processes.
#include <functional>
#include <string>

#include "control_factory.h"
#include "control_fixture.h"
#include "model/catalogue.h"
#include "store/policy.h"
#include "tests/support/child.h"
#include "tests/support/spawn.h"

namespace qvtest {
namespace {

constexpr const wchar_t* kPolicyPath = L"Software\\Policies\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings";

// reg.exe with `arguments`, in the 64-bit view; true when it ended with 0.
bool Reg(const std::wstring& arguments) {
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION info{};
    if (!StartProcess(L"reg.exe " + arguments + L" /reg:64", false, CREATE_NO_WINDOW, startup, info)) return false;
    UniqueHandle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    return code == 0;
}

std::wstring PolicyKey(const wchar_t* subkey) { return L"\"HKLM\\" + std::wstring(kPolicyPath) + L"\\" + subkey + L"\""; }

bool SetPolicy(const wchar_t* subkey, const wchar_t* name, const wchar_t* type, const std::wstring& data) {
    return Reg(L"add " + PolicyKey(subkey) + L" /v " + name + L" /t " + type + L" /d \"" + data + L"\" /f");
}
bool RemovePolicy(const wchar_t* subkey, const wchar_t* name) {
    return Reg(L"delete " + PolicyKey(subkey) + L" /v " + name + L" /f");
}

void DeletePolicyKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicyPath); }

// Polls `done` until it holds or `ms` passed: the generous bound of a notification.
bool Within(unsigned ms, const std::function<bool()>& done) {
    for (const ULONGLONG deadline = GetTickCount64() + ms;; Sleep(10)) {
        if (done()) return true;
        if (GetTickCount64() > deadline) return false;
    }
}

// The registry value of a scalar setting as its DWORD bits (a Boolean 0 or 1).
std::optional<DWORD> Bits(const std::wstring& path, EQuorvelSetting s) { return ReadDword(path, s); }

std::wstring ErrorText() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return L"";
    BSTR description = nullptr;
    info->GetDescription(&description);
    UniqueBstr owned(description);
    return Text(description);
}

class PolicyLocks : public ControlTest {
protected:
    void SetUp() override {
        DeletePolicyKey();
        ControlTest::SetUp();
    }
    void TearDown() override {
        ControlTest::TearDown();
        DeletePolicyKey();
    }
};

// One locked setting: the policy value as reg.exe takes it, its DWORD bits, a value that is
// not the locked one, and every way a client can try to write it.
struct LockCase {
    const char* label;
    EQuorvelSetting setting;
    const wchar_t* regType;
    const wchar_t* regData;
    DWORD lockedBits;
    std::function<HRESULT(IQuorvelSettingsCOMCtrl*)> plainWrite;  // sets a value other than the locked one
    std::vector<std::function<HRESULT(IQuorvelSettingsCOMCtrl*)>> otherWrites;
    std::function<HRESULT(IQuorvelSettingsCOMCtrl*, DWORD&)> read;
};

HRESULT ReadBoolBits(IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, DWORD& bits) {
    VARIANT_BOOL v = 0x5555;
    const HRESULT hr = c->GetBoolSetting(s, &v);
    bits = v == VARIANT_TRUE ? 1 : v == VARIANT_FALSE ? 0 : 0xdeadbeef;
    return hr;
}
HRESULT ReadFloatBits(IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, DWORD& bits) {
    float f = 12345;
    const HRESULT hr = c->GetFloatSetting(s, &f);
    bits = FloatBits(f);
    return hr;
}
HRESULT ReadLongBits(IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, DWORD& bits) {
    LONG l = 0x5555;
    const HRESULT hr = c->GetLongSetting(s, &l);
    bits = static_cast<DWORD>(l);
    return hr;
}

std::vector<LockCase> LockCases() {
    return {
        {"boolean", kQvSet_ReverbState, L"REG_DWORD", L"1", 1,
         [](auto* c) { return c->SetBoolSetting(kQvSet_ReverbState, VARIANT_FALSE); },
         {[](auto* c) { return c->SetReverbState(VARIANT_FALSE); }},
         [](auto* c, DWORD& b) { return ReadBoolBits(c, kQvSet_ReverbState, b); }},
        {"float", kQvSet_GainDBCenter, L"REG_SZ", L" -6.5 ", FloatBits(-6.5f),
         [](auto* c) { return c->SetFloatSetting(kQvSet_GainDBCenter, 2.0f); },
         {[](auto* c) { return c->SetCenterGain(2.0f); }},
         [](auto* c, DWORD& b) { return ReadFloatBits(c, kQvSet_GainDBCenter, b); }},
        {"left half of a pair", kQvSet_GainDBFrontLeft, L"REG_SZ", L"3", FloatBits(3.0f),
         [](auto* c) { return c->SetFloatSetting(kQvSet_GainDBFrontLeft, 1.0f); },
         {[](auto* c) { return c->SetFrontGain(1.0f); }},
         [](auto* c, DWORD& b) { return ReadFloatBits(c, kQvSet_GainDBFrontLeft, b); }},
        {"one of the two states", kQvSet_QuorvelRenderState, L"REG_DWORD", L"0", 0,
         [](auto* c) { return c->SetBoolSetting(kQvSet_QuorvelRenderState, VARIANT_TRUE); },
         {[](auto* c) { return c->SetQuorvelState(VARIANT_TRUE); }},
         [](auto* c, DWORD& b) { return ReadBoolBits(c, kQvSet_QuorvelRenderState, b); }},
        {"long", kQvSet_PulsegridBarCount, L"REG_DWORD", L"42", 42,
         [](auto* c) { return c->SetLongSetting(kQvSet_PulsegridBarCount, 7); }, {},
         [](auto* c, DWORD& b) { return ReadLongBits(c, kQvSet_PulsegridBarCount, b); }},
    };
}

TEST_F(PolicyLocks, ALockedSettingRefusesEveryWriteAndTheAudioSideHearsIt) {
    for (const LockCase& c : LockCases()) {
        SCOPED_TRACE(c.label);
        DeletePolicyKey();
        ctl.Reset();
        qvtest::WipeComponentTree();
        ASSERT_EQ(S_OK, CreateControl(ctl.GetAddressOf()));
        ASSERT_EQ(S_OK, ctl->SetApplicationContext(Bstr(L"player.exe").get()));
        ASSERT_EQ(S_OK, ctl->SetApplicationContext(Bstr(L"").get()));
        ASSERT_EQ(S_OK, c.plainWrite(ctl.Get()));  // the value the lock then replaces
        const std::wstring app = ApplicationPath(L"player.exe");

        StreamOptions options;
        options.number = 7;
        options.watch = c.setting;
        options.expect = c.lockedBits;
        StreamProcess stream(options);
        ASSERT_TRUE(stream.Ready());

        // The lock arrives; the profiles and the running stream are brought to it.
        ASSERT_TRUE(SetPolicy(L"Locked", QuorvelSettings::kCatalogue[c.setting].name, c.regType, c.regData));
        EXPECT_TRUE(Within(5000, [&] { return Bits(stream.Path(), c.setting) == c.lockedBits; }));
        EXPECT_TRUE(Within(5000, [&] { return Bits(GlobalProfilePath(), c.setting) == c.lockedBits; }));
        EXPECT_TRUE(Within(5000, [&] { return Bits(app, c.setting) == c.lockedBits; }));
        DWORD read = 0xdeadbeef;
        EXPECT_EQ(S_OK, c.read(ctl.Get(), read));
        EXPECT_EQ(c.lockedBits, read);
        EXPECT_EQ(kStreamSawWrite, stream.Stop());

        // Every way of writing it is refused, says why, and writes nothing anywhere.
        const KeySnapshot global = Snapshot(GlobalProfilePath()), profile = Snapshot(app);
        std::vector<std::function<HRESULT(IQuorvelSettingsCOMCtrl*)>> writes = c.otherWrites;
        writes.push_back(c.plainWrite);
        for (size_t i = 0; i < writes.size(); ++i) {
            SetErrorInfo(0, nullptr);
            EXPECT_EQ(E_ACCESSDENIED, writes[i](ctl.Get())) << "write " << i;
            EXPECT_NE(std::wstring::npos, ErrorText().find(L"locked by policy")) << "write " << i;
        }
        ASSERT_EQ(S_OK, ctl->BeginBatchWrite());
        EXPECT_EQ(E_ACCESSDENIED, c.plainWrite(ctl.Get()));
        ASSERT_EQ(S_OK, ctl->EndBatchWrite());
        ASSERT_EQ(S_OK, ctl->SetApplicationContext(Bstr(L"player.exe").get()));
        EXPECT_EQ(E_ACCESSDENIED, c.plainWrite(ctl.Get()));
        ASSERT_EQ(S_OK, ctl->SetApplicationContext(Bstr(L"").get()));
        EXPECT_EQ(global, Snapshot(GlobalProfilePath()));
        EXPECT_EQ(profile, Snapshot(app));

        // Another change of the policy brings nothing anew: the locked value was written, and
        // its flags raised, once.
        ASSERT_TRUE(SetPolicy(L"Defaults", L"kQvSet_GainDBSubwoofer", L"REG_SZ", L"1"));
        EXPECT_TRUE(Within(5000, [] { return QuorvelSettings::Policy::SiteDefault(kQvSet_GainDBSubwoofer); }));
        Sleep(300);  // the reload is in place before the control's callback has run
        EXPECT_EQ(global, Snapshot(GlobalProfilePath()));
        EXPECT_EQ(profile, Snapshot(app));

        // Removed, the lock frees the setting, which keeps the locked value until written.
        ASSERT_TRUE(RemovePolicy(L"Locked", QuorvelSettings::kCatalogue[c.setting].name));
        // A second lock, once read, shows that the removal was heard too.
        ASSERT_TRUE(SetPolicy(L"Locked", L"kQvSet_RenderMute", L"REG_DWORD", L"1"));
        EXPECT_TRUE(Within(5000, [&] {
            DWORD mute = 0;
            return ReadBoolBits(ctl.Get(), kQvSet_RenderMute, mute) == S_OK && mute == 1;
        }));
        EXPECT_EQ(c.lockedBits, Bits(GlobalProfilePath(), c.setting));
        EXPECT_EQ(S_OK, c.read(ctl.Get(), read));
        EXPECT_EQ(c.lockedBits, read);
        EXPECT_EQ(S_OK, c.plainWrite(ctl.Get()));
        EXPECT_NE(c.lockedBits, Bits(GlobalProfilePath(), c.setting));
    }
}

// Waits until the control reads `value` for a Float setting: the policy was heard.
bool ReadsFloat(IQuorvelSettingsCOMCtrl* c, EQuorvelSetting s, float value) {
    return Within(5000, [&] {
        DWORD bits = 0;
        return ReadFloatBits(c, s, bits) == S_OK && bits == FloatBits(value);
    });
}

TEST_F(PolicyLocks, ALoadSkipsTheLockedSettingAndLoadsTheRest) {
    const std::wstring path = BesideSelf(L"policy-settings.qsx");
    UniqueBstr file = Bstr(path);
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 2.0f));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBSubwoofer, 5.0f));
    UniqueSafeArray both = MakeSettingVector({kQvSet_GainDBCenter, kQvSet_GainDBSubwoofer});
    ASSERT_EQ(S_OK, ctl->SaveParameters(file.get(), both.get()));
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBSubwoofer, 0.0f));

    ASSERT_TRUE(SetPolicy(L"Locked", L"kQvSet_GainDBCenter", L"REG_SZ", L"-6.5"));
    ASSERT_TRUE(ReadsFloat(ctl.Get(), kQvSet_GainDBCenter, -6.5f));
    EXPECT_TRUE(Within(5000, [&] { return ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter) == -6.5f; }));
    EXPECT_EQ(S_OK, ctl->LoadParameters(file.get(), both.get()));
    EXPECT_EQ(-6.5f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter));
    EXPECT_EQ(5.0f, ReadFloat(GlobalProfilePath(), kQvSet_GainDBSubwoofer));
    DeleteFileW(path.c_str());
}

// Values the policy engine could leave that are no valid lock: each is ignored, listed with
// its reason, and leaves its setting writable; the valid lock beside them still holds.
TEST_F(PolicyLocks, MalformedPolicyValuesAreIgnoredAndListed) {
    struct Bad {
        const wchar_t* name;
        const wchar_t* type;
        const wchar_t* data;
        EQuorvelSetting writable;  // kQvSet_NumSettings: names no setting
    } bad[] = {
        {L"kQvSet_ReverbState", L"REG_SZ", L"1", kQvSet_ReverbState},              // wrong type
        {L"kQvSet_RenderMute", L"REG_DWORD", L"2", kQvSet_RenderMute},             // no Boolean
        {L"kQvSet_GainDBCenter", L"REG_SZ", L"loud", kQvSet_GainDBCenter},         // no number
        {L"kQvSet_GainDBSubwoofer", L"REG_SZ", L"1e999", kQvSet_GainDBSubwoofer},  // not finite
        {L"kQvSet_GainDBFrontLeft", L"REG_DWORD", L"3", kQvSet_GainDBFrontLeft},   // a float's bits
        {L"kQvSet_PulsegridBarCount", L"REG_SZ", L"5", kQvSet_PulsegridBarCount},  // wrong type
        {L"kQvSet_NoSuchSetting", L"REG_DWORD", L"1", kQvSet_NumSettings},
        {L"GainDBCenter", L"REG_SZ", L"1", kQvSet_NumSettings},  // not the storage name
    };
    for (const Bad& b : bad) ASSERT_TRUE(SetPolicy(L"Locked", b.name, b.type, b.data)) << b.name;
    ASSERT_TRUE(SetPolicy(L"Locked", L"kQvSet_GainDBRearLeft", L"REG_SZ", L"-1.5"));
    ASSERT_TRUE(ReadsFloat(ctl.Get(), kQvSet_GainDBRearLeft, -1.5f));

    const auto policy = QuorvelSettings::ReadPolicyFromRegistry();
    EXPECT_EQ(1u, policy->locked.count());
    EXPECT_TRUE(policy->locked[kQvSet_GainDBRearLeft]);
    ASSERT_EQ(std::size(bad), policy->ignored.size());
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << std::string(b.name, b.name + wcslen(b.name)));
        bool listed = false;
        for (const auto& i : policy->ignored) listed |= i.name == b.name && i.subkey == L"Locked" && !i.reason.empty();
        EXPECT_TRUE(listed);
        if (b.writable == kQvSet_NumSettings) continue;
        HRESULT hr = E_FAIL;
        switch (QuorvelSettings::kCatalogue[b.writable].type) {
            case kQvSetT_Boolean: hr = ctl->SetBoolSetting(b.writable, VARIANT_TRUE); break;
            case kQvSetT_LongInt: hr = ctl->SetLongSetting(b.writable, 9); break;
            default: hr = ctl->SetFloatSetting(b.writable, 9.0f); break;
        }
        EXPECT_EQ(S_OK, hr);
    }
    EXPECT_EQ(E_ACCESSDENIED, ctl->SetFloatSetting(kQvSet_GainDBRearLeft, 0.0f));
}

// A site default replaces the catalogue default wherever that is used, and locks nothing.
TEST_F(PolicyLocks, ASiteDefaultIsWhatAFreshKeyAResetAndANewProfileStartFrom) {
    ASSERT_TRUE(SetPolicy(L"Defaults", L"kQvSet_GainDBCenter", L"REG_SZ", L"-4"));
    ASSERT_TRUE(SetPolicy(L"Defaults", L"kQvSet_PulsegridBarCount", L"REG_DWORD", L"12"));
    // Heard by this process's copy of the policy.
    EXPECT_TRUE(Within(5000, [] { return QuorvelSettings::Policy::SiteDefault(kQvSet_PulsegridBarCount); }));

    // A control created now: its global profile key holds neither value yet.
    ctl.Reset();
    qvtest::WipeComponentTree();
    ASSERT_EQ(S_OK, CreateControl(ctl.GetAddressOf()));
    ASSERT_FALSE(ReadFloat(GlobalProfilePath(), kQvSet_GainDBCenter).has_value());
    EXPECT_TRUE(ReadsFloat(ctl.Get(), kQvSet_GainDBCenter, -4.0f));
    DWORD bars = 0;
    EXPECT_EQ(S_OK, ReadLongBits(ctl.Get(), kQvSet_PulsegridBarCount, bars));
    EXPECT_EQ(12u, bars);
    float def = 0, min = 0, max = 0;
    EXPECT_EQ(S_OK, ctl->GetFloatTraits(kQvSet_GainDBCenter, &def, &min, &max));
    EXPECT_EQ(-4.0f, def);

    // A new application profile.
    ASSERT_EQ(S_OK, ctl->SetApplicationContext(Bstr(L"fresh.exe").get()));
    EXPECT_TRUE(ReadsFloat(ctl.Get(), kQvSet_GainDBCenter, -4.0f));

    // Not a lock: writable; a reset (an empty settings path) goes back to the site default.
    ASSERT_EQ(S_OK, ctl->SetFloatSetting(kQvSet_GainDBCenter, 1.0f));
    EXPECT_TRUE(ReadsFloat(ctl.Get(), kQvSet_GainDBCenter, 1.0f));
    UniqueSafeArray one = MakeSettingVector({kQvSet_GainDBCenter});
    ASSERT_EQ(S_OK, ctl->LoadParameters(Bstr(L"").get(), one.get()));
    EXPECT_EQ(-4.0f, ReadFloat(ApplicationPath(L"fresh.exe"), kQvSet_GainDBCenter));
}

}  // namespace
}  // namespace qvtest
