// The data dictionary's table lock (note 1).
#include "DD_TableLock.h"

#include <thread>

namespace {

std::atomic<uint32_t> gNextSlot{0};
// The calling thread's slot number + 1; 0 until its first shared hold (a
// constant initialiser keeps the access a plain thread-local load).
thread_local uint32_t tSlot = 0;
// The table locks the calling thread holds shared, with the depth of each.
struct Held
{
    const DD_TableLock* lock;
    uint32_t depth;
};
constexpr uint32_t kHeldEntries = 4;
thread_local Held tHeld[kHeldEntries] = {};

// The calling thread's entry for `lock`, else a free one, else null.
Held* HeldEntry(const DD_TableLock* lock)
{
    Held* free = nullptr;
    for (Held& held : tHeld) {
        if (held.lock == lock)
            return &held;
        if (!free && held.depth == 0)
            free = &held;
    }
    return free;
}

} // namespace

DD_TableLock::Slot& DD_TableLock::Own()
{
    if (tSlot == 0)
        tSlot = gNextSlot.fetch_add(1, std::memory_order_relaxed) % SLOTS + 1;
    return iSlots[tSlot - 1];
}

void DD_TableLock::lock_shared()
{
    Slot& slot = Own();
    Held* held = HeldEntry(this);
    const bool nested = held && held->lock == this && held->depth > 0;
    for (;;) {
        slot.holds.fetch_add(1, std::memory_order_seq_cst);
        if (nested || !iWriter.load(std::memory_order_seq_cst))
            break;
        // A writer is in or waiting: step back until it is done.
        slot.holds.fetch_sub(1, std::memory_order_release);
        while (iWriter.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    if (held) {
        held->lock = this;
        ++held->depth;
    }
}

void DD_TableLock::unlock_shared()
{
    Held* held = HeldEntry(this);
    if (held && held->lock == this && held->depth > 0)
        --held->depth;
    Own().holds.fetch_sub(1, std::memory_order_release);
}

void DD_TableLock::lock()
{
    iWriters.lock();
    iWriter.store(true, std::memory_order_seq_cst);
    for (Slot& slot : iSlots)
        while (slot.holds.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
}

void DD_TableLock::unlock()
{
    iWriter.store(false, std::memory_order_release);
    iWriters.unlock();
}

// Notes
// 1. A reader counts itself in before it looks at the writer's flag, and
//    a writer raises the flag before it looks at the counts (both in the
//    one sequentially consistent order): a reader and a writer that meet
//    cannot both go on. A reader that sees the flag counts itself out and
//    waits; the writer waits only for the readers that are already in. The
//    writer's release of the flag, and each reader's release of its count,
//    order the table's changes before every later access.
