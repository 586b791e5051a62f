// Child processes started in a session of their own and with standard input
// and output on the null device, as a local server is started: a shell
// child writes where its descriptors lead and which session it is in.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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

} // namespace
