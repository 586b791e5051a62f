// RilkChild: the built rilk as a child process (ChildProgram) in a working
// folder of its own, with a pipe folder of its own (or one it shares).
// KOVA_RILK_PATH names the program.
#ifndef RILK_CHILD_H
#define RILK_CHILD_H

#include <set>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "StartedChild.h"

namespace rilktest {

namespace fs = std::filesystem;
using childtest::ReadFile;

const char* const kTaskThreads[] = {
    "TickTask",        "PGFlashProcess",  "PGProgrammingPr", "PGLinkHandlerPr", "MCMasterControl",
    "DiagnoseProcess", "DDDataDictionar", "KKKovaProtoProc", "KKKovaControlPr", "KKPrimaryProces",
    "KKSecondaryProc", "HSRLinkHandlerP", "OPCProcess"};

class RilkChild : public childtest::ChildProgram
{
public:
    // `pipeDir`: a pipe folder shared with another child; empty for one of
    // the child's own. `env`: further "NAME=value" entries.
    explicit RilkChild(const std::vector<std::string>& args, const fs::path& pipeDir = {},
                       std::vector<std::string> env = {})
        : ChildProgram("kova-rilk-")
    {
        fs::create_directories(Dir() / "pipes");
        const fs::path pipes = pipeDir.empty() ? Dir() / "pipes" : pipeDir;
        env.push_back("KOVA_PIPE_DIR=" + pipes.string());
        Spawn(KOVA_RILK_PATH, args, env);
    }

    // The names of the process's threads.
    std::multiset<std::string> ThreadNames() const
    {
        std::multiset<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(
                 fs::path("/proc") / std::to_string(Pid()) / "task", error)) {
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
};

// rilk started as vantor starts it (childtest::StartedChild), its working
// folder the log folder Dir()/"log", apart from the starter's working
// folder Dir().
class StartedRilk : public childtest::StartedChild
{
public:
    // `pipeDir`: as for RilkChild.
    explicit StartedRilk(const std::vector<std::string>& args, const fs::path& pipeDir = {})
        : StartedChild("kova-rilk-started-")
    {
        fs::create_directories(Dir() / "pipes");
        fs::create_directories(LogDir());
        iPipes = pipeDir.empty() ? Dir() / "pipes" : pipeDir;
        Start(KOVA_RILK_PATH, args, {"KOVA_PIPE_DIR=" + iPipes.string()}, LogDir());
    }

    fs::path LogDir() const { return Dir() / "log"; }
    std::set<std::string> PipeNames() const { return StartedChild::PipeNames(iPipes); }

private:
    fs::path iPipes;
};

} // namespace rilktest

#endif
