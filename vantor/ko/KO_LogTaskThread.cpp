// The log task's thread: the tray icon's requests.
#include "KO_LogTaskThread.h"

#include <cstring>

#include "Brand_Kit.h"
#include "Sys.h"
#include "Sys_Global.h"

// Receives messages one at a time for as long as the task runs, turns the two tray requests into
// calls on the icon, and leaves other signals to the framework's dispatch.
KO_INIT_GLOBAL_DATA

KO_LogTaskThread gLogTaskThread;

KO_LogTaskThread::KO_LogTaskThread() : iTrayIcon(kTrayIconId)
{
    SetWindowProc(&WB_TaskBarIcon::WindowProc);
}

KO_LogTaskThread::~KO_LogTaskThread() = default;

void KO_LogTaskThread::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        Handle(&msg_p);
    }
}

void KO_LogTaskThread::Handle(OseBaseMessage** msg_pp)
{
    OseBaseMessage* msg_p = *msg_pp;
    switch (msg_p->sig_no) {
    case KO_LogSig::ShowTaskBarIcon:
        // A request too short to hold the whole tip field shows nothing, but is still freed below.
        if (msg_p->messageLength >= KO_LogSig::ShowTipOffset + KO_LogSig::ShowTipSize) {
            const auto* bytes_p = reinterpret_cast<const char*>(msg_p);
            uint32_t iconResId = 0;
            // Copied bytewise, so the offset need not be aligned for a uint32_t.
            std::memcpy(&iconResId, bytes_p + KO_LogSig::ShowIconResIdOffset, sizeof iconResId);
            const char* tip_p = bytes_p + KO_LogSig::ShowTipOffset;
            // The length is bounded by the field, so a tip filling all ShowTipSize bytes needs no
            // terminating zero.
            iTrayIcon.Show(GetWindow(), iconResId,
                           TOM_String(QString::fromLatin1(
                               tip_p, qstrnlen(tip_p, KO_LogSig::ShowTipSize))));
        }
        break;
    case KO_LogSig::HideTaskBarIcon:
        iTrayIcon.Hide();
        break;
    default:
        Dispatch(msg_pp);
        break;
    }
    // Every case must break, not return, to get here, or its message would leak.
    Sys::FreeMsg(msg_pp);
}

