// The subscriber list: the sample text configuration opened, saved and
// opened again, every error of a station line, the name filter, node-id
// changes and the update of a station from its update file.
#include "Brand_Kit.h"
#include "DTS_EnTag.h"
#include "DTS_Item.h"
#include "DTS_PropertyTag.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOB_Properties.h"
#include "KOB_Subscriber.h"
#include "KOB_TestFixture.h"
#include "WB_File.h"

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const char* const kHeader = "FileType=Resource\r\nTypeVersion=1.0\r\n";

// The sample configuration copied into the test's folder.
class SubscriberList : public BuilderTest
{
protected:
    // Each test works on its own copy, so it may rename, move or overwrite the lists without
    // changing the samples. QFile::copy does not overwrite, so a name already present in the
    // folder fails the setup.
    void SetUp() override
    {
        BuilderTest::SetUp();
        const QDir samples(KOB_SAMPLE_DIR "/text");
        for (const QString& name : samples.entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(samples.filePath(name), iDir.filePath(name))) << name.toStdString();
        }
    }

    // Builds the list of `lines` (after the header) into the root.
    bool Build(const std::string& lines, const char* selection = "*")
    {
        // The list is written into the folder that holds the sample copies, next to the "rack.txt"
        // and other lists that its lines name without a folder. Building does not close the tree
        // first: a second call adds to the stations already there, which the name filter test
        // relies on.
        iPath = WriteFile("list.txt", kHeader + lines).toStdString();
        KOC_DataTreeGuard guard;
        KOB_Subscriber builder(iPath.c_str());
        return builder.Build(Root(), selection);
    }

    std::string At(int line, int cell) const
    {
        return "File: " + iPath + ",Line: " + std::to_string(line) + ", Cell: " +
               std::to_string(cell) + ", ";
    }

    DTS_Resource* Station(const char* name) const
    {
        // Null means either that no node has this name or that the node is not a station.
        return dynamic_cast<DTS_Resource*>(Root()->FindByName(name));
    }

    // Name, node id, files and token group of every station, and the item
    // ids of the tags and properties below the root, for comparing trees.
    static Strings Picture()
    {
        // The callers hold the tree guard while this walks the nodes. Description and property
        // file names are left out because saving changes them, for example "rack.txt" to
        // "Rack1.txt", and a saved tree would then never equal its original. The lines stay in the
        // order of collection, so comparing two pictures also compares the order of the nodes.
        Strings picture;
        DTS_TagList nodes;
        gConfigManagerTask.Root()->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
        for (DTS_TagBase* node_p : nodes) {
            std::string line = node_p->ItemId().toStdString();
            // Only stations get the node id, token group and update file appended. Other nodes are
            // represented by their item id, plus the value if they are static properties.
            if (auto* resource_p = dynamic_cast<DTS_Resource*>(node_p)) {
                TOM_String nodeId;
                TOM_String tokengroup;
                resource_p->DetailText(DETAIL_NODE_ID, nodeId);
                resource_p->DetailText(DETAIL_TOKENGROUP_ID, tokengroup);
                line += " " + nodeId.toStdString() + " " + tokengroup.toStdString() + " [" +
                        resource_p->UpdateFile().toStdString() + "]";
            }
            // Dynamic properties follow their tag's value and time.
            auto* property_p = dynamic_cast<DTS_PropertyTag*>(node_p);
            if (property_p != nullptr && property_p->ElementType() == KOB_Properties::kStaticPropertyType) {
                TOM_String value;
                property_p->DetailText(DETAIL_VALUE, value);
                line += " = " + value.toStdString();
            }
            picture.push_back(line);
        }
        return picture;
    }

    std::string iPath;
};

TEST_F(SubscriberList, theSampleOpensIntoStationsWithTheirListsAndProperties)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    KOC_DataTreeGuard guard;
    EXPECT_EQ(Root()->ElementType(), 0x1001019u);
    // Opening tells the device side about the root once, with no separate call for each station.
    EXPECT_EQ(iDevice.named, (Strings{"new Root"}));

    DTS_Resource* rack_p = Station("Rack1");
    ASSERT_NE(rack_p, nullptr);
    // A station's index below the root is its node id, which is why Root()->Child(5) finds this
    // rack in other tests.
    EXPECT_EQ(rack_p->Index(), 5u);
    EXPECT_EQ(rack_p->ResourceKind(), 3u);
    EXPECT_EQ(rack_p->ElementType(), 0x200301Du);
    EXPECT_EQ(rack_p->DescriptionFile(), QString("rack.txt"));
    EXPECT_EQ(rack_p->PropertyFile(), QString("rack_prop.txt"));
    EXPECT_EQ(rack_p->UpdateFile(), QString("rack_update.txt"));
    DTS_KKLink* link_p = rack_p->Link();
    ASSERT_NE(link_p, nullptr);
    EXPECT_EQ(link_p->Tokengroup(), 2u); // a rack's, whatever the line says
    EXPECT_EQ(link_p->PossibleRole(), 0u);
    EXPECT_TRUE(link_p->IsQuern4Rack());
    // The list has no column for addresses. The link derives them from the node id, so they must
    // match the defaults for node 5.
    EXPECT_EQ(link_p->Ip1(), IP_ConfigInfo::DefaultNetIp1(5));
    EXPECT_EQ(link_p->Port1(), 6010);
    auto* inputs_p = dynamic_cast<DTS_Quern4Module*>(link_p->FindByName("03_70510"));
    ASSERT_NE(inputs_p, nullptr);
    // This unit belongs to a module's tag, while the limit checked further down comes from the
    // list named on the station line. Both kinds of property list must have been read.
    DTS_PropertyTag* unit_p = inputs_p->Child(41)->Tag()->FindPropertyTag(100);
    ASSERT_NE(unit_p, nullptr);
    EXPECT_EQ(TOM_String().FromVariant(unit_p->Value()), QString("mA"));
    EXPECT_NE(inputs_p->Child(41)->Tag()->FindPropertyTag(5101), nullptr);
    auto* limits_p = dynamic_cast<DTS_Quern4Module*>(link_p->FindByName("Limits"));
    ASSERT_NE(limits_p, nullptr);
    EXPECT_EQ(limits_p->Child(25)->Tag()->HighEU(), 100.0); // the station's own property list

    DTS_Resource* plc_p = Station("Plc");
    ASSERT_NE(plc_p, nullptr);
    EXPECT_EQ(plc_p->ResourceKind(), 2u);
    EXPECT_EQ(plc_p->ElementType(), 0x400201Eu);
    EXPECT_EQ(plc_p->HelpContext(), QString(IDS_HELP_CONTEXT_RESOURCE_BUSCOM));
    EXPECT_EQ(plc_p->Link()->Tokengroup(), 4u);
    EXPECT_EQ(plc_p->Link()->PossibleRole(), 14u);
    DTS_TagBase* speed_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Plc.Speed");
    ASSERT_NE(speed_p, nullptr);
    ASSERT_NE(speed_p->Tag()->FindPropertyTag(100), nullptr);
    EXPECT_EQ(TOM_String().FromVariant(speed_p->Tag()->FindPropertyTag(100)->Value()),
              QString("rpm"));
    // Controllers number their pools by the same rule as racks: node 3 gives 3 * 22 + 1 = 67 for
    // "Read". For node 7 below, "Write" is pool 156.
    EXPECT_EQ(Root()->FindPool(3 * 22 + 1)->Name(), QString("Read"));

    DTS_Resource* pump_p = Station("Pump");
    ASSERT_NE(pump_p, nullptr);
    EXPECT_EQ(pump_p->ResourceKind(), 6u);
    EXPECT_EQ(pump_p->ElementType(), 0x400500Eu);
    EXPECT_TRUE(pump_p->HelpContext().isEmpty());
    EXPECT_EQ(pump_p->Link()->Tokengroup(), 2u);
    EXPECT_EQ(pump_p->Link()->PossibleRole(), 0u);
    EXPECT_FALSE(pump_p->Link()->IsQuern4Rack());
    DTS_TagBase* pressure_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Pump.Pressure");
    ASSERT_NE(pressure_p, nullptr);
    ASSERT_NE(pressure_p->Tag()->FindPropertyTag(100), nullptr);
    EXPECT_EQ(TOM_String().FromVariant(pressure_p->Tag()->FindPropertyTag(100)->Value()),
              QString("bar"));
    EXPECT_EQ(Root()->FindPool(7 * 22 + 2)->Name(), QString("Write"));

    // The panel's line names no description file, and that alone makes it kind 5, with a node id
    // from the range 107 to 120.
    DTS_Resource* panel_p = Station("Panel");
    ASSERT_NE(panel_p, nullptr);
    EXPECT_EQ(panel_p->ResourceKind(), 5u);
    EXPECT_EQ(panel_p->ElementType(), 0x401Cu);
    EXPECT_EQ(panel_p->Link()->Tokengroup(), 3u);
    EXPECT_EQ(panel_p->Link()->PossibleRole(), 14u);
}

// Build resets the server options as closing does, and only when it works.
TEST_F(SubscriberList, aBuildResetsTheServerOptionsOnlyWhenItWorks)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The options are set to values that differ from those expected after a reset, such as 7 and 8
    // against 0 for the timeouts, so a reset that did not happen is noticed.
    auto spoil = [&settings] {
        settings.SetAllowSave(false);
        settings.SetIntertokenTimeout(7);
        settings.SetTokenaliveTimeout(8);
        settings.SetAutoConfig(false);
        gConfigManagerTask.Root()->SetElementType(0x20001008);
    };
    spoil();
    // 106 is one below the range for a station without a description file, so the build fails and
    // the options must keep their changed values.
    EXPECT_FALSE(Build("Panel,106,,,,1\r\n"));
    EXPECT_FALSE(settings.AllowSave());
    EXPECT_EQ(Root()->ElementType(), 0x20001008u);
    ASSERT_TRUE(Build("Panel,107,,,,1\r\n"));
    // Saving goes back to what the brand allows, not simply to true.
    EXPECT_EQ(settings.AllowSave(), Brand_Kit::ParametrizeAllowed());
    EXPECT_EQ(settings.IntertokenTimeout(), 0u);
    EXPECT_EQ(settings.TokenaliveTimeout(), 0u);
    EXPECT_TRUE(settings.AutoConfig());
    EXPECT_EQ(Root()->ElementType(), 0x1001019u);
}

TEST_F(SubscriberList, aBadLineIsReportedWithItsCellAndEndsTheBuild)
{
    // The range of a node id depends on the type of the description file, which is read from that
    // file's header. Files with nothing but a header are therefore enough to reach these errors.
    const QString properties = WriteFile("p.txt", "FileType=Properties\r\nTypeVersion=1.0\r\n");
    const QString xml = WriteFile("all.xml", "<!-- FileType=allxml -->\r\n");
    WriteFile("bus.txt", "FileType=BUSCOM\r\nTypeVersion=1.0\r\n");
    WriteFile("node.opc", "FileType=Passive_Node\r\nTypeVersion=1.0\r\n");
    const std::string rack = "rack.txt";
    const std::string longText(3000, '7');
    struct Row {
        std::string lines;
        int line;
        int cell;
        std::string text;
        const char* message;
    };
    // The numbers sit at the edges of each range or just past an integer limit: 4294967303 is 2^32
    // + 7 and would pass as node 7 if cut to 32 bits, and 2147483648 is one above the largest
    // token group. Names that differ only in letter case count as equal. "list.txt" is the station
    // list itself, a type that cannot describe a station.
    const Row rows[] = {
        {"S,,,,,1", 3, 2, "", "Missing node id."},
        {"S,abc,,,,1", 3, 2, "abc", "Node Id is not valid."},
        {"S,106,,,,1", 3, 2, "106", "Node Id for OPC-Server is only valid from 107-120."},
        {"S,121,,,,1", 3, 2, "121", "Node Id for OPC-Server is only valid from 107-120."},
        {"S," + longText + ",,,,1", 3, 2, longText, "Node Id for OPC-Server is only valid from 107-120."},
        {"S,0,bus.txt,,,1", 3, 2, "0", "Node Id for BUSCOM PES is only valid from 1-99."},
        {"S,100,bus.txt,,,1", 3, 2, "100", "Node Id for BUSCOM PES is only valid from 1-99."},
        {"S,107," + rack + ",,,1", 3, 2, "107", "Node Id for Quern4 is only valid from 0-106 and 111-126."},
        {"S,120," + rack + ",,,1", 3, 2, "120", "Node Id for Quern4 is only valid from 0-106 and 111-126."},
        {"S,127," + rack + ",,,1", 3, 2, "127", "Node Id for Quern4 is only valid from 0-106 and 111-126."},
        {"S,-1," + rack + ",,,1", 3, 2, "-1", "Node Id for Quern4 is only valid from 0-106 and 111-126."},
        {"S,127,node.opc,,,1", 3, 2, "127", "Node Id is not valid."},
        {"S,-1,node.opc,,,1", 3, 2, "-1", "Node Id is not valid."},
        {"S,4294967303,node.opc,,,1", 3, 2, "4294967303", "Node Id is not valid."},
        {"A,107,,,,1\r\nB,107,,,,1", 4, 2, "107", "Node Id not unique."},
        {",107,,,,1", 3, 1, "", "Missing resource name."},
        {"A,107,,,,1\r\na,108,,,,1", 4, 1, "a", "Resource name not unique."},
        {"A,107,,,,0", 3, 6, "0", "Tokengroup Id is not valid."},
        {"A,107,,,,2147483648", 3, 6, "2147483648", "Tokengroup Id is not valid."},
        {"A,107,,,,x", 3, 6, "x", "Tokengroup Id is not valid."},
        {"A,107,,,,", 3, 6, "", "Tokengroup Id is not valid."},
        {"A,107,,,,-1", 3, 6, "-1", "Tokengroup Id is not valid."},
        {"A,1," + properties.toStdString() + ",,,1", 3, 3, properties.toStdString(),
         "Type of Descriptionfile is not valid"},
        {"A,1,list.txt,,,1", 3, 3, "list.txt", "Type of Descriptionfile is not valid"},
        {"A,1," + xml.toStdString() + ",,,1", 3, 3, xml.toStdString(),
         "Type of Descriptionfile is not valid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines.substr(0, 60));
        // Close removes the stations a previous row left behind, which could otherwise cause a
        // false "not unique". Reset comes after it, so that nothing recorded while closing counts
        // for this row.
        KOB_BuildStrategy::Close();
        Reset();
        EXPECT_FALSE(Build(row.lines + "\r\n"));
        // Comparing the complete list shows that the build ends at the first bad line with a
        // single report.
        EXPECT_EQ(Lines(), Strings{At(row.line, row.cell) + "\"" + row.text + "\"," + row.message});
        // Only stations of earlier lines stay.
        EXPECT_LE(Root()->Count(), 1u);
    }
}

TEST_F(SubscriberList, nodeIdsAtTheEdgesOfEachKindAreTaken)
{
    WriteFile("node.opc", "FileType=Passive_Node\r\nTypeVersion=1.0\r\n");
    // The first line is skipped although its update file and token group are filled, since only
    // the first four fields decide. 2147483647 is the largest token group accepted.
    ASSERT_TRUE(Build(",,,,skipped.txt,5\r\n"             // the first four fields empty
                      "O1,107,,,,2147483647\r\nO2,120,,,,1\r\n"
                      "R1,0,rack.txt,,,1\r\nR2,106,rack.txt,,,1\r\n"
                      "R3,121,rack.txt,,,1\r\nR4,126,rack.txt,,,1\r\n"));
    EXPECT_TRUE(Lines().empty());
    // Two stations without a list and four racks remain, and the skipped line adds none.
    EXPECT_EQ(Root()->Count(), 6u);
    EXPECT_EQ(Station("O1")->Link()->Tokengroup(), 2147483647u);
    EXPECT_EQ(Station("R4")->Index(), 126u);
}

// With a name filter the other lines are read but not processed.
TEST_F(SubscriberList, theNameFilterTakesOnlyTheMatchingStation)
{
    // "Bad" has node id 1 and no description file, which would be an error if its line were
    // processed. The build succeeds because the filter drops the line before it is checked.
    // "PANEL" finds "Panel", so the filter ignores letter case.
    ASSERT_TRUE(Build("Bad,1,,,,1\r\nPanel,107,,,,1\r\nRack1,5,rack.txt,,,1\r\n", "PANEL"));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Root()->Count(), 1u);
    EXPECT_NE(Station("Panel"), nullptr);
    // The second build runs into the same tree. "Panel" is already there and would be reported as
    // a duplicate if "R*" let its line through, and the count rises to two with "Rack1".
    ASSERT_TRUE(Build("Bad,1,,,,1\r\nPanel,107,,,,1\r\nRack1,5,rack.txt,,,1\r\n", "R*"));
    EXPECT_EQ(Root()->Count(), 2u);
}

// A station whose own list does not build leaves nothing behind.
TEST_F(SubscriberList, aStationWhoseListFailsIsNotLeftHalfBuilt)
{
    // The second line reuses slot 1, so the rack's list fails after one module has already been
    // built.
    WriteFile("bad_rack.txt", "FileType=Quern4\r\nTypeVersion=1.0\r\n1,70510\r\n1,70520\r\n");
    EXPECT_FALSE(Build("Panel,107,,,,1\r\nRack,5,bad_rack.txt,,,1\r\nLater,108,,,,1\r\n"));
    EXPECT_EQ(Root()->Count(), 1u);
    // The name, the link and the pools are registered separately at the root, so each must be
    // gone. "Panel" has no pools, hence the count of zero.
    EXPECT_EQ(Root()->FindLink(5), nullptr);
    EXPECT_EQ(Root()->PoolCount(), 0u);
    // The build stops at the failing station, so the line after it is never reached.
    EXPECT_EQ(Station("Later"), nullptr);
}

// Saving into a folder and opening what was written gives the same tree;
// a second save keeps the first files as ".bak".
TEST_F(SubscriberList, aSavedConfigurationOpensIntoTheSameTree)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    const QString folder = iDir.filePath("saved");
    // The folder does not exist yet and is made by the save. It is named once with and once
    // without a closing slash, and both must mean the same place, or the second save would find
    // nothing to keep as ".bak".
    ASSERT_TRUE(KOB_BuildStrategy::Save(TOM_String(folder + "/")));
    ASSERT_TRUE(KOB_BuildStrategy::Save(TOM_String(folder)));
    for (const char* name : {"Root.txt", "Root.txt.bak", "Rack1.txt", "Rack1.txt.bak",
                             "Rack1.03_70510_prop.txt", "Rack1.Limits_prop.txt", "Pump.opc",
                             "Pump_prop.txt", "Plc.txt", "Plc_prop.txt"}) {
        EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name;
    }
    const std::string list = FileTest::ReadBytes(folder + "/Root.txt");
    EXPECT_NE(list.find("FileType=Resource\r\nTypeVersion=1.0\r\n"), std::string::npos) << list;
    // Stations are written in ascending node id, with files named after the station. The rack's
    // property column is empty because its properties are written per module, as in
    // "Rack1.Limits_prop.txt". Update file names are carried over unchanged.
    EXPECT_NE(list.find("Plc,3,Plc.txt,Plc_prop.txt,plc_update.txt,4\r\n"
                        "Rack1,5,Rack1.txt,,rack_update.txt,2\r\n"
                        "Pump,7,Pump.opc,Pump_prop.txt,node_update.opc,2\r\n"
                        "Panel,107,,,,3\r\n"),
              std::string::npos)
        << list;

    // The picture is taken after both saves and before the next Open replaces the tree, so it
    // shows the configuration as it was written out.
    Strings before;
    {
        KOC_DataTreeGuard guard;
        before = Picture();
    }
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(folder + "/Root.txt")));
    KOC_DataTreeGuard guard;
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(Station("Rack1")->DescriptionFile(), QString("Rack1.txt"));
}

// Relative names: a list opened from a relative folder reads the lists it
// names in its own folder, and a save into a relative folder writes beside
// the process's current folder, which neither changes; a second save finds
// the lists there again.
TEST_F(SubscriberList, relativeFoldersKeepTheCurrentFolder)
{
    const QDir samples(iDir.path());
    ASSERT_TRUE(samples.mkdir("conf"));
    // Everything moves into "conf", so no list remains in the folder that becomes the current one.
    // Names looked up there instead of beside the list would not be found.
    for (const QString& name : samples.entryList(QDir::Files))
        ASSERT_TRUE(QFile::rename(iDir.filePath(name), iDir.filePath("conf/" + name)));
    // The current folder belongs to the whole process. Results are therefore collected in
    // variables and checked only after the folder is restored, since a fatal check in between
    // would leave later tests in the wrong place.
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(iDir.path()));
    const bool opened = KOB_BuildStrategy::Open(TOM_String("conf/Root.txt"));
    const QString afterOpen = QDir::currentPath();
    const bool first = KOB_BuildStrategy::Save(TOM_String("saved-rel"));
    const QString afterFirst = QDir::currentPath();
    // The second save meets the files of the first, which shows in the ".bak" names checked below.
    // Had the first one changed the current folder, this one would write into a nested
    // "saved-rel".
    const bool second = KOB_BuildStrategy::Save(TOM_String("saved-rel/"));
    const QString afterSecond = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(started));

    EXPECT_TRUE(opened);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(afterOpen, iDir.path());
    EXPECT_EQ(afterFirst, iDir.path());
    EXPECT_EQ(afterSecond, iDir.path());
    EXPECT_EQ(Lines(), Strings{});
    {
        KOC_DataTreeGuard guard;
        ASSERT_NE(Station("Rack1"), nullptr);
        // Modules below the rack prove that "rack.txt" was read from "conf".
        EXPECT_NE(Station("Rack1")->Link()->Count(), 0u);
    }
    const QDir saved(iDir.filePath("saved-rel"));
    for (const char* name : {"Root.txt", "Root.txt.bak", "Rack1.txt", "Rack1.txt.bak",
                             "Pump.opc", "Pump_prop.txt", "Plc.txt", "Plc_prop.txt"}) {
        EXPECT_TRUE(saved.exists(name)) << name;
    }
    // Neither a temporary file of a save nor a second folder inside the first may be left over.
    for (const QString& name : saved.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.contains(".saving") || name == "saved-rel") << name.toStdString();
    EXPECT_FALSE(QDir(iDir.filePath("conf/saved-rel")).exists());
}

// The hook is a plain function without a context argument, so its counters are globals. Only
// forked children set them. The parent's copies stay 0, and every child starts counting from zero.
int gStopAt = 0;
int gStepsSeen = 0;

// Ends the process at the gStopAt-th step of a file's save (writes not
// counted), as a kill there would.
void StopAtStep(int step)
{
    // The order of the conditions matters: for a write the test stops at the first one and the
    // counter is not raised. _exit ends the process without destructors or flushing of buffers,
    // and status 0 tells the parent that the stop was reached.
    if (step != WB_FileSaveStep::kWritten && ++gStepsSeen == gStopAt)
        ::_exit(0);
}

// A save of the whole configuration killed at each step of each of its
// files: every list is whole, so the configuration opens into the tree
// that was saved, every time.
TEST_F(SubscriberList, aSaveKilledAtEachStepLeavesAConfigurationThatOpens)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    const std::string folder = iDir.filePath("saved").toStdString();
    ASSERT_TRUE(KOB_BuildStrategy::Save(TOM_String(folder.c_str())));
    // The saved files are opened again, so the reference picture comes from the same folder that
    // every later check opens.
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String((folder + "/Root.txt").c_str())));
    Strings saved;
    {
        KOC_DataTreeGuard guard;
        saved = Picture();
    }
    int stops = 0;
    // The loop has no fixed end because the number of steps depends on the files saved. It runs
    // until a child finishes its save before reaching the step it should stop at.
    for (int stopAt = 1;; ++stopAt) {
        SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
        // The child gets a copy of the tree and of the counters, so whatever it does in memory
        // disappears with it. Only the files it wrote remain for the parent to open.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gStopAt = stopAt;
            // The hook is installed in the child alone, so nothing the parent saves or opens is
            // interrupted.
            WB_FileSave::SetStepHook(&StopAtStep);
            KOB_BuildStrategy::Save(TOM_String(folder.c_str()));
            ::_exit(3); // the save ended before that step
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status. Checking this first keeps a crash in the
        // save from being taken for a planned stop.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 3)
            break;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ++stops;
        // The folder is not cleaned between rounds, so each save also starts from what the
        // interrupted one before it left there.
        ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String((folder + "/Root.txt").c_str())));
        // The guard lives for one round only and is released before the next fork, so no child
        // starts with the tree held.
        KOC_DataTreeGuard guard;
        ASSERT_EQ(Picture(), saved);
    }
    // Every file's save has its steps: more stops than files.
    EXPECT_GT(stops, 10);
}

// Names written for the other platform: '\' separates folders in a list's
// file names and in the folder of a save.
TEST_F(SubscriberList, backslashesInFileAndFolderNamesAreSeparators)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    const QString folder = iDir.filePath("saved");
    // The closing backslash must be taken as a separator, giving the folder "saved" and not one
    // whose name ends in that character.
    ASSERT_TRUE(KOB_BuildStrategy::Save(TOM_String(folder + "\\")));
    for (const char* name : {"Root.txt", "Rack1.txt", "Pump.opc", "Plc.txt"})
        EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name;
    // On this platform a backslash is a legal character in a file name, so an unconverted name
    // would not fail but would create an oddly named entry. This looks for one.
    for (const QString& name : QDir(iDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.contains(QLatin1Char('\\'))) << name.toStdString();

    ASSERT_TRUE(QDir(iDir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::rename(iDir.filePath("rack.txt"), iDir.filePath("sub/rack.txt")));
    std::string list = FileTest::ReadBytes(iDir.filePath("Root.txt"));
    const size_t at = list.find("Rack1,5,rack.txt");
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of "Rack1,5,rack.txt", so exactly that text is replaced and the rest of the
    // station line, with its property and update files, stays in place.
    list.replace(at, 16, "Rack1,5,sub\\rack.txt");
    FileTest::WriteBytes(iDir.filePath("Root.txt"), list);
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    KOC_DataTreeGuard guard;
    ASSERT_NE(Station("Rack1"), nullptr);
    // The rack list now exists only in "sub", so modules can be present only if the backslash was
    // read as a folder separator.
    EXPECT_NE(Station("Rack1")->Link()->Count(), 0u);
}

// Node ids of stations: the kind's range, a free id, pools that can be
// numbered; a change takes the station out of the running configuration
// and back.
TEST_F(SubscriberList, aNodeIdChangeIsCheckedFirstAndRunsThroughTheDeviceSide)
{
    WriteFile("node.opc", "FileType=Passive_Node\r\nTypeVersion=1.0\r\n");
    ASSERT_TRUE(Build("Rack1,5,rack.txt,,,1\r\nPanel,107,,,,1\r\n"));
    KOC_DataTreeGuard guard;
    DTS_Resource* rack_p = Station("Rack1");
    DTS_Resource* panel_p = Station("Panel");
    struct Row {
        DTS_Resource* resource_p;
        uint32_t nodeId;
        bool allowed;
    };
    // For the rack, 107 and 127 are outside its range and 5 is refused because the id is in use,
    // even though the rack itself is the one using it. 126 is the top of the range. For the panel,
    // 5 is both taken and of the wrong kind, and 106 is just below its range.
    const Row rows[] = {
        {rack_p, 107, false}, {rack_p, 127, false}, {rack_p, 5, false},   {rack_p, 6, true},
        {rack_p, 126, true},  {panel_p, 5, false},  {panel_p, 106, false}, {panel_p, 120, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KOB_Subscriber::CanChangeNodeId(row.resource_p, row.nodeId), row.allowed)
            << row.resource_p->Name().toStdString() << " " << row.nodeId;
    }
    Reset();
    // A refused change must stop before the device side hears of it, whether it comes directly or
    // through the detail text. The empty call list and the rack still at index 5 show that.
    EXPECT_FALSE(KOB_Subscriber::ChangeNodeId(rack_p, 107));
    EXPECT_FALSE(rack_p->SetDetailText(DETAIL_NODE_ID, "107", false));
    EXPECT_TRUE(iDevice.calls.empty());
    EXPECT_EQ(Root()->Child(5), rack_p);

    // The module is remembered before the change because the same object must survive it. Only its
    // number moves, from 5 * 22 + 3 = 113 to 6 * 22 + 3 = 135, and the old number must no longer
    // lead anywhere.
    DTS_TagBase* inputs_p = rack_p->Link()->FindByName("03_70510");
    ASSERT_TRUE(rack_p->SetDetailText(DETAIL_NODE_ID, "6", true));
    // The order is part of the check: the station is announced for removal first and registered as
    // new last, after its number has changed.
    EXPECT_EQ(iDevice.named, (Strings{"predelete Rack1", "online", "new Rack1"}));
    EXPECT_EQ(Root()->Child(6), rack_p);
    EXPECT_EQ(rack_p->Link()->LinkId(), 6u);
    EXPECT_EQ(rack_p->Link()->Ip2(), IP_ConfigInfo::DefaultNetIp2(6));
    EXPECT_EQ(inputs_p->Index(), 6u * 22 + 3);
    EXPECT_EQ(Root()->FindPool(6 * 22 + 3), inputs_p);
    EXPECT_EQ(Root()->FindPool(5 * 22 + 3), nullptr);

    Reset();
    // A new token group also takes the station out and back, but without the "online" step that
    // the change of node id goes through.
    ASSERT_TRUE(panel_p->SetDetailText(DETAIL_TOKENGROUP_ID, "9", true));
    EXPECT_EQ(iDevice.named, (Strings{"predelete Panel", "new Panel"}));
}

// An update file equal to the station's list changes nothing; a changed one
// replaces the link's contents, and items move to the new tags.
TEST_F(SubscriberList, aStationIsUpdatedFromItsUpdateFile)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    KOB_BuildStrategy strategy;
    // The strategy is built here by hand, so it must be given the task, and with it the tree,
    // before Update is called.
    strategy.Initialize(&gConfigManagerTask);
    Reset();
    // Equal contents are recognised before anything is touched, so the device side gets no call at
    // all.
    EXPECT_EQ(strategy.Update("Rack1"), KOB_BuildStrategy::kResultUpToDate);
    EXPECT_TRUE(iDevice.calls.empty());

    KOC_DataTreeGuard guard;
    DTS_Resource* rack_p = Station("Rack1");
    // The update replaces this tag. Afterwards the pointer serves only for comparing addresses and
    // must not be followed.
    DTS_Tag* old_p = rack_p->Link()->FindByName("03_70510")->TagGroup()->Child(41)->Tag();
    // The item stands for a client's reference to the tag. It is created before the update, so
    // that the check below can show it being moved.
    DTS_Item item(old_p);
    rack_p->SetUpdateFile("rack_update_changed.txt");
    EXPECT_EQ(strategy.Update("Rack1"), KOB_BuildStrategy::kResultDone);
    EXPECT_EQ(iDevice.named, (Strings{"predelete Rack1", "online", "new Rack1"}));
    DTS_TagBase* extra_p = rack_p->Link()->FindByName("Extra");
    ASSERT_NE(extra_p, nullptr);
    DTS_TagBase* new_p = rack_p->Link()->FindByName("03_70510")->TagGroup()->Child(41);
    EXPECT_NE(new_p, old_p);
    // The item was never touched by the test, so the update itself must have pointed it at the new
    // tag with the same id.
    EXPECT_EQ(item.Element(), new_p);
    // The added module sits in slot 12, so it must be registered as pool 5 * 22 + 12 = 122.
    EXPECT_EQ(Root()->FindPool(5 * 22 + 12), extra_p);
}

// The comma-separated list and the two exported tables of the sample give
// the same controller.
TEST_F(SubscriberList, theThreeFormsOfTheSampleControllerListAreOneController)
{
    // The three stations need different names and node ids to stand in one tree, so the comparison
    // below must leave both out.
    ASSERT_TRUE(Build("Csv,3,plc.txt,,,1\r\nEnglish,4,plc_english.txt,,,1\r\n"
                      "German,6,plc_german.txt,,,1\r\n"));
    KOC_DataTreeGuard guard;
    std::vector<Strings> trees;
    for (const char* name : {"Csv", "English", "German"}) {
        Strings tree;
        DTS_TagList tags;
        Station(name)->Collect(tags, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
        for (DTS_TagBase* node_p : tags) {
            DTS_EnTag* tag_p = node_p->EnTag();
            // The remainder removes the node id from the pool number: pool 67 of node 3 and pool
            // 89 of node 4 both become 1. Without it, equal controllers at different nodes would
            // never compare equal.
            tree.push_back(std::to_string(tag_p->Parent()->Index() % 22) + "/" +
                           std::to_string(tag_p->Index()) + " " + tag_p->Name().toStdString() +
                           " " + std::to_string(tag_p->AccessRights()) + " " +
                           std::to_string(tag_p->DDType()) + " " +
                           std::to_string(tag_p->BuscomAddress()));
        }
        trees.push_back(tree);
    }
    // Three empty lists would be equal as well, so this makes sure there is something to compare.
    EXPECT_GT(trees[0].size(), 6u); // five variables, a write half, placeholders
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(trees[2], trees[0]);
}

// A tag renamed only in letter case counts as changed, and its items move.
TEST_F(SubscriberList, aPassiveNodeIsUpdatedFromItsUpdateFile)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    KOB_BuildStrategy strategy;
    strategy.Initialize(&gConfigManagerTask);
    Reset();
    EXPECT_EQ(strategy.Update("Pump"), KOB_BuildStrategy::kResultUpToDate);
    EXPECT_TRUE(iDevice.calls.empty());

    KOC_DataTreeGuard guard;
    // The tag is looked up by the old spelling here and again after the update, where its name is
    // "PRESSURE". Item ids are thus found regardless of letter case.
    DTS_TagBase* old_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Pump.Pressure");
    ASSERT_NE(old_p, nullptr);
    DTS_Item item(old_p);
    Station("Pump")->SetUpdateFile("node_update_changed.opc");
    EXPECT_EQ(strategy.Update("Pump"), KOB_BuildStrategy::kResultDone);
    EXPECT_EQ(iDevice.named, (Strings{"predelete Pump", "online", "new Pump"}));
    DTS_TagBase* new_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Pump.Pressure");
    ASSERT_NE(new_p, nullptr);
    // Comparing without regard to case would call this file up to date. The new spelling in the
    // tree shows that the change was seen and carried out.
    EXPECT_EQ(new_p->Name(), QString("PRESSURE"));
    EXPECT_EQ(item.Element(), new_p);
    // The properties went with the items.
    ASSERT_NE(new_p->Tag()->FindPropertyTag(100), nullptr);
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Pump.Running")->EnTag()->DDType(),
              DTS_EnTag::DD_INT);
}

TEST_F(SubscriberList, aControllerIsUpdatedFromItsUpdateFile)
{
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
    KOB_BuildStrategy strategy;
    strategy.Initialize(&gConfigManagerTask);
    Reset();
    EXPECT_EQ(strategy.Update("Plc"), KOB_BuildStrategy::kResultUpToDate);
    EXPECT_TRUE(iDevice.calls.empty());

    KOC_DataTreeGuard guard;
    DTS_TagBase* old_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Plc.Speed");
    ASSERT_NE(old_p, nullptr);
    // As with the rack and the passive node, the item is taken before the update and must end up
    // on the replacement tag.
    DTS_Item item(old_p);
    Station("Plc")->SetUpdateFile("plc_update_changed.txt");
    EXPECT_EQ(strategy.Update("Plc"), KOB_BuildStrategy::kResultDone);
    EXPECT_EQ(iDevice.named, (Strings{"predelete Plc", "online", "new Plc"}));
    DTS_TagBase* new_p = KOC_ConfigManagerTask::GetTagBaseByItemId("Plc.Speed");
    ASSERT_NE(new_p, nullptr);
    EXPECT_EQ(new_p->Name(), QString("SPEED"));
    EXPECT_EQ(item.Element(), new_p);
    // The property has to be present on the new tag too, although the update built that tag afresh
    // from the controller's list.
    ASSERT_NE(new_p->Tag()->FindPropertyTag(100), nullptr);
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Plc.Temperature")->Tag()->Value().vt, VT_I4);
}

} // namespace
