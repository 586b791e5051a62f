// Connections over a real Unix-domain socket, in one process: calls, the
// connection's QueryInterface, callbacks while a call waits, lifetimes, and a
// raw-socket peer for the bytes a connection must not trust.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "ComRpc_Connection.h"
#include "ComRpc_LocalServer.h"
#include "ComRpcRawCall.h"
#include "ComRpc_SocketPair.h"
#include "ComRpc_TestCalc.h"
#include "ComRpc_Texts.h"
#include "FileTestSupport.h"
#include "SocketEnd.h"
#include "WB_PipeSocket.h"
#include "WB_Thread.h"

namespace {

constexpr int kWaitMs = 10000;

class ComRpcTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ComRpc_SetExtraInterfaces(TestCalc_Interfaces());
        // For CoDisconnectObject.
        ComRpc_InstallLocalServer();
    }
    void SetUp() override
    {
        TestCalc_OpenGate(false);
        ASSERT_EQ(Com_CreateClassFactory(&TestCalc_Create, IID_IClassFactory, iFactory.OutVoid()), S_OK);
    }
    // The Error lines logged so far, each with its detail.
    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> lines;
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Error)
                lines.push_back(line.text + " " + line.detail);
        return lines;
    }

    KO_LogMemorySink iLog;
    FileTest::ScopedSink iSink{&iLog};
    Com_Ptr<IClassFactory> iFactory;
};

// A client connection and a server connection that serves the test class.
class Connected : public ComRpcTest
{
protected:
    void SetUp() override
    {
        ComRpcTest::SetUp();
        iServer = ComRpc_Connection::Start(iSockets.serverFd, iFactory.Get(), "test server");
        iClient = ComRpc_Connection::Start(iSockets.clientFd, nullptr, "test client");
    }
    void TearDown() override
    {
        TestCalc_OpenGate(true);
        iClient->Close();
        iServer->Close();
        iClient->WaitClosed();
        iServer->WaitClosed();
        EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
    }

    Com_Ptr<IClassFactory> Factory()
    {
        Com_Ptr<IClassFactory> factory;
        EXPECT_EQ(iClient->Import(kComRpcFactoryTarget, IID_IClassFactory, factory.OutVoid()), S_OK);
        return factory;
    }
    Com_Ptr<ITestCalc> Create()
    {
        Com_Ptr<ITestCalc> calc;
        EXPECT_EQ(Factory()->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid()), S_OK);
        return calc;
    }

    SocketPair iSockets;
    std::shared_ptr<ComRpc_Connection> iServer;
    std::shared_ptr<ComRpc_Connection> iClient;
};

TEST_F(Connected, callsTravelWithTheirArgumentsAndResults)
{
    Com_Ptr<ITestCalc> calc = Create();
    ASSERT_TRUE(calc);
    EXPECT_EQ(TestCalc_LiveCount(), 1);

    int32_t sum = 0;
    EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    LPOLESTR copy = nullptr;
    EXPECT_EQ(calc->Echo(u"Station1.R1", &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"Station1.R1");
    CoTaskMemFree(copy);
    // A null string stays null; the method's own success code comes back.
    EXPECT_EQ(calc->Echo(nullptr, &copy), S_FALSE);
    EXPECT_EQ(copy, nullptr);

    std::vector<int32_t> values(500);
    for (int32_t i = 0; i < 500; ++i)
        values[i] = i;
    EXPECT_EQ(calc->Sum(500, values.data(), &sum), S_OK);
    EXPECT_EQ(sum, 124750);

    // The class object: LockServer travels, aggregation never does.
    Com_Ptr<IClassFactory> factory = Factory();
    const long locks = Com_ModuleLockCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Com_ModuleLockCount(), locks + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(Com_ModuleLockCount(), locks);
    Com_Ptr<ITestCalc> aggregated;
    EXPECT_EQ(factory->CreateInstance(calc.Get(), IID_ITestCalc, aggregated.OutVoid()), CLASS_E_NOAGGREGATION);

    // The last proxy's release frees the object in the server.
    calc.Reset();
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

TEST_F(Connected, queryInterfaceHandsOutTargetsOnlyForInterfacesThatTravel)
{
    Com_Ptr<IClassFactory> factory = Factory();
    Com_Ptr<IUnknown> unknown;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, unknown.OutVoid()), S_OK);
    EXPECT_EQ(iServer->ExportCount(), 2u);

    // Asked of the peer: a new target, a new proxy that works.
    Com_Ptr<ITestCalc> calc;
    ASSERT_EQ(unknown->QueryInterface(IID_ITestCalc, calc.OutVoid()), S_OK);
    EXPECT_EQ(iServer->ExportCount(), 3u);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);
    // The proxy answers for its own interface and IUnknown itself.
    Com_Ptr<IUnknown> same;
    EXPECT_EQ(calc->QueryInterface(IID_IUnknown, same.OutVoid()), S_OK);
    EXPECT_EQ(same.Get(), static_cast<IUnknown*>(calc.Get()));

    struct Case
    {
        IUnknown* asked;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {unknown.Get(), &IID_IClassFactory, E_NOINTERFACE}, // the object has none
        {unknown.Get(), &IID_ITestHidden, E_NOINTERFACE},   // it has one, but no table carries it
        {factory.Get(), &IID_ITestCalc, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        Com_Ptr<IUnknown> none;
        EXPECT_EQ(c.asked->QueryInterface(*c.iid, none.OutVoid()), c.expected);
        EXPECT_FALSE(none);
    }
    // An interface no table knows is not made at all.
    Com_Ptr<IUnknown> hidden;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestHidden, hidden.OutVoid()), E_NOINTERFACE);

    same.Reset();
    calc.Reset();
    unknown.Reset();
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

TEST_F(Connected, callbacksArriveWhileTheCallerWaits)
{
    Com_Ptr<ITestCalc> calc = Create();
    // The sink lives in the client; the server calls it back through its
    // proxy while the client's call waits for its reply.
    Com_Ptr<ITestCalc> sink;
    ASSERT_EQ(TestCalc_Create(IID_ITestCalc, sink.OutVoid()), S_OK);
    int32_t result = 0;
    EXPECT_EQ(calc->CallBack(sink.Get(), 41, &result), S_OK);
    EXPECT_EQ(result, 42);
    // A sink that is the client's proxy of another server object: the
    // callback comes back into the server while its call still runs there.
    Com_Ptr<ITestCalc> other = Create();
    EXPECT_EQ(calc->CallBack(other.Get(), 9, &result), S_OK);
    EXPECT_EQ(result, 10);
    other.Reset();

    // Many callers at once: every reply finds its caller.
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                int32_t r = 0;
                if (calc->CallBack(sink.Get(), t * 100 + i, &r) != S_OK || r != t * 100 + i + 1)
                    ++wrong;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
    // The server has let every proxy of the sink go again.
    EXPECT_EQ(iClient->ExportCount(), 0u);
}

TEST_F(Connected, aClosedConnectionReleasesWhatItsPeerHeld)
{
    Com_Ptr<ITestCalc> calcs[3] = {Create(), Create(), Create()};
    EXPECT_EQ(TestCalc_LiveCount(), 3);

    iClient->Close();
    iServer->WaitClosed();
    EXPECT_EQ(TestCalc_LiveCount(), 0);
    // The client's proxies still count, and answer that their server has gone.
    int32_t sum = 0;
    EXPECT_EQ(calcs[0]->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    Com_Ptr<IClassFactory> factory;
    EXPECT_EQ(iClient->Import(kComRpcFactoryTarget, IID_IClassFactory, factory.OutVoid()),
              RPC_E_DISCONNECTED);
    EXPECT_TRUE(iLog.Lines().empty());
}

TEST_F(Connected, pendingAndLaterCallsAnswerDisconnectedWhenTheServerGoes)
{
    Com_Ptr<ITestCalc> calc = Create();
    HRESULT waited = S_OK;
    std::thread caller([&] { waited = calc->Wait(); });
    ASSERT_TRUE(TestCalc_WaitWaiting(1, kWaitMs));

    iServer->Close();
    caller.join();
    EXPECT_EQ(waited, RPC_E_DISCONNECTED);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    void* proxy = nullptr;
    EXPECT_EQ(iClient->Import(5, IID_ITestCalc, &proxy), RPC_E_DISCONNECTED);
    // The server's call ends once the gate opens; then its object goes.
    TestCalc_OpenGate(true);
    iServer->WaitClosed();
    calc.Reset();
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

// A call's reference of its object is gone once its reply is: the release
// a client sends after a call is the object's last, and the object has gone
// when the next call (which waits for that release) is answered.
TEST_F(Connected, aReleaseAfterACallIsTheLastOneWhenTheNextCallIsAnswered)
{
    Com_Ptr<IClassFactory> factory = Factory();
    int stillAlive = 0;
    for (int round = 0; round < 200; ++round) {
        Com_Ptr<ITestCalc> calc;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid()), S_OK);
        int32_t sum = 0;
        EXPECT_EQ(calc->Add(round, 1, &sum), S_OK);
        calc.Reset();
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        if (TestCalc_LiveCount() != 0)
            ++stillAlive;
        ASSERT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
    }
    EXPECT_EQ(stillAlive, 0);
}

TEST_F(Connected, aTargetExportedTwiceWantsTwoReleases)
{
    Com_Ptr<ITestCalc> local;
    ASSERT_EQ(TestCalc_Create(IID_ITestCalc, local.OutVoid()), S_OK);
    const uint32_t target = iServer->Export(local.Get(), IID_ITestCalc);
    EXPECT_EQ(iServer->Export(local.Get(), IID_ITestCalc), target);
    local.Reset();

    Com_Ptr<ITestCalc> first, second;
    ASSERT_EQ(iClient->Import(target, IID_ITestCalc, first.OutVoid()), S_OK);
    ASSERT_EQ(iClient->Import(target, IID_ITestCalc, second.OutVoid()), S_OK);
    first.Reset();
    int32_t sum = 0;
    EXPECT_EQ(second->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(TestCalc_LiveCount(), 1);
    second.Reset();
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
    EXPECT_EQ(iServer->ExportCount(), 1u);
}

TEST_F(Connected, disconnectingAnObjectDropsItsExports)
{
    Com_Ptr<ITestCalc> local;
    ASSERT_EQ(TestCalc_Create(IID_ITestCalc, local.OutVoid()), S_OK);
    Com_Ptr<ITestCalc> proxy;
    ASSERT_EQ(iClient->Import(iServer->Export(local.Get(), IID_ITestCalc), IID_ITestCalc,
                              proxy.OutVoid()),
              S_OK);
    ASSERT_EQ(iServer->ExportCount(), 2u);

    EXPECT_EQ(CoDisconnectObject(local.Get(), 0), S_OK);
    EXPECT_EQ(iServer->ExportCount(), 1u);
    int32_t sum = 0;
    EXPECT_EQ(proxy->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    // The proxy's release of the dropped target is ignored.
    proxy.Reset();
    local.Reset();
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

// ---- A raw-socket peer ----

struct Frame
{
    ComRpc_Head head;
    ComRpc_Bytes body;
};

ComRpc_Bytes FrameBytes(uint16_t kind, uint16_t method, uint32_t callId, uint32_t target,
                                const ComRpc_Bytes& body)
{
    ComRpc_Head head;
    head.kind = kind;
    head.method = method;
    head.callId = callId;
    head.target = target;
    ComRpc_Encoder frame;
    frame.PutHead(head);
    for (uint8_t byte : body)
        frame.PutU8(byte);
    frame.FinishFrame();
    return frame.Take();
}

// Reads one frame from `fd`; false when the stream ends first.
bool ReceiveFrame(int fd, Frame& frame)
{
    uint8_t bytes[kComRpcHeadSize];
    if (!WB_PipeReceiveAll(fd, bytes, sizeof bytes))
        return false;
    Sys_ReadCursor cursor(bytes, sizeof bytes);
    if (ComRpc_ReadHead(cursor, frame.head) != ComRpc_HeadStatus::Ok)
        return false;
    frame.body.resize(frame.head.bodyLength);
    return frame.body.empty() || WB_PipeReceiveAll(fd, frame.body.data(), frame.body.size());
}

class RawPeer : public ComRpcTest
{
protected:
    void SetUp() override
    {
        ComRpcTest::SetUp();
        iServer = ComRpc_Connection::Start(iSockets.serverFd, iFactory.Get(), "raw peer", iAnswerLimit);
        iPeerFd = iSockets.clientFd;
        // Its first call, as a client makes one at once: a peer that makes
        // none is closed at the first call's bound.
        ASSERT_EQ(ComRpc_RawCallResult(iPeerFd, ComRpc_RawAskForFactory(++iCallId)), S_OK);
        // Something the peer holds, to see it released.
        Com_Ptr<ITestCalc> held;
        ASSERT_EQ(TestCalc_Create(IID_ITestCalc, held.OutVoid()), S_OK);
        iHeld = iServer->Export(held.Get(), IID_ITestCalc);
    }
    void TearDown() override
    {
        WB_PipeCloseFd(iPeerFd);
        iServer->WaitClosed();
        EXPECT_EQ(TestCalc_LiveCount(), 0);
    }

    void Send(const ComRpc_Bytes& bytes)
    {
        ASSERT_EQ(WB_PipeWriteBytes(iPeerFd, bytes.data(), bytes.size(), nullptr, 0), 0);
    }
    bool Receive(Frame& frame) { return ReceiveFrame(iPeerFd, frame); }
    // The result of one call whose reply has no out arguments to look at.
    HRESULT CallResult(uint32_t target, uint16_t method, const ComRpc_Bytes& arguments)
    {
        Send(FrameBytes(1, method, ++iCallId, target, arguments));
        Frame reply;
        if (!Receive(reply))
            return E_FAIL;
        EXPECT_EQ(reply.head.kind, 2);
        EXPECT_EQ(reply.head.callId, iCallId);
        EXPECT_EQ(reply.head.method, method);
        EXPECT_EQ(reply.head.target, target);
        uint32_t result = 0;
        ComRpc_Decoder in(reply.body.data(), reply.body.size());
        EXPECT_TRUE(in.GetU32(result));
        return static_cast<HRESULT>(result);
    }

    // The server end's limit for its calls to the peer (0: none).
    std::chrono::milliseconds iAnswerLimit{0};
    SocketPair iSockets;
    std::shared_ptr<ComRpc_Connection> iServer;
    int iPeerFd = -1;
    uint32_t iHeld = 0;
    uint32_t iCallId = 0;
};

ComRpc_Bytes Bytes(std::initializer_list<uint8_t> list)
{
    return list;
}

ComRpc_Bytes Encoded(const std::function<void(ComRpc_Encoder&)>& put)
{
    ComRpc_Encoder out;
    put(out);
    return out.Take();
}

TEST_F(RawPeer, callsThatCannotRunAreAnsweredAndTheConnectionStays)
{
    const ComRpc_Bytes createCalc = Encoded([](ComRpc_Encoder& out) {
        out.PutU32(0);
        out.PutGuid(IID_IUnknown);
        out.PutGuid(IID_ITestCalc);
    });
    ComRpc_Bytes trailing = createCalc;
    trailing.push_back(0);
    const ComRpc_Bytes shortArguments(createCalc.begin(), createCalc.end() - 1);
    struct Case
    {
        const char* what;
        uint32_t target;
        uint16_t method;
        ComRpc_Bytes arguments;
        HRESULT expected;
    } cases[] = {
        {"target never exported", 99, 3, createCalc, RPC_E_DISCONNECTED},
        {"null target", 0, 3, createCalc, RPC_E_DISCONNECTED},
        {"AddRef", 1, 1, {}, RPC_E_INVALIDMETHOD},
        {"Release", 1, 2, {}, RPC_E_INVALIDMETHOD},
        {"past the last method", 1, 5, {}, RPC_E_INVALIDMETHOD},
        {"far past it", iHeld, 0xFFFF, {}, RPC_E_INVALIDMETHOD},
        {"short arguments", 1, 3, shortArguments, RPC_E_SERVER_CANTUNMARSHAL_DATA},
        {"trailing bytes", 1, 3, trailing, RPC_E_SERVER_CANTUNMARSHAL_DATA},
        {"string longer than the body", iHeld, 4, Bytes({0x10, 0, 0, 0, 'a', 0}), RPC_E_SERVER_CANTUNMARSHAL_DATA},
        {"count against its count argument", iHeld, 8, Bytes({2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
         RPC_E_SERVER_CANTUNMARSHAL_DATA},
        {"QueryInterface with a short id", iHeld, 0, Bytes({1, 2, 3}), RPC_E_SERVER_CANTUNMARSHAL_DATA},
        {"QueryInterface of an interface that does not travel", iHeld, 0,
         Encoded([](ComRpc_Encoder& out) { out.PutGuid(IID_ITestHidden); }), E_NOINTERFACE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallResult(c.target, c.method, c.arguments), c.expected) << c.what;
    // A release of an unknown target, or of the class object, is ignored.
    Send(FrameBytes(3, 0, 0, 1234, {}));
    Send(FrameBytes(3, 0, 0, kComRpcFactoryTarget, {}));
    EXPECT_EQ(CallResult(1, 4, Encoded([](ComRpc_Encoder& out) { out.PutI32(TRUE); })), S_OK);
    EXPECT_EQ(CallResult(1, 4, Encoded([](ComRpc_Encoder& out) { out.PutI32(FALSE); })), S_OK);
    EXPECT_TRUE(iServer->IsOpen());
    EXPECT_TRUE(ErrorLines().empty());
    // The held object goes with its release.
    Send(FrameBytes(3, 0, 0, iHeld, {}));
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

// Calls that wait hold up no other: the next call is read and answered
// while one waits, and once as many wait as may run at once, a further call
// and a release are still read, and the call runs when a thread is free.
TEST_F(RawPeer, callsThatWaitHoldUpNoOther)
{
    const ComRpc_Bytes addArguments = Encoded([](ComRpc_Encoder& out) {
        out.PutI32(40);
        out.PutI32(2);
    });
    auto expectSum = [](const Frame& reply) {
        ComRpc_Decoder in(reply.body.data(), reply.body.size());
        uint32_t result = 0;
        int32_t sum = 0;
        EXPECT_TRUE(in.GetU32(result) && in.GetI32(sum) && in.Finished());
        EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
        EXPECT_EQ(sum, 42);
    };
    std::set<uint32_t> waits;
    Send(FrameBytes(1, 6, ++iCallId, iHeld, {}));
    waits.insert(iCallId);
    ASSERT_TRUE(TestCalc_WaitWaiting(1, kWaitMs));
    Send(FrameBytes(1, 3, ++iCallId, iHeld, addArguments));
    Frame reply;
    ASSERT_TRUE(Receive(reply));
    EXPECT_EQ(reply.head.callId, iCallId);
    expectSum(reply);

    while (waits.size() < ComRpc_Connection::kMaxWorkers) {
        Send(FrameBytes(1, 6, ++iCallId, iHeld, {}));
        waits.insert(iCallId);
    }
    ASSERT_TRUE(TestCalc_WaitWaiting(static_cast<int>(waits.size()), kWaitMs));
    Send(FrameBytes(1, 3, ++iCallId, iHeld, addArguments));
    const uint32_t queuedAdd = iCallId;
    // The calls still hold the object; it goes once they have run.
    Send(FrameBytes(3, 0, 0, iHeld, {}));
    TestCalc_OpenGate(true);
    for (size_t i = 0; i <= ComRpc_Connection::kMaxWorkers; ++i) {
        ASSERT_TRUE(Receive(reply));
        if (reply.head.callId == queuedAdd) {
            expectSum(reply);
            continue;
        }
        ASSERT_EQ(waits.erase(reply.head.callId), 1u) << reply.head.callId;
        ComRpc_Decoder in(reply.body.data(), reply.body.size());
        uint32_t result = 0;
        EXPECT_TRUE(in.GetU32(result));
        EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
    }
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
    EXPECT_TRUE(iServer->IsOpen());
}

ComRpc_Bytes WithLength(ComRpc_Bytes frame, uint32_t length)
{
    std::memcpy(frame.data(), &length, 4);
    return frame;
}

ComRpc_Bytes Cut(ComRpc_Bytes frame, size_t size)
{
    frame.resize(size);
    return frame;
}

// The bodies of calls in work are held until they have run, up to a
// bound: with every thread waiting, calls of 8 MiB are queued until they
// hold 32 MiB, and a head whose body would go past that closes the
// connection with one line, before its body is read.
TEST_F(RawPeer, callsInWorkHoldABoundedNumberOfBytes)
{
    std::set<uint32_t> waits;
    while (waits.size() < ComRpc_Connection::kMaxWorkers) {
        Send(FrameBytes(1, 6, ++iCallId, iHeld, {}));
        waits.insert(iCallId);
    }
    ASSERT_TRUE(TestCalc_WaitWaiting(static_cast<int>(waits.size()), kWaitMs));
    const ComRpc_Bytes large(8u * 1024u * 1024u, 0x5A);
    const size_t fit = ComRpc_Connection::kMaxHeldBytes / large.size();
    ASSERT_EQ(fit, 4u);
    for (size_t i = 0; i < fit; ++i)
        Send(FrameBytes(1, 3, ++iCallId, iHeld, large));
    EXPECT_TRUE(iServer->IsOpen());
    EXPECT_TRUE(ErrorLines().empty());
    Send(Cut(WithLength(FrameBytes(1, 3, ++iCallId, iHeld, {}), static_cast<uint32_t>(large.size())),
             kComRpcHeadSize));
    // The calls stay held until the head has been judged: once they have
    // run, its body would fit.
    EXPECT_TRUE(SocketEndsWithin(iPeerFd, kWaitMs));
    TestCalc_OpenGate(true);
    iServer->WaitClosed();
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(ComRpc_Text::TooMuchHeld) + " raw peer"});
}

// A LockServer call of the class object, as raw bytes.
ComRpc_Bytes LockServerCall(uint32_t callId, BOOL lock)
{
    ComRpc_Encoder arguments;
    arguments.PutI32(lock);
    return FrameBytes(1, 4, callId, kComRpcFactoryTarget, arguments.Take());
}

// The peer's answer to a GetPid call of the server: `pid`.
ComRpc_Bytes GetPidReply(const ComRpc_Head& call, uint32_t pid)
{
    ComRpc_Encoder reply;
    reply.PutU32(static_cast<uint32_t>(S_OK));
    reply.PutU32(pid);
    return FrameBytes(2, call.method, call.callId, call.target, reply.Take());
}

// A flood of peers that connect and say nothing, after a client that spoke
// and then went quiet (a watch between two changes): when the places are
// full, the newcomer takes the place of the silent one connected first, not
// that of the client, whose silence began earlier.
TEST_F(ComRpcTest, aPeerThatSaidNothingGivesWayBeforeAClientThatSpoke)
{
    std::vector<SocketPair> pairs(ComRpc_Connection::kMaxServed);
    std::vector<std::shared_ptr<ComRpc_Connection>> served;
    served.push_back(ComRpc_Connection::Start(pairs[0].serverFd, iFactory.Get(), "client"));
    ASSERT_TRUE(served.back());
    ASSERT_EQ(ComRpc_RawCallResult(pairs[0].clientFd, LockServerCall(1, TRUE)), S_OK);
    ASSERT_EQ(ComRpc_RawCallResult(pairs[0].clientFd, LockServerCall(2, FALSE)), S_OK);
    // The client's last word is older than every silent one's connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (size_t i = 1; i < ComRpc_Connection::kMaxServed; ++i) {
        served.push_back(ComRpc_Connection::Start(pairs[i].serverFd, iFactory.Get(),
                                                  "silent " + std::to_string(i)));
        ASSERT_TRUE(served.back()) << i;
    }
    SocketPair newcomer;
    auto next = ComRpc_Connection::Start(newcomer.serverFd, iFactory.Get(), "newcomer");
    ASSERT_TRUE(next);
    EXPECT_TRUE(SocketEndsWithin(pairs[1].clientFd, kWaitMs));
    EXPECT_TRUE(served[0]->IsOpen()) << "the client that spoke gave way";
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(ComRpc_Text::GaveWay) + " silent 1, silent ")) << lines[0];
    for (auto& connection : served)
        connection->Close();
    next->Close();
    for (auto& connection : served)
        connection->WaitClosed();
    next->WaitClosed();
    for (SocketPair& pair : pairs)
        WB_PipeCloseFd(pair.clientFd);
    WB_PipeCloseFd(newcomer.clientFd);
}

// A process serves a bounded number of connections. When every place is
// taken, the one whose peer has been silent longest gives its place to the
// next one, with one line naming it: a peer that made calls, or answered a
// call of the server (as a client answers its callbacks), keeps its place
// though it connected first, and objects held keep none, which are let go
// with the connection. When each has a call in work, one more is closed at
// once. A client's own connections are not counted, and a place that a
// closed one gave back is taken without anyone giving way.
TEST_F(ComRpcTest, servedConnectionsAreBoundedAndTheSilentGiveWay)
{
    std::vector<SocketPair> pairs(ComRpc_Connection::kMaxServed);
    std::vector<std::shared_ptr<ComRpc_Connection>> served;
    for (size_t i = 0; i < ComRpc_Connection::kMaxServed; ++i) {
        served.push_back(ComRpc_Connection::Start(pairs[i].serverFd, iFactory.Get(),
                                                  "served " + std::to_string(i)));
        ASSERT_TRUE(served.back()) << i;
    }
    ASSERT_EQ(ComRpc_RawCallResult(pairs[0].clientFd, LockServerCall(1, TRUE)), S_OK);
    ASSERT_EQ(ComRpc_RawCallResult(pairs[0].clientFd, LockServerCall(2, FALSE)), S_OK);
    {
        std::thread peer([&] {
            Frame call;
            ASSERT_TRUE(ReceiveFrame(pairs[1].clientFd, call));
            const ComRpc_Bytes reply = GetPidReply(call.head, 4321);
            ASSERT_EQ(WB_PipeWriteBytes(pairs[1].clientFd, reply.data(), reply.size(), nullptr, 0), 0);
        });
        Com_Ptr<ITestCalc> sink;
        ASSERT_EQ(served[1]->Import(7, IID_ITestCalc, sink.OutVoid()), S_OK);
        uint32_t pid = 0;
        EXPECT_EQ(sink->GetPid(&pid), S_OK);
        EXPECT_EQ(pid, 4321u);
        peer.join();
    }

    SocketPair newcomer;
    served.push_back(ComRpc_Connection::Start(newcomer.serverFd, iFactory.Get(), "newcomer"));
    ASSERT_TRUE(served.back()) << "a silent one gives its place";
    EXPECT_TRUE(SocketEndsWithin(pairs[2].clientFd, kWaitMs));
    EXPECT_TRUE(served[2]->WaitClosedFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(served[0]->IsOpen()) << "it called after the others connected";
    EXPECT_TRUE(served[1]->IsOpen()) << "it answered after the others connected";
    std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(ComRpc_Text::GaveWay) + " served 2, silent "))
        << lines[0];

    // Each open one holds an object: the silent longest still gives way,
    // and its object goes with it.
    // The object each served one holds, and the socket of its peer.
    std::vector<uint32_t> targets(served.size() + 1);
    std::vector<int> peers;
    for (const SocketPair& pair : pairs)
        peers.push_back(pair.clientFd);
    peers.push_back(newcomer.clientFd);
    const auto holdObjects = [&] {
        for (size_t i = 0; i < served.size(); ++i) {
            if (!served[i]->IsOpen() || targets[i] != 0)
                continue;
            Com_Ptr<ITestCalc> held;
            ASSERT_EQ(TestCalc_Create(IID_ITestCalc, held.OutVoid()), S_OK);
            targets[i] = served[i]->Export(held.Get(), IID_ITestCalc);
        }
    };
    holdObjects();
    ASSERT_EQ(TestCalc_LiveCount(), static_cast<long>(ComRpc_Connection::kMaxServed));
    SocketPair successor;
    served.push_back(ComRpc_Connection::Start(successor.serverFd, iFactory.Get(), "successor"));
    peers.push_back(successor.clientFd);
    ASSERT_TRUE(served.back()) << "objects held keep no place";
    EXPECT_TRUE(SocketEndsWithin(pairs[3].clientFd, kWaitMs));
    EXPECT_TRUE(TestCalc_WaitLiveCount(ComRpc_Connection::kMaxServed - 1, kWaitMs));
    lines = ErrorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with(std::string(ComRpc_Text::GaveWay) + " served 3, silent "))
        << lines[1];

    // Each with a call in work: one more is refused.
    holdObjects();
    int waiting = 0;
    for (size_t i = 0; i < served.size(); ++i) {
        if (!served[i]->IsOpen())
            continue;
        const ComRpc_Bytes wait = FrameBytes(1, 6, 10, targets[i], {});
        ASSERT_EQ(WB_PipeWriteBytes(peers[i], wait.data(), wait.size(), nullptr, 0), 0) << i;
        ++waiting;
    }
    ASSERT_EQ(waiting, static_cast<int>(ComRpc_Connection::kMaxServed));
    ASSERT_TRUE(TestCalc_WaitWaiting(waiting, kWaitMs));
    SocketPair extra;
    EXPECT_FALSE(ComRpc_Connection::Start(extra.serverFd, iFactory.Get(), "one more"));
    EXPECT_TRUE(SocketEndsWithin(extra.clientFd, kWaitMs)) << "the refused one is closed";
    TestCalc_OpenGate(true);
    ASSERT_TRUE(TestCalc_WaitWaiting(0, kWaitMs));

    SocketPair client;
    auto own = ComRpc_Connection::Start(client.clientFd, nullptr, "client");
    ASSERT_TRUE(own);
    served.front()->Close();
    served.front()->WaitClosed();
    SocketPair again;
    auto next = ComRpc_Connection::Start(again.serverFd, iFactory.Get(), "again");
    EXPECT_TRUE(next);
    EXPECT_EQ(ErrorLines().size(), 2u) << "nobody gave way to it";
    for (auto& connection : served)
        connection->Close();
    for (auto& connection : {own, next})
        if (connection)
            connection->Close();
    for (auto& connection : served)
        connection->WaitClosed();
    own->WaitClosed();
    if (next)
        next->WaitClosed();
    for (SocketPair& pair : pairs)
        WB_PipeCloseFd(pair.clientFd);
    for (int fd : {newcomer.clientFd, successor.clientFd, extra.clientFd, client.serverFd, again.clientFd})
        WB_PipeCloseFd(fd);
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

// Sets the soft limit of the threads the process's user may have.
void SetThreadLimit(rlim_t threads)
{
    rlimit limit{};
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = std::min(threads, limit.rlim_max);
    setrlimit(RLIMIT_NPROC, &limit);
}

// Whether the system refuses a thread under a limit of 0 (not to a
// privileged user): tried for a moment in this process, whose other
// threads start none meanwhile.
bool HeldToThreadLimit()
{
    rlimit before{};
    getrlimit(RLIMIT_NPROC, &before);
    SetThreadLimit(0);
    WB_ThreadHandle probe = WB_CreateThread(0, [](void*) {}, nullptr);
    SetThreadLimit(before.rlim_cur);
    probe.Wait();
    return !probe;
}

// A connection that the system gives no thread refuses its client, and the
// process goes on: one started then is closed at once, and a call that
// needs a new thread closes its connection, each with one Error line that
// names the reason and the error. The child of the test may start no
// thread.
using ConnectedDeathTest = Connected;
TEST_F(ConnectedDeathTest, aClientThatGetsNoThreadIsRefused)
{
    if (!HeldToThreadLimit())
        GTEST_SKIP() << "this user is not held to a thread limit";
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Com_Ptr<IClassFactory> factory = Factory();
    SocketPair late;
    EXPECT_EXIT(
        {
            SetThreadLimit(0);
            const bool refused = !ComRpc_Connection::Start(late.serverFd, iFactory.Get(), "late one");
            uint8_t byte = 0;
            const bool closed = !WB_PipeReceiveAll(late.clientFd, &byte, 1);
            // The server's only thread reads: the call needs another.
            const HRESULT hr = factory->LockServer(TRUE);
            std::string lines;
            for (const auto& line : iLog.Lines())
                if (line.category == KO_LogCategory::Error)
                    lines += line.text + " " + line.detail + "\n";
            std::fprintf(stderr, "refused %d, closed %d, call %08x\n%s", refused, closed,
                         static_cast<unsigned>(hr), lines.c_str());
            std::_Exit(refused && closed && hr == RPC_E_DISCONNECTED ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "Client refused: no thread for its connection \\(error 11\\), late one\n"
        "Connection closed: no thread for its calls, error 11, test server\n");
}

// A short bound for one test, so that it need not wait so long: `set`
// takes it, and the normal one of `normalMs` again at the end.
template <void (*set)(std::chrono::milliseconds), int64_t normalMs>
class ShortBound
{
public:
    static constexpr std::chrono::milliseconds kBound{300};
    ShortBound() { set(kBound); }
    ~ShortBound() { set(std::chrono::milliseconds(normalMs)); }
    ShortBound(const ShortBound&) = delete;
    ShortBound& operator=(const ShortBound&) = delete;
};
using ShortFrameBound =
    ShortBound<&ComRpc_Connection::SetFrameBound,
               std::chrono::milliseconds(ComRpc_Connection::kFrameBound).count()>;
using ShortFirstCallBound =
    ShortBound<&ComRpc_Connection::SetFirstCallBound,
               std::chrono::milliseconds(ComRpc_Connection::kFirstCallBound).count()>;

struct StalledFrame
{
    const char* what;
    ComRpc_Bytes bytes;
    // Whether the peer goes on sending a byte now and then, never enough.
    bool trickles;
};

class RawPeerStalled : public RawPeer, public testing::WithParamInterface<StalledFrame>
{
};

// A peer that stops inside a frame, or sends it too slowly to end it in
// time, has its connection closed once the bound has passed (not before),
// with one line that names the bound; everything it held goes.
TEST_P(RawPeerStalled, closesOnceTheFramesBoundHasPassed)
{
    const StalledFrame& c = GetParam();
    ShortFrameBound bound;
    const auto sent = std::chrono::steady_clock::now();
    Send(c.bytes);
    std::atomic<bool> ended{false};
    std::thread trickle([&] {
        while (c.trickles && !ended.load()) {
            const uint8_t byte = 0;
            if (WB_PipeWriteBytes(iPeerFd, &byte, 1, nullptr, 0) != 0)
                return;
            std::this_thread::sleep_for(ShortFrameBound::kBound / 6);
        }
    });
    const bool closed = SocketEndsWithin(iPeerFd, kWaitMs);
    ended = true;
    trickle.join();
    ASSERT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, ShortFrameBound::kBound);
    iServer->WaitClosed();
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(ComRpc_Text::FrameNotWhole) +
                                                    " 300 ms, raw peer"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawPeerStalled,
    testing::Values(
        StalledFrame{"part of a head", Cut(FrameBytes(1, 3, 1, 1, {}), 1), false},
        StalledFrame{"most of a head", Cut(FrameBytes(1, 3, 1, 1, {}), kComRpcHeadSize - 1), false},
        StalledFrame{"a head alone", Cut(FrameBytes(1, 3, 1, 1, ComRpc_Bytes(100)), kComRpcHeadSize),
                     false},
        StalledFrame{"a head and half its body",
                     Cut(FrameBytes(1, 3, 1, 1, ComRpc_Bytes(100)), kComRpcHeadSize + 50), false},
        StalledFrame{"a whole frame and half the next",
                     [] {
                         ComRpc_Bytes bytes = FrameBytes(3, 0, 0, 1234, {});
                         const ComRpc_Bytes next =
                             Cut(FrameBytes(1, 3, 1, 1, ComRpc_Bytes(100)), kComRpcHeadSize + 50);
                         bytes.insert(bytes.end(), next.begin(), next.end());
                         return bytes;
                     }(),
                     false},
        StalledFrame{"a long body that trickles",
                     Cut(FrameBytes(1, 3, 1, 1, ComRpc_Bytes(1u << 20)), kComRpcHeadSize + 10), true}));

struct NoFirstCall
{
    const char* what;
    ComRpc_Bytes bytes;
};

class RawPeerWithoutCall : public ComRpcTest, public testing::WithParamInterface<NoFirstCall>
{
};

// A served connection whose peer has not sent a call whole within the first
// call's bound of its connect is closed then (not before), with one line
// that names the bound, whatever else the peer sent. The frame's own bound
// is longer here.
TEST_P(RawPeerWithoutCall, closesOnceTheFirstCallsBoundHasPassed)
{
    ShortFirstCallBound bound;
    SocketPair sockets;
    const auto opened = std::chrono::steady_clock::now();
    auto server = ComRpc_Connection::Start(sockets.serverFd, iFactory.Get(), "quiet peer");
    ASSERT_TRUE(server);
    if (!GetParam().bytes.empty()) {
        ASSERT_EQ(WB_PipeWriteBytes(sockets.clientFd, GetParam().bytes.data(),
                                    GetParam().bytes.size(), nullptr, 0),
                  0);
    }
    ASSERT_TRUE(SocketEndsWithin(sockets.clientFd, kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, ShortFirstCallBound::kBound);
    EXPECT_TRUE(server->WaitClosedFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(ComRpc_Text::NoFirstCall) +
                                                     " 300 ms, quiet peer"});
    WB_PipeCloseFd(sockets.clientFd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawPeerWithoutCall,
    testing::Values(NoFirstCall{"nothing", {}},
                    NoFirstCall{"releases only", FrameBytes(3, 0, 0, 1234, {})},
                    NoFirstCall{"part of a call's head", Cut(FrameBytes(1, 4, 1, 1, {}), 5)},
                    NoFirstCall{"a call's head alone",
                                Cut(FrameBytes(1, 4, 1, 1, ComRpc_Bytes(4)), kComRpcHeadSize)}));

// A peer that rests between frames for many times the bound keeps its
// connection, and so does one whose frame comes in pieces within it.
TEST_F(RawPeer, aPeerMayRestBetweenFramesAsLongAsItLikes)
{
    ShortFrameBound bound;
    const ComRpc_Bytes lock = Encoded([](ComRpc_Encoder& out) { out.PutI32(TRUE); });
    const ComRpc_Bytes unlock = Encoded([](ComRpc_Encoder& out) { out.PutI32(FALSE); });
    EXPECT_EQ(CallResult(1, 4, lock), S_OK);
    std::this_thread::sleep_for(ShortFrameBound::kBound * 4);
    EXPECT_TRUE(iServer->IsOpen());

    const ComRpc_Bytes frame = FrameBytes(1, 4, ++iCallId, 1, unlock);
    Send(Cut(frame, 5));
    std::this_thread::sleep_for(ShortFrameBound::kBound / 4);
    Send(ComRpc_Bytes(frame.begin() + 5, frame.end() - 2));
    std::this_thread::sleep_for(ShortFrameBound::kBound / 4);
    Send(ComRpc_Bytes(frame.end() - 2, frame.end()));
    Frame reply;
    ASSERT_TRUE(Receive(reply));
    EXPECT_EQ(reply.head.callId, iCallId);

    std::this_thread::sleep_for(ShortFrameBound::kBound * 4);
    EXPECT_EQ(CallResult(1, 4, lock), S_OK);
    EXPECT_EQ(CallResult(1, 4, unlock), S_OK);
    EXPECT_TRUE(iServer->IsOpen());
    EXPECT_TRUE(ErrorLines().empty());
    // The held object goes with its release.
    Send(FrameBytes(3, 0, 0, iHeld, {}));
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
}

struct BrokenStream
{
    const char* what;
    ComRpc_Bytes bytes;
    const char* line; // null: closed without a line
};

class RawPeerBroken : public RawPeer, public testing::WithParamInterface<BrokenStream>
{
};

TEST_P(RawPeerBroken, closesAndReleasesEverything)
{
    const BrokenStream& c = GetParam();
    Send(c.bytes);
    if (c.line == nullptr)
        WB_PipeShutdown(iPeerFd);
    uint8_t byte = 0;
    EXPECT_FALSE(WB_PipeReceiveAll(iPeerFd, &byte, 1));
    iServer->WaitClosed();
    EXPECT_EQ(TestCalc_LiveCount(), 0);
    std::vector<std::string> expected;
    if (c.line != nullptr)
        expected.push_back(std::string(c.line) + " raw peer");
    EXPECT_EQ(ErrorLines(), expected);
}

// A peer that answers nothing (a stopped process) and a connection with an
// answer limit toward it: a call to the peer gives up once the limit has
// passed, whether it waits in the peer's socket (a small one) or finds no
// room there (one larger than the socket holds). The connection closes with
// one line naming it and the limit, what the peer held is let go as for a
// peer that died, and a later call answers at once.
class SilentPeer : public RawPeer, public testing::WithParamInterface<uint32_t>
{
protected:
    SilentPeer() { iAnswerLimit = std::chrono::milliseconds(300); }
};

TEST_P(SilentPeer, aCallUnansweredWithinTheLimitClosesTheConnection)
{
    Com_Ptr<ITestCalc> calc;
    ASSERT_EQ(iServer->Import(7, IID_ITestCalc, calc.OutVoid()), S_OK);
    const std::vector<int32_t> values(GetParam(), 1);
    int32_t sum = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(calc->Sum(GetParam(), values.data(), &sum), RPC_E_DISCONNECTED);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, iAnswerLimit);
    EXPECT_LT(took, iAnswerLimit + std::chrono::seconds(5));
    EXPECT_TRUE(iServer->WaitClosedFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, kWaitMs));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(ComRpc_Text::NoAnswer) +
                                                     " raw peer (300 ms)"});
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(calc->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - again, iAnswerLimit);
}

// Two values and four megabytes of them.
INSTANTIATE_TEST_SUITE_P(Sizes, SilentPeer, testing::Values(2u, 1u << 20));

// A peer that takes a call's bytes late (it stalls for three quarters of the
// limit, then reads the whole frame) and never answers: the limit is the
// whole call's, so the call gives up once it has passed from the call's
// start, not a limit after the write. The connection's clock is the raw
// monotonic one, so the bound is asserted with half a limit (1 s) to spare;
// a limit after the write would end at one and three quarters.
class LatePeer : public RawPeer
{
protected:
    LatePeer() { iAnswerLimit = std::chrono::milliseconds(2000); }
};

TEST_F(LatePeer, aCallWhoseBytesAreTakenLateEndsWithinOneLimitFromItsStart)
{
    Com_Ptr<ITestCalc> calc;
    ASSERT_EQ(iServer->Import(7, IID_ITestCalc, calc.OutVoid()), S_OK);
    const std::vector<int32_t> values(1u << 17, 1); // more than the socket holds
    std::atomic<bool> taken{false};
    std::thread peer([&] {
        std::this_thread::sleep_for(iAnswerLimit * 3 / 4);
        Frame call;
        taken.store(Receive(call) && call.head.kind == 1);
    });
    int32_t sum = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(calc->Sum(static_cast<uint32_t>(values.size()), values.data(), &sum), RPC_E_DISCONNECTED);
    const auto took = std::chrono::steady_clock::now() - started;
    peer.join();
    EXPECT_TRUE(taken.load()) << "the peer did not get the whole call";
    EXPECT_GE(took, iAnswerLimit);
    EXPECT_LT(took, iAnswerLimit * 3 / 2);
    EXPECT_TRUE(iServer->WaitClosedFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(ComRpc_Text::NoAnswer) +
                                                     " raw peer (2000 ms)"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawPeerBroken,
    testing::Values(
        BrokenStream{"body above 16 MiB", WithLength(FrameBytes(1, 3, 1, 1, {}), kComRpcMaxBody + 1),
                     ComRpc_Text::BodyTooLong},
        BrokenStream{"kind 0", FrameBytes(0, 3, 1, 1, {}), ComRpc_Text::UnknownKind},
        BrokenStream{"kind 4", FrameBytes(4, 3, 1, 1, {}), ComRpc_Text::UnknownKind},
        BrokenStream{"reply nobody waits for", FrameBytes(2, 3, 77, 1, Bytes({0, 0, 0, 0})),
                     ComRpc_Text::UnknownReply},
        BrokenStream{"end inside a head", Cut(FrameBytes(1, 3, 1, 1, {}), 10), nullptr},
        BrokenStream{"end inside a body", Cut(FrameBytes(1, 3, 1, 1, ComRpc_Bytes(100)), 60),
                     nullptr},
        BrokenStream{"end between frames", {}, nullptr}));

} // namespace
