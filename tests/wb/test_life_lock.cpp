// The life lock: held by a real child process while it runs and while it is
// stopped, free as soon as it was killed; the question never takes the lock;
// a held name is refused to a second holder, and a file in the name's place
// that is not the user's own regular file is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProgram.h"
#include "KO_Log.h"
#include "PipePeerProcess.h"
#include "WB_LifeLock.h"

namespace fs = std::filesystem;

namespace {

const char kName[] = "KO_TEST_LIFE";

// The one-letter state of process `pid` in /proc/<pid>/stat ('R', 'S', 'T'
// ...); '?' when it cannot be read.
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

class LifeLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "kova-life-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        iDir = pattern;
        setenv("KOVA_PIPE_DIR", iDir.c_str(), 1);
        iPreviousSink = KO_SetLogSink(&iLog);
    }
    void TearDown() override
    {
        KO_SetLogSink(iPreviousSink);
        unsetenv("KOVA_PIPE_DIR");
        fs::remove_all(iDir);
    }

    // A pipe_peer child that has taken the life lock `name`.
    std::unique_ptr<PipePeerProcess> StartHolder(const std::string& name)
    {
        auto holder = std::make_unique<PipePeerProcess>(iDir + "/holder.err");
        EXPECT_TRUE(holder->Started());
        holder->Command("life " + name);
        std::string line;
        EXPECT_TRUE(holder->Take("life ", &line));
        EXPECT_EQ(line, "life 0");
        return holder;
    }

    std::string LifeFile(const std::string& name) const { return iDir + "/" + name + ".life"; }

    std::string iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
};

// What the lock says through the life of its holder: a stopped holder still
// lives, a killed one is gone the moment it has been reaped.
TEST_F(LifeLockTest, IsHeldWhileItsHolderRunsOrIsStoppedAndFreeOnceItWasKilled)
{
    std::unique_ptr<PipePeerProcess> holder = StartHolder(kName);
    const pid_t pid = holder->Pid();
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool held;
    };
    const Step steps[] = {
        {"running", [] {}, true},
        {"stopped",
         [&] {
             ASSERT_EQ(kill(pid, SIGSTOP), 0);
             ASSERT_TRUE(childtest::ChildProgram::WaitFor([&] { return ProcessState(pid) == 'T'; }));
         },
         true},
        // Killed while stopped, and reaped.
        {"killed", [&] { holder->Kill(); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(WB_LifeLock::HeldByOther(kName), step.held);
        WB_LifeLock second;
        EXPECT_EQ(second.Take(kName), step.held ? EADDRINUSE : 0);
        EXPECT_EQ(second.Held(), !step.held);
    }
    // The file stays; only the lock on it counted.
    EXPECT_TRUE(fs::is_regular_file(LifeFile(kName)));
    EXPECT_TRUE(iLog.Lines().empty());
}

// The lock belongs to the open file, not to the process: a second holder in
// the same process is refused, and the question from this process sees the
// first one. Release and the destructor give it up.
TEST_F(LifeLockTest, ASecondHolderInTheSameProcessIsRefusedUntilTheFirstLetsGo)
{
    EXPECT_FALSE(WB_LifeLock::HeldByOther(kName)) << "no file yet";
    {
        WB_LifeLock first;
        ASSERT_EQ(first.Take(kName), 0);
        EXPECT_TRUE(WB_LifeLock::HeldByOther(kName));
        WB_LifeLock second;
        EXPECT_EQ(second.Take(kName), EADDRINUSE);
        first.Release();
        EXPECT_FALSE(first.Held());
        EXPECT_FALSE(WB_LifeLock::HeldByOther(kName));
        ASSERT_EQ(second.Take(kName), 0);
        EXPECT_TRUE(WB_LifeLock::HeldByOther(kName));
    }
    EXPECT_FALSE(WB_LifeLock::HeldByOther(kName));
    // The lock of another name is another lock.
    WB_LifeLock other;
    ASSERT_EQ(other.Take("KO_TEST_LIFE2"), 0);
    EXPECT_FALSE(WB_LifeLock::HeldByOther(kName));
}

// A holder that takes its lock while the question is asked is never refused
// because of it: the question takes no lock, not even for a moment. A
// question that took the lock to see whether it is free would refuse some
// of these takes.
TEST_F(LifeLockTest, AskingNeverRefusesAHolderThatTakesTheLockMeanwhile)
{
    {
        WB_LifeLock created;
        ASSERT_EQ(created.Take(kName), 0);
    }
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done.load())
            WB_LifeLock::HeldByOther(kName);
    });
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        WB_LifeLock holder;
        if (holder.Take(kName) != 0)
            ++refused;
    }
    done.store(true);
    asker.join();
    EXPECT_EQ(refused, 0);

    // And across processes: a child takes the lock right after a question.
    EXPECT_FALSE(WB_LifeLock::HeldByOther(kName));
    std::unique_ptr<PipePeerProcess> holder = StartHolder(kName);
    EXPECT_TRUE(WB_LifeLock::HeldByOther(kName));
}

// What is in the name's place decides: only the user's own regular file is
// taken. Everything else is refused (and logged), and the question answers
// "it may live" for it, never "gone".
TEST_F(LifeLockTest, ANameWhoseFileIsNotTheUsersOwnRegularFileIsRefused)
{
    constexpr uid_t kOtherUser = 65534;
    const std::string file = LifeFile(kName);
    const std::string target = iDir + "/target";
    const char* const kNotAFile = "Pipe lock file refused: not a file,";
    const char* const kNotOurs = "Pipe lock file refused: another user owns it or may write to it,";
    auto makeFile = [&](mode_t mode) {
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    };
    struct Case
    {
        const char* what;
        std::function<void()> make;
        int taken;
        const char* logText; // null: no log line
        bool heldByOther;
    };
    const Case cases[] = {
        {"symbolic link to a file of ours",
         [&] {
             std::ofstream(target) << "";
             ASSERT_EQ(chmod(target.c_str(), 0600), 0);
             ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
         },
         EACCES, kNotAFile, true},
        {"file writable by all", [&] { makeFile(0666); }, EACCES, kNotOurs, true},
        {"file writable by the group", [&] { makeFile(0620); }, EACCES, kNotOurs, true},
        {"file of another user",
         [&] {
             makeFile(0600);
             ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0) << "the test runs as root";
         },
         EACCES, kNotOurs, true},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, EACCES, kNotAFile, true},
        {"folder", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, EISDIR, nullptr, true},
        // Last: the file it makes is checked below.
        {"nothing (made for the user alone)", [] {}, 0, nullptr, false},
    };
    const mode_t mask = umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iLog.Clear();
        std::error_code ignored;
        fs::remove_all(file, ignored);
        fs::remove(target, ignored);
        c.make();
        if (::testing::Test::HasFatalFailure())
            break;
        EXPECT_EQ(WB_LifeLock::HeldByOther(kName), c.heldByOther);
        WB_LifeLock lock;
        EXPECT_EQ(lock.Take(kName), c.taken);
        EXPECT_EQ(lock.Held(), c.taken == 0);
        bool logged = false;
        for (const KO_LogMemorySink::Line& line : iLog.Lines())
            logged = logged || (c.logText && line.text == c.logText && line.detail == file);
        EXPECT_EQ(logged, c.logText != nullptr);
    }
    umask(mask);
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A name that is no single file name in the pipe folder is refused before
// any file is touched; the question answers "it may live".
TEST_F(LifeLockTest, ABadNameIsRefused)
{
    for (const char* name : {"", ".", "..", "../KO_TEST_LIFE", "a/b"}) {
        SCOPED_TRACE(name);
        WB_LifeLock lock;
        EXPECT_EQ(lock.Take(name), EINVAL);
        EXPECT_TRUE(WB_LifeLock::HeldByOther(name));
    }
    EXPECT_TRUE(fs::is_empty(iDir));
}

} // namespace
