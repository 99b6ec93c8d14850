// The control as a COM object: the interfaces it answers, aggregation, and IDispatch
// through its type library.
#include "control_factory.h"
#include "control_fixture.h"
#include "tests/support/outer_unknown.h"

namespace qvtest {
namespace {

using ControlIdentity = ControlTest;

// Checks the control against the rules COM sets for interface queries, aggregation and late
// binding. The first test asks for interfaces it must serve and others it must refuse, and
// compares identities. The second creates the control inside an outer object and follows that
// object's reference count through each step. The third looks up methods by name, calls two of
// them through Invoke with hand-built arguments, and checks the effect through the ordinary
// interface or the by-reference outputs.
TEST_F(ControlIdentity, AnswersItsFourInterfacesAndNullsTheOutPointerOtherwise) {
    const IID* served[] = {&IID_IUnknown, &IID_IDispatch, &IID_IQuorvelSettingsObservable, &IID_IQuorvelSettingsCOMCtrl};
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, ctl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())));
    for (const IID* iid : served) {
        // A pointer that is neither null nor valid shows whether the call really wrote its output.
        void* out = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(S_OK, ctl->QueryInterface(*iid, &out));
        ASSERT_NE(nullptr, out);
        ComPtr<IUnknown> answered;
        // Attach takes over the reference QueryInterface added, without adding another, so it is
        // released at the end of the round.
        answered.Attach(static_cast<IUnknown*>(out));
        ComPtr<IUnknown> sameIdentity;
        answered->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sameIdentity.GetAddressOf()));
        // COM requires every interface of one object to give the same IUnknown pointer; clients
        // compare these to tell objects apart.
        EXPECT_EQ(identity.Get(), sameIdentity.Get());
    }
    const IID* refused[] = {&IID_IClassFactory, &IID_IQuorvelSettingsNativeObserver, &IID_IQuorvelSettingsManagedObserver,
                            &IID_ITypeInfo};
    for (const IID* iid : refused) {
        void* out = reinterpret_cast<void*>(0xdeadbeef);
        // A refusal must also clear the pointer, or a caller that ignores the result would use the
        // old value.
        EXPECT_EQ(E_NOINTERFACE, ctl->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(E_POINTER, ctl->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(ControlIdentity, AggregatedControlDelegatesToItsOuterObject) {
    OuterUnknown outer;
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    // An aggregated object may be created only through IID_IUnknown, because the outer object
    // needs the inner, non-delegating unknown. The refusal must leave the outer count at 1.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CreateAggregatedControl(&outer, IID_IQuorvelSettingsCOMCtrl, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1u, outer.references.load());

    ASSERT_EQ(S_OK, CreateAggregatedControl(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.inner.GetAddressOf())));
    EXPECT_EQ(1u, outer.references.load());  // the outer object holds the inner unknown, not the other way round

    // Raw pointers here, so that each Release is visible beside the count it changes.
    IQuorvelSettingsCOMCtrl* control = nullptr;
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IQuorvelSettingsCOMCtrl, reinterpret_cast<void**>(&control)));
    EXPECT_EQ(2u, outer.references.load());  // the reference handed out counts on the outer object

    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // The control passes the query on to the outer object, so a client sees one object with one
    // identity.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();

    // An ordinary method has to work on an aggregated control too; only its result is checked.
    LONG def = 1, min = 1, max = 1;
    EXPECT_EQ(S_OK, control->GetLongTraits(kQvSet_GainDBFrontLeft, &def, &min, &max));
    control->Release();
    // Back to 1 shows that every reference taken above was counted on the outer object and given
    // back.
    EXPECT_EQ(1u, outer.references.load());
    outer.inner.Reset();  // destroys the aggregated control
}

TEST_F(ControlIdentity, DispatchGoesThroughTheTypeLibrary) {
    UINT count = 0;
    EXPECT_EQ(S_OK, ctl->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, ctl->GetTypeInfo(0, 0, info.GetAddressOf()));
    EXPECT_TRUE(info);
    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
    // One type info is offered, so index 0 is the only valid one; the output is nulled on failure.
    EXPECT_EQ(DISP_E_BADINDEX, ctl->GetTypeInfo(1, 0, &none));
    EXPECT_EQ(nullptr, none);

    struct NameCase {
        const wchar_t* name;
        // The ids are written out as numbers because a client may have stored them at build time
        // and would break if one changed. 0x60030013 and 0x6003000A are also the ones passed to
        // Invoke below.
        DISPID id;
    } names[] = {{L"SubscribeManaged", 1}, {L"UnsubscribeNative", 4}, {L"SetApplicationContext", 0x60030000},
                 {L"GetLongTraits", 0x6003000A}, {L"SetFloatSetting", 0x60030013}, {L"SaveParameters", 0x60030089}};
    for (const NameCase& c : names) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 0;
        EXPECT_EQ(S_OK, ctl->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMethod");
    DISPID id = 0;
    // An unknown name must fail, not yield some id.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, ctl->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id));

    // SetFloatSetting(kQvSet_GainDBCenter, 2.5) by id; arguments travel last first.
    VARIANT setArgs[2];
    VariantInit(&setArgs[0]);
    VariantInit(&setArgs[1]);
    setArgs[0].vt = VT_R4;
    setArgs[0].fltVal = 2.5f;
    setArgs[1].vt = VT_I4;
    setArgs[1].lVal = kQvSet_GainDBCenter;
    // Two positional arguments and no named ones.
    DISPPARAMS setParams{setArgs, nullptr, 2, 0};
    EXPECT_EQ(S_OK, ctl->Invoke(0x60030013, IID_NULL, 0, DISPATCH_METHOD, &setParams, nullptr, nullptr, nullptr));
    float value = 0;
    // Read back through the ordinary interface, which shows that Invoke reached the same control.
    // 2.5 is exact in a float, so plain equality works.
    EXPECT_EQ(S_OK, ctl->GetFloatSetting(kQvSet_GainDBCenter, &value));
    EXPECT_EQ(2.5f, value);

    // GetLongTraits(kQvSet_GainDBFrontLeft, &def, &min, &max) with by-reference outputs.
    LONG outs[3] = {7, 7, 7};
    VARIANT traitArgs[4];
    for (VARIANT& v : traitArgs) VariantInit(&v);
    // Reversed order again: i = 0 points at outs[2], the maximum, and i = 2 at outs[0], the
    // default. The setting, as first parameter, goes into the last slot.
    for (int i = 0; i < 3; ++i) {
        traitArgs[i].vt = VT_BYREF | VT_I4;
        traitArgs[i].plVal = &outs[2 - i];
    }
    traitArgs[3].vt = VT_I4;
    traitArgs[3].lVal = kQvSet_GainDBFrontLeft;
    DISPPARAMS traitParams{traitArgs, nullptr, 4, 0};
    EXPECT_EQ(S_OK, ctl->Invoke(0x6003000A, IID_NULL, 0, DISPATCH_METHOD, &traitParams, nullptr, nullptr, nullptr));
    // All three differ from the initial 7, so each output was written, and in parameter order.
    EXPECT_EQ(0, outs[0]);
    EXPECT_EQ(-1039138816, outs[1]);
    EXPECT_EQ(1099956224, outs[2]);

    // The interface argument of Invoke and GetIDsOfNames is reserved and must be IID_NULL. The
    // same arguments succeeded above, so the IID alone causes the refusal.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              ctl->Invoke(0x6003000A, IID_IDispatch, 0, DISPATCH_METHOD, &traitParams, nullptr, nullptr, nullptr));
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, ctl->GetIDsOfNames(IID_IDispatch, &unknown, 1, 0, &id));
}

}  // namespace
}  // namespace qvtest
