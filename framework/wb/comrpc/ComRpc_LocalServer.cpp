// Class objects across processes (see ComRpc_LocalServer.h).
#include "ComRpc_LocalServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Com_LocalServer.h"
#include "Com_Object.h"
#include "ComRpc_Connection.h"
#include "ComRpc_Texts.h"
#include "KO_Log.h"
#include "TOM_String.h"
#include "WB_ChildProcess.h"
#include "WB_Clock.h"
#include "WB_PipeSocket.h"
#include "WB_Process.h"
#include "WB_Registry.h"

namespace {

// How often an activation tries the socket of the server it started.
constexpr auto kConnectPoll = std::chrono::milliseconds(10);
// How long the listener rests when the process is out of descriptors.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// How long an activation rests before it starts a server again, after the
// one it started ended without serving.
constexpr auto kRestartRest = std::chrono::milliseconds(50);
// Refused connections are told in the log at most once in this time.
constexpr uint64_t kRefusedLineSeconds = 60;

std::atomic<int64_t> gActivationTimeoutMs{30000};

// The socket name of a class: its id in braces.
std::string SocketName(REFCLSID clsid)
{
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return TOM_String(text).toStdString();
}

void LogError(const char* text, const std::string& detail)
{
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text, detail);
}

// ---- Serving ----

struct Served
{
    DWORD cookie = 0;
    std::string name;
    std::string path;
    int lockFd = -1;
    int listenFd = -1;
    // Given up to refuse a client once the process has no descriptor left
    // (note 2 in the header); -1 while it is not held.
    int spareFd = -1;
    std::atomic<bool> stopping{false};
    std::thread listener;
    // Taken by the listener from a client's arrival to its connection's
    // place in `clients`, so that a client is always seen: waiting to be
    // taken, or among them.
    std::mutex acceptLock;
    std::vector<std::weak_ptr<ComRpc_Connection>> clients;
};

struct ServedTable
{
    std::mutex lock;
    std::vector<std::unique_ptr<Served>> all;
};

ServedTable& ServedClasses()
{
    // Never destroyed: the exit handler still reads it.
    static auto* table = new ServedTable;
    return *table;
}

// Refused connections of the process, told in the log at most once a
// minute with their number since the last line.
class RefusedConnections
{
public:
    void Refused(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(iLock);
        ++iCount;
        uint64_t perSecond = 0;
        WB_QueryPerformanceFrequency(perSecond);
        const uint64_t now = WB_QueryPerformanceCounter();
        if (iTold && now - iLastLine < kRefusedLineSeconds * perSecond)
            return;
        LogError(ComRpc_Text::ConnectionsRefused, path + " " + std::to_string(iCount));
        iTold = true;
        iLastLine = now;
        iCount = 0;
    }

private:
    std::mutex iLock;
    bool iTold = false;
    uint64_t iLastLine = 0;
    uint64_t iCount = 0;
};

RefusedConnections& Refusals()
{
    // Never destroyed: listeners may still refuse while the process exits.
    static auto* refusals = new RefusedConnections;
    return *refusals;
}

// The process has no descriptor for a waiting client: the spare one makes
// room to take the client and close it at once (a client left waiting
// would hear nothing until descriptors came back). The spare is taken
// again by the caller, after its line, which may need a descriptor of its
// own. Called with the accept lock held.
void RefuseWaitingClient(Served* served)
{
    if (served->spareFd < 0)
        return;
    WB_PipeCloseFd(served->spareFd);
    int fd = -1;
    if (WB_PipePending(served->listenFd, 0) && WB_PipeAccept(served->listenFd, fd) == 0)
        WB_PipeCloseFd(fd);
}

void Listen(Served* served, Com_Ptr<IClassFactory> factory)
{
    // Out of descriptors since the last client taken: told once.
    bool outOfDescriptors = false;
    for (;;) {
        if (!WB_PipePending(served->listenFd, -1))
            continue;
        std::unique_lock<std::mutex> accepting(served->acceptLock);
        int fd = -1;
        const int error = WB_PipeAccept(served->listenFd, fd);
        if (error == 0) {
            // The process keeps descriptors for its own work (note 2 in
            // the header).
            if (const long left = WB_DescriptorsLeft(); left >= 0 && left < WB_DESCRIPTORS_KEPT) {
                WB_PipeCloseFd(fd);
                if (!outOfDescriptors)
                    LogError(ComRpc_Text::ClientRefused,
                             "fewer than " + std::to_string(WB_DESCRIPTORS_KEPT) +
                                 " descriptors left (" + std::to_string(left) + "), " + served->path);
                outOfDescriptors = true;
                continue;
            }
            outOfDescriptors = false;
            if (served->spareFd < 0)
                WB_PipeOpenSpare(served->spareFd);
            std::erase_if(served->clients, [](const auto& client) { return client.expired(); });
            // A client that does not answer a call in time is gone (note 4
            // in ComRpc_Connection.h); the log names it by its process.
            const std::string client =
                served->name + " client pid " + std::to_string(WB_PipePeerProcess(fd));
            auto connection = ComRpc_Connection::Start(fd, factory.Get(), client,
                                                       ComRpc_Connection::kClientAnswerLimit);
            if (connection)
                served->clients.push_back(std::move(connection));
            else if (ComRpc_Connection::ServedFull())
                Refusals().Refused(served->path);
            continue;
        }
        if (served->stopping.load())
            return;
        // Out of descriptors or memory for now: the waiting clients are
        // refused, and the listener rests before it looks again.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            RefuseWaitingClient(served);
            if (!outOfDescriptors)
                LogError(ComRpc_Text::ClientRefused, "no descriptor for its socket (error " +
                                                         std::to_string(error) + "), " + served->path);
            outOfDescriptors = true;
            WB_PipeOpenSpare(served->spareFd);
            accepting.unlock();
            std::this_thread::sleep_for(kAcceptRest);
            continue;
        }
        accepting.unlock();
        LogError(ComRpc_Text::NotServed, served->path + " " + std::to_string(error));
        return;
    }
}

HRESULT Serve(REFCLSID clsid, IUnknown* object, DWORD cookie)
{
    Com_Ptr<IClassFactory> factory;
    if (FAILED(object->QueryInterface(IID_IClassFactory, factory.OutVoid())))
        return E_NOINTERFACE;
    auto served = std::make_unique<Served>();
    served->cookie = cookie;
    served->name = SocketName(clsid);
    int error = WB_PipePath(served->name, served->path);
    if (error == 0)
        error = WB_PipeListen(served->path, served->lockFd, served->listenFd);
    if (error != 0) {
        LogError(ComRpc_Text::NotServed, served->path + " " + std::to_string(error));
        return error == EACCES ? E_ACCESSDENIED : E_FAIL;
    }
    WB_PipeOpenSpare(served->spareFd);
    Served* at = served.get();
    ServedTable& table = ServedClasses();
    std::lock_guard<std::mutex> guard(table.lock);
    at->listener = std::thread(Listen, at, std::move(factory));
    table.all.push_back(std::move(served));
    return S_OK;
}

void Withdraw(DWORD cookie)
{
    std::unique_ptr<Served> served;
    {
        ServedTable& table = ServedClasses();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = std::find_if(table.all.begin(), table.all.end(),
                                  [cookie](const auto& entry) { return entry->cookie == cookie; });
        if (found == table.all.end())
            return;
        served = std::move(*found);
        table.all.erase(found);
    }
    served->stopping.store(true);
    // Ends the listener's wait for a client.
    WB_PipeShutdown(served->listenFd);
    served->listener.join();
    // The name goes before its lock, so that it never takes another
    // server's socket with it.
    WB_PipeUnlink(served->path);
    WB_PipeCloseFd(served->listenFd);
    WB_PipeCloseFd(served->lockFd);
    WB_PipeCloseFd(served->spareFd);
}

void RemoveNamesAtExit()
{
    {
        ServedTable& table = ServedClasses();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& served : table.all)
            WB_PipeUnlink(served->path);
    }
    // The clients' objects go while the globals they use still stand; a
    // reader left running would release them during the globals' end.
    ComRpc_Connection::CloseEverywhere(std::chrono::seconds(2));
}

// ---- Activation ----

struct ClientTable
{
    std::mutex activation; // one activation at a time
    std::mutex lock;
    std::vector<std::pair<CLSID, std::shared_ptr<ComRpc_Connection>>> connections;
};

ClientTable& Clients()
{
    static auto* table = new ClientTable;
    return *table;
}

// The notice of a client on its way, held while it lives.
struct ClientNotice
{
    int fd = -1;
    ClientNotice() = default;
    ClientNotice(const ClientNotice&) = delete;
    ClientNotice& operator=(const ClientNotice&) = delete;
    ~ClientNotice() { WB_PipeCloseFd(fd); }
};

// Connects to the class's socket, starting its server when nobody listens.
HRESULT Activate(REFCLSID clsid, int& fd)
{
    fd = -1;
    const std::string name = SocketName(clsid);
    std::string path;
    if (WB_PipePath(name, path) != 0)
        return E_UNEXPECTED;
    // On its way from its first try: a server about to end for want of
    // clients waits for this client, also one that was not listening yet
    // at that try (note 1 in the header).
    ClientNotice notice;
    if (const int refused = WB_PipeAnnounceClient(path, notice.fd); refused != 0)
        return refused == EACCES ? E_ACCESSDENIED : CO_E_SERVER_EXEC_FAILURE;
    int error = WB_PipeConnect(path, fd);
    if (error == 0)
        return S_OK;
    if (error != WB_ERROR_FILE_NOT_FOUND)
        return error == EACCES ? E_ACCESSDENIED : CO_E_SERVER_EXEC_FAILURE;
    WB_RegistryWrapper registry;
    TOM_String program;
    if (!registry.ReadString(WB_HKEY_CLASSES_ROOT, TOM_String(("CLSID\\" + name + "\\LocalServer32").c_str()),
                             TOM_String(""), program))
        return REGDB_E_CLASSNOTREG;
    const std::string file = program.toLocal8Bit().toStdString();
    WB_ChildProcess::Options options;
    options.ownSession = true;
    options.nullInputOutput = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(gActivationTimeoutMs.load());
    // The server started here is waited for as long as it runs; one that
    // ends without serving found another instance in its place, coming up
    // (its socket appears) or going (its end frees the place), and is
    // started again. One still on its way when another instance took the
    // client is ended (note 1 in the header).
    for (;;) {
        WB_ChildProcess server;
        error = server.Start(file, {"-Embedding"}, options);
        if (error != 0) {
            LogError(ComRpc_Text::ServerNotStarted, file + " " + std::to_string(error));
            return CO_E_SERVER_EXEC_FAILURE;
        }
        for (;;) {
            if (WB_PipeConnect(path, fd) == 0) {
                if (WB_PipePeerProcess(fd) != server.Pid())
                    server.Terminate();
                return S_OK;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // A server that never listened is no server: it is not
                // left running.
                LogError(ComRpc_Text::ServerNotListening, file);
                server.Terminate();
                return CO_E_SERVER_EXEC_FAILURE;
            }
            if (server.HasEnded())
                break;
            std::this_thread::sleep_for(kConnectPoll);
        }
        std::this_thread::sleep_for(kRestartRest);
    }
}

// The shared connection of the class, open when it was made; a new one
// (and a started server) when there is none.
HRESULT SharedConnection(REFCLSID clsid, std::shared_ptr<ComRpc_Connection>& connection)
{
    connection = ComRpc_ClientConnection(clsid);
    if (connection)
        return S_OK;
    ClientTable& table = Clients();
    std::lock_guard<std::mutex> activation(table.activation);
    connection = ComRpc_ClientConnection(clsid);
    if (connection)
        return S_OK;
    int fd = -1;
    HRESULT hr = Activate(clsid, fd);
    if (FAILED(hr))
        return hr;
    connection = ComRpc_Connection::Start(fd, nullptr, SocketName(clsid));
    std::lock_guard<std::mutex> guard(table.lock);
    table.connections.emplace_back(clsid, connection);
    return S_OK;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    *object = nullptr;
    void* factory = nullptr;
    HRESULT hr = S_OK;
    // A server that ends just as it is reached (the last client of an
    // embedding-started one went) is started anew, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<ComRpc_Connection> connection;
        hr = SharedConnection(clsid, connection);
        if (FAILED(hr))
            return hr;
        hr = connection->Import(kComRpcFactoryTarget, IID_IClassFactory, &factory);
        if (hr != RPC_E_DISCONNECTED)
            break;
    }
    if (FAILED(hr))
        return hr;
    if (iid == IID_IClassFactory) {
        *object = factory;
        return S_OK;
    }
    auto* unknown = static_cast<IUnknown*>(factory);
    hr = unknown->QueryInterface(iid, object);
    unknown->Release();
    return hr;
}

void Disconnect(IUnknown* object)
{
    ComRpc_Connection::DisconnectEverywhere(object);
}

const Com_LocalServerHooks kHooks = {&Serve, &Withdraw, &GetClassObject, &Disconnect};

} // namespace

void ComRpc_InstallLocalServer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(&RemoveNamesAtExit);
        Com_SetLocalServerHooks(&kHooks);
    });
}

bool ComRpc_ClientsAtWork(REFCLSID clsid)
{
    const std::string name = SocketName(clsid);
    ServedTable& table = ServedClasses();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& served : table.all) {
        if (served->name != name)
            continue;
        std::lock_guard<std::mutex> accepting(served->acceptLock);
        // The notice first (note 3 in the header).
        if (WB_PipeClientComing(served->path) || WB_PipePending(served->listenFd, 0))
            return true;
        for (const auto& client : served->clients) {
            std::shared_ptr<ComRpc_Connection> connection = client.lock();
            if (connection && connection->Busy(ComRpc_Connection::kFirstCallBound))
                return true;
        }
    }
    return false;
}

void ComRpc_SetActivationTimeout(std::chrono::milliseconds timeout)
{
    gActivationTimeoutMs.store(timeout.count());
}

std::shared_ptr<ComRpc_Connection> ComRpc_ClientConnection(REFCLSID clsid)
{
    ClientTable& table = Clients();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = std::find_if(table.connections.begin(), table.connections.end(),
                              [&clsid](const auto& entry) { return entry.first == clsid; });
    if (found == table.connections.end())
        return nullptr;
    // A connection whose server has gone is forgotten; the next activation
    // connects anew.
    if (!found->second->IsOpen()) {
        table.connections.erase(found);
        return nullptr;
    }
    return found->second;
}
