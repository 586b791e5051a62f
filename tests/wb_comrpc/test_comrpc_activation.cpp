// Activation across processes: a client that finds no server starts
// comrpc_test_server with "-Embedding" from the registry store of a folder
// of the test's own, shares one connection per class, and the server ends
// once its last object has gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComRpc_Connection.h"
#include "ComRpc_LocalServer.h"
#include "ComRpc_TestCalc.h"
#include "ComRpc_Texts.h"
#include "FewDescriptors.h"
#include "FileTestSupport.h"
#include "KO_Log.h"
#include "PipePeerProcess.h"
#include "SocketEnd.h"
#include "WB_PipeSocket.h"
#include "WB_Process.h"
#include "WB_Registry.h"

namespace {

// What a test does at the moment a server asks whether a client holds its
// notice; done once, then cleared.
std::atomic<std::function<void()>*> gAsTheNoticeIsAsked{nullptr};

bool IsNoticeFile(int fd)
{
    char link[PATH_MAX] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(self.c_str(), link, sizeof link - 1);
    return length > 0 && std::string_view(link, static_cast<size_t>(length)).ends_with(".coming");
}

// What a test does as this process first tries to connect to a socket
// whose name ends as given; done once, then cleared.
struct SocketTry
{
    std::string nameEnd;
    std::function<void(const std::string& path)> action;
};
std::atomic<SocketTry*> gAsTheSocketIsTried{nullptr};

} // namespace

// This program's own connect comes before the system's: a try of the
// socket a test waits for runs the test's action first. The connection is
// then made by the next connect in line (the system's, or a sanitizer's
// that wraps it).
extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    constexpr socklen_t kPathAt = offsetof(sockaddr_un, sun_path);
    if (address != nullptr && length > kPathAt && address->sa_family == AF_UNIX) {
        const char* name = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
        const std::string path(name, strnlen(name, length - kPathAt));
        SocketTry* wanted = gAsTheSocketIsTried.load();
        if (wanted != nullptr && path.ends_with(wanted->nameEnd) &&
            gAsTheSocketIsTried.compare_exchange_strong(wanted, nullptr))
            wanted->action(path);
    }
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    return next(fd, address, length);
}

// This program's own flock comes before the system's: the question for a
// notice (an exclusive lock of a notice file, taken at once or not at all)
// runs the test's action first. Every lock is then taken as the system's
// call does.
extern "C" int flock(int fd, int operation) noexcept
{
    if (operation == (LOCK_EX | LOCK_NB) && IsNoticeFile(fd)) {
        if (std::function<void()>* action = gAsTheNoticeIsAsked.exchange(nullptr))
            (*action)();
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

// Classes of this test that no program serves.
constexpr CLSID kUnregistered = {
    0x2B8E6A11, 0x4F3C, 0x4D59, {0x8E, 0x27, 0x61, 0xA4, 0x0C, 0x93, 0xD5, 0x1F}};
constexpr CLSID kSilent = {
    0x2B8E6A12, 0x4F3C, 0x4D59, {0x8E, 0x27, 0x61, 0xA4, 0x0C, 0x93, 0xD5, 0x1F}};
constexpr CLSID kMissingProgram = {
    0x2B8E6A13, 0x4F3C, 0x4D59, {0x8E, 0x27, 0x61, 0xA4, 0x0C, 0x93, 0xD5, 0x1F}};
constexpr CLSID kNeverListens = {
    0x2B8E6A14, 0x4F3C, 0x4D59, {0x8E, 0x27, 0x61, 0xA4, 0x0C, 0x93, 0xD5, 0x1F}};

std::string Braced(REFCLSID clsid)
{
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return TOM_String(text).toStdString();
}

bool ProcessGone(uint32_t pid, int timeoutMs)
{
    // The starter's reaper collects the server once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (QFileInfo::exists(QString("/proc/%1").arg(pid))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Activation : public testing::Test
{
protected:
    void SetUp() override
    {
        ComRpc_SetExtraInterfaces(TestCalc_Interfaces());
        ComRpc_InstallLocalServer();
        ComRpc_SetActivationTimeout(std::chrono::seconds(30));
        ASSERT_TRUE(iDir.isValid());
        iPipes = iDir.filePath("pipes");
        setenv("KOVA_PIPE_DIR", iPipes.toLocal8Bit().constData(), 1);
        setenv("KOVA_REGISTRY_DIR", iDir.filePath("registry").toLocal8Bit().constData(), 1);
        Register(CLSID_TestCalc, COMRPC_TEST_SERVER);
        Register(kSilent, "/bin/true");
        Register(kMissingProgram, iDir.filePath("no-such-server").toStdString());
        // A program that runs but never listens; it leaves its process id.
        const QString neverListens = iDir.filePath("never-listens");
        QFile script(neverListens);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QString("#!/bin/sh\necho $$ > '%1.pid'\nexec sleep 60\n").arg(neverListens).toLocal8Bit());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Register(kNeverListens, neverListens.toStdString());
    }

    void Register(REFCLSID clsid, const std::string& program)
    {
        const TOM_String key(("CLSID\\" + Braced(clsid) + "\\LocalServer32").c_str());
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, key));
        WB_RegistryWrapper registry;
        ASSERT_TRUE(registry.WriteString(WB_HKEY_CLASSES_ROOT, key, TOM_String(""),
                                         TOM_String(program.c_str())));
    }

    // Serves the test class from this process; `cookie` revokes it.
    void ServeTestCalcHere(DWORD& cookie)
    {
        ASSERT_EQ(Com_CreateClassFactory(&TestCalc_Create, IID_IUnknown, iFactory.OutVoid()), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, iFactory.Get(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
    }

    // Waits until the server of the test class has ended and taken its
    // socket name with it.
    void ExpectServerEnds(uint32_t pid)
    {
        if (auto connection = ComRpc_ClientConnection(CLSID_TestCalc))
            connection->WaitClosed();
        EXPECT_TRUE(ProcessGone(pid, 20000));
        EXPECT_FALSE(QFileInfo::exists(iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc))));
    }

    QTemporaryDir iDir;
    QString iPipes;
    Com_Ptr<IUnknown> iFactory;
};

TEST_F(Activation, aClientStartsTheServerWhichEndsAfterItsLastObject)
{
    Com_Ptr<ITestCalc> first;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                               first.OutVoid()),
              S_OK);
    uint32_t pid = 0;
    ASSERT_EQ(first->GetPid(&pid), S_OK);
    EXPECT_NE(pid, static_cast<uint32_t>(QCoreApplication::applicationPid()));
    EXPECT_TRUE(QFileInfo::exists(iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc))));
    std::shared_ptr<ComRpc_Connection> shared = ComRpc_ClientConnection(CLSID_TestCalc);
    ASSERT_TRUE(shared);

    // The class object and a second object come over the same connection,
    // from the same server.
    Com_Ptr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               factory.OutVoid()),
              S_OK);
    Com_Ptr<ITestCalc> second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, second.OutVoid()), S_OK);
    uint32_t secondPid = 0;
    EXPECT_EQ(second->GetPid(&secondPid), S_OK);
    EXPECT_EQ(secondPid, pid);
    EXPECT_EQ(ComRpc_ClientConnection(CLSID_TestCalc), shared);
    shared.reset();

    first.Reset();
    factory.Reset();
    int32_t sum = 0;
    EXPECT_EQ(second->Add(1, 2, &sum), S_OK);
    second.Reset();
    ExpectServerEnds(pid);

    // The next activation starts a server anew.
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                               first.OutVoid()),
              S_OK);
    uint32_t nextPid = 0;
    ASSERT_EQ(first->GetPid(&nextPid), S_OK);
    EXPECT_NE(nextPid, pid);
    first.Reset();
    ExpectServerEnds(nextPid);
}

TEST_F(Activation, classesWithoutAServerThatListensFail)
{
    ComRpc_SetActivationTimeout(std::chrono::milliseconds(300));
    struct Case
    {
        const char* what;
        const CLSID* clsid;
        HRESULT expected;
    } cases[] = {
        {"not registered", &kUnregistered, REGDB_E_CLASSNOTREG},
        {"a program that never listens", &kSilent, CO_E_SERVER_EXEC_FAILURE},
        {"a program that is not there", &kMissingProgram, CO_E_SERVER_EXEC_FAILURE},
        {"a program that runs but never listens", &kNeverListens, CO_E_SERVER_EXEC_FAILURE},
    };
    for (const Case& c : cases) {
        Com_Ptr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.OutVoid()),
                  c.expected)
            << c.what;
        EXPECT_FALSE(object);
    }
    // The program that never listened is not left running.
    QFile pidFile(iDir.filePath("never-listens.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const uint32_t pid = QString::fromLocal8Bit(pidFile.readAll()).trimmed().toUInt();
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(ProcessGone(pid, 5000));
    // In-process only, the transport is not asked.
    Com_Ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kSilent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, twoClientsAtOnceEndOnOneServer)
{
    const std::string log = iDir.filePath("client.stderr").toStdString();
    PipePeerProcess one(COMRPC_TEST_SERVER, {"--client"}, log);
    PipePeerProcess two(COMRPC_TEST_SERVER, {"--client"}, log);
    ASSERT_TRUE(one.Started());
    ASSERT_TRUE(two.Started());
    one.Command("create");
    two.Command("create");
    std::string pidOne, pidTwo;
    ASSERT_TRUE(one.Take("pid", &pidOne));
    ASSERT_TRUE(two.Take("pid", &pidTwo));
    EXPECT_EQ(pidOne, pidTwo);

    one.Command("release");
    two.Command("release");
    ASSERT_TRUE(one.Take("released"));
    ASSERT_TRUE(two.Take("released"));
    EXPECT_TRUE(ProcessGone(static_cast<uint32_t>(std::stoul(pidOne.substr(4))), 20000));
}

TEST_F(Activation, aClassOfThisProcessIsServedToOthersUntilRevoked)
{
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(ServeTestCalcHere(cookie));
    const QString socket = iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc));
    EXPECT_TRUE(QFileInfo::exists(socket));
    // A second registration of the class cannot take its name.
    DWORD second = 0;
    EXPECT_TRUE(FAILED(CoRegisterClassObject(CLSID_TestCalc, iFactory.Get(), CLSCTX_LOCAL_SERVER,
                                             REGCLS_MULTIPLEUSE, &second)));
    EXPECT_EQ(second, 0u);

    // Another process reaches it.
    const std::string log = iDir.filePath("client.stderr").toStdString();
    {
        PipePeerProcess client(COMRPC_TEST_SERVER, {"--client"}, log);
        ASSERT_TRUE(client.Started());
        client.Command("create");
        std::string line;
        ASSERT_TRUE(client.Take("pid", &line));
        EXPECT_TRUE(TestCalc_WaitLiveCount(1, 10000));
        client.Command("release");
        ASSERT_TRUE(client.Take("released"));
        EXPECT_TRUE(TestCalc_WaitLiveCount(0, 10000));
    }
    // A client killed while it holds an object: its connection's end
    // releases the object.
    {
        PipePeerProcess client(COMRPC_TEST_SERVER, {"--client"}, log);
        ASSERT_TRUE(client.Started());
        client.Command("create");
        ASSERT_TRUE(client.Take("pid"));
        EXPECT_EQ(TestCalc_LiveCount(), 1);
        client.Kill();
        EXPECT_TRUE(TestCalc_WaitLiveCount(0, 10000));
    }
    // A client on its way (it started a server that found this one in its
    // place, or is about to connect) keeps it from ending for want of
    // clients until it withdraws its notice.
    EXPECT_FALSE(ComRpc_ClientsAtWork(CLSID_TestCalc));
    int notice = -1;
    ASSERT_EQ(WB_PipeAnnounceClient(socket.toStdString(), notice), 0);
    EXPECT_TRUE(ComRpc_ClientsAtWork(CLSID_TestCalc));
    WB_PipeCloseFd(notice);
    EXPECT_FALSE(ComRpc_ClientsAtWork(CLSID_TestCalc));

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_FALSE(QFileInfo::exists(socket));
}

// Local processes that connect and say nothing lock no client out: with
// 300 such connections to the class's socket, the silent longest give
// their places way as the others come, in the order they came, and a
// client's call beside them is served within a second.
TEST_F(Activation, silentConnectionsGiveWayToAClient)
{
    constexpr size_t kSilent = 300;
    constexpr size_t kGivingWay = kSilent - ComRpc_Connection::kMaxServed;
    KO_LogMemorySink log;
    FileTest::ScopedSink sink(&log);
    // They give way long before the first call's bound, however slowly this
    // machine takes them.
    struct LongFirstCallBound
    {
        LongFirstCallBound() { ComRpc_Connection::SetFirstCallBound(std::chrono::minutes(1)); }
        ~LongFirstCallBound() { ComRpc_Connection::SetFirstCallBound(ComRpc_Connection::kFirstCallBound); }
    } bound;
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(ServeTestCalcHere(cookie));
    const std::string socket = (iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc))).toStdString();
    std::vector<int> silent;
    for (size_t i = 0; i < kSilent; ++i) {
        int fd = -1;
        ASSERT_EQ(WB_PipeConnect(socket, fd), 0) << i;
        silent.push_back(fd);
    }
    // All of them taken: the first ones gave way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto left = [&deadline] {
        return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
    };
    size_t ended = 0;
    for (size_t i = 0; i < kGivingWay; ++i)
        ended += SocketEndsWithin(silent[i], left()) ? 1 : 0;
    EXPECT_EQ(ended, kGivingWay);

    const auto started = std::chrono::steady_clock::now();
    int fd = -1;
    ASSERT_EQ(WB_PipeConnect(socket, fd), 0);
    auto client = ComRpc_Connection::Start(fd, nullptr, "client");
    ASSERT_TRUE(client);
    Com_Ptr<IClassFactory> factory;
    ASSERT_EQ(client->Import(kComRpcFactoryTarget, IID_IClassFactory, factory.OutVoid()), S_OK);
    Com_Ptr<ITestCalc> calc;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.OutVoid()), S_OK);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // Its place was the one of the silent longest still served.
    EXPECT_TRUE(SocketEndsWithin(silent[kGivingWay], left()));
    size_t gaveWay = 0;
    for (const auto& line : log.Lines()) {
        EXPECT_FALSE(line.text.starts_with("Connections refused")) << line.detail;
        gaveWay += line.text == ComRpc_Text::GaveWay ? 1 : 0;
    }
    EXPECT_EQ(gaveWay, kGivingWay + 1);

    calc.Reset();
    factory.Reset();
    client->Close();
    client->WaitClosed();
    for (int silentFd : silent)
        WB_PipeCloseFd(silentFd);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_TRUE(TestCalc_WaitLiveCount(0, 10000));
}

// Whether a client's socket was closed by the server within 10 s.
bool ClosedByServer(int fd)
{
    uint8_t byte = 0;
    return WB_PipePending(fd, 10000) && !WB_PipeReceiveAll(fd, &byte, 1);
}

// A client that would leave the serving process too few descriptors, or
// that it has none for, is refused: its socket is closed at once with one
// line, and the process goes on. Once it has descriptors again, the next
// client is served. The child of the test runs under a limit of the files
// open and a few more.
using ActivationDeathTest = Activation;
TEST_F(ActivationDeathTest, aClientThatFindsTooFewDescriptorsIsRefusedAndTheNextOneServed)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    struct Case
    {
        long more; // files the process may open besides the ones open
        const char* line;
    };
    const Case cases[] = {
        // The client's socket and the one accepted leave fewer than 16.
        {10, "Client refused: fewer than 16 descriptors left \\(8\\)"},
        // The client's socket takes the last: the listener has none.
        {1, "Client refused: no descriptor for its socket \\(error 24\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        EXPECT_EXIT(
            {
                KO_LogMemorySink log;
                FileTest::ScopedSink sink(&log);
                DWORD cookie = 0;
                ServeTestCalcHere(cookie);
                const std::string socket =
                    (iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc))).toStdString();
                // Served: a call of the class object is answered.
                const auto served = [&socket] {
                    int fd = -1;
                    if (WB_PipeConnect(socket, fd) != 0)
                        return false;
                    auto client = ComRpc_Connection::Start(fd, nullptr, "client");
                    Com_Ptr<IClassFactory> factory;
                    HRESULT hr = client->Import(kComRpcFactoryTarget, IID_IClassFactory, factory.OutVoid());
                    if (SUCCEEDED(hr))
                        hr = factory->LockServer(TRUE);
                    if (SUCCEEDED(hr))
                        hr = factory->LockServer(FALSE);
                    factory.Reset();
                    client->Close();
                    client->WaitClosed();
                    return SUCCEEDED(hr);
                };
                const long idle = WB_DescriptorsLeft();
                const bool servedBefore = served();
                // Until the server's end of that client has closed too.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (WB_DescriptorsLeft() < idle && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                bool connected = false;
                bool closed = false;
                {
                    FewDescriptors few(c.more);
                    int refused = -1;
                    connected = WB_PipeConnect(socket, refused) == 0;
                    closed = connected && ClosedByServer(refused);
                    WB_PipeCloseFd(refused);
                }
                const bool servedAfter = served();
                std::string lines;
                for (const auto& line : log.Lines())
                    lines += line.text + " " + line.detail + "\n";
                std::fprintf(stderr, "served %d, connected %d, closed %d, served %d\n%s", servedBefore,
                             connected, closed, servedAfter, lines.c_str());
                std::_Exit(servedBefore && closed && servedAfter ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.line);
    }
}

// A client that connects and withdraws its notice just as the server asks
// for the notice is at work: it waits to be taken.
TEST_F(Activation, aClientThatConnectsAsTheServerAsksForItsNoticeIsAtWork)
{
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(ServeTestCalcHere(cookie));
    const std::string socket = (iPipes + "/" + QString::fromStdString(Braced(CLSID_TestCalc))).toStdString();
    int notice = -1;
    ASSERT_EQ(WB_PipeAnnounceClient(socket, notice), 0);
    int client = -1;
    std::function<void()> connectAndWithdraw = [&] {
        EXPECT_EQ(WB_PipeConnect(socket, client), 0);
        WB_PipeCloseFd(notice);
    };
    gAsTheNoticeIsAsked.store(&connectAndWithdraw);
    EXPECT_TRUE(ComRpc_ClientsAtWork(CLSID_TestCalc));
    EXPECT_EQ(gAsTheNoticeIsAsked.exchange(nullptr), nullptr) << "the notice was not asked for";
    EXPECT_EQ(notice, -1);

    WB_PipeCloseFd(client);
    WB_PipeCloseFd(notice);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// A client holds its notice from its first try of the socket: a server
// that was not listening yet at that try, and that asks for notices before
// the client has started one of its own, waits for the client.
TEST_F(Activation, aClientHoldsItsNoticeFromItsFirstTryOfTheSocket)
{
    ComRpc_SetActivationTimeout(std::chrono::milliseconds(300));
    // The pipe folder is there, so that the first try reaches the socket.
    ASSERT_EQ(mkdir(iPipes.toLocal8Bit().constData(), 0700), 0);
    bool coming = false;
    SocketTry firstTry{Braced(kSilent), [&coming](const std::string& path) { coming = WB_PipeClientComing(path); }};
    gAsTheSocketIsTried.store(&firstTry);
    Com_Ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kSilent, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.OutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(gAsTheSocketIsTried.exchange(nullptr), nullptr) << "the socket was not tried";
    EXPECT_TRUE(coming);
}

} // namespace
