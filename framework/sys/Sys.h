// The Sys service of the task framework: sending and receiving message
// blocks, the one allocator of blocks, the counter time base, finding tasks
// by name, and the CRC-32 and CRC-16 checksums.
#ifndef SYS_H
#define SYS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "OseBaseMessage.h"

class Sys
{
public:
    Sys() = delete;

    // Sends the block at *msg to the thread `receiver`: writes the receiver
    // into word 1 and the sender into word 2 of the head, posts the block to
    // the receiver's queue and sets *msg to null. Signal number and length
    // are left as they are. Returns nonzero on success. A null msg or *msg,
    // or a receiver without a queue, is a fatal assertion (after *msg has
    // been cleared). May be called from any thread.
    static int Send(OseBaseMessage** msg, uint32_t sender, uint32_t receiver);

    // The same for a block type that starts with the head.
    template <class T>
    static int Send(T** msg, uint32_t sender, uint32_t receiver)
    {
        static_assert(std::is_base_of_v<OseBaseMessage, T>, "a message type starts with OseBaseMessage");
        OseBaseMessage* base = msg ? *msg : nullptr;
        int ok = Send(msg ? &base : nullptr, sender, receiver);
        *msg = static_cast<T*>(base);
        return ok;
    }

    // Blocks until a message for the calling thread arrives and returns it;
    // the caller owns it. `selection` is null (any message) or a table of a
    // count N followed by N signal numbers: then only a message with one of
    // those numbers is returned and every other message that arrives is freed.
    // Window-timer ticks arrive as new 16-byte blocks whose signal is the
    // timer id; socket readiness arrives as datagram blocks (note 1 in
    // Sys_Message.cpp). Serves only the calling thread's own queue.
    // Messages that a ReceiveDeferring set aside come first, in order, under
    // the same rule.
    static OseBaseMessage* Receive(const uint32_t* selection = nullptr);
    // As Receive with a selection, but every other message is kept, in
    // order, for the thread's next receive instead of being freed: for a task
    // that waits for one answer in the middle of its work (PG_FlashIf::Open).
    static OseBaseMessage* ReceiveDeferring(const uint32_t* selection);
    // True while messages set aside by ReceiveDeferring wait for a receive.
    static bool HasDeferred();
    // Where a received datagram came from: when `block` was read from a
    // socket by a Receive (or ReceiveDeferring) of any thread and has not
    // been freed since, its source address and port (network order) and
    // true; otherwise false. The source travels with the block, just before
    // its head in the same allocation, so the block's bytes stay what
    // arrived and the source goes wherever the block is sent (note 3 in
    // Sys.cpp). `block` is null or a block of AllocMsg, as every message
    // block is: bytes held elsewhere have no such place.
    static bool DatagramSource(const OseBaseMessage* block, uint32_t& address, uint16_t& port);
    // Marks `block`, a frame this process made in the form of a received
    // datagram, as its own: it has no source and needs none. The mark goes
    // with the block until it is freed.
    static void MarkOwnFrame(OseBaseMessage* block);
    static bool IsOwnFrame(const OseBaseMessage* block);

    // The one allocator of message blocks: `size` zeroed bytes (at least the
    // head) with the given signal and messageLength = size. Never null.
    static OseBaseMessage* AllocMsg(uint32_t size, uint32_t sigNo);
    // A block of `size` bytes (at least the head) that the caller fills at
    // once in full, such as a received frame read straight into it: its bytes
    // are not zeroed and its head is not set. Freed with FreeMsg. Never null.
    static OseBaseMessage* AllocMsgForFill(uint32_t size);
    // Frees the block at *msg, if any, and clears the pointer.
    static void FreeMsg(OseBaseMessage** msg);
    template <class T>
    static void FreeMsg(T** msg)
    {
        OseBaseMessage* base = *msg;
        FreeMsg(&base);
        *msg = nullptr;
    }

    // Counter counts per millisecond (the counter frequency / 1000), computed
    // on the first call and cached.
    static uint64_t GetCountsPerMs();
    // The monotonic counter; divide by GetCountsPerMs() for milliseconds.
    static uint64_t GetCounter();
    // Milliseconds of the monotonic counter, wrapping after 2^32 ms.
    static uint32_t GetMilliseconds();

    // True when a task named `name` (exact, case-sensitive) is registered;
    // writes its thread id (0 when none) to `threadId`. `unused` is ignored.
    static bool FindTaskByName(const char* name, uint32_t unused, uint32_t& threadId);

    // The calling thread's 32-bit id (never 0), the address of its queue.
    static uint32_t CurrentThreadId();

    // rilk's error log: appends `text` exactly as given (no time stamp, no
    // line end) to "error.log" in the current folder, one open, write and
    // close per call. A file that cannot be opened loses the text; the
    // caller goes on. Any thread may call it.
    static void WriteErrorLog(const char* text);

    // CRC-32 (reflected polynomial 0xEDB88320): continues `previous` over
    // `length` bytes; length 0 returns `previous`. From 0 it is the standard
    // CRC-32; pieces give the same result as one call over the whole data.
    static uint32_t Crc32Update(const void* bytes, size_t length, uint32_t previous);
    // Kept for the programs' start-up: the table is built at compile time,
    // so this only checks it and may be called any number of times.
    static void Crc32BuildTable();
    // CRC-16 over the reflected 0x8005 polynomial, no final inversion (from 0:
    // CRC-16/ARC).
    static uint16_t Crc16(const void* bytes, size_t length, uint16_t start);
};

#endif
