// VantorProcess: a vantor program run as a child process: the test-support
// build of vantor (device side without controllers, in test mode), the same
// with the debug lines on (vantor_start), or the shipped vantor with the
// channel pair manager. It runs with a pipe folder, a registry folder and
// the offscreen platform given by the test. Its standard output and error
// are read as one text; waits are bounded by a deadline and end as soon as
// the condition holds.
#ifndef VANTOR_PROCESS_H
#define VANTOR_PROCESS_H

#include <QString>
#include <QStringList>

#include "SpawnedProcess.h"

class VantorProcess
{
public:
    // The test-support program `name` of this build: "vantor" (the
    // test-support build of vantor) or "vantor_start".
    static QString ProgramPath(const QString& name);
    // The shipped vantor of this build.
    static QString ShippedProgramPath();

    VantorProcess(const QString& program, const QString& pipeFolder,
                  const QString& registryFolder);
    ~VantorProcess();

    // Starts it as on a machine without a display: no platform chosen and
    // neither DISPLAY nor WAYLAND_DISPLAY set. Before Start.
    void WithoutDisplay();
    // Starts it with `arguments`; false when it could not be started.
    bool Start(const QStringList& arguments = {});
    // Waits until the output holds `text`; false when it did not within
    // `timeoutMs` or the process ended without it.
    bool WaitForOutput(const QString& text, int timeoutMs = 30000);
    // Waits for the end; false when it did not end within `timeoutMs`,
    // after printing its threads' stacks.
    bool WaitForEnd(int timeoutMs = 30000);
    // Sends SIGTERM.
    void Terminate();
    // Sends SIGINT, as Ctrl+C in its terminal would.
    void Interrupt();
    // Ends it at once (SIGKILL), as a crash would.
    void Kill();

    bool IsRunning() const { return iProcess.Running(); }
    // Its process id while it runs.
    qint64 Pid() const { return iProcess.Pid(); }
    int ExitCode() const { return iProcess.ExitCode(); }
    bool ExitedNormally() const { return iProcess.ExitedNormally(); }
    // Everything read so far (reading what the pipe holds by now).
    const QString& Output();
    // The lines read so far.
    QStringList Lines();

private:
    void PrintStacks();
    QString iProgram;
    SpawnedProcess iProcess;
    QString iOutput;
};

#endif
