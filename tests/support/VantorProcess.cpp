// Running a vantor program as a child of a test.
#include "VantorProcess.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/types.h>

QString VantorProcess::ProgramPath(const QString& name)
{
    // CTest does not pass kova_test's second environment variable on; the
    // build folder this was built in stands in for it.
    QString root = qEnvironmentVariable("KOVA_TEST_BINARY_DIR", KOVA_BINARY_DIR);
    return root + "/tests/support/" + name;
}

QString VantorProcess::ShippedProgramPath()
{
    QString root = qEnvironmentVariable("KOVA_TEST_BINARY_DIR", KOVA_BINARY_DIR);
    return root + "/programs/vantor/vantor";
}

VantorProcess::VantorProcess(const QString& program, const QString& pipeFolder,
                             const QString& registryFolder)
    : iProgram(program)
{
    iProcess.SetEnv("KOVA_PIPE_DIR", pipeFolder.toStdString());
    iProcess.SetEnv("KOVA_REGISTRY_DIR", registryFolder.toStdString());
    iProcess.SetEnv("QT_QPA_PLATFORM", "offscreen");
    // The log lines also go to standard error, where the tests read them.
    iProcess.SetEnv("KOVA_LOG_STDERR", "1");
}

void VantorProcess::WithoutDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        iProcess.Unset(name);
}

VantorProcess::~VantorProcess() = default;

bool VantorProcess::Start(const QStringList& arguments)
{
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return iProcess.Start(iProgram.toStdString(), args, true);
}

const QString& VantorProcess::Output()
{
    // Whatever the pipe holds by now: a child whose pipe is full blocks in
    // its next log line.
    iOutput += QString::fromLocal8Bit(iProcess.Read());
    return iOutput;
}

QStringList VantorProcess::Lines()
{
    return Output().split('\n');
}

bool VantorProcess::WaitForOutput(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!Output().contains(text)) {
        if (deadline.hasExpired())
            return false;
        if (!IsRunning())
            return Output().contains(text);
        iProcess.WaitReadable(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
    }
    return true;
}

bool VantorProcess::WaitForEnd(int timeoutMs)
{
    bool ended = iProcess.WaitEnd(timeoutMs);
    Output();
    if (!ended)
        PrintStacks();
    return ended;
}

void VantorProcess::PrintStacks()
{
    // Where a server that did not end in time is: every thread's stack, as
    // gdb sees it (where there is a gdb), on the test's standard error.
    const pid_t pid = iProcess.Pid();
    if (pid <= 0)
        return;
    SpawnedProcess gdb;
    if (!gdb.Start("gdb", {"-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt"}, true))
        return;
    const bool ended = gdb.WaitEnd(60000);
    std::fprintf(stderr, "vantor %d did not end in time; its threads:\n%s\n", static_cast<int>(pid),
                 gdb.Read().c_str());
    if (!ended)
        gdb.Kill();
}

void VantorProcess::Terminate()
{
    iProcess.Signal(SIGTERM);
}

void VantorProcess::Interrupt()
{
    iProcess.Signal(SIGINT);
}

void VantorProcess::Kill()
{
    iProcess.Kill();
}
