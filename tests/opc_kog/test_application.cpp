// The operator application: one command interface with its window per test
// process, events posted from other threads, the message view, the refresh
// and its watchdog, and the start-up in Exec.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "Brand_Kit.h"

#include "EV_Context.h"
#include "EV_Events.h"
#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOG_CommandInterface.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"
#include "DWA_About.h"
#include "DW_DataWidget.h"
#include "DW_StackedDialog.h"
#include <QPointer>
#include "SW_Statistics.h"
#include "KOG_LineEdit.h"
#include <QRadioButton>
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "GuiDataTree.h"
#include "GuiTestSupport.h"
#include "../support/DTS_FakeDeviceStrategy.h"

// Fonts that fontconfig keeps for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    // The leak checker's runtime finds this function by its C name and drops reports whose stack
    // passes through the named library. Without that runtime nothing calls it.
    return "leak:libfontconfig.so\n";
}

namespace {

// The log of the test process, with the message view's queue.
class ViewSink : public KO_LogMemorySink
{
public:
    // While set, every line also goes to the view queue with its event, as
    // the log writer does.
    std::atomic<bool> feedView{false};
    // The base class stores the line first, so Lines() and Texts() hold it whether or not the view
    // is fed. Lines may come from any thread, hence the atomic switch and the lock around the
    // queue.
    void Write(KO_LogCategory category, const std::string& text, const std::string& detail) override
    {
        KO_LogMemorySink::Write(category, text, detail);
        if (!feedView)
            return;
        // The line has to be queued before its event is posted: the window's thread may handle the
        // event at once and would then find no line to take.
        Queue(QString::fromStdString(text + detail));
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventViewMessage));
    }
    void Queue(const QString& text)
    {
        std::lock_guard<std::mutex> guard(iQueueLock);
        iQueue.push_back(text);
    }
    TOM_String TakeViewMessage() override
    {
        std::lock_guard<std::mutex> guard(iQueueLock);
        // An event may arrive after its line has already been taken, so an empty queue is an
        // ordinary case and answers with an empty text.
        if (iQueue.empty())
            return TOM_String();
        TOM_String text(iQueue.front());
        iQueue.pop_front();
        return text;
    }
    uint32_t ViewMessageCount() const override
    {
        std::lock_guard<std::mutex> guard(iQueueLock);
        return static_cast<uint32_t>(iQueue.size());
    }
    std::vector<std::string> Texts(KO_LogCategory category) const
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines())
            if (line.category == category)
                texts.push_back(line.text);
        return texts;
    }

private:
    mutable std::mutex iQueueLock;
    std::deque<QString> iQueue;
};

// Counts the commands and carries none of them out. That is why a configuration opened in these
// tests leaves the server suspended although a run was triggered.
class ModeRecorder : public KOG_ModeCommands
{
public:
    std::atomic<int> runs{0}, suspends{0}, testModes{0};
    void TriggerRun() override { ++runs; }
    void TriggerSuspend() override { ++suspends; }
    void TriggerTestMode() override { ++testModes; }
};

// What the command interface sees as the current time. It stands still until a test moves it,
// which makes the watchdog's seconds exact.
QDateTime gNow(QDate(2026, 3, 4), QTime(10, 0, 0));

struct Process
{
    // The order matters. Qt reads QT_QPA_PLATFORM when the application object is created, and the
    // log, the clock, the mode commands and the editing switch have to be in place before the
    // command interface starts up. The members, among them the registry folder and the device, are
    // built before this body runs.
    Process()
    {
        qputenv("KOVA_REGISTRY_DIR", registry.path().toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        KO_SetLogSink(&log);
        KO_LogTask::Instance().SetDebugMode(true);
        KOG_CommandInterface::SetClock([] { return gNow; });
        KOG_CommandInterface::SetModeCommands(&modes);
        // The edition's editing switch, off when KOG_TEST_EDITING is 0.
        if (qEnvironmentVariableIsSet("KOG_TEST_EDITING") && qEnvironmentVariableIntValue("KOG_TEST_EDITING") == 0)
            KOA_RegistryInterface::SetParametrizeAllowedSource([] { return false; });
        gui = new KOG_CommandInterface(argc, argv);
        gui->Initialize();
    }
    QTemporaryDir registry;
    ViewSink log;
    ModeRecorder modes;
    DTS_FakeDeviceStrategy* device = new DTS_FakeDeviceStrategy; // the manager deletes it
    // Members instead of locals, because Qt needs the argument count and the argument array for as
    // long as the application object lives.
    int argc = 1;
    char name[16] = "test_opc_kog";
    char* argv[2] = {name, nullptr};
    KOG_CommandInterface* gui = nullptr; // lives to the end of the process
};

Process& TheProcess()
{
    // Built by the first test that asks for it and kept on the heap without a delete, so none of
    // its destructors runs while the process shuts down. The tests share this one object and have
    // to leave it as the later ones expect it.
    static Process* process = new Process;
    return *process;
}

KOG_CommandInterface& Gui() { return *TheProcess().gui; }

// Runs the loop until `done` or 10 s.
template <typename Predicate>
bool WaitUntil(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString StatusText()
{
    // The label is known by nothing but the start of its text. Without such a label the result is
    // an empty string, which a comparison with an expected status then shows.
    for (QLabel* label : Gui().MainWindow()->statusBar()->findChildren<QLabel*>())
        if (label->text().startsWith("Server state: "))
            return label->text();
    return {};
}

// The sample text configuration in `folder`.
bool CopySampleText(const QTemporaryDir& folder)
{
    for (const QString& name : QDir(KOG_SAMPLE_DIR "/text").entryList(QDir::Files))
        if (!QFile::copy(KOG_SAMPLE_DIR "/text/" + name, folder.filePath(name)))
            return false;
    return true;
}

// Calls the slot by name through the meta-object, which also reaches slots that are not public.
// The direct connection runs it before this function returns.
void InvokeSlot(const char* slot) { QMetaObject::invokeMethod(&Gui(), slot, Qt::DirectConnection); }

} // namespace

TEST(Application, EventsFromOtherThreadsReachTheirSignalsAndViews)
{
    KOG_CommandInterface& gui = Gui();
    int configChanged = 0;
    std::vector<std::pair<int, uint32_t>> leds; // channel, bus
    std::vector<std::pair<int, uint32_t>> times;
    // The context object of the connections. The command interface outlives the test, so without
    // it the lambdas would stay connected and write to locals that are gone.
    QObject scope;
    QObject::connect(&gui, &KOG_CommandInterface::SignalConfigChanged, &scope, [&] { ++configChanged; });
    QObject::connect(&gui, &KOG_CommandInterface::SignalChannel1Leds, &scope,
                     [&](const EV_RilkLed& e) { leds.push_back({1, e.GetBgNumber()}); });
    QObject::connect(&gui, &KOG_CommandInterface::SignalChannel2Leds, &scope,
                     [&](const EV_RilkLed& e) { leds.push_back({2, e.GetBgNumber()}); });
    QObject::connect(&gui, &KOG_CommandInterface::SignalChannel1Times, &scope,
                     [&](const EV_RilkTokenTimes& e) { times.push_back({1, e.GetBgNumber()}); });
    QObject::connect(&gui, &KOG_CommandInterface::SignalChannel2Times, &scope,
                     [&](const EV_RilkTokenTimes& e) { times.push_back({2, e.GetBgNumber()}); });

    struct Case
    {
        const char* what;
        // Makes the one event of a case. The cases that return nullptr here post several events,
        // which the thread below builds itself.
        std::function<QEvent*()> make;
        int configChanged;
        QString status;
        std::vector<std::pair<int, uint32_t>> leds;
        std::vector<std::pair<int, uint32_t>> times;
    };
    // For the numbers 1 to 5 the results 0, 1 and -5 are posted, 15 events in all, and just the
    // five with result 0 may raise the signal. Bus 1 belongs to channel 1, while 0 and 2 both go
    // to channel 2. The status text has to keep its markup as plain characters.
    const std::vector<Case> cases = {
        {"1-5 with result 0", [] { return nullptr; }, 5, {}, {}, {}},
        {"6", [] { return new EV_Feedback(6, 0, TOM_String("Suspended")); }, 0, "Server state: Suspended", {}, {}},
        {"7", [] { return new EV_Feedback(7, 0, TOM_String("Test mode <b>x</b>")); }, 0,
         "Server state: Test mode <b>x</b>", {}, {}},
        {"11 bus 1, 0, 2", [] { return nullptr; }, 0, {}, {{1, 1}, {2, 0}, {2, 2}}, {}},
        {"10 bus 1, 0, 2", [] { return nullptr; }, 0, {}, {}, {{1, 1}, {2, 0}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configChanged = 0;
        leds.clear();
        times.clear();
        std::thread poster([&] {
            const std::string what = c.what;
            // The start of the case's text chooses what is posted, so rewording a case can change
            // what it tests.
            if (what.rfind("1-5", 0) == 0) {
                for (int32_t number = 1; number <= 5; ++number) {
                    KOG_CommandInterface::PostEvent(new EV_Feedback(number, 0, TOM_String("x")));
                    KOG_CommandInterface::PostEvent(new EV_Feedback(number, 1, TOM_String("x")));
                    KOG_CommandInterface::PostEvent(new EV_Feedback(number, -5, TOM_String("x")));
                }
            } else if (what.rfind("11", 0) == 0) {
                for (uint32_t bus : {1u, 0u, 2u})
                    KOG_CommandInterface::PostEvent(new EV_RilkLed(bus, 0xE4));
            } else if (what.rfind("10", 0) == 0) {
                for (uint32_t bus : {1u, 0u, 2u})
                    KOG_CommandInterface::PostEvent(new EV_RilkTokenTimes(bus, nullptr));
            } else {
                KOG_CommandInterface::PostEvent(c.make());
            }
        });
        // After the join all the events are in the queue. The next call delivers them in this
        // thread, in the order they were posted, before it returns.
        poster.join();
        QCoreApplication::sendPostedEvents(&gui);
        EXPECT_EQ(configChanged, c.configChanged);
        EXPECT_EQ(leds, c.leds);
        EXPECT_EQ(times, c.times);
        // The status label keeps its last text, so the cases that post no status have nothing to
        // compare here.
        if (!c.status.isEmpty()) {
            EXPECT_EQ(StatusText(), c.status);
        }
    }
}

// The message view, emptied, with the window hidden and the log's queue for
// the view empty.
QListWidget* EmptyHiddenMessageView()
{
    // Returns the one view that the tests share. The queue is drained as well, because lines left
    // by an earlier test would be taken first and shift the rows that a test counts.
    QListWidget* view = Gui().MainWindow()->MessageView();
    view->clear();
    Gui().MainWindow()->hide();
    ViewSink& log = TheProcess().log;
    while (log.ViewMessageCount() != 0)
        log.TakeViewMessage();
    return view;
}

// Lines 1 to `count` of `text` ("%1" the number) queued for the view from
// another thread, each with its event, as the log queues them.
void QueueViewLines(int count, const QString& text)
{
    std::thread poster([&] {
        for (int i = 1; i <= count; ++i) {
            TheProcess().log.Queue(text.arg(i));
            KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventViewMessage));
        }
    });
    poster.join();
}

TEST(Application, TheMessageViewKeepsTheLast1000LinesAlsoWhileHidden)
{
    KOG_CommandInterface& gui = Gui();
    QListWidget* view = EmptyHiddenMessageView();
    ViewSink& log = TheProcess().log;
    QueueViewLines(1001, "line %1 <i>plain</i>");
    QCoreApplication::sendPostedEvents(&gui);
    EXPECT_EQ(log.ViewMessageCount(), 0u);
    ASSERT_EQ(view->count(), 1000);
    EXPECT_EQ(view->item(0)->text(), "line 2 <i>plain</i>");
    EXPECT_EQ(view->item(999)->text(), "line 1001 <i>plain</i>");
    EXPECT_EQ(view->currentRow(), 999);
    // An empty queue adds nothing.
    gui.UpdateMessageView();
    EXPECT_EQ(view->count(), 1000);
}

// Counts the size hints the view asks for: each is one line laid out.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++iLaidOut;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // Mutable because sizeHint is const in the base class.
    mutable int iLaidOut = 0;
};

// A burst of log lines (here 300, one event each) costs the message view no
// layout while it is hidden, and about one layout of its lines when it is
// shown: its lines wrap, so each change it shows lays every line out again.
TEST(Application, ABurstOfLogLinesIsLaidOutOnceAndNotWhileHidden)
{
    constexpr int kBurst = 300;
    KOG_CommandInterface& gui = Gui();
    QListWidget* view = EmptyHiddenMessageView();
    CountingDelegate counting(view);
    // setItemDelegate does not take ownership, so the former delegate stays alive and can be put
    // back at the end. That has to happen before `counting`, a local object, goes away.
    QAbstractItemDelegate* before = view->itemDelegate();
    view->setItemDelegate(&counting);

    QueueViewLines(kBurst, "hidden line %1 of a burst that wraps in a narrow view");
    QCoreApplication::sendPostedEvents(&gui);
    EXPECT_EQ(view->count(), kBurst);
    EXPECT_EQ(view->currentRow(), kBurst - 1);
    EXPECT_EQ(counting.iLaidOut, 0);

    gui.MainWindow()->show();
    // Lets the view lay out the lines it gathered while hidden. The counter is set back
    // afterwards, so it measures the second burst alone.
    QCoreApplication::processEvents();
    counting.iLaidOut = 0;
    QueueViewLines(kBurst, "shown line %1 of a burst that wraps in a narrow view");
    QCoreApplication::sendPostedEvents(&gui);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->count(), 2 * kBurst);
    EXPECT_EQ(view->currentRow(), 2 * kBurst - 1);
    // The view holds 600 lines by now, so the bound is 1800 size hints. A layout for each new line
    // would cost 301 + 302 + ... + 600, which is 135150. The factor 3 leaves room for a few extra
    // passes.
    EXPECT_LE(counting.iLaidOut, 3 * view->count());

    view->setItemDelegate(before);
    gui.MainWindow()->hide();
    view->clear();
}

TEST(Application, TheWatchdogRestartsAStalledRefreshAfterMoreThanFiveSeconds)
{
    KOG_CommandInterface& gui = Gui();
    ViewSink& log = TheProcess().log;
    const QDateTime start(QDate(2026, 3, 4), QTime(11, 0, 0));
    struct Case
    {
        int seconds;
        bool logged;
    };
    // Five seconds are still within the limit and six are the first value beyond it.
    for (const Case& c : {Case{5, false}, Case{6, true}, Case{60, true}}) {
        SCOPED_TRACE(c.seconds);
        gNow = start;
        // Records `start` as the time of the last refresh. The timer is stopped afterwards, so
        // that finding it active below can mean just one thing: the checkup restarted it.
        InvokeSlot("SlotUpdateTimer"); // the last refresh at `start`
        gui.UpdateTimer()->stop();
        log.Clear();
        gNow = start.addSecs(c.seconds);
        InvokeSlot("SlotUpdateCheckup");
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back("No view update since " + start.toString(Qt::TextDate).toStdString() + " (" +
                               std::to_string(c.seconds) + "s) detected.");
        EXPECT_EQ(log.Texts(KO_LogCategory::Debug), expected);
        EXPECT_EQ(gui.UpdateTimer()->isActive(), c.logged);
        // A restarted refresh counts as the last one: the next tick is quiet.
        log.Clear();
        // The clock has not moved since the first checkup, so silence shows that the restart also
        // renewed the time of the last refresh. Otherwise the 6 and 60 second cases would be
        // logged again.
        InvokeSlot("SlotUpdateCheckup");
        EXPECT_TRUE(log.Texts(KO_LogCategory::Debug).empty());
    }
    // The tests share the timer, so it is left running for those that follow.
    gui.UpdateTimer()->start();
}

TEST(Application, TheTaskBarEventBringsTheWindowUpAndRestartsBothTimers)
{
    KOG_CommandInterface& gui = Gui();
    KOG_MainWindow* window = gui.MainWindow();
    for (bool minimised : {false, true}) {
        SCOPED_TRACE(minimised);
        if (minimised) {
            window->show();
            window->showMinimized();
        } else {
            window->hide();
        }
        // Both timers are stopped first, so their being active afterwards is the event's work.
        gui.UpdateTimer()->stop();
        gui.CheckupTimer()->stop();
        std::thread([] {
            KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventShowWindow));
        }).join();
        QCoreApplication::sendPostedEvents(&gui);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(gui.UpdateTimer()->isActive());
        // The refresh is a single shot of one second and has to be started anew for each tick. The
        // checkup repeats every five seconds by itself, so it keeps going when a refresh fails to
        // start the next one.
        EXPECT_TRUE(gui.UpdateTimer()->isSingleShot());
        EXPECT_EQ(gui.UpdateTimer()->interval(), 1000);
        EXPECT_TRUE(gui.CheckupTimer()->isActive());
        EXPECT_FALSE(gui.CheckupTimer()->isSingleShot());
        EXPECT_EQ(gui.CheckupTimer()->interval(), 5000);
    }
    window->hide();
}

TEST(Application, ThePropertyAndInsertDialogsAreReadyForPages)
{
    KOG_CommandInterface& gui = Gui();
    // The least a page needs: the overrides do nothing and agree to everything, so what happens
    // below comes from the dialog alone.
    struct Page : DW_DataWidget
    {
        bool Save() override { return true; }
        bool Validate() override { return true; }
        void DoInitialize() override {}
    };
    ASSERT_NE(gui.PropertyDialog(), nullptr);
    ASSERT_NE(gui.InsertDialog(), nullptr);
    EXPECT_NE(gui.PropertyDialog(), gui.InsertDialog());
    for (DW_StackedDialog* dialog : {gui.PropertyDialog(), gui.InsertDialog()}) {
        EXPECT_EQ(dialog->parentWidget(), gui.MainWindow());
        EXPECT_EQ(dialog->CurrentPage(), nullptr);
        // Take hands the page to the dialog, and the test does not delete it. The QPointer turns
        // null as soon as the page is destroyed. No event runs between the click and the check, so
        // Cancel has to destroy it directly and not through deleteLater.
        auto* page = new Page;
        QPointer<Page> watch(page);
        dialog->Take(page);
        dialog->show();
        dialog->CancelButton()->click();
        EXPECT_TRUE(watch.isNull());
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST(Application, TheContextMenuHasItsEntriesInOrder)
{
    // Each entry becomes "text|shortcut|data" and a separator "-". "&Context Help||27" thus has no
    // shortcut and carries the number 27.
    QStringList entries;
    for (QAction* action : Gui().ElementsContextMenu()->actions())
        entries << (action->isSeparator() ? QString("-")
                                          : action->text() + "|" + action->shortcut().toString() + "|" +
                                                action->data().toString());
    EXPECT_EQ(entries, (QStringList{"&Context Help||27", "-", "&Insert|Ctrl+I|11", "&Update|Ctrl+U|12",
                                    "&Remove|Ctrl+R|13", "-", "&Properties|Alt+Return|14"}));
}

// Run with the switch on and, in a process of its own, off.
TEST(Application, TheOverviewOffersItsContextMenuOnlyWhenEditingIsAllowed)
{
    KOG_ListView* overView = Gui().MainWindow()->OverView(); // sets the switch up first
    // Compares the two conditions instead of expecting one of them, so the same test holds with
    // editing allowed and with editing off.
    EXPECT_EQ(overView->contextMenuPolicy() == Qt::CustomContextMenu, KOA_RegistryInterface::ParametrizeAllowed());
}

TEST(Application, AContextEventSelectsItsNodeInTheOverview)
{
    KOG_CommandInterface& gui = Gui();
    GuiDataTree tree;
    KOG_ListView* overView = gui.MainWindow()->OverView();
    overView->clear();
    GuiDataTree::Fill(overView, tree.Root());
    {
        // The context ends with this block, before the event is delivered, so the event must not
        // depend on the local object. The thread is joined inside the block because its lambda
        // refers to the context.
        KOG_Context context(tree.Node("Module3"));
        std::thread([&] {
            KOG_CommandInterface::PostEvent(new EV_Context(KOG_CommandInterface::kEventContext, context));
        }).join();
    }
    QCoreApplication::sendPostedEvents(&gui);
    ASSERT_NE(overView->currentItem(), nullptr);
    EXPECT_EQ(overView->currentItem()->text(0), "Module3");
    // Takes the items out of the shared overview while the tree that filled it still lives.
    overView->clear();
}


TEST(Application, EventThirteenWithoutEmbeddingChangesNothing)
{
    KOG_CommandInterface& gui = Gui();
    // The event closes the window when a client started the process, so this test needs the state
    // before the last test hands over "-Embedding". It has to run earlier than that one.
    ASSERT_FALSE(gMainTask.IsStartedByCom());
    gui.MainWindow()->show();
    TheProcess().log.Clear();
    bool quit = false;
    QObject scope;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &scope, [&] { quit = true; });
    std::thread([] {
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventNoClients));
    }).join();
    QCoreApplication::sendPostedEvents(&gui);
    EXPECT_TRUE(gui.MainWindow()->isVisible());
    EXPECT_FALSE(quit);
    // The leaving message of an embedded process is an Info line, so its absence shows that the
    // event was ignored altogether.
    EXPECT_TRUE(TheProcess().log.Texts(KO_LogCategory::Info).empty());
    gui.MainWindow()->hide();
}

// Runs `act` on the modal widget of type T as soon as one shows.
template <typename T>
void OnModal(const std::function<void(T*)>& act)
{
    // A modal dialog blocks its caller, so the test has to be prepared beforehand: the timer goes
    // on ticking inside the dialog's own event loop. `act` is captured by copy, because this
    // function returns before the dialog opens.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // Gives nullptr for no modal widget and for one of another type, and the timer then simply
        // tries again 5 ms later.
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (widget == nullptr || !widget->isVisible())
            return;
        // Stopped before `act` runs, since `act` may process events itself and a further tick
        // would call it again. The timer is inside its own signal here, so it is deleted later and
        // not at once.
        poll->stop();
        poll->deleteLater();
        act(widget);
    });
    poll->start(5);
}

TEST(Application, AboutShowsTheProductTheVersionTheLogoAndTheAboutText)
{
    KOG_CommandInterface& gui = Gui();
    struct Case
    {
        const char* what;
        DWA_About::TextSource source;
        QString text;
    };
    // A null source selects the edition's own text. The plus sign turns a lambda without captures
    // into a plain function pointer.
    const std::vector<Case> cases = {
        {"the edition's text", nullptr, QString::fromUtf8(Brand_Kit::AboutText())},
        {"an empty text", +[] { return ""; }, QString()},
        {"markup stays text", +[] { return "<b>Vendor</b> & Co"; }, "<b>Vendor</b> & Co"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWA_About::SetAboutTextSource(c.source);
        QString caption, product, version, text;
        bool logo = false, modal = false, plain = false;
        QWidget* parent = nullptr;
        // The dialog is gone when SlotAbout returns, so its values are copied to locals here and
        // checked afterwards. The click on OK is what lets SlotAbout return.
        OnModal<DWA_About>([&](DWA_About* about) {
            caption = about->windowTitle();
            product = about->ProductLabel()->text();
            version = about->VersionLabel()->text();
            text = about->AboutTextLabel()->text();
            plain = about->AboutTextLabel()->textFormat() == Qt::PlainText;
            logo = !about->LogoLabel()->pixmap().isNull();
            modal = about->isModal();
            parent = about->parentWidget();
            if (c.source == nullptr)
                SaveScreenshot(about, "about");
            about->OkButton()->click();
        });
        gui.SlotAbout();
        EXPECT_EQ(caption, QString::fromUtf8(Brand_Kit::ProductName()) + " - About");
        EXPECT_EQ(product, QString::fromUtf8(Brand_Kit::ProductName()));
        EXPECT_EQ(version, "Version: 3.56.4");
        EXPECT_EQ(text, c.text);
        // With plain text as the format, "<b>Vendor</b> & Co" appears letter by letter instead of
        // being read as markup.
        EXPECT_TRUE(plain);
        EXPECT_TRUE(logo);
        EXPECT_TRUE(modal);
        EXPECT_EQ(parent, gui.MainWindow());
        // Destroyed on return.
        EXPECT_TRUE(gui.MainWindow()->findChildren<DWA_About*>().isEmpty());
    }
    // Returns to the edition's text, as the source is shared by the whole process.
    DWA_About::SetAboutTextSource(nullptr);
}

TEST(Application, TheStatisticsWindowIsMadeOnceAndKeepsItsValuesWhenShownAgain)
{
    KOG_CommandInterface& gui = Gui();
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // Holds as long as no earlier test in this process has opened the statistics window.
    EXPECT_EQ(gui.Statistics(), nullptr);
    EXPECT_EQ(settings.StatisticsActive(), 0u);
    gui.SlotShowStatistics();
    SW_Statistics* window = gui.Statistics();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // A window of its own without a parent, unlike the dialogs above.
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_EQ(settings.StatisticsActive(), 1u);
    // This value has to check Mono and Primary for bus 2. Both are looked at again after the
    // window has been closed and reopened.
    std::thread([] { KOG_CommandInterface::PostEvent(new EV_RilkLed(2, 0x84)); }).join();
    QCoreApplication::sendPostedEvents(&gui);
    EXPECT_TRUE(window->Leds(2)->Mono()->isChecked());
    // Closing just hides the window: the same object returns with the next call, its values kept,
    // and the setting stays at 1.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(settings.StatisticsActive(), 1u);
    gui.SlotShowStatistics();
    EXPECT_EQ(gui.Statistics(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Leds(2)->Mono()->isChecked());
    EXPECT_TRUE(window->Leds(2)->Primary()->isChecked());
    window->hide();
}

TEST(Application, AConfigurationFileThatCannotBeOpenedFailsTheServerAndSaysWhy)
{
    KOG_CommandInterface& gui = Gui();
    Process& process = TheProcess();
    QTemporaryDir folder;
    ASSERT_TRUE(CopySampleText(folder));
    // Returns the full path. The file is closed when the local QFile goes out of scope, so its
    // content is on disk before the caller uses the path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return folder.filePath(name);
    };
    const QString garbage = write("Garbage.txt", "\x01\x02 not a list\n;;;\n");
    const QString brokenXml = write("Broken.xml", "<?xml version=\"1.0\"?><configuration><node");
    const QString unreadable = write("Unreadable.txt", "");
    // The unreadable file gets the content of the good Root.txt, so that its permissions are the
    // one reason left for it to fail. QFile::copy and QFile::rename refuse an existing target,
    // hence the detour over the ".tmp" name and the removal in between.
    QFile::copy(folder.filePath("Root.txt"), unreadable + ".tmp");
    QFile::remove(unreadable);
    QFile::rename(unreadable + ".tmp", unreadable);
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    // A process that may read anything (root) cannot show this case.
    const bool canBeUnreadable = !QFile(unreadable).open(QIODevice::ReadOnly);

    struct Case
    {
        const char* what;
        QString cfgfile;
        bool opens;
    };
    std::vector<Case> cases = {
        {"empty", "", false},
        {"a folder", folder.path(), false},
        {"missing", folder.filePath("Missing.txt"), false},
        {"malformed list", garbage, false},
        {"malformed XML", brokenXml, false},
        {"the sample", folder.filePath("Root.txt"), true},
    };
    if (canBeUnreadable)
        cases.push_back({"unreadable", unreadable, false});
    // From here on log lines also reach the message view, so the test can see that the operator is
    // told of the failure and not just the log.
    process.log.feedView = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KOA_RegistryInterface::Instance().SetCfgfile(TOM_String(c.cfgfile));
        gui.MainWindow()->MessageView()->clear();
        process.log.Clear();
        // The counter runs on through the whole process, so the check below compares with its
        // value just before the opening.
        const int runs = process.modes.runs;
        gui.OpenStartConfiguration();
        QCoreApplication::sendPostedEvents(&gui);
        // A configuration that opens ends suspended here, since the run it triggers is just
        // counted. One that does not open must set the failed state and trigger no run.
        EXPECT_EQ(gMainTask.GetStatus(), c.opens ? KOS_MainTask::STATE_SUSPENDED : KOS_MainTask::STATE_FAILED);
        EXPECT_EQ(process.modes.runs, runs + (c.opens ? 1 : 0));
        if (!c.opens) {
            EXPECT_FALSE(process.log.Texts(KO_LogCategory::Error).empty());
            EXPECT_GE(gui.MainWindow()->MessageView()->count(), 1);
        }
    }
    // Turned off again, or the log lines of the next test would add rows to the message view it
    // counts.
    process.log.feedView = false;
    KOB_BuildStrategy::Close();
    gui.MainWindow()->MessageView()->clear();
}

// Last: Exec ends the process's receiver.
TEST(Application, ExecOpensTheConfigurationRunsItAndEndsTheReceiver)
{
    KOG_CommandInterface& gui = Gui();
    Process& process = TheProcess();
    QTemporaryDir folder;
    ASSERT_TRUE(CopySampleText(folder));
    KOA_RegistryInterface::Instance().SetCfgfile(TOM_String(folder.filePath("Root.txt")));
    // 0 unless the second run of this test chooses another value.
    const uint32_t showwindow = qEnvironmentVariableIntValue("KOG_TEST_SHOWWINDOW");
    KOA_RegistryInterface::Instance().SetShowwindow(showwindow);
    gui.MainWindow()->hide();
    gui.MainWindow()->MessageView()->clear();
    // Started by a client.
    ASSERT_TRUE(gMainTask.HandleCommandLine(QCoreApplication::instance(), TOM_String(" -Embedding")));
    process.log.Clear();
    const int runsBefore = process.modes.runs;
    bool hiddenInLoop = false;
    bool refreshInLoop = false;
    bool closedByEvent = false;
    QString statusInLoop;
    // Acts once the loop runs (the trigger comes just before it).
    QTimer inLoop;
    // Runs inside Exec. Until the run has been triggered the start-up is not finished, so the
    // earlier ticks return without doing anything.
    QObject::connect(&inLoop, &QTimer::timeout, [&] {
        if (process.modes.runs == runsBefore)
            return;
        inLoop.stop();
        // Has to be read before the show event below, which brings the window up whatever the
        // setting says.
        hiddenInLoop = !gui.MainWindow()->isVisible();
        refreshInLoop = gui.UpdateTimer()->isActive() && gui.CheckupTimer()->isActive();
        QCoreApplication::sendPostedEvents(&gui);
        // Bring the window up as the tray icon does, for a look at it.
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventShowWindow));
        // These three lines are what the message view has to hold at the end; the log's own lines
        // do not reach it, as feedView is off.
        for (int i = 0; i < 3; ++i) {
            process.log.Queue(QString("message line %1").arg(i + 1));
            KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventViewMessage));
        }
        QCoreApplication::sendPostedEvents(&gui);
        statusInLoop = StatusText();
        if (showwindow == 0)
            SaveScreenshot(gui.MainWindow(), "main-window-running");
        // The last client leaves: the window's close ends the loop.
        QObject::connect(gui.MainWindow(), &KOG_MainWindow::SignalClose, [&] { closedByEvent = true; });
        // Posted but not delivered here: the running loop handles it after this function has
        // returned, and Exec can then end.
        std::thread([] {
            KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventNoClients));
        }).join();
    });
    inLoop.start(10);
    // Blocks until the window's close ends the loop, so the timer above has to be started before
    // this call.
    gui.Exec();
    EXPECT_TRUE(closedByEvent);
    EXPECT_EQ(hiddenInLoop, showwindow == 0);
    EXPECT_TRUE(refreshInLoop);
    std::vector<std::string> infos = process.log.Texts(KO_LogCategory::Info);
    // The status and removal lines are taken out, so the comparison covers the two messages about
    // the client and their order.
    std::erase(infos, std::string("New OPC status:"));
    // The close runs New, which closes the unchanged configuration without a
    // question.
    std::erase_if(infos, [](const std::string& line) { return line.rfind("Remove: ", 0) == 0; });
    EXPECT_EQ(infos,
              (std::vector<std::string>{"OPC-Client requested start.", "No OPC-Clients present, exit application."}));
    EXPECT_EQ(process.modes.runs, runsBefore + 1);
    EXPECT_FALSE(statusInLoop.isEmpty());
    EXPECT_EQ(gMainTask.GetStatus(), KOS_MainTask::STATE_SUSPENDED);
    // The close also gave up the configuration that was opened at the start.
    EXPECT_FALSE(KOB_BuildStrategy::HasUseableConfig());
    EXPECT_EQ(gui.MainWindow()->MessageView()->count(), 3);

    // After Exec nothing is delivered, also from threads that keep posting.
    std::atomic<int> deleted{0};
    // Counts its own destruction, as nothing else would show what became of an event that is not
    // delivered.
    struct Counted : EV_BaseEvent
    {
        std::atomic<int>& count;
        explicit Counted(std::atomic<int>& c) : EV_BaseEvent(8), count(c) {}
        ~Counted() override { ++count; }
    };
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            KOG_CommandInterface::PostEvent(new Counted(deleted));
    });
    poster.join();
    // No event loop has run since the events were posted, so PostEvent itself must have deleted
    // each of the 100. Otherwise threads that go on posting would pile up events that nobody
    // receives.
    EXPECT_EQ(deleted, 100);
    KOB_BuildStrategy::Close();
}
