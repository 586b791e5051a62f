// Single-instance lock, priority class, quit on signals.
#include "WB_Process.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Sys_Global.h"
#include "WB_PipeSocket.h"

KO_INIT_GLOBAL_DATA

namespace {

// The nice value of the high priority class.
constexpr int kHighPriorityNice = -10;

// The write end of the self-pipe the signal handler writes to (note 1).
int gSignalPipe[2] = {-1, -1};

// The timer that repeats a signal's stop, and its period.
constexpr char kStopAgainTimer[] = "WB_StopAgain";
constexpr int kStopAgainMs = 50;

void OnQuitSignal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

WB_NamedMutex::~WB_NamedMutex()
{
    Release();
}

int WB_NamedMutex::Create(const std::string& name)
{
    Release();
    if (name.empty() || name.find('/') != std::string::npos)
        return EINVAL;
    std::string folder = WB_PipeFolder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    std::string path = Path(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error;
    }
    iFd = fd;
    return 0;
}

std::string WB_NamedMutex::Path(const std::string& name)
{
    return WB_PipeFolder() + "/" + name;
}

void WB_NamedMutex::Release()
{
    if (iFd < 0)
        return;
    flock(iFd, LOCK_UN);
    close(iFd);
    iFd = -1;
}

long WB_DescriptorsLeft()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return errno == EMFILE || errno == ENFILE ? 0 : -1;
    // The limit bounds the numbers of descriptors: the free numbers below
    // it are what is left.
    long taken = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const unsigned long number = std::strtoul(entry->d_name, nullptr, 10);
        taken += number < limit.rlim_cur ? 1 : 0;
    }
    closedir(folder);
    // The folder's own descriptor was among them.
    --taken;
    const long left = static_cast<long>(limit.rlim_cur) - taken;
    return left > 0 ? left : 0;
}

int WB_SetHighPriorityClass()
{
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, kHighPriorityNice) != 0)
        return errno != 0 ? errno : EPERM;
    return 0;
}

void WB_QuitEventLoopOnSignals()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || gSignalPipe[0] >= 0)
        return;
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char bytes[16];
        while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // Note 1: exit, not quit, and asked again until the loop has ended.
        QCoreApplication::exit(0);
        if (app->findChild<QTimer*>(kStopAgainTimer) == nullptr) {
            auto* again = new QTimer(app);
            again->setObjectName(kStopAgainTimer);
            QObject::connect(again, &QTimer::timeout, [] { QCoreApplication::exit(0); });
            again->start(kStopAgainMs);
        }
    });
    struct sigaction action = {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Notes
// 1. A signal handler may do almost nothing; it writes one byte into a pipe
//    whose read end the GUI thread watches, and the stop runs there. It is
//    QCoreApplication::exit, which ends every event loop of the thread at
//    once: quit would first close the windows, and a window that refuses
//    (a question whether to exit with clients connected) would swallow the
//    signal. An exit asked while no loop runs (the byte read during a
//    processEvents before exec) is lost by Qt, so a timer asks again until
//    the loop has ended.
// 2. With the heap's default thresholds each block of a few hundred KiB or
//    more is a mapping of its own: its free unmaps it, and the next such
//    block faults every page in again, a cost that shows in a process that
//    moves megabytes through a few calls (a read of tens of thousands of
//    items) and in one that passes large blocks between threads (a link's
//    frames). Above the limits given, memory goes back to the system as
//    before.
// 3. A server whose clients take every descriptor it may open can no longer
//    do its own work: its log file is opened for each line, its children
//    are started through pipes. So a client's socket, and each group a
//    client adds, is refused while fewer than WB_DESCRIPTORS_KEPT
//    descriptors are left; a failure to get one still refuses the client
//    where the count did not foresee it. The count reads /proc/self/fd,
//    which takes one descriptor for the moment; it is asked only when a
//    client comes or adds a group.

void WB_ReturnFreeHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void WB_KeepFreedMemory(size_t largestBlock, size_t keptTop)
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(largestBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(keptTop));
#endif
}

std::string WB_ExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2); // cut: try a larger buffer
    }
}
