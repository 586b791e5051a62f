// The stand-in for named pipes: a pipe "\\.\pipe\NAME" is the Unix-domain
// stream socket NAME in the pipe folder ($KOVA_PIPE_DIR, else
// $XDG_RUNTIME_DIR/kova, else /tmp/kova-<uid>). A server holds the lock file
// NAME.lock beside each socket while it owns the name, so a second server of
// the same name is refused instead of taking the name over. The folder and
// the lock files must be the user's alone: otherwise the pipe is refused
// with EACCES and a log line. Errors are the
// system's error numbers; a missing server is WB_ERROR_FILE_NOT_FOUND. Used
// by WB_DuplexPipe; see note 1 in WB_PipeSocket.cpp.
#ifndef WB_PIPE_SOCKET_H
#define WB_PIPE_SOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "WB_PipeFrame.h"

// "The system cannot find the file specified": the number is the same here
// and in the system the programs came from.
constexpr int WB_ERROR_FILE_NOT_FOUND = 2;

// The pipe folder, without a trailing slash.
std::string WB_PipeFolder();

// The socket path of a pipe name, with or without the "\\.\pipe\" prefix.
// 0, or EINVAL for an empty name or one with a '/' or of "." or "..",
// ENAMETOOLONG when the path does not fit a socket address.
int WB_PipePath(const std::string& pipeName, std::string& path);

// Server side of one pipe: creates the pipe folder (owner only) when it is
// missing, takes the name's lock (EADDRINUSE when another server holds it;
// EACCES when the folder or lock file is not the user's alone), removes a socket left behind by a server that ended,
// binds and listens. On success `lockFd` and `listenFd` are open; on failure
// both are -1.
int WB_PipeListen(const std::string& path, int& lockFd, int& listenFd);

// Takes one client of a listening socket, waiting for it; 0 or the error.
int WB_PipeAccept(int listenFd, int& fd);
// A descriptor held in reserve (the null device, read-only) by a listener:
// once the process has no other, the listener closes it to take a waiting
// client and close that at once, so that the client is refused instead of
// waiting unseen. 0 or the error.
int WB_PipeOpenSpare(int& fd);
// Waits at most `timeoutMs` (-1: without end, 0: not at all) until a
// listening socket has a client to take or has been shut down; true then.
bool WB_PipePending(int listenFd, int timeoutMs);

// How long a connect waits for room in the server's queue of connections.
constexpr int WB_PIPE_CONNECT_LIMIT_MS = 5000;

// Client side of one pipe; WB_ERROR_FILE_NOT_FOUND when no server listens,
// EACCES when the pipe folder is not the user's alone, ETIMEDOUT (and a log
// line) when the server's queue stayed full for `limitMs` (a server that
// takes no connection: stopped or hung). The socket is a blocking one, as
// from a plain connect.
int WB_PipeConnect(const std::string& path, int& fd, int limitMs = WB_PIPE_CONNECT_LIMIT_MS);

// The process id at the other end of a connected socket (of a client
// socket, the server that listens; of an accepted one, its client); 0 when
// the system does not tell.
uint32_t WB_PipePeerProcess(int fd);

// A client on its way to a server: while it tries the socket of a pipe,
// starts its server or waits for it, a client holds a shared lock on the file
// NAME.coming beside the socket, so that a server about to end for want of
// clients waits for it (note 4 in the source). Takes the notice: 0 with
// `fd` open (WB_PipeCloseFd withdraws it), or the error as for
// WB_PipeListen.
int WB_PipeAnnounceClient(const std::string& path, int& fd);
// Whether a client holds the notice of `path` now.
bool WB_PipeClientComing(const std::string& path);

// Writes a whole frame (head and body in one call); 0 or the error. Never
// raises SIGPIPE. `limit` as for WB_PipeWriteBytes.
int WB_PipeWriteFrame(int fd, const WB_PipeHeader& header, const void* body, size_t size,
                      std::chrono::milliseconds limit = std::chrono::milliseconds::zero());
// Writes `first` and then `second` (which may be empty) whole, with one call
// where the socket takes them; 0 or the error. Never raises SIGPIPE. With a
// `limit` above zero the whole write takes at most that long: ETIMEDOUT when
// the socket has not taken every byte by then (some may have gone, so the
// stream is broken; note 5 in the source). Without one it waits for room as
// long as the socket stands.
int WB_PipeWriteBytes(int fd, const void* first, size_t firstSize, const void* second,
                      size_t secondSize, std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

// Reads exactly `length` bytes of a connected socket with blocking calls
// and no buffer; false when the stream ends or fails first.
bool WB_PipeReceiveAll(int fd, void* buffer, size_t length);

// Ends both directions of a socket, which wakes a thread blocked on it.
void WB_PipeShutdown(int fd);
// Closes a descriptor when it is open and sets it to -1.
void WB_PipeCloseFd(int& fd);
// Removes a socket name (ignoring one that is already gone).
void WB_PipeUnlink(const std::string& path);
// Which socket a pipe name stands for now: a number that changes when a
// server creates the pipe anew, 0 when no socket of that name exists.
uint64_t WB_PipeIdentity(const std::string& pipeName);

// The bytes of a connected socket, read with blocking calls through a small
// buffer: frames that arrive together are taken with one call, and a large
// body goes straight into its block (see note 3 in WB_PipeSocket.cpp).
class WB_PipeSocketSource : public WB_PipeByteSource
{
public:
    using Clock = std::chrono::steady_clock;

    explicit WB_PipeSocketSource(int fd) : iFd(fd), iBuffer(new uint8_t[kBufferSize]) {}
    bool ReadExact(void* buffer, size_t length) override;
    // True when bytes can be read now, without waiting.
    bool Ready();
    // Reads wait until `deadline` at most, until ClearDeadline: a read that
    // it ends answers false, and TimedOut tells so.
    void SetDeadline(Clock::time_point deadline);
    void ClearDeadline();
    bool TimedOut() const { return iTimedOut; }

private:
    // One receive of at most `length` bytes (all of them with MSG_WAITALL
    // in `flags` and no deadline); the bytes received, 0 when the stream
    // ended or failed or the deadline passed.
    size_t Receive(uint8_t* at, size_t length, int flags);

    static constexpr size_t kBufferSize = 4096;
    int iFd;
    std::unique_ptr<uint8_t[]> iBuffer;
    size_t iBegin = 0; // unread bytes of the buffer: [iBegin, iEnd)
    size_t iEnd = 0;
    Clock::time_point iDeadline = Clock::time_point::max();
    bool iTimedOut = false;
};

#endif
