// Child processes: start, readiness, reaping.
#include "WB_ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

#include "Sys_Global.h"
#include "WB_Process.h"

KO_INIT_GLOBAL_DATA

extern char** environ;

// What the parent and the reaper share: the reaper may outlive the object
// that started the child.
struct WB_ChildState
{
    pid_t pid = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
};

namespace {

// How often WaitForInputIdle asks whether the child is ready.
constexpr auto kReadyPoll = std::chrono::milliseconds(10);

void Reap(std::shared_ptr<WB_ChildState> state)
{
    // The end is awaited without reaping; the child is reaped under the
    // lock, so that Terminate never signals its number once it is free.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        int status = 0;
        while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->ended = true;
    }
    state->changed.notify_all();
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    auto state = std::make_shared<WB_ChildState>();
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    if (options.ownSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (options.nullInputOutput) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // Every descriptor of the process is opened close-on-exec, so the child
    // inherits none of the parent's pipes, sockets or locks.
    int error = posix_spawn(&state->pid, program.c_str(), &actions, &attributes, argv.data(),
                            environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return error;
    iState = state;
    std::thread(Reap, state).detach();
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

void WB_ChildProcess::Terminate()
{
    if (!iState)
        return;
    std::lock_guard<std::mutex> guard(iState->lock);
    if (!iState->ended)
        kill(iState->pid, SIGTERM);
}

std::string WB_ExecutableFolder()
{
    std::string path = WB_ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash);
}
