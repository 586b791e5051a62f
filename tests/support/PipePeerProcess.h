// PipePeerProcess: starts the pipe_peer program as a child process, writes
// its commands and collects its report lines (see PipePeerMain.cpp). The
// child inherits the environment, so it uses the caller's pipe folder; its
// standard error goes to a file the test names.
#ifndef PIPE_PEER_PROCESS_H
#define PIPE_PEER_PROCESS_H

#include <deque>
#include <string>
#include <vector>

#include <sys/types.h>

class PipePeerProcess
{
public:
    // Starts the peer and waits until it reports "ready".
    explicit PipePeerProcess(const std::string& stderrPath);
    // The same for another peer program of the same line protocol, started
    // with `args`.
    PipePeerProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& stderrPath);
    // Kills the peer when it still runs.
    ~PipePeerProcess();
    PipePeerProcess(const PipePeerProcess&) = delete;
    PipePeerProcess& operator=(const PipePeerProcess&) = delete;

    bool Started() const { return iStarted; }
    void Command(const std::string& line);

    // Takes the first unread line that starts with `prefix`, waiting at most
    // `timeoutMs` for it; the lines before it stay unread. False on time-out
    // or when the peer has ended without it.
    bool Take(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 20000);
    // The unread lines that start with `prefix`, without waiting.
    int CountUnread(const std::string& prefix) const;
    // Reads whatever the peer has written by now, without waiting, so that a
    // talkative peer never blocks on a full pipe.
    void Drain();

    // Ends the peer by SIGKILL and waits for it.
    void Kill();
    pid_t Pid() const { return iPid; }
    // Waits for the end of the peer (at most `timeoutMs`); its wait status,
    // or -1 on time-out.
    int WaitExit(int timeoutMs = 20000);

private:
    bool ReadMore(int timeoutMs);
    void Spawn(const std::string& program, const std::vector<std::string>& args,
               const std::string& stderrPath);

    pid_t iPid = -1;
    int iToPeer = -1;
    int iFromPeer = -1;
    bool iStarted = false;
    bool iEnded = false;
    bool iOutputClosed = false;
    int iStatus = 0;
    std::string iPartial;
    std::deque<std::string> iLines;
};

#endif
