// A process's life lock: an open-file-description lock on NAME.life in the
// pipe folder. See note 1.
#include "WB_LifeLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Sys_Assert.h"
#include "WB_PipeSocket.h"
#include "WB_PipeSocket_internal.h"

namespace {

const char kLifeSuffix[] = ".life";

// The path of a life lock's file; 0 or the error of WB_PipePath.
int LifePath(const std::string& name, std::string& path)
{
    if (int error = WB_PipePath(name, path))
        return error;
    path += kLifeSuffix;
    return 0;
}

// A write lock over the whole file, as F_OFD_SETLK takes it and F_OFD_GETLK
// asks for it (l_pid must be 0 for both).
struct flock WholeFile()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

} // namespace

WB_LifeLock::~WB_LifeLock()
{
    Release();
}

int WB_LifeLock::Take(const std::string& name)
{
    // One lock per object: taking another would drop the first unseen.
    KO_ASSERT(iFd < 0, 1);
    std::string path;
    if (int error = LifePath(name, path))
        return error;
    if (int error = WB_PipeEnsureFolderOf(path))
        return error;
    int fd = -1;
    if (int error = WB_PipeOpenLockFile(path, fd))
        return error;
    struct flock lock = WholeFile();
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno == EAGAIN || errno == EACCES ? EADDRINUSE : errno;
        WB_PipeCloseFd(fd);
        return error;
    }
    iFd = fd;
    return 0;
}

void WB_LifeLock::Release()
{
    // Closing the only descriptor of the open file drops its lock.
    WB_PipeCloseFd(iFd);
}

bool WB_LifeLock::HeldByOther(const std::string& name)
{
    // Every failure below answers "it may live" (note 2).
    std::string path;
    if (LifePath(name, path) != 0)
        return true;
    // Never blocks: a FIFO in the file's place opens at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno != ENOENT;
    struct stat info;
    struct flock lock = WholeFile();
    bool held = true;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && WB_PipeOnlyOurs(info) &&
        fcntl(fd, F_OFD_GETLK, &lock) == 0)
        held = lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

// Notes
// 1. A life lock is an open file description lock (F_OFD_SETLK), a write
//    lock over the whole file. The kernel holds it for as long as a
//    descriptor of that open file exists, so it goes with the holder's
//    process however it ends, and stays while the process is stopped
//    (SIGSTOP) or gets no time: unlike a silent link, it tells a twin that
//    is slow from one that is gone. The descriptor is closed on exec, so a
//    program the holder starts never keeps it. The file stays behind when
//    the holder ends; only the lock on it counts. Unlike a flock lock, the
//    question (F_OFD_GETLK) needs no try to take the lock, so it never
//    makes a holder that takes its lock at the same moment fail. The file
//    is checked as the pipes' lock files are: in a folder that is the
//    user's alone, a regular file of the user's that nobody else may write,
//    so no other user can hold a name or fake its holder's end.
// 2. HeldByOther is asked by a process that would take over the work of
//    the holder when it is gone. Wrongly saying "gone" lets both do the
//    work at once; wrongly saying "lives" only delays the take-over. So
//    only a definite answer says "gone": no file of that name (the holder
//    never started in this folder), or a file of ours that no one holds.
//    Anything else (a bad name, a file that cannot be opened or asked, one
//    that is not a regular file of the user's alone) says "it may live". It
//    logs nothing: it is asked again and again, and its caller knows what a
//    long "lives" means.
