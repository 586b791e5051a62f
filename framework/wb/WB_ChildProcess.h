// WB_ChildProcess: starts a program as a child process that runs on by
// itself, and waits until it is ready for work. The stand-in for
// CreateProcessA and WaitForInputIdle: the parent never waits for the
// child's end, and ends it only when asked to (Terminate); a thread of its
// own starts the child and reaps it when it ends, so no zombie is left
// (note 1).
#ifndef WB_CHILD_PROCESS_H
#define WB_CHILD_PROCESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct WB_ChildState;

class WB_ChildProcess
{
public:
    // Answers of WaitForInputIdle, with the values of the system the
    // programs came from.
    static constexpr uint32_t WAIT_READY = 0;
    static constexpr uint32_t WAIT_TIMEOUT = 258;
    static constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

    WB_ChildProcess() = default;
    // Lets the child run on; it is still reaped when it ends.
    ~WB_ChildProcess();
    WB_ChildProcess(const WB_ChildProcess&) = delete;
    WB_ChildProcess& operator=(const WB_ChildProcess&) = delete;

    // Starts `program` (a path) with `args` as its arguments, one word each,
    // and the parent's environment. 0, or the error number (ENOENT for a
    // missing program, EACCES for one that may not run ...) with nothing
    // started. An object holds one child: Start on a started one is EBUSY.
    int Start(const std::string& program, const std::vector<std::string>& args);

    // How a child is started besides: in a process session of its own (it
    // outlives the parent's terminal and process group) and with standard
    // input and output on the null device (standard error stays the
    // parent's). For a companion process that takes the stop signals itself
    // (rilk): SIGTERM and SIGINT blocked from its first instruction on, so
    // that one sent while it loads waits for its orderly stop (else the
    // child starts with no signal blocked); SIGTERM when this process ends,
    // at whatever moment, before the child's program runs too (note 2); and
    // the working folder (empty: the parent's), where a folder that cannot
    // be entered fails the start with its error. `ended`, when given, is
    // called on the reaping thread once a started child has ended, with its
    // process id and wait status, so the parent can say how it ended.
    struct Options
    {
        bool ownSession = false;
        bool nullInputOutput = false;
        bool stopSignalsBlocked = false;
        bool endsWithParent = false;
        std::string workingFolder;
        std::function<void(uint32_t pid, int waitStatus)> ended;
    };
    int Start(const std::string& program, const std::vector<std::string>& args,
              const Options& options);

    // Waits until `ready` answers true (asked about every 10 ms), the child
    // ends, or `timeoutMs` pass. WAIT_READY, WAIT_TIMEOUT, or WAIT_FAILED
    // with `error` set (ESRCH: the child ended before it was ready; ECHILD:
    // no child started).
    uint32_t WaitForInputIdle(const std::function<bool()>& ready, uint32_t timeoutMs, int& error);

    // The child's process id; 0 before a start.
    uint32_t Pid() const;
    // True once the child has ended and has been reaped.
    bool HasEnded() const;
    // The wait status of the ended child (as waitpid gives it); 0 before.
    int WaitStatus() const;
    // Asks a child that still runs to end (SIGTERM); nothing once it has
    // ended, so its number, free again, is never signalled.
    void Terminate();
    // Ends a child that still runs at once (SIGKILL), also one that is
    // stopped or hangs; false, with nothing sent, once it has ended or when
    // none was started.
    bool Kill();

private:
    // Sends `signal` to the child while it has not ended; false otherwise.
    bool Signal(int signal);

    std::shared_ptr<WB_ChildState> iState;
};

// Of a child's wait status: whether a signal ended it; the signal's name
// and number ("SIGKILL (9)"); the exit code of one that exited.
bool WB_EndedBySignal(int waitStatus);
std::string WB_EndSignalText(int waitStatus);
int WB_ExitCode(int waitStatus);

// The folder of the running executable (WB_ExecutablePath without its last
// part), without a trailing slash; empty when the system does not give it.
std::string WB_ExecutableFolder();

// Notes
// 1. The child is forked by that thread, not by the caller, and the thread
//    lives exactly as long as the child: the end of the parent that a child
//    sees (PR_SET_PDEATHSIG) is the end of the thread that forked it, and a
//    caller's thread may end long before its process does.
// 2. Between fork and exec the child asks for SIGTERM at the parent's end,
//    then compares its parent with the process that forked it: a parent
//    that ended before the request has already made init the parent, and
//    the child sends itself the SIGTERM. With the stop signals blocked it
//    waits, across the exec, for the program to take it.

#endif
