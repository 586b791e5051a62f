// Posting events into the GUI thread.
#include "KOG_CommandInterface.h"

#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOD_RilkManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <atomic>
#include <mutex>

#include "DWA_About.h"
#include "DW_StackedDialog.h"
#include "SW_Statistics.h"
#include "KOG_Context.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"

#include "EV_Events.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_HandOver.h"
#include "TXT_Catalogue.h"

// Events posted from other threads are queued under one lock to the single registered object,
// which sorts them by number on its own thread into view updates, signals or the end of the
// program. The expected order is constructor, Initialize, Exec: the object registers itself,
// builds the window, timers and connections, then opens the configured file and runs the loop. The
// receiver, intervals, clock and mode commands are shared by the whole process through
// function-local statics. Two timers keep the views current: each refresh re-arms a one-shot
// timer, and a repeating check steps in when refreshes stay away.
KO_INIT_GLOBAL_DATA

namespace {

// The receiver; the lock keeps a post from racing the receiver's end.
struct Receiver
{
    std::mutex lock;
    KOG_CommandInterface* object = nullptr;
};

// Made on first use and not deleted, so a post made while other statics are being destroyed still
// finds a valid lock and pointer.
Receiver& TheReceiver()
{
    static Receiver* receiver = new Receiver;
    return *receiver;
}

} // namespace

namespace {

// The update and checkup timers read these values each time they are started here, so a later
// change reaches a running timer only at its next start.
KOG_CommandInterface::Intervals& TheIntervals()
{
    static KOG_CommandInterface::Intervals intervals;
    return intervals;
}

// Guards TheClock, since replacing a std::function while another thread calls it would be a data
// race.
std::mutex& ClockLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

KOG_CommandInterface::Clock& TheClock()
{
    static auto* clock = new KOG_CommandInterface::Clock;
    return *clock;
}

// The channel pair manager's triggers, while a manager exists.
class RilkManagerCommands : public KOG_ModeCommands
{
public:
    void TriggerRun() override
    {
        // Asked on each call because a manager may come and go; without one the command does
        // nothing.
        if (KOD_RilkManager::IsActive())
            KOD_RilkManager::TriggerRun();
    }
    void TriggerSuspend() override
    {
        if (KOD_RilkManager::IsActive())
            KOD_RilkManager::TriggerSuspend();
    }
    void TriggerTestMode() override
    {
        if (KOD_RilkManager::IsActive())
            KOD_RilkManager::TriggerTestMode();
    }
};

std::atomic<KOG_ModeCommands*>& TheModeCommands()
{
    // Holds a plain pointer without owning it: whoever sets an object must keep it alive until it
    // is replaced or reset to null.
    static std::atomic<KOG_ModeCommands*> commands{nullptr};
    return commands;
}

// No display: the GUI runs on the offscreen platform instead of stopping in
// the platform plugin.
void ChooseOffscreenWithoutDisplay()
{
    // All three variables must be unset or empty. With DISPLAY=":0", for example, nothing is
    // changed, and a platform the user chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

void KOG_CommandInterface::SetIntervals(const Intervals& intervals) { TheIntervals() = intervals; }

const KOG_CommandInterface::Intervals& KOG_CommandInterface::GetIntervals() { return TheIntervals(); }

void KOG_CommandInterface::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(ClockLock());
    TheClock() = std::move(clock);
}

QDateTime KOG_CommandInterface::Now()
{
    std::lock_guard<std::mutex> guard(ClockLock());
    // The clock runs while ClockLock is held, so a clock function must not itself call Now or
    // SetClock: the mutex is not recursive. An empty function falls back to the system time.
    return TheClock() ? TheClock()() : QDateTime::currentDateTime();
}

void KOG_CommandInterface::SetModeCommands(KOG_ModeCommands* commands) { TheModeCommands() = commands; }

KOG_ModeCommands& KOG_CommandInterface::ModeCommands()
{
    static RilkManagerCommands manager;
    KOG_ModeCommands* commands = TheModeCommands().load();
    // Looked up at each call, so a replacement takes effect with the next command. Callers get a
    // usable object even when none was set.
    return commands != nullptr ? *commands : manager;
}

KOG_CommandInterface::KOG_CommandInterface()
{
    // Gives the checkup a valid start time; secsTo answers 0 for an invalid date, which would look
    // like a fresh refresh.
    iLastUpdate = Now();
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    // Posted events have one place to go.
    KO_ASSERT(TheReceiver().object == nullptr, kErrSecondInterface);
    TheReceiver().object = this;
}

// The delegated constructor registers the receiver first. The platform must be chosen before
// QApplication is constructed, because that is when Qt loads its platform plugin.
KOG_CommandInterface::KOG_CommandInterface(int& argc, char** argv) : KOG_CommandInterface()
{
    ChooseOffscreenWithoutDisplay();
    iApplication = std::make_unique<QApplication>(argc, argv);
}

KOG_CommandInterface::~KOG_CommandInterface()
{
    {
        std::lock_guard<std::mutex> guard(TheReceiver().lock);
        // Cleared under the lock before the queue is emptied: once this block ends, no thread can
        // add another event for this object.
        TheReceiver().object = nullptr;
    }
    // Events still queued for this object die with it.
    Sys_HandOverTake(&TheReceiver());
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::removePostedEvents(this);
    // The dialogs and the menu are deleted before the window that is their parent, so Qt takes
    // them off its child list and does not delete them a second time.
    delete iPropertyDialog_p;
    iPropertyDialog_p = nullptr;
    delete iInsertDialog_p;
    iInsertDialog_p = nullptr;
    delete iPrintDialog_p;
    iPrintDialog_p = nullptr;
    delete iStatistics_p;
    iStatistics_p = nullptr;
    delete iElementsContextMenu_p;
    iElementsContextMenu_p = nullptr;
    delete iUpdateTimer;
    iUpdateTimer = nullptr;
    delete iCheckupTimer;
    iCheckupTimer = nullptr;
    // The window goes before the application object, since widgets need a living QApplication.
    // Entries destroyed here may call ForgetItem, which returns at once because the receiver is
    // already null.
    iMainWindow.reset();
    iApplication.reset();
}

void KOG_CommandInterface::Initialize()
{
    iMainWindow = std::make_unique<KOG_MainWindow>(this);
    iMainWindow->Init();

    // The dialogs of the properties and options, and of insertion: a change
    // a page makes marks the configuration changed.
    for (DW_StackedDialog** dialog_p : {&iPropertyDialog_p, &iInsertDialog_p}) {
        *dialog_p = new DW_StackedDialog(iMainWindow.get());
        KO_ASSERT(*dialog_p != nullptr, kErrBadEvent);
        (*dialog_p)->Initialize();
        KO_ASSERT(connect(*dialog_p, SIGNAL(SignalConfigChanged()), this, SLOT(SlotSetDirty())), kErrBadEvent);
    }

    iElementsContextMenu_p = new QMenu(iMainWindow.get());
    KO_ASSERT(iElementsContextMenu_p != nullptr, kErrBadEvent);
    // One row of the menu table; a null text stands for a separator, and the other members of that
    // row are not read.
    struct Entry
    {
        const TOM_String* text;
        QKeySequence shortcut;
        int id;
        const char* slot;
    };
    const Entry entries[] = {
        {&Txt::MenuContextHelp, QKeySequence(), KOG_MainWindow::ID_CONTEXT_HELP, SLOT(SlotContextHelp())},
        {nullptr, QKeySequence(), 0, nullptr},
        {&Txt::MenuInsert, QKeySequence(Qt::CTRL | Qt::Key_I), KOG_MainWindow::ID_INSERT, SLOT(SlotInsert())},
        {&Txt::MenuUpdate, QKeySequence(Qt::CTRL | Qt::Key_U), KOG_MainWindow::ID_UPDATE, SLOT(SlotUpdate())},
        {&Txt::MenuRemove, QKeySequence(Qt::CTRL | Qt::Key_R), KOG_MainWindow::ID_REMOVE, SLOT(SlotRemove())},
        {nullptr, QKeySequence(), 0, nullptr},
        {&Txt::MenuProperties, QKeySequence(Qt::ALT | Qt::Key_Return), KOG_MainWindow::ID_PROPERTIES,
         SLOT(SlotProperties())},
    };
    for (const Entry& entry : entries) {
        if (entry.text == nullptr) {
            iElementsContextMenu_p->addSeparator();
            continue;
        }
        QAction* action = iElementsContextMenu_p->addAction(*entry.text);
        action->setShortcut(entry.shortcut);
        // The action carries its ID so that it can be found by number instead of by its translated
        // text.
        action->setData(entry.id);
        // The slot is a string resolved at run time, so a misspelt or missing slot shows only in
        // the result of connect, which is why that is checked.
        KO_ASSERT(connect(action, SIGNAL(triggered()), this, entry.slot), kErrBadEvent);
    }

    KOG_ListView* overView = iMainWindow->OverView();
    // The current item becomes null when the overview is emptied; this connection skips that case,
    // while the later one to SlotCurrentItemChanged passes the null on. Qt calls them in the order
    // they were connected, so the selection is handled first.
    KO_ASSERT(connect(overView, &QTreeWidget::currentItemChanged, this,
                      [this](QTreeWidgetItem* item) {
                          if (item != nullptr)
                              SlotOverViewSelectionChanged(item);
                      }),
              kErrBadEvent);
    // Child entries are built when their parent is first opened, which keeps a large tree from
    // being built in full at the start.
    KO_ASSERT(connect(overView, &QTreeWidget::itemExpanded, this,
                      [this](QTreeWidgetItem* item) { ShowChildren(item); }),
              kErrBadEvent);

    iUpdateTimer = new QTimer(this);
    // Single shot, because Refresh starts it again when its work is done. A refresh that takes 3
    // seconds therefore delays the next one and does not pile up timeouts.
    iUpdateTimer->setSingleShot(true);
    KO_ASSERT(connect(iUpdateTimer, SIGNAL(timeout()), this, SLOT(SlotUpdateTimer())), kErrBadEvent);
    iUpdateTimer->start(TheIntervals().update);

    iCheckupTimer = new QTimer(this);
    // This one repeats by itself, so it still runs when the chain of one-shot updates has been
    // broken.
    KO_ASSERT(connect(iCheckupTimer, SIGNAL(timeout()), this, SLOT(SlotUpdateCheckup())), kErrBadEvent);
    iCheckupTimer->start(TheIntervals().checkup);

    // Without the right to parametrize, the overview gets no custom context menu and the entries
    // of the element menu are not offered there.
    if (KOA_RegistryInterface::ParametrizeAllowed()) {
        overView->setContextMenuPolicy(Qt::CustomContextMenu);
        KO_ASSERT(connect(overView, SIGNAL(customContextMenuRequested(const QPoint&)), this,
                          SLOT(SlotShowElementsContextMenu(const QPoint&))),
                  kErrBadEvent);
    }
    KO_ASSERT(connect(overView, &QTreeWidget::currentItemChanged, this,
                      [this](QTreeWidgetItem* item) { SlotCurrentItemChanged(item); }),
              kErrBadEvent);
    KO_ASSERT(connect(iMainWindow.get(), SIGNAL(SignalClose(QCloseEvent*)), this,
                      SLOT(SlotWantToQuit(QCloseEvent*))),
              kErrBadEvent);
    // Comes last, when the window, views and connections it works on exist, and brings the
    // overview in line with the data tree for the first time.
    ConfigChanged();
}

int KOG_CommandInterface::Exec()
{
    // A loop needs the application object.
    KO_ASSERT(QCoreApplication::instance() != nullptr, kErrSecondInterface);
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    if (iMainWindow && settings.Showwindow() != 0)
        iMainWindow->show();
    if (gMainTask.IsStartedByCom())
        KO_LogInfo(Txt::GuiClientRequestedStart, Txt::Empty);
    // The window is painted before the configuration loads.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    OpenStartConfiguration();
    const int result = QCoreApplication::exec();
    {
        std::lock_guard<std::mutex> guard(TheReceiver().lock);
        // From here on PostEvent deletes what it is given, so tasks still running cannot fill a
        // queue that no loop will empty.
        TheReceiver().object = nullptr;
    }
    // Whatever the loop left is deleted without effect.
    QCoreApplication::removePostedEvents(this);
    return result;
}

void KOG_CommandInterface::OpenStartConfiguration()
{
    // The configuration of the settings: the server fails when it cannot be
    // opened, stays suspended when it is not usable, and its channels start
    // at once when it is. The setting comes from outside: the build strategy
    // logs why a name (empty, a folder, a missing, unreadable or malformed
    // file) gives no configuration.
    gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
    if (!KOB_BuildStrategy::Open(KOA_RegistryInterface::Instance().Cfgfile()))
        gMainTask.SetStatus(KOS_MainTask::STATE_FAILED);
    else if (KOB_BuildStrategy::HasUseableConfig())
        ModeCommands().TriggerRun();
}

void KOG_CommandInterface::ForgetItem(KOG_ListViewItem* item_p)
{
    // Entries live and die on the GUI thread, where the receiver changes.
    KOG_CommandInterface* receiver_p = TheReceiver().object;
    if (receiver_p == nullptr)
        return;
    // The two pointers are checked separately because one entry can be both the shown and the
    // context entry; keeping either would leave it dangling.
    if (receiver_p->iCurrentOverViewItem_p == item_p)
        receiver_p->iCurrentOverViewItem_p = nullptr;
    if (receiver_p->iCurrentContextItem_p == item_p)
        receiver_p->iCurrentContextItem_p = nullptr;
}

void KOG_CommandInterface::PostEvent(QEvent* event)
{
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    // The lock is held from this check until the event is queued, so the receiver cannot be
    // destroyed in between. Deleting here keeps the rule that the caller gives the event up in
    // either case.
    if (TheReceiver().object == nullptr) {
        delete event;
        return;
    }
    KO_ASSERT(event != nullptr, kErrBadEvent);
    // Uses the same address as the Sys_HandOverTake in event() and in the destructor, and must
    // come before postEvent, since the GUI thread may pick the event up at once.
    Sys_HandOverPost(&TheReceiver());
    QCoreApplication::postEvent(TheReceiver().object, event);
}

bool KOG_CommandInterface::event(QEvent* event)
{
    KO_ASSERT(event != nullptr, kErrBadEvent);
    // The event may come from another thread's PostEvent.
    Sys_HandOverTake(&TheReceiver());
    // The receiver's lock is not held here, so a handler may itself call PostEvent. Other types,
    // such as timer events, go on to QObject.
    if (event->type() == QEvent::User) {
        HandleEvent(event);
        return true;
    }
    return QObject::event(event);
}

void KOG_CommandInterface::HandleEvent(QEvent* event)
{
    auto* base_p = dynamic_cast<EV_BaseEvent*>(event);
    // An event of type User that does not derive from EV_BaseEvent is a programming error, not
    // something to ignore.
    KO_ASSERT(base_p != nullptr, kErrBadEvent);
    const int32_t number = base_p->GetEventNumber();
    switch (number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        // Only feedback with the value 0 counts as a change; other values, or another event class
        // under these numbers, are passed over. The overview is updated before the signal, so its
        // listeners find it current.
        if (auto* feedback_p = dynamic_cast<EV_Feedback*>(base_p); feedback_p != nullptr && feedback_p->GetValue() == 0) {
            ConfigChanged();
            Q_EMIT SignalConfigChanged();
        }
        break;
    case kEventServerState:
    case kEventServerTestState:
        if (auto* feedback_p = dynamic_cast<EV_Feedback*>(base_p)) {
            // The bare text is kept for GetStateText; only the signal carries the prefix.
            iStateText = feedback_p->GetText();
            Q_EMIT SignalOpcStatusChanged(Txt::GuiServerState + iStateText);
        }
        break;
    case kEventViewMessage:
        UpdateMessageView();
        break;
    case kEventShowWindow:
        if (iMainWindow) {
            if (!iMainWindow->isVisible())
                iMainWindow->show();
            if (iMainWindow->isMinimized())
                iMainWindow->showNormal();
        }
        // Refreshed after the window is shown, because UpdateMessageView scrolls only a visible
        // view. Both timers then start a full new interval, so neither fires right after this
        // refresh.
        UpdateDetailView();
        UpdateMessageView();
        iLastUpdate = Now();
        if (iUpdateTimer != nullptr)
            iUpdateTimer->start(TheIntervals().update);
        if (iCheckupTimer != nullptr)
            iCheckupTimer->start(TheIntervals().checkup);
        if (iMainWindow) {
            iMainWindow->activateWindow();
            iMainWindow->raise();
        }
        break;
    case kEventTokenTimes:
        if (auto* times_p = dynamic_cast<EV_RilkTokenTimes*>(base_p)) {
            // Number 1 goes to channel 1 and every other number to channel 2; the LED events below
            // follow the same rule.
            if (times_p->GetBgNumber() == 1)
                Q_EMIT SignalChannel1Times(*times_p);
            else
                Q_EMIT SignalChannel2Times(*times_p);
        }
        break;
    case kEventLeds:
        if (auto* leds_p = dynamic_cast<EV_RilkLed*>(base_p)) {
            if (leds_p->GetBgNumber() == 1)
                Q_EMIT SignalChannel1Leds(*leds_p);
            else
                Q_EMIT SignalChannel2Leds(*leds_p);
        }
        break;
    case kEventContext: {
        KOG_Context* context_p = base_p->GetCarriedContext();
        if (context_p != nullptr && iMainWindow) {
            // Held over both steps, so the element cannot leave the tree between building its path
            // and selecting it. The path comes first because an entry below a node never opened
            // does not exist yet.
            KOC_DataTreeGuard lock;
            if (context_p->Element() != nullptr)
                ShowPathTo(context_p->Element());
            context_p->SelectInView(iMainWindow->OverView());
        }
        break;
    }
    case kEventNoClients:
        // While one chain of asks is running, further events of this kind are dropped; otherwise
        // each would start its own series of timers.
        if (gMainTask.IsStartedByCom() && !iEndAsked) {
            iEndAsked = true;
            EndWithoutClients();
        }
        break;
    default:
        // Only the program's own code posts.
        KO_ASSERT(false, kErrBadEvent);
    }
}

void KOG_CommandInterface::EndWithoutClients()
{
    // A client that came after the release that posted event 13 is served;
    // its own release posts the event again.
    if (KOS_Server::LiveCount() != 0) {
        // Cleared so that the event posted by this client's release can start a new chain.
        iEndAsked = false;
        return;
    }
    // A client on its way to its first server object is waited for.
    if (!gMainTask.WithdrawWhenIdle()) {
        // iEndAsked stays true while waiting, and each retry checks the live count again first.
        // Passing this as the context cancels the call if the object is destroyed within the 50
        // ms.
        QTimer::singleShot(kEndAskAgainMs, this, &KOG_CommandInterface::EndWithoutClients);
        return;
    }
    // Cleared before closing, so that a later event can ask again should the window stay open.
    iEndAsked = false;
    KO_LogInfo(Txt::GuiNoClientsExit, Txt::Empty);
    if (iMainWindow)
        iMainWindow->close();
    else
        QCoreApplication::quit();
}

void KOG_CommandInterface::Refresh()
{
    UpdateDetailView();
    UpdateMessageView();
    // Stamped after both views are done, so the checkup measures the time since the last completed
    // refresh.
    iLastUpdate = Now();
    if (iUpdateTimer != nullptr)
        iUpdateTimer->start(TheIntervals().update);
}

void KOG_CommandInterface::SlotUpdateTimer() { Refresh(); }

void KOG_CommandInterface::SlotUpdateCheckup()
{
    // Whole seconds since the last refresh. With a refresh at 12:00:00, a check at 12:00:05 gives
    // 5 and returns, while one at 12:00:06 gives 6, logs and refreshes. A clock set back gives a
    // negative number and also returns.
    const qint64 seconds = iLastUpdate.secsTo(Now());
    if (seconds <= 5)
        return;
    TOM_String text(Txt::GuiNoViewUpdate);
    text.replace(QStringLiteral("@@1"), iLastUpdate.toString(Qt::TextDate));
    text.replace(QStringLiteral("@@2"), QString::number(seconds));
    KO_LogDebug(text, Txt::Empty);
    Refresh();
}

void KOG_CommandInterface::UpdateMessageView()
{
    // Without a window there is no view to fill; the queue stays.
    if (!iMainWindow)
        return;
    QListWidget* view = iMainWindow->MessageView();
    const uint32_t limit = KOA_RegistryInterface::Instance().MessageViewLimit();
    QListWidgetItem* last = nullptr;
    // An empty text marks the end of the queue.
    for (TOM_String text = KO_LogTask::Instance().TakeViewMessage(); !text.isEmpty();
         text = KO_LogTask::Instance().TakeViewMessage()) {
        // The item appends itself to the view given as its parent. With a limit of 100, the 101st
        // line makes the count 101 and row 0 goes; takeItem hands the item over to the caller, who
        // must delete it.
        last = new QListWidgetItem(text, view);
        if (static_cast<uint32_t>(view->count()) > limit)
            delete view->takeItem(0);
    }
    // When nothing new came, the line the operator has selected stays current.
    if (last == nullptr)
        return;
    // A hidden view scrolls to its current line when it is shown; a scroll
    // now would lay every line out for nobody.
    view->setCurrentItem(last);
    if (view->isVisible())
        view->scrollToItem(last);
}

void KOG_CommandInterface::SlotAbout()
{
    // Lives on the stack because exec returns only when the dialog is closed. Its nested event
    // loop keeps delivering timers and posted events meanwhile.
    DWA_About about(iMainWindow.get());
    about.Initialize();
    about.exec();
}
// The window is created without a parent, so the main window does not delete it; the destructor of
// this class does.
void KOG_CommandInterface::SlotShowStatistics()
{
    // One window for the program's life; closing it only hides it.
    if (iStatistics_p == nullptr)
        iStatistics_p = new SW_Statistics(nullptr, this);
    iStatistics_p->show();
}

