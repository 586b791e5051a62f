// The operator window: its menus and tool bar in both editions, the context
// and save commands, closing, detail views and the layout.
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

#include "GuiDataTree.h"
#include "GuiTestApp.h"
#include "GuiTestSupport.h"
#include "KOG_CommandInterface.h"
#include "KOG_Context.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"

// LeakSanitizer looks this function up by its plain C name, so it has to stay extern "C" and
// outside the unnamed namespace. Leaks with libfontconfig in their call stack are left out of the
// report; other leaks still show.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// The entries of a menu: their texts, "-" for a separator.
QStringList EntriesOf(QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QString("-") : action->text());
    return entries;
}

// Titles are compared with their mnemonic mark, as in "&File". The result is null for a menu the
// edition does not have, and EntriesOf must not be given null.
QMenu* MenuOf(KOG_MainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// The tool bar left to right: object names of its buttons, "-" for a separator.
QStringList ToolBarOf(KOG_MainWindow& window)
{
    QStringList entries;
    auto* toolBar = window.findChild<QToolBar*>();
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator())
            entries << "-";
        else
            entries << toolBar->widgetForAction(action)->objectName();
    }
    return entries;
}

// A detail view that tells which of its signals have receivers.
class ProbeView : public KOG_ListView
{
public:
    using KOG_ListView::KOG_ListView;
    // isSignalConnected is protected in QObject, so only a subclass can ask. It tells that some
    // receiver exists, not which one.
    template <typename Signal>
    bool Connected(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }
};

class MainWindow : public testing::Test
{
protected:
    void SetUp() override { GuiTestApplication(); }

    // A built window on a headless command interface.
    std::unique_ptr<KOG_MainWindow> MakeWindow()
    {
        // The window is built in two steps: the tests use its menus, tool bar and views only after
        // Init.
        auto window = std::make_unique<KOG_MainWindow>(&iCommands);
        window->Init();
        return window;
    }

    // The windows are locals of the tests, so they go before the command interface and the tree
    // that they refer to.
    KOG_CommandInterface iCommands;
    GuiDataTree iTree;
};

TEST_F(MainWindow, MenusToolBarAndScreenshotsOfBothEditions)
{
    struct Case
    {
        bool editing;
        QStringList menus;
        QStringList file;
        QStringList toolBar;
        const char* screenshot;
    };
    // Without editing the Edit menu is gone, and the File menu loses New, Save, Save as and Print.
    // The tool bar loses the matching buttons and the whole insert group, and the separators close
    // up: five become three.
    const Case cases[] = {
        {true,
         {"&File", "&Edit", "&Mode", "&Window", "&Help"},
         {"&New", "&Open", "&Save", "Save as", "-", "&Print", "-", "DCOM-Config", "&Options", "-",
          "E&xit"},
         {"NewButton", "OpenButton", "SaveButton", "-", "PrintButton", "OptButton", "-",
          "InsertButton", "UpdateButton", "RemoveButton", "PropertiesButton", "-",
          "TestModeButton", "RunButton", "SuspendButton", "-", "hideButton", "-", "aboutButton"},
         "main-window"},
        {false,
         {"&File", "&Mode", "&Window", "&Help"},
         {"&Open", "-", "DCOM-Config", "&Options", "-", "E&xit"},
         {"OpenButton", "OptButton", "-", "TestModeButton", "RunButton", "SuspendButton", "-",
          "hideButton", "-", "aboutButton"},
         "main-window-no-edit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        // The edition has to be set before MakeWindow, because the menus and the tool bar are put
        // together while the window is built.
        EditingSwitch editing(c.editing);
        auto window = MakeWindow();
        EXPECT_EQ(window->windowTitle(), "KOVA OPC-Server");
        EXPECT_EQ(window->size(), QSize(1024, 640));
        QStringList menus;
        for (QAction* action : window->menuBar()->actions())
            menus << action->text();
        EXPECT_EQ(menus, c.menus);
        EXPECT_EQ(EntriesOf(MenuOf(*window, "&File")), c.file);
        EXPECT_EQ(EntriesOf(MenuOf(*window, "&Mode")),
                  (QStringList{"&Testmode", "&Run", "&Suspend"}));
        EXPECT_EQ(EntriesOf(MenuOf(*window, "&Window")),
                  (QStringList{"&Hide", "Min&imize", "&Normal", "Ma&ximize",
                               "&Clear Message View"}));
        EXPECT_EQ(EntriesOf(MenuOf(*window, "&Help")), (QStringList{"&Online Help", "&About"}));
        // Only the editing edition has this menu; in the other one MenuOf would return null.
        if (c.editing) {
            EXPECT_EQ(EntriesOf(MenuOf(*window, "&Edit")),
                      (QStringList{"&Insert", "&Update", "&Remove", "-", "&Properties"}));
        }
        EXPECT_EQ(ToolBarOf(*window), c.toolBar);

        // Shortcuts and tool tips.
        EXPECT_EQ(window->MenuAction(KOG_MainWindow::ID_EXIT)->shortcut(),
                  QKeySequence(Qt::CTRL | Qt::Key_X));
        if (c.editing) {
            EXPECT_EQ(window->MenuAction(KOG_MainWindow::ID_PROPERTIES)->shortcut(),
                      QKeySequence(Qt::ALT | Qt::Key_Return));
        } else {
            // A command that the edition leaves out has no action at all, rather than a disabled
            // one, so callers of MenuAction must expect null.
            EXPECT_EQ(window->MenuAction(KOG_MainWindow::ID_PROPERTIES), nullptr);
        }
        EXPECT_EQ(window->findChild<QToolButton*>("RunButton")->toolTip(), "Connect to NEVRO");
        EXPECT_EQ(window->findChild<QToolButton*>("SuspendButton")->toolTip(),
                  "Disconnect from NEVRO");
        auto* about = window->findChild<QToolButton*>("aboutButton");
        EXPECT_EQ(about->text(), "?");
        EXPECT_EQ(about->toolTip(), "Show product info");

        // Filled as the running program fills it.
        GuiDataTree::Fill(window->OverView(), iTree.Root());
        // The root's first child is Rack1, so the current entry and the context set below name the
        // same element.
        window->OverView()->setCurrentItem(window->OverView()->topLevelItem(0)->child(0));
        KOG_Context context(iTree.Node("Rack1"));
        window->SetContextValues(context);
        window->MessageView()->addItem("2026-12-12 16:00:00 Info: Start opening.");
        window->MessageView()->addItem("2026-12-12 16:00:01 Info: Open was successful.");
        // The label is checked right after the signal, so the text has to arrive without a turn of
        // the event loop.
        emit iCommands.SignalOpcStatusChanged("Server state: Running");
        EXPECT_EQ(window->statusBar()->findChildren<QLabel*>().value(0)->text(),
                  "Server state: Running");
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_FALSE(SaveScreenshot(window.get(), c.screenshot).isEmpty());
    }
}

TEST_F(MainWindow, ContextAndSaveCommandsFollowTheCurrentElement)
{
    for (bool editing : {true, false}) {
        SCOPED_TRACE(editing);
        EditingSwitch edition(editing);
        auto window = MakeWindow();
        // The label is looked up by its place: the first QLabel below the widget that holds the
        // detail stack. Another label put in there could be found instead.
        auto* label = window->findChild<QStackedWidget*>("Detail view stack")
                          ->parentWidget()
                          ->findChild<QLabel*>();
        struct Case
        {
            const char* node; // null: a context without node
            bool insert, update, remove, properties;
            QString label;
        };
        // The rows run in order on one window. The label shows a space and the path below the
        // root, as in " Rack1.Module3.Tag1"; a context without a node turns all four commands off
        // but leaves the label, so the third row still expects the " BUSCOM1" of the second.
        const Case cases[] = {
            {"Rack1", true, false, true, true, " Rack1"},
            {"BUSCOM1", false, true, true, true, " BUSCOM1"},
            {nullptr, false, false, false, false, " BUSCOM1"},
            {"Tag1", true, false, false, true, " Rack1.Module3.Tag1"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.node ? c.node : "no node");
            KOG_Context context;
            if (c.node)
                context.Enable(iTree.Node(c.node));
            window->SetContextValues(context);
            const std::pair<int, bool> expected[] = {
                {KOG_MainWindow::ID_INSERT, c.insert},
                {KOG_MainWindow::ID_UPDATE, c.update},
                {KOG_MainWindow::ID_REMOVE, c.remove},
                {KOG_MainWindow::ID_PROPERTIES, c.properties}};
            // The names stand in the same order as the ids in expected, since one index picks both
            // the menu entry and its button.
            const char* buttons[] = {"InsertButton", "UpdateButton", "RemoveButton",
                                     "PropertiesButton"};
            for (int i = 0; i < 4; ++i) {
                QAction* action = window->MenuAction(expected[i].first);
                auto* button = window->findChild<QToolButton*>(buttons[i]);
                // Without editing neither the action nor the button exists, so in that pass the
                // rows check only their absence and the label.
                EXPECT_EQ(action != nullptr, editing);
                EXPECT_EQ(button != nullptr, editing);
                if (action) {
                    EXPECT_EQ(action->isEnabled(), expected[i].second) << buttons[i];
                }
                if (button) {
                    EXPECT_EQ(button->isEnabled(), expected[i].second) << buttons[i];
                }
            }
            EXPECT_EQ(label->text(), c.label);
        }

        for (bool enable : {false, true}) {
            window->SetSaveEnabled(enable);
            for (int id : {KOG_MainWindow::ID_SAVE, KOG_MainWindow::ID_SAVE_AS}) {
                // The edition without editing has no save commands; SetSaveEnabled is still called
                // there and has to cope with that.
                if (QAction* action = window->MenuAction(id)) {
                    EXPECT_EQ(action->isEnabled(), enable);
                }
            }
            if (auto* save = window->findChild<QToolButton*>("SaveButton")) {
                EXPECT_EQ(save->isEnabled(), enable);
            }
        }
    }
}

TEST_F(MainWindow, NamesFromConfigurationsShowAsPlainText)
{
    auto window = MakeWindow();
    // The name joins what a widget could alter: a mnemonic mark, markup, a letter outside ASCII, a
    // space within and a length of over a thousand characters.
    QString name = QString::fromUtf8("A&B <b>Kühl</b> ") + QString(1000, QChar('n'));
    // The node is renamed before Fill, so that the entry is created with the new name.
    iTree.Node("Rack1")->SetName(TOM_String(name));
    KOG_ListViewItem* root = GuiDataTree::Fill(window->OverView(), iTree.Root());
    EXPECT_EQ(root->child(0)->text(0), name);
    KOG_Context context(iTree.Node("Rack1"));
    window->SetContextValues(context);
    auto* label = window->findChild<QStackedWidget*>("Detail view stack")
                      ->parentWidget()
                      ->findChild<QLabel*>();
    EXPECT_EQ(label->text(), " " + name);
    // A QLabel guesses the format by default and would take the <b> for markup; plain text shows
    // it as written.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(MainWindow, ClosesOnlyWhenASlotAcceptsAndClearsItsMessages)
{
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    int requests = 0;
    // This slot only counts and leaves the event alone. A QCloseEvent starts out accepted, so the
    // window staying open below means that it refuses to close unless a slot accepts.
    QObject::connect(window.get(), &KOG_MainWindow::SignalClose, [&](QCloseEvent*) { ++requests; });

    window->MenuAction(KOG_MainWindow::ID_EXIT)->trigger();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window->isVisible());

    // The first slot stays connected, so the next close both counts a second request and is
    // accepted.
    QObject::connect(window.get(), &KOG_MainWindow::SignalClose,
                     [](QCloseEvent* e) { e->accept(); });
    EXPECT_TRUE(window->close());
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(window->isVisible());

    // Closing only hid the window; its message view can still be filled and cleared.
    window->MessageView()->addItem("one");
    window->MessageView()->addItem("two");
    window->MenuAction(KOG_MainWindow::ID_CLEAR_MESSAGE_VIEW)->trigger();
    EXPECT_EQ(window->MessageView()->count(), 0);
    EXPECT_EQ(window->MessageView()->selectionMode(), QAbstractItemView::NoSelection);
}

TEST_F(MainWindow, DetailViewsAreConnectedStackedAndOwnedByTheirEntries)
{
    for (bool editing : {true, false}) {
        SCOPED_TRACE(editing);
        EditingSwitch edition(editing);
        auto window = MakeWindow();
        auto* stack = window->findChild<QStackedWidget*>("Detail view stack");
        ASSERT_EQ(stack->count(), 1); // the blank list
        QWidget* blank = stack->currentWidget();

        KOG_ListViewItem* root = GuiDataTree::Fill(window->OverView(), iTree.Root());
        // The view is created inside the stack, handed to the window, which connects it and adds
        // it as a page, and then given to the entry, which deletes it. Raising it is a separate
        // step.
        auto* view = new ProbeView(stack);
        EXPECT_TRUE(window->TakeNewDetailView(view));
        root->SetDetailView(view);
        EXPECT_EQ(stack->count(), 2);
        EXPECT_EQ(stack->currentWidget(), blank); // not raised yet
        EXPECT_TRUE(view->Connected(&QTreeWidget::itemDoubleClicked));
        EXPECT_TRUE(view->Connected(&QTreeWidget::currentItemChanged));
        // The context menu holds editing commands, so without editing the view neither asks for a
        // custom menu nor has a receiver for one.
        EXPECT_EQ(view->Connected(&QWidget::customContextMenuRequested), editing);
        EXPECT_EQ(view->contextMenuPolicy() == Qt::CustomContextMenu, editing);
        window->RaiseDetailView(view);
        EXPECT_EQ(stack->currentWidget(), view);

        // Deleting the entry deletes its view; a second view stays for the
        // window's own teardown, whose children go in their own order.
        QPointer<ProbeView> first(view);
        delete root->child(0);
        // The view belongs to the root entry, so it outlives the deletion of a child entry and
        // goes with the root.
        EXPECT_FALSE(first.isNull());
        delete root;
        EXPECT_TRUE(first.isNull());
        // The stack drops the page of a deleted view by itself, which leaves the blank list.
        EXPECT_EQ(stack->count(), 1);

        // The overview lost its root entry above, so it is filled again from the same tree.
        KOG_ListViewItem* again = GuiDataTree::Fill(window->OverView(), iTree.Root());
        auto* second = new KOG_ListView(stack);
        window->TakeNewDetailView(second);
        again->child(1)->setSelected(true);
        static_cast<KOG_ListViewItem*>(again->child(1))->SetDetailView(second);
    }
}

TEST_F(MainWindow, WideningTheWindowWidensOnlyTheDetailSide)
{
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Lets pending layout events run, so that the widths taken next are settled ones.
    QTest::qWait(0);
    int tree = window->OverView()->width();
    auto* stack = window->findChild<QStackedWidget*>("Detail view stack");
    int detail = stack->width();
    window->resize(window->width() + 300, window->height());
    // The new layout may come some time after resize, so the test waits up to two seconds for the
    // stack's width to change. A window widened from 1024 to 1324 has to give all 300 pixels to
    // the stack and none to the tree.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack->width() != detail; }, 2000));
    EXPECT_EQ(window->OverView()->width(), tree);
    EXPECT_EQ(stack->width(), detail + 300);
    // The splitters must be found by exactly these object names.
    EXPECT_NE(window->findChild<QSplitter*>("iMainSplitter_p"), nullptr);
    EXPECT_NE(window->findChild<QSplitter*>("iElementsSplitter_p"), nullptr);
}

} // namespace
