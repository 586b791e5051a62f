// Threads for tasks and helpers: creation with a stack size, a shared handle
// to wait for the end of a thread, and best-effort priorities.
#ifndef WB_THREAD_H
#define WB_THREAD_H

#include <cstdint>
#include <memory>

struct WB_ThreadRecord;

// A handle of a thread made by WB_CreateThread. Copies refer to the same
// thread; the thread's resources are given back when it has ended and the
// last handle is gone.
class WB_ThreadHandle
{
public:
    WB_ThreadHandle() = default;
    explicit WB_ThreadHandle(std::shared_ptr<WB_ThreadRecord> record);
    explicit operator bool() const { return iRecord != nullptr; }
    // Waits until the thread has ended (its thread-local data included).
    // Not from the thread itself.
    void Wait() const;
    // True once the thread's procedure has returned.
    bool HasEnded() const;
    // Applies a priority (see WB_SetCurrentThreadPriority) to the thread.
    bool SetPriority(int32_t priority) const;

private:
    std::shared_ptr<WB_ThreadRecord> iRecord;
};

// Starts `entry(argument)` on a new thread with at least `stackSize` bytes of
// stack (raised to what the libraries and sanitizers need). An empty handle,
// with errno the system's error, when the thread could not be created.
WB_ThreadHandle WB_CreateThread(uint32_t stackSize, void (*entry)(void*), void* argument);

// The handle of the calling thread; empty for a thread not made by WB_CreateThread.
WB_ThreadHandle WB_GetCurrentThreadHandle();

// Names the calling thread for debuggers and process listings (at most 15
// characters are kept). Best effort: a refusal changes nothing.
void WB_SetCurrentThreadName(const char* name);

// Applies a thread priority of the Windows scale (-15..15; 0 normal) to the
// calling thread, as far as the process is allowed to: lowering always works,
// raising needs privileges. True when applied, false when refused; a refusal
// is not an error.
bool WB_SetCurrentThreadPriority(int32_t priority);

#endif
