// Posting events into the GUI thread.
#include "KOG_CommandInterface.h"

#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOD_RilkManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <mutex>

#include "EV_Events.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

// The receiver; the lock keeps a post from racing the receiver's end.
struct Receiver
{
    std::mutex lock;
    KOG_CommandInterface* object = nullptr;
};

Receiver& TheReceiver()
{
    static Receiver* receiver = new Receiver;
    return *receiver;
}

} // namespace

KOG_CommandInterface::KOG_CommandInterface()
{
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    // Posted events have one place to go.
    KO_ASSERT(TheReceiver().object == nullptr, kErrSecondInterface);
    TheReceiver().object = this;
}

KOG_CommandInterface::KOG_CommandInterface(int& argc, char** argv) : KOG_CommandInterface()
{
    iApplication = std::make_unique<QApplication>(argc, argv);
}

KOG_CommandInterface::~KOG_CommandInterface()
{
    {
        std::lock_guard<std::mutex> guard(TheReceiver().lock);
        TheReceiver().object = nullptr;
    }
    iApplication.reset();
}

void KOG_CommandInterface::Initialize() {}

int KOG_CommandInterface::Exec()
{
    // Only the operator GUI made with the program's arguments runs a loop.
    KO_ASSERT(iApplication, kErrSecondInterface);
    // The configuration of the settings: the server fails when it cannot be
    // opened, is suspended otherwise, and its channels start at once when
    // the configuration is usable (when the channel pair manager is the
    // device side).
    const bool opened = KOB_BuildStrategy::Open(KOA_RegistryInterface::Instance().Cfgfile());
    gMainTask.SetStatus(opened ? KOS_MainTask::STATE_SUSPENDED : KOS_MainTask::STATE_FAILED);
    if (opened && KOB_BuildStrategy::HasUseableConfig() && KOD_RilkManager::IsActive())
        KOD_RilkManager::TriggerRun();
    return iApplication->exec();
}

void KOG_CommandInterface::PostEvent(QEvent* event)
{
    if (event == nullptr)
        return;
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    if (TheReceiver().object == nullptr) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(TheReceiver().object, event);
}

bool KOG_CommandInterface::event(QEvent* event)
{
    if (event->type() == QEvent::User) {
        HandleEvent(event);
        return true;
    }
    return QObject::event(event);
}

void KOG_CommandInterface::HandleEvent(QEvent* event)
{
    auto* base_p = dynamic_cast<EV_BaseEvent*>(event);
    if (base_p == nullptr)
        return;
    switch (base_p->GetEventNumber()) {
    case kEventServerState:
    case kEventServerTestState:
        if (auto* feedback_p = dynamic_cast<EV_Feedback*>(base_p))
            iStateText = feedback_p->GetText();
        break;
    case kEventNoClients:
        if (gMainTask.IsStartedByCom()) {
            KO_LogInfo(Txt::GuiNoClientsExit, Txt::Empty);
            QCoreApplication::quit();
        }
        break;
    default:
        break;
    }
}

// The command slots; the application object fills them.
bool KOG_CommandInterface::SlotNew() { return false; }
void KOG_CommandInterface::SlotOpen() {}
void KOG_CommandInterface::SlotSave() {}
void KOG_CommandInterface::SlotSaveAs() {}
void KOG_CommandInterface::SlotPrint() {}
void KOG_CommandInterface::SlotOptions() {}
void KOG_CommandInterface::SlotContextHelp() {}
void KOG_CommandInterface::SlotInsert() {}
void KOG_CommandInterface::SlotUpdate() {}
void KOG_CommandInterface::SlotRemove() {}
void KOG_CommandInterface::SlotProperties() {}
void KOG_CommandInterface::SlotTestMode() {}
void KOG_CommandInterface::SlotRun() {}
void KOG_CommandInterface::SlotSuspend() {}
void KOG_CommandInterface::SlotHide() {}
void KOG_CommandInterface::SlotOnlineHelp() {}
void KOG_CommandInterface::SlotAbout() {}
void KOG_CommandInterface::SlotOverViewSelectionChanged(QTreeWidgetItem*) {}
void KOG_CommandInterface::SlotWantToQuit(QCloseEvent*) {}
void KOG_CommandInterface::SlotCurrentItemChanged(QTreeWidgetItem*) {}
void KOG_CommandInterface::SlotDCom() {}
void KOG_CommandInterface::SlotShowStatistics() {}
void KOG_CommandInterface::SlotSetDirty() {}
void KOG_CommandInterface::SlotDetails(QTreeWidgetItem*) {}
void KOG_CommandInterface::SlotUpdateTimer() {}
void KOG_CommandInterface::SlotUpdateCheckup() {}
void KOG_CommandInterface::SlotShowElementsContextMenu(const QPoint&) {}
