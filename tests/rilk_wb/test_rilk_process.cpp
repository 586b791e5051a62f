// The built rilk as a child process, each run in a temporary working folder
// with its own pipe folder: start-up, the thirteen named task threads, the
// orderly stop on SIGTERM and SIGINT, and the command-line checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RilkChild.h"
#include "WB_LifeLock.h"
#include "WB_RilkProcess.h"

namespace fs = std::filesystem;

namespace {

using rilktest::kTaskThreads;
using rilktest::ReadFile;
using rilktest::RilkChild;
using rilktest::StartedRilk;

// Standard error without the lines of a refused priority (a process without
// the privilege to raise it goes on).
std::string WithoutPriorityLines(const std::string& text)
{
    return std::regex_replace(text, std::regex("rilk: [a-z ]+ not raised: [^\n]*\n"), "");
}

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

// A rilk whose starter ends (vantor, before it ever connected the pipes)
// stops by itself rather than wait for its pipes for ever. The starter is a
// shell that runs rilk in the background, prints its process id and ends
// once the test has seen rilk run.
TEST(RilkProcess, StopsWhenTheProcessThatStartedItEnds)
{
    childtest::ChildProgram starter("kova-rilk-starter-");
    fs::create_directories(starter.Dir() / "pipes");
    const std::string script = "\"$0\" 127.0.13.1 127.0.13.2 1 & echo \"pid $!\"; "
                               "while [ ! -e \"$1/go\" ]; do sleep 0.1; done";
    ASSERT_TRUE(starter.Spawn("/bin/sh", {"-c", script, KOVA_RILK_PATH, starter.Dir().string()},
                              {"KOVA_PIPE_DIR=" + (starter.Dir() / "pipes").string()}));
    int pid = 0;
    ASSERT_TRUE(starter.WaitFor([&] {
        const std::string out = starter.Stdout();
        std::smatch match;
        if (!std::regex_search(out, match, std::regex("pid ([0-9]+)\n")) ||
            out.find("gestartet") == std::string::npos)
            return false;
        pid = std::stoi(match[1]);
        return true;
    })) << starter.Stdout() << starter.Stderr();
    std::ofstream(starter.Dir() / "go") << "go";
    EXPECT_EQ(starter.WaitExit(), 0);
    // Gone, or a zombie its new parent has not reaped yet.
    auto ended = [&] {
        const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
        const size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
    };
    const bool stopped = starter.WaitFor(ended);
    if (!stopped)
        kill(pid, SIGKILL);
    EXPECT_TRUE(stopped) << "rilk " << pid << " outlived its starter";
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
            // A second instance 2 in the same folder waits for the life lock
            // of bus 2, then ends with a line naming it.
            RilkChild another({"127.0.12.3", "127.0.12.4", "2"}, pipes);
            EXPECT_EQ(another.WaitExit(), EADDRINUSE);
            EXPECT_EQ(WithoutPriorityLines(another.Stderr()),
                      "rilk: life lock KO_RILK_LIFE2: Address already in use (still held after 5 s)\n");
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

// Whether a SIGTERM waits, blocked, for `rilk` (or rilk has ended).
bool TermPendingOrEnded(RilkChild& rilk)
{
    if (!rilk.Running())
        return true;
    const std::string status =
        ReadFile(fs::path("/proc") / std::to_string(rilk.Pid()) / "status");
    std::smatch pending;
    if (!std::regex_search(status, pending, std::regex("ShdPnd:\\s*([0-9a-f]+)")))
        return false;
    return (std::stoull(pending[1], nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
}

// The environment of a rilk with the start_hold library preloaded and its
// hold `hold` ("NAME=value").
std::vector<std::string> WithStartHold(const std::string& hold)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" KOVA_START_HOLD_PATH, hold,
            // The held program's sanitizer runtime comes second.
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// SIGTERM stops rilk in order (exit code 0) whatever its start-up has come
// to. Its tasks running without vantor on the pipes, and running on, are
// the cases of StartsItsThirteenTasksAndStopsInOrderOnTermAndInt. The hold
// comes after rilk's own block at load (a preloaded library's initialiser
// runs after the program's first ones): the dynamic loader before it is
// the starter's to cover, StopsInOrderOnTermAtEveryMomentOfItsStart.
TEST(RilkProcess, StopsInOrderOnTermAtItsFirstInstructions)
{
    // Held by a preloaded library before any initialiser of rilk's own has
    // run (the static set-up included) until the test closes the FIFO.
    std::random_device random;
    const fs::path fifo = fs::temp_directory_path() / ("kova-rilk-hold-" + std::to_string(random()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RilkChild rilk({"127.0.14.1", "127.0.14.2", "1"}, {},
                   WithStartHold("KOVA_START_HOLD=" + fifo.string()));
    ASSERT_TRUE(rilk.Started());
    int holder = -1;
    ASSERT_TRUE(RilkChild::WaitFor([&] {
        holder = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return holder >= 0;
    })) << "rilk did not reach the hold";
    ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
    ASSERT_TRUE(RilkChild::WaitFor([&] { return TermPendingOrEnded(rilk); }));
    close(holder);
    EXPECT_EQ(rilk.WaitExit(), 0) << "wait status " << rilk.Status();
    EXPECT_NE(rilk.Stdout().find("gestartet"), std::string::npos);
    EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
    std::error_code ignored;
    fs::remove(fifo, ignored);
}

// The nice value of the thread of `rilk` named `name`; nullopt when it has
// none.
std::optional<int> NiceOf(const RilkChild& rilk, const std::string& name)
{
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path("/proc") / std::to_string(rilk.Pid()) / "task", error)) {
        if (ReadFile(entry.path() / "comm") != name + "\n")
            continue;
        // Field 19 of stat; fields 3 to 18 come between it and the name.
        const std::string stat = ReadFile(entry.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 3; i < 19 && fields >> field; ++i) {
        }
        int nice = 0;
        if (fields >> nice)
            return nice;
    }
    return std::nullopt;
}

// The flash task runs at the lowest priority, which a machine busy with the
// threads of other processes of rilk's priority may not schedule for
// seconds. Held there until raised (start_hold), rilk still starts all its
// tasks and stops in order on SIGTERM, the flash task's shutdown confirmed:
// neither its start nor its stop waits for a task to be scheduled at a
// lower priority than its own. Also when the busy machine held the flash
// task between its report and its lowering until the stop had raised it:
// no lowering may come after the stop's raise.
TEST(RilkProcess, StopsInOrderOnTermWhileItsLowestPriorityTaskGetsNoTime)
{
    const struct {
        const char* name;
        bool lowerLate;
    } cases[] = {{"held once lowered", false}, {"held before its lowering too", true}};
    uint8_t address = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = WithStartHold("KOVA_IDLE_HOLD=1");
        if (c.lowerLate)
            env.push_back("KOVA_LOWER_LATE=1");
        RilkChild rilk({"127.0.14." + std::to_string(address), "127.0.14." + std::to_string(address + 1), "1"},
                       {}, env);
        address += 2;
        ASSERT_TRUE(rilk.Started());
        ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();
        if (!c.lowerLate) {
            ASSERT_TRUE(RilkChild::WaitFor([&] { return NiceOf(rilk, "PGFlashProcess") == 19; }))
                << "the flash task never got its priority";
        }
        ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
        EXPECT_EQ(rilk.WaitExit(), 0) << "wait status " << rilk.Status();
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
    }
}

// Both instances of a pair, the moment instance 1 has connected to its
// twin.
TEST(RilkProcess, StopsInOrderOnTermWhileTheTwinsConnect)
{
    std::random_device random;
    fs::path pipes = fs::temp_directory_path() / ("kova-twin-pipes-" + std::to_string(random()));
    fs::create_directories(pipes);
    fs::permissions(pipes, fs::perms::owner_all);
    {
        RilkChild bus2({"127.0.14.3", "127.0.14.4", "2"}, pipes);
        ASSERT_TRUE(bus2.Started());
        ASSERT_TRUE(RilkChild::WaitFor([&] { return TwinPipeNames(pipes) == 2; }));
        RilkChild bus1({"127.0.14.3", "127.0.14.4", "1"}, pipes);
        ASSERT_TRUE(bus1.Started());
        ASSERT_TRUE(RilkChild::WaitFor([&] { return TwinPipeNames(pipes) == 0; }));
        ASSERT_EQ(kill(bus1.Pid(), SIGTERM), 0);
        ASSERT_EQ(kill(bus2.Pid(), SIGTERM), 0);
        EXPECT_EQ(bus1.WaitExit(), 0) << "wait status " << bus1.Status();
        EXPECT_EQ(bus2.WaitExit(), 0) << "wait status " << bus2.Status();
    }
    std::error_code ignored;
    fs::remove_all(pipes, ignored);
}

// rilk holds the life lock of its bus from before its tasks run until it
// ends; the twin's name is not its own. The test asks from its own process,
// in rilk's pipe folder.
TEST(RilkProcess, HoldsTheLifeLockOfItsBusUntilItEnds)
{
    for (uint8_t bus : {1, 2}) {
        SCOPED_TRACE("bus " + std::to_string(bus));
        RilkChild rilk({"127.0.12.5", "127.0.12.6", std::to_string(bus)});
        ASSERT_TRUE(rilk.Started());
        ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();
        const std::string folder = (rilk.Dir() / "pipes").string();
        setenv("KOVA_PIPE_DIR", folder.c_str(), 1);
        EXPECT_EQ(WB_RilkLifeName(bus), "KO_RILK_LIFE" + std::to_string(bus));
        EXPECT_TRUE(WB_LifeLock::HeldByOther(WB_RilkLifeName(bus)));
        EXPECT_FALSE(WB_LifeLock::HeldByOther(WB_RilkLifeName(3 - bus)));
        ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
        EXPECT_EQ(rilk.WaitExit(), 0);
        EXPECT_FALSE(WB_LifeLock::HeldByOther(WB_RilkLifeName(bus)));
        EXPECT_TRUE(fs::exists(folder + "/" + WB_RilkLifeName(bus) + ".life"));
        unsetenv("KOVA_PIPE_DIR");
    }
}

// A life lock that an old rilk of the same bus still holds is waited for:
// freed within the wait, rilk goes on and starts its tasks.
TEST(RilkProcess, ALifeLockFreedWithinTheWaitLetsItStart)
{
    std::random_device random;
    fs::path pipes = fs::temp_directory_path() / ("kova-life-pipes-" + std::to_string(random()));
    fs::create_directories(pipes);
    fs::permissions(pipes, fs::perms::owner_all);
    setenv("KOVA_PIPE_DIR", pipes.c_str(), 1);
    {
        WB_LifeLock old;
        ASSERT_EQ(old.Take(WB_RilkLifeName(1)), 0);
        RilkChild rilk({"127.0.12.7", "127.0.12.8", "1"}, pipes);
        ASSERT_TRUE(rilk.Started());
        // Its first line comes before the lock; its tasks only after it.
        ASSERT_TRUE(RilkChild::WaitFor([&] { return rilk.Stdout().find("gestartet") != std::string::npos; }));
        EXPECT_EQ(rilk.ThreadNames().count("TickTask"), 0u);
        old.Release();
        ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();
        EXPECT_TRUE(WB_LifeLock::HeldByOther(WB_RilkLifeName(1)));
        ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
        EXPECT_EQ(rilk.WaitExit(), 0);
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
    }
    unsetenv("KOVA_PIPE_DIR");
    std::error_code ignored;
    fs::remove_all(pipes, ignored);
}

} // namespace

namespace {

// Waits `delayMs` after the exec of `rilk` (bus 2), or until its four pipe
// names are up (-1). Its process id; 0 when it did not start, or its pipes
// did not come up within 20 s.
pid_t AtMomentOfStart(const StartedRilk& rilk, int delayMs)
{
    const pid_t pid = rilk.ChildPid();
    if (pid == 0)
        return 0;
    if (delayMs >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    else if (!RilkChild::WaitFor([&] { return rilk.PipeNames().size() == 4; }))
        return 0;
    return pid;
}

// SIGTERM at points from the first instruction after the exec (the dynamic
// loader still at work) to the run with the pipes up, to rilk started as
// vantor starts it: each time rilk stops in order, exit code 0, and leaves
// no pipe name behind. The last point is "its pipes are up" (-1).
TEST(RilkProcess, StopsInOrderOnTermAtEveryMomentOfItsStart)
{
    const int delaysMs[] = {0, 1, 2, 3, 5, 7, 10, 15, 20, 30, 40, 50, 70, 100, 150, 200, 300, 500, 800, -1};
    for (int delay : delaysMs) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " ms");
        StartedRilk rilk({"127.0.15.1", "127.0.15.2", "2"});
        const pid_t pid = AtMomentOfStart(rilk, delay);
        ASSERT_GT(pid, 0) << rilk.Stdout() << rilk.Stderr();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(rilk.ChildEnd(), "exit 0") << rilk.Stderr();
        EXPECT_TRUE(rilk.PipeNames().empty()) << *rilk.PipeNames().begin() << "\n" << rilk.Stderr();
    }
}

// Whether process `pid` has ended: gone, or a zombie its new parent has not
// reaped yet.
bool Ended(pid_t pid)
{
    const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// The starter (as vantor) ends by SIGKILL at points from the exec of rilk
// to the run with the pipes up (-1): rilk ends in order within 2 s each
// time, its pipe names gone with it.
TEST(RilkProcess, EndsInOrderSoonAfterItsStarterAtEveryMoment)
{
    const int delaysMs[] = {0, 2, 10, 30, 100, 300, -1};
    for (int delay : delaysMs) {
        SCOPED_TRACE("starter killed after " + std::to_string(delay) + " ms");
        StartedRilk rilk({"127.0.15.3", "127.0.15.4", "2"});
        const pid_t pid = AtMomentOfStart(rilk, delay);
        ASSERT_GT(pid, 0) << rilk.Stdout() << rilk.Stderr();
        rilk.Kill();
        const bool ended = RilkChild::WaitFor([&] { return Ended(pid); }, std::chrono::seconds(2));
        if (!ended)
            kill(pid, SIGKILL);
        EXPECT_TRUE(ended) << "rilk " << pid << " outlived its starter by 2 s";
        EXPECT_TRUE(RilkChild::WaitFor([&] { return rilk.PipeNames().empty(); }))
            << *rilk.PipeNames().begin();
    }
}

// A port that another process holds (an old rilk still ending): rilk waits
// for it and goes on once it is free; held for good, rilk ends after the
// wait with one line naming it, the error as exit status, and that line in
// the error log of its log folder, none in the folder it was started from.
TEST(RilkProcess, APortStillHeldIsWaitedForThenNamed)
{
    auto hold = [](const char* address, uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(port);
        inet_pton(AF_INET, address, &own.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0) << strerror(errno);
        return fd;
    };
    {
        SCOPED_TRACE("freed");
        const int held = hold("127.0.15.5", 6011);
        StartedRilk rilk({"127.0.15.5", "127.0.15.6", "1"});
        ASSERT_GT(rilk.ChildPid(), 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        close(held);
        ASSERT_TRUE(RilkChild::WaitFor([&] { return rilk.PipeNames().size() == 2; }))
            << rilk.Stderr();
        ASSERT_EQ(kill(rilk.ChildPid(), SIGTERM), 0);
        EXPECT_EQ(rilk.ChildEnd(), "exit 0") << rilk.Stderr();
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), "");
    }
    {
        SCOPED_TRACE("held");
        const int held = hold("127.0.15.7", 6031);
        StartedRilk rilk({"127.0.15.7", "127.0.15.8", "1"});
        ASSERT_GT(rilk.ChildPid(), 0);
        const std::string line = "rilk: UDP port 127.0.15.7:6031: bind failed: Address already in use "
                                 "(still held after 10 s)\n";
        EXPECT_EQ(rilk.ChildEnd(std::chrono::seconds(30)),
                  "exit " + std::to_string(EADDRINUSE));
        EXPECT_EQ(WithoutPriorityLines(rilk.Stderr()), line);
        EXPECT_NE(ReadFile(rilk.LogDir() / "error.log").find(line), std::string::npos)
            << ReadFile(rilk.LogDir() / "error.log");
        EXPECT_FALSE(fs::exists(rilk.Dir() / "error.log"));
        close(held);
    }
}

} // namespace
