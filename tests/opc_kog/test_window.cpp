// The operator window on the real configuration manager task, build strategy
// and data tree opened from the sample text configuration: the overview and
// the detail view follow the tree, one selection across both, the context
// menu and the open dialogs follow it, the insert page, and the file, edit
// and mode commands with their questions.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QRegularExpression>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "DWA_Insert.h"
#include "DWO_OptionTab.h"
#include "DWP_Subscriber.h"
#include "DW_StackedDialog.h"
#include "DialogRecorders.h"
#include "EV_Events.h"
#include "GuiTestSupport.h"
#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Messages.h"
#include "KOG_CommandInterface.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"
#include "LP_PdfTarget.h"
#include "LP_Selector.h"
#include "KO_Log.h"
#include "Sys.h"
#include "TXT_Catalogue.h"
#include "WB_TaskManager.h"
#include "../support/DTS_FakeDeviceStrategy.h"

// Fonts that fontconfig keeps for the process's life, and on an X server the
// session bus connection that libdbus keeps.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using Strings = std::vector<std::string>;

const std::string kProduct = Brand_Kit::ProductName();

class ModeRecorder : public KOG_ModeCommands
{
public:
    Strings calls;
    void TriggerRun() override { calls.push_back("run"); }
    void TriggerSuspend() override { calls.push_back("suspend"); }
    void TriggerTestMode() override { calls.push_back("test"); }
};

// One command interface with its window, the configuration manager task on
// its thread with a device side of the test's own, for the process.
struct Process
{
    Process()
    {
        qputenv("KOVA_REGISTRY_DIR", registry.path().toUtf8());
        // Offscreen unless the run chose a platform (the screenshot test
        // runs once more on an X server).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        KO_SetLogSink(&log);
        KO_LogTask::Instance().SetDebugMode(true);
        KOG_CommandInterface::SetModeCommands(&modes);
        KOG_CommandInterface::Intervals intervals;
        intervals.update = 20;
        KOG_CommandInterface::SetIntervals(intervals);
        gui = new KOG_CommandInterface(argc, argv);
        WB_TaskManager::AddTask("ConfigManagerTask", &gConfigManagerTask, &gConfigManagerTaskId, 0, 65536, true);
        WB_TaskManager::Start();
        auto* msg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(
            Sys::AllocMsg(sizeof(KOC_TakeDeviceStrategyMsg), KOC_Sig::TakeDeviceStrategy));
        msg_p->deviceStrategy_p = new DTS_FakeDeviceStrategy; // the task keeps and deletes it
        Sys::Send(&msg_p, Sys::CurrentThreadId(), gConfigManagerTaskId);
        static const uint32_t kTaken[] = {1, KOC_Sig::DeviceStrategyTaken};
        OseBaseMessage* answer_p = Sys::Receive(kTaken);
        Sys::FreeMsg(&answer_p);
        strategy.Initialize(&gConfigManagerTask);
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        gui->Initialize();
    }
    QTemporaryDir registry;
    KO_LogMemorySink log;
    ModeRecorder modes;
    KOB_BuildStrategy strategy;
    int argc = 1;
    char name[24] = "test_opc_kog_window";
    char* argv[2] = {name, nullptr};
    KOG_CommandInterface* gui = nullptr; // lives to the end of the process
};

Process& TheProcess()
{
    static Process* process = new Process;
    return *process;
}

KOG_CommandInterface& Gui() { return *TheProcess().gui; }
KOG_MainWindow& Window() { return *Gui().MainWindow(); }
KOG_ListView& OverView() { return *Window().OverView(); }

// Runs the loop until `done` or 10 s.
bool WaitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

DTS_TagBase* Node(const char* name)
{
    KOC_DataTreeGuard lock;
    DTS_TagList nodes;
    gConfigManagerTask.Root()->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
    for (DTS_TagBase* node_p : nodes)
        if (node_p->Name() == QString(name))
            return node_p;
    return nullptr;
}

// The entry of `node_p` in `view`, or null.
KOG_ListViewItem* EntryIn(QTreeWidget& view, const DTS_TagBase* node_p)
{
    for (QTreeWidgetItemIterator it(&view); *it != nullptr; ++it) {
        auto* entry = dynamic_cast<KOG_ListViewItem*>(*it);
        if (entry != nullptr && entry->Context().Element() == node_p)
            return entry;
    }
    return nullptr;
}

QTreeWidget* DetailView()
{
    KOG_ListViewItem* current = Gui().CurrentOverViewItem();
    return current != nullptr ? qobject_cast<QTreeWidget*>(current->DetailView()) : nullptr;
}

// The texts of one column, sorted.
Strings Column(QTreeWidget* view, int column)
{
    Strings texts;
    for (int i = 0; view != nullptr && i < view->topLevelItemCount(); ++i)
        texts.push_back(view->topLevelItem(i)->text(column).toStdString());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The row of `name` in `view`.
QTreeWidgetItem* Row(QTreeWidget* view, const char* name)
{
    for (int i = 0; view != nullptr && i < view->topLevelItemCount(); ++i)
        if (view->topLevelItem(i)->text(0) == QString(name))
            return view->topLevelItem(i);
    return nullptr;
}

Strings Headers(QTreeWidget* view)
{
    Strings headers;
    for (int i = 0; view != nullptr && i < view->columnCount(); ++i)
        headers.push_back(view->headerItem()->text(i).toStdString());
    return headers;
}

// `node`'s overview entry after the entries above it were opened, as the
// operator opens them (a level's entries come when it is first opened);
// null when the node has none.
KOG_ListViewItem* Opened(const char* node)
{
    std::vector<DTS_TagBase*> path;
    {
        KOC_DataTreeGuard lock;
        // A node the browser does not see has no entry; its children show
        // at its parent's level.
        for (DTS_TagBase* node_p = Node(node); node_p != nullptr; node_p = node_p->Parent())
            if (path.empty() || node_p->IsVisibleByBrowser() || node_p->Parent() == nullptr)
                path.push_back(node_p);
    }
    QTreeWidgetItem* entry = path.empty() ? nullptr : OverView().topLevelItem(0);
    for (auto below = path.rbegin() + 1; entry != nullptr && below < path.rend(); ++below) {
        entry->setExpanded(true);
        QTreeWidgetItem* parent = entry;
        entry = nullptr;
        for (int i = 0; i < parent->childCount(); ++i) {
            auto* child = dynamic_cast<KOG_ListViewItem*>(parent->child(i));
            if (child != nullptr && child->Context().Element() == *below)
                entry = child;
        }
    }
    return dynamic_cast<KOG_ListViewItem*>(entry);
}

// Makes `node`'s overview entry current, as the operator's click does.
KOG_ListViewItem* Select(const char* node)
{
    KOG_ListViewItem* entry = Opened(node);
    EXPECT_NE(entry, nullptr) << node;
    if (entry != nullptr) {
        OverView().setCurrentItem(entry);
        entry->setSelected(true);
    }
    return entry;
}

// The enabled context-menu entries by id.
std::vector<int> EnabledMenuIds()
{
    std::vector<int> ids;
    for (QAction* action : Gui().ElementsContextMenu()->actions())
        if (!action->isSeparator() && action->isEnabled())
            ids.push_back(action->data().toInt());
    return ids;
}

class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TheProcess();
        ASSERT_TRUE(iDir.isValid());
        for (const QString& name : QDir(KOG_SAMPLE_DIR "/text").entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(KOG_SAMPLE_DIR "/text/" + name, iDir.filePath(name)));
        ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
        KOA_RegistryInterface::Instance().SetCfgfile(TOM_String(iDir.filePath("Root.txt")));
        QCoreApplication::sendPostedEvents(&Gui());
        Gui().ConfigChanged();
        Window().show();
        TheProcess().log.Clear();
        TheProcess().modes.calls.clear();
    }
    void TearDown() override
    {
        // Unchanged afterwards, whatever the test left.
        iBoxes.answers = {DW_MessageBox::BUTTON_NO};
        Gui().SlotNew();
        QCoreApplication::sendPostedEvents(&Gui());
        Gui().ConfigChanged();
        Window().hide();
    }

    // Waits until the configuration manager task has answered `count`
    // requests with the feedback events and the window has taken them.
    void WaitForTask()
    {
        // A request of its own that finds nothing: its answer comes last.
        QSignalSpy changed(&Gui(), &KOG_CommandInterface::SignalConfigChanged);
        const size_t lines = TheProcess().log.Lines().size();
        KOB_BuildStrategy::SendUpdate(TOM_String("No such station"));
        EXPECT_TRUE(WaitUntil([&] {
            for (size_t i = lines; i < TheProcess().log.Lines().size(); ++i)
                if (TheProcess().log.Lines()[i].text.find("No such station") != std::string::npos)
                    return true;
            return false;
        }));
        QCoreApplication::sendPostedEvents(&Gui());
    }

    QTemporaryDir iDir;
    BoxRecorder iBoxes;
    ChooserRecorder iChooser;
};

} // namespace

TEST_F(WindowTest, TheOverviewShowsTheTreeAndAStationItsChildrenInItsColumns)
{
    // Every node has its entry, below its parent's, once the levels above
    // it are opened.
    const char* nodes[] = {"Plc", "Rack1", "Pump", "Panel", "03_70510", "Motor_On", "Pressure"};
    for (const char* name : nodes) {
        SCOPED_TRACE(name);
        KOG_ListViewItem* entry = Opened(name);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->parent(), nullptr);
        EXPECT_EQ(entry->text(0).toStdString(), name);
    }
    EXPECT_EQ(OverView().topLevelItemCount(), 1);
    Select("Plc");
    EXPECT_EQ(Gui().CurrentOverViewItem(), Opened("Plc"));
    EXPECT_EQ(Headers(DetailView()),
              (Strings{"Name", "Value", "Quality", "Timestamp", "Data type", "Rights", "Description"}));
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Alarm", "Motor_On", "Setpoint", "Speed", "Temperature"}));
    // Qt's headers stay resizable.
    EXPECT_EQ(DetailView()->header()->sectionResizeMode(0), QHeaderView::Interactive);
    SaveScreenshot(&Window(), "main-window-config");
}

// A plant of many thousand tags costs overview entries only for the levels
// the operator opens: a level's entries are built when it is first opened,
// with the names its nodes have then, and follow the tree from then on.
TEST_F(WindowTest, ALevelGetsItsEntriesWhenItIsFirstOpened)
{
    KOG_ListViewItem* plc = EntryIn(OverView(), Node("Plc"));
    ASSERT_NE(plc, nullptr);
    EXPECT_EQ(plc->childCount(), 0);
    EXPECT_EQ(EntryIn(OverView(), Node("Speed")), nullptr);
    EXPECT_EQ(plc->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    {
        KOC_DataTreeGuard lock;
        ASSERT_TRUE(KOB_BuildStrategy::ChangeName(Node("Speed"), TOM_String("Drehzahl")));
    }
    Gui().ConfigChanged();
    EXPECT_EQ(plc->childCount(), 0);

    plc->setExpanded(true);
    KOG_ListViewItem* speed = EntryIn(OverView(), Node("Drehzahl"));
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->parent(), plc);
    EXPECT_EQ(speed->text(0), "Drehzahl");
    Strings children;
    for (int i = 0; i < plc->childCount(); ++i)
        children.push_back(plc->child(i)->text(0).toStdString());
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (Strings{"Alarm", "Drehzahl", "Motor_On", "Setpoint", "Temperature"}));

    // Opened once, a level follows the tree, shut or open.
    KOG_ListViewItem* rack = Opened("Rack1");
    ASSERT_NE(rack, nullptr);
    rack->setExpanded(true);
    ASSERT_NE(EntryIn(OverView(), Node("03_70510")), nullptr);
    const int modules = rack->childCount();
    rack->setExpanded(false);
    KOB_BuildStrategy::SendRemove(TOM_String("Rack1.03_70510"));
    WaitForTask();
    ASSERT_EQ(Node("03_70510"), nullptr);
    EXPECT_EQ(EntryIn(OverView(), nullptr), nullptr);
    EXPECT_EQ(rack->childCount(), modules - 1);
}

TEST_F(WindowTest, HiddenBitsKeepEntriesAndRowsAwayAndARenameKeepsItsPlace)
{
    Gui().SlotNew();
    Gui().ConfigChanged();
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    {
        KOC_DataTreeGuard lock;
        Node("Pump")->SetElementType(Node("Pump")->ElementType() | 0x100);
        Node("Speed")->SetElementType(Node("Speed")->ElementType() | 0x200);
    }
    QCoreApplication::sendPostedEvents(&Gui());
    Gui().ConfigChanged();
    EXPECT_EQ(Opened("Pump"), nullptr);
    EXPECT_NE(Opened("Panel"), nullptr);
    Select("Plc");
    // Speed is no row, but still an overview entry.
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Alarm", "Motor_On", "Setpoint", "Temperature"}));
    EXPECT_NE(Opened("Speed"), nullptr);

    KOG_ListViewItem* top = static_cast<KOG_ListViewItem*>(OverView().topLevelItem(0));
    KOG_ListViewItem* plc = Opened("Plc");
    const int place = top->indexOfChild(plc);
    {
        KOC_DataTreeGuard lock;
        ASSERT_TRUE(KOB_BuildStrategy::ChangeName(Node("Plc"), TOM_String("<b>Zz & Plc</b>")));
    }
    Gui().ConfigChanged();
    EXPECT_EQ(top->indexOfChild(plc), place);
    EXPECT_EQ(plc->text(0), "<b>Zz & Plc</b>");
}

TEST_F(WindowTest, RemovingAnAncestorOfTheSelectionFallsBackToTheRoot)
{
    Select("03_70510");
    QTreeWidget* rows = DetailView();
    ASSERT_NE(rows, nullptr);
    ASSERT_GT(rows->topLevelItemCount(), 0);
    rows->setCurrentItem(rows->topLevelItem(0));
    ASSERT_EQ(Gui().CurrentContextItem(), rows->topLevelItem(0));
    // The station above both goes.
    KOB_BuildStrategy::SendRemove(TOM_String("Rack1"));
    WaitForTask();
    EXPECT_EQ(Node("Rack1"), nullptr);
    EXPECT_EQ(Gui().CurrentOverViewItem(), OverView().topLevelItem(0));
    EXPECT_EQ(Gui().CurrentContextItem(), OverView().topLevelItem(0));
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Panel", "Plc", "Pump"}));
    // A feedback for an element already gone changes nothing.
    KOB_BuildStrategy::SendRemove(TOM_String("Rack1"));
    WaitForTask();
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Panel", "Plc", "Pump"}));
}

TEST_F(WindowTest, ATagShowsItsPropertiesAsRowsAndChangedValuesReachTheirCells)
{
    Select("Speed");
    QTreeWidget* rows = DetailView();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(Headers(rows).front(), "Description");
    ASSERT_GT(rows->topLevelItemCount(), 0);
    SaveScreenshot(&Window(), "main-window-tag");

    // Values of the station's tags, changed on a task thread under the lock.
    Select("Plc");
    rows = DetailView();
    auto* tag = dynamic_cast<DTS_Tag*>(Node("Speed"));
    auto* other = dynamic_cast<DTS_Tag*>(Node("Temperature"));
    ASSERT_NE(tag, nullptr);
    ASSERT_NE(other, nullptr);
    QTreeWidgetItem* row = Row(rows, "Speed");
    auto* otherEntry = static_cast<KOG_ListViewItem*>(Row(rows, "Temperature"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(otherEntry, nullptr);
    const QString before = otherEntry->text(1);
    std::thread([&] {
        KOC_DataTreeGuard lock;
        VARIANT value;
        value.vt = VT_UI2;
        value.uiVal = 4711;
        tag->SetValue(&value);
        tag->NotifyItems(true);
        // Changed and changed back.
        VARIANT second = other->Value();
        VARIANT changed;
        changed.vt = VT_R4;
        changed.fltVal = 1.5f;
        other->SetValue(&changed);
        other->NotifyItems(true);
        other->SetValue(&second);
        other->NotifyItems(true);
    }).join();
    EXPECT_TRUE(WaitUntil([&] { return row->text(1) == "4711"; }));
    EXPECT_TRUE(WaitUntil([&] {
        KOC_DataTreeGuard lock;
        return !otherEntry->Context().IsChanged();
    }));
    EXPECT_EQ(otherEntry->text(1), before);
}

TEST_F(WindowTest, OneSelectionAcrossTheViewsAndTheContextMenuFollowsIt)
{
    struct Case
    {
        const char* node;
        std::vector<int> enabled;
    };
    // Bits 4, 0, 1, 2, 3 of the element type: 27 help, 11 insert, 12
    // update, 13 remove, 14 properties.
    const Case cases[] = {
        {"Plc", {27, 12, 13, 14}},           // 0x0400201E
        {"Rack1", {27, 11, 13, 14}},         // 0x0200301D
        {"Panel", {27, 13, 14}},             // 0x0000401C
        {"Motor_On", {27, 11, 14}},          // 0x1000B019
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        Select(c.node);
        EXPECT_EQ(EnabledMenuIds(), c.enabled);
    }
    // A detail row takes the selection from the overview and back.
    KOG_ListViewItem* rack = Select("Rack1");
    QTreeWidget* rows = DetailView();
    ASSERT_NE(rows, nullptr);
    QTreeWidgetItem* module = rows->topLevelItem(0);
    rows->setCurrentItem(module);
    module->setSelected(true);
    EXPECT_EQ(Gui().CurrentContextItem(), module);
    EXPECT_FALSE(rack->isSelected());
    OverView().setCurrentItem(Opened("Rack1"));
    Gui().SlotCurrentItemChanged(rack);
    EXPECT_FALSE(module->isSelected());
    EXPECT_EQ(Gui().CurrentContextItem(), rack);

    // A right click on empty space: the menu of the overview's current entry.
    rows->setCurrentItem(module);
    const QPoint empty(5, OverView().viewport()->height() - 2);
    ASSERT_EQ(OverView().itemAt(empty), nullptr);
    Q_EMIT OverView().customContextMenuRequested(empty);
    EXPECT_TRUE(Gui().ElementsContextMenu()->isVisible());
    EXPECT_EQ(Gui().CurrentContextItem(), rack);
    EXPECT_EQ(EnabledMenuIds(), (std::vector<int>{27, 11, 13, 14}));
    SaveScreenshot(Gui().ElementsContextMenu(), "context-menu");
    Gui().ElementsContextMenu()->hide();

    // A context without node: every entry off.
    KOG_ListViewItem orphan(&OverView(), Node("Plc"));
    orphan.Context().Disable();
    Gui().SlotCurrentItemChanged(&orphan);
    EXPECT_TRUE(EnabledMenuIds().empty());
}

TEST_F(WindowTest, OpenDialogsFollowTheSelectionAndADoubleClickMakesTheRowCurrent)
{
    Select("Plc");
    Gui().SlotProperties();
    DW_StackedDialog* dialog = Gui().PropertyDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Properties for BUSCOM Resource - [ Plc ]");
    SaveScreenshot(dialog, "properties-dialog");
    Select("Panel");
    EXPECT_EQ(dialog->windowTitle(), "Properties for OPC-Server - [ Panel ]");
    EXPECT_EQ(dialog->CurrentPage()->Context().Element(), Node("Panel"));
    dialog->close();

    Select("Rack1");
    Gui().SlotInsert();
    DW_StackedDialog* insert = Gui().InsertDialog();
    ASSERT_TRUE(insert->isVisible());
    EXPECT_EQ(insert->windowTitle(), "Select Object to Insert in: Rack1");
    SaveScreenshot(insert, "insert-dialog");
    Select("Panel");
    EXPECT_EQ(insert->windowTitle(), "Select Object to Insert in: Panel");
    insert->close();

    Gui().SlotOptions();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_NE(dynamic_cast<DWO_OptionTab*>(dialog->CurrentPage()), nullptr);
    EXPECT_TRUE(dialog->windowTitle().startsWith("Options  - [ "));
    SaveScreenshot(dialog, "options-dialog");
    dialog->close();

    // A double click on a detail row makes its element current, in a level
    // not opened before.
    Select("Rack1");
    ASSERT_EQ(EntryIn(OverView(), Node("03_70510")), nullptr);
    QTreeWidget* rows = DetailView();
    ASSERT_NE(rows, nullptr);
    Q_EMIT rows->itemDoubleClicked(rows->topLevelItem(0), 0);
    QCoreApplication::sendPostedEvents(&Gui());
    EXPECT_EQ(Gui().CurrentOverViewItem(), EntryIn(OverView(), Node("03_70510")));
    EXPECT_EQ(OverView().currentItem(), EntryIn(OverView(), Node("03_70510")));
}

TEST_F(WindowTest, TheInsertPageOffersWhatTheElementTakesAndKeepsTheKind)
{
    // Nothing below a tag's kind that fits: an empty list and "Saving aborted.".
    Select("Pressure");
    Gui().SlotInsert();
    auto* page = dynamic_cast<DWA_Insert*>(Gui().InsertDialog()->CurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ListView()->topLevelItemCount(), 0);
    Gui().InsertDialog()->OkButton()->click();
    EXPECT_EQ(iBoxes.seen.size(), 1u);
    if (!iBoxes.seen.empty()) {
        EXPECT_NE(iBoxes.seen[0].find("Saving aborted."), std::string::npos);
    }
    Gui().InsertDialog()->close();

    // Below the rack: the second kind chosen stays chosen after the insertion.
    Select("Rack1");
    Gui().SlotInsert();
    page = dynamic_cast<DWA_Insert*>(Gui().InsertDialog()->CurrentPage());
    ASSERT_NE(page, nullptr);
    QTreeWidget* list = page->ListView();
    ASSERT_GT(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    const QString kind = list->topLevelItem(1)->text(0);
    list->setCurrentItem(list->topLevelItem(1));
    // A double click inserts and keeps the dialog open.
    Q_EMIT list->itemDoubleClicked(list->topLevelItem(1), 0);
    WaitForTask();
    EXPECT_TRUE(Gui().InsertDialog()->isVisible());
    EXPECT_TRUE(Gui().IsDirty());
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(0), kind);
    EXPECT_NE(Node(("01_" + kind.toStdString()).c_str()), nullptr);

    // The chosen kind gone: the first entry.
    list->currentItem()->setText(0, "no longer offered");
    page->SlotConfigChanged();
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    Gui().InsertDialog()->close();
}

namespace {

// The lines of a category since the last Clear.
Strings LogTexts(KO_LogCategory category)
{
    Strings texts;
    for (const auto& line : TheProcess().log.Lines())
        if (line.category == category)
            texts.push_back(line.text);
    return texts;
}

std::string Box(const std::string& text, int buttons) { return kProduct + "|" + text + "|" + std::to_string(buttons); }

constexpr int kYes = DW_MessageBox::BUTTON_YES;
constexpr int kNo = DW_MessageBox::BUTTON_NO;
constexpr int kCancel = DW_MessageBox::BUTTON_CANCEL;
constexpr int kOk = DW_MessageBox::BUTTON_OK;
constexpr int kYesNo = kYes | kNo;
constexpr int kYesNoCancel = kYes | kNo | kCancel;
constexpr int kYesNoHelp = kYes | kNo | DW_MessageBox::BUTTON_HELP;

} // namespace

TEST_F(WindowTest, TheCommandsAskBeforeWhatCannotBeUndoneAndKeepTheDirtyFlag)
{
    const QString sample = iDir.filePath("Root.txt");
    const QString saveAsFolder = iDir.filePath("copy");
    struct Case
    {
        const char* what;
        bool dirty;                          // before
        std::vector<int> answers;            // of the boxes, in order
        std::optional<QString> chosen;       // the file or folder chooser's answer
        std::function<void()> act;
        Strings boxes;
        Strings modes;
        Strings infos;                       // Info lines, in order
        Strings errors;                      // Error lines with the window's own text
        bool open;                           // the configuration after
        bool dirtyAfter;
    };
    auto slot = [](void (KOG_CommandInterface::*command)()) { return [command] { (Gui().*command)(); }; };
    auto newCommand = [] { Gui().SlotNew(); };
    const std::string saveChanges = Box("Save changes ?", kYesNoCancel);
    const std::string saveError = Box("Error saving configuration, see Messageview for details", kOk);
    const Strings saved{"Saving was successful."};
    const std::vector<Case> cases = {
        {"New unchanged", false, {}, {}, newCommand, {}, {}, {}, {}, false, false},
        {"New changed, Yes", true, {kYes}, {}, newCommand, {saveChanges}, {}, saved, {}, false, false},
        {"New changed, No", true, {kNo}, {}, newCommand, {saveChanges}, {}, {}, {}, false, false},
        {"New changed, Cancel", true, {kCancel}, {}, newCommand, {saveChanges}, {}, {}, {}, true, true},
        {"Open cancelled at the chooser", true, {}, std::nullopt, slot(&KOG_CommandInterface::SlotOpen), {}, {}, {},
         {}, true, true},
        {"Open cancelled at Save changes", true, {kCancel}, sample, slot(&KOG_CommandInterface::SlotOpen),
         {saveChanges}, {}, {}, {}, true, true},
        {"Open of a missing file", false, {}, iDir.filePath("Missing.txt"), slot(&KOG_CommandInterface::SlotOpen),
         {Box("Error opening configuration, see Messageview for details", kOk)}, {}, {"Start opening."},
         {"Error opening configuration, see Messageview for details"}, false, false},
        {"Open", true, {kNo}, sample, slot(&KOG_CommandInterface::SlotOpen), {saveChanges}, {},
         {"Start opening.", "Open was successful."}, {}, true, false},
        {"Save", true, {}, {}, slot(&KOG_CommandInterface::SlotSave), {}, {}, {"Start saving.", "Saving was successful."},
         {}, true, false},
        {"Save as", true, {}, saveAsFolder, slot(&KOG_CommandInterface::SlotSaveAs), {}, {},
         {"Start saving into folder:", "Saving was successful."}, {}, true, false},
        {"Save as cancelled", true, {}, std::nullopt, slot(&KOG_CommandInterface::SlotSaveAs), {}, {}, {}, {}, true,
         true},
        {"Save as into a file", true, {}, sample + "/inside", slot(&KOG_CommandInterface::SlotSaveAs), {saveError}, {},
         {"Start saving into folder:"}, {}, true, true},
        {"Test mode, Yes", false, {kYes}, {}, slot(&KOG_CommandInterface::SlotTestMode),
         {Box("Do you really want to enter test mode ?", kYesNo)}, {"test"}, {}, {}, true, false},
        {"Test mode, No", false, {kNo}, {}, slot(&KOG_CommandInterface::SlotTestMode),
         {Box("Do you really want to enter test mode ?", kYesNo)}, {}, {}, {}, true, false},
        {"Run, Yes", false, {kYes}, {}, slot(&KOG_CommandInterface::SlotRun),
         {Box("Do you really want to connect to NEVRO ?: ", kYesNo)}, {"run"}, {}, {}, true, false},
        {"Run, No", false, {kNo}, {}, slot(&KOG_CommandInterface::SlotRun),
         {Box("Do you really want to connect to NEVRO ?: ", kYesNo)}, {}, {}, {}, true, false},
        {"Suspend, Yes", false, {kYes}, {}, slot(&KOG_CommandInterface::SlotSuspend),
         {Box("Do you really want to disconnect from NEVRO ?: ", kYesNo)}, {"suspend"}, {}, {}, true, false},
        {"Suspend, No", false, {kNo}, {}, slot(&KOG_CommandInterface::SlotSuspend),
         {Box("Do you really want to disconnect from NEVRO ?: ", kYesNo)}, {}, {}, {}, true, false},
        {"Remove, Yes", false, {kYes}, {}, [] { Select("Pump"); Gui().SlotRemove(); },
         {Box("Do you really want to remove: Pump", kYesNoHelp)}, {}, {}, {}, true, true},
        {"Remove, No", false, {kNo}, {}, [] { Select("Pump"); Gui().SlotRemove(); },
         {Box("Do you really want to remove: Pump", kYesNoHelp)}, {}, {}, {}, true, false},
        {"Update of the root", false, {kYes}, {}, [] {
             OverView().setCurrentItem(OverView().topLevelItem(0));
             Gui().SlotUpdate();
         },
         {Box("Do you really want to update: Root", kYesNoHelp)}, {}, {}, {}, true, false},
    };
    const Strings errorTexts{"Error opening configuration, see Messageview for details",
                             "Error saving configuration, see Messageview for details"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Gui().IsDirty()) {
            // A fresh start: the changes of the case before are dropped.
            iBoxes.answers = {kNo};
            Gui().SlotNew();
        }
        if (!KOB_BuildStrategy::HasUseableConfig()) {
            ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(sample)));
            QCoreApplication::sendPostedEvents(&Gui());
            Gui().ConfigChanged();
        }
        if (c.dirty)
            Gui().SlotSetDirty();
        KOA_RegistryInterface::Instance().SetCfgfile(TOM_String(sample));
        TheProcess().log.Clear();
        TheProcess().modes.calls.clear();
        iBoxes.seen.clear();
        iBoxes.answers = c.answers;
        iChooser.answer = c.chosen;
        c.act();
        QCoreApplication::sendPostedEvents(&Gui());
        EXPECT_EQ(iBoxes.seen, c.boxes);
        EXPECT_EQ(TheProcess().modes.calls, c.modes);
        Strings infos = LogTexts(KO_LogCategory::Info);
        std::erase_if(infos, [](const std::string& line) {
            return line.rfind("Start", 0) != 0 && line.rfind("Open was", 0) != 0 && line.rfind("Saving was", 0) != 0;
        });
        EXPECT_EQ(infos, c.infos);
        Strings errors = LogTexts(KO_LogCategory::Error);
        std::erase_if(errors, [&](const std::string& line) {
            return std::find(errorTexts.begin(), errorTexts.end(), line) == errorTexts.end();
        });
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(KOB_BuildStrategy::HasUseableConfig(), c.open);
        EXPECT_EQ(Gui().IsDirty(), c.dirtyAfter);
        // A failed open keeps the settings' file.
        if (std::string(c.what) != "Open") {
            EXPECT_EQ(KOA_RegistryInterface::Instance().Cfgfile(), QString(sample));
        }
        WaitForTask();
    }
    EXPECT_TRUE(QFile::exists(saveAsFolder + "/Root.txt"));
}

TEST_F(WindowTest, AFailedSaveAfterSaveChangesKeepsTheConfiguration)
{
    // The station's list cannot be written: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(iDir.filePath("plc.txt")));
    ASSERT_TRUE(QDir(iDir.path()).mkdir("plc.txt"));
    Gui().SlotSetDirty();
    iBoxes.answers = {kYes};
    EXPECT_FALSE(Gui().SlotNew());
    EXPECT_EQ(iBoxes.seen, (Strings{Box("Save changes ?", kYesNoCancel),
                                    Box("Error saving configuration, see Messageview for details", kOk)}));
    EXPECT_TRUE(KOB_BuildStrategy::HasUseableConfig());
    EXPECT_TRUE(Gui().IsDirty());
    // Quitting ends there as well: the window stays.
    iBoxes.seen.clear();
    iBoxes.answers = {kYes};
    QCloseEvent close;
    Gui().SlotWantToQuit(&close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(KOB_BuildStrategy::HasUseableConfig());
    ASSERT_TRUE(QDir(iDir.path()).rmdir("plc.txt"));
    ASSERT_TRUE(QFile::copy(KOG_SAMPLE_DIR "/text/plc.txt", iDir.filePath("plc.txt")));
}

TEST_F(WindowTest, ACommandOnAContextWithoutNodeNamesItError)
{
    KOG_ListViewItem orphan(&OverView(), Node("Plc"));
    orphan.Context().Disable();
    OverView().setCurrentItem(&orphan);
    ASSERT_EQ(Gui().CurrentContextItem(), &orphan);
    iBoxes.answers = {kYes, kYes};
    Gui().SlotUpdate();
    Gui().SlotRemove();
    EXPECT_EQ(iBoxes.seen, (Strings{Box("Do you really want to update: Error", kYesNoHelp),
                                    Box("Do you really want to remove: Error", kYesNoHelp)}));
    // Nothing to remove: not dirty.
    EXPECT_FALSE(Gui().IsDirty());
    Gui().SlotProperties();
    EXPECT_FALSE(Gui().PropertyDialog()->isVisible());
    Gui().SlotInsert();
    EXPECT_EQ(Gui().InsertDialog()->windowTitle(), "Select Object to Insert in: Error");
    Gui().InsertDialog()->close();
    WaitForTask();
}

TEST_F(WindowTest, HideStopsTheRefreshUntilTheTaskBarBringsTheWindowBack)
{
    Gui().SlotHide();
    EXPECT_FALSE(Window().isVisible());
    EXPECT_FALSE(Gui().UpdateTimer()->isActive());
    EXPECT_FALSE(Gui().CheckupTimer()->isActive());
    KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventShowWindow));
    QCoreApplication::sendPostedEvents(&Gui());
    EXPECT_TRUE(Window().isVisible());
    EXPECT_TRUE(Gui().UpdateTimer()->isActive());
    EXPECT_TRUE(Gui().CheckupTimer()->isActive());
}

TEST_F(WindowTest, QuitWithClientsConnectedAsksFirst)
{
    void* server = nullptr;
    ASSERT_EQ(KOS_Server::Create(IID_IUnknown, &server), S_OK);
    ASSERT_EQ(KOS_Server::LiveCount(), 1u);
    iBoxes.answers = {kNo};
    QCloseEvent stay;
    Gui().SlotWantToQuit(&stay);
    EXPECT_FALSE(stay.isAccepted());
    EXPECT_TRUE(KOB_BuildStrategy::HasUseableConfig());
    iBoxes.answers = {kYes};
    QCloseEvent leave;
    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    Gui().SlotWantToQuit(&leave);
    EXPECT_TRUE(leave.isAccepted());
    EXPECT_FALSE(KOB_BuildStrategy::HasUseableConfig());
    EXPECT_EQ(iBoxes.seen, (Strings{Box("Clients are connected, exit anyway ?", kYesNo),
                                    Box("Clients are connected, exit anyway ?", kYesNo)}));
    static_cast<IUnknown*>(server)->Release();
    QCoreApplication::sendPostedEvents(&Gui());
}

TEST_F(WindowTest, DComConfigStartsTheConfiguredProgramElseSaysItFailed)
{
    struct Case
    {
        QString program;
        Strings boxes;
    };
    const Strings failed{Box("Start of DCOM config Tool failed.", kOk)};
    const Case cases[] = {
        {QString(), failed},
        {iDir.filePath("no-such-program"), failed},
        {QStringLiteral("true"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        iBoxes.seen.clear();
        KOG_CommandInterface::SetDComCommand(c.program);
        Gui().SlotDCom();
        EXPECT_EQ(iBoxes.seen, c.boxes);
    }
    KOG_CommandInterface::SetDComCommand(QString());
}

namespace {

// The page objects of a PDF file.
qsizetype PdfPageObjects(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QString::fromLatin1(file.readAll()).count(QRegularExpression("/Type\\s*/Page(?![a-zA-Z])"));
}

// Runs the Print command with `check` applied to the filter page and
// confirms the dialog.
// Adds the BUSCOM station Big (id 9) to the sample configuration in `dir`:
// `count` UINT variables Variable_<i>, i with as many digits as the last,
// at the word addresses `address(i)`.
void AddBigStation(const QTemporaryDir& dir, int count, const std::function<int(int)>& address)
{
    QFile big(dir.filePath("big.txt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("FileType=BUSCOM\nTypeVersion=1.0\n");
    const int digits = static_cast<int>(QString::number(count - 1).size());
    for (int i = 0; i < count; ++i)
        big.write(QString("Variable_%1,UINT,%2,,\n").arg(i, digits, 10, QLatin1Char('0')).arg(address(i)).toUtf8());
    QFile root(dir.filePath("Root.txt"));
    ASSERT_TRUE(root.open(QIODevice::Append));
    root.write("Big,9,big.txt,,,1\n");
}

void PrintWith(const std::function<void(LP_Selector&)>& check, const char* screenshot = nullptr)
{
    Gui().SlotPrint();
    DW_StackedDialog* dialog = Gui().PrintDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto* page = dynamic_cast<LP_Selector*>(dialog->CurrentPage());
    ASSERT_NE(page, nullptr);
    check(*page);
    if (screenshot != nullptr)
        SaveScreenshot(dialog, screenshot);
    dialog->OkButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

Strings PrintInfos()
{
    Strings infos = LogTexts(KO_LogCategory::Info);
    std::erase_if(infos, [](const std::string& line) { return line != "Start printing." && line != "Printed."; });
    return infos;
}

} // namespace

TEST_F(WindowTest, TheReportOfTheSampleWithABigStationRunsOverPagesWithTheirFooters)
{
    // A BUSCOM station of 300 variables joins the sample.
    AddBigStation(iDir, 300, [](int i) { return 200 + 2 * i; });
    iBoxes.answers = {kNo};
    ASSERT_TRUE(Gui().SlotNew());
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    ASSERT_NE(Node("Variable_299"), nullptr);
    TheProcess().log.Clear();

    const QString shots = QFileInfo(SaveScreenshot(&Window(), "main-window-before-print")).absolutePath();
    ASSERT_FALSE(shots.isEmpty());
    const QString report = shots + "/report.pdf";
    QFile::remove(report);
    LP_PdfTarget target(report, true);
    PrintWith([](LP_Selector& page) {
        EXPECT_TRUE(page.Subscribers()->isChecked());
        EXPECT_TRUE(page.Modules()->isChecked());
        EXPECT_TRUE(page.Variables()->isChecked());
        EXPECT_FALSE(page.Properties()->isChecked());
        page.Properties()->setChecked(true);
    }, "print-filter");
    ASSERT_TRUE(target.printed);
    EXPECT_GE(target.pages, 3u);
    EXPECT_EQ(PdfPageObjects(report), static_cast<qsizetype>(target.pages));
    EXPECT_EQ(PrintInfos(), (Strings{"Start printing.", "Printed."}));
    const QString text = PdfText(report);
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is missing (scripts/setup installs poppler-utils)";
    for (uint32_t page = 1; page <= target.pages; ++page)
        EXPECT_TRUE(text.contains(QString("Page %1 of %2").arg(page).arg(target.pages))) << page;
    EXPECT_TRUE(text.contains("Variable_299"));
}

TEST_F(WindowTest, NoBoxCheckedPrintsOnePageAndACancelledSetUpNothing)
{
    struct Case
    {
        const char* what;
        bool closeFirst;
        bool confirm;
        Strings infos;
    };
    const Case cases[] = {
        {"no box", false, true, {"Start printing.", "Printed."}},
        {"an empty configuration, every box", true, true, {"Start printing.", "Printed."}},
        {"cancelled", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.closeFirst) {
            iBoxes.answers = {kNo};
            ASSERT_TRUE(Gui().SlotNew());
        }
        TheProcess().log.Clear();
        const QString file = iDir.filePath(QString(c.what).replace(' ', '_') + ".pdf");
        LP_PdfTarget target(file, c.confirm);
        PrintWith([&](LP_Selector& page) {
            for (QCheckBox* box : {page.Subscribers(), page.Modules(), page.Variables(), page.Properties()})
                box->setChecked(c.closeFirst);
        });
        EXPECT_EQ(target.setups, 1);
        EXPECT_EQ(PrintInfos(), c.infos);
        if (!c.confirm) {
            EXPECT_EQ(target.prints, 0);
            EXPECT_FALSE(QFile::exists(file));
            continue;
        }
        ASSERT_TRUE(target.printed);
        EXPECT_EQ(target.pages, 1u);
        const QString text = PdfText(file);
        if (text.isEmpty())
            continue;
        EXPECT_TRUE(text.contains("Page 1 of 1"));
        EXPECT_TRUE(text.contains(QString::fromStdString(kProduct)));
    }
}

TEST_F(WindowTest, AnXmlConfigurationShowsItsLinksPoolsAndTags)
{
    const char* const plant = R"(<!-- FileType=allxml -->
<plant id='107' intertokentimeout='30' tokenalivetimeout='40'>
  <am name='Press' id='3' tokengroup='1' ip1='10.0.0.3' ip2='10.1.0.3'>
    <pool id='10' dir='r' name='In' remote='20'>
      <entag id='0' name='Real' ddtype='DD_INT' buscomreal='1' description='a &lt;real&gt;'/>
      <entag id='2' name='Count' ddtype='DD_INT' cdt='VT_UI2'>
        <property pid='UNIT' value='bar' description='pressure unit'/>
      </entag>
      <entag id='3' name='Flag' ddtype='DD_BOOL'/>
    </pool>
  </am>
  <link name='Mill' id='4' tokengroup='2' ip1='10.0.0.4' ip2='10.0.0.5'>
    <pool id='12' dir='r' name='Seen'/>
  </link>
</plant>
)";
    QFile file(iDir.filePath("plant.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plant);
    file.close();
    iBoxes.answers = {kNo};
    ASSERT_TRUE(Gui().SlotNew());
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(file.fileName())));
    QCoreApplication::sendPostedEvents(&Gui());
    Gui().ConfigChanged();
    ASSERT_EQ(Gui().CurrentOverViewItem(), OverView().topLevelItem(0));
    EXPECT_EQ(Headers(DetailView()),
              (Strings{"Name", "System Id/SRS", "Connection state", "IP Addresses", "Tokengroup Id"}));
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Mill", "Press"}));
    ASSERT_NE(Opened("Count"), nullptr);
    Select("In");
    EXPECT_EQ(Column(DetailView(), 0), (Strings{"Count", "Flag", "Real"}));
    OverView().expandRecursively(OverView().indexFromItem(OverView().topLevelItem(0)));
    SaveScreenshot(&Window(), "main-window-xml");
}

// Each column of a detail view at least as wide as its widest text (the
// cells the view shows, and the header) and in sight without scrolling: ""
// when all are whole, else the columns cut, with their place and the width
// of the view.
std::string CutColumns(QTreeWidget* view)
{
    std::string cut;
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    const int visible = view != nullptr ? view->viewport()->width() : 0;
    for (int c = 0; view != nullptr && c < view->columnCount(); ++c) {
        int needed = view->header()->sectionSizeHint(c);
        for (int r = 0; r < view->topLevelItemCount(); ++r) {
            const QModelIndex index = view->model()->index(r, c);
            needed = std::max(needed, view->itemDelegateForIndex(index)->sizeHint(option, index).width());
        }
        const int left = view->header()->sectionViewportPosition(c);
        const int width = view->columnWidth(c);
        if (width < needed || left < 0 || left + width > visible)
            cut += view->headerItem()->text(c).toStdString() + " at " + std::to_string(left) + " " +
                   std::to_string(width) + " wide, needs " + std::to_string(needed) + "; ";
    }
    if (!cut.empty())
        cut += "the view shows " + std::to_string(visible);
    return cut;
}

// The lines of the message view not shown whole: each line's text, wrapped
// at word breaks to its place, must fit that place, and the place must lie
// within the view.
std::string CutLines(QListWidget* view)
{
    std::string cut;
    const QFontMetrics metrics(view->font());
    // The item's text margin on each side, as the style lays it out.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int visible = view->viewport()->width();
    for (int i = 0; i < view->count(); ++i) {
        const QRect place = view->visualItemRect(view->item(i));
        const QString text = view->item(i)->text();
        const QRect room(0, 0, place.width() - 2 * margin, 100000);
        const QRect used = metrics.boundingRect(room, Qt::AlignLeft | Qt::TextWordWrap, text);
        if (place.left() < 0 || place.right() >= visible || used.width() > room.width() ||
            used.height() > place.height())
            cut += text.toStdString() + " (" + std::to_string(place.width()) + "x" +
                   std::to_string(place.height()) + " of " + std::to_string(visible) + ", needs " +
                   std::to_string(used.width() + 2 * margin) + "x" + std::to_string(used.height()) + "); ";
    }
    return cut;
}

// Log lines as an operator sees them at the start of the sample plant and
// when something goes wrong.
QStringList UsualMessageLines()
{
    TOM_String date;
    date.FormatDateTime(15, 12, 2026, 10, 11, 12, 345);
    const QString info = date + ", " + Txt::LogCategoryInfo + ": ";
    const QString error = date + ", " + Txt::LogCategoryError + ": ";
    return {
        info + Txt::GuiStartOpening + " ",
        info + Txt::GuiOpenSuccessful + " ",
        info + TOM_String::Arg(Txt::LinkStateChange, TOM_String("Controller1"), TOM_String(1),
                               Txt::LinkConnectedOnBothChannels) + " ",
        info + Txt::GuiClientRequestedStart + " ",
        error + Txt::LogCannotOpenFile + "/var/log/kova/vantor.log",
        error + Txt::LogViewOverload,
        error + Txt::GuiOpenError + " /home/operator/kova/plant.xml",
    };
}

// The sample plant in a window of the size a new window opens at, both
// channels up, the tags with a time stamp and the usual lines in the message
// view: the stations' and the pool's columns show every text whole and in
// sight (a column starts at its fixed width and widens to its text), and the
// message view shows its lines whole, also when the window is made narrower.
TEST_F(WindowTest, TheSamplePlantAndTheMessagesShowWholeAtTheFirstSize)
{
    KOG_MainWindow fresh(&Gui());
    fresh.Init();
    const QSize first = fresh.size();
    EXPECT_LE(first.width(), 1280);
    EXPECT_LE(first.height(), 800);
    Window().resize(first);
    iBoxes.answers = {kNo};
    ASSERT_TRUE(Gui().SlotNew());
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(KOVA_SAMPLE_PLANT)));
    {
        KOC_DataTreeGuard lock;
        DTS_TagList nodes;
        gConfigManagerTask.Root()->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
        FILETIME time{};
        SYSTEMTIME st{2026, 12, 2, 15, 10, 11, 12, 345};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &time));
        for (DTS_TagBase* node_p : nodes) {
            if (auto* link_p = dynamic_cast<DTS_KKLink*>(node_p)) {
                link_p->SetConnectionState(true, 1);
                link_p->SetConnectionState(true, 2);
            } else if (auto* tag_p = dynamic_cast<DTS_Tag*>(node_p)) {
                tag_p->SetTimeStamp(time);
            }
        }
    }
    QCoreApplication::sendPostedEvents(&Gui());
    Gui().ConfigChanged();
    QListWidget* messages = Window().MessageView();
    messages->clear();
    messages->addItems(UsualMessageLines());
    QCoreApplication::processEvents();
    ASSERT_EQ(Gui().CurrentOverViewItem(), OverView().topLevelItem(0));
    EXPECT_NE(std::find(Column(DetailView(), 2).begin(), Column(DetailView(), 2).end(), "Connected on both channels"),
              Column(DetailView(), 2).end());
    EXPECT_EQ(CutColumns(DetailView()), "");
    EXPECT_EQ(CutLines(messages), "");
    // On an X server the shots are named after it, beside the offscreen ones.
    const QString platform = QGuiApplication::platformName();
    const QString suffix = platform == "offscreen" ? QString() : "-" + platform;
    SaveScreenshot(&Window(), "main-window-sample-stations" + suffix);
    Select("Inputs");
    QCoreApplication::processEvents();
    ASSERT_NE(DetailView(), nullptr);
    EXPECT_EQ(CutColumns(DetailView()), "");
    SaveScreenshot(&Window(), "main-window-sample-pool" + suffix);
    // Made narrower by the operator, the message view wraps its lines.
    Window().resize(640, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(CutLines(messages), "");
    SaveScreenshot(&Window(), "main-window-sample-narrow" + suffix);
    Window().resize(first);
    messages->clear();
}

namespace {

// Gives the tag `name` a text as its value, as a data update does.
void SetValueText(const char* name, const char16_t* text)
{
    KOC_DataTreeGuard lock;
    auto* tag = dynamic_cast<DTS_Tag*>(Node(name));
    ASSERT_NE(tag, nullptr) << name;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(text));
    tag->SetValue(&value);
    VariantClear(&value);
}

// The width `view`'s cell needs to show its text whole.
int NeededWidth(QTreeWidget* view, QTreeWidgetItem* row, int column)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    const QModelIndex index = view->model()->index(view->indexOfTopLevelItem(row), column);
    return view->itemDelegateForIndex(index)->sizeHint(option, index).width();
}

} // namespace

// A refresh widens a column to a text it changed, in a row in sight and in
// one far below the rows in sight alike, and the column keeps its width
// when the texts become short again.
TEST_F(WindowTest, ARefreshWidensAColumnToAChangedTextInAnyRow)
{
    constexpr int kVariables = 3000;
    // At the word addresses 0-2047 and from 4096 on.
    AddBigStation(iDir, kVariables, [](int i) { return i < 2048 ? i : 4096 + i - 2048; });
    iBoxes.answers = {kNo};
    ASSERT_TRUE(Gui().SlotNew());
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    QCoreApplication::sendPostedEvents(&Gui());
    Gui().ConfigChanged();
    Select("Big");
    QCoreApplication::processEvents();
    QTreeWidget* view = DetailView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->topLevelItemCount(), kVariables);
    const Strings headers = Headers(view);
    const auto value = std::find(headers.begin(), headers.end(), "Value");
    ASSERT_NE(value, headers.end());
    const int column = static_cast<int>(value - headers.begin());
    const int first = view->columnWidth(column);

    struct Case
    {
        const char* row;
        const char16_t* text;
    };
    const Case cases[] = {
        {"Variable_0000", u"a text wider than the column"},
        {"Variable_2999", u"a text wider than the column and the text above"},
    };
    int wide = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        QTreeWidgetItem* row = Row(view, c.row);
        ASSERT_NE(row, nullptr);
        SetValueText(c.row, c.text);
        Gui().UpdateDetailView();
        ASSERT_EQ(row->text(column), QString::fromUtf16(c.text));
        const int needed = NeededWidth(view, row, column);
        // The text does not fit the width the column had.
        ASSERT_GT(needed, wide);
        EXPECT_GE(view->columnWidth(column), needed);
        wide = view->columnWidth(column);
    }
    // The last row lies more than a thousand rows below those in sight.
    QTreeWidgetItem* last = Row(view, "Variable_2999");
    EXPECT_GT(view->visualItemRect(last).top(),
              view->viewport()->height() + 1000 * view->visualItemRect(last).height());
    for (const Case& c : cases)
        SetValueText(c.row, u"0");
    Gui().UpdateDetailView();
    EXPECT_EQ(last->text(column), "0");
    EXPECT_EQ(view->columnWidth(column), wide);
}

TEST_F(WindowTest, HelpOpensTheCurrentElementsPageAndTheMainPage)
{
    HelpCatcher help;
    const QString stationPage = QString::fromStdString(Node("Plc")->HelpContext().toStdString());
    ASSERT_FALSE(stationPage.isEmpty());
    help.AddPage(stationPage);
    help.AddPage(IDS_HELP_MAIN);
    Select("Plc");
    Gui().SlotContextHelp();
    Gui().SlotOnlineHelp();
    ASSERT_EQ(help.opened.size(), 2u);
    const QString stationFile = stationPage.section("::/", 1).section('#', 0, 0);
    EXPECT_TRUE(help.opened[0].toLocalFile().endsWith(stationFile)) << help.opened[0].toString().toStdString();
    EXPECT_TRUE(help.opened[1].toLocalFile().contains("contents.htm")) << help.opened[1].toString().toStdString();
}
