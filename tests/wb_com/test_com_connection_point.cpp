// Connection points: advise, unadvise, and the owner's calls to every sink.
#include <gtest/gtest.h>

#include <thread>

#include "ComTestSupport.h"

using namespace comtest;

namespace {

// A sample object with its point, and recording sinks.
class ConnectionPoint : public testing::Test
{
protected:
    // Sample's interface table does not list IConnectionPoint, so the point is reached through its
    // container. The container pointer is dropped at the end; iBar and iPoint keep the sample
    // alive. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override
    {
        iBar = Make<Sample, IBar>(IID_IBar);
        Com_Ptr<IConnectionPointContainer> container;
        ASSERT_EQ(iBar->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_ISampleSink, iPoint.Out()), S_OK);
    }

    Com_Ptr<ISampleSink> NewSink(int number, Com_Object<RecordingSink>** object = nullptr)
    {
        // A new object starts with a count of 0, and the Com_Ptr returned below takes the first
        // reference. The pointer written to `object` is not counted: use it only while that
        // Com_Ptr or the point still holds the sink.
        auto* sink = new Com_Object<RecordingSink>(iLog, number);
        if (object)
            *object = sink;
        return Com_Ptr<ISampleSink>(sink);
    }

    // Takes the recorded calls and leaves the log empty, so each check sees only the calls made
    // since the one before. The lock is the one OnEvent appends under.
    std::vector<std::pair<int, LONG>> Calls()
    {
        std::lock_guard<std::mutex> guard(iLog.lock);
        return std::exchange(iLog.calls, {});
    }

    // The sinks keep a reference to this log. Members are destroyed in reverse order, so being
    // declared first makes it outlive iBar and iPoint, and with them any sink the point still
    // holds.
    RecordingSink::Log iLog;
    Com_Ptr<IBar> iBar;
    Com_Ptr<IConnectionPoint> iPoint;
};

using CallList = std::vector<std::pair<int, LONG>>;

TEST_F(ConnectionPoint, ThreeSinksGetDistinctCookiesAndTheRestAreCalledInOrder)
{
    Com_Ptr<ISampleSink> sinks[3] = {NewSink(1), NewSink(2), NewSink(3)};
    DWORD cookies[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(iPoint->Advise(sinks[i].Get(), &cookies[i]), S_OK);
    EXPECT_NE(cookies[0], 0u);
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_NE(cookies[1], cookies[2]);
    EXPECT_NE(cookies[0], cookies[2]);

    EXPECT_EQ(iBar->Fire(10), S_OK);
    EXPECT_EQ(Calls(), (CallList{{1, 10}, {2, 10}, {3, 10}}));

    // The middle sink goes, so the next round shows both that it is left out and that the two
    // around it keep their order.
    EXPECT_EQ(iPoint->Unadvise(cookies[1]), S_OK);
    EXPECT_EQ(iBar->Fire(11), S_OK);
    EXPECT_EQ(Calls(), (CallList{{1, 11}, {3, 11}}));

    // Neither a spent cookie, nor 0, nor a number beyond the last cookie may remove one of the two
    // connections left.
    EXPECT_EQ(iPoint->Unadvise(cookies[1]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(iPoint->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(iPoint->Unadvise(cookies[2] + 100), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPoint, PointHoldsOneReferenceOnEachSinkUntilUnadvised)
{
    Com_Object<RecordingSink>* object = nullptr;
    Com_Ptr<ISampleSink> sink = NewSink(1, &object);
    DWORD cookie = 0;
    ASSERT_EQ(iPoint->Advise(sink.Get(), &cookie), S_OK);
    // One reference is held by `sink`, the other by the point.
    EXPECT_EQ(object->RefCount(), 2u);
    EXPECT_EQ(iPoint->Unadvise(cookie), S_OK);
    EXPECT_EQ(object->RefCount(), 1u);

    // A sink still advised is released when the object goes.
    ASSERT_EQ(iPoint->Advise(sink.Get(), &cookie), S_OK);
    // A pointer to the point keeps the whole sample alive, so both pointers must go before the
    // sample is destroyed and gives up its sinks. `object` can still be read afterwards through
    // the reference in `sink`, which is the 1 expected below.
    iPoint.Reset();
    iBar.Reset();
    EXPECT_EQ(object->RefCount(), 1u);
}

TEST_F(ConnectionPoint, AdviseRefusesBadSinksAndBadPointers)
{
    // FooOnly's table has IFoo but no ISampleSink, so it is a valid object that the point cannot
    // use as a sink.
    Com_Ptr<IFoo> notASink = Make<FooOnly, IFoo>(IID_IFoo);
    DWORD cookie = 9;
    EXPECT_EQ(iPoint->Advise(notASink.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    cookie = 9;
    EXPECT_EQ(iPoint->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    Com_Ptr<ISampleSink> sink = NewSink(1);
    EXPECT_EQ(iPoint->Advise(sink.Get(), nullptr), E_POINTER);
    // The last refused call had a good sink and only lacked a place for the cookie. The empty log
    // shows that it left no connection behind, which nobody could have undone. A round without
    // sinks answers S_OK.
    EXPECT_EQ(iBar->Fire(1), S_OK); // nobody was advised
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ConnectionPoint, PointAnswersItsInterfaceItsContainerAndNoEnumerators)
{
    IID iid{};
    EXPECT_EQ(iPoint->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ISampleSink);
    EXPECT_EQ(iPoint->GetConnectionInterface(nullptr), E_POINTER);

    Com_Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(iPoint->GetConnectionPointContainer(container.Out()), S_OK);
    Com_Ptr<IConnectionPoint> again;
    EXPECT_EQ(container->FindConnectionPoint(IID_ISampleSink, again.Out()), S_OK);
    EXPECT_EQ(again.Get(), iPoint.Get());
    // `again` still held the point from the lookup before; after the failed one it must be null,
    // not the old pointer.
    EXPECT_EQ(container->FindConnectionPoint(IID_IFoo, again.Out()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(again.Get(), nullptr);
    EXPECT_EQ(container->FindConnectionPoint(IID_ISampleSink, nullptr), E_POINTER);

    IEnumConnectionPoints* points = reinterpret_cast<IEnumConnectionPoints*>(0x1234);
    // Not implemented, but the out pointer is still cleared, so a caller that overlooks the result
    // does not use the junk value.
    EXPECT_EQ(container->EnumConnectionPoints(&points), E_NOTIMPL);
    EXPECT_EQ(points, nullptr);
    IEnumConnections* connections = reinterpret_cast<IEnumConnections*>(0x1234);
    EXPECT_EQ(iPoint->EnumConnections(&connections), E_NOTIMPL);
    EXPECT_EQ(connections, nullptr);

    // The point is its own identity and knows only its own interfaces.
    Com_Ptr<IUnknown> unknown;
    EXPECT_EQ(iPoint->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(iPoint.Get()));
    void* out = reinterpret_cast<void*>(0x1234);
    // The sample does have IFoo, but the point does not pass the question on to it. The way from
    // the point to the sample is GetConnectionPointContainer.
    EXPECT_EQ(iPoint->QueryInterface(IID_IFoo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ConnectionPoint, FailingSinkEndsTheSeriesAndThrowingSinkOnlySkipsItself)
{
    Com_Object<RecordingSink>* objects[3] = {};
    Com_Ptr<ISampleSink> sinks[3] = {NewSink(1, &objects[0]), NewSink(2, &objects[1]),
                                     NewSink(3, &objects[2])};
    DWORD cookie = 0;
    // The cookies overwrite each other because none is needed: the connections last until the
    // sample goes.
    for (auto& sink : sinks)
        ASSERT_EQ(iPoint->Advise(sink.Get(), &cookie), S_OK);

    // RecordingSink logs before it throws, so sink 2 still shows up in the list. The round goes on
    // to sink 3, whose S_OK becomes the result of Fire.
    objects[1]->iThrow = true;
    EXPECT_EQ(iBar->Fire(1), S_OK); // the last call's answer
    EXPECT_EQ(Calls(), (CallList{{1, 1}, {2, 1}, {3, 1}}));

    // Now sinks 2 and 3 both throw. The last call of the round is a throwing one, and Fire reports
    // it as RPC_E_SERVERFAULT.
    objects[2]->iThrow = true;
    EXPECT_EQ(iBar->Fire(2), RPC_E_SERVERFAULT);
    EXPECT_EQ(Calls(), (CallList{{1, 2}, {2, 2}, {3, 2}}));

    // A failure code, unlike an exception, stops the round: sink 3 is not reached, so its iThrow,
    // still set, has no effect.
    objects[1]->iThrow = false;
    objects[1]->iAnswer = E_FAIL;
    EXPECT_EQ(iBar->Fire(3), E_FAIL);
    EXPECT_EQ(Calls(), (CallList{{1, 3}, {2, 3}}));
}

// A sink that unadvises a connection (its own, or another's) while it is
// called, and counts its calls and its destruction.
class UnadvisingSink : public Com_ObjectRoot, public ISampleSink
{
public:
    // The flag belongs to the test and must outlive the sink, whose destructor writes to it. Null
    // means that nobody watches.
    explicit UnadvisingSink(bool* destroyed = nullptr) : iDestroyed(destroyed) {}
    ~UnadvisingSink() override
    {
        if (iDestroyed != nullptr)
            *iDestroyed = true;
    }
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(UnadvisingSink, ISampleSink)};
        return kTable;
    }
    HRESULT OnEvent(LONG) override
    {
        ++iCalls;
        // This enters the point again on the thread that is in the middle of a round, so the
        // object lock must let its own thread in a second time, and the round must cope with a
        // list that changes under it.
        HRESULT hr = iPoint->Unadvise(iCookie);
        // Still alive here, though the point's reference is gone.
        EXPECT_FALSE(iDestroyed != nullptr && *iDestroyed);
        return hr;
    }
    // Borrowed, not counted: the point holds the sink, so a counted pointer back would keep both
    // alive for good. The test sets it before the first call, as OnEvent does not check for null.
    IConnectionPoint* iPoint = nullptr;
    DWORD iCookie = 0;
    int iCalls = 0;
    bool* iDestroyed;
};

TEST_F(ConnectionPoint, SinkMayUnadviseItselfDuringTheCallAndNoOtherSinkIsSkipped)
{
    // The point holds the only reference: the unadvise would destroy the
    // sink inside its own call if the round held none.
    bool destroyed = false;
    auto* object = new Com_Object<UnadvisingSink>(&destroyed);
    object->iPoint = iPoint.Get();
    {
        // Ends with this block, which leaves the point's reference as the only one. Advise writes
        // the cookie straight into the sink, where OnEvent will look for it.
        Com_Ptr<ISampleSink> self(object);
        ASSERT_EQ(iPoint->Advise(self.Get(), &object->iCookie), S_OK);
    }
    Com_Ptr<ISampleSink> other = NewSink(2);
    DWORD cookie = 0;
    ASSERT_EQ(iPoint->Advise(other.Get(), &cookie), S_OK);

    // `object` dangles after this round; from here on the test looks only at `destroyed`.
    iBar->Fire(5);
    // Gone once the round gave its reference back.
    EXPECT_TRUE(destroyed);
    iBar->Fire(6);
    // The sink behind the one that left is called in both rounds.
    EXPECT_EQ(Calls(), (CallList{{2, 5}, {2, 6}}));
}

TEST_F(ConnectionPoint, SinkUnadvisedByAnEarlierSinkOfTheRoundIsNotCalled)
{
    auto* first = new Com_Object<UnadvisingSink>;
    Com_Ptr<ISampleSink> firstSink(first);
    DWORD firstCookie = 0;
    ASSERT_EQ(iPoint->Advise(firstSink.Get(), &firstCookie), S_OK);
    Com_Ptr<ISampleSink> second = NewSink(2);
    Com_Ptr<ISampleSink> third = NewSink(3);
    DWORD secondCookie = 0, thirdCookie = 0;
    ASSERT_EQ(iPoint->Advise(second.Get(), &secondCookie), S_OK);
    ASSERT_EQ(iPoint->Advise(third.Get(), &thirdCookie), S_OK);
    first->iPoint = iPoint.Get();
    // The first sink is given the second one's cookie, so in the round below it removes a sink
    // that has not had its turn yet. UnadvisingSink writes no log, which is why only sink 3 is
    // expected in the list.
    first->iCookie = secondCookie;

    iBar->Fire(7);
    EXPECT_EQ(Calls(), (CallList{{3, 7}}));
    // Fire runs only once in this test: in a second round the first sink's Unadvise would find the
    // cookie spent, and its failure code would end the round before sink 3.
    EXPECT_EQ(iPoint->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(iPoint->Unadvise(thirdCookie), S_OK);
}

TEST_F(ConnectionPoint, AdviseUnadviseAndCallsFromManyThreads)
{
    // Callers and advisers run at once; every advise is undone, and no
    // call sees a sink that is being taken away.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                Com_Ptr<ISampleSink> sink = NewSink(t);
                DWORD cookie = 0;
                // An ASSERT that fails here leaves only this thread's function; the other threads
                // run on and are still joined.
                ASSERT_EQ(iPoint->Advise(sink.Get(), &cookie), S_OK);
                // The thread's own sink is advised during this call, so each Fire records at least
                // one call.
                iBar->Fire(i);
                ASSERT_EQ(iPoint->Unadvise(cookie), S_OK);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // All advises are undone by now, so this round has no sink to call. The calls counted below
    // come from the threads: 4 threads of 500 rounds give at least 2000, and more when a round
    // also meets sinks of other threads.
    iBar->Fire(0);
    EXPECT_GE(Calls().size(), 2000u);
}

} // namespace
