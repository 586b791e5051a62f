// Threads for tasks and helpers: creation with a stack size, a shared handle
// to wait for the end of a thread, and best-effort priorities.
#ifndef WB_THREAD_H
#define WB_THREAD_H

#include <cstdint>
#include <memory>

struct WB_ThreadRecord;

// A handle of a thread. Copies refer to the same thread; the thread's
// resources are given back when it has ended and the last handle is gone.
class WB_ThreadHandle
{
public:
    WB_ThreadHandle() = default;
    explicit operator bool() const { return iRecord != nullptr; }
    // Waits until the thread has ended (its thread-local data included).
    void Wait() const;
    // True once the thread has ended.
    bool HasEnded() const;

private:
    friend WB_ThreadHandle WB_CreateThread(uint32_t, void (*)(void*), void*);
    std::shared_ptr<WB_ThreadRecord> iRecord;
};

// Starts `entry(argument)` on a new thread with at least `stackSize` bytes of
// stack (raised to what the libraries and sanitizers need). An empty handle
// when the thread could not be created.
WB_ThreadHandle WB_CreateThread(uint32_t stackSize, void (*entry)(void*), void* argument);

// Applies a thread priority of the Windows scale (-15..15; 0 normal) to the
// calling thread, as far as the process is allowed to: lowering always works,
// raising needs privileges. True when applied, false when refused; a refusal
// is not an error.
bool WB_SetCurrentThreadPriority(int32_t priority);

#endif
