// Activation of the registered DLL the way clients do it (CoCreateInstance from
// apartment-threaded and multithreaded clients), its class object, DllCanUnloadNow and
// aggregation.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dll_under_test.h"
#include "model/handles.h"
#include "tests/support/child.h"
#include "tests/support/outer_unknown.h"

using Microsoft::WRL::ComPtr;
using QuorvelSettings::ComApartment;
using namespace qvtest;

namespace {

// Runs `body` on a new thread that has joined the given COM apartment; waits at most 60 s.
bool RunInApartment(DWORD model, const std::function<void()>& body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([model, body, done] {
        if (SUCCEEDED(CoInitializeEx(nullptr, model))) {
            body();
            CoUninitialize();
        }
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

constexpr EQuorvelSetting kFloatSetting = kQvSet_GainDBFrontLeft;

// Eight threads ask a freshly loaded DLL for its class object at the same moment; exits 0
// when every one got the same object.
QV_CHILD(concurrent_first_requests) {
    LoadedDll dll;
    auto getClassObject = dll.Export<DllGetClassObjectFn>("DllGetClassObject");
    if (!getClassObject) return 2;
    QuorvelSettings::UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr int kThreads = 8;
    IClassFactory* objects[kThreads] = {};
    HRESULT results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(start.get(), 10000);
            results[i] = getClassObject(CLSID_QuorvelSettingsCOMCtrl, IID_IClassFactory, reinterpret_cast<void**>(&objects[i]));
        });
    }
    SetEvent(start.get());
    for (std::thread& t : threads) t.join();
    int failures = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (results[i] != S_OK || objects[i] != objects[0]) ++failures;
        if (objects[i]) objects[i]->Release();
    }
    return failures;
}

class Activation : public ::testing::Test {
public:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterComponentDll()); }
    void SetUp() override {
        ASSERT_TRUE(dll_);
        getClassObject_ = dll_.Export<DllGetClassObjectFn>("DllGetClassObject");
        canUnloadNow_ = dll_.Export<DllCanUnloadNowFn>("DllCanUnloadNow");
        ASSERT_TRUE(getClassObject_ && canUnloadNow_);
        ASSERT_TRUE(SUCCEEDED(apartment_.result()));
    }
    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_PPV_ARGS(&factory)), S_OK);
        return factory;
    }

    ComApartment apartment_{COINIT_MULTITHREADED};
    LoadedDll dll_;
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllCanUnloadNowFn canUnloadNow_ = nullptr;
};

}  // namespace

TEST_F(Activation, CoCreateInstanceFromBothKindsOfApartment) {
    struct Case {
        const char* what;
        DWORD model;
        float value;
    } cases[] = {{"apartment-threaded", COINIT_APARTMENTTHREADED, 2.5f}, {"multithreaded", COINIT_MULTITHREADED, -4.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT created = E_FAIL, set = E_FAIL, got = E_FAIL, dispatch = E_FAIL;
        float read = 0;
        ASSERT_TRUE(RunInApartment(c.model, [&] {
            ComPtr<IQuorvelSettingsCOMCtrl> control;
            created = CreateRegisteredControl(&control);
            if (FAILED(created)) return;
            set = control->SetFloatSetting(kFloatSetting, c.value);
            got = control->GetFloatSetting(kFloatSetting, &read);
            ComPtr<IDispatch> asDispatch;
            dispatch = control.As(&asDispatch);
        }));
        EXPECT_EQ(created, S_OK);
        EXPECT_EQ(set, S_OK);
        EXPECT_EQ(got, S_OK);
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(dispatch, S_OK);
    }
}

TEST_F(Activation, DllGetClassObjectAnswers) {
    void* sentinel = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_IClassFactory, nullptr), E_POINTER);

    const GUID otherClasses[] = {GUID_NULL, IID_IQuorvelSettingsCOMCtrl, LIBID_QuorvelSettingsIPCLib, CLSID_StdGlobalInterfaceTable};
    for (const GUID& clsid : otherClasses) {
        void* out = sentinel;
        EXPECT_EQ(getClassObject_(clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE) << Narrow(GuidText(clsid));
        EXPECT_EQ(out, nullptr);
    }
    void* out = sentinel;
    EXPECT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ComPtr<IClassFactory> first, second;
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_PPV_ARGS(&first)), S_OK);
    ASSERT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_PPV_ARGS(&second)), S_OK);
    ASSERT_EQ(getClassObject_(CLSID_QuorvelSettingsCOMCtrl, IID_PPV_ARGS(&unknown)), S_OK);
    EXPECT_EQ(first.Get(), second.Get()) << "one class object per process";
    ComPtr<IUnknown> firstIdentity;
    ASSERT_EQ(first.As(&firstIdentity), S_OK);
    EXPECT_EQ(firstIdentity.Get(), unknown.Get());
    ComPtr<IClassFactory> viaCom;
    ASSERT_EQ(CoGetClassObject(CLSID_QuorvelSettingsCOMCtrl, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&viaCom)), S_OK);
    EXPECT_EQ(viaCom.Get(), first.Get()) << "COM and the export hand out the same object";
}

TEST_F(Activation, ConcurrentFirstRequestsShareOneClassObject) {
    unsigned long exitCode = 0;
    ASSERT_TRUE(RunProcess(ChildCommandLine(L"concurrent_first_requests"), 60000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(Activation, DllCanUnloadNowFollowsObjectsReferencesAndServerLocks) {
    ASSERT_EQ(canUnloadNow_(), S_OK) << "nothing of the module is alive at the start";
    struct Holder {
        const char* what;
        std::function<ComPtr<IUnknown>(Activation&)> take;
    } holders[] = {
        {"a control from CoCreateInstance",
         [](Activation&) {
             ComPtr<IQuorvelSettingsCOMCtrl> control;
             EXPECT_EQ(CreateRegisteredControl(&control), S_OK);
             return ComPtr<IUnknown>(control.Get());
         }},
        {"a control from the class object, which is released",
         [](Activation& self) {
             ComPtr<IUnknown> control;
             EXPECT_EQ(self.Factory()->CreateInstance(nullptr, IID_PPV_ARGS(&control)), S_OK);
             return control;
         }},
        {"a reference to the class object", [](Activation& self) { return ComPtr<IUnknown>(self.Factory().Get()); }},
        {"a second reference to the class object",
         [](Activation& self) {
             ComPtr<IClassFactory> factory = self.Factory();
             ComPtr<IUnknown> another;
             EXPECT_EQ(factory.As(&another), S_OK);
             return another;
         }},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.what);
        ComPtr<IUnknown> held = h.take(*this);
        ASSERT_TRUE(held);
        EXPECT_EQ(canUnloadNow_(), S_FALSE);
        held.Reset();
        EXPECT_EQ(canUnloadNow_(), S_OK);
    }

    ComPtr<IClassFactory> factory = Factory();
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "two server locks, no references";
    Factory()->LockServer(FALSE);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "one server lock left";
    Factory()->LockServer(FALSE);
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(Activation, AggregationGivesOnlyTheInnerUnknown) {
    ComPtr<IClassFactory> factory = Factory();
    OuterUnknown outer;
    const IID refused[] = {IID_IQuorvelSettingsCOMCtrl, IID_IDispatch, IID_IQuorvelSettingsObservable, IID_IClassFactory};
    for (const IID& iid : refused) {
        void* out = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(factory->CreateInstance(&outer, iid, &out), CLASS_E_NOAGGREGATION) << Narrow(GuidText(iid));
        EXPECT_EQ(out, nullptr);
    }
    ComPtr<IQuorvelSettingsCOMCtrl> refusedByCom;
    EXPECT_EQ(CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, &outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&refusedByCom)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IQuorvelSettingsCOMCtrl, nullptr), E_POINTER);
    EXPECT_EQ(outer.references.load(), 1u) << "refused creations keep no reference to the outer object";

    ASSERT_EQ(factory->CreateInstance(&outer, IID_PPV_ARGS(&outer.inner)), S_OK);
    ASSERT_TRUE(outer.inner);
    EXPECT_NE(outer.inner.Get(), static_cast<IUnknown*>(&outer));
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "an aggregated control holds the module";
    {
        // Interfaces taken from the inner unknown belong to the outer object's identity.
        IQuorvelSettingsCOMCtrl* control = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
        const ULONG before = outer.references.load();
        control->AddRef();
        EXPECT_EQ(outer.references.load(), before + 1) << "AddRef goes to the outer object";
        control->Release();
        IUnknown* identity = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
        EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
        identity->Release();
        float value = 0;
        EXPECT_EQ(control->SetFloatSetting(kFloatSetting, 1.25f), S_OK);
        EXPECT_EQ(control->GetFloatSetting(kFloatSetting, &value), S_OK);
        EXPECT_EQ(value, 1.25f);
        ComPtr<IQuorvelSettingsCOMCtrl> throughOuter;
        ASSERT_EQ(outer.QueryInterface(IID_PPV_ARGS(&throughOuter)), S_OK);
        EXPECT_EQ(throughOuter.Get(), control);
        throughOuter.Reset();
        control->Release();
    }
    EXPECT_EQ(outer.references.load(), 1u);
    outer.inner.Reset();
    factory.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);

    // The same through COM.
    ASSERT_EQ(CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, &outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&outer.inner)),
              S_OK);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(outer.QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
    dispatch.Reset();
    outer.inner.Reset();
    EXPECT_EQ(outer.references.load(), 1u);
    EXPECT_EQ(canUnloadNow_(), S_OK);
}
