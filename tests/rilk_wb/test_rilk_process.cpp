// The built rilk as a child process, each run in a temporary working folder
// with its own pipe folder: start-up, the thirteen named task threads, the
// orderly stop on SIGTERM and SIGINT, and the command-line checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kTaskThreads[] = {
    "TickTask",        "PGFlashProcess",  "PGProgrammingPr", "PGLinkHandlerPr", "MCMasterControl",
    "DiagnoseProcess", "DDDataDictionar", "KKKovaProtoProc", "KKKovaControlPr", "KKPrimaryProces",
    "KKSecondaryProc", "HSRLinkHandlerP", "OPCProcess"};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard error without the lines of a refused priority (a process without
// the privilege to raise it goes on).
std::string WithoutPriorityLines(const std::string& text)
{
    return std::regex_replace(text, std::regex("rilk: [a-z ]+ not raised: [^\n]*\n"), "");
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

TEST(RilkProcess, StartsItsThirteenTasksAndStopsInOrderOnTermAndInt)
{
    for (int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal);
        RilkChild rilk({"127.0.11.1", "127.0.11.2", "2"});
        ASSERT_TRUE(rilk.Started());
        ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();
        // The line is flushed at once: it is there while rilk runs.
        std::string out = rilk.Stdout();
        EXPECT_TRUE(std::regex_match(out, std::regex("MainThread mit ThreadNr:[0-9]+ gestartet\n")))
            << out;

        ASSERT_EQ(kill(rilk.Pid(), stopSignal), 0);
        EXPECT_EQ(rilk.WaitExit(), 0);
        // Every task confirmed its shutdown: nothing is named on standard error.
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
        EXPECT_EQ(rilk.Stdout(), out);
        EXPECT_FALSE(fs::exists(rilk.Dir() / "error.log")) << ReadFile(rilk.Dir() / "error.log");
    }
}

TEST(RilkProcess, ABadCommandLineEndsWithTheMessageAndItsExitCode)
{
    const std::string usage = "Agrument Error: Arguments: IP_for_Bg_1 IP_for_Bg_2 Bg_Number\n";
    const std::string bus = "Agrument Error: BgNumber is not 1 or 2 \n";
    struct Case
    {
        std::vector<std::string> args;
        const std::string& text;
        int exitCode;
    };
    const Case cases[] = {
        {{}, usage, 5},
        {{"1.2.3.4", "5.6.7.8"}, usage, 5},
        {{"1.2.3.4", "5.6.7.8", ""}, usage, 5},
        {{"1.2.3.4", "no-address", "1"}, usage, 5},
        {{"1.2.3", "5.6.7.8", "1"}, usage, 5},
        {{"1.2.3.4", "5.6.7.8", "3"}, bus, 6},
        {{"1.2.3.4", "5.6.7.8", "0"}, bus, 6},
        {{"1.2.3.4", "5.6.7.8", "x"}, bus, 6},
        {{"1.2.3.4", "5.6.7.8", "65537"}, bus, 6},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        RilkChild rilk(c.args);
        ASSERT_TRUE(rilk.Started());
        EXPECT_EQ(rilk.WaitExit(), c.exitCode);
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), c.text);
        EXPECT_FALSE(fs::exists(rilk.Dir() / "error.log"));
    }
}

TEST(RilkProcess, FurtherWordsAreIgnored)
{
    RilkChild rilk({"127.0.11.3", "127.0.11.4", "1", "extra"});
    ASSERT_TRUE(rilk.Started());
    ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();
    ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
    EXPECT_EQ(rilk.WaitExit(), 0);
    EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
}

} // namespace

namespace {

// The twin pipe names present in a pipe folder.
int TwinPipeNames(const fs::path& pipes)
{
    int count = 0;
    for (const char* name : {"KO_PIPE_BG1TOBG2", "KO_PIPE_BG2TOBG1"})
        count += fs::exists(fs::symlink_status(pipes / name)) ? 1 : 0;
    return count;
}

TEST(RilkProcess, TheTwinInstancesMeetInTheirPipeFolder)
{
    std::random_device random;
    fs::path pipes = fs::temp_directory_path() / ("kova-twin-pipes-" + std::to_string(random()));
    fs::create_directories(pipes);
    fs::permissions(pipes, fs::perms::owner_all);
    {
        RilkChild bus2({"127.0.12.1", "127.0.12.2", "2"}, pipes);
        ASSERT_TRUE(bus2.Started());
        // Instance 2 alone: both names wait for instance 1.
        ASSERT_TRUE(RilkChild::WaitFor([&] { return TwinPipeNames(pipes) == 2; }));
        {
            // A second instance 2 in the same folder stops in order with the
            // error of the pipe creation.
            RilkChild another({"127.0.12.3", "127.0.12.4", "2"}, pipes);
            EXPECT_EQ(another.WaitExit(), EADDRINUSE);
        }
        EXPECT_EQ(TwinPipeNames(pipes), 2);
        {
            RilkChild bus1({"127.0.12.1", "127.0.12.2", "1"}, pipes);
            ASSERT_TRUE(bus1.Started());
            // Instance 1 connects: the server gives the names up.
            ASSERT_TRUE(RilkChild::WaitFor([&] { return TwinPipeNames(pipes) == 0; }));
            bus1.Kill();
        }
        // Instance 2 creates its pipes again and keeps running.
        ASSERT_TRUE(RilkChild::WaitFor([&] { return TwinPipeNames(pipes) == 2; }));
        EXPECT_TRUE(bus2.Running());
    }
    std::error_code ignored;
    fs::remove_all(pipes, ignored);
}

} // namespace
