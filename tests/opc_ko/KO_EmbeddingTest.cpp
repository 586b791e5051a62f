// vantor started by a client in another process: the class registered with
// -RegServer, no vantor running, the client's activation starts it with
// "-Embedding", and it ends by itself once its last server object has gone.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>

#include "Brand_Kit.h"
#include "Com_Object.h"
#include "ComRpc_Connection.h"
#include "ComRpc_LocalServer.h"
#include "VantorProcess.h"

namespace {

TEST(Embedding, aClientStartsVantorWhichEndsOnceItsLastServerObjectHasGone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipes = dir.filePath("pipes");
    const QString registry = dir.filePath("registry");
    {
        VantorProcess registration(VantorProcess::ProgramPath("vantor"), pipes, registry);
        ASSERT_TRUE(registration.Start({"-RegServer"}));
        ASSERT_TRUE(registration.WaitForEnd());
        ASSERT_EQ(registration.ExitCode(), 0);
    }
    // The started vantor takes the client's environment.
    struct Environment
    {
        Environment(const QString& pipes, const QString& registry)
        {
            qputenv("KOVA_PIPE_DIR", pipes.toLocal8Bit());
            qputenv("KOVA_REGISTRY_DIR", registry.toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        ~Environment()
        {
            qunsetenv("KOVA_PIPE_DIR");
            qunsetenv("KOVA_REGISTRY_DIR");
        }
    } environment(pipes, registry);
    ComRpc_InstallLocalServer();

    const CLSID& clsid = Brand_Kit::OPCServerClsid();
    Com_Ptr<IUnknown> server;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, server.OutVoid()), S_OK);
    std::shared_ptr<ComRpc_Connection> connection = ComRpc_ClientConnection(clsid);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->IsOpen());

    // Its last server object gone, vantor ends, and with it the connection.
    server.Reset();
    EXPECT_TRUE(connection->WaitClosedFor(std::chrono::seconds(60)));
    EXPECT_FALSE(ComRpc_ClientConnection(clsid));
}

} // namespace
