// Child processes: start, readiness, reaping.
#include "WB_ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "Sys_Global.h"
#include "WB_Process.h"
#include "WB_StopSignals.h"

KO_INIT_GLOBAL_DATA

extern char** environ;

// What the parent and the starting thread share: the thread may outlive
// the object that started the child.
struct WB_ChildState
{
    pid_t pid = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    int startError = 0;
    bool ended = false;
    int waitStatus = 0;
};

namespace {

// How often WaitForInputIdle asks whether the child is ready.
constexpr auto kReadyPoll = std::chrono::milliseconds(10);

// Everything the child needs between fork and exec, made before the fork:
// the child may only make system calls (the parent has other threads).
struct ChildLaunch
{
    std::string program;
    std::vector<std::string> words;
    std::vector<char*> argv;
    WB_ChildProcess::Options options;
    sigset_t mask;
    pid_t parent = 0;
};

// The child's side: sets itself up, runs the program, and writes the error
// to `report` when it cannot (notes 1 and 2 in the header).
[[noreturn]] void RunChild(const ChildLaunch& launch, int report)
{
    int error = 0;
    const WB_ChildProcess::Options& options = launch.options;
    if (sigprocmask(SIG_SETMASK, &launch.mask, nullptr) != 0)
        error = errno;
    if (error == 0 && options.endsWithParent) {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            error = errno;
        else if (getppid() != launch.parent)
            kill(getpid(), SIGTERM);
    }
    if (error == 0 && options.ownSession && setsid() < 0)
        error = errno;
    if (error == 0 && options.nullInputOutput) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
            error = errno;
        if (in > 1)
            close(in);
        if (out > 1)
            close(out);
    }
    if (error == 0 && !options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0)
        error = errno;
    if (error == 0) {
        execve(launch.program.c_str(), launch.argv.data(), environ);
        error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The starting thread: forks the child, hands the outcome of its exec to
// the caller, and reaps the child when it ends.
void StartAndReap(std::shared_ptr<WB_ChildState> state, std::shared_ptr<ChildLaunch> launch)
{
    int report[2];
    int error = pipe2(report, O_CLOEXEC) == 0 ? 0 : errno;
    pid_t pid = -1;
    if (error == 0) {
        pid = fork();
        if (pid == 0)
            RunChild(*launch, report[1]);
        if (pid < 0)
            error = errno;
        close(report[1]);
        // The report's write end closes at the exec: nothing comes then.
        int childError = 0;
        ssize_t got = 0;
        while (pid > 0 && (got = read(report[0], &childError, sizeof childError)) < 0 &&
               errno == EINTR) {
        }
        close(report[0]);
        if (pid > 0 && got == static_cast<ssize_t>(sizeof childError)) {
            error = childError;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->started = true;
        state->startError = error;
        if (error == 0)
            state->pid = pid;
    }
    state->changed.notify_all();
    if (error != 0)
        return;
    // The end is awaited without reaping; the child is reaped under the
    // lock, so that Terminate never signals its number once it is free.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->waitStatus = status;
        state->ended = true;
    }
    state->changed.notify_all();
    if (launch->options.ended)
        launch->options.ended(static_cast<uint32_t>(pid), status);
}

} // namespace

WB_ChildProcess::~WB_ChildProcess() = default;

int WB_ChildProcess::Start(const std::string& program, const std::vector<std::string>& args)
{
    return Start(program, args, Options{});
}

int WB_ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const Options& options)
{
    if (iState)
        return EBUSY;
    auto launch = std::make_shared<ChildLaunch>();
    launch->program = program;
    launch->words.push_back(program);
    launch->words.insert(launch->words.end(), args.begin(), args.end());
    for (std::string& word : launch->words)
        launch->argv.push_back(word.data());
    launch->argv.push_back(nullptr);
    launch->options = options;
    if (options.stopSignalsBlocked)
        launch->mask = WB_StopSignalSet();
    else
        sigemptyset(&launch->mask);
    launch->parent = getpid();
    auto state = std::make_shared<WB_ChildState>();
    try {
        std::thread(StartAndReap, state, launch).detach();
    } catch (const std::system_error& failure) {
        return failure.code().value();
    }
    // As long as the fork and the exec take.
    std::unique_lock<std::mutex> lock(state->lock);
    state->changed.wait(lock, [&] { return state->started; });
    if (state->startError != 0)
        return state->startError;
    lock.unlock();
    iState = state;
    return 0;
}

uint32_t WB_ChildProcess::WaitForInputIdle(const std::function<bool()>& ready, uint32_t timeoutMs,
                                           int& error)
{
    error = 0;
    if (!iState) {
        error = ECHILD;
        return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(iState->lock);
    for (;;) {
        // A child that made itself ready and ended at once was ready.
        lock.unlock();
        const bool isReady = ready();
        lock.lock();
        if (isReady)
            return WAIT_READY;
        if (iState->ended) {
            error = ESRCH;
            return WAIT_FAILED;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        iState->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kReadyPoll, deadline - now));
    }
}

uint32_t WB_ChildProcess::Pid() const
{
    return iState ? static_cast<uint32_t>(iState->pid) : 0;
}

bool WB_ChildProcess::HasEnded() const
{
    if (!iState)
        return false;
    std::lock_guard<std::mutex> guard(iState->lock);
    return iState->ended;
}

int WB_ChildProcess::WaitStatus() const
{
    if (!iState)
        return 0;
    std::lock_guard<std::mutex> guard(iState->lock);
    return iState->waitStatus;
}

void WB_ChildProcess::Terminate()
{
    Signal(SIGTERM);
}

bool WB_ChildProcess::Kill()
{
    return Signal(SIGKILL);
}

bool WB_ChildProcess::Signal(int signal)
{
    if (!iState)
        return false;
    // Under the reaper's lock: a number that is free again is never signalled.
    std::lock_guard<std::mutex> guard(iState->lock);
    return !iState->ended && kill(iState->pid, signal) == 0;
}

bool WB_EndedBySignal(int waitStatus)
{
    return WIFSIGNALED(waitStatus);
}

std::string WB_EndSignalText(int waitStatus)
{
    const int signal = WTERMSIG(waitStatus);
    return WB_SignalName(signal) + " (" + std::to_string(signal) + ")";
}

int WB_ExitCode(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

std::string WB_ExecutableFolder()
{
    std::string path = WB_ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash);
}
