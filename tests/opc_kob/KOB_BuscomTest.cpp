// The bus-communication variable list: descriptor numbering with
// placeholders, read, write and read/write variables, every error of a bad
// list, the three forms of one list, and writing it back.
#include "Brand_Kit.h"
#include "DTS_EnPool.h"
#include "DTS_EnRWTag.h"
#include "DTS_EnTag.h"
#include "KOB_Buscom.h"
#include "KOB_Subscriber.h"
#include "KOB_TestFixture.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const char* const kHeader = "FileType=BUSCOM\r\nTypeVersion=1.0\r\n";

// The controller "Plc" (node 5) of the process's tree, its link the hook.
class BuscomList : public BuilderTest
{
protected:
    void SetUp() override
    {
        BuilderTest::SetUp();
        KOC_DataTreeGuard guard;
        iPlc_p = KOB_Subscriber::CreateSubscriber(Root(), "Plc", 5, KOB_Builder::kFileTypeBuscom, "",
                                                  "", "", 0);
        ASSERT_NE(iPlc_p, nullptr);
        iLink_p = iPlc_p->Link();
        // Drops what making the station has recorded, so that Lines() in a test holds only the
        // reports of its own build.
        Reset();
    }

    // Builds the list `text` (a whole file) into `link_p`.
    bool BuildFile(const std::string& text, DTS_TagGroup* link_p, const char* name = "plc.txt")
    {
        // Set before the build because the builder's messages carry this path and At() repeats it.
        iPath = WriteFile(name, text).toStdString();
        KOC_DataTreeGuard guard;
        KOB_Buscom builder(iPath.c_str());
        return builder.Build(link_p, "");
    }
    bool Build(const std::string& lines) { return BuildFile(kHeader + lines, iLink_p); }

    // Cells are counted as in the exported table, not as in the comma-separated line: 1 name, 2
    // datatype, 4 read address, 6 write address. The read address is therefore cell 4 although it
    // is the third field of the line.
    std::string At(int line, int cell) const
    {
        return "File: " + iPath + ",Line: " + std::to_string(line) + ", Cell: " +
               std::to_string(cell) + ", ";
    }

    DTS_EnPool* Pool(uint32_t remoteId, DTS_TagGroup* link_p = nullptr) const
    {
        link_p = link_p != nullptr ? link_p : iLink_p;
        // The pool's index comes from the node: link 5 has its read pool at 5 * 22 + 1 = 111 and
        // its write pool at 112. The result is null when the link has no such child, and callers
        // that use it directly rely on a successful build.
        return dynamic_cast<DTS_EnPool*>(link_p->Child(link_p->Index() * 22 + remoteId));
    }

    // "<descriptor id> <name> <rights> <dd type>[ real]" of every tag of a pool.
    static Strings Descriptors(DTS_EnPool* pool_p)
    {
        Strings lines;
        for (const auto& [index, node_p] : pool_p->Children()) {
            DTS_EnTag* tag_p = node_p->EnTag();
            if (tag_p == nullptr) {
                continue; // the property container
            }
            // The rights tell the kinds apart: 0 is a placeholder, 1 read, 2 write, 3 read and
            // write. UINT and Real both show type 18, so only the suffix " real" separates them.
            lines.push_back(std::to_string(index) + " " + tag_p->Name().toStdString() + " " +
                            std::to_string(tag_p->AccessRights()) + " " +
                            std::to_string(tag_p->DDType()) + (tag_p->IsModbusReal() ? " real" : ""));
        }
        return lines;
    }

    DTS_Resource* iPlc_p = nullptr;
    DTS_KKLink* iLink_p = nullptr;
    std::string iPath;
};

// The example of the numbering: words keep their low addresses, the high
// words follow the last low word, the bits follow the words.
TEST_F(BuscomList, descriptorsAreNumberedWithPlaceholdersInTheGaps)
{
    // Traced: W0 keeps 0, and R2 takes 2 and 3 because a Real needs two descriptors. The low words
    // end at 4, so W4096 gets 4 + (4096 - 4096) = 4 and the words end at 5. B0 gets 5 + 0, the low
    // bits end at 6, and B4100 gets 6 + (4100 - 4096) = 10. The gaps 1 and 6 to 9 become
    // placeholders; 3 does not, being the second half of R2.
    ASSERT_TRUE(Build("W0,UINT,0,,\r\nR2,Real,2,,\r\nW4096,UINT,4096,,\r\n"
                      "B0,BOOL,0,,\r\nB4100,BOOL,4100,,\r\n"));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Descriptors(Pool(1)),
              (Strings{"0 W0 1 18", "1 @@@@@00001 0 18", "2 R2 1 18 real", "4 W4096 1 18",
                       "5 B0 1 1", "6 @@@@@00006 0 1", "7 @@@@@00007 0 1", "8 @@@@@00008 0 1",
                       "9 @@@@@00009 0 1", "10 B4100 1 1"}));
    EXPECT_TRUE(Descriptors(Pool(2)).empty());

    DTS_EnTag* real_p = Pool(1)->Child(2)->EnTag();
    EXPECT_TRUE(real_p->IsVisibleByBrowser());
    EXPECT_EQ(real_p->Value().vt, VT_R4);
    // The descriptor id and the bus address agree here only because low words keep their address.
    // B4100 below has descriptor 10 but address 4100.
    EXPECT_EQ(real_p->RemoteDescrID(), 2u);
    EXPECT_EQ(real_p->BuscomAddress(), 2u);
    EXPECT_EQ(real_p->ElementType(), 0x1000B019u);
    EXPECT_EQ(real_p->HelpContext(), QString(IDS_HELP_CONTEXT_VARIABLE_BUSCOM));
    EXPECT_EQ(real_p->Description(), QString("BUSCOM"));
    for (uint32_t property : {1u, 2u, 3u, 4u, 5u, 6u, 101u}) {
        EXPECT_NE(real_p->FindPropertyTag(property), nullptr) << property;
    }
    EXPECT_EQ(Pool(1)->Child(10)->EnTag()->BuscomAddress(), 4100u);
    // A placeholder only fills a number: it is hidden from the browser and has no property group,
    // yet its value already has a type, VT_BOOL among the bits and VT_I4 among the words.
    DTS_EnTag* placeholder_p = Pool(1)->Child(6)->EnTag();
    EXPECT_FALSE(placeholder_p->IsVisibleByBrowser());
    EXPECT_EQ(placeholder_p->Value().vt, VT_BOOL);
    EXPECT_EQ(placeholder_p->PropertyGroup(), nullptr);
    EXPECT_EQ(Pool(1)->Child(1)->EnTag()->Value().vt, VT_I4);

    EXPECT_FALSE(Pool(1)->IsVisibleByBrowser());
    EXPECT_EQ(Pool(1)->Name(), QString("Read"));
    EXPECT_EQ(Pool(2)->Name(), QString("Write"));
    EXPECT_EQ(Pool(2)->Direction(), 1u);
    EXPECT_NE(Pool(2)->Errors() & 0x20, 0u);
    // The root finds the pool by the same number that Pool() computes, so a build must also bring
    // the root's lookup up to date.
    EXPECT_EQ(Root()->FindPool(5 * 22 + 1), Pool(1));
}

TEST_F(BuscomList, readWriteAndReadWriteVariablesGoIntoTheirPools)
{
    // The write words are Same at 4, RW at 7 and Half at 9, so they end at 10 and the bit Wo gets
    // 10 + 9 = 19, with 10 to 18 filled by bit placeholders. Among the read words, Word takes 5
    // and 6, directly before RW at 7.
    ASSERT_TRUE(Build("RW,UINT,7,7,\r\n"
                      "Wo,bool,,9,\r\n"
                      "Half,UINT,x,9,\r\n"          // the read address is refused, the write taken
                      "Same,UINT,3,,\r\nSame,UINT,,4,\r\n" // one name in each pool
                      "Bit,BOOL,5,,\r\nWord,real,5,,\r\n"   // two address spaces
                      "Event,UINT,,,E1\r\n"         // no address, an event: skipped
                      "R10,Real,10,,\r\nU12,UINT,12,,\r\n"));
    EXPECT_EQ(Lines(), Strings{At(5, 4) + "\"x\",Invalid address, use one of 0-2047 or 4096-8191."});
    // A read/write variable is two linked tags: the one in the read pool has rights 3 and is the
    // one a browser shows, while the hidden half in the write pool has rights 2 and holds the
    // write descriptor.
    auto* rw_p = dynamic_cast<DTS_EnRWTag*>(Pool(1)->Child(7));
    ASSERT_NE(rw_p, nullptr);
    EXPECT_TRUE(rw_p->IsVisibleByBrowser());
    EXPECT_EQ(rw_p->AccessRights(), 3u);
    auto* writeHalf_p = dynamic_cast<DTS_EnRWWriteTag*>(Pool(2)->Child(7));
    ASSERT_NE(writeHalf_p, nullptr);
    EXPECT_EQ(rw_p->WriteTag(), writeHalf_p);
    EXPECT_FALSE(writeHalf_p->IsVisibleByBrowser());
    EXPECT_EQ(writeHalf_p->AccessRights(), 2u);
    EXPECT_EQ(Descriptors(Pool(2)),
              (Strings{"0 @@@@@00000 0 18", "1 @@@@@00001 0 18", "2 @@@@@00002 0 18",
                       "3 @@@@@00003 0 18", "4 Same 2 18", "5 @@@@@00005 0 18", "6 @@@@@00006 0 18",
                       "7 RW 2 18", "8 @@@@@00008 0 18", "9 Half 2 18", "10 @@@@@00010 0 1",
                       "11 @@@@@00011 0 1", "12 @@@@@00012 0 1", "13 @@@@@00013 0 1",
                       "14 @@@@@00014 0 1", "15 @@@@@00015 0 1", "16 @@@@@00016 0 1",
                       "17 @@@@@00017 0 1", "18 @@@@@00018 0 1", "19 Wo 2 1"}));
    // A Real takes two descriptors: the UINT at 12 follows it directly.
    EXPECT_EQ(Pool(1)->Child(10)->Name(), QString("R10"));
    EXPECT_EQ(Pool(1)->Child(12)->Name(), QString("U12"));
    // The second half of a Real gets neither a tag nor a placeholder, so the index is simply
    // absent.
    EXPECT_EQ(Pool(1)->Child(11), nullptr);
    ASSERT_NE(Pool(1)->Child(13 + 5), nullptr); // after the words, which end at 13
    EXPECT_EQ(Pool(1)->Child(13 + 5)->Name(), QString("Bit"));
}

TEST_F(BuscomList, anEmptyListBuildsTwoEmptyPools)
{
    ASSERT_TRUE(Build(""));
    ASSERT_NE(Pool(1), nullptr);
    ASSERT_NE(Pool(2), nullptr);
    EXPECT_EQ(Pool(1)->Count() + Pool(2)->Count(), 0u);
}

// Every error of a list: its lines, and nothing added; what was made
// before the error is destroyed with the pools.
TEST_F(BuscomList, aBadLineIsReportedAndNothingIsAdded)
{
    // Far longer than a usual cell, to show that the message repeats the text uncut.
    const std::string longType(3000, 'T');
    const std::string invalid = "Invalid address, use one of 0-2047 or 4096-8191.";
    struct Row {
        std::string lines;
        Strings expected; // "<line>,<cell>,<text>,<message>" as the report has it
    };
    auto at = [this](int line, int cell, const std::string& text, const std::string& message) {
        return At(line, cell) + "\"" + text + "\"," + message;
    };
    // The rows below build their expected lines at once, before the first BuildFile has set iPath,
    // so the path must be known here and match the file name that Build uses.
    iPath = iDir.filePath("plc.txt").toStdString();
    // For an address pair the quoted text is both fields joined by a comma, so "2048," means a
    // read address of 2048 and no write address. In the two key order rows the pool already holds
    // 3 (b) and 5 (a): a new b at 5 meets b at 3 first, which is a name clash, while a new a at 3
    // meets the address 3 first. Overlaps caused by a Real are reported without line or cell and
    // name the variable at the higher address: a Real at 6 also takes 7, so w at 7 is named
    // although it comes first in the list.
    const Row rows[] = {
        {",UINT,1,,\r\n", {at(3, 1, "", "Missing variable name.")}},
        {"a.b,UINT,1,,\r\n", {at(3, 1, "a.b", "Variable name has a dot '.'.")}},
        {"v,,1,,\r\n", {at(3, 2, "", "Missing datatype.")}},
        {"v,INT,1,,\r\n", {at(3, 2, "INT", "Invalid datatype, use BOOL, UINT or Real.")}},
        {"v," + longType + ",1,,\r\n",
         {at(3, 2, longType, "Invalid datatype, use BOOL, UINT or Real.")}},
        {"v,UINT,7,8,\r\n", {at(3, 6, "7,8", "Read and write address are different.")}},
        {"v,UINT,,,\r\n", {at(3, 4, ",", "Missing any address.")}},
        {"v,UINT,x,y,\r\n",
         {at(3, 6, "y", invalid), at(3, 4, "x", invalid), at(3, 4, "x,y", "Missing any address.")}},
        {"v,UINT,2048,,\r\n", {at(3, 4, "2048", invalid), at(3, 4, "2048,", "Missing any address.")}},
        {"v,UINT,-1,,\r\n", {at(3, 4, "-1", invalid), at(3, 4, "-1,", "Missing any address.")}},
        {"v,UINT,99999999999,,\r\n",
         {at(3, 4, "99999999999", invalid), at(3, 4, "99999999999,", "Missing any address.")}},
        {"a,UINT,5,,\r\nb,UINT,5,,\r\n", {at(4, 4, "5", "Address not unique.")}},
        {"a,BOOL,,4100,\r\nb,bool,,4100,\r\n", {at(4, 6, "4100", "Address not unique.")}},
        {"a,UINT,5,,\r\na,UINT,6,,\r\n", {at(4, 4, "a", "Variable name not unique.")}},
        // The entry first in key order decides between the two messages.
        {"a,UINT,5,,\r\nb,UINT,3,,\r\nb,UINT,5,,\r\n", {at(5, 4, "b", "Variable name not unique.")}},
        {"b,UINT,3,,\r\na,UINT,5,,\r\na,UINT,3,,\r\n", {at(5, 4, "3", "Address not unique.")}},
        {"rw,UINT,7,7,\r\nrw2,UINT,8,8,\r\nbad,INT,1,,\r\n",
         {at(5, 2, "INT", "Invalid datatype, use BOOL, UINT or Real.")}},
        {"r,Real,10,,\r\nu,UINT,11,,\r\n", {iPath + ": BUSCOM address conflict: u"}},
        {"rw,UINT,7,7,\r\nr,Real,10,,\r\nu,UINT,11,,\r\n", {iPath + ": BUSCOM address conflict: u"}},
        {"w,UINT,,7,\r\nrw,Real,6,6,\r\n", {iPath + ": BUSCOM address conflict: w"}},
    };
    for (const Row& row : rows) {
        // Cut to 60 characters because one row holds a datatype of 3000.
        SCOPED_TRACE(row.lines.substr(0, 60));
        Reset();
        EXPECT_FALSE(Build(row.lines));
        EXPECT_EQ(Lines(), row.expected);
        // The rows share one link, so a failed build must leave it without pools, including after
        // rows whose first lines were good.
        EXPECT_EQ(iLink_p->Count(), 0u);
    }
}

// One list as the comma-separated form, and as the table the programming
// tool exports with English or German titles: the same pools.
TEST_F(BuscomList, theThreeFormsOfAListBuildTheSameTree)
{
    const std::string csv = std::string(kHeader) +
                            "Motor_On,BOOL,100,100,E1\r\nSpeed,UINT,102,,\r\n"
                            "Level,Real,,4096,\r\nAlarm,BOOL,,4100,\r\n";
    // In the tables the column position carries the meaning. The X of Level and Alarm stands under
    // Write, or Import in the German form, which matches the empty read field of the
    // comma-separated line. The forms also differ in line ends and in the blank line before the
    // titles.
    const std::string english =
        "Resource documentation\r\n"
        "RES docu generated 10/24/2008\r\n"
        "\r\n"
        "Variable   Data type  Read  Address  Write  Address  Event\r\n"
        "Motor_On   BOOL       X     100      X      100      E1\r\n"
        "Speed      UINT       X     102\r\n"
        "Level      Real                      X      4096\r\n"
        "Alarm      BOOL                      X      4100\r\n";
    const std::string german =
        "Ressourcendokumentation\n"
        "RES-Doku generiert 24.10.2008\n"
        "Variable   Datentyp   Export Adresse Import Adresse  Ereignis\n"
        "Motor_On   BOOL       X      100     X      100      E1\n"
        "Speed      UINT       X      102\n"
        "Level      Real                      X      4096\n"
        "Alarm      BOOL                      X      4100\n";
    std::vector<Strings> trees;
    uint32_t nodeId = 10;
    // Every form gets a station of its own with a new node id, because pool numbers derive from
    // the node. The guard is held while BuildFile takes it again, so it must allow nesting in one
    // thread.
    for (const std::string* text : {&csv, &english, &german}) {
        KOC_DataTreeGuard guard;
        DTS_Resource* plc_p = KOB_Subscriber::CreateSubscriber(
            Root(), "Plc" + TOM_String(nodeId), nodeId, KOB_Builder::kFileTypeBuscom, "", "", "", 0);
        ASSERT_TRUE(BuildFile(*text, plc_p->Link(), "form.txt"));
        Strings tree = Descriptors(Pool(1, plc_p->Link()));
        for (const std::string& line : Descriptors(Pool(2, plc_p->Link()))) {
            // The prefix keeps the write descriptors distinct from the read ones in the joined
            // list.
            tree.push_back("w " + line);
        }
        trees.push_back(tree);
        ++nodeId;
    }
    EXPECT_TRUE(Lines().empty());
    // Three empty trees would also be equal, so the comparison needs this check first.
    ASSERT_FALSE(trees[0].empty());
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(trees[2], trees[0]);
}

// Save writes the read and read/write variables, then the write-only ones,
// without placeholders and write halves; the written list builds the same.
TEST_F(BuscomList, aSavedListBuildsTheSamePools)
{
    ASSERT_TRUE(Build("Wo,UINT,,9,\r\nRW,Real,7,7,\r\nRo,BOOL,4100,,\r\nW2,UINT,,4096,\r\n"));
    {
        KOC_DataTreeGuard guard;
        // For saving, the builder is given a folder ending in a slash. Save adds the station's
        // name to form Plc.txt and records that name as the station's description file.
        KOB_Buscom saver(TOM_String(iDir.path() + "/"));
        ASSERT_TRUE(saver.Save(iPlc_p));
    }
    EXPECT_EQ(iPlc_p->DescriptionFile(), QString("Plc.txt"));
    const std::string text = FileTest::ReadBytes(iDir.filePath("Plc.txt"));
    // The order follows the descriptors, not the original list: RW is a word and comes before the
    // bit Ro, then Wo at 9 before W2 at 4096. RW appears once, with both addresses, because its
    // write half is left out.
    EXPECT_NE(text.find("FileType=BUSCOM\r\nTypeVersion=1.0\r\n"
                        "RW,Real,7,7,\r\nRo,BOOL,4100,,\r\nWo,UINT,,9,\r\nW2,UINT,,4096,\r\n"),
              std::string::npos)
        << text;
    const Strings read = Descriptors(Pool(1));
    const Strings written = Descriptors(Pool(2));
    KOC_DataTreeGuard guard;
    // Node 6 keeps the copy's pools apart from those of node 5, so both trees exist while they are
    // compared.
    DTS_Resource* copy_p = KOB_Subscriber::CreateSubscriber(Root(), "Copy", 6,
                                                            KOB_Builder::kFileTypeBuscom, "", "", "", 0);
    ASSERT_TRUE(BuildFile(text, copy_p->Link(), "copy.txt"));
    EXPECT_EQ(Descriptors(Pool(1, copy_p->Link())), read);
    EXPECT_EQ(Descriptors(Pool(2, copy_p->Link())), written);
}

} // namespace
