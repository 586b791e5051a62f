// Running a vantor program as a child of a test.
#include "VantorProcess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

#include "QtChildByFork.h"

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
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KOVA_PIPE_DIR", pipeFolder);
    environment.insert("KOVA_REGISTRY_DIR", registryFolder);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The log lines also go to standard error, where the tests read them.
    environment.insert("KOVA_LOG_STDERR", "1");
    iProcess.setProcessEnvironment(environment);
    iProcess.setProgram(program);
    iProcess.setProcessChannelMode(QProcess::MergedChannels);
    StartChildByFork(iProcess);
}

void VantorProcess::WithoutDisplay()
{
    QProcessEnvironment environment = iProcess.processEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(name);
    iProcess.setProcessEnvironment(environment);
}

VantorProcess::~VantorProcess()
{
    if (IsRunning()) {
        iProcess.kill();
        iProcess.waitForFinished(30000);
    }
}

bool VantorProcess::Start(const QStringList& arguments)
{
    iProcess.setArguments(arguments);
    iProcess.start();
    return iProcess.waitForStarted(30000);
}

const QString& VantorProcess::Output()
{
    // Whatever the pipe holds by now: a child whose pipe is full blocks in
    // its next log line.
    while (IsRunning() && iProcess.waitForReadyRead(0)) {
        iOutput += QString::fromLocal8Bit(iProcess.readAll());
    }
    iOutput += QString::fromLocal8Bit(iProcess.readAll());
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
        iProcess.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return true;
}

bool VantorProcess::WaitForEnd(int timeoutMs)
{
    bool ended = !IsRunning() || iProcess.waitForFinished(timeoutMs);
    Output();
    return ended;
}

void VantorProcess::Terminate()
{
    iProcess.terminate();
}

void VantorProcess::Interrupt()
{
    if (iProcess.processId() > 0)
        ::kill(static_cast<pid_t>(iProcess.processId()), SIGINT);
}

void VantorProcess::Kill()
{
    iProcess.kill();
}
