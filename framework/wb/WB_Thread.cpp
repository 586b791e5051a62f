// Threads over pthreads. See note 1 for the stack size.
#include "WB_Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

// Runs each thread around a reference-counted record that the creator's handles and the thread
// itself share. Creation fills in the entry and argument, then passes a heap-held reference to the
// start routine, which keeps it in thread-local storage, publishes the kernel id, runs the entry
// and marks the end. Handles join through the record or set a nice value through the kernel id.
// The last reference detaches a thread that nobody joined.
struct WB_ThreadRecord
{
    pthread_t thread{};
    std::atomic<pid_t> kernelId{0};
    std::atomic<bool> ended{false};
    std::mutex joinMutex;
    bool joined = false;
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;

    ~WB_ThreadRecord()
    {
        if (!joined)
            pthread_detach(thread);
    }
};

namespace {

constexpr size_t kMinStackSize = 1024 * 1024;

thread_local std::shared_ptr<WB_ThreadRecord> tOwnRecord;

void* ThreadStart(void* argument)
{
    auto* start = static_cast<std::shared_ptr<WB_ThreadRecord>*>(argument);
    tOwnRecord = std::move(*start);
    delete start;
    tOwnRecord->kernelId.store(static_cast<pid_t>(syscall(SYS_gettid)));
    tOwnRecord->entry(tOwnRecord->argument);
    tOwnRecord->ended.store(true);
    return nullptr;
}

// Windows priorities map to nice values: higher priority, lower nice.
int NiceFor(int32_t priority)
{
    int nice = -2 * priority;
    // Clamped to the nice range: priority 5 gives -10, while 15 gives -30 and becomes -20.
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    return nice;
}

bool SetPriorityOf(pid_t kernelId, int32_t priority)
{
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelId), NiceFor(priority)) == 0;
}

} // namespace

WB_ThreadHandle::WB_ThreadHandle(std::shared_ptr<WB_ThreadRecord> record)
    : iRecord(std::move(record))
{
}

void WB_ThreadHandle::Wait() const
{
    if (!iRecord)
        return;
    // Concurrent waiters queue here, since a pthread may be joined only once; later ones find
    // joined set and return.
    std::lock_guard<std::mutex> guard(iRecord->joinMutex);
    if (!iRecord->joined) {
        pthread_join(iRecord->thread, nullptr);
        iRecord->joined = true;
    }
}

bool WB_ThreadHandle::HasEnded() const
{
    return iRecord && iRecord->ended.load();
}

bool WB_ThreadHandle::SetPriority(int32_t priority) const
{
    if (!iRecord)
        return false;
    pid_t id = iRecord->kernelId.load();
    // The id stays 0 until the new thread has stored it, and setpriority would take 0 as the
    // calling thread.
    return id != 0 && SetPriorityOf(id, priority);
}

WB_ThreadHandle WB_CreateThread(uint32_t stackSize, void (*entry)(void*), void* argument)
{
    auto record = std::make_shared<WB_ThreadRecord>();
    record->entry = entry;
    record->argument = argument;

    size_t size = stackSize < kMinStackSize ? kMinStackSize : stackSize;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size);
    auto* start = new std::shared_ptr<WB_ThreadRecord>(record);
    int error = pthread_create(&record->thread, &attributes, &ThreadStart, start);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // No thread took over the reference, so it is freed here.
        delete start;
        record->joined = true; // nothing to detach
        errno = error;
        return WB_ThreadHandle();
    }
    return WB_ThreadHandle(record);
}

WB_ThreadHandle WB_GetCurrentThreadHandle()
{
    return WB_ThreadHandle(tOwnRecord);
}

bool WB_SetCurrentThreadPriority(int32_t priority)
{
    return SetPriorityOf(static_cast<pid_t>(syscall(SYS_gettid)), priority);
}


void WB_SetCurrentThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16] = {};
    // Copying at most 15 bytes keeps the final zero, as pthread_setname_np rejects names over 16
    // bytes with the terminator.
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

// Notes
// 1. Task stacks were sized for a 32-bit system (8 KiB to 64 KiB). The C++
//    runtime, Qt and the sanitizers need more, so every thread gets at least
//    1 MiB; the memory is only reserved, not used.
