// OpcClientProcess: one run of the built opcclient as a child process, in
// the pipe folder and registry store of a test, under the offscreen
// platform; its standard output is read line by line, each record split at
// its tabs. Waits are bounded.
#ifndef OPC_CLIENT_PROCESS_H
#define OPC_CLIENT_PROCESS_H

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "SpawnedProcess.h"

class OpcClientProcess
{
public:
    OpcClientProcess(const QString& program, const QString& pipes, const QString& registry)
        : iProgram(program.toStdString())
    {
        iProcess.SetEnv("KOVA_PIPE_DIR", pipes.toStdString());
        iProcess.SetEnv("KOVA_REGISTRY_DIR", registry.toStdString());
        iProcess.SetEnv("QT_QPA_PLATFORM", "offscreen");
    }

    // Standard error stays the test's: the records are standard output's.
    bool Start(const QStringList& arguments)
    {
        std::vector<std::string> args;
        for (const QString& argument : arguments)
            args.push_back(argument.toStdString());
        return iProcess.Start(iProgram, args, false);
    }
    // Runs to its end; the exit code (-1 when it did not end in time).
    int Run(const QStringList& arguments)
    {
        if (!Start(arguments))
            return -1;
        return WaitForExit();
    }
    // Waits until `count` lines have come; false when they did not in time.
    bool WaitForLines(int count, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (Lines().size() < count) {
            if (deadline.hasExpired() || (!iProcess.Running() && Lines().size() < count))
                return false;
            iProcess.WaitReadable(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        }
        return true;
    }
    // The exit code once it has ended within `timeoutMs`, else -1.
    int WaitForExit(int timeoutMs = 60000)
    {
        if (!iProcess.WaitEnd(timeoutMs))
            return -1;
        Lines();
        return iProcess.ExitedNormally() ? iProcess.ExitCode() : -1;
    }
    void Kill()
    {
        iProcess.Kill();
    }
    // Sends `signal` while it runs (SIGSTOP, SIGCONT).
    void Signal(int signal) const { iProcess.Signal(signal); }
    // Its process id while it runs, else 0.
    qint64 Pid() const { return iProcess.Pid(); }
    // The whole lines printed so far, each split at its tabs.
    const QList<QStringList>& Lines()
    {
        iPartial += QString::fromUtf8(iProcess.Read());
        qsizetype end = 0;
        while ((end = iPartial.indexOf('\n')) >= 0) {
            iLines.append(iPartial.left(end).split('\t'));
            iPartial.remove(0, end + 1);
        }
        return iLines;
    }
    QString Text()
    {
        QString text;
        for (const QStringList& line : Lines())
            text += line.join('\t') + "\n";
        return text;
    }

private:
    std::string iProgram;
    SpawnedProcess iProcess;
    QString iPartial;
    QList<QStringList> iLines;
};

#endif
