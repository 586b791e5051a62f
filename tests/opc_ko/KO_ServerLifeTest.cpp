// The life of vantor around its clients and signals, with real processes:
// a server started by its clients ends with the last of them and never
// waits for a person, an instance is reachable while it holds the instance lock, and every stop
// signal ends the server in order. What others can cost it is bounded:
// memory for bytes its clients only claim to send, the places of clients
// that stop inside a frame, and files and sockets that other users could
// write to.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Brand_Kit.h"
#include "Com_Object.h"
#include "ComRpc_Connection.h"
#include "ComRpc_LocalServer.h"
#include "ComRpcRawCall.h"
#include "ComRpc_Wire.h"
#include "KOA_RegistryInterface.h"
#include "KO_Main.h"
#include "SocketEnd.h"
#include "Sys_ByteCursor.h"
#include "VantorProcess.h"
#include "../support/SmallDisk.h"
#include "WB_PipeSocket.h"
#include "WB_Process.h"
#include "WB_Registry.h"

namespace {

constexpr int kEndMs = 30000;
// Written once the server runs its event loop; these tests give it no
// configuration.
const QString kServing = "New OPC status: Failed";

std::string ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
}

// The resident memory of process `pid` in kB (0 when it cannot be read).
long ResidentKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

// A client's server object, tried again until the server serves one or
// `deadline` has passed: the last result.
HRESULT ServedBefore(const QDeadlineTimer& deadline)
{
    HRESULT hr = E_FAIL;
    while (!deadline.hasExpired()) {
        Com_Ptr<IUnknown> server;
        hr = CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              server.OutVoid());
        if (hr == S_OK)
            break;
        QThread::msleep(50);
    }
    return hr;
}

// A pipe folder and a registry store of the test's own, and this process's
// environment pointing at them, so that its own activations (and the
// servers they start) use them.
class ServerLife : public testing::Test
{
protected:
    // The claimers' case with `sent` bytes of each claimed body sent.
    void ClaimLongBodies(size_t sent);
    void SetUp() override
    {
        ASSERT_TRUE(iFolder.isValid());
        iPipes = iFolder.filePath("pipes");
        iRegistry = iFolder.filePath("registry");
        qputenv("KOVA_PIPE_DIR", iPipes.toLocal8Bit());
        qputenv("KOVA_REGISTRY_DIR", iRegistry.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ComRpc_InstallLocalServer();
    }
    // Registers the class: an activation that finds no server starts one.
    void Register()
    {
        VantorProcess registration(VantorProcess::ProgramPath("vantor"), iPipes, iRegistry);
        ASSERT_TRUE(registration.Start({"-RegServer"}));
        ASSERT_TRUE(registration.WaitForEnd());
        ASSERT_EQ(registration.ExitCode(), 0);
    }
    // Shows the operator window, as an operator's settings do.
    void ShowWindow()
    {
        TOM_String key = KOA_RegistryInterface::SettingsKey("Window");
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper store;
        ASSERT_TRUE(store.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "Showwindow", 1));
    }
    void TearDown() override
    {
        qunsetenv("KOVA_PIPE_DIR");
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // True once no vantor holds the instance lock and nobody serves the
    // class's socket, within `timeoutMs`.
    static bool NoServerWithin(int timeoutMs)
    {
        std::string path;
        EXPECT_EQ(WB_PipePath(ClassSocket(), path), 0);
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            WB_NamedMutex instance;
            int fd = -1;
            const bool free = instance.Create(kKoSingleInstanceName) == 0;
            const bool served = WB_PipeConnect(path, fd) == 0;
            WB_PipeCloseFd(fd);
            if (free && !served)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    }
    static std::string ClassSocket()
    {
        OLECHAR text[40] = {};
        StringFromGUID2(Brand_Kit::OPCServerClsid(), text, 40);
        return TOM_String(text).toStdString();
    }
    std::unique_ptr<VantorProcess> MakeVantor()
    {
        return std::make_unique<VantorProcess>(VantorProcess::ProgramPath("vantor"), iPipes, iRegistry);
    }

    QTemporaryDir iFolder;
    QString iPipes;
    QString iRegistry;
};

// A client makes its server object just as the last one released its own:
// the notice of the release finds a client again and the server serves it;
// once that one has gone too, the server ends. Nobody is there to answer a
// question.
TEST_F(ServerLife, aClientComingAsTheLastOneLeavesIsServedAndTheServerEndsAfterIt)
{
    Register();
    const CLSID& clsid = Brand_Kit::OPCServerClsid();
    for (int round = 0; round < 50; ++round) {
        Com_Ptr<IUnknown> first;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, first.OutVoid()), S_OK)
            << round;
        first.Reset();
        Com_Ptr<IUnknown> second;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, second.OutVoid()), S_OK)
            << round;
    }
    EXPECT_TRUE(NoServerWithin(kEndMs));
}

// An instance started as the previous one ends finds the class's socket
// free: the previous one gave the socket up before its instance lock, and
// while the next one holds the instance lock clients reach it. Each round's
// instance is the previous one of the next round.
TEST_F(ServerLife, theNextInstanceStartedAsTheLastEndsIsReachable)
{
    std::string path;
    ASSERT_EQ(WB_PipePath(ClassSocket(), path), 0);
    auto previous = MakeVantor();
    ASSERT_TRUE(previous->Start());
    ASSERT_TRUE(previous->WaitForOutput(kServing)) << previous->Output().toStdString();
    for (int round = 0; round < 50; ++round) {
        previous->Terminate();
        // The next one starts the moment the lock is free.
        QDeadlineTimer deadline(kEndMs);
        for (;;) {
            WB_NamedMutex instance;
            if (instance.Create(kKoSingleInstanceName) == 0) {
                int lockFd = -1;
                int listenFd = -1;
                EXPECT_EQ(WB_PipeListen(path, lockFd, listenFd), 0) << round << ": the socket outlived the lock";
                WB_PipeCloseFd(listenFd);
                WB_PipeCloseFd(lockFd);
                WB_PipeUnlink(path);
                break;
            }
            ASSERT_FALSE(deadline.hasExpired()) << round;
        }
        auto next = MakeVantor();
        ASSERT_TRUE(next->Start({"-Embedding"}));
        ASSERT_TRUE(next->WaitForOutput(kServing)) << round << ": " << next->Output().toStdString();
        int fd = -1;
        EXPECT_EQ(WB_PipeConnect(path, fd), 0) << round << ": " << next->Output().toStdString();
        WB_PipeCloseFd(fd);
        ASSERT_TRUE(previous->WaitForEnd());
        EXPECT_EQ(previous->ExitCode(), 0) << round << ": " << previous->Output().toStdString();
        previous = std::move(next);
    }
    previous->Terminate();
    ASSERT_TRUE(previous->WaitForEnd());
    EXPECT_EQ(previous->ExitCode(), 0) << previous->Output().toStdString();
}

// A server whose class's socket another process holds serves nobody: it
// says so and ends in order, instead of running unreachable.
TEST_F(ServerLife, aServerThatCannotServeItsClassEndsWithAClearLine)
{
    std::string path;
    ASSERT_EQ(WB_PipePath(ClassSocket(), path), 0);
    int lockFd = -1;
    int listenFd = -1;
    ASSERT_EQ(WB_PipeListen(path, lockFd, listenFd), 0);
    auto vantor = MakeVantor();
    ASSERT_TRUE(vantor->Start({"-Embedding"}));
    EXPECT_TRUE(vantor->WaitForEnd()) << vantor->Output().toStdString();
    EXPECT_EQ(vantor->ExitCode(), 255);
    EXPECT_TRUE(vantor->Output().contains("Error: The server class is not served: the server ends."))
        << vantor->Output().toStdString();
    EXPECT_FALSE(vantor->Output().contains(kServing)) << vantor->Output().toStdString();
    WB_PipeCloseFd(listenFd);
    WB_PipeCloseFd(lockFd);
}

// SIGTERM at any point of a client's connect and release starts the
// orderly stop, which ends with status 0, also while the window shows and
// a client is connected.
TEST_F(ServerLife, sigtermAtAnyPointOfAClientsVisitStopsTheServerWithStatusZero)
{
    ShowWindow();
    const CLSID& clsid = Brand_Kit::OPCServerClsid();
    for (int point = 0; point < 20; ++point) {
        auto vantor = MakeVantor();
        ASSERT_TRUE(vantor->Start());
        ASSERT_TRUE(vantor->WaitForOutput(kServing)) << vantor->Output().toStdString();
        // The class is not registered: once the server has gone the client
        // starts none.
        std::atomic<bool> stop{false};
        std::atomic<int> visits{0};
        std::thread client([&] {
            while (!stop.load()) {
                Com_Ptr<IUnknown> server;
                if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                            server.OutVoid())))
                    return;
                ++visits;
            }
        });
        QDeadlineTimer visited(kEndMs);
        while (visits.load() < 1 + point % 4 && !visited.hasExpired())
            QThread::usleep(200);
        QThread::usleep(static_cast<unsigned long>(point) * 500);
        vantor->Terminate();
        const bool ended = vantor->WaitForEnd(20000);
        stop = true;
        client.join();
        ASSERT_TRUE(ended) << "point " << point << ": " << vantor->Output().toStdString();
        EXPECT_TRUE(vantor->ExitedNormally()) << point;
        EXPECT_EQ(vantor->ExitCode(), 0) << "point " << point << ": " << vantor->Output().toStdString();
    }
}

// 300 clients that each send a head claiming a 16 MiB body, and nothing of
// it or only its first 64 KiB (after which the server takes a buffer of the
// stated length), cost the server less than 50 MB together: it holds memory
// only for bytes that came, and serves a bounded number of connections.
// None of them is at work: none is refused, the silent longest give their
// places to the later ones and the others close at the first call's bound,
// each told in one line. Once they have gone, a client is served again.
// The server of the sanitizer build runs with a quarantine of 16 MB: by
// default the sanitizer keeps up to 256 MB of freed blocks resident (and the
// shadow of a freed 16 MiB buffer, 2 MiB of it, poisoned), so the buffers
// of the served ones that left would count as memory the server holds.
TEST_F(ServerLife, clientsClaimingLongBodiesCostOnlyWhatTheySend)
{
    for (const size_t sent : {size_t{0}, size_t{64 * 1024}})
        ClaimLongBodies(sent);
}

void ServerLife::ClaimLongBodies(size_t sent)
{
    SCOPED_TRACE(std::to_string(sent) + " bytes of each body sent");
    constexpr int kClients = 300;
    constexpr int kBatch = 20;
    constexpr long kBoundKb = 50 * 1024;
    const ComRpc_Bytes firstBytes(sent, 0x5A);
    auto vantor = MakeVantor();
    const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") +
                                "quarantine_size_mb=16");
    const bool started = vantor->Start();
    if (sanitizerOptions.isNull())
        qunsetenv("ASAN_OPTIONS");
    else
        qputenv("ASAN_OPTIONS", sanitizerOptions);
    ASSERT_TRUE(started);
    ASSERT_TRUE(vantor->WaitForOutput(kServing)) << vantor->Output().toStdString();
    const long before = ResidentKb(vantor->Pid());
    ASSERT_GT(before, 0);

    ComRpc_Head head;
    head.bodyLength = kComRpcMaxBody;
    head.kind = static_cast<uint16_t>(ComRpc_Kind::Call);
    head.method = 3;
    head.callId = 1;
    head.target = kComRpcFactoryTarget;
    uint8_t bytes[kComRpcHeadSize];
    Sys_WriteCursor cursor(bytes, sizeof bytes);
    ASSERT_TRUE(ComRpc_WriteHead(cursor, head));

    std::string path;
    ASSERT_EQ(WB_PipePath(ClassSocket(), path), 0);
    std::vector<int> clients;
    long most = 0;
    // Measured after each batch: a server that reserves the claimed bodies
    // fails at the first one, before it takes the machine's memory.
    while (clients.size() < kClients) {
        for (int i = 0; i < kBatch; ++i) {
            int fd = -1;
            ASSERT_EQ(WB_PipeConnect(path, fd), 0) << clients.size();
            clients.push_back(fd);
            // A refused connection may be closed before the head is sent.
            WB_PipeWriteBytes(fd, bytes, sizeof bytes, firstBytes.data(), firstBytes.size(),
                              std::chrono::milliseconds(2000));
        }
        QThread::msleep(200);
        most = std::max(most, ResidentKb(vantor->Pid()) - before);
        ASSERT_LT(most, kBoundKb) << clients.size() << " clients";
    }
    QThread::msleep(1000);
    most = std::max(most, ResidentKb(vantor->Pid()) - before);
    EXPECT_LT(most, kBoundKb);
    std::printf("vantor grew by %ld kB (%ld kB before)\n", most, before);
    ASSERT_TRUE(vantor->IsRunning()) << vantor->Output().toStdString();
    const QString output = vantor->Output();
    EXPECT_FALSE(output.contains("Connections refused:")) << output.toStdString();
    EXPECT_GE(output.count("Connection closed: silent longest, its place goes to a new client,") +
                  output.count("Connection closed: no call came within 2000 ms,"),
              kClients - static_cast<qsizetype>(ComRpc_Connection::kMaxServed))
        << output.toStdString();

    for (int fd : clients)
        WB_PipeCloseFd(fd);
    // The closed connections give their places back.
    QDeadlineTimer deadline(30000);
    EXPECT_EQ(ServedBefore(deadline), S_OK);
    vantor->Terminate();
    ASSERT_TRUE(vantor->WaitForEnd());
    EXPECT_EQ(vantor->ExitCode(), 0) << vantor->Output().toStdString();
}

// Clients that stop inside a frame hold the server's places only for the
// bound of a frame. One client made a call and rests; 63 more made a call
// (which leaves them holding the class object) and then sent a head and
// half a body. One more client takes the place of the silent longest, the
// resting one, which is closed with one line. Once the bound has passed,
// the 63 are closed, each told in one line with the bound, a new client is
// served, and the one that came last, idle for longer than the bound by
// then, still is.
TEST_F(ServerLife, clientsStoppedInsideAFrameGiveTheirPlacesBackAfterTheBound)
{
    auto vantor = MakeVantor();
    ASSERT_TRUE(vantor->Start());
    ASSERT_TRUE(vantor->WaitForOutput(kServing)) << vantor->Output().toStdString();
    std::string path;
    ASSERT_EQ(WB_PipePath(ClassSocket(), path), 0);
    int resting = -1;
    ASSERT_EQ(WB_PipeConnect(path, resting), 0);
    EXPECT_EQ(ComRpc_RawCallResult(resting, ComRpc_RawAskForFactory(1)), S_OK);

    const ComRpc_Bytes call = ComRpc_RawAskForFactory(2);
    const size_t halfSent = kComRpcHeadSize + (call.size() - kComRpcHeadSize) / 2;
    std::vector<int> stalled;
    while (stalled.size() + 1 < ComRpc_Connection::kMaxServed) {
        int fd = -1;
        ASSERT_EQ(WB_PipeConnect(path, fd), 0) << stalled.size();
        stalled.push_back(fd);
        ASSERT_EQ(ComRpc_RawCallResult(fd, ComRpc_RawAskForFactory(1)), S_OK) << stalled.size();
        ASSERT_EQ(WB_PipeWriteBytes(fd, call.data(), halfSent, nullptr, 0), 0) << stalled.size();
    }
    int last = -1;
    ASSERT_EQ(WB_PipeConnect(path, last), 0);
    EXPECT_EQ(ComRpc_RawCallResult(last, ComRpc_RawAskForFactory(1)), S_OK);
    EXPECT_TRUE(SocketEndsWithin(resting, kEndMs)) << "the silent longest gave way";
    WB_PipeCloseFd(resting);
    EXPECT_EQ(vantor->Output().count("Connection closed: silent longest, its place goes to a new client,"),
              1)
        << vantor->Output().toStdString();

    const int64_t boundMs = std::chrono::milliseconds(ComRpc_Connection::kFrameBound).count();
    QDeadlineTimer deadline(boundMs + kEndMs);
    size_t ended = 0;
    for (int& fd : stalled) {
        ended += SocketEndsWithin(fd, std::max<int64_t>(deadline.remainingTime(), 0)) ? 1 : 0;
        WB_PipeCloseFd(fd);
    }
    EXPECT_EQ(ended, stalled.size());
    const QString line = QString("Connection closed: a frame begun did not come whole within %1 ms, ")
                             .arg(boundMs);
    EXPECT_EQ(vantor->Output().count(line), static_cast<qsizetype>(stalled.size()))
        << vantor->Output().toStdString();

    // A new client: the places given back are taken again.
    EXPECT_EQ(ServedBefore(deadline), S_OK);
    EXPECT_EQ(ComRpc_RawCallResult(last, ComRpc_RawAskForFactory(2)), S_OK);
    WB_PipeCloseFd(last);
    vantor->Terminate();
    ASSERT_TRUE(vantor->WaitForEnd());
    EXPECT_EQ(vantor->ExitCode(), 0) << vantor->Output().toStdString();
}

// A registration on a full disk fails and says so in its exit status; the
// class registration written before stays whole.
TEST_F(ServerLife, aRegistrationOnAFullDiskFailsAndKeepsTheStore)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    ASSERT_TRUE(QDir().mkpath(iRegistry));
    SmallDisk disk(iRegistry.toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error();
    Register();
    const QString classes = iRegistry + "/HKEY_CLASSES_ROOT.json";
    const std::string before = ReadAll(classes);
    ASSERT_GT(before.size(), 100u);
    disk.Fill();

    auto registration = MakeVantor();
    ASSERT_TRUE(registration->Start({"-RegServer"}));
    ASSERT_TRUE(registration->WaitForEnd());
    EXPECT_TRUE(registration->Output().contains("Registration failed."))
        << registration->Output().toStdString();
    EXPECT_NE(registration->ExitCode(), 0) << registration->Output().toStdString();
    EXPECT_EQ(ReadAll(classes), before);
    EXPECT_FALSE(QFileInfo::exists(classes + ".saving"));
}

// A process started with umask 000 creates nothing that other users may
// write: the registry store's folder and files (HKEY_CLASSES_ROOT names the
// program a client starts), the log, the pipe folder, its lock files and
// the class socket.
TEST_F(ServerLife, filesAndSocketsAreClosedToOtherUsersUnderAnOpenUmask)
{
    const mode_t before = umask(0);
    {
        auto registration = MakeVantor();
        const bool started = registration->Start({"-RegServer"});
        umask(before);
        ASSERT_TRUE(started);
        ASSERT_TRUE(registration->WaitForEnd());
        ASSERT_EQ(registration->ExitCode(), 0) << registration->Output().toStdString();
    }
    ASSERT_TRUE(QFileInfo::exists(iRegistry + "/HKEY_CLASSES_ROOT.json"));

    const QString logFolder = iFolder.filePath("log");
    ASSERT_TRUE(QDir().mkpath(logFolder));
    const TOM_String files = KOA_RegistryInterface::SettingsKey("Files");
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, files));
    WB_RegistryWrapper store;
    ASSERT_TRUE(store.WriteString(WB_HKEY_LOCAL_MACHINE, files, TOM_String("Logfile"),
                                  TOM_String(logFolder + "/vantor->log")));
    ASSERT_TRUE(store.WriteDword(WB_HKEY_LOCAL_MACHINE, files, TOM_String("Logfilesize"), 1000));

    umask(0);
    auto vantor = MakeVantor();
    const bool started = vantor->Start();
    umask(before);
    ASSERT_TRUE(started);
    ASSERT_TRUE(vantor->WaitForOutput(kServing)) << vantor->Output().toStdString();
    ASSERT_TRUE(QFileInfo::exists(logFolder + "/vantor->log"));

    std::vector<QString> paths{iRegistry, logFolder + "/vantor->log", iPipes};
    for (const QString& folder : {iRegistry, iPipes}) {
        QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        while (entries.hasNext())
            paths.push_back(entries.next());
    }
    bool socketSeen = false;
    for (const QString& path : paths) {
        struct stat info {};
        ASSERT_EQ(lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
        socketSeen = socketSeen || S_ISSOCK(info.st_mode);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u)
            << path.toStdString() << " has mode " << std::oct << (info.st_mode & 07777);
        if (S_ISSOCK(info.st_mode))
            EXPECT_EQ(info.st_mode & 07777, 0600u) << path.toStdString();
    }
    EXPECT_TRUE(socketSeen) << "the class socket is among the pipes";
    vantor->Terminate();
    ASSERT_TRUE(vantor->WaitForEnd());
    EXPECT_EQ(vantor->ExitCode(), 0) << vantor->Output().toStdString();
}

} // namespace
