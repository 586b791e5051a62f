// The class table: class objects registered in the process create objects
// through CoCreateInstance until they are revoked.
#include <gtest/gtest.h>

#include "ComTestSupport.h"

using namespace comtest;

namespace {

// A sample made through the class table, released at once.
HRESULT CreateFoo(DWORD context)
{
    Com_Ptr<IFoo> foo;
    return CoCreateInstance(CLSID_Sample, nullptr, context, IID_IFoo, foo.OutVoid());
}

// The registration carries two context bits and each request names one: a request for
// CLSCTX_LOCAL_SERVER matches because one shared bit is enough, while CLSCTX_INPROC_SERVER shares
// none and finds no class.
TEST(ComClasses, LocalServerClassIsCreatedInProcessUntilRevoked)
{
    Com_Ptr<IUnknown> factory;
    // The class object wraps CreateSample, so a CoCreateInstance that finds it ends in
    // Com_CreateObject<Sample> with the caller's IID.
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IUnknown, factory.OutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(),
                                    CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);

    for (int i = 0; i < 2; ++i) { // multiple use: serves again and again
        Com_Ptr<IBar> bar;
        ASSERT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_IBar,
                                   bar.OutVoid()),
                  S_OK);
        EXPECT_EQ(bar->Bar(), S_OK);
    }
    // Not registered for in-process use.
    Com_Ptr<IBar> bar;
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IBar,
                               bar.OutVoid()),
              REGDB_E_CLASSNOTREG);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A junk value that is not null: the null check after the failed call then proves that the
    // call cleared the pointer, and did not just leave it as it was.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER, IID_IBar, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    // A cookie is spent by its first revoke. 0 is refused as well, which fits the check above that
    // a registration's cookie is not 0, so a variable still at 0 names nothing.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CoRevokeClassObject(0), CO_E_OBJNOTREG);
}

TEST(ComClasses, TableHoldsTheClassObjectUntilRevoked)
{
    Com_Ptr<IClassFactory> factory;
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IClassFactory, factory.OutVoid()), S_OK);
    // Kept without a reference, to compare addresses only. It stays valid after the reset below
    // because the table holds a reference of its own.
    IClassFactory* raw = factory.Get();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Sample, raw, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    factory.Reset(); // the table's reference keeps it

    Com_Ptr<IClassFactory> found;
    ASSERT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               found.OutVoid()),
              S_OK);
    // The same address shows that the table hands out the very object that was registered, not a
    // wrapper or a copy.
    EXPECT_EQ(found.Get(), raw);
    // Given back before the revoke, so that of the references taken in this test only the table's
    // is left for the revoke to drop.
    found.Reset();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(ComClasses, SingleUseRegistrationServesOnce)
{
    Com_Ptr<IUnknown> factory;
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IUnknown, factory.OutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_SINGLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(CreateFoo(CLSCTX_LOCAL_SERVER), S_OK);
    // The first creation used the registration up, so the second finds no class although nobody
    // has revoked the cookie yet.
    EXPECT_EQ(CreateFoo(CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
    // A used-up registration still answers to its cookie: the owner revokes it just as it would a
    // multiple-use one, and gets S_OK.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(ComClasses, BadCallsGetTheirErrors)
{
    Com_Ptr<IUnknown> factory;
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IUnknown, factory.OutVoid()), S_OK);
    // Starts at 5 so that the 0 expected below can only come from the refused call.
    DWORD cookie = 5;
    EXPECT_EQ(CoRegisterClassObject(CLSID_Sample, nullptr, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    // A context of 0 has no bit that a request could match, so it is refused at registration.
    EXPECT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(), 0, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);

    // No class is registered at this point, yet the answer is not REGDB_E_CLASSNOTREG: the out
    // pointer is checked before the table is searched. Mind the two codes: CoCreateInstance
    // answers E_POINTER, CoGetClassObject E_INVALIDARG.
    EXPECT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_ALL, IID_IFoo, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr),
              E_INVALIDARG);

    // The class object itself refuses aggregation and null out pointers.
    Com_Ptr<IClassFactory> classFactory;
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, classFactory.OutVoid()), S_OK);
    void* out = reinterpret_cast<void*>(0x1234);
    // Any outer object that is not null asks for aggregation; the factory stands in for one here.
    EXPECT_EQ(classFactory->CreateInstance(factory.Get(), IID_IFoo, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(classFactory->CreateInstance(nullptr, IID_IFoo, nullptr), E_POINTER);
    // The refusal comes from the sample's own interface table, passed back through CreateSample.
    EXPECT_EQ(classFactory->CreateInstance(nullptr, IID_INothing, &out), E_NOINTERFACE);
}

// One class object is registered twice under one CLSID, with contexts that do not overlap.
// Revoking the first must leave the second serving, so the table has to remove by cookie and not
// by CLSID or by object.
TEST(ComClasses, CookiesAreDistinctAndEachRevokesItsOwnRegistration)
{
    Com_Ptr<IUnknown> factory;
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IUnknown, factory.OutVoid()), S_OK);
    DWORD local = 0, inproc = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &local),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_Sample, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &inproc),
              S_OK);
    EXPECT_NE(local, inproc);
    EXPECT_EQ(CoRevokeClassObject(local), S_OK);
    EXPECT_EQ(CreateFoo(CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateFoo(CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(CoRevokeClassObject(inproc), S_OK);
}

} // namespace
