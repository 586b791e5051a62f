// ComRpc_Connection: one end of a transport connection over a connected
// Unix-domain stream socket. It is the port of the proxies it makes and of
// the stubs it runs: it keeps the export table (the objects the peer holds,
// by target), sends calls and waits for their replies, and reads the socket
// and runs the peer's calls on threads of its own (note 1).
// Note 2 lists how it answers what the peer sends.
#ifndef COMRPC_CONNECTION_H
#define COMRPC_CONNECTION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Com_Object.h"
#include "ComRpc_Port.h"
#include "WB_PipeSocket.h"

class ComRpc_Connection final : public ComRpc_Port
{
    struct Token {};

public:
    // At most this many calls of the peer run at once; more wait their turn.
    static constexpr size_t kMaxWorkers = 32;
    // The bytes of the peer's frames a connection holds at most: the bodies
    // of its calls in work (queued or running) and the frame being read
    // (note 3).
    static constexpr size_t kMaxHeldBytes = 2 * size_t{kComRpcMaxBody};
    // A process serves at most this many connections at once (note 3).
    static constexpr size_t kMaxServed = 64;
    // How long a server waits for a client to take and answer one of its
    // calls (a callback), the write and the answer together, before it
    // takes the client as gone (note 4).
    static constexpr std::chrono::milliseconds kClientAnswerLimit{5000};
    // Once a frame of the peer has begun, the rest of it comes within this
    // time, or the connection closes (note 3). Between frames the peer may
    // rest as long as it likes.
    static constexpr std::chrono::seconds kFrameBound{10};
    // A served connection whose peer has not sent its first call whole
    // within this time of its connect is closed (note 3): a peer that
    // connects and says nothing keeps no place.
    static constexpr std::chrono::seconds kFirstCallBound{2};

    // Takes the connected socket `fd` and starts reading it. `factory` (may
    // be null) is served as target 1; the connection holds one reference of
    // it until it closes. `name` tells the connection apart in log lines.
    // A connection that serves a factory beyond the kMaxServed open ones
    // takes the place of the one silent longest that has no call in work
    // (note 3); when every one has, or the system gives no thread (note 1),
    // it is refused: `fd` is closed, and the answer is null. `answerLimit`
    // (0: none) bounds each call to the peer (note 4).
    static std::shared_ptr<ComRpc_Connection> Start(
        int fd, IClassFactory* factory, std::string name,
        std::chrono::milliseconds answerLimit = std::chrono::milliseconds::zero());

    ComRpc_Connection(Token, int fd, std::string name, bool served, std::chrono::milliseconds answerLimit);
    ~ComRpc_Connection() override;
    ComRpc_Connection(const ComRpc_Connection&) = delete;
    ComRpc_Connection& operator=(const ComRpc_Connection&) = delete;

    uint32_t Export(IUnknown* object, REFIID iid) override;
    HRESULT Import(uint32_t target, REFIID iid, void** object) override;
    HRESULT Call(uint32_t target, uint16_t method, ComRpc_Bytes arguments,
                 ComRpc_Bytes& reply) override;
    void SendRelease(uint32_t target) override;

    // Ends the connection as if the peer had gone; WaitClosed waits until
    // everything it held is released.
    void Close();
    bool IsOpen() const;
    void WaitClosed();
    // The same for at most `timeout`; true once it has closed.
    bool WaitClosedFor(std::chrono::milliseconds timeout);
    // Targets the peer holds now (target 1 included).
    size_t ExportCount() const;
    // Whether the peer is at work here: the connection is open and a call of
    // the peer runs or waits, the peer holds an object besides the class
    // object, or it has made no call yet and connected less than
    // `firstCallWait` ago (a client on its way to its first object).
    bool Busy(std::chrono::milliseconds firstCallWait) const;

    // CoDisconnectObject: every connection of the process drops its exports
    // of `object` (any of its interfaces) and gives their references back.
    static void DisconnectEverywhere(IUnknown* object);
    // Ends every connection of the process and waits, at most `timeout`
    // for each, until what their peers held is released: at the process's
    // end, before the objects it releases lose the globals they use.
    static void CloseEverywhere(std::chrono::milliseconds timeout);

    // Whether kMaxServed connections serve a factory now: a refusal of
    // Start for their number.
    static bool ServedFull();

    // The bound of a frame for the connections of the process from now on,
    // in place of kFrameBound: for tests, which need not wait so long.
    static void SetFrameBound(std::chrono::milliseconds bound);
    // The same for the bound of the first call, in place of kFirstCallBound.
    static void SetFirstCallBound(std::chrono::milliseconds bound);

private:
    struct Pending
    {
        std::condition_variable done;
        bool answered = false;
        bool disconnected = false;
        ComRpc_Bytes body;
    };
    struct Exported
    {
        IUnknown* object; // one reference per export
        IID iid;
        IUnknown* identity;
        const ComRpc_Interface* entry;
        uint32_t count;
    };
    // A call of the peer, or a reference to give back.
    struct Job
    {
        ComRpc_Head head;
        ComRpc_Bytes body;
        Com_Ptr<IUnknown> object;
        const ComRpc_Interface* entry = nullptr;
        bool isCall = false;
        // The transport's answer of a call that is not run (or S_OK).
        HRESULT refused = S_OK;
        // A release: its number in the order of the frames. A call: the
        // number of the first release that came after it.
        uint64_t release = 0;
    };
    enum class Next { Read, RunHere, Close };

    // What every thread of the connection runs; true on the one that
    // closed it (note 1).
    bool Serve();
    // Reads frames until one is a call to run on this thread (true, in
    // `job`) or the connection closes (false, with the reason logged).
    bool ReadUntilCall(Job& job);
    // Reads a body of `length` bytes into `body`, which grows as the bytes
    // arrive; false when the stream ends first or the frame's bound passes.
    bool ReadBody(size_t length, ComRpc_Bytes& body);
    // What the reader does with one frame (`reason` is logged when the
    // connection closes).
    Next Dispatch(const ComRpc_Head& head, ComRpc_Bytes body, Job& job,
                  const char*& reason);
    // Under iLock: another thread takes over the reading (a waiting one,
    // or a new one); false when every thread is at work.
    bool HandOverReading();
    // Under iLock: one more thread serving the connection; false, with
    // iThreadError set, when the system gives none.
    bool StartThread();
    // The error of the last thread the system did not give (0: none).
    int ThreadError() const;
    void Post(Job job);
    // Runs `job` (iLock held on entry and on return, not during the job).
    void Run(std::unique_lock<std::mutex>& lock, Job& job);
    // Runs a call of the peer; its reply's body.
    ComRpc_Bytes Answer(Job& job);
    void SendReply(const ComRpc_Head& call, const ComRpc_Bytes& body);
    void SendResult(const ComRpc_Head& call, HRESULT result);
    // A call's frame goes by `deadline` (the call's whole answer limit);
    // the others within the answer limit of their own.
    bool SendFrame(ComRpc_Kind kind, uint16_t method, uint32_t callId, uint32_t target,
                   const ComRpc_Bytes& body,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // The peer did not answer or take a call within the answer limit (note
    // 3). Under iLock: the connection counts as closed from now on; true
    // the first time, when ReportGone (without iLock) ends the socket and
    // writes the one log line.
    bool TakeAsGone();
    void ReportGone();
    // A place among the kMaxServed for a new served connection: a free
    // one, or the one of the connection silent longest that has no call in
    // work, which closes (note 3); false when every one has.
    static bool TakePlace();
    // Under iLock: whether the peer may give its place to a new client: it
    // is open, and no call of the peer or to the peer is in work. The
    // objects it holds do not keep it (note 3).
    bool MayGiveWay() const;
    // Bytes of the peer came: it is not silent now.
    void Heard();
    void DropExports(IUnknown* object, IUnknown* identity);
    void Teardown();
    uint32_t NextTarget();

    // The connection's threads: at most this many, one of them reading.
    static constexpr size_t kMaxThreads = kMaxWorkers + 1;

    // A body is read in steps of this many bytes (note 3).
    static constexpr size_t kBodyStep = 64 * 1024;

    const std::string iName;
    const std::chrono::milliseconds iAnswerLimit;
    int iFd;
    // Serves a factory: counted among the kMaxServed connections of the
    // process, and held to the first call's bound.
    const bool iServed;
    // Still counted among the kMaxServed (under the process's table lock):
    // a connection that gave its place way is not counted again.
    bool iCounted = false;
    // Read only by the thread that holds the reading (iReading).
    WB_PipeSocketSource iSource;
    // Held until the thread that closes the connection ends.
    std::shared_ptr<ComRpc_Connection> iSelf;

    mutable std::mutex iLock;
    bool iOpen = true;
    bool iTornDown = false;
    bool iGivenUp = false; // the peer missed the answer limit (logged once)
    const std::chrono::steady_clock::time_point iOpened = std::chrono::steady_clock::now();
    bool iCalled = false;         // the peer has made a call
    // When bytes of the peer last came (its connect before any), in ticks
    // of the steady clock: written by the reading thread, read by a
    // listener looking for a place.
    std::atomic<int64_t> iLastHeard{iOpened.time_since_epoch().count()};
    bool iGaveWay = false; // closed for a new client (logged once)
    uint32_t iCallsInWork = 0;    // calls of the peer queued or running
    size_t iHeldBytes = 0;        // their bodies' bytes
    std::condition_variable iTornDownChanged;
    uint32_t iLastCallId = 0;
    std::unordered_map<uint32_t, std::shared_ptr<Pending>> iPending;
    uint32_t iLastTarget = kComRpcFactoryTarget;
    std::unordered_map<uint32_t, Exported> iExports;
    std::map<std::pair<IUnknown*, IID>, uint32_t> iTargetOf;

    // The socket's writer: one thread writes a frame at a time, and a call
    // waits for another thread's write only until its own deadline (a flag
    // under its own lock, not a timed mutex, whose timed lock the
    // ThreadSanitizer of this compiler does not see taken).
    std::mutex iWriteGateLock;
    std::condition_variable iWriteGateFree;
    bool iWriting = false;

    // The threads and their queue, under iLock.
    std::deque<Job> iJobs;
    std::condition_variable iJobReady;
    std::vector<std::thread> iWorkers;
    size_t iIdle = 0;
    bool iReading = false; // a thread holds the reading
    int iThreadError = 0;  // a thread was not given (note 1)
    bool iStopping = false;
    // The releases read and not yet run (by their order of arrival); a call
    // waits for those that came before it.
    uint64_t iNextRelease = 0;
    std::set<uint64_t> iRunningReleases;
    std::condition_variable iReleaseDone;
};

// Notes
// 1. Threads. One thread at a time holds the reading: it reads frames,
//    hands replies to the waiting callers and keeps the export table in the
//    order of the frames; it never writes. A call of the peer (also one
//    answered by the transport alone) is run by the thread that read it,
//    once it has handed the reading to another thread (one that waits, or a
//    new one), so that the call costs no hand-off and a method that calls
//    back into the peer (or waits for a lock that such a method holds)
//    never stops the reading. When every thread is at work, the reader
//    queues the call for the next one free instead. Every last release of
//    an object is queued too. A call starts only once the releases that
//    arrived before it have run. A caller waits for its reply on its own
//    condition. The thread that finds the socket ended holds the connection
//    alive until it has closed it: pending and later calls answer
//    RPC_E_DISCONNECTED, queued work is dropped, the other threads are
//    joined, and every reference the peer held is given back. A thread the
//    system does not give (out of threads or memory) refuses the client: at
//    Start, the connection is given back at once and one Error line
//    ("Client refused:") names the reason and the error; later, the reader
//    closes the connection with one Error line, since work it queued might
//    wait for a thread for ever.
// 2. What the peer sends. A head with a body above 16 MiB, an unknown kind,
//    or a reply to a call id nobody waits for closes the connection with one
//    Error line naming the reason; the end of the stream, also inside a
//    frame, closes it without one. A call to a target never exported or
//    released already answers RPC_E_DISCONNECTED; a method index outside the
//    interface (or AddRef, Release) RPC_E_INVALIDMETHOD; arguments the stub
//    refuses RPC_E_SERVER_CANTUNMARSHAL_DATA, with the method not called. A
//    release of an unknown target, or of target 1 (which lives as long as the
//    connection), is ignored.
// 3. Bounds. A body is read in steps of kBodyStep bytes, its buffer growing
//    as they arrive: a head that claims a long body and sends none costs the
//    head alone. Once the first step has come, the buffer is sized to the
//    stated length (within kComRpcMaxBody) in one allocation, whose pages
//    are touched only as the bytes arrive. A call's body is held until the
//    call has run; a head whose
//    body would take the bytes held past kMaxHeldBytes closes the connection
//    with one Error line (a client waits for its calls' replies, so only a
//    peer that floods calls without reading them gets there). Start refuses
//    a connection that serves a factory once kMaxServed such connections
//    are open and each has a call in work (a call of the peer, or a call
//    to the peer); the listener says so in the log at most once a minute.
//    Among those that have none, one whose peer has said nothing since its
//    connect gives its place first (the one connected longest ago): a flood
//    of sockets that connect and say nothing must not push out a client
//    that watches and has only gone quiet between two changes. Else the one
//    whose peer has been silent longest (nothing came from it since: no
//    byte of a call, of a reply to a callback, of a release) gives its
//    place to the new one, whatever objects it holds: it is closed with one Error line
//    that names it and its silence, and what it held is let go as for any
//    peer that went. A client that watches answers its callbacks, so it is
//    not silent. Until its first call has come whole, a served connection
//    has kFirstCallBound from its connect for all its peer sends, or it
//    closes with one Error line that names the bound: a peer that connects
//    and says nothing keeps no place for long. The
//    wait for a later frame's first byte has no end (a client holds its
//    connection open between calls); from that byte on, the rest of the
//    head and the whole body come within kFrameBound, or the connection
//    closes with one Error line that names the bound: a peer that stops
//    inside a frame gives its place back. A peer writes a frame with one
//    call, so only one that stopped (or was stopped) gets there.
// 4. The answer limit. A server gives each of its calls to a client (a
//    callback) kClientAnswerLimit: a client that is stopped, or hangs in
//    its sink, must not hold up the thread that calls it, and with it the
//    server's other clients or its stop. The limit is the whole call's,
//    from its start: the wait for the write lock, the write and the reply
//    together, so a client that takes the call's bytes slowly and then
//    does not answer holds the caller no longer than one that takes
//    nothing. A call that has not gone whole, or whose reply has not
//    come, by the end of the limit closes the
//    connection with one Error line naming the connection and the limit:
//    the client is gone, and whatever it held is released as for a client
//    that died (its server objects and their groups go). The call answers
//    RPC_E_DISCONNECTED. A reply that comes later finds the connection
//    closed. A connection without a limit (a client's, toward its server)
//    waits for its replies as long as the connection stands.

#endif
