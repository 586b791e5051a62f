// OpcClientProcess: one run of the built opcclient as a child process, in
// the pipe folder and registry store of a test, under the offscreen
// platform; its standard output is read line by line, each record split at
// its tabs. Waits are bounded.
#ifndef OPC_CLIENT_PROCESS_H
#define OPC_CLIENT_PROCESS_H

#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "QtChildByFork.h"

class OpcClientProcess
{
public:
    OpcClientProcess(const QString& program, const QString& pipes, const QString& registry)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KOVA_PIPE_DIR", pipes);
        environment.insert("KOVA_REGISTRY_DIR", registry);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        iProcess.setProcessEnvironment(environment);
        iProcess.setProgram(program);
        // Standard error stays apart: the records are standard output's.
        iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        StartChildByFork(iProcess);
    }
    ~OpcClientProcess()
    {
        if (iProcess.state() != QProcess::NotRunning) {
            iProcess.kill();
            iProcess.waitForFinished(30000);
        }
    }

    bool Start(const QStringList& arguments)
    {
        iProcess.setArguments(arguments);
        iProcess.start();
        return iProcess.waitForStarted(30000);
    }
    // Runs to its end; the exit code (-1 when it did not end in time).
    int Run(const QStringList& arguments)
    {
        if (!Start(arguments) || !iProcess.waitForFinished(60000))
            return -1;
        Lines();
        return iProcess.exitStatus() == QProcess::NormalExit ? iProcess.exitCode() : -1;
    }
    // Waits until `count` lines have come; false when they did not in time.
    bool WaitForLines(int count, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (Lines().size() < count) {
            if (deadline.hasExpired() || (iProcess.state() == QProcess::NotRunning && Lines().size() < count))
                return false;
            iProcess.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        return true;
    }
    int WaitForExit()
    {
        if (!iProcess.waitForFinished(60000) && iProcess.state() != QProcess::NotRunning)
            return -1;
        Lines();
        return iProcess.exitStatus() == QProcess::NormalExit ? iProcess.exitCode() : -1;
    }
    void Kill()
    {
        iProcess.kill();
        iProcess.waitForFinished(30000);
    }
    // The whole lines printed so far, each split at its tabs.
    const QList<QStringList>& Lines()
    {
        iPartial += QString::fromUtf8(iProcess.readAllStandardOutput());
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
    QProcess iProcess;
    QString iPartial;
    QList<QStringList> iLines;
};

#endif
