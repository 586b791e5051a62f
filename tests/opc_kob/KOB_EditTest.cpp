// Changing a running configuration element by element: what the device side
// sees of removals, inserts, re-indexing and renames, and the results and log
// lines of the operations.
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Tag.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOB_TestFixture.h"
#include "TXT_Catalogue.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Edits a configuration that is already running, through KOB_BuildStrategy and the detail view,
// and checks the tree, the calls to the device side, the log and the messages to the operator
// window. The fixture supplies Rack1 at index 5 with module 03_70510 in slot 3 and a tag at
// descriptor 41, and a second resource, Panel. A change below a resource that concerns the device
// takes the whole resource out and brings it back, while a change of names or item properties
// makes no device call. Recorders collect the results, so tests call Reset after preparations that
// would otherwise count.
class EditTest : public RunningConfiguration
{
public:
    std::vector<DTS_TagBase*> iStations; // made by a test, read by its table's rows
};

// For each operation, the device calls in order, and whether the element the
// operation is about can be found by its item id at each call.
TEST_F(EditTest, theDeviceSideSeesWholeResourcesLeaveAndComeBack)
{
    using Id = std::function<std::string(EditTest&)>;
    using Operation = std::function<void(EditTest&)>;
    // calls and present run in parallel: present[i] tells whether the element was found during
    // calls[i], so both have the same length.
    struct Row {
        const char* what;
        Id element; // taken before the operation
        Operation operation;
        Strings calls;
        std::vector<bool> present;
    };
    // Reads the id from the live tag, so it has to run before an operation that removes the tag.
    const Id tagId = [](EditTest& t) { return t.iTag_p->ItemId().toStdString(); };
    const Id propertyId = [](EditTest& t) {
        return t.iTag_p->FindPropertyTag(101)->ItemId().toStdString();
    };
    // For elements that do not exist yet, or whose id is known beforehand. The pointer is captured
    // by value and points to a string literal, so it stays valid.
    auto fixed = [](const char* id) { return [id](EditTest&) { return std::string(id); }; };
    // "predelete" comes while the old state is still in the tree, "online" once the resource is
    // out, and "new" when it is back. The slot change therefore gives true, false, true: the
    // module is missing only while Rack1 is out. A removed tag gives true, false, false, and an
    // inserted module false, false, true. Removing a whole resource ends after "online" because
    // nothing comes back.
    const Row rows[] = {
        {"remove an OPC item property", propertyId,
         [&](EditTest& t) {
             EXPECT_EQ(t.iStrategy.Remove(propertyId(t).c_str()), 0);
             EXPECT_EQ(t.iTag_p->FindPropertyTag(101), nullptr);
         },
         {},
         {}},
        {"remove a whole resource", fixed("Rack1"),
         [](EditTest& t) {
             // The id is given in lower case on purpose: item ids are matched without regard to
             // case.
             EXPECT_EQ(t.iStrategy.Remove("rack1"), 0);
             EXPECT_EQ(gConfigManagerTask.Root()->Child(5), nullptr);
             EXPECT_EQ(gConfigManagerTask.Root()->FindLink(5), nullptr);
         },
         {"predelete Rack1", "online"},
         {true, false}},
        {"remove a tag inside a resource", tagId,
         [&](EditTest& t) {
             // Fetched before Remove because the tag must not be used afterwards. The container
             // keeps the tag's property group under the tag's own index, 41.
             DTS_TagGroup* container_p = t.iTag_p->PropertyGroup()->Parent();
             EXPECT_EQ(t.iStrategy.Remove(tagId(t).c_str()), 0);
             EXPECT_EQ(t.iModule_p->Child(41), nullptr);
             EXPECT_EQ(container_p->Child(41), nullptr); // its properties went with it
             // Rack1 left the tree and came back as the same object, so pointers to the rack and
             // the module stay usable after an edit inside it.
             EXPECT_EQ(gConfigManagerTask.Root()->Child(5), t.iRack_p);
             EXPECT_EQ(gConfigManagerTask.Root()->FindPool(KOB_BuildStrategy::CreateLocalPoolId(5, 3)), t.iModule_p);
         },
         {"predelete Rack1", "online", "new Rack1"},
         {true, false, false}},
        {"insert a station", fixed("OPC Server108"),
         [](EditTest& t) {
             // The new station is named after the inserted text and its index: "OPC Server" at 108
             // becomes "OPC Server108".
             EXPECT_EQ(t.iStrategy.Insert(gConfigManagerTask.Root(), "OPC Server"), 0);
             EXPECT_NE(gConfigManagerTask.Root()->FindLink(108), nullptr);
         },
         {"new OPC Server108"},
         {true}},
        {"insert a module into a rack", fixed("Rack1.01_70520"),
         [](EditTest& t) {
             // The module lands in slot 1, as slot 3 is taken, and its name is made from the slot
             // in two digits and the type: "01_70520".
             EXPECT_EQ(t.iStrategy.Insert(t.iRack_p, "70520"), 0);
             EXPECT_NE(gConfigManagerTask.Root()->FindPool(KOB_BuildStrategy::CreateLocalPoolId(5, 1)), nullptr);
         },
         {"predelete Rack1", "online", "new Rack1"},
         {false, false, true}},
        {"change the slot of a module", fixed("Rack1.03_70510"),
         [](EditTest& t) {
             // Only the index moves: the module keeps the name 03_70510 in slot 7, which is why
             // the id of this row still finds it at "new". The root's pool lookup must drop the
             // old number and know the new one.
             EXPECT_TRUE(t.iModule_p->SetDetailText(DETAIL_SLOT, "7", true));
             EXPECT_EQ(t.iModule_p->Index(), KOB_BuildStrategy::CreateLocalPoolId(5, 7));
             EXPECT_EQ(t.iModule_p->Slot(), 7u);
             EXPECT_EQ(gConfigManagerTask.Root()->FindPool(KOB_BuildStrategy::CreateLocalPoolId(5, 7)), t.iModule_p);
             EXPECT_EQ(gConfigManagerTask.Root()->FindPool(KOB_BuildStrategy::CreateLocalPoolId(5, 3)), nullptr);
         },
         {"predelete Rack1", "online", "new Rack1"},
         {true, false, true}},
        {"rename a module", fixed("Rack1.Inputs"),
         [](EditTest& t) { EXPECT_TRUE(KOB_BuildStrategy::ChangeName(t.iModule_p, "Inputs")); },
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Gives every row a fresh configuration. The test framework has already run SetUp once and
        // will run TearDown after the last row, so this order keeps the two paired.
        TearDown();
        SetUp();
        KOC_DataTreeGuard guard;
        const std::string id = row.element(*this);
        std::vector<bool> present;
        // The hook runs inside the operation, when the tree is in its intermediate state. It
        // refers to id and present, which live for one round only, so it is cleared right after
        // the operation.
        iDevice.onCall = [&](const std::string&, DTS_TagGroup*) {
            present.push_back(KOC_ConfigManagerTask::GetTagBaseByItemId(id.c_str()) != nullptr);
        };
        row.operation(*this);
        iDevice.onCall = nullptr;
        EXPECT_EQ(iDevice.named, row.calls);
        EXPECT_EQ(present, row.present);
    }
}

// The two edits of the detail view tell the operator window the element's
// item id; the device side is not told of a name.
TEST_F(EditTest, editsOfTheDetailViewPostTheItemIdOfTheElement)
{
    {
        // The guard ends with this block, before the posted messages are fetched.
        KOC_DataTreeGuard guard;
        ASSERT_TRUE(iModule_p->SetDetailText(DETAIL_SLOT, "7", true));
        ASSERT_TRUE(KOB_BuildStrategy::ChangeName(iModule_p, "Inputs"));
    }
    const auto received = Feedback();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].number, 2);
    EXPECT_EQ(received[0].value, 0);
    // The slot change leaves the name alone, so its message still has the old id; only the rename
    // after it produces Rack1.Inputs.
    EXPECT_EQ(received[0].text, QString("Rack1.03_70510"));
    EXPECT_EQ(received[1].number, 2);
    EXPECT_EQ(received[1].value, 0);
    EXPECT_EQ(received[1].text, QString("Rack1.Inputs"));
    // These three calls come from the slot change alone.
    EXPECT_EQ(iDevice.named, (Strings{"predelete Rack1", "online", "new Rack1"}));
    // Renaming the module also renames its property container, whose name is built from the
    // module's.
    EXPECT_EQ(iModule_p->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)->Name(),
              QString("Inputs_Properties"));
}

// A refused rename or re-index changes nothing and says nothing.
TEST_F(EditTest, aTakenNameOrIndexIsRefusedSilently)
{
    KOC_DataTreeGuard guard;
    KOB_Quern4 builder;
    // A sibling in slot 4 supplies the name and the index that the refused edits ask for.
    DTS_Quern4Module* other_p = builder.AddQuern4Module(iRack_p->Link(), 4, "70520", "", "Outputs");
    ASSERT_NE(other_p, nullptr);
    Reset();
    // A snapshot of the nodes, compared after the refusals to show that nothing was added, removed
    // or reordered.
    const DTS_TagList before = Nodes();
    EXPECT_FALSE(KOB_BuildStrategy::ChangeName(iModule_p, "OUTPUTS"));  // a sibling's
    // Asking for the present name or index counts as a refusal, so false can also mean that there
    // was nothing to change.
    EXPECT_FALSE(KOB_BuildStrategy::ChangeName(iModule_p, "03_70510")); // its own
    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(iModule_p, other_p->Index()));
    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(iModule_p, iModule_p->Index()));
    // The detail view takes the same path as ChangeIndex: slot 4 belongs to the sibling, so the
    // edit is refused.
    EXPECT_FALSE(iModule_p->SetDetailText(DETAIL_SLOT, "4", true));
    EXPECT_EQ(Nodes(), before);
    EXPECT_EQ(iModule_p->Name(), QString("03_70510"));
    EXPECT_EQ(iModule_p->Slot(), 3u);
    EXPECT_TRUE(iLog.Lines().empty());
    EXPECT_TRUE(iDevice.calls.empty());
    EXPECT_TRUE(Feedback().empty());
}

TEST_F(EditTest, removeAnswersWithItsResultAndOneLogLine)
{
    struct Row {
        const char* itemId;
        int result;
        KO_LogCategory category;
        const char* line;
    };
    // The rows work on one tree and their order matters: z22 must exist for the id below it to
    // fail at its last part, and it is removed before its module. The log repeats the id as the
    // caller wrote it, except that an empty id is logged as Root.
    const Row rows[] = {
        {"Rack1.Nothing", 4, KO_LogCategory::Error, "Remove: Rack1.Nothing not found."},
        {"", 4, KO_LogCategory::Error, "Remove: Root not found."},
        {"...", 4, KO_LogCategory::Error, "Remove: ... not found."},
        {"Rack1.03_70510.z22.x", 4, KO_LogCategory::Error, "Remove: Rack1.03_70510.z22.x not found."},
        {"rack1.03_70510.Z22", 0, KO_LogCategory::Info, "Remove: rack1.03_70510.Z22 successfully removed."},
        {"Rack1.03_70510", 0, KO_LogCategory::Info, "Remove: Rack1.03_70510 successfully removed."},
        {"Panel", 0, KO_LogCategory::Info, "Remove: Panel successfully removed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.itemId);
        Reset();
        EXPECT_EQ(iStrategy.Remove(row.itemId), row.result);
        ASSERT_EQ(iLog.Lines().size(), 1u);
        EXPECT_EQ(iLog.Lines()[0].category, row.category);
        EXPECT_EQ(iLog.Lines()[0].text, row.line);
        if (row.result != 0) {
            EXPECT_TRUE(iDevice.calls.empty());
        }
    }
    // Rack1 is what remains, with an empty link, because its only module was removed.
    EXPECT_EQ(Root()->Count(), 1u);
    EXPECT_EQ(iRack_p->Link()->Count(), 0u);
}

// Texts that a stale insert page may send make nothing: the result is 2 and
// the tree stays as it was.
TEST_F(EditTest, anInsertOfNothingThatFitsIsAbortedAndChangesNothing)
{
    struct Row {
        const char* text;
        // A function rather than a pointer, because iStations is still empty when the table is
        // built; at() is reached only when the row runs.
        std::function<DTS_TagBase*(EditTest&)> parent;
        const char* line;
    };
    // The text alone does not decide: 70510 is a module type that fits a rack, yet it is refused
    // below a tag or one of the stations. An empty text is logged as Root.
    const Row rows[] = {
        {"", [](EditTest& t) { return gConfigManagerTask.Root(); }, "Insert: Insert of Root abborted."},
        {"Nothing", [](EditTest& t) { return gConfigManagerTask.Root(); }, "Insert: Insert of Nothing abborted."},
        {"70999", [](EditTest& t) { return t.iRack_p; }, "Insert: Insert of 70999 abborted."},
        {"NOPROPERTY", [](EditTest& t) { return t.iTag_p; },
         "Insert: Insert of NOPROPERTY abborted."},
        {"DESC", [](EditTest& t) { return t.iTag_p; }, "Insert: Insert of DESC abborted."},
        {"70510", [](EditTest& t) { return t.iTag_p; }, "Insert: Insert of 70510 abborted."},
        {"OPC Server", [](EditTest& t) { return t.iRack_p; },
         "Insert: Insert of OPC Server abborted."},
        // A module goes only below a rack.
        {"70510", [](EditTest& t) { return t.iStations.at(0); }, "Insert: Insert of 70510 abborted."},
        {"70510", [](EditTest& t) { return t.iStations.at(1); }, "Insert: Insert of 70510 abborted."},
        {"70510", [](EditTest& t) { return t.iStations.at(2); }, "Insert: Insert of 70510 abborted."},
    };
    KOC_DataTreeGuard guard;
    for (const char* station : {"OPC Server", "Passive Node", "Buscom Resource"}) {
        DTS_TagList children;
        // Insert returns only a result code, so the new station is found by comparing the root's
        // children before and after.
        Root()->Collect(children, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), false);
        ASSERT_EQ(iStrategy.Insert(Root(), station), 0) << station;
        DTS_TagList after;
        Root()->Collect(after, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), false);
        for (DTS_TagBase* node_p : after)
            if (std::find(children.begin(), children.end(), node_p) == children.end())
                iStations.push_back(node_p);
    }
    ASSERT_EQ(iStations.size(), 3u);
    // Taken after the three stations were added, so that only the refused inserts are measured.
    const DTS_TagList before = Nodes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Reset();
        EXPECT_EQ(iStrategy.Insert(row.parent(*this), row.text), 2);
        ASSERT_EQ(iLog.Lines().size(), 1u);
        EXPECT_EQ(iLog.Lines()[0].category, KO_LogCategory::Info);
        EXPECT_EQ(iLog.Lines()[0].text, row.line);
        EXPECT_TRUE(iDevice.calls.empty());
    }
    EXPECT_EQ(Nodes(), before);
}

TEST_F(EditTest, aDoneInsertLogsTheItemIdOfTheNewObject)
{
    KOC_DataTreeGuard guard;
    EXPECT_EQ(iStrategy.Insert(iTag_p, "UNIT"), 0);
    // UNIT becomes the property with id 100 of the tag.
    DTS_PropertyTag* unit_p = iTag_p->FindPropertyTag(100);
    ASSERT_NE(unit_p, nullptr);
    EXPECT_TRUE(iDevice.calls.empty()); // a property is the server's own
    EXPECT_EQ(iStrategy.Insert(iRack_p, "70710"), 0);
    EXPECT_EQ(iStrategy.Insert(Root(), "Passive Node"), 0);
    Strings lines;
    for (const auto& line : iLog.Lines()) {
        EXPECT_EQ(line.category, KO_LogCategory::Info);
        lines.push_back(line.text);
    }
    // unit_p is read after the module insert has taken Rack1 out and back, which relies on the
    // rack's objects being kept.
    EXPECT_EQ(lines, (Strings{"Insert: " + unit_p->ItemId().toStdString() + " successfully inserted.",
                              "Insert: Rack1.01_70710 successfully inserted.",
                              "Insert: Passive Node0 successfully inserted."}));
}

} // namespace
