// start_hold: a library that a test preloads into a program it starts, to
// hold the program at a known step of its start.
// - At its first instructions: before any initialiser of the program's own
//   runs (a program's pre-initialisers run before it). When KOVA_START_HOLD
//   names a FIFO, the library's initialiser opens it for reading, which
//   waits until the test opens it for writing, and then waits for one byte
//   (or the end of the FIFO) from the test.
// - A thread at the lowest priority: when KOVA_IDLE_HOLD is set, a thread
//   put at nice 19 (setpriority) is held until another thread raises it
//   again, as a machine busy with threads of higher priority holds it: in
//   its own setpriority call, or, when another thread lowered it, as soon as
//   it next waits for events (epoll_wait, where it holds no lock of its
//   own).
// - A thread slow to lower itself: when KOVA_LOWER_LATE is also set, a
//   thread that puts itself at nice 19 first waits until another thread
//   has raised it (at most kLateBoundMs), as a thread that a busy machine
//   held before its own lowering; then it lowers itself and is held.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kLowestNice = 19;
constexpr int kMaxHeld = 16;
constexpr int kLateBoundMs = 20000;

// Threads held (gHeld) and threads raised by another thread (gRaised); 0 is
// a free slot.
std::atomic<pid_t> gHeld[kMaxHeld] = {};
std::atomic<pid_t> gRaised[kMaxHeld] = {};

bool Contains(const std::atomic<pid_t> (&list)[kMaxHeld], pid_t thread)
{
    for (const std::atomic<pid_t>& slot : list) {
        if (slot.load() == thread)
            return true;
    }
    return false;
}

void Add(std::atomic<pid_t> (&list)[kMaxHeld], pid_t thread)
{
    for (std::atomic<pid_t>& slot : list) {
        pid_t free = 0;
        if (slot.load() == thread || slot.compare_exchange_strong(free, thread))
            return;
    }
}

void Remove(std::atomic<pid_t> (&list)[kMaxHeld], pid_t thread)
{
    for (std::atomic<pid_t>& slot : list) {
        pid_t held = thread;
        slot.compare_exchange_strong(held, 0);
    }
}

void Nap()
{
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
}

pid_t Self()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void WaitWhileHeld(pid_t thread)
{
    while (Contains(gHeld, thread))
        Nap();
}

[[gnu::constructor]] void HoldAtStart()
{
    const char* fifo = std::getenv("KOVA_START_HOLD");
    if (fifo == nullptr)
        return;
    int fd = -1;
    do {
        fd = open(fifo, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

// Waits until another thread has raised the calling thread, at most
// kLateBoundMs.
void AwaitRaise(pid_t self)
{
    for (int waited = 0; waited < kLateBoundMs && !Contains(gRaised, self); ++waited)
        Nap();
}

} // namespace

extern "C" int setpriority(__priority_which_t which, id_t who, int prio)
{
    using Real = int (*)(__priority_which_t, id_t, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setpriority"));
    const bool hold = std::getenv("KOVA_IDLE_HOLD") != nullptr && which == PRIO_PROCESS;
    const pid_t self = Self();
    const pid_t thread = who == 0 ? self : static_cast<pid_t>(who);
    if (hold && prio >= kLowestNice && thread == self && std::getenv("KOVA_LOWER_LATE") != nullptr)
        AwaitRaise(self);
    const int result = real(which, who, prio);
    if (!hold)
        return result;
    if (prio < kLowestNice) {
        if (thread != self)
            Add(gRaised, thread);
        Remove(gHeld, thread);
    } else {
        Add(gHeld, thread);
        if (thread == self)
            WaitWhileHeld(self);
    }
    return result;
}

extern "C" int epoll_wait(int poller, epoll_event* events, int size, int timeoutMs)
{
    using Real = int (*)(int, epoll_event*, int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "epoll_wait"));
    WaitWhileHeld(Self());
    return real(poller, events, size, timeoutMs);
}
