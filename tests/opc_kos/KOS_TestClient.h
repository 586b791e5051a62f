// What the OPC server's tests do as its clients: the server's class object,
// registered once per test process as the main task's Run does (whichever
// suite comes first), and a new server object through the class table,
// either in-process or as a client in another process gets it.
#ifndef KOS_TESTCLIENT_H
#define KOS_TESTCLIENT_H

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Brand_Kit.h"
#include "ComRpc_Connection.h"
#include "FTB_OPCServerBase.h"
#include "KOS_MainTask.h"
#include "../support/QtTestApplication.h"

inline HRESULT RegisterServerOnce()
{
    QtTestApplication<QCoreApplication>("test_opc_kos");
    static const HRESULT registered = gMainTask.RegisterClassObject();
    return registered;
}

// Whether the count of live groups becomes `count` within 10 s: a group's
// update thread holds it during a cycle, and the last release may be that
// thread's.
inline bool LiveGroupsBecome(uint32_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OPCGroupBase::LiveCount() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline Com_Ptr<IOPCServer> ConnectToServer()
{
    Com_Ptr<IOPCServer> server;
    EXPECT_EQ(CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IOPCServer, server.OutVoid()),
              S_OK);
    return server;
}

// How a test's client reaches the server objects: in-process, or through a
// connection of the local-server transport over a socket, as a client in
// another process does (its calls run on the server end's workers, and its
// callbacks come back over the same connection).
enum class KOS_Path
{
    InProcess,
    Transport,
};

inline std::string KOS_PathName(const testing::TestParamInfo<KOS_Path>& info)
{
    return info.param == KOS_Path::InProcess ? "InProcess" : "Transport";
}

// A client on `path`. Through the transport, the server end serves the
// class object as its first target and the client makes its servers with
// the proxy of it; the connection closes with the client, and every
// reference the client still held is given back then.
class KOS_Client
{
public:
    explicit KOS_Client(KOS_Path path)
    {
        if (path == KOS_Path::InProcess)
            return;
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Com_Ptr<IClassFactory> factory;
        EXPECT_EQ(CoGetClassObject(Brand_Kit::OPCServerClsid(), CLSCTX_LOCAL_SERVER, nullptr,
                                   IID_IClassFactory, factory.OutVoid()),
                  S_OK);
        iServerEnd = ComRpc_Connection::Start(fds[0], factory.Get(), "test server end");
        iClientEnd = ComRpc_Connection::Start(fds[1], nullptr, "test client end");
        EXPECT_EQ(iClientEnd->Import(kComRpcFactoryTarget, IID_IClassFactory, iFactory.OutVoid()),
                  S_OK);
    }
    ~KOS_Client()
    {
        if (!iClientEnd)
            return;
        iFactory.Reset();
        iClientEnd->Close();
        iClientEnd->WaitClosed();
        iServerEnd->WaitClosed();
    }
    KOS_Client(const KOS_Client&) = delete;
    KOS_Client& operator=(const KOS_Client&) = delete;

    // A new server object, as the client holds it.
    Com_Ptr<IOPCServer> Connect()
    {
        if (!iFactory)
            return ConnectToServer();
        Com_Ptr<IOPCServer> server;
        EXPECT_EQ(iFactory->CreateInstance(nullptr, IID_IOPCServer, server.OutVoid()), S_OK);
        return server;
    }

    // Returns once what the client released has reached the server
    // objects: through the transport a release travels on its own, and a
    // call starts only after the releases sent before it.
    void Settle()
    {
        if (!iFactory)
            return;
        Com_Ptr<IUnknown> none;
        EXPECT_EQ(iFactory->QueryInterface(IID_IOPCServer, none.OutVoid()), E_NOINTERFACE);
    }

private:
    std::shared_ptr<ComRpc_Connection> iServerEnd, iClientEnd;
    Com_Ptr<IClassFactory> iFactory;
};

#endif
