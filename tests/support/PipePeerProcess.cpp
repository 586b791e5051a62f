// Starting and driving the pipe peer process.
#include "PipePeerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SpawnedProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait without end": a deadline 5 ms in
// the past gives 0, not -5.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

PipePeerProcess::PipePeerProcess(const std::string& stderrPath)
{
    Spawn(KOVA_PIPE_PEER_PATH, {}, stderrPath);
}

PipePeerProcess::PipePeerProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& stderrPath)
{
    Spawn(program, args, stderrPath);
}

void PipePeerProcess::Spawn(const std::string& programPath, const std::vector<std::string>& args,
                            const std::string& stderrPath)
{
    int toPeer[2];
    int fromPeer[2];
    // Close-on-exec keeps these descriptors out of the child, which gets only the dup2 copies on 0
    // and 1. If it inherited the write end of its own input, it would never see end of input.
    if (pipe2(toPeer, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = SpawnWords(programPath, args);
    std::vector<char*> argv = SpawnPointers(words);
    int error = posix_spawn(&iPid, programPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while this process held a write end of the output
    // pipe, ReadMore would never see the end of output that WaitExit waits for.
    close(toPeer[0]);
    close(fromPeer[1]);
    iToPeer = toPeer[1];
    iFromPeer = fromPeer[0];
    // posix_spawn returns the error instead of setting errno; -1 then tells Kill and WaitExit that
    // there is no process.
    if (error != 0) {
        iPid = -1;
        return;
    }
    // A peer that has died must not take the test down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    iStarted = Take("ready");
}

PipePeerProcess::~PipePeerProcess()
{
    // Comes before the closes, since the wait inside Kill still reads iFromPeer.
    Kill();
    if (iToPeer >= 0)
        close(iToPeer);
    if (iFromPeer >= 0)
        close(iFromPeer);
}

void PipePeerProcess::Command(const std::string& line)
{
    std::string text = line + "\n";
    size_t done = 0;
    // A write may take only part of the line, so the rest is sent in further rounds. Any error but
    // EINTR, such as EPIPE from a dead peer, drops what is left without a report.
    while (done < text.size()) {
        ssize_t n = write(iToPeer, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// True means that bytes came, not that a line is complete, so callers look at iLines again and
// call once more.
bool PipePeerProcess::ReadMore(int timeoutMs)
{
    pollfd entry{iFromPeer, POLLIN, 0};
    if (iOutputClosed)
        return false;
    int ready = poll(&entry, 1, timeoutMs);
    if (ready <= 0)
        return false;
    char buffer[65536];
    ssize_t n = read(iFromPeer, buffer, sizeof buffer);
    if (n <= 0) {
        iOutputClosed = n == 0 || errno != EINTR;
        return false;
    }
    iPartial.append(buffer, static_cast<size_t>(n));
    size_t end;
    // With "ready\nval" in iPartial, "ready" moves to iLines and "val" waits for the read that
    // brings its line end.
    while ((end = iPartial.find('\n')) != std::string::npos) {
        iLines.push_back(iPartial.substr(0, end));
        iPartial.erase(0, end + 1);
    }
    return true;
}

bool PipePeerProcess::Take(const std::string& prefix, std::string* line, int timeoutMs)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already collected are searched before any wait, so a hit needs no time left. The
        // match is by prefix alone: "value 1" also takes "value 12".
        for (auto it = iLines.begin(); it != iLines.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                if (line)
                    *line = *it;
                iLines.erase(it);
                return true;
            }
        }
        if (!ReadMore(MsLeft(deadline)))
            return false;
    }
}

void PipePeerProcess::Drain()
{
    while (ReadMore(0)) {
    }
}

// Counts only lines already collected; call Drain first to include what still sits in the pipe.
int PipePeerProcess::CountUnread(const std::string& prefix) const
{
    int count = 0;
    for (const std::string& line : iLines)
        count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

void PipePeerProcess::Kill()
{
    // Once the peer is reaped, its process number may belong to another process, so no signal is
    // sent after iEnded.
    if (iPid <= 0 || iEnded)
        return;
    kill(iPid, SIGKILL);
    WaitExit();
}

int PipePeerProcess::WaitExit(int timeoutMs)
{
    if (iPid <= 0)
        return -1;
    if (iEnded)
        return iStatus;
    // The peer's output closes when it ends: wait for that, then reap it.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading while waiting keeps a peer with much output from blocking on a full pipe before it
    // can end; its lines stay for Take. ReadMore is false at the end of output too, hence the
    // second look at iOutputClosed to tell that from a time-out.
    while (!iOutputClosed) {
        if (!ReadMore(MsLeft(deadline)) && !iOutputClosed)
            return -1;
    }
    if (waitpid(iPid, &iStatus, 0) != iPid)
        return -1;
    // A child can be reaped only once, so later calls answer from iStatus.
    iEnded = true;
    return iStatus;
}
