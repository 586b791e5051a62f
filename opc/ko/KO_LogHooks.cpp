// The last resorts main installs: Qt's messages and the out-of-memory end.
// Until the log file exists they write through the log front, whose default
// sink is standard error.
#include "KO_LogTaskThread.h"

#include <QMessageLogContext>
#include <QString>

#include <cstdlib>

#include "KO_Log.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

void KO_LogTaskThread::MessageHandler(QtMsgType type, const QMessageLogContext&,
                                      const QString& text)
{
    if (type == QtFatalMsg) {
        KO_LogTask::Instance().Log(KO_LogCategory::Error, text.toStdString(), std::string());
        std::abort();
    }
    KO_LogTask::Instance().Log(KO_LogCategory::Debug, text.toStdString(), std::string());
}

void KO_LogTaskThread::FatalAppError()
{
    KO_LogError(Txt::LogOutOfMemory, Txt::Empty);
    std::_Exit(EXIT_FAILURE);
}
