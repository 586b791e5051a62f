// The duplex pipe link: opening, sending, the answer cycle and the loss
// procedure. See the notes at the end for the threads and the pipes.
#include "WB_DuplexPipe.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Program.h"
#include "WB_PipeSocket.h"
#include "WB_Process.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

// The pipes of one link. While the server waits, both descriptors listen and
// the names are owned (and removed when the channel goes); once connected
// they are the two streams. The descriptors close with the last holder of
// the channel, so a descriptor in use on the answer cycle is never reused
// under it (note 2).
struct WB_PipeChannel
{
    int readFd = -1;
    int writeFd = -1;
    int readLockFd = -1;
    int writeLockFd = -1;
    bool listening = false;
    std::string readPath; // names to remove, while they are this server's
    std::string writePath;
    std::string writeName; // the write pipe's name, for the log

    WB_PipeChannel() = default;
    WB_PipeChannel(const WB_PipeChannel&) = delete;
    WB_PipeChannel& operator=(const WB_PipeChannel&) = delete;

    ~WB_PipeChannel()
    {
        GiveUpNames();
        WB_PipeCloseFd(writeFd);
        WB_PipeCloseFd(readFd);
        WB_PipeCloseFd(writeLockFd);
        WB_PipeCloseFd(readLockFd);
    }

    // Removes the socket names, while the locks still guard them.
    void GiveUpNames()
    {
        WB_PipeUnlink(readPath);
        WB_PipeUnlink(writePath);
        readPath.clear();
        writePath.clear();
    }

    // Wakes whoever waits on the descriptors, which close with the channel,
    // and gives the names and their locks up at once: the owner may create
    // the same pipes again as soon as it learns of the loss, while the
    // answer cycle still holds this channel. Names go before the locks, so
    // a new server's sockets are never removed by this one.
    void Shutdown()
    {
        WB_PipeShutdown(writeFd);
        WB_PipeShutdown(readFd);
        GiveUpNames();
        WB_PipeCloseFd(writeLockFd);
        WB_PipeCloseFd(readLockFd);
    }
};

// What one link has posted to its owner and the owner has not yet taken.
// The answer cycle stops reading at the bound and goes on once the owner has
// taken half of it; the receipt of every posted frame counts it down. Lives
// until the link and every frame it posted have let go of it (note 8).
class WB_PipeBacklog final : public WB_QueueReceipt
{
public:
    static constexpr uint32_t kMaxFrames = WB_DuplexPipe::MAX_WAITING_FRAMES;
    static constexpr uint64_t kMaxBytes = WB_DuplexPipe::MAX_WAITING_BYTES;

    // Counts a frame of `bytes` that is about to be posted with this receipt.
    void Add(uint32_t bytes)
    {
        std::lock_guard<std::mutex> guard(iLock);
        ++iFrames;
        iBytes += bytes;
    }

    // The frames' receipt: the owner has taken one (its size rides in lParam).
    void Taken(const WB_Msg& msg) override
    {
        bool last = false;
        {
            // Notified under the lock: once it is let go, the link's side
            // may delete the backlog.
            std::lock_guard<std::mutex> guard(iLock);
            --iFrames;
            iBytes -= static_cast<uint64_t>(msg.lParam);
            if (iReaderWaiting && Resumable())
                iRoom.notify_all();
            last = iReleased && iFrames == 0;
        }
        if (last)
            delete this;
    }

    bool Full()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return Full(iFrames, iBytes);
    }

    uint64_t Nudges()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iNudges;
    }

    // Wakes a waiting reader, so that it looks at the link again.
    void Nudge()
    {
        std::lock_guard<std::mutex> guard(iLock);
        ++iNudges;
        iRoom.notify_all();
    }

    // True when another frame may be read; false when nudged since `seen`.
    bool WaitForRoom(uint64_t seen)
    {
        std::unique_lock<std::mutex> lock(iLock);
        if (!Full(iFrames, iBytes))
            return true;
        iReaderWaiting = true;
        iRoom.wait(lock, [&] { return Resumable() || iNudges != seen; });
        iReaderWaiting = false;
        return !Full(iFrames, iBytes);
    }

    // The link lets go; the last frame's receipt deletes what is left.
    void Release()
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(iLock);
            iReleased = true;
            last = iFrames == 0;
        }
        if (last)
            delete this;
    }

private:
    static bool Full(uint32_t frames, uint64_t bytes) { return frames >= kMaxFrames || bytes >= kMaxBytes; }
    bool Resumable() const { return iFrames <= kMaxFrames / 2 && iBytes <= kMaxBytes / 2; }

    std::mutex iLock;
    std::condition_variable iRoom;
    uint32_t iFrames = 0;
    uint64_t iBytes = 0;
    uint64_t iNudges = 0;
    bool iReaderWaiting = false;
    bool iReleased = false;
};

namespace {

// The answer cycle's thread name, as process listings show it.
const char kAnswerCycleThreadName[] = "KoPipeCycle";
// Answer cycle stack, raised by WB_CreateThread to what the runtime needs.
constexpr uint32_t kAnswerCycleStack = 8192;
// Windows-scale priority of rilk's answer cycles.
constexpr int32_t kRilkCyclePriority = 15;
// Most frames the answer cycle collects before it posts them to the owner.
constexpr size_t kHandOverFrames = 64;
// Errors chosen by the link itself.
constexpr int kErrorBadLength = EINVAL;
constexpr int kErrorTooLong = EMSGSIZE;

void LogError(const std::string& text, const std::string& detail)
{
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text, detail);
}

// The socket paths of a link's two pipe names; 0, or the error of the
// first name that is not valid.
int PipePaths(const TOM_String& readPipeName, const TOM_String& writePipeName,
              std::string& readPath, std::string& writePath)
{
    int error = WB_PipePath(readPipeName.toLatin1().toStdString(), readPath);
    return error ? error : WB_PipePath(writePipeName.toLatin1().toStdString(), writePath);
}

// Frame bodies of up to 64 KiB become message blocks that one thread
// allocates and another frees, at a high rate. The heap's defaults hand such
// memory back to the system after each free and fault it in again for the
// next block; keep it in the process instead (note 7).
void KeepMessageMemory()
{
    static std::once_flag once;
    std::call_once(once, [] { WB_KeepFreedMemory(1024 * 1024, 16 * 1024 * 1024); });
}

// A broken frame head from the peer, named by its two words.
void LogBrokenHead(const char* text, const WB_PipeHeader& header)
{
    LogError(text, "kind " + std::to_string(header.kind) + ", size " + std::to_string(header.size));
}

} // namespace

WB_DuplexPipe::WB_DuplexPipe() : iBacklog(new WB_PipeBacklog)
{
    KeepMessageMemory();
}

WB_DuplexPipe::~WB_DuplexPipe()
{
    // Destruction is not a loss: nothing is posted from here on.
    iConnectSignal.store(0);
    iDisconnectSignal.store(0);
    std::shared_ptr<WB_PipeChannel> taken;
    {
        std::lock_guard<std::mutex> guard(iLock);
        iState.store(STATE_DESTROYING);
        taken = std::move(iChannel);
    }
    if (taken)
        taken->Shutdown();
    iBacklog->Nudge();
    SetAsyncEvent();
    iAnswerCycle.Wait();
    iBacklog->Release();
}

bool WB_DuplexPipe::Attach(uint32_t ownerThreadId, uint32_t connectSignal, uint32_t disconnectSignal)
{
    // A link has one owner and one answer cycle.
    KO_ASSERT(!iAnswerCycle, 1);
    iOwnerThreadId.store(ownerThreadId);
    iConnectSignal.store(connectSignal);
    iDisconnectSignal.store(disconnectSignal);
    StartAnswerCycle();
    return true;
}

int WB_DuplexPipe::ServerCreate(const TOM_String& readPipeName, const TOM_String& writePipeName)
{
    ExpectClosed();
    auto channel = std::make_shared<WB_PipeChannel>();
    channel->listening = true;
    std::string readPath;
    std::string writePath;
    channel->writeName = writePipeName.toLatin1().toStdString();
    int error = PipePaths(readPipeName, writePipeName, readPath, writePath);
    if (!error)
        error = WB_PipeListen(writePath, channel->writeLockFd, channel->writeFd);
    if (!error) {
        channel->writePath = writePath;
        error = WB_PipeListen(readPath, channel->readLockFd, channel->readFd);
    }
    if (!error)
        channel->readPath = readPath;
    return Install(error ? nullptr : channel, error ? error : STATE_WAITING);
}

int WB_DuplexPipe::ClientOpen(const TOM_String& readPipeName, const TOM_String& writePipeName)
{
    ExpectClosed();
    auto channel = std::make_shared<WB_PipeChannel>();
    std::string readPath;
    std::string writePath;
    channel->writeName = writePipeName.toLatin1().toStdString();
    int error = PipePaths(readPipeName, writePipeName, readPath, writePath);
    // Both connects within one bound: the connect limit, or the owner's
    // shorter write bound (a link whose loss bound is shorter than the
    // connect limit must not sit longer in its open).
    const int limit = std::min<int>(WB_PIPE_CONNECT_LIMIT_MS, static_cast<int>(iWriteLimitMs.load()));
    const auto start = std::chrono::steady_clock::now();
    if (!error)
        error = WB_PipeConnect(writePath, channel->writeFd, limit);
    if (!error) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        error = WB_PipeConnect(readPath, channel->readFd, limit - static_cast<int>(spent.count()));
    }
    return Install(error ? nullptr : channel, error ? error : STATE_CONNECTED);
}

// Opening a link whose pipes are still open is a fault of the owner. Only
// the owner opens pipes; the answer cycle may only close them meanwhile.
void WB_DuplexPipe::ExpectClosed()
{
    std::lock_guard<std::mutex> guard(iLock);
    KO_ASSERT_AS(!iChannel || iChannel->writeFd < 0, "iWritePipeHandle==(HANDLE)-1", 1);
    KO_ASSERT_AS(!iChannel || iChannel->readFd < 0, "iReadPipeHandle==(HANDLE)-1", 1);
}

// Makes `channel` the link's pipes in `state` and wakes the answer cycle;
// without a channel `state` is the error of the failed open, and the link is
// closed. Returns 0 or that error.
int WB_DuplexPipe::Install(const std::shared_ptr<WB_PipeChannel>& channel, uint32_t state)
{
    {
        std::lock_guard<std::mutex> guard(iLock);
        iChannel = channel;
        iState.store(channel ? state : STATE_CLOSED);
    }
    if (!channel)
        return static_cast<int>(state);
    SetAsyncEvent();
    return 0;
}

int WB_DuplexPipe::Send(OseBaseMessage** msg_pp)
{
    KO_ASSERT(msg_pp, 1);
    KO_ASSERT(*msg_pp, 1);
    KO_ASSERT((*msg_pp)->messageLength >= sizeof(OseBaseMessage), 1);
    return SendBlock(msg_pp, WB_PIPE_KIND_MESSAGE, (*msg_pp)->messageLength);
}

int WB_DuplexPipe::SendPadtBlock(OseBaseMessage* block)
{
    // The caller hands over a whole programming message.
    KO_ASSERT(block, 1);
    uint16_t length = 0;
    std::memcpy(&length, reinterpret_cast<const uint8_t*>(block) + WB_PIPE_PADT_LEN_OFFSET, sizeof length);
    KO_ASSERT(length >= WB_PIPE_PADT_HEAD_SIZE, 1);
    return SendBlock(&block, WB_PIPE_KIND_PADT, length);
}

int WB_DuplexPipe::SendValue(uint32_t value)
{
    return SendThroughPipe(WB_PIPE_KIND_VALUE, &value, sizeof value);
}

int WB_DuplexPipe::SendRawMsg(OseBaseMessage** msg_pp)
{
    if (!msg_pp || !*msg_pp)
        return kErrorBadLength;
    WB_MsgPtr block(*msg_pp);
    *msg_pp = nullptr;
    uint16_t length = 0;
    if (block->messageLength >= WB_PIPE_PADT_LEN_OFFSET + sizeof length)
        std::memcpy(&length, reinterpret_cast<const uint8_t*>(block.get()) + WB_PIPE_PADT_LEN_OFFSET,
                    sizeof length);
    if (length < sizeof(OseBaseMessage) || length > block->messageLength) {
        LogError("Raw message with a wrong length not sent,",
                 "length " + std::to_string(length) + ", block " +
                     std::to_string(block->messageLength));
        return kErrorBadLength;
    }
    OseBaseMessage* raw = block.release();
    return SendBlock(&raw, WB_PIPE_KIND_MESSAGE, length);
}

int WB_DuplexPipe::SendBlock(OseBaseMessage** msg_pp, uint32_t kind, uint32_t size)
{
    WB_MsgPtr block(*msg_pp);
    *msg_pp = nullptr;
    return SendThroughPipe(kind, block.get(), size);
}

int WB_DuplexPipe::SendThroughPipe(uint32_t kind, const void* data, uint32_t size)
{
    if (iState.load() != STATE_CONNECTED)
        return NOT_CONNECTED;
    // The other side stops on a larger frame, so it never leaves.
    if (size > WB_PIPE_BUFFER_SIZE) {
        LogError("Pipe frame above 65536 bytes not sent,", "size " + std::to_string(size));
        return kErrorTooLong;
    }
    WB_PipeHeader header;
    header.kind = kind;
    header.size = size;
    return WriteToPipe(&header, sizeof header, data, size);
}

int WB_DuplexPipe::SendBatch(std::vector<WB_MsgPtr>& blocks)
{
    std::vector<WB_MsgPtr> taken;
    taken.swap(blocks);
    if (iState.load() != STATE_CONNECTED)
        return NOT_CONNECTED;
    size_t total = 0;
    for (const WB_MsgPtr& block : taken) {
        // The caller hands over whole blocks that fit a frame.
        KO_ASSERT(block && block->messageLength >= sizeof(OseBaseMessage) &&
                      block->messageLength <= WB_PIPE_BUFFER_SIZE,
                  1);
        total += sizeof(WB_PipeHeader) + block->messageLength;
    }
    std::vector<uint8_t> bytes(total);
    uint8_t* at = bytes.data();
    for (const WB_MsgPtr& block : taken) {
        const WB_PipeHeader header{WB_PIPE_KIND_MESSAGE, block->messageLength};
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + sizeof header, block.get(), block->messageLength);
        at += sizeof header + block->messageLength;
    }
    return WriteToPipe(bytes.data(), bytes.size(), nullptr, 0);
}

int WB_DuplexPipe::SendBatch(WB_PipeBatch& batch)
{
    return SendBatch(batch.Take());
}

int WB_DuplexPipe::WriteToPipe(const void* first, size_t firstSize, const void* second, size_t secondSize)
{
    std::shared_ptr<WB_PipeChannel> channel = CurrentChannel();
    if (!channel || channel->listening)
        return NOT_CONNECTED;
    // A peer that takes nothing must not hold its owner (note 10).
    const uint32_t limit = iWriteLimitMs.load();
    int error = WB_PipeWriteBytes(channel->writeFd, first, firstSize, second, secondSize,
                                  std::chrono::milliseconds(limit));
    if (error == ETIMEDOUT)
        LogError("Pipe write not done within " + std::to_string(limit) + " ms, link closed,",
                 channel->writeName);
    if (error)
        LoseLink(channel);
    return error;
}

void WB_DuplexPipe::Close(bool notify)
{
    std::shared_ptr<WB_PipeChannel> taken;
    {
        std::lock_guard<std::mutex> guard(iLock);
        uint32_t state = iState.load();
        if (state == STATE_CLOSED || state == STATE_DESTROYING)
            return;
        iState.store(STATE_CLOSED);
        taken = std::move(iChannel);
    }
    if (taken)
        taken->Shutdown();
    iBacklog->Nudge();
    if (notify)
        PostSignal(iDisconnectSignal.load());
}

std::shared_ptr<WB_PipeChannel> WB_DuplexPipe::CurrentChannel()
{
    std::lock_guard<std::mutex> guard(iLock);
    return iChannel;
}

bool WB_DuplexPipe::StillServing(const std::shared_ptr<WB_PipeChannel>& channel)
{
    std::lock_guard<std::mutex> guard(iLock);
    return iState.load() == STATE_CONNECTED && iChannel == channel;
}

// The loss procedure: the first failure seen on the link's current pipes
// closes them and reports the loss; any later one, or one on pipes the link
// has already left, does nothing (note 3).
void WB_DuplexPipe::LoseLink(const std::shared_ptr<WB_PipeChannel>& failed)
{
    std::shared_ptr<WB_PipeChannel> taken;
    {
        std::lock_guard<std::mutex> guard(iLock);
        uint32_t state = iState.load();
        if (!failed || iChannel != failed || state == STATE_CLOSED || state == STATE_DESTROYING)
            return;
        iState.store(STATE_CLOSED);
        taken = std::move(iChannel);
    }
    taken->Shutdown();
    iBacklog->Nudge();
    PostSignal(iDisconnectSignal.load());
}

void WB_DuplexPipe::PostSignal(uint32_t signal)
{
    if (signal == 0)
        return;
    OseBaseMessage* block = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
    block->sender = iCycleThreadId.load();
    block->receiver = iOwnerThreadId.load();
    // An owner whose thread has ended gets no signal (see HandOver).
    if (!WB_PostThreadMessage(block->receiver, WB_WM_MESSAGE, reinterpret_cast<uintptr_t>(block), 0))
        Sys::FreeMsg(&block);
}

void WB_DuplexPipe::SetAsyncEvent()
{
    {
        std::lock_guard<std::mutex> guard(iEventLock);
        iAsyncEvent = true;
    }
    iEventChanged.notify_all();
}

void WB_DuplexPipe::WaitAndResetAsyncEvent()
{
    std::unique_lock<std::mutex> lock(iEventLock);
    iEventChanged.wait(lock, [this] { return iAsyncEvent; });
    iAsyncEvent = false;
}

void WB_DuplexPipe::StartAnswerCycle()
{
    iAnswerCycle = WB_CreateThread(kAnswerCycleStack, &WB_DuplexPipe::AnswerCycleEntry, this);
    // Without its answer cycle the link cannot receive.
    KO_ASSERT_AS(iAnswerCycle, "ret", 1);
    std::unique_lock<std::mutex> lock(iEventLock);
    iEventChanged.wait(lock, [this] { return iCycleStarted; });
}

void WB_DuplexPipe::AnswerCycleEntry(void* void_p)
{
    // The cycle is always started for a link.
    KO_ASSERT(void_p, 1);
    WB_SetCurrentThreadName(kAnswerCycleThreadName);
    static_cast<WB_DuplexPipe*>(void_p)->AnswerCycle();
}

void WB_DuplexPipe::AnswerCycle()
{
    // rilk reads its links ahead of its other work (note 4).
    if (KoIsRilk() && !WB_SetCurrentThreadPriority(kRilkCyclePriority))
        KO_LogTask::Instance().Log(KO_LogCategory::Info,
                                   "Pipe answer cycle runs at normal priority:",
                                   "raising it was refused");
    iCycleThreadId.store(Sys::CurrentThreadId());
    {
        std::lock_guard<std::mutex> guard(iEventLock);
        iCycleStarted = true;
    }
    iEventChanged.notify_all();

    for (;;) {
        WaitAndResetAsyncEvent();
        uint32_t state = iState.load();
        if (state == STATE_DESTROYING)
            return;
        if (state == STATE_WAITING)
            AcceptClient();
        if (iState.load() == STATE_CONNECTED)
            ServeConnection();
    }
}

// Waits for the client on both pipes of a server; the link is connected
// once both have been taken.
void WB_DuplexPipe::AcceptClient()
{
    std::shared_ptr<WB_PipeChannel> listening = CurrentChannel();
    if (!listening || !listening->listening)
        return;
    auto connected = std::make_shared<WB_PipeChannel>();
    // The client opens its write pipe (our read pipe) first.
    int error = WB_PipeAccept(listening->readFd, connected->readFd);
    if (!error)
        error = WB_PipeAccept(listening->writeFd, connected->writeFd);
    if (error) {
        // Closing or destroying the link ends the wait as well; that is no loss.
        LoseLink(listening);
        return;
    }
    std::lock_guard<std::mutex> guard(iLock);
    if (iChannel != listening || iState.load() != STATE_WAITING)
        return;
    // The names go now, so that a second client finds no pipe; the locks
    // stay held for as long as the connection lasts.
    listening->GiveUpNames();
    connected->writeName = listening->writeName;
    std::swap(connected->readLockFd, listening->readLockFd);
    std::swap(connected->writeLockFd, listening->writeLockFd);
    iChannel = connected;
    iState.store(STATE_CONNECTED);
}

void WB_DuplexPipe::ServeConnection()
{
    std::shared_ptr<WB_PipeChannel> channel = CurrentChannel();
    if (!channel || channel->listening)
        return;
    PostSignal(iConnectSignal.load());
    WB_PipeSocketSource source(channel->readFd);
    std::vector<WB_Msg> pending;
    pending.reserve(kHandOverFrames);
    for (;;) {
        // What has been read goes to the owner before the cycle waits, for
        // the peer or for the owner (note 9).
        if (!pending.empty() &&
            (pending.size() >= kHandOverFrames || iBacklog->Full() || !source.Ready()))
            HandOver(pending);
        if (!WaitForRoom(channel))
            break;
        // Heard from the moment bytes wait in the pipe, before the read
        // takes them out of it: a look at LastHeard between the two would
        // otherwise find neither the bytes nor their time (note 11).
        if (!source.Ready()) {
            (void)WB_PipePending(channel->readFd, -1);
            iHeardMs.store(WB_WinTimerManager::Now());
        }
        WB_PipeFrame frame = WB_ReadPipeFrame(source);
        if (!HandleFrame(frame, pending)) {
            HandOver(pending);
            LoseLink(channel);
        }
    }
    // Frames read before the owner closed the link are still its own; a link
    // being destroyed posts nothing.
    if (iState.load() == STATE_DESTROYING)
        Discard(pending);
    else
        HandOver(pending);
}

// Back-pressure: while the owner has too much of this link waiting, the
// cycle reads nothing, so the peer's writes wait in the pipe. True when the
// next frame may be read, false when the link no longer serves `channel`.
bool WB_DuplexPipe::WaitForRoom(const std::shared_ptr<WB_PipeChannel>& channel)
{
    for (;;) {
        uint64_t seen = iBacklog->Nudges();
        if (!StillServing(channel))
            return false;
        if (iBacklog->WaitForRoom(seen))
            return true;
    }
}

// Takes a received block for the owner, counted from now until the owner
// has taken it.
void WB_DuplexPipe::Collect(std::vector<WB_Msg>& pending, OseBaseMessage* block, uint32_t bytes)
{
    iHeardMs.store(WB_WinTimerManager::Now());
    block->receiver = iOwnerThreadId.load();
    block->sender = iCycleThreadId.load();
    iBacklog->Add(bytes);
    pending.push_back(WB_Msg{WB_WM_MESSAGE, reinterpret_cast<uintptr_t>(block),
                             static_cast<intptr_t>(bytes)});
}

bool WB_DuplexPipe::HeardSince(uint64_t sinceMs)
{
    return iHeardMs.load() >= sinceMs || LastHeard() >= sinceMs;
}

uint64_t WB_DuplexPipe::LastHeard()
{
    const std::shared_ptr<WB_PipeChannel> channel = CurrentChannel();
    if (channel && channel->readFd >= 0 && WB_PipePending(channel->readFd, 0))
        return WB_WinTimerManager::Now();
    return iHeardMs.load();
}

// Posts the collected blocks to the owner in one go.
void WB_DuplexPipe::HandOver(std::vector<WB_Msg>& pending)
{
    if (pending.empty())
        return;
    // A task's thread ends before the task, and with it the link, is
    // destroyed; what the peer sent meanwhile has nobody to take it.
    if (!WB_PostThreadMessages(iOwnerThreadId.load(), pending.data(), pending.size(), iBacklog)) {
        Discard(pending);
        return;
    }
    pending.clear();
}

// Frees collected blocks that will not be posted; they count as taken.
void WB_DuplexPipe::Discard(std::vector<WB_Msg>& pending)
{
    for (const WB_Msg& msg : pending) {
        iBacklog->Taken(msg);
        auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        Sys::FreeMsg(&block);
    }
    pending.clear();
}

// Takes a received frame for the owner; false when the link is broken.
bool WB_DuplexPipe::HandleFrame(WB_PipeFrame& frame, std::vector<WB_Msg>& pending)
{
    switch (frame.status) {
    case WB_PipeFrameStatus::Message: {
        // A value frame is posted as a 16-byte block.
        const uint32_t bytes = std::max<uint32_t>(frame.header.size, sizeof(OseBaseMessage));
        const uint32_t padtReceiver = iPadtReceiver.load();
        if (frame.header.kind == WB_PIPE_KIND_PADT && padtReceiver != 0) {
            // A programming message goes to its own task at once, counted in
            // the same backlog until that task has taken it.
            OseBaseMessage* block = frame.block.release();
            block->receiver = padtReceiver;
            block->sender = iCycleThreadId.load();
            iBacklog->Add(bytes);
            const WB_Msg msg{WB_WM_MESSAGE, reinterpret_cast<uintptr_t>(block),
                             static_cast<intptr_t>(bytes)};
            if (WB_PostThreadMessages(padtReceiver, &msg, 1, iBacklog))
                return true;
            iBacklog->Taken(msg);
            Collect(pending, block, bytes);
            return true;
        }
        Collect(pending, frame.block.release(), bytes);
        return true;
    }
    case WB_PipeFrameStatus::Oversized:
        // The peer broke the wire format: the link is lost, the process
        // goes on (note 5).
        LogBrokenHead("Pipe frame head above 65536 bytes, link closed,", frame.header);
        return false;
    case WB_PipeFrameStatus::BadValueSize:
        LogBrokenHead("Pipe value frame not of 4 bytes, link closed,", frame.header);
        return false;
    case WB_PipeFrameStatus::Malformed:
        LogBrokenHead("Malformed pipe frame, link closed,", frame.header);
        return false;
    case WB_PipeFrameStatus::Lost:
        return false;
    }
    return false;
}

// Notes
// 1. Two threads use a link: the owner's task thread (opening, sending,
//    Close, destruction) and the answer cycle (waiting for the client,
//    reading). The cycle sleeps on the async event until an open or the
//    destructor wakes it; it then serves the link until the link leaves the
//    connected state or changes its pipes, and goes back to sleep.
// 2. The pipes are one shared channel object. Closing takes it out of the
//    link and shuts the sockets down, which wakes the cycle from a blocking
//    read or accept; the descriptors close only when the cycle has let go of
//    its copy as well, so a descriptor number never changes meaning while a
//    thread still reads from it.
// 3. Every change of the state word happens under the link's lock, and the
//    loss procedure acts only on the channel that failed while it is still
//    the link's own. So one loss is reported once, however the two threads
//    meet, and a failure on old pipes never closes pipes opened after them.
// 4. rilk's answer cycles ask for a high priority. Without the privilege the
//    request is refused; the refusal is logged and the cycle runs on.
// 5. A head that claims more than 65,536 bytes, a value frame whose body is
//    not 4 bytes, an unknown kind or a message body shorter than its head
//    mean that the peer does not speak the link's format, or is not the
//    program it should be. Any process that can reach the pipe can send
//    such bytes, so they never stop this one: the link is lost as after a
//    failed read (one disconnect signal, pipes closed, the owner may open
//    it again), with a log line that names the head. The size is compared
//    unsigned, and nothing is allocated before the check.
// 6. The destructor clears both signals, closes the pipes, wakes the cycle
//    and waits for its end, so the link is never used after it is gone.
// 7. With the heap's default thresholds, freeing a 64 KiB block on the task
//    thread trims the heap top and the reading thread's next block faults
//    its pages in again; that cost about a fifth of the link's throughput
//    for large frames. The first link of a process raises the trim and map
//    thresholds once, so freed blocks are reused from the heap.
// 8. Each frame posted to the owner carries the link's backlog as its queue
//    receipt (WB_ThreadQueue.h), so the link knows what the owner has not
//    yet taken: at most 256 frames or 4 MiB of bodies (and the one frame
//    that crosses the mark). Then the cycle stops reading until the owner
//    has taken half of it: a peer that writes faster than the owner works
//    fills the pipe and waits in its writes; nothing is dropped, and the
//    memory a link holds stays bounded. Resuming at half the bound wakes the
//    cycle once per batch of frames, not once per frame; a bound of a few
//    large frames would make the cycle and the owner wait for each other
//    all the time, at a quarter of the throughput. The backlog outlives the
//    link while frames it counted are still queued. A link that waits so
//    stops seeing its peer's loss until it reads again; the owner's own
//    sends still see it. Two owners that both send more than the other's
//    bound and pipe can hold, each without taking what it is sent, wait for
//    each other; the programs' traffic (requests and their answers) stays
//    far below that.
// 9. Handing a frame to the owner's queue costs little, but waking an owner
//    that waits costs a thread switch, more than reading a small frame. So
//    the cycle collects the frames that are already there (the socket
//    source reads what has arrived, note 3 in WB_PipeSocket.cpp) and posts
//    them together, with at most one wake-up: before it would wait for the
//    peer, before it waits for the owner (at the backlog's bound), and at
//    least every 64 frames. A frame is never held back while the cycle
//    waits, so a lone frame is handed over as soon as it is read. Collected
//    frames count in the backlog at once.
// 10. A send waits for room in the pipe at most MAX_WRITE_WAIT_MS (or the
//     shorter bound its owner set, SetWriteLimit) for its whole frame. A peer that reads normally frees room within moments; a
//     peer that was stopped, or hangs, would otherwise hold its owner's task
//     for ever (and with it whatever that task serves). So when the bound
//     passes the link is lost as after a failed write, with one Error line
//     naming the write pipe and the bound: the owner gets its disconnect
//     signal once and reacts as to a peer that went away (vantor's channel
//     reconnects, rilk ends in order, the twin link opens anew). Part of the
//     frame may have gone, so the peer finds the stream cut and loses the
//     link too. The bound is far above what back-pressure costs: the peer's
//     answer cycle resumes reading once its owner has taken half of its
//     backlog (note 8), and one frame needs at most 64 KiB of room. A
//     batch (SendBatch) is one write and has the bound as a whole; its
//     owner keeps it about as small as a frame. An owner that counts its
//     peer lost sooner (the twin link, after 1 s without an
//     acknowledgement) sets its own bound, at most its loss bound, so that
//     a send never holds it past the moment it would have given up.
// 11. What was heard of the peer (LastHeard, HeardSince) is its bytes waiting
//    in the pipe, else the time of the last frame the cycle took. Between
//    the read that takes a frame's bytes out of the pipe and the frame's
//    hand-over there was neither: a watch that looked then (a stalled
//    watcher whose clock moved on meanwhile) took a peer that had just sent
//    for silent. The cycle notes the time as soon as bytes wait, before its
//    read takes them.
