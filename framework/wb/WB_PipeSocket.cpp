// Named pipes over Unix-domain stream sockets. See note 1.
#include "WB_PipeSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "KO_Log.h"
#include "WB_PipeSocket_internal.h"

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";

bool StartsWithCaseBlind(const std::string& text, const char* prefix)
{
    size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char a = text[i];
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Fills a socket address; false when the path does not fit.
bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int NewSocket(int& fd)
{
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : 0;
}

// The mode of a listening socket: its user's alone.
constexpr mode_t kSocketMode = 0600;

// Refused folders and lock files: the error, after a log line.
constexpr int kErrorNotOurs = EACCES;

int RefuseNotOurs(const char* text, const std::string& path)
{
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text, path);
    return kErrorNotOurs;
}

// Checks an existing pipe folder; 0, ENOENT when there is none, or the
// refusal.
int CheckFolder(const std::string& folder)
{
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return RefuseNotOurs("Pipe folder refused: not a folder,", folder);
    if (!WB_PipeOnlyOurs(info))
        return RefuseNotOurs("Pipe folder refused: another user owns it or may write to it,", folder);
    return 0;
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

} // namespace

// Whoever may write into the pipe folder or a lock file can take the pipes
// over, so both must be this user's alone (note 2).
bool WB_PipeOnlyOurs(const struct stat& info)
{
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int WB_PipeEnsureFolderOf(const std::string& path)
{
    const std::string folder = FolderOf(path);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return CheckFolder(folder);
}

int WB_PipeOpenLockFile(const std::string& lockPath, int& lockFd)
{
    lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        lockFd = -1;
        return errno == ELOOP ? RefuseNotOurs("Pipe lock file refused: not a file,", lockPath) : errno;
    }
    struct stat info;
    int error = 0;
    if (fstat(lockFd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = RefuseNotOurs("Pipe lock file refused: not a file,", lockPath);
    else if (!WB_PipeOnlyOurs(info))
        error = RefuseNotOurs("Pipe lock file refused: another user owns it or may write to it,",
                              lockPath);
    if (error)
        WB_PipeCloseFd(lockFd);
    return error;
}

std::string WB_PipeFolder()
{
    if (const char* dir = std::getenv("KOVA_PIPE_DIR"); dir && *dir)
        return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/kova";
    return "/tmp/kova-" + std::to_string(static_cast<unsigned long>(getuid()));
}

int WB_PipePath(const std::string& pipeName, std::string& path)
{
    std::string name = pipeName;
    if (StartsWithCaseBlind(name, kPipePrefix))
        name.erase(0, sizeof kPipePrefix - 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return EINVAL;
    path = WB_PipeFolder() + "/" + name;
    sockaddr_un address;
    // The lock file's name is the longer one, but only the socket's is limited.
    if (!MakeAddress(path, address))
        return ENAMETOOLONG;
    return 0;
}

int WB_PipeListen(const std::string& path, int& lockFd, int& listenFd)
{
    lockFd = -1;
    listenFd = -1;
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return ENAMETOOLONG;
    if (int error = WB_PipeEnsureFolderOf(path))
        return error;
    if (int error = WB_PipeOpenLockFile(path + ".lock", lockFd))
        return error;
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        WB_PipeCloseFd(lockFd);
        return error;
    }
    // Holding the lock, any socket of this name was left by a server that ended.
    unlink(path.c_str());

    int error = NewSocket(listenFd);
    if (!error && bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        error = errno;
    // Bound with the umask's mode; set before anyone may connect (note 2).
    if (!error && chmod(path.c_str(), kSocketMode) != 0) {
        error = errno;
        unlink(path.c_str());
    }
    if (!error && listen(listenFd, 1) != 0) {
        error = errno;
        unlink(path.c_str());
    }
    if (error) {
        WB_PipeCloseFd(listenFd);
        WB_PipeCloseFd(lockFd);
    }
    return error;
}

int WB_PipeAnnounceClient(const std::string& path, int& fd)
{
    fd = -1;
    if (int error = WB_PipeEnsureFolderOf(path))
        return error;
    if (int error = WB_PipeOpenLockFile(path + ".coming", fd))
        return error;
    while (flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            WB_PipeCloseFd(fd);
            return error;
        }
    }
    return 0;
}

bool WB_PipeClientComing(const std::string& path)
{
    const std::string notice = path + ".coming";
    int fd = open(notice.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The test takes the lock for a moment only; a client that takes its
    // notice meanwhile waits that moment.
    const bool coming = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return coming;
}

int WB_PipeAccept(int listenFd, int& fd)
{
    for (;;) {
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return 0;
        fd = -1;
        if (errno != EINTR && errno != ECONNABORTED)
            return errno;
    }
}

int WB_PipeOpenSpare(int& fd)
{
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
}

bool WB_PipePending(int listenFd, int timeoutMs)
{
    pollfd entry{listenFd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return true; // the accept that follows tells the error
    }
}

int WB_PipeConnect(const std::string& path, int& fd, int limitMs)
{
    fd = -1;
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return ENAMETOOLONG;
    // A server's pipes are only trusted in a folder that is this user's alone.
    if (int error = CheckFolder(FolderOf(path)))
        return error == ENOENT ? WB_ERROR_FILE_NOT_FOUND : error;
    if (int error = NewSocket(fd))
        return error;
    // Without waiting: a server whose queue is full (it takes no
    // connection) answers EAGAIN, where a blocking connect would wait
    // without end. Tried again until the limit (note 6).
    const int flags = fcntl(fd, F_GETFL);
    (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    limitMs = std::max(limitMs, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int result;
    for (;;) {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (result == 0 || (errno != EINTR && errno != EAGAIN))
            break;
        if (errno == EAGAIN) {
            if (std::chrono::steady_clock::now() >= deadline) {
                KO_LogTask::Instance().Log(KO_LogCategory::Error,
                                           "Pipe connect not done within " + std::to_string(limitMs) +
                                               " ms, the server takes no connection:",
                                           path);
                errno = ETIMEDOUT;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (result == 0) {
        (void)fcntl(fd, F_SETFL, flags);
        return 0;
    }
    int error = errno;
    WB_PipeCloseFd(fd);
    // No socket, or one that no server listens on any more: no such pipe.
    if (error == ENOENT || error == ECONNREFUSED)
        return WB_ERROR_FILE_NOT_FOUND;
    return error;
}

uint32_t WB_PipePeerProcess(int fd)
{
    // A client socket's peer credentials are the listener's.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return 0;
    return static_cast<uint32_t>(peer.pid);
}

int WB_PipeWriteFrame(int fd, const WB_PipeHeader& header, const void* body, size_t size,
                      std::chrono::milliseconds limit)
{
    return WB_PipeWriteBytes(fd, &header, sizeof header, body, size, limit);
}

int WB_PipeWriteBytes(int fd, const void* first, size_t firstSize, const void* second,
                      size_t secondSize, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const bool bounded = limit > std::chrono::milliseconds::zero();
    // With a bound, a send takes what room there is without waiting, and the
    // waits are poll's, for no longer than the time left (note 5).
    const Clock::time_point deadline = bounded ? Clock::now() + limit : Clock::time_point::max();
    const int flags = MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0);
    iovec parts[2];
    parts[0].iov_base = const_cast<void*>(first);
    parts[0].iov_len = firstSize;
    parts[1].iov_base = const_cast<void*>(second);
    parts[1].iov_len = secondSize;
    iovec* next = parts;
    int count = secondSize > 0 ? 2 : 1;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = sendmsg(fd, &message, flags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK))
                return errno;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return ETIMEDOUT;
            pollfd entry{fd, POLLOUT, 0};
            // An error of poll shows in the send that follows.
            poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
            continue;
        }
        // A stream may take part of the bytes; go on with the rest.
        auto left = static_cast<size_t>(sent);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return 0;
}

void WB_PipeShutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void WB_PipeCloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

uint64_t WB_PipeIdentity(const std::string& pipeName)
{
    std::string path;
    struct stat info;
    if (WB_PipePath(pipeName, path) != 0 || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    // The inode with the time of its last change: a socket made anew differs
    // even when its inode number is used again.
    const uint64_t changed = static_cast<uint64_t>(info.st_ctim.tv_sec) * 1000000000u +
                             static_cast<uint64_t>(info.st_ctim.tv_nsec);
    const uint64_t identity = (static_cast<uint64_t>(info.st_ino) << 32) ^ changed;
    return identity != 0 ? identity : 1;
}

void WB_PipeUnlink(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

bool WB_PipeReceiveAll(int fd, void* buffer, size_t length)
{
    auto* at = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t got = recv(fd, at, length, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool WB_PipeSocketSource::ReadExact(void* buffer, size_t length)
{
    auto* at = static_cast<uint8_t*>(buffer);
    size_t buffered = iEnd - iBegin;
    if (buffered >= length) {
        std::memcpy(at, iBuffer.get() + iBegin, length);
        iBegin += length;
        return true;
    }
    std::memcpy(at, iBuffer.get() + iBegin, buffered);
    at += buffered;
    length -= buffered;
    iBegin = iEnd = 0;
    if (length >= kBufferSize) {
        while (length > 0) {
            const size_t got = Receive(at, length, MSG_WAITALL);
            if (got == 0)
                return false;
            at += got;
            length -= got;
        }
        return true;
    }
    // Whatever follows comes along into the buffer.
    while (iEnd < length) {
        const size_t got = Receive(iBuffer.get() + iEnd, kBufferSize - iEnd, 0);
        if (got == 0)
            return false;
        iEnd += got;
    }
    std::memcpy(at, iBuffer.get(), length);
    iBegin = length;
    return true;
}

size_t WB_PipeSocketSource::Receive(uint8_t* at, size_t length, int flags)
{
    const bool bounded = iDeadline != Clock::time_point::max();
    // With a deadline the wait is poll's, which has a bound.
    if (bounded)
        flags = (flags & ~MSG_WAITALL) | MSG_DONTWAIT;
    for (;;) {
        const ssize_t got = recv(iFd, at, length, flags);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK))
            return 0;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(iDeadline - Clock::now()).count();
        if (left <= 0) {
            iTimedOut = true;
            return 0;
        }
        pollfd entry{iFd, POLLIN, 0};
        // An error of poll shows in the receive that follows.
        poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    }
}

void WB_PipeSocketSource::SetDeadline(Clock::time_point deadline)
{
    iDeadline = deadline;
    iTimedOut = false;
}

void WB_PipeSocketSource::ClearDeadline()
{
    iDeadline = Clock::time_point::max();
}

bool WB_PipeSocketSource::Ready()
{
    if (iEnd > iBegin)
        return true;
    iBegin = iEnd = 0;
    ssize_t got;
    do {
        got = recv(iFd, iBuffer.get(), kBufferSize, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // The end of the stream or an error shows in the next read.
    if (got <= 0)
        return false;
    iEnd = static_cast<size_t>(got);
    return true;
}

// Notes
// 1. A named pipe of one instance becomes a listening socket with a backlog
//    of one. The server gives the name up as soon as its client has come
//    (WB_DuplexPipe removes the socket name then), so a second client finds
//    no pipe, as with a pipe whose only instance is in use. The lock file
//    stays held for as long as the server owns the name and goes with the
//    process, so a server that was killed leaves nothing that blocks the
//    next one: its socket name is removed before the new bind.
// 2. Another user who may write into the pipe folder could put sockets of
//    its own under the pipe names, or remove ours, and a lock file it may
//    write to or owns it can hold or replace. So the folder (created owner
//    only when missing; /tmp/kova-<uid> may have been made by anyone
//    before) and every lock file must belong to the effective user and be
//    writable by nobody else; a symbolic link in their place is refused as
//    well. A refusal is logged and the pipe is not created or opened
//    (EACCES); the process goes on. The folder is made with mode 0700, lock
//    files with 0600, and a listening socket gets mode 0600 between its bind
//    and its listen, so none of them depends on the umask.
// 3. The socket source reads into a 4 KiB buffer whatever has arrived, so a
//    run of small frames costs one call instead of two per frame; a read of
//    a buffer's size or more (a large body) goes straight into its block
//    after the buffered bytes, so large bodies are not copied twice. Ready
//    lets the answer cycle learn, without waiting, whether more frames are
//    there before it hands what it has read to the owner. While a deadline
//    is set, a read takes what has come without waiting and waits in poll,
//    for no longer than the time left.
// 4. A client that may start a server holds its notice from its first try
//    of the socket until it has connected or given up. A server that would
//    end because its last client went asks for the notice first: a client
//    still on its way (it tried before the server listened, its own start
//    of a server found this one in its place, or its connect is due in a
//    moment) then reaches the server that is there, rather than one
//    started after it ended. The lock goes with the client's descriptor
//    (closed on exec, so a started server never holds it), so a client
//    that died leaves no notice.
// 5. A bounded write never blocks in the send itself: it takes the room the
//    socket has, and waits for more in poll until the deadline of the whole
//    write, however many sends it takes. A peer that takes a few bytes now
//    and then cannot stretch it (as a limit on each send would let it).
//    When the deadline passes part of the bytes may have gone, so the
//    stream is no longer whole: the caller gives the connection up.
// 6. A connect waits for the server to have room in its queue of
//    connections. A server that was started by someone else and hangs (or
//    stands stopped) takes none: its queue of one fills, and a blocking
//    connect would hold the caller's thread without end, its own timers
//    with it. The connect is made without waiting and tried again every
//    10 ms until WB_PIPE_CONNECT_LIMIT_MS has passed; then it fails with
//    ETIMEDOUT, said in the log, and the caller goes on as after any failed
//    open.
