// Child processes started in a session of their own and with standard input
// and output on the null device, as a local server is started, and as a
// companion that takes the stop signals itself: a shell child writes where
// its descriptors lead, which session it is in, what it blocks and where.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "WB_ChildProcess.h"

namespace {

// The child's report: the targets of its descriptors 0 and 1, whether it
// leads its own session, and "end".
std::string Report(const WB_ChildProcess::Options& options, const QString& file)
{
    const std::string script =
        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
        "set -- $(cut -d')' -f2 /proc/$$/stat); "
        "{ echo \"$in\"; echo \"$out\"; "
        "if [ \"$4\" = \"$$\" ]; then echo own-session; else echo parent-session; fi; "
        "echo end; } > '" + file.toStdString() + "'";
    WB_ChildProcess child;
    EXPECT_EQ(child.Start("/bin/sh", {"-c", script}, options), 0);
    int error = 0;
    // The report is whole once the child has ended.
    child.WaitForInputIdle([&child] { return child.HasEnded(); }, 20000, error);
    QFile report(file);
    if (!report.open(QIODevice::ReadOnly))
        return "<none>";
    return report.readAll().toStdString();
}

TEST(ChildProcess, aChildInItsOwnSessionReadsAndWritesTheNullDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WB_ChildProcess::Options detached;
    detached.ownSession = true;
    detached.nullInputOutput = true;
    EXPECT_EQ(Report(detached, dir.filePath("detached")), "/dev/null\n/dev/null\nown-session\nend\n");

    const std::string plain = Report(WB_ChildProcess::Options{}, dir.filePath("plain"));
    EXPECT_NE(plain.find("parent-session\nend\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("/dev/null\n/dev/null"), std::string::npos) << plain;
}

// Terminate ends a child that runs; once the child has ended and has been
// reaped, it signals nothing.
TEST(ChildProcess, terminateEndsARunningChildAndLeavesAnEndedOneAlone)
{
    WB_ChildProcess child;
    ASSERT_EQ(child.Start("/bin/sleep", {"60"}), 0);
    child.Terminate();
    int error = 0;
    EXPECT_EQ(child.WaitForInputIdle([] { return false; }, 20000, error), WB_ChildProcess::WAIT_FAILED);
    EXPECT_EQ(error, ESRCH);
    EXPECT_TRUE(child.HasEnded());
    child.Terminate();

    WB_ChildProcess never;
    never.Terminate();
    EXPECT_FALSE(never.HasEnded());
}

TEST(ChildProcess, aMissingProgramStartsNothing)
{
    WB_ChildProcess child;
    WB_ChildProcess::Options detached;
    detached.ownSession = true;
    detached.nullInputOutput = true;
    EXPECT_EQ(child.Start("/no/such/program", {"-Embedding"}, detached), ENOENT);
    EXPECT_EQ(child.Pid(), 0u);
}

// A companion's start: the stop signals blocked from its first instruction
// on, else none blocked, whatever the starting thread blocks; its working
// folder; a folder that cannot be entered fails the start with its error.
TEST(ChildProcess, aCompanionStartsWithTheStopSignalsBlockedInItsWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &term, &before);
    struct Case
    {
        bool blocked;
        std::string workingFolder;
        std::string expected;
    };
    const Case cases[] = {
        {true, folder, "stop signals blocked\n" + folder + "\n"},
        {false, "", "stop signals free\n" + QDir::currentPath().toStdString() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        const QString file = dir.filePath(c.blocked ? "blocked" : "plain");
        WB_ChildProcess::Options options;
        options.stopSignalsBlocked = c.blocked;
        options.workingFolder = c.workingFolder;
        WB_ChildProcess child;
        // bash keeps the mask it was started with (dash clears it), read by
        // its builtins only (it blocks signals of its own around a
        // subprocess); SIGINT and SIGTERM are bits 0x4002 of SigBlk.
        const std::string script =
            "while read key value; do [ \"$key\" = SigBlk: ] && blocked=$value; "
            "done < /proc/$$/status; "
            "if [ $(( 0x$blocked & 0x4002 )) = $(( 0x4002 )) ]; then echo stop signals blocked; "
            "elif [ $(( 0x$blocked & 0x4002 )) = 0 ]; then echo stop signals free; "
            "else echo stop signals $blocked; fi > '" + file.toStdString() + "'; "
            "pwd >> '" + file.toStdString() + "'";
        ASSERT_EQ(child.Start("/bin/bash", {"-c", script}, options), 0);
        int error = 0;
        child.WaitForInputIdle([&child] { return child.HasEnded(); }, 20000, error);
        EXPECT_TRUE(child.HasEnded());
        EXPECT_EQ(child.WaitStatus(), 0);
        QFile report(file);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        EXPECT_EQ(report.readAll().toStdString(), c.expected);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    WB_ChildProcess missing;
    WB_ChildProcess::Options options;
    options.workingFolder = folder + "/none";
    EXPECT_EQ(missing.Start("/bin/true", {}, options), ENOENT);
    EXPECT_EQ(missing.Pid(), 0u);
}

} // namespace
