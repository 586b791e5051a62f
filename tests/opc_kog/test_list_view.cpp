// The tree views: single selection, focus-out, the developer keys and the
// detail views their entries own.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "GuiDataTree.h"
#include "GuiTestApp.h"
#include "GuiTestSupport.h"
#include "KOG_ListView.h"
#include "KO_Log.h"

namespace {

// The view reacts to exactly these three modifiers: the cases below show that leaving out Shift,
// or adding Meta, makes the same key an ordinary one.
constexpr Qt::KeyboardModifiers kDeveloper =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

class ListView : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        // The sink is global while iLog belongs to the fixture, so the previous sink is kept here
        // and put back in TearDown before iLog goes.
        iPreviousSink = KO_SetLogSink(&iLog);
        // The log task is one object for the whole process; its debug mode is reset before and
        // after each test so that none inherits it.
        KO_LogTask::Instance().SetDebugMode(false);
        iView = std::make_unique<KOG_ListView>(nullptr);
        iView->setHeaderLabels({"Structure"});
        iRootItem = GuiDataTree::Fill(iView.get(), iTree.Root());
    }
    void TearDown() override
    {
        // The view goes first, while the test's sink is still set and the nodes its entries refer
        // to still exist.
        iView.reset();
        KO_LogTask::Instance().SetDebugMode(false);
        KO_SetLogSink(iPreviousSink);
    }

    // The lines logged since the last call: text, and detail after a "|"
    // when there is one.
    std::vector<std::string> Logged()
    {
        std::vector<std::string> lines;
        for (const auto& line : iLog.Lines())
            lines.push_back(line.detail.empty() ? line.text : line.text + "|" + line.detail);
        iLog.Clear();
        return lines;
    }

    KOG_ListViewItem* ItemOf(const std::string& name)
    {
        // The search covers all levels and returns the first exact match, so a name should occur
        // once in the tree. The cast relies on every entry being a KOG_ListViewItem.
        auto found = iView->findItems(QString::fromStdString(name),
                                      Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : static_cast<KOG_ListViewItem*>(found.first());
    }

    GuiDataTree iTree;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
    std::unique_ptr<KOG_ListView> iView;
    KOG_ListViewItem* iRootItem = nullptr;
};

TEST_F(ListView, DebugKeysSwitchTheLogAndLogBothLines)
{
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> logged;
        bool debugAfter;
    };
    // Debug mode carries over from row to row: D turns it on, O turns it off, and the ordinary
    // keys expect false because the O row ran before them.
    const Case cases[] = {
        {Qt::Key_D, kDeveloper, {"Debug Info On."}, true},
        {Qt::Key_O, kDeveloper, {"Debug Info Off."}, false},
        // Not the developer sequence: ordinary keys of the view.
        {Qt::Key_D, Qt::ControlModifier, {}, false},
        {Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, {}, false},
        {Qt::Key_D, kDeveloper | Qt::MetaModifier, {}, false},
        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.empty() ? "ordinary" : c.logged[0]);
        QTest::keyClick(iView.get(), c.key, c.modifiers);
        EXPECT_EQ(Logged(), c.logged);
        EXPECT_EQ(KO_LogTask::Instance().GetDebugMode(), c.debugAfter);
    }
}

TEST_F(ListView, StatisticsKeyLogsAndSignals)
{
    QSignalSpy statistics(iView.get(), &KOG_ListView::SignalCtrlAltShiftL);
    QTest::keyClick(iView.get(), Qt::Key_L, kDeveloper);
    EXPECT_EQ(statistics.count(), 1);
    // Read from the sink directly, because Logged() drops the category that is checked here.
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Info);
    EXPECT_EQ(lines[0].text, "Start Statistics Window.");
    EXPECT_TRUE(lines[0].detail.empty());
}

TEST_F(ListView, DumpKeyDumpsTheCurrentNodeAndItsParent)
{
    KO_LogTask::Instance().SetDebugMode(true);
    // The expected texts come from the nodes' own Dump, so the test fixes which nodes are dumped
    // and in what order, not the format of a dump.
    std::string rackDump = iTree.Node("Rack1")->Dump().toStdString();
    std::string moduleDump = iTree.Node("Module3")->Dump().toStdString();
    std::string rootDump = iTree.Root()->Dump().toStdString();

    // No current entry.
    QTest::keyClick(iView.get(), Qt::Key_M, kDeveloper);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"No info provided..."}));

    // A fresh context counts as changed until it takes note.
    KOG_ListViewItem* module = ItemOf("Module3");
    iView->setCurrentItem(module);
    QTest::keyClick(iView.get(), Qt::Key_M, kDeveloper);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Item is dirty..."}));

    // The same key on the same entry now gives the two dumps: only the changed flag held them
    // back. Each entry has its own flag, so the root's is cleared separately below.
    module->Context().SetChanged(false);
    QTest::keyClick(iView.get(), Qt::Key_M, kDeveloper);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Tag dump:  |" + moduleDump,
                                                  "Parent dump:  |" + rackDump}));

    // The root has no parent: its parent line has an empty detail.
    iView->setCurrentItem(iRootItem);
    iRootItem->Context().SetChanged(false);
    QTest::keyClick(iView.get(), Qt::Key_M, kDeveloper);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Tag dump:  |" + rootDump, "Parent dump:  "}));

    // An entry whose node was deleted dumps nothing.
    KOG_ListViewItem* busCom = ItemOf("BUSCOM1");
    iView->setCurrentItem(busCom);
    {
        // The tree is changed under its guard, and the block releases it before the next key
        // press.
        KOC_DataTreeGuard guard;
        DTS_TagBase* node = iTree.Node("BUSCOM1");
        // Remove only takes the node out of the tree; deleting it is left to the caller.
        ASSERT_TRUE(iTree.Root()->Remove(node));
        delete node;
    }
    // With the flag cleared, the answer below cannot be the notice about a dirty item.
    busCom->Context().SetChanged(false);
    QTest::keyClick(iView.get(), Qt::Key_M, kDeveloper);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"No info provided..."}));
    // The context gives null for a deleted node instead of a pointer to freed memory.
    EXPECT_EQ(busCom->Context().Element(), nullptr);
}

TEST_F(ListView, SingleSelectionFocusOutAndScreenshot)
{
    EXPECT_EQ(iView->selectionMode(), QAbstractItemView::SingleSelection);
    QWidget window;
    // The window becomes the parent although iView still owns the view. It is taken out again at
    // the end, since the local window would otherwise delete it and iView would delete it a second
    // time.
    iView->setParent(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 300);
    iView->resize(300, 290);
    window.resize(300, 330);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    iView->setCurrentItem(ItemOf("Module3"));
    iView->setFocus();
    // The spies are set up after the view has the focus, so they count only its loss.
    QSignalSpy focusOut(iView.get(), qOverload<KOG_ListView*>(&KOG_ListView::SignalFocusOut));
    QSignalSpy plain(iView.get(), qOverload<>(&KOG_ListView::SignalFocusOut));
    other->setFocus();
    ASSERT_EQ(focusOut.count(), 1);
    EXPECT_EQ(focusOut[0][0].value<KOG_ListView*>(), iView.get());
    // Unlike the line edit and the combo box, which send both overloads, the view sends only the
    // one that names itself.
    EXPECT_EQ(plain.count(), 0);
    EXPECT_FALSE(SaveScreenshot(iView.get(), "tree-view").isEmpty());
    iView->setParent(nullptr);
}

TEST_F(ListView, EntriesOwnTheirDetailViews)
{
    QWidget stack;
    QPointer<QWidget> rackView = new QWidget(&stack);
    QPointer<QWidget> moduleView = new QWidget(&stack);
    QPointer<QWidget> tagView = new QWidget(&stack);
    ItemOf("Rack1")->SetDetailView(rackView);
    ItemOf("Module3")->SetDetailView(moduleView);
    ItemOf("Tag1")->SetDetailView(tagView);

    // Deleting an entry takes only its own view along; the view of Module3, the entry above it,
    // stays.
    delete ItemOf("Tag1");
    EXPECT_TRUE(tagView.isNull());
    EXPECT_FALSE(moduleView.isNull());

    // A view its parent deleted first is not deleted again.
    delete moduleView.data();
    EXPECT_EQ(ItemOf("Module3")->DetailView(), nullptr);

    // Deleting the tree deletes every view left.
    iView.reset();
    EXPECT_TRUE(rackView.isNull());
    EXPECT_TRUE(stack.children().isEmpty());
}

} // namespace
