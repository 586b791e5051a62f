// WB_Process: process-wide services of a program: the named single-instance
// lock, the process's priority class, the return of free heap pages and the
// keeping of freed ones, and the end of the GUI event loop on SIGINT and
// SIGTERM.
#ifndef WB_PROCESS_H
#define WB_PROCESS_H

#include <cstddef>
#include <string>

// A named mutex that marks one running instance of a program: the lock file
// NAME in the pipe folder (WB_PipeFolder), held with flock for the life of
// the object. The kernel drops the lock with the process, so a crashed
// instance leaves nothing behind.
class WB_NamedMutex
{
public:
    WB_NamedMutex() = default;
    // Releases the lock when held.
    ~WB_NamedMutex();

    WB_NamedMutex(const WB_NamedMutex&) = delete;
    WB_NamedMutex& operator=(const WB_NamedMutex&) = delete;

    // Takes the lock `name` without waiting. 0 on success; EWOULDBLOCK when
    // another process holds it; another error number when the lock file
    // cannot be made (folder, rights, name).
    int Create(const std::string& name);
    // The lock file of `name`: in the pipe folder as it is now.
    static std::string Path(const std::string& name);
    // Gives the lock up; nothing when not held.
    void Release();
    bool IsHeld() const { return iFd >= 0; }

private:
    int iFd = -1;
};

// The absolute path of the running executable (the link /proc/self/exe),
// or an empty text when the system does not give it.
std::string WB_ExecutablePath();

// The descriptors a server keeps for its own work (log lines, files, the
// pipes of its children): what a client asks for is refused rather than
// taken from these (note 3).
constexpr long WB_DESCRIPTORS_KEPT = 16;

// How many more descriptors the process may open under its limit
// (RLIMIT_NOFILE): 0 when it can open none, -1 when the system does not
// tell.
long WB_DescriptorsLeft();

// Raises the process to the high priority class (the calling thread and
// every thread it creates from now on). 0, or the error number when the
// system refuses, as it does for an unprivileged user.
int WB_SetHighPriorityClass();

// Hands the heap's free pages back to the system. A loader that builds
// something large from a larger passing structure (a parsed document) calls
// it once that structure is gone: the allocator keeps freed memory for
// later allocations, and the process would go on holding it.
void WB_ReturnFreeHeap();

// Keeps freed heap memory in the process for the allocations that follow:
// blocks below `largestBlock` bytes come from the heap (not mapped one by
// one and unmapped at their free), and the heap's top is handed back only
// beyond `keptTop` bytes. The pages of a freed block are then not faulted
// in again for the next (note 2).
void WB_KeepFreedMemory(size_t largestBlock, size_t keptTop);

// From now on SIGINT and SIGTERM end the Qt event loop of the application
// object (QCoreApplication::quit on the GUI thread), as the operator's quit
// does; a signal that comes before the loop runs ends it as soon as it
// starts. Called once, on the GUI thread, after the application object
// exists.
void WB_QuitEventLoopOnSignals();

#endif
