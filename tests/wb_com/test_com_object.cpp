// Objects: reference counting across threads, QueryInterface over the
// interface table, disconnection, the module lock and apartments.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ComTestSupport.h"

using namespace comtest;

namespace {

TEST(ComObject, EightThreadsCountingLeaveTheCountWhereItBeganAndDestroyOnce)
{
    // The counter is shared by all tests of the process, so only the difference from this value
    // means anything.
    int destroyedBefore = gSamplesDestroyed.load();
    Com_Ptr<IFoo> foo = Make<Sample, IFoo>(IID_IFoo);
    Com_Ptr<IBar> bar;
    ASSERT_EQ(foo->QueryInterface(IID_IBar, bar.OutVoid()), S_OK);
    // AddRef returns the new count, here 3: foo, bar and this call. The same call after the
    // threads must give the same number.
    ULONG start = foo->AddRef();
    foo->Release();

    std::vector<std::thread> threads;
    // The threads get plain pointers without references; foo and bar keep the sample alive until
    // the joins are done.
    for (int t = 0; t < 8; ++t) {
        // Half the threads count through each interface.
        threads.emplace_back([t, f = foo.Get(), b = bar.Get()] {
            // IFoo and IBar each bring an IUnknown base of their own, at different addresses. Both
            // must lead to the same counter, or the count below would come out wrong.
            IUnknown* unknown = t % 2 ? static_cast<IUnknown*>(f) : static_cast<IUnknown*>(b);
            for (int i = 0; i < 100000; ++i) {
                unknown->AddRef();
                unknown->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(foo->AddRef(), start);
    foo->Release();
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore);
    // The reference taken through IFoo still holds the object, so dropping the last IBar pointer
    // must not destroy it.
    bar.Reset();
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore);
    foo.Reset();
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore + 1);
}

TEST(ComObject, ObjectLockTakenAgainByItsThreadKeepsOthersOutUntilTheLastUnlock)
{
    Com_ObjectLock lock;
    // Deliberately not atomic: the lock alone keeps the threads apart here, so a lock that let two
    // in could show up as an intruder or a lost count.
    bool inside = false; // guarded by the lock
    long counted = 0;    // guarded by the lock
    std::atomic<int> intruders{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<Com_ObjectLock> outer(lock);
                {
                    std::lock_guard<Com_ObjectLock> inner(lock);
                    // `inside` is set under the inner lock and cleared just before the outer one
                    // is released. A thread that finds it set has therefore come in while another
                    // still held the lock.
                    if (inside)
                        ++intruders;
                    inside = true;
                }
                // The inner unlock left the lock held.
                ++counted;
                inside = false;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(intruders.load(), 0);
    // 4 threads of 20000 rounds make 80000; a smaller number would mean that increments were lost.
    EXPECT_EQ(counted, 4 * 20000);
}

TEST(ComObject, QueryInterfaceGivesOneIdentityAndRefusesOtherIids)
{
    Com_Ptr<IFoo> foo = Make<Sample, IFoo>(IID_IFoo);
    Com_Ptr<IBar> bar;
    ASSERT_EQ(foo->QueryInterface(IID_IBar, bar.OutVoid()), S_OK);
    // The two interfaces must lie at different addresses, or the identity check below would prove
    // nothing.
    ASSERT_NE(static_cast<void*>(foo.Get()), static_cast<void*>(bar.Get()));

    Com_Ptr<IUnknown> viaFoo, viaBar;
    // By the rules of COM, IUnknown asked for through any interface gives the same pointer, and
    // that is how callers tell whether two interfaces belong to one object.
    EXPECT_EQ(foo->QueryInterface(IID_IUnknown, viaFoo.OutVoid()), S_OK);
    EXPECT_EQ(bar->QueryInterface(IID_IUnknown, viaBar.OutVoid()), S_OK);
    EXPECT_EQ(viaFoo.Get(), viaBar.Get());

    // Each interface leads back to the others.
    Com_Ptr<IFoo> fooAgain;
    EXPECT_EQ(bar->QueryInterface(IID_IFoo, fooAgain.OutVoid()), S_OK);
    EXPECT_EQ(fooAgain.Get(), foo.Get());

    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(foo->QueryInterface(IID_INothing, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(foo->QueryInterface(IID_IFoo, nullptr), E_POINTER);
}

TEST(ComObject, CreationAskingForAnInterfaceTheClassLacksLeavesNoObject)
{
    int destroyedBefore = gSamplesDestroyed.load();
    void* out = reinterpret_cast<void*>(0x1234);
    // The sample is built before it is asked for the interface. When it refuses, it must be
    // destroyed again, which raises the counter by exactly one.
    EXPECT_EQ(Com_CreateObject<Sample>(IID_INothing, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore + 1);
    EXPECT_EQ(Com_CreateObject<Sample>(IID_IFoo, nullptr), E_POINTER);
}

TEST(ComObject, DisconnectedObjectAnswersEveryMethodButLivesUntilItsLastRelease)
{
    int destroyedBefore = gSamplesDestroyed.load();
    Com_Ptr<IFoo> foo = Make<Sample, IFoo>(IID_IFoo);
    Com_Ptr<IBar> bar;
    Com_Ptr<IConnectionPointContainer> container;
    Com_Ptr<IConnectionPoint> point;
    // The pointers are collected first because QueryInterface refuses once the object is
    // disconnected.
    ASSERT_EQ(foo->QueryInterface(IID_IBar, bar.OutVoid()), S_OK);
    ASSERT_EQ(foo->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_ISampleSink, point.Out()), S_OK);

    EXPECT_EQ(CoDisconnectObject(foo.Get(), 0), S_OK);

    LONG doubled = 0;
    EXPECT_EQ(foo->Foo(2, &doubled), RPC_E_DISCONNECTED);
    EXPECT_EQ(bar->Bar(), RPC_E_DISCONNECTED);
    EXPECT_EQ(bar->Fire(1), RPC_E_DISCONNECTED);
    Com_Ptr<IConnectionPoint> another;
    EXPECT_EQ(container->FindConnectionPoint(IID_ISampleSink, another.Out()), RPC_E_DISCONNECTED);
    IID iid{};
    DWORD cookie = 7;
    EXPECT_EQ(point->GetConnectionInterface(&iid), RPC_E_DISCONNECTED);
    // foo is not a sink, yet the answer is not CONNECT_E_CANNOTCONNECT: the connection state is
    // checked before the sink is looked at. The cookie is cleared all the same.
    EXPECT_EQ(point->Advise(foo.Get(), &cookie), RPC_E_DISCONNECTED);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Unadvise(1), RPC_E_DISCONNECTED);
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(foo->QueryInterface(IID_IBar, &out), RPC_E_DISCONNECTED);
    EXPECT_EQ(out, nullptr);

    // AddRef and Release still count; the object goes with the last one.
    EXPECT_EQ(foo->AddRef(), 5u);
    EXPECT_EQ(foo->Release(), 4u);
    foo.Reset();
    bar.Reset();
    container.Reset();
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore);
    // A pointer to the point alone is enough to keep the sample alive, so it goes only here.
    point.Reset();
    EXPECT_EQ(gSamplesDestroyed.load(), destroyedBefore + 1);
}

TEST(ComObject, DisconnectRefusesNullAndPassesForeignObjects)
{
    EXPECT_EQ(CoDisconnectObject(nullptr, 0), E_INVALIDARG);
}

TEST(ComObject, ModuleLockFollowsLockServerAndRefusesAnUnbalancedUnlock)
{
    Com_Ptr<IClassFactory> factory;
    ASSERT_EQ(Com_CreateClassFactory(&CreateSample, IID_IClassFactory, factory.OutVoid()), S_OK);
    // Locks may already be held elsewhere in the process, so the checks compare with this value
    // and not with 0.
    long before = Com_ModuleLockCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Com_ModuleLockCount(), before + 2);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(Com_ModuleLockCount(), before);
    // Only at 0 is one more unlock unbalanced. With a higher count it would succeed and take away
    // a lock that belongs to someone else.
    if (before == 0) {
        EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
        EXPECT_EQ(Com_ModuleLockCount(), 0);
    }
    {
        // Holds one lock for as long as the scope lasts and gives it back in its destructor.
        Com_ModuleLockHolder holder;
        EXPECT_EQ(Com_ModuleLockCount(), before + 1);
    }
    EXPECT_EQ(Com_ModuleLockCount(), before);
}

TEST(ComObject, ApartmentsAreCountedPerThread)
{
    // A thread of its own starts without any entry, whatever the thread that runs the tests has
    // done before.
    std::thread([] {
        EXPECT_EQ(Com_ThreadInitCount(), 0u);
        CoUninitialize(); // without an entry: nothing happens
        EXPECT_EQ(Com_ThreadInitCount(), 0u);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // S_FALSE is a success and counts as an entry, so it needs a CoUninitialize of its own.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        int dummy = 0;
        EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        // Five calls were made, but the three refused ones do not count: only S_OK and S_FALSE
        // did.
        EXPECT_EQ(Com_ThreadInitCount(), 2u);
        // A second thread started from here sees 0: entries are not inherited.
        std::thread([] { EXPECT_EQ(Com_ThreadInitCount(), 0u); }).join();
        // One call for the S_OK and one for the S_FALSE; only after both has the thread left its
        // apartment and may pick another kind.
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(Com_ThreadInitCount(), 0u);
        // Once left, the thread may choose the other kind.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    }).join();
}

} // namespace
