// start_hold: a library that a test preloads into a program it starts, to
// hold the program at a known step of its start.
// - At its first instructions: before any initialiser of the program's own
//   runs (a program's pre-initialisers run before it). When KOVA_START_HOLD
//   names a FIFO, the library's initialiser opens it for reading, which
//   waits until the test opens it for writing, and then waits for one byte
//   (or the end of the FIFO) from the test.
// - A thread at the lowest priority: when KOVA_IDLE_HOLD is set, a thread
//   that puts itself at nice 19 (setpriority) is held there until another
//   thread raises it again, as a machine busy with threads of higher
//   priority holds it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kLowestNice = 19;
constexpr int kMaxHeld = 16;

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gRaised = PTHREAD_COND_INITIALIZER;
pid_t gHeld[kMaxHeld] = {};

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

bool IsHeld(pid_t thread)
{
    for (pid_t held : gHeld) {
        if (held == thread)
            return true;
    }
    return false;
}

// Holds the calling thread until Raise frees it.
void HoldIdle(pid_t self)
{
    pthread_mutex_lock(&gLock);
    for (pid_t& held : gHeld) {
        if (held == 0) {
            held = self;
            break;
        }
    }
    while (IsHeld(self))
        pthread_cond_wait(&gRaised, &gLock);
    pthread_mutex_unlock(&gLock);
}

void Raise(pid_t thread)
{
    pthread_mutex_lock(&gLock);
    for (pid_t& held : gHeld) {
        if (held == thread)
            held = 0;
    }
    pthread_cond_broadcast(&gRaised);
    pthread_mutex_unlock(&gLock);
}

} // namespace

extern "C" int setpriority(__priority_which_t which, id_t who, int prio)
{
    using Real = int (*)(__priority_which_t, id_t, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setpriority"));
    const int result = real(which, who, prio);
    if (std::getenv("KOVA_IDLE_HOLD") == nullptr || which != PRIO_PROCESS)
        return result;
    const pid_t self = gettid();
    const pid_t thread = who == 0 ? self : static_cast<pid_t>(who);
    if (prio >= kLowestNice && thread == self)
        HoldIdle(self);
    else if (prio < kLowestNice)
        Raise(thread);
    return result;
}
