// StartedChild: a program started as vantor starts its rilk, by the
// program child_starter (KOVA_CHILD_STARTER_PATH), itself a ChildProgram
// in a working folder of its own: the stop signals blocked from the
// program's first instruction, SIGTERM when its starter ends. Standard
// output holds the starter's lines and what the program writes there (rilk
// names its main thread), standard error the program's and the starter's.
#ifndef STARTED_CHILD_H
#define STARTED_CHILD_H

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ChildProgram.h"

namespace childtest {

class StartedChild : public ChildProgram
{
public:
    explicit StartedChild(const std::string& prefix) : ChildProgram(prefix) {}

    // Starts `program` with `args` (working folder `folder`, else the
    // starter's) and the "NAME=value" entries of `env`.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const fs::path& folder = {})
    {
        std::vector<std::string> words;
        if (!folder.empty())
            words = {"--folder", folder.string()};
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        return Spawn(KOVA_CHILD_STARTER_PATH, words, env);
    }

    // The started program's process id; 0 when the starter named none
    // within 20 s. The program shares the starter's standard output, and
    // its own first lines may come before the starter's.
    pid_t ChildPid() const
    {
        pid_t pid = 0;
        WaitFor([&] {
            const std::string out = "\n" + Stdout();
            const size_t at = out.find("\npid ");
            return at != std::string::npos && std::sscanf(out.c_str() + at + 1, "pid %d", &pid) == 1;
        });
        return pid;
    }
    // How the started program ended: "exit N" or "signal N"; "still
    // running" when it did not end within `timeout`.
    std::string ChildEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        int status = -1;
        WaitFor(
            [&] {
                const std::string out = Stdout();
                const size_t at = out.find("status ");
                return at != std::string::npos &&
                       std::sscanf(out.c_str() + at, "status %d", &status) == 1;
            },
            timeout);
        if (status == -1)
            return "still running";
        if (WIFEXITED(status))
            return "exit " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // The pipe names (sockets) in the pipe folder `pipes`; the lock file
    // beside each stays, free once its holder has ended.
    static std::set<std::string> PipeNames(const fs::path& pipes)
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(pipes, error)) {
            if (entry.is_socket(error))
                names.insert(entry.path().filename().string());
        }
        return names;
    }
};

} // namespace childtest

#endif
