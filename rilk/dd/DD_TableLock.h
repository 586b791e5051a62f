// DD_TableLock: the data dictionary's table lock, a reader-writer lock made
// for many short readers and a rare writer. Each reader thread counts its
// holds in a slot of its own cache line, so readers on different threads
// never write to a shared line; a writer raises its flag and waits until
// every slot is empty. Shared holds may nest on one thread (a reader that
// holds a pool through LockPool may read another): a thread that holds the
// lock shared already never waits for a writer (up to four
// table locks held at once per thread are told apart).
#ifndef DD_TABLE_LOCK_H
#define DD_TABLE_LOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>

class DD_TableLock
{
public:
    DD_TableLock() = default;
    DD_TableLock(const DD_TableLock&) = delete;
    DD_TableLock& operator=(const DD_TableLock&) = delete;

    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
    static constexpr uint32_t SLOTS = 64;
    struct alignas(64) Slot
    {
        std::atomic<uint32_t> holds{0};
    };
    // The calling thread's slot (threads beyond SLOTS share slots).
    Slot& Own();

    Slot iSlots[SLOTS];
    alignas(64) std::atomic<bool> iWriter{false};
    std::mutex iWriters; // one writer at a time
};

#endif
