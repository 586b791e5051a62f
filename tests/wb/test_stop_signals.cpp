// The signals a program takes besides its stop signals: a stray one is
// ignored and told with its sender, the system's own SIGPIPE for a write to
// a closed stream is left to the write's EPIPE, and a fatal one says the end
// in its log before it ends the process by the same signal as before.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "WB_ChildProcess.h"
#include "WB_StopSignals.h"

namespace {

// What the report of stray signals told, for the whole test process (the
// report runs once per process).
std::mutex gToldLock;
std::condition_variable gToldChanged;
std::vector<std::string> gTold;

void StartReportOnce()
{
    static const bool started = [] {
        WB_IgnoreStraySignals();
        WB_ReportStraySignals([](const std::string& what) {
            std::lock_guard<std::mutex> guard(gToldLock);
            gTold.push_back(what);
            gToldChanged.notify_all();
        });
        return true;
    }();
    (void)started;
}

// Waits (at most 10 s) until a report starts with `start`; all reports.
std::vector<std::string> WaitForTold(const std::string& start)
{
    std::unique_lock<std::mutex> lock(gToldLock);
    gToldChanged.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const std::string& line : gTold)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    });
    return gTold;
}

// Sends `signal` to this process from a child process; the child's id.
uint32_t SendFromChild(int signal)
{
    WB_ChildProcess child;
    EXPECT_EQ(child.Start("/bin/sh", {"-c", "kill -" + std::to_string(signal) + " " + std::to_string(getpid())}),
              0);
    int error = 0;
    child.WaitForInputIdle([&child] { return child.HasEnded(); }, 20000, error);
    EXPECT_TRUE(child.HasEnded());
    return child.Pid();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(StopSignals, strayOnesFromAnotherProcessAreToldWithTheirSenderAndChangeNothingElse)
{
    StartReportOnce();
    const struct
    {
        int signal;
        const char* name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                 {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGRTMIN + 2, "SIGRTMIN+2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t sender = SendFromChild(c.signal);
        const std::string expected =
            std::string(c.name) + " (" + std::to_string(c.signal) + ") from process " + std::to_string(sender);
        const std::vector<std::string> told = WaitForTold(expected);
        EXPECT_NE(Joined(told).find(expected + "\n"), std::string::npos) << Joined(told);
    }
}

// A write to a pipe whose reader has gone fails with EPIPE and tells
// nothing: the writer says what it means. A SIGALRM sent after it marks
// the point by which a told SIGPIPE would have come (signals are told in
// the order of their numbers, SIGPIPE before SIGALRM).
TEST(StopSignals, theSystemsOwnSigpipeForAWriteIsLeftToTheWritesError)
{
    StartReportOnce();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const char byte = 1;
    errno = 0;
    EXPECT_EQ(write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
    const uint32_t sender = SendFromChild(SIGALRM);
    const std::string mark = "SIGALRM (" + std::to_string(SIGALRM) + ") from process " + std::to_string(sender);
    const std::string told = Joined(WaitForTold(mark));
    ASSERT_NE(told.find(mark), std::string::npos) << told;
    EXPECT_EQ(told.find("from process " + std::to_string(getpid())), std::string::npos) << told;
}

// The end by a fatal signal: the line on standard error and in the log,
// and the process ends by that very signal (a core dump and a sanitizer's
// report come as before). Signals a sanitizer leaves alone, so that the
// end is the system's in every build.
TEST(StopSignals, aFatalSignalSaysTheEndInTheLogAndEndsTheProcessByItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath("program.log").toStdString();
    const struct
    {
        int signal;
        const char* name;
        bool byAbort;
    } cases[] = {
        {SIGABRT, "SIGABRT", true},
#if !defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer a raised SIGQUIT ended nothing here (the
        // child went on to its exit 0, without the line): that is its
        // runtime's way with the signal, not the program's.
        {SIGQUIT, "SIGQUIT", false},
#endif
        {SIGILL, "SIGILL", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QString::fromStdString(log));
        // Taken here, in the test's process, so that the child after the
        // fork only ends.
        WB_SayFatalSignals("tester");
        WB_SetFatalSignalLog(log, true, "", ", Error: Ended by signal ", "\r\n");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // No core file in the test's folders.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (c.byAbort)
                abort();
            raise(c.signal);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        QFile file(QString::fromStdString(log));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string line = file.readAll().toStdString();
        const std::regex expected("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}, Error: Ended by signal " +
                                  std::string(c.name) + " \\(" + std::to_string(c.signal) + "\\)\r\n");
        EXPECT_TRUE(std::regex_match(line, expected)) << line;
        // Today's local date (a test at midnight may see tomorrow's).
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char date[16];
        strftime(date, sizeof date, "%m/%d/%Y", &local);
        EXPECT_EQ(line.substr(0, 10), date);
    }
}

} // namespace
