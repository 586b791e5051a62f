// One end of a transport connection (see ComRpc_Connection.h).
#include "ComRpc_Connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "ComRpc_Texts.h"
#include "KO_Log.h"
#include "WB_PipeSocket.h"

namespace {

// The connections of the process, for CoDisconnectObject.
struct LiveConnections
{
    std::mutex lock;
    std::vector<std::weak_ptr<ComRpc_Connection>> all;
    size_t served = 0; // those that serve a factory
};

LiveConnections& Live()
{
    // Never destroyed: readers may still end while the process exits.
    static auto* live = new LiveConnections;
    return *live;
}

// The object's identity: the IUnknown that QueryInterface gives; the pointer
// itself when it answers none (a disconnected object).
IUnknown* IdentityOf(IUnknown* object)
{
    void* unknown = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, &unknown)) || unknown == nullptr)
        return object;
    auto* identity = static_cast<IUnknown*>(unknown);
    identity->Release();
    return identity;
}

// A reply body of the result `hr` alone.
ComRpc_Bytes ResultBody(HRESULT hr)
{
    ComRpc_Encoder body;
    body.PutU32(static_cast<uint32_t>(hr));
    return body.Take();
}

// The log texts name the bounds.
static_assert(ComRpc_Connection::kMaxHeldBytes == 32u * 1024u * 1024u);
static_assert(ComRpc_Connection::kMaxServed == 64);

// The bound of a frame in milliseconds (kFrameBound unless a test set it).
std::atomic<int64_t> gFrameBoundMs{
    std::chrono::milliseconds(ComRpc_Connection::kFrameBound).count()};
// The bound of the first call in milliseconds (kFirstCallBound unless a
// test set it).
std::atomic<int64_t> gFirstCallBoundMs{
    std::chrono::milliseconds(ComRpc_Connection::kFirstCallBound).count()};

} // namespace

std::shared_ptr<ComRpc_Connection> ComRpc_Connection::Start(int fd, IClassFactory* factory,
                                                            std::string name,
                                                            std::chrono::milliseconds answerLimit)
{
    const bool served = factory != nullptr;
    if (served && !TakePlace()) {
        WB_PipeCloseFd(fd);
        return nullptr;
    }
    auto connection =
        std::make_shared<ComRpc_Connection>(Token{}, fd, std::move(name), served, answerLimit);
    if (served) {
        connection->iCounted = true;
        factory->AddRef();
        connection->iExports.emplace(
            kComRpcFactoryTarget,
            Exported{factory, IID_IClassFactory, IdentityOf(factory),
                     ComRpc_FindInterface(IID_IClassFactory), 1});
    }
    {
        LiveConnections& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.all.push_back(connection);
    }
    connection->iSelf = connection;
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(connection->iLock);
        if (!connection->HandOverReading())
            error = connection->iThreadError;
    }
    if (error == 0)
        return connection;
    // No thread to read it: the client is refused, and what the connection
    // took is given back (its socket with the object).
    KO_LogTask::Instance().Log(KO_LogCategory::Error, ComRpc_Text::ClientRefused,
                               "no thread for its connection (error " + std::to_string(error) +
                                   "), " + connection->iName);
    connection->Teardown();
    connection->iSelf.reset();
    return nullptr;
}

bool ComRpc_Connection::TakePlace()
{
    std::shared_ptr<ComRpc_Connection> silent;
    std::chrono::milliseconds silence{0};
    {
        LiveConnections& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        if (live.served < kMaxServed) {
            ++live.served;
            return true;
        }
        // The place of one whose peer has said nothing yet, else of the one
        // silent longest, among those with no call in work (note 3): it
        // counts no more, and closes below.
        int64_t oldest = std::numeric_limits<int64_t>::max();
        bool oldestSpoke = true;
        for (const auto& weak : live.all) {
            std::shared_ptr<ComRpc_Connection> connection = weak.lock();
            if (!connection || !connection->iCounted)
                continue;
            std::lock_guard<std::mutex> lock(connection->iLock);
            if (!connection->MayGiveWay())
                continue;
            const int64_t heard = connection->iLastHeard.load(std::memory_order_relaxed);
            // Whether anything came from its peer since its connect.
            const bool spoke = heard != connection->iOpened.time_since_epoch().count();
            if ((!spoke && oldestSpoke) || (spoke == oldestSpoke && heard < oldest)) {
                oldest = heard;
                oldestSpoke = spoke;
                silent = std::move(connection);
            }
        }
        if (!silent)
            return false;
        {
            std::lock_guard<std::mutex> lock(silent->iLock);
            // Calls that come from now on find it closed.
            silent->iOpen = false;
            silent->iGaveWay = true;
        }
        silent->iCounted = false;
        silence = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch() -
            std::chrono::steady_clock::duration(oldest));
    }
    // Its reader finds the stream ended and lets everything go.
    WB_PipeShutdown(silent->iFd);
    KO_LogTask::Instance().Log(KO_LogCategory::Error, ComRpc_Text::GaveWay,
                               silent->iName + ", silent " + std::to_string(silence.count()) + " ms");
    return true;
}

bool ComRpc_Connection::MayGiveWay() const
{
    return iOpen && iCallsInWork == 0 && iPending.empty();
}

void ComRpc_Connection::Heard()
{
    iLastHeard.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
}

bool ComRpc_Connection::ServedFull()
{
    LiveConnections& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.served >= kMaxServed;
}

ComRpc_Connection::ComRpc_Connection(Token, int fd, std::string name, bool served,
                                     std::chrono::milliseconds answerLimit)
    : iName(std::move(name)), iAnswerLimit(answerLimit), iFd(fd), iServed(served), iSource(fd)
{
}

ComRpc_Connection::~ComRpc_Connection()
{
    // The descriptor stays open for as long as the object lives, so that
    // Close never reaches a number reused by another file.
    WB_PipeCloseFd(iFd);
}

uint32_t ComRpc_Connection::Export(IUnknown* object, REFIID iid)
{
    if (object == nullptr)
        return kComRpcNullTarget;
    IUnknown* identity = IdentityOf(object);
    const ComRpc_Interface* entry = ComRpc_FindInterface(iid);
    std::lock_guard<std::mutex> guard(iLock);
    // Whatever is exported now would never be released.
    if (!iOpen)
        return kComRpcNullTarget;
    const auto key = std::make_pair(object, IID(iid));
    if (auto found = iTargetOf.find(key); found != iTargetOf.end()) {
        ++iExports.at(found->second).count;
        object->AddRef();
        return found->second;
    }
    const uint32_t target = NextTarget();
    iExports.emplace(target, Exported{object, iid, identity, entry, 1});
    iTargetOf.emplace(key, target);
    object->AddRef();
    return target;
}

uint32_t ComRpc_Connection::NextTarget()
{
    do {
        if (++iLastTarget <= kComRpcFactoryTarget)
            iLastTarget = kComRpcFactoryTarget + 1;
    } while (iExports.count(iLastTarget) != 0);
    return iLastTarget;
}

HRESULT ComRpc_Connection::Import(uint32_t target, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (target == kComRpcNullTarget)
        return S_OK;
    if (!IsOpen())
        return RPC_E_DISCONNECTED;
    const ComRpc_Interface* entry = ComRpc_FindInterface(iid);
    IUnknown* proxy = entry != nullptr ? entry->makeProxy(shared_from_this(), target) : nullptr;
    if (proxy == nullptr) {
        // The peer's export is given back, so that its count stays right.
        SendRelease(target);
        return entry != nullptr ? E_OUTOFMEMORY : E_NOINTERFACE;
    }
    *object = proxy;
    return S_OK;
}

HRESULT ComRpc_Connection::Call(uint32_t target, uint16_t method, ComRpc_Bytes arguments,
                                ComRpc_Bytes& reply)
{
    reply.clear();
    if (arguments.size() > kComRpcMaxBody)
        return E_OUTOFMEMORY;
    // One bound for the whole call, its write and its reply (note 4).
    const bool limited = iAnswerLimit > std::chrono::milliseconds::zero();
    const auto deadline = limited ? std::chrono::steady_clock::now() + iAnswerLimit
                                  : std::chrono::steady_clock::time_point::max();
    auto pending = std::make_shared<Pending>();
    uint32_t callId = 0;
    {
        std::lock_guard<std::mutex> guard(iLock);
        if (!iOpen)
            return RPC_E_DISCONNECTED;
        do {
            callId = ++iLastCallId;
        } while (callId == 0 || iPending.count(callId) != 0);
        iPending.emplace(callId, pending);
    }
    if (!SendFrame(ComRpc_Kind::Call, method, callId, target, arguments, deadline)) {
        std::lock_guard<std::mutex> guard(iLock);
        iPending.erase(callId);
        return RPC_E_DISCONNECTED;
    }
    std::unique_lock<std::mutex> lock(iLock);
    const auto answered = [&pending] { return pending->answered; };
    if (!limited) {
        pending->done.wait(lock, answered);
    } else if (!pending->done.wait_until(lock, deadline, answered)) {
        iPending.erase(callId);
        const bool first = TakeAsGone();
        lock.unlock();
        if (first)
            ReportGone();
        return RPC_E_DISCONNECTED;
    }
    if (pending->disconnected)
        return RPC_E_DISCONNECTED;
    reply = std::move(pending->body);
    return S_OK;
}

bool ComRpc_Connection::TakeAsGone()
{
    if (!iOpen || iGivenUp)
        return false;
    iGivenUp = true;
    iOpen = false;
    return true;
}

void ComRpc_Connection::ReportGone()
{
    // The reader finds the stream ended and closes the connection.
    WB_PipeShutdown(iFd);
    KO_LogTask::Instance().Log(KO_LogCategory::Error, ComRpc_Text::NoAnswer,
                               iName + " (" + std::to_string(iAnswerLimit.count()) + " ms)");
}

void ComRpc_Connection::SendRelease(uint32_t target)
{
    if (IsOpen())
        SendFrame(ComRpc_Kind::Release, 0, 0, target, {});
}

void ComRpc_Connection::Close()
{
    WB_PipeShutdown(iFd);
}

bool ComRpc_Connection::IsOpen() const
{
    std::lock_guard<std::mutex> guard(iLock);
    return iOpen;
}

void ComRpc_Connection::WaitClosed()
{
    std::unique_lock<std::mutex> lock(iLock);
    iTornDownChanged.wait(lock, [this] { return iTornDown; });
}

bool ComRpc_Connection::WaitClosedFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(iLock);
    return iTornDownChanged.wait_for(lock, timeout, [this] { return iTornDown; });
}

size_t ComRpc_Connection::ExportCount() const
{
    std::lock_guard<std::mutex> guard(iLock);
    return iExports.size();
}

bool ComRpc_Connection::Busy(std::chrono::milliseconds firstCallWait) const
{
    std::lock_guard<std::mutex> guard(iLock);
    if (!iOpen)
        return false;
    if (iCallsInWork != 0 || iExports.size() > iExports.count(kComRpcFactoryTarget))
        return true;
    return !iCalled && std::chrono::steady_clock::now() - iOpened < firstCallWait;
}

bool ComRpc_Connection::SendFrame(ComRpc_Kind kind, uint16_t method, uint32_t callId,
                                  uint32_t target, const ComRpc_Bytes& body,
                                  std::chrono::steady_clock::time_point deadline)
{
    ComRpc_Head head;
    head.bodyLength = static_cast<uint32_t>(body.size());
    head.kind = static_cast<uint16_t>(kind);
    head.method = method;
    head.callId = callId;
    head.target = target;
    uint8_t bytes[kComRpcHeadSize];
    Sys_WriteCursor cursor(bytes, sizeof bytes);
    ComRpc_WriteHead(cursor, head);
    std::chrono::milliseconds limit = iAnswerLimit;
    int error = 0;
    bool writing = false;
    {
        std::unique_lock<std::mutex> gate(iWriteGateLock);
        if (deadline == std::chrono::steady_clock::time_point::max())
            iWriteGateFree.wait(gate, [this] { return !iWriting; });
        else
            iWriteGateFree.wait_until(gate, deadline, [this] { return !iWriting; });
        writing = !iWriting;
        if (writing)
            iWriting = true;
    }
    // The gate opens again when this frame has gone, or failed.
    struct Release
    {
        ComRpc_Connection& connection;
        bool held;
        ~Release()
        {
            if (!held)
                return;
            {
                std::lock_guard<std::mutex> gate(connection.iWriteGateLock);
                connection.iWriting = false;
            }
            connection.iWriteGateFree.notify_one();
        }
    } release{*this, writing};
    if (!writing) {
        // Another thread's write to the peer has held the socket for the
        // whole of this call's limit.
        error = ETIMEDOUT;
    } else if (deadline != std::chrono::steady_clock::time_point::max()) {
        // What is left of the call's limit; a limit of zero would wait
        // without end.
        limit = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                         std::chrono::milliseconds(1));
    }
    // A write that finds no room gives up within the limit too (note 4).
    if (error == 0)
        error = WB_PipeWriteBytes(iFd, bytes, sizeof bytes, body.data(), body.size(), limit);
    if (error == 0)
        return true;
    // A peer that did not take the frame within the answer limit (note 4).
    // The socket ends before the write lock goes: no frame follows a cut one.
    if (error == ETIMEDOUT) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(iLock);
            first = TakeAsGone();
        }
        if (first)
            ReportGone();
        else
            WB_PipeShutdown(iFd);
        return false;
    }
    // A socket that takes no more bytes is as good as closed: later calls
    // answer at once, and the reader ends.
    {
        std::lock_guard<std::mutex> lock(iLock);
        iOpen = false;
    }
    WB_PipeShutdown(iFd);
    return false;
}

void ComRpc_Connection::SendReply(const ComRpc_Head& call, const ComRpc_Bytes& body)
{
    if (body.size() > kComRpcMaxBody) {
        SendResult(call, RPC_E_SERVERFAULT);
        return;
    }
    SendFrame(ComRpc_Kind::Reply, call.method, call.callId, call.target, body);
}

void ComRpc_Connection::SendResult(const ComRpc_Head& call, HRESULT result)
{
    SendFrame(ComRpc_Kind::Reply, call.method, call.callId, call.target, ResultBody(result));
}

bool ComRpc_Connection::Serve()
{
    std::unique_lock<std::mutex> lock(iLock);
    while (!iStopping) {
        if (!iReading) {
            iReading = true;
            lock.unlock();
            Job job;
            if (!ReadUntilCall(job)) {
                Teardown();
                return true;
            }
            lock.lock();
            Run(lock, job);
        } else if (!iJobs.empty()) {
            Job job = std::move(iJobs.front());
            iJobs.pop_front();
            Run(lock, job);
        } else {
            ++iIdle;
            iJobReady.wait(lock);
            --iIdle;
        }
    }
    return false;
}

void ComRpc_Connection::SetFrameBound(std::chrono::milliseconds bound)
{
    gFrameBoundMs.store(bound.count());
}

void ComRpc_Connection::SetFirstCallBound(std::chrono::milliseconds bound)
{
    gFirstCallBoundMs.store(bound.count());
}

bool ComRpc_Connection::ReadUntilCall(Job& job)
{
    const char* reason = nullptr;
    using Clock = WB_PipeSocketSource::Clock;
    int64_t boundMs = 0;
    // Until its first call has come whole, a served peer has the first
    // call's bound for all it sends (note 3).
    bool firstCallDue = false;
    for (;;) {
        uint8_t bytes[kComRpcHeadSize];
        {
            std::lock_guard<std::mutex> guard(iLock);
            firstCallDue = iServed && !iCalled;
        }
        const int64_t firstMs = gFirstCallBoundMs.load();
        const Clock::time_point firstDeadline = iOpened + std::chrono::milliseconds(firstMs);
        // The peer may rest before a later frame as long as it likes; the
        // rest of the frame has its bound (note 3).
        if (firstCallDue)
            iSource.SetDeadline(firstDeadline);
        else
            iSource.ClearDeadline();
        boundMs = firstMs;
        if (!iSource.ReadExact(bytes, 1))
            break;
        Heard();
        boundMs = gFrameBoundMs.load();
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        if (firstCallDue && firstDeadline < deadline) {
            deadline = firstDeadline;
            boundMs = firstMs;
        } else {
            firstCallDue = false;
        }
        iSource.SetDeadline(deadline);
        if (!iSource.ReadExact(bytes + 1, sizeof bytes - 1))
            break;
        Sys_ReadCursor cursor(bytes, sizeof bytes);
        ComRpc_Head head;
        const ComRpc_HeadStatus status = ComRpc_ReadHead(cursor, head);
        if (status == ComRpc_HeadStatus::BodyTooLong) {
            reason = ComRpc_Text::BodyTooLong;
            break;
        }
        if (status != ComRpc_HeadStatus::Ok) {
            reason = ComRpc_Text::UnknownKind;
            break;
        }
        {
            std::lock_guard<std::mutex> guard(iLock);
            if (iHeldBytes + head.bodyLength > kMaxHeldBytes) {
                reason = ComRpc_Text::TooMuchHeld;
                break;
            }
        }
        ComRpc_Bytes body;
        // A peer that ends inside a frame has simply gone.
        if (!ReadBody(head.bodyLength, body))
            break;
        const Next next = Dispatch(head, std::move(body), job, reason);
        if (next == Next::RunHere)
            return true;
        if (next == Next::Close)
            break;
        // Work queued that no thread may come for (note 1).
        if (const int error = ThreadError(); error != 0) {
            KO_LogTask::Instance().Log(KO_LogCategory::Error, ComRpc_Text::NoThread,
                                       "error " + std::to_string(error) + ", " + iName);
            break;
        }
    }
    bool gaveWay = false;
    {
        std::lock_guard<std::mutex> guard(iLock);
        gaveWay = iGaveWay;
    }
    // A connection that gave its place way was told when it did.
    if (gaveWay)
        return false;
    if (iSource.TimedOut())
        KO_LogTask::Instance().Log(KO_LogCategory::Error,
                                   firstCallDue ? ComRpc_Text::NoFirstCall : ComRpc_Text::FrameNotWhole,
                                   std::to_string(boundMs) + " ms, " + iName);
    else if (reason != nullptr)
        KO_LogTask::Instance().Log(KO_LogCategory::Error, reason, iName);
    return false;
}

bool ComRpc_Connection::ReadBody(size_t length, ComRpc_Bytes& body)
{
    body.clear();
    while (body.size() < length) {
        const size_t have = body.size();
        const size_t step = std::min(kBodyStep, length - have);
        // Once the first step has come, the buffer takes the whole stated
        // length at once (note 3): a long body is not copied by doubling.
        if (have == kBodyStep)
            body.reserve(length);
        body.resize(have + step);
        if (!iSource.ReadExact(body.data() + have, step))
            return false;
        Heard();
    }
    return true;
}

ComRpc_Connection::Next ComRpc_Connection::Dispatch(const ComRpc_Head& head,
                                                    ComRpc_Bytes body, Job& job,
                                                    const char*& reason)
{
    switch (static_cast<ComRpc_Kind>(head.kind)) {
    case ComRpc_Kind::Call: {
        job.head = head;
        job.isCall = true;
        std::unique_lock<std::mutex> lock(iLock);
        iCalled = true;
        ++iCallsInWork;
        job.release = iNextRelease;
        auto found = iExports.find(head.target);
        if (found == iExports.end()) {
            job.refused = RPC_E_DISCONNECTED;
        } else if (head.method != kComRpcQueryInterface &&
                   (found->second.entry == nullptr || head.method < kComRpcFirstMethod ||
                    head.method >= found->second.entry->methodCount)) {
            job.refused = RPC_E_INVALIDMETHOD;
        } else {
            job.object = Com_Ptr<IUnknown>(found->second.object);
            job.entry = found->second.entry;
        }
        if (SUCCEEDED(job.refused)) {
            job.body = std::move(body);
            iHeldBytes += job.body.size();
        }
        if (HandOverReading())
            return Next::RunHere;
        lock.unlock();
        Post(std::move(job));
        job = Job{};
        return Next::Read;
    }
    case ComRpc_Kind::Reply: {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard<std::mutex> guard(iLock);
            auto found = iPending.find(head.callId);
            if (found == iPending.end()) {
                // A reply that came after its call gave up is no fault of
                // what the peer sends: the connection closes for that.
                if (!iGivenUp)
                    reason = ComRpc_Text::UnknownReply;
                return Next::Close;
            }
            pending = std::move(found->second);
            iPending.erase(found);
            pending->body = std::move(body);
            pending->answered = true;
        }
        // Woken outside the lock, which the caller takes at once.
        pending->done.notify_one();
        return Next::Read;
    }
    case ComRpc_Kind::Release: {
        Job release;
        {
            std::lock_guard<std::mutex> guard(iLock);
            auto found = iExports.find(head.target);
            // Target 1 lives as long as the connection.
            if (found == iExports.end() || head.target == kComRpcFactoryTarget)
                return Next::Read;
            Exported& exported = found->second;
            if (--exported.count > 0) {
                // Another export still holds the object.
                exported.object->Release();
                return Next::Read;
            }
            // The last one: the object may go, which another thread lets
            // happen.
            release.object = Com_Ptr<IUnknown>(exported.object);
            exported.object->Release();
            iTargetOf.erase(std::make_pair(exported.object, exported.iid));
            iExports.erase(found);
            release.release = iNextRelease++;
            iRunningReleases.insert(release.release);
        }
        Post(std::move(release));
        return Next::Read;
    }
    }
    return Next::Read;
}

bool ComRpc_Connection::HandOverReading()
{
    if (iIdle > iJobs.size()) {
        iReading = false;
        iJobReady.notify_one();
        return true;
    }
    if (iWorkers.size() < kMaxThreads && StartThread()) {
        iReading = false;
        return true;
    }
    return false;
}

bool ComRpc_Connection::StartThread()
{
    try {
        iWorkers.emplace_back([this] {
            if (Serve()) {
                // The last reference may be this one; nothing of the
                // connection is touched after it.
                std::shared_ptr<ComRpc_Connection> last = std::move(iSelf);
            }
        });
        return true;
    } catch (const std::system_error& failure) {
        iThreadError = failure.code().value();
    } catch (const std::bad_alloc&) {
        iThreadError = ENOMEM;
    }
    return false;
}

int ComRpc_Connection::ThreadError() const
{
    std::lock_guard<std::mutex> guard(iLock);
    return iThreadError;
}

void ComRpc_Connection::Post(Job job)
{
    {
        std::lock_guard<std::mutex> guard(iLock);
        if (iStopping)
            return;
        iJobs.push_back(std::move(job));
        // Every queued job has a thread of its own, up to the limit: a job
        // that waits for a later one must not hold that one up.
        if (iJobs.size() > iIdle && iWorkers.size() < kMaxThreads && StartThread())
            return;
    }
    // Woken outside the lock, which the thread takes at once.
    iJobReady.notify_one();
}

void ComRpc_Connection::Run(std::unique_lock<std::mutex>& lock, Job& job)
{
    const bool isCall = job.isCall;
    const uint64_t release = job.release;
    const size_t held = job.body.size();
    if (isCall) {
        // A call runs after the releases the peer sent before it: a client
        // that lets a group go and then removes it finds it free. Those
        // releases run on threads of their own.
        iReleaseDone.wait(lock, [&] {
            return iStopping || iRunningReleases.empty() || *iRunningReleases.begin() >= release;
        });
    }
    const bool run = isCall && !iStopping;
    lock.unlock();
    if (run) {
        ComRpc_Bytes reply = Answer(job);
        // The call's reference of its object goes before the reply: a
        // release the peer sends once it has the reply is the last.
        const ComRpc_Head head = job.head;
        job = Job{};
        SendReply(head, reply);
    }
    // A last release lets the object go here; a call dropped at the close
    // gives its reference back.
    job = Job{};
    lock.lock();
    if (isCall) {
        --iCallsInWork;
        iHeldBytes -= held;
    } else if (iRunningReleases.erase(release) > 0)
        iReleaseDone.notify_all();
}

ComRpc_Bytes ComRpc_Connection::Answer(Job& job)
{
    if (FAILED(job.refused))
        return ResultBody(job.refused);
    ComRpc_Decoder arguments(job.body.data(), job.body.size());
    ComRpc_Encoder reply;
    if (job.head.method == kComRpcQueryInterface) {
        GUID iid{};
        if (!arguments.GetGuid(iid) || !arguments.Finished())
            return ResultBody(RPC_E_SERVER_CANTUNMARSHAL_DATA);
        void* asked = nullptr;
        HRESULT hr = job.object->QueryInterface(iid, &asked);
        // An interface that cannot travel is none for the peer.
        if (SUCCEEDED(hr) && ComRpc_FindInterface(iid) == nullptr) {
            static_cast<IUnknown*>(asked)->Release();
            hr = E_NOINTERFACE;
        }
        if (FAILED(hr))
            return ResultBody(hr);
        auto* object = static_cast<IUnknown*>(asked);
        const uint32_t target = Export(object, iid);
        object->Release();
        reply.PutU32(static_cast<uint32_t>(S_OK));
        reply.PutU32(target);
        return reply.Take();
    }
    bool decoded = false;
    try {
        decoded = job.entry->stub(*this, job.object.Get(), job.head.method, arguments, reply);
    } catch (...) {
        return ResultBody(RPC_E_SERVERFAULT);
    }
    if (!decoded)
        return ResultBody(RPC_E_SERVER_CANTUNMARSHAL_DATA);
    return reply.Take();
}

void ComRpc_Connection::DropExports(IUnknown* object, IUnknown* identity)
{
    std::vector<std::pair<IUnknown*, uint32_t>> dropped;
    {
        std::lock_guard<std::mutex> guard(iLock);
        for (auto it = iExports.begin(); it != iExports.end();) {
            if (it->second.object == object || it->second.identity == identity) {
                dropped.emplace_back(it->second.object, it->second.count);
                iTargetOf.erase(std::make_pair(it->second.object, it->second.iid));
                it = iExports.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [held, count] : dropped)
        for (uint32_t i = 0; i < count; ++i)
            held->Release();
}

void ComRpc_Connection::DisconnectEverywhere(IUnknown* object)
{
    IUnknown* identity = IdentityOf(object);
    std::vector<std::shared_ptr<ComRpc_Connection>> connections;
    {
        LiveConnections& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        for (const auto& weak : live.all)
            if (auto connection = weak.lock())
                connections.push_back(std::move(connection));
    }
    for (const auto& connection : connections)
        connection->DropExports(object, identity);
}

void ComRpc_Connection::CloseEverywhere(std::chrono::milliseconds timeout)
{
    std::vector<std::shared_ptr<ComRpc_Connection>> connections;
    {
        LiveConnections& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        for (const auto& weak : live.all)
            if (auto connection = weak.lock())
                connections.push_back(std::move(connection));
    }
    for (const auto& connection : connections)
        connection->Close();
    for (const auto& connection : connections)
        connection->WaitClosedFor(timeout);
}

void ComRpc_Connection::Teardown()
{
    std::deque<Job> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(iLock);
        iOpen = false;
        iStopping = true;
        for (auto& [callId, pending] : iPending) {
            pending->disconnected = true;
            pending->answered = true;
            pending->done.notify_one();
        }
        iPending.clear();
        dropped.swap(iJobs);
        workers.swap(iWorkers);
    }
    iJobReady.notify_all();
    iReleaseDone.notify_all();
    WB_PipeShutdown(iFd);
    // Calls of the peer that have not started never will: nobody waits for
    // their replies.
    dropped.clear();
    for (std::thread& worker : workers) {
        // This thread ends on its own, once it has let the connection go.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    // Every reference the peer held goes, as if it had released it.
    std::unordered_map<uint32_t, Exported> exports;
    {
        std::lock_guard<std::mutex> guard(iLock);
        exports.swap(iExports);
        iTargetOf.clear();
    }
    for (auto& [target, exported] : exports)
        for (uint32_t i = 0; i < exported.count; ++i)
            exported.object->Release();
    {
        LiveConnections& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.all.erase(std::remove_if(live.all.begin(), live.all.end(),
                                      [this](const std::weak_ptr<ComRpc_Connection>& weak) {
                                          auto connection = weak.lock();
                                          return !connection || connection.get() == this;
                                      }),
                       live.all.end());
        if (iCounted) {
            iCounted = false;
            --live.served;
        }
    }
    {
        std::lock_guard<std::mutex> guard(iLock);
        iTornDown = true;
    }
    iTornDownChanged.notify_all();
}
