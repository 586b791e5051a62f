// KO_LogTaskThread: the task "LogTask". Log lines are written on the
// caller's thread through the log front (KO_LogTask in framework/sys/KO_Log.h); this
// task's thread only owns the tray icon, because the icon belongs to the
// task's window: 144001 shows it, 144002 hides it. The requests are
// messages, so any thread may ask through ShowTaskBarIcon and
// HideTaskBarIcon.
//
// The same class holds the process-wide last resorts that main installs:
// the handler of Qt's messages and the out-of-memory handler.
#ifndef KO_LOGTASKTHREAD_H
#define KO_LOGTASKTHREAD_H

#include <QtGlobal>

#include <cstdint>

#include "KO_TrayRequests.h"
#include "TOS_Task.h"
#include "WB_TaskBarIcon.h"

class QMessageLogContext;
class QString;


class KO_LogTaskThread : public TOS_Task
{
public:
    // The id of the task's tray icon towards the notification area.
    static constexpr uint32_t kTrayIconId = 1234;

    // The tray icon hidden; clicks on it reach the operator window through
    // the task window's procedure.
    KO_LogTaskThread();
    ~KO_LogTaskThread() override;

    // Serves the tray requests, then the framework's default handling, for
    // ever (also after the shutdown has been confirmed).
    void Run() override;
    // Runs one message and frees it.
    void Handle(OseBaseMessage** msg_pp);

    // Send the tray requests to the log task (gLogTaskId) from the calling
    // thread: the icon with the edition's icon and product name, or none
    // (KO_TrayRequests).
    static void ShowTaskBarIcon() { KO_TrayRequests::ShowTaskBarIcon(); }
    static void HideTaskBarIcon() { KO_TrayRequests::HideTaskBarIcon(); }

    // Qt's message handler (installed by main).
    static void MessageHandler(QtMsgType type, const QMessageLogContext& context,
                               const QString& text);
    // The out-of-memory handler (installed by main as the new-handler): ends
    // the program with its message.
    static void FatalAppError();

    const WB_TaskBarIcon& TrayIcon() const { return iTrayIcon; }

private:
    WB_TaskBarIcon iTrayIcon;
};

extern KO_LogTaskThread gLogTaskThread;

#endif
