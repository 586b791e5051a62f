// WB_ChildProcess: starts a program as a child process that runs on by
// itself, and waits until it is ready for work. The stand-in for
// CreateProcessA and WaitForInputIdle: the parent never waits for the
// child's end, and ends it only when asked to (Terminate); a thread of its
// own reaps the child when it ends, so no zombie is left.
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
    // parent's).
    struct Options
    {
        bool ownSession = false;
        bool nullInputOutput = false;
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
    // Asks a child that still runs to end (SIGTERM); nothing once it has
    // ended, so its number, free again, is never signalled.
    void Terminate();

private:
    std::shared_ptr<WB_ChildState> iState;
};

// The folder of the running executable (WB_ExecutablePath without its last
// part), without a trailing slash; empty when the system does not give it.
std::string WB_ExecutableFolder();

#endif
