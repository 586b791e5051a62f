// WB_DuplexPipe: the link between two processes on one machine over a pair
// of named pipes, one for each direction. Every frame that arrives is posted
// to the link's owner task as a message block; the owner learns by signals
// of its own choosing when the link comes up and when it is lost. Sending
// runs on the owner's thread; receiving on the link's own answer cycle.
// The frame format is in WB_PipeFrame.h, the pipes in WB_PipeSocket.h.
#ifndef WB_DUPLEX_PIPE_H
#define WB_DUPLEX_PIPE_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "OseBaseMessage.h"
#include "TOM_String.h"
#include "WB_PipeFrame.h"
#include "WB_Thread.h"
#include "WB_ThreadQueue.h"

struct WB_PipeChannel;
class WB_PipeBacklog;

// Message blocks gathered for one WB_DuplexPipe::SendBatch: as many as fit
// in the bytes of one frame, each with its frame head.
class WB_PipeBatch
{
public:
    // The bytes `block` takes in a batch.
    static size_t Bytes(const OseBaseMessage& block) { return sizeof(WB_PipeHeader) + block.messageLength; }
    // Whether `block` fits a batch of its own.
    static bool FitsAlone(const OseBaseMessage& block) { return Bytes(block) <= WB_PIPE_BUFFER_SIZE; }
    // Whether `block` fits beside the blocks gathered (false for one that
    // does not fit a batch of its own).
    bool Fits(const OseBaseMessage& block) const { return iBytes + Bytes(block) <= WB_PIPE_BUFFER_SIZE; }
    // Appends `block`, which fits.
    void Add(WB_MsgPtr block)
    {
        iBytes += Bytes(*block);
        iBlocks.push_back(std::move(block));
    }
    bool Empty() const { return iBlocks.empty(); }
    const std::vector<WB_MsgPtr>& Blocks() const { return iBlocks; }
    // The blocks for the send; the count of bytes starts anew.
    std::vector<WB_MsgPtr>& Take()
    {
        iBytes = 0;
        return iBlocks;
    }

private:
    std::vector<WB_MsgPtr> iBlocks;
    size_t iBytes = 0;
};

class WB_DuplexPipe
{
public:
    // Link states.
    static constexpr uint32_t STATE_NEW = 0;        // never opened
    static constexpr uint32_t STATE_CLOSED = 1;     // both pipes closed
    static constexpr uint32_t STATE_WAITING = 2;    // server: pipes created, waiting for the client
    static constexpr uint32_t STATE_CONNECTED = 3;  // frames flow
    static constexpr uint32_t STATE_DESTROYING = 4; // in the destructor

    // Returned by a send while the link is not connected (nothing written).
    static constexpr int NOT_CONNECTED = -1;

    // What the link may have posted to its owner that the owner has not yet
    // taken: frames, and body bytes (a value counts as its 16-byte block).
    // At either bound the answer cycle stops reading the pipe (so the peer's
    // writes wait) until the owner has taken half of it; the frame that
    // crosses the byte bound is still posted.
    static constexpr uint32_t MAX_WAITING_FRAMES = 256;
    static constexpr uint32_t MAX_WAITING_BYTES = 4 * 1024 * 1024;

    // The longest a send waits for room in the pipe, unless the owner sets
    // a shorter bound (SetWriteLimit): a peer that takes nothing for that
    // long (stopped, or hung) is lost as one that went away, with a log
    // line (note 10 in the source).
    static constexpr uint32_t MAX_WRITE_WAIT_MS = 5000;

    WB_DuplexPipe();
    // Closes the link without reporting it as a loss and ends the answer
    // cycle before it returns: nothing is posted afterwards.
    virtual ~WB_DuplexPipe();
    WB_DuplexPipe(const WB_DuplexPipe&) = delete;
    WB_DuplexPipe& operator=(const WB_DuplexPipe&) = delete;

    // Binds the link to its owner (the receiver of every posted block) and
    // its connect and disconnect signals (0: not posted), and starts the
    // answer cycle. Called once, by the owner, before ServerCreate or
    // ClientOpen. Returns true.
    bool Attach(uint32_t ownerThreadId, uint32_t connectSignal, uint32_t disconnectSignal);

    // rilk: every programming message (kind-3 frame) received from now on is
    // posted to `threadId` (the programming task) instead of the owner; 0
    // posts them to the owner again. When that thread has no queue, the
    // frame goes to the owner. Any thread may call it.
    void SetPadtReceiver(uint32_t threadId) { iPadtReceiver.store(threadId); }

    // The link's write bound in ms, 1 to MAX_WRITE_WAIT_MS (a value out of
    // that range takes the nearest): for an owner whose own loss bound is
    // shorter than MAX_WRITE_WAIT_MS, so that no send holds it longer.
    void SetWriteLimit(uint32_t ms) { iWriteLimitMs.store(std::clamp<uint32_t>(ms, 1, MAX_WRITE_WAIT_MS)); }
    uint32_t GetWriteLimit() const { return iWriteLimitMs.load(); }

    // Server side: creates both pipes and lets the answer cycle wait for the
    // client (state 2; 3 once it has come). 0, or the system error code with
    // nothing left open (state 1). The link must be closed.
    int ServerCreate(const TOM_String& readPipeName, const TOM_String& writePipeName);

    // Client side: opens the write pipe, then the read pipe (state 3), and
    // wakes the answer cycle, which posts the connect signal. 0, or the
    // system error code (WB_ERROR_FILE_NOT_FOUND when the server has not
    // created them) with nothing left open, state 1 and nothing posted. The
    // link must be closed.
    int ClientOpen(const TOM_String& readPipeName, const TOM_String& writePipeName);

    // The send operations write one frame and return 0, NOT_CONNECTED, or the
    // system error code of a failed write (which runs the loss procedure). A
    // message handed over is freed and the caller's pointer cleared in every
    // case.
    // A message block as a kind-2 frame of messageLength bytes (16 to 65,536).
    int Send(OseBaseMessage** msg_pp);
    // A programming message as a kind-3 frame of hdlcLen bytes (at least 36;
    // the framing is in WB_PipeFrame.h). Padt is the programming message
    // head, a message block.
    template <class Padt>
    int SendPadtMsg(Padt** padtMsg_pp)
    {
        static_assert(std::is_base_of_v<OseBaseMessage, Padt> && sizeof(Padt) >= WB_PIPE_PADT_HEAD_SIZE);
        OseBaseMessage* block = padtMsg_pp ? *padtMsg_pp : nullptr;
        if (padtMsg_pp)
            *padtMsg_pp = nullptr;
        return SendPadtBlock(block);
    }
    // A bare value as a kind-1 frame; the other side posts it as a 16-byte
    // message whose event id is the value.
    int SendValue(uint32_t value);
    // A message block as a kind-2 frame whose length is the u16 at byte 26.
    // A length below 16 or beyond the block's messageLength is refused with
    // EINVAL and nothing is written.
    int SendRawMsg(OseBaseMessage** msg_pp);
    // Message blocks as kind-2 frames, as Send writes them one by one, but
    // all in one write: a burst of answers wakes the peer once, not once a
    // frame. Each block is whole and at most WB_PIPE_BUFFER_SIZE bytes.
    // 0, NOT_CONNECTED (nothing written) or the system error code of the
    // failed write (which runs the loss procedure). The blocks are freed and
    // the vector emptied in every case.
    int SendBatch(std::vector<WB_MsgPtr>& blocks);
    // The blocks gathered in `batch`, as above; the batch starts anew.
    int SendBatch(WB_PipeBatch& batch);

    // Closes the link from the owner's side. Unless it is already closed,
    // both pipes are closed and, with `notify` and a bound disconnect
    // signal, the owner gets the disconnect signal.
    void Close(bool notify);

    // Whether the peer sent anything since `sinceMs` (the timer clock,
    // WB_WinTimerManager::Now): a frame the answer cycle read since then, or
    // bytes waiting in the pipe unread. A process that stood still reads
    // the pipe only after its timers fire: what waits there was sent.
    bool HeardSince(uint64_t sinceMs);
    // When the peer was last heard so (the timer clock): now while bytes
    // wait in the pipe unread, else when the answer cycle last took a
    // frame; 0 before the first.
    uint64_t LastHeard();

    // The link state (STATE_...); 3 while connected.
    uint32_t GetState() const { return iState.load(); }
    // The thread id of the answer cycle, the sender of every block the link
    // posts (0 before Attach), so that the owner can tell them from its
    // other messages.
    uint32_t GetCycleThreadId() const { return iCycleThreadId.load(); }

private:
    int SendPadtBlock(OseBaseMessage* block);
    int SendThroughPipe(uint32_t kind, const void* data, uint32_t size);
    int WriteToPipe(const void* first, size_t firstSize, const void* second, size_t secondSize);
    int SendBlock(OseBaseMessage** msg_pp, uint32_t kind, uint32_t size);
    void ExpectClosed();
    int Install(const std::shared_ptr<WB_PipeChannel>& channel, uint32_t state);
    std::shared_ptr<WB_PipeChannel> CurrentChannel();
    bool StillServing(const std::shared_ptr<WB_PipeChannel>& channel);
    void LoseLink(const std::shared_ptr<WB_PipeChannel>& failed);
    void PostSignal(uint32_t signal);

    static void AnswerCycleEntry(void* void_p);
    void StartAnswerCycle();
    void AnswerCycle();
    void AcceptClient();
    void ServeConnection();
    bool WaitForRoom(const std::shared_ptr<WB_PipeChannel>& channel);
    bool HandleFrame(WB_PipeFrame& frame, std::vector<WB_Msg>& pending);
    void Collect(std::vector<WB_Msg>& pending, OseBaseMessage* block, uint32_t bytes);
    void HandOver(std::vector<WB_Msg>& pending);
    void Discard(std::vector<WB_Msg>& pending);

    void SetAsyncEvent();
    void WaitAndResetAsyncEvent();

    // The pipes while created or open; null while closed. Guarded by iLock,
    // which also orders every change of iState.
    std::shared_ptr<WB_PipeChannel> iChannel;
    std::mutex iLock;
    std::atomic<uint32_t> iOwnerThreadId{0};
    std::atomic<uint32_t> iPadtReceiver{0};
    std::atomic<uint32_t> iState{STATE_NEW};
    std::atomic<uint32_t> iConnectSignal{0};
    std::atomic<uint32_t> iDisconnectSignal{0};
    std::atomic<uint32_t> iWriteLimitMs{MAX_WRITE_WAIT_MS};
    // When the answer cycle last took a frame of the peer (timer clock).
    std::atomic<uint64_t> iHeardMs{0};
    // What the owner has not yet taken of the posted frames; shared with
    // their queue receipts.
    WB_PipeBacklog* iBacklog;
    // Thread id of the answer cycle: the sender of every posted block.
    std::atomic<uint32_t> iCycleThreadId{0};

    // The event that wakes the answer cycle (stays set until the cycle takes
    // it), and the cycle's start handshake.
    std::mutex iEventLock;
    std::condition_variable iEventChanged;
    bool iAsyncEvent = false;
    bool iCycleStarted = false;
    WB_ThreadHandle iAnswerCycle;
};

#endif
