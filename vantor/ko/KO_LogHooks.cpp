// The last resorts main installs: Qt's messages and the out-of-memory end,
// both handed to the log writer (KO_LogFile), which writes them through the
// log front even before it is installed.
#include "KO_LogTaskThread.h"

#include "KO_LogFile.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

void KO_LogTaskThread::MessageHandler(QtMsgType type, const QMessageLogContext& context,
                                      const QString& text)
{
    KO_LogFile::MessageHandler(type, context, text);
}

void KO_LogTaskThread::FatalAppError()
{
    KO_LogFile::FatalAppError();
}
