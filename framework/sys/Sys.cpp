// Sending and receiving message blocks, the block allocator, the counter time
// base and task look-up. See note 1 for how socket readiness becomes messages.
#include "Sys.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "Sys_SourceLog.h"
#include "WB_NetSocket.h"
#include "TOS_Task.h"
#include "WB_Clock.h"
#include "WB_SocketNotify.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

KO_INIT_GLOBAL_DATA

namespace {

// Blocks left in the queue of an ended thread are freed with it.
void DiscardQueued(const WB_Msg& msg)
{
    if (msg.message == WB_WM_MESSAGE) {
        auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        Sys::FreeMsg(&block);
    }
}

[[maybe_unused]] const bool gDiscardInstalled = (WB_SetDiscardHandler(&DiscardQueued), true);

// A datagram that the receive path drops (note 2) is counted under its
// source in the receiving thread's account, and logged at most once a
// minute per source.
void LogDropped(const char* text, long length, const WB_SocketSource& from)
{
    thread_local Sys_SourceLog tDropped;
    tDropped.Drop(from, text, "length " + std::to_string(length));
}

// Where a block came from (note 3). It lies in the same allocation just
// before the block, so it goes wherever the block is sent and goes with the
// block when it is freed; the block's bytes stay what arrived.
struct alignas(std::max_align_t) Origin
{
    enum Kind : uint8_t
    {
        None,     // made by a task, or read from a pipe
        Datagram, // read from a socket: `from` is its source
        Own,      // a frame the process made in the form of a received one
    };
    WB_SocketSource from;
    Kind kind;
};
// The block behind it keeps the alignment of any allocation.
static_assert(sizeof(Origin) % alignof(std::max_align_t) == 0, "the origin keeps the block aligned");

Origin& OriginOf(OseBaseMessage* block)
{
    return *(reinterpret_cast<Origin*>(block) - 1);
}

const Origin& OriginOf(const OseBaseMessage* block)
{
    return *(reinterpret_cast<const Origin*>(block) - 1);
}

// A block of `size` bytes (at least the head), zeroed when asked, behind an
// origin that says it came from no socket.
OseBaseMessage* AllocBlock(uint32_t size, bool zeroed)
{
    if (size < sizeof(OseBaseMessage))
        size = sizeof(OseBaseMessage);
    void* memory = zeroed ? std::calloc(1, sizeof(Origin) + size) : std::malloc(sizeof(Origin) + size);
    // Out of memory leaves the program unable to work.
    KO_ASSERT(memory, 1);
    auto* origin = new (memory) Origin{{}, Origin::None};
    return reinterpret_cast<OseBaseMessage*>(origin + 1);
}

bool Selected(const uint32_t* selection, uint32_t sigNo)
{
    if (!selection || selection[0] == 0)
        return true;
    for (uint32_t i = 1; i <= selection[0]; ++i) {
        if (selection[i] == sigNo)
            return true;
    }
    return false;
}

// A tolerated socket error drops the block and the receive goes on; any
// other stops the process with the error as exit code.
void CheckSocketError(int error)
{
    if (error != WB_WSAEWOULDBLOCK && error != WB_WSAECONNRESET)
        SysExitProcess(error);
}

// Wrapped delivery: the datagram from byte 4 of a new block, signal 32250.
OseBaseMessage* ReceiveWrapped(const WB_Msg& notification, WB_SocketSource& from)
{
    WB_SocketHandle socket(static_cast<int>(notification.wParam));
    // The notification names the socket it was registered for.
    KO_ASSERT(socket, 1);
    OseBaseMessage* block = Sys::AllocMsg(SysSig::NetWrappedBlock, 0);
    int error = 0;
    long length = WB_SocketRecv(socket.Fd(), notification.lParam,
                                reinterpret_cast<uint8_t*>(block) + 4, SysSig::NetMaxDatagram,
                                error, &from);
    if (length > static_cast<long>(SysSig::NetMaxDatagram)) {
        LogDropped("Datagram longer than 1096 bytes dropped,", length, from);
        length = 0;
    }
    if (length <= 0) {
        Sys::FreeMsg(&block);
        if (length < 0)
            CheckSocketError(error);
        return nullptr;
    }
    block->sig_no = SysSig::NetDatagram;
    block->messageLength = static_cast<uint32_t>(length) + 4;
    OriginOf(block) = Origin{from, Origin::Datagram};
    return block;
}

// Direct delivery: the datagram is a whole message block with its own head.
OseBaseMessage* ReceiveDirect(const WB_Msg& notification, WB_SocketSource& from)
{
    WB_SocketHandle socket(static_cast<int>(notification.wParam));
    KO_ASSERT(socket, 1);
    OseBaseMessage* block = Sys::AllocMsg(SysSig::NetMaxDatagram, 0);
    int error = 0;
    long length = WB_SocketRecv(socket.Fd(), notification.lParam, block, SysSig::NetMaxDatagram,
                                error, &from);
    if (length < 0) {
        Sys::FreeMsg(&block);
        CheckSocketError(error);
        return nullptr;
    }
    // Outside bytes: a message must hold its head, fit what arrived and
    // claim no more than arrived.
    const char* fault = nullptr;
    if (length > static_cast<long>(SysSig::NetMaxDatagram))
        fault = "Datagram longer than 1096 bytes dropped,";
    else if (length < static_cast<long>(sizeof(OseBaseMessage)))
        fault = "Datagram shorter than a message head dropped,";
    else if (block->messageLength < sizeof(OseBaseMessage) ||
             block->messageLength > static_cast<uint32_t>(length))
        fault = "Datagram with a wrong message length dropped,";
    if (fault) {
        LogDropped(fault, length, from);
        Sys::FreeMsg(&block);
        return nullptr;
    }
    OriginOf(block) = Origin{from, Origin::Datagram};
    return block;
}

} // namespace

int Sys::Send(OseBaseMessage** msg, uint32_t sender, uint32_t receiver)
{
    // The caller passes its owner pointer, and it must hold a block.
    KO_ASSERT(msg, 1);
    KO_ASSERT(*msg, 1);
    OseBaseMessage* block = *msg;
    block->receiver = receiver;
    block->sender = sender;
    *msg = nullptr;
    if (!WB_PostThreadMessage(receiver, WB_WM_MESSAGE, reinterpret_cast<uintptr_t>(block), 0)) {
        // The receiver has no queue: a message to a task that does not run.
        // The block stays with the stopping process.
        KO_ASSERT(0, 0);
    }
    return 1;
}

namespace {

// A block taken from the queue.
struct Received
{
    OseBaseMessage* block = nullptr;
};

// Messages that a deferring receive set aside, oldest first; they are the
// thread's next messages. Freed with the thread.
struct DeferredList
{
    std::deque<Received> entries;
    ~DeferredList()
    {
        for (Received& entry : entries)
            Sys::FreeMsg(&entry.block);
    }
};

thread_local DeferredList tDeferred;

// The next entry of the calling thread's queue; its block is null for a
// queue entry that gives no block (a dropped datagram, an unknown
// notification).
Received NextQueued()
{
    WB_Msg msg;
    WB_GetMessage(msg, WB_WM_TIMER, WB_WM_SOCKET_DIRECT);
    Received next;
    WB_SocketSource from;
    switch (msg.message) {
    case WB_WM_MESSAGE:
        next.block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        break;
    case WB_WM_TIMER:
        next.block = Sys::AllocMsg(sizeof(OseBaseMessage), static_cast<uint32_t>(msg.wParam));
        break;
    case WB_WM_SOCKET_WRAPPED:
        next.block = ReceiveWrapped(msg, from);
        break;
    case WB_WM_SOCKET_DIRECT:
        next.block = ReceiveDirect(msg, from);
        break;
    default:
        break; // anything else in the range is ignored
    }
    return next;
}

OseBaseMessage* HandOut(const Received& entry)
{
    if (TOS_Task* task = TOS_Task::GetCurrentTask())
        task->WaitWhileSuspended();
    return entry.block;
}

} // namespace

OseBaseMessage* Sys::Receive(const uint32_t* selection)
{
    // Set-aside messages come first, as if they had just arrived.
    while (!tDeferred.entries.empty()) {
        Received entry = tDeferred.entries.front();
        tDeferred.entries.pop_front();
        if (Selected(selection, entry.block->sig_no))
            return HandOut(entry);
        FreeMsg(&entry.block);
    }
    for (;;) {
        Received entry = NextQueued();
        if (!entry.block)
            continue;
        if (!Selected(selection, entry.block->sig_no)) {
            FreeMsg(&entry.block);
            continue;
        }
        return HandOut(entry);
    }
}

OseBaseMessage* Sys::ReceiveDeferring(const uint32_t* selection)
{
    for (auto it = tDeferred.entries.begin(); it != tDeferred.entries.end(); ++it) {
        if (Selected(selection, it->block->sig_no)) {
            Received entry = *it;
            tDeferred.entries.erase(it);
            return HandOut(entry);
        }
    }
    for (;;) {
        Received entry = NextQueued();
        if (!entry.block)
            continue;
        if (!Selected(selection, entry.block->sig_no)) {
            tDeferred.entries.push_back(entry);
            continue;
        }
        return HandOut(entry);
    }
}

bool Sys::HasDeferred()
{
    return !tDeferred.entries.empty();
}

bool Sys::DatagramSource(const OseBaseMessage* block, uint32_t& address, uint16_t& port)
{
    if (!block)
        return false;
    const Origin& origin = OriginOf(block);
    if (origin.kind != Origin::Datagram)
        return false;
    address = origin.from.address;
    port = origin.from.port;
    return true;
}

void Sys::MarkOwnFrame(OseBaseMessage* block)
{
    // Only a block the caller holds can be marked.
    KO_ASSERT(block, 1);
    OriginOf(block) = Origin{{}, Origin::Own};
}

bool Sys::IsOwnFrame(const OseBaseMessage* block)
{
    return block && OriginOf(block).kind == Origin::Own;
}

OseBaseMessage* Sys::AllocMsg(uint32_t size, uint32_t sigNo)
{
    OseBaseMessage* block = AllocBlock(size, true);
    block->sig_no = sigNo;
    block->messageLength = size < sizeof(OseBaseMessage) ? sizeof(OseBaseMessage) : size;
    return block;
}

OseBaseMessage* Sys::AllocMsgForFill(uint32_t size)
{
    return AllocBlock(size, false);
}

void Sys::FreeMsg(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return;
    Origin* origin = &OriginOf(*msg);
    origin->~Origin();
    std::free(origin);
    *msg = nullptr;
}

uint64_t Sys::GetCountsPerMs()
{
    static std::atomic<uint64_t> cached{0};
    uint64_t counts = cached.load(std::memory_order_relaxed);
    if (counts == 0) {
        uint64_t frequency = 0;
        bool ok = WB_QueryPerformanceFrequency(frequency);
        // A machine without a monotonic counter cannot time anything.
        KO_ASSERT(ok, 0);
        counts = frequency / 1000;
        cached.store(counts, std::memory_order_relaxed);
    }
    return counts;
}

uint64_t Sys::GetCounter()
{
    return WB_QueryPerformanceCounter();
}

uint32_t Sys::GetMilliseconds()
{
    return static_cast<uint32_t>(GetCounter() / GetCountsPerMs());
}

bool Sys::FindTaskByName(const char* name, uint32_t, uint32_t& threadId)
{
    // A registered task that has not started yet is found, with id 0.
    return WB_TaskManager::FindTask(TOM_String(name), threadId);
}

uint32_t Sys::CurrentThreadId()
{
    return WB_GetCurrentThreadId();
}

// Notes
// 1. Every message of a task comes through one queue (WB_ThreadQueue): blocks
//    posted by Sys::Send, window-timer ticks, and the readiness of the task's
//    sockets (WB_SocketNotify), so datagrams are taken in order with the
//    other messages. A readiness notification is turned into a block here,
//    on the task's own thread, and the datagram is read straight into it.
// 2. Outside bytes are checked: a datagram longer than 1096 bytes is dropped
//    instead of stopping the process, an empty datagram is dropped, and with
//    direct delivery a datagram shorter than the message head, or whose
//    messageLength is below the head or beyond the bytes received, is
//    dropped as well. Each drop but the empty datagram's is counted under its
//    source in the thread's Sys_SourceLog, so one sender costs the log at
//    most a line a minute whatever it sends. A spurious readiness (nothing
//    to read) is ignored for both kinds of delivery.
// 3. A datagram's source address and port are read with it (recvfrom) and
//    kept in the block's origin, which the allocator lays just before the
//    head in the same allocation: the frame head stays as the senders wrote
//    it, and the source goes with the block wherever it is sent (set aside,
//    posted again, handed to another task) and is gone with it. Every new
//    block starts with no origin, so a block at the same address later is
//    never taken for a datagram. A frame the process makes in the form of a
//    received one is marked as its own there; any other block with the
//    datagram signal has no known source, and the tasks that check sources
//    refuse it.
