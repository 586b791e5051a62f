// RilkChild: the built rilk as a child process in a temporary working folder
// of its own, with a pipe folder of its own (or one it shares); its standard
// output and error go to files there.
#ifndef RILK_CHILD_H
#define RILK_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rilktest {

namespace fs = std::filesystem;

const char* const kTaskThreads[] = {
    "TickTask",        "PGFlashProcess",  "PGProgrammingPr", "PGLinkHandlerPr", "MCMasterControl",
    "DiagnoseProcess", "DDDataDictionar", "KKKovaProtoProc", "KKKovaControlPr", "KKPrimaryProces",
    "KKSecondaryProc", "HSRLinkHandlerP", "OPCProcess"};

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One rilk child in a folder of its own; its standard output and error go
// to files there.
class RilkChild
{
public:
    // `pipeDir`: a pipe folder shared with another child; empty for one of
    // the child's own.
    explicit RilkChild(const std::vector<std::string>& args, const fs::path& pipeDir = {})
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-rilk-" + std::to_string(random()));
        fs::create_directories(iDir / "pipes");
        fs::path pipes = pipeDir.empty() ? iDir / "pipes" : pipeDir;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("KOVA_PIPE_DIR=", 0) != 0)
                env.push_back(*e);
        }
        env.push_back("KOVA_PIPE_DIR=" + pipes.string());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words{KOVA_RILK_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, iDir.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (iDir / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (iDir / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&iPid, KOVA_RILK_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            iPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RilkChild()
    {
        if (iPid > 0 && !iEnded) {
            kill(iPid, SIGKILL);
            waitpid(iPid, &iStatus, 0);
        }
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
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

    // The names of the process's threads.
    std::multiset<std::string> ThreadNames() const
    {
        std::multiset<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(
                 fs::path("/proc") / std::to_string(iPid) / "task", error)) {
            std::string name = ReadFile(entry.path() / "comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.insert(name);
        }
        return names;
    }

    // Waits until every task thread runs; false after 20 s.
    bool WaitForTaskThreads() const
    {
        return WaitFor([this] {
            std::multiset<std::string> names = ThreadNames();
            for (const char* task : kTaskThreads) {
                if (names.count(task) == 0)
                    return false;
            }
            return true;
        });
    }

    // The exit code, or -1 when the child did not exit within 20 s (or was killed).
    int WaitExit()
    {
        bool ended = WaitFor([this] {
            iEnded = iEnded || waitpid(iPid, &iStatus, WNOHANG) == iPid;
            return iEnded;
        });
        if (!ended || !WIFEXITED(iStatus))
            return -1;
        return WEXITSTATUS(iStatus);
    }

    template <class Condition>
    static bool WaitFor(Condition condition)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

} // namespace rilktest

#endif
