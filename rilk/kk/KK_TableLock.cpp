// The link table's reader-writer lock.
#include "KK_TableLock.h"

#include "Sys_Assert.h"

uint32_t& KK_TableLock::OwnReads() const
{
    // A thread reads few tables at a time. Plain slots: they outlive the
    // thread's other data, so a table destroyed at process end still finds
    // them.
    struct Reads
    {
        const KK_TableLock* lock;
        uint32_t count;
    };
    constexpr uint32_t kSlots = 8;
    thread_local Reads reads[kSlots] = {};
    Reads* free = nullptr;
    for (Reads& entry : reads) {
        if (entry.lock == this)
            return entry.count;
        if (!free && entry.count == 0)
            free = &entry;
    }
    // More tables read at once by one thread than there are slots.
    KO_ASSERT(free != nullptr, 0x4B4B);
    free->lock = this;
    return free->count;
}

void KK_TableLock::lock()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(iMutex);
    if (iWriterDepth != 0 && iWriter == me) {
        ++iWriterDepth;
        return;
    }
    const uint32_t& own = OwnReads();
    iChanged.wait(guard, [&] { return iWriterDepth == 0 && iReaders == own; });
    iWriter = me;
    iWriterDepth = 1;
}

void KK_TableLock::unlock()
{
    std::lock_guard<std::mutex> guard(iMutex);
    if (--iWriterDepth == 0) {
        iWriter = std::thread::id();
        iChanged.notify_all();
    }
}

void KK_TableLock::lock_shared()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(iMutex);
    uint32_t& own = OwnReads();
    // A thread that reads already goes on reading: a writer waiting for it
    // would wait for ever.
    iChanged.wait(guard, [&] { return iWriterDepth == 0 || iWriter == me || own != 0; });
    ++iReaders;
    ++own;
}

void KK_TableLock::unlock_shared()
{
    std::lock_guard<std::mutex> guard(iMutex);
    --OwnReads();
    --iReaders;
    iChanged.notify_all();
}

// Notes
// 1. The protocol task applies forwarded records (a new link, a deleted
//    link, a removed order) on its own thread while it may hold a link it
//    looked up; its exclusive hold waits only for the other threads'
//    reads. Only one thread changes the table at a time (the control task
//    while Unconfigured, the protocol task otherwise), so two upgrading
//    readers never wait for each other.
