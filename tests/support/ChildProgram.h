// ChildProgram: a built program run as a child process in a temporary
// working folder of its own; its standard output and error go to files
// there. Every wait is bounded by a deadline and ends as soon as its
// condition holds.
#ifndef CHILD_PROGRAM_H
#define CHILD_PROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SpawnedProcess.h"

namespace childtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChildProgram
{
public:
    // Makes the working folder, named `prefix` and a random number.
    explicit ChildProgram(const std::string& prefix = "kova-child-")
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / (prefix + std::to_string(random()));
        fs::create_directories(iDir);
    }
    ~ChildProgram()
    {
        Kill();
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `program` with `args` in the working folder, with the caller's
    // environment and the "NAME=value" entries of `env` in place of those
    // of the same names; its standard error goes to `stderrPath` when one
    // is given (a terminal's device), else to the file. False when it could
    // not be started.
    bool Spawn(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& stderrPath = {})
    {
        std::vector<std::string> environment = SpawnEnvironment(env);
        std::vector<char*> envp = SpawnPointers(environment);
        std::vector<std::string> words = SpawnWords(program, args);
        std::vector<char*> argv = SpawnPointers(words);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, iDir.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (iDir / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (stderrPath.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (iDir / "stderr").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                             O_RDWR | O_NOCTTY, 0);
        if (posix_spawn(&iPid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            iPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return iPid > 0;
    }

    bool Started() const { return iPid > 0; }
    // Ends the child by SIGKILL and waits for it.
    void Kill()
    {
        if (iPid > 0 && !iEnded) {
            kill(iPid, SIGKILL);
            waitpid(iPid, &iStatus, 0);
            iEnded = true;
        }
    }
    // Sends SIGTERM; false when the child has ended already.
    bool Terminate() { return Running() && kill(iPid, SIGTERM) == 0; }
    // Still running (not ended, not waited for).
    bool Running()
    {
        iEnded = iEnded || waitpid(iPid, &iStatus, WNOHANG) == iPid;
        return !iEnded;
    }
    pid_t Pid() const { return iPid; }
    const fs::path& Dir() const { return iDir; }
    std::string Stdout() const { return ReadFile(iDir / "stdout"); }
    std::string Stderr() const { return ReadFile(iDir / "stderr"); }

    // Waits for the end (at most 20 s): true when it ended; its wait status
    // in Status.
    bool WaitEnd()
    {
        return WaitFor([this] { return !Running(); });
    }
    int Status() const { return iStatus; }
    // The exit code, or -1 when the child did not exit within 20 s (or was
    // ended by a signal).
    int WaitExit()
    {
        if (!WaitEnd() || !WIFEXITED(iStatus))
            return -1;
        return WEXITSTATUS(iStatus);
    }

    // Waits until `condition` holds; false after `timeout`.
    template <class Condition>
    static bool WaitFor(Condition condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    fs::path iDir;
    pid_t iPid = -1;
    int iStatus = 0;
    bool iEnded = false;
};

} // namespace childtest

#endif
