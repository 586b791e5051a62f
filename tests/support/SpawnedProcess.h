// SpawnedProcess: a program run as a child of a test by posix_spawn, its
// standard output (and standard error, when merged) read through a pipe.
//
// The tests start their children so, not by QProcess: Qt starts a child by a
// clone that shares the parent's memory until the exec, and ThreadSanitizer
// handles that clone as a fork whose child runs on the parent's own thread
// state. The test process then loses its record of its threads and locks:
// it reports races on data every thread reads under its lock, or dies at
// the next thread it starts ("starting new threads after multi-threaded
// fork"). glibc's posix_spawn does its clone where ThreadSanitizer does not
// see it.
#ifndef SPAWNED_PROCESS_H
#define SPAWNED_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// The test's environment for a child: without the variables named in
// `unset` or set in `entries` ("NAME=value"), with `entries` added.
inline std::vector<std::string> SpawnEnvironment(const std::vector<std::string>& entries,
                                                 const std::vector<std::string>& unset = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool dropped = false;
        for (const std::string& mine : entries)
            dropped = dropped || mine.rfind(name, 0) == 0;
        for (const std::string& gone : unset)
            dropped = dropped || gone + "=" == name;
        if (!dropped)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), entries.begin(), entries.end());
    return environment;
}

// A program's words as exec takes them: the program, then its arguments.
inline std::vector<std::string> SpawnWords(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Pointers to the texts of `texts` (which must outlive them), ended by a
// null, as posix_spawn takes its arguments and environment.
inline std::vector<char*> SpawnPointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess()
    {
        Kill();
        CloseOutput();
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    // Sets NAME to `value` in the child's environment (the test's own
    // environment, with these changes).
    void SetEnv(const std::string& name, const std::string& value)
    {
        Unset(name);
        iEnv.push_back(name + "=" + value);
    }
    void Unset(const std::string& name)
    {
        std::erase_if(iEnv, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        iUnset.push_back(name);
    }

    // Starts `program` with `args`; standard error goes into the same pipe
    // as standard output when `mergeErrors`, else stays the test's. A
    // started child is killed and waited for first. False when it could not
    // be started.
    bool Start(const std::string& program, const std::vector<std::string>& args, bool mergeErrors)
    {
        Kill();
        CloseOutput();
        iEnded = false;
        iStatus = 0;
        iPending.clear();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> environment = SpawnEnvironment(iEnv, iUnset);
        std::vector<char*> envp = SpawnPointers(environment);
        std::vector<std::string> words = SpawnWords(program, args);
        std::vector<char*> argv = SpawnPointers(words);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (mergeErrors)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The child starts with the default signal mask and actions, as from
        // a shell, whatever the test's threads block or ignore.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = posix_spawnp(&iPid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (error != 0) {
            close(fds[0]);
            iPid = 0;
            return false;
        }
        iOutput = fds[0];
        fcntl(iOutput, F_SETFL, fcntl(iOutput, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Still running (started, not ended).
    bool Running() const
    {
        if (iPid <= 0 || iEnded)
            return false;
        int status = 0;
        if (waitpid(iPid, &status, WNOHANG) == iPid) {
            iEnded = true;
            iStatus = status;
        }
        return !iEnded;
    }
    // The process id while it runs, else 0.
    pid_t Pid() const { return Running() ? iPid : 0; }

    // Waits up to `timeoutMs` for the end; true once it has ended.
    bool WaitEnd(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Running()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Reading on keeps a child that writes much from blocking.
            WaitReadable(5);
            Drain();
        }
        Drain();
        return true;
    }
    bool ExitedNormally() const { return iEnded && WIFEXITED(iStatus); }
    int ExitCode() const { return ExitedNormally() ? WEXITSTATUS(iStatus) : 0; }

    void Signal(int signal) const
    {
        if (Running())
            ::kill(iPid, signal);
    }
    // Ends it at once and waits for it.
    void Kill()
    {
        if (!Running())
            return;
        ::kill(iPid, SIGKILL);
        int status = 0;
        while (waitpid(iPid, &status, 0) < 0 && errno == EINTR) {
        }
        iEnded = true;
        iStatus = status;
    }

    // The bytes the child wrote that were not taken yet: what the pipe holds
    // by now, after what a wait read.
    std::string Read()
    {
        Drain();
        return std::exchange(iPending, {});
    }
    // Waits up to `timeoutMs` until the pipe has bytes or is closed.
    void WaitReadable(int timeoutMs) const
    {
        if (iOutput < 0)
            return;
        pollfd fd{iOutput, POLLIN, 0};
        poll(&fd, 1, timeoutMs);
    }

private:
    void Drain()
    {
        if (iOutput < 0)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(iOutput, buffer, sizeof buffer);
            if (n > 0) {
                iPending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
    }
    void CloseOutput()
    {
        if (iOutput >= 0)
            close(iOutput);
        iOutput = -1;
    }

    std::vector<std::string> iEnv;
    std::vector<std::string> iUnset;
    pid_t iPid = 0;
    int iOutput = -1;
    mutable bool iEnded = false;
    mutable int iStatus = 0;
    std::string iPending;
};

#endif
