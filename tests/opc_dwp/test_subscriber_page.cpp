// The station page on the sample text configuration: the rows and node ids
// of each kind of station, the focus-out check of the name, the question
// while the server runs, and what Save hands the tree.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

#include "Brand_Kit.h"
#include "DTS_KKLink.h"
#include "DWP_Subscriber.h"
#include "DWP_PageFixture.h"
#include "GuiTestSupport.h"
#include "IP_ConfigInfo.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "TXT_Catalogue.h"

// The font library keeps a cache for the life of the process, which the leak
// checker of the test build would otherwise report once a widget has shown.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its unmangled name, hence the C linkage. Each line
    // of the returned text is one rule, and a leak whose stack goes through the named library is
    // left out of the report.
    return "leak:libfontconfig.so\n";
}

namespace {

using Strings = std::vector<std::string>;

const std::string kProduct = Brand_Kit::ProductName();
const std::string kNameNotValid = kProduct + "|Name not valid.|1";
// Built from the same text that MakePage hands to SetConfirmText, so a recorded question can be
// compared whole.
const std::string kConfirm = kProduct + "|" + Txt::CfgChangeWhileRunning.toStdString() + "|3";

// The page as the factory configures it for `station_p`'s kind.
std::unique_ptr<DWP_Subscriber> MakePage(DTS_TagBase* station_p)
{
    auto page = std::make_unique<DWP_Subscriber>();
    // Only this digit decides how the page is set up. In the sample Plc has 0x2000, Rack1 0x3000,
    // Panel 0x4000 and Pump 0x5000.
    const uint32_t kind = station_p->ElementType() & 0xF000;
    // The three id sources share one signature, so a pointer picks the source and a single loop
    // serves them all. The preset one is right for both 0x3000 and 0x5000.
    bool (*next)(uint32_t&, uint32_t&) = &IP_ConfigInfo::GetNextFreeQuern4NodeId;
    if (kind == 0x2000)
        next = &IP_ConfigInfo::GetNextFreeBuscomNodeId;
    else if (kind == 0x4000)
        next = &IP_ConfigInfo::GetNextFreeOPCServerNodeId;
    // The station's own id is in use and so not among the free ones; it is added here, or the box
    // could not show the present id. For Plc the list begins 3, 1, 2, 4, 6 and after sorting 1, 2,
    // 3, 4, 6.
    std::vector<uint32_t> ids{station_p->Index()};
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    // Each call writes the next free id to `id` and moves the iterator on; false ends the loop.
    for (uint32_t id = 0; next(iterator, id);)
        ids.push_back(id);
    // Sorted first because unique removes only neighbouring duplicates.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t id : ids)
        page->InsertNodeId(TOM_String(QString::number(id)));
    // These conditions overlap: 0x4000 loses all three file rows, 0x3000 keeps the description
    // file only, 0x5000 keeps description and update file, and 0x2000 keeps all three and gains
    // the passive mode.
    if (kind == 0x4000)
        page->HideDescriptionFile();
    if (kind != 0x2000)
        page->HidePropertyFile();
    if (kind == 0x3000 || kind == 0x4000)
        page->HideUpdateFile();
    if (kind == 0x2000)
        page->ShowPassiveMode();
    page->SetConfirmText(Txt::CfgChangeWhileRunning);
    return page;
}

// An entry that is no number reads as 0, which the range check of a station such as Plc, 1 to 99,
// would then report.
std::vector<uint32_t> Entries(const KOG_ComboBox* box)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < box->count(); ++i)
        ids.push_back(box->itemText(i).toUInt());
    return ids;
}

class SubscriberPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        OpenSample();
    }
    // gtest's fatal assertions need a function returning void, so the lookup is checked with
    // EXPECT. Callers must name a station of the sample, since MakePage reads the node straight
    // away.
    DWP_Subscriber* ShowStation(const char* name)
    {
        DTS_Resource* station_p = Station(name);
        EXPECT_NE(station_p, nullptr);
        return Show(MakePage(station_p), station_p, QString("Properties for ") + name);
    }
    // Moves the focus from `from` to `to` as the operator's click does.
    static void MoveFocus(QWidget* from, QWidget* to)
    {
        // The first step gives `from` the focus, for without it there would be nothing to lose;
        // the second takes it away and so sets off the check. Events are processed after each
        // step, so that pending work is done before the caller looks at the result.
        from->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        to->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(SubscriberPage, EachKindShowsItsRowsItsNodeIdsAndThePassiveModeOfBuscomOnly)
{
    struct Case
    {
        const char* station;
        uint32_t kind;
        bool description, property, update, passive;
        uint32_t first, last; // of the range
        const char* screenshot;
    };
    // The flags repeat the choices of MakePage as plain expectations, so a change there has to be
    // made here too. The two outer ranges overlap: 107 to 120 lies within 0 to 126 but belongs to
    // Panel's kind.
    const Case cases[] = {
        {"Plc", 0x2000, true, true, true, true, 1, 99, "page-subscriber-buscom"},
        {"Rack1", 0x3000, true, false, false, false, 0, 126, "page-subscriber-rack"},
        {"Panel", 0x4000, false, false, false, false, 107, 120, "page-subscriber-opc"},
        {"Pump", 0x5000, true, false, true, false, 0, 126, "page-subscriber-passive"},
    };
    // Node ids the sample's stations use.
    const std::vector<uint32_t> used{3, 5, 7, 107};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        DTS_Resource* station_p = Station(c.station);
        ASSERT_NE(station_p, nullptr);
        // Ties the row to the sample: if a station changed its kind, this fails first and explains
        // the visibility failures after it.
        EXPECT_EQ(station_p->ElementType() & 0xF000, c.kind);
        DWP_Subscriber* page = ShowStation(c.station);
        EXPECT_TRUE(page->NameEdit()->isVisible());
        EXPECT_TRUE(page->NodeIdBox()->isVisible());
        // The dialog is on display, so isVisible() tells which rows the operator sees. The
        // description row is checked by its field and its search button, the other two by one
        // widget each.
        EXPECT_EQ(page->DescriptionFileRow().field->isVisible(), c.description);
        EXPECT_EQ(page->DescriptionFileRow().search->isVisible(), c.description);
        EXPECT_EQ(page->PropertyFileRow().label->isVisible(), c.property);
        EXPECT_EQ(page->UpdateFileRow().field->isVisible(), c.update);
        EXPECT_EQ(page->PassiveModeCheck()->isVisible(), c.passive);
        EXPECT_EQ(page->NameEdit()->text().toStdString(), c.station);
        EXPECT_EQ(page->NodeIdBox()->currentText().toUInt(), station_p->Index());

        const std::vector<uint32_t> ids = Entries(page->NodeIdBox());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        for (uint32_t id : ids) {
            // The station's own id is accepted although it is in `used`; any other used id would
            // clash with another station.
            EXPECT_TRUE(id == station_p->Index() ||
                        std::find(used.begin(), used.end(), id) == used.end()) << id;
            EXPECT_TRUE(id >= c.first && id <= c.last) << id;
        }
        EXPECT_NE(std::find(ids.begin(), ids.end(), station_p->Index()), ids.end());
        // Filling the boxes and selecting the present id must not count as an edit.
        EXPECT_FALSE(page->IsDirty());
        EXPECT_FALSE(SaveScreenshot(iDialog.get(), c.screenshot).isEmpty());
    }
}

// Only the stored group "1" shows the box off; "2" and "4" both show it on. Save knows just two
// results, "2" for on and "1" for off, so an untouched "4" becomes "2".
TEST_F(SubscriberPage, PassiveModeIsOnForEveryTokenGroupButOneAndSavesTwoOrOne)
{
    struct Case
    {
        const char* stored;
        bool shownOn;
        bool toggle;
        const char* written;
    };
    for (const Case& c : {Case{"1", false, false, "1"}, Case{"4", true, false, "2"}, Case{"1", false, true, "2"},
                          Case{"2", true, true, "1"}}) {
        SCOPED_TRACE(std::string(c.stored) + (c.toggle ? " toggled" : ""));
        DTS_Resource* plc_p = Station("Plc");
        // Set in the tree before the page is shown, because the page takes its state from the
        // node. The station is shared by the rows, so each row stores its own starting value.
        ASSERT_TRUE(plc_p->SetDetailText(DETAIL_TOKENGROUP_ID, TOM_String(c.stored), true));
        DWP_Subscriber* page = ShowStation("Plc");
        EXPECT_EQ(page->PassiveModeCheck()->isChecked(), c.shownOn);
        if (c.toggle)
            page->PassiveModeCheck()->click();
        // Only a click makes the page dirty. In the second row the page is clean, yet Save still
        // rewrites "4" as "2".
        EXPECT_EQ(page->IsDirty(), c.toggle);
        EXPECT_TRUE(page->Save());
        EXPECT_EQ(Text(plc_p, DETAIL_TOKENGROUP_ID), c.written);
        EXPECT_FALSE(page->IsDirty());
    }
}

TEST_F(SubscriberPage, LeavingTheNameChecksItOnceAndPutsTheNodesNameBack)
{
    struct Case
    {
        const char* typed;
        Strings boxes;
        const char* shown;
    };
    // "plc" is refused although only the letter case differs from the station's own name, while
    // the exact "Plc" passes. "Rack1" and "rack1" belong to another station. An accepted name such
    // as "Plc2" stays in the field.
    const Case cases[] = {
        {"", {kNameNotValid}, "Plc"},
        {"plc", {kNameNotValid}, "Plc"},
        {"Rack1", {kNameNotValid}, "Plc"},
        {"rack1", {kNameNotValid}, "Plc"},
        {"Plc", {}, "Plc"},
        {"Plc2", {}, "Plc2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // One recorder for each row, so a second box for the same mistake would show as an extra
        // entry and not be mixed with the row before.
        BoxRecorder boxes;
        DWP_Subscriber* page = ShowStation("Plc");
        page->NameEdit()->setText(c.typed);
        // Validate is not called: losing the focus alone must start the check. The description
        // file field can take the focus because Plc's kind keeps that row.
        MoveFocus(page->NameEdit(), page->DescriptionFileEdit());
        EXPECT_EQ(boxes.seen, c.boxes);
        EXPECT_EQ(page->NameEdit()->text().toStdString(), c.shown);
        EXPECT_EQ(Station("Plc")->Name().toStdString(), "Plc"); // a check stores nothing
    }
}

TEST_F(SubscriberPage, ARunningServerAsksBeforeANewNodeIdOrPassiveModeAndCancelKeepsEverything)
{
    struct Case
    {
        uint32_t state;
        bool changeNodeId, togglePassive;
        int answer;
        Strings boxes;
        bool saved;
    };
    // The question comes only in STATE_RUNNING and only for a new node id or passive mode. Where
    // no box is expected the prepared answer is Cancel, so an unwanted question would also make
    // Save fail.
    const Case cases[] = {
        {KOS_MainTask::STATE_RUNNING, true, false, DW_MessageBox::BUTTON_CANCEL, {kConfirm}, false},
        {KOS_MainTask::STATE_RUNNING, false, true, DW_MessageBox::BUTTON_CANCEL, {kConfirm}, false},
        {KOS_MainTask::STATE_RUNNING, true, false, DW_MessageBox::BUTTON_OK, {kConfirm}, true},
        {KOS_MainTask::STATE_RUNNING, false, false, DW_MessageBox::BUTTON_CANCEL, {}, true},
        {KOS_MainTask::STATE_FAILED, true, true, DW_MessageBox::BUTTON_CANCEL, {}, true},
        {KOS_MainTask::STATE_NO_CONFIG, true, false, DW_MessageBox::BUTTON_CANCEL, {}, true},
        {KOS_MainTask::STATE_SUSPENDED, true, false, DW_MessageBox::BUTTON_CANCEL, {}, true},
        {KOS_MainTask::STATE_TEST, true, false, DW_MessageBox::BUTTON_CANCEL, {}, true},
    };
    // The rows have no name of their own, so the trace gives their position in the table, counted
    // from 0.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // Each row starts from a fresh sample, because a saved row leaves node id 10 or another
        // description file behind. The tree is closed before its directory is removed, and the
        // directory is made again before the sample is opened in it.
        KOB_BuildStrategy::Close();
        iDir.remove();
        ASSERT_TRUE(QDir().mkpath(iDir.path()));
        OpenSample();
        // Looked up anew in each row: the tree was rebuilt, and a pointer from the previous row
        // would refer to a node that is gone.
        DTS_Resource* plc_p = Station("Plc");
        // Starts the passive mode off, so that one click turns it on and Save writes "2".
        ASSERT_TRUE(plc_p->SetDetailText(DETAIL_TOKENGROUP_ID, TOM_String("1"), true));
        // Drops what opening and preparing the sample may have recorded, so that the check after a
        // cancelled Save sees only calls of that Save.
        iDevice.calls.clear();
        gMainTask.SetStatus(c.state);
        BoxRecorder boxes;
        boxes.answers = {c.answer};
        DWP_Subscriber* page = ShowStation("Plc");
        // Watches from before the first edit: a count of 0 after Cancel shows that editing alone
        // does not announce a change, and a successful Save announces it exactly once.
        QSignalSpy changed(page, &DW_DataWidget::SignalConfigChanged);
        // Changed in every row, though it never causes the question by itself. It shows that
        // Cancel holds back the harmless columns as well.
        page->DescriptionFileEdit()->setText("other.txt");
        if (c.changeNodeId) {
            ASSERT_TRUE(page->NodeIdBox()->SetCurrentText(TOM_String("10")));
        }
        if (c.togglePassive)
            page->PassiveModeCheck()->click();
        EXPECT_EQ(page->Save(), c.saved);
        EXPECT_EQ(boxes.seen, c.boxes);
        EXPECT_EQ(page->IsDirty(), !c.saved);
        EXPECT_EQ(changed.count(), c.saved ? 1 : 0);
        EXPECT_EQ(Text(plc_p, DETAIL_DESCRIPTION_FILE), c.saved ? "other.txt" : "plc.txt");
        // Only the first, third and fifth to eighth rows choose 10, and of these the first is
        // cancelled and so keeps 3.
        EXPECT_EQ(plc_p->Index(), c.saved && c.changeNodeId ? 10u : 3u);
        EXPECT_EQ(Text(plc_p, DETAIL_TOKENGROUP_ID), c.saved && c.togglePassive ? "2" : "1");
        if (!c.saved) {
            EXPECT_TRUE(iDevice.calls.empty());
        }
        // The status is global, so it is put back before the next row reopens the sample and
        // before another test runs.
        gMainTask.SetStatus(KOS_MainTask::STATE_NO_CONFIG);
    }
}

TEST_F(SubscriberPage, SavingStopsAtTheFirstRefusedColumnAndKeepsThePageDirty)
{
    DTS_Resource* plc_p = Station("Plc");
    DWP_Subscriber* page = ShowStation("Plc");
    // The description file comes after the name; the refused name stops it.
    page->NameEdit()->setText("Rack1");
    // Save goes through the columns in a fixed order, so this valid entry is never reached while
    // "Rack1", the name of another station, stands before it.
    page->DescriptionFileEdit()->setText("other.txt");
    EXPECT_FALSE(page->Save());
    EXPECT_TRUE(page->IsDirty());
    EXPECT_EQ(plc_p->Name().toStdString(), "Plc");
    EXPECT_EQ(Text(plc_p, DETAIL_DESCRIPTION_FILE), "plc.txt");

    // Put right, the same page saves.
    page->NameEdit()->setText("Plc");
    EXPECT_TRUE(page->Save());
    EXPECT_FALSE(page->IsDirty());
    // The file name was still in its field from the refused attempt, so correcting the name alone
    // was enough to store both.
    EXPECT_EQ(Text(plc_p, DETAIL_DESCRIPTION_FILE), "other.txt");
}

// The root finds its stations by node id, so a new id has to move the station's entry and its link
// together. Rack1 goes from 5 to 12: both lookups must succeed under 12 and find nothing under 5.
TEST_F(SubscriberPage, ANewNodeIdMovesTheStationsLinkAndPools)
{
    DTS_Resource* rack_p = Station("Rack1");
    DWP_Subscriber* page = ShowStation("Rack1");
    ASSERT_TRUE(page->NodeIdBox()->SetCurrentText(TOM_String("12")));
    EXPECT_TRUE(page->Save());
    EXPECT_EQ(rack_p->Index(), 12u);
    // The same object as before, under a new key; pointers to the station stay usable after the
    // move.
    EXPECT_EQ(Root()->Child(12), rack_p);
    EXPECT_EQ(Root()->Child(5), nullptr);
    EXPECT_NE(Root()->FindLink(12), nullptr);
    EXPECT_EQ(Root()->FindLink(5), nullptr);
    EXPECT_EQ(Text(rack_p, DETAIL_NODE_ID), "12");
}

TEST_F(SubscriberPage, AnOpcServerPageShowsNameAndNodeIdOnlyAndStillValidates)
{
    BoxRecorder boxes;
    DWP_Subscriber* page = ShowStation("Panel");
    // The three file rows are hidden for this kind, and their fields must not make the check fail
    // or raise a box.
    EXPECT_TRUE(page->Validate());
    EXPECT_TRUE(boxes.seen.empty());
    page->NameEdit()->setText("");
    EXPECT_FALSE(page->Validate());
    EXPECT_EQ(boxes.seen, (Strings{kNameNotValid}));
    EXPECT_EQ(page->NameEdit()->text().toStdString(), "Panel");
}

TEST_F(SubscriberPage, SearchFillsTheFileFieldAndCancelChangesNothing)
{
    ChooserRecorder chooser;
    DWP_Subscriber* page = ShowStation("Plc");
    // No answer has been set on the recorder yet, which stands for a cancelled file dialog: the
    // field keeps its text and the page stays clean.
    page->UpdateFileRow().search->click();
    EXPECT_EQ(page->UpdateFileEdit()->text().toStdString(), "plc_update.txt");
    EXPECT_FALSE(page->IsDirty());
    const QString chosen = iDir.filePath("plc_update_changed.txt");
    chooser.answer = chosen;
    page->UpdateFileRow().search->click();
    EXPECT_EQ(page->UpdateFileEdit()->text(), chosen);
    EXPECT_TRUE(page->IsDirty());
    // Two titles show that the dialog was opened by both clicks, the cancelled one included.
    EXPECT_EQ(chooser.titles, (Strings{"Filename for Update File", "Filename for Update File"}));
}
