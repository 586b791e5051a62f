// KK_TableLock: the reader-writer lock of the controller network's link
// table. Readers (a lookup and the use of the link it found) hold it
// shared; the thread that changes the table holds it exclusively. Both
// sides may be taken again by a thread that holds them, and a thread that
// holds it shared may take it exclusively once no other thread reads: the
// protocol task changes the table from inside its own actions, which may
// hold a link of the table (note 1 in the source).
#ifndef KK_TABLE_LOCK_H
#define KK_TABLE_LOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class KK_TableLock
{
public:
    KK_TableLock() = default;
    KK_TableLock(const KK_TableLock&) = delete;
    KK_TableLock& operator=(const KK_TableLock&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    // Shared holds of the calling thread on this lock.
    uint32_t& OwnReads() const;

    std::mutex iMutex;
    std::condition_variable iChanged;
    std::thread::id iWriter;
    uint32_t iWriterDepth = 0;
    uint32_t iReaders = 0;
};

#endif
