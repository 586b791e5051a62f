// The passive-node list: the node line, variables into the read and write
// pools, every error of a bad list, and writing the list back.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "KOB_PassiveNode.h"
#include "KOB_Subscriber.h"
#include "KOB_TestFixture.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const char* const kHeader = "FileType=Passive_Node\r\nTypeVersion=1.0\r\n";

// The passive node "Node5" (node 5) of the process's tree, its link the hook.
class PassiveNodeList : public BuilderTest
{
protected:
    // The node is created under the data tree guard, and a null node stops the set-up before
    // Link() is called on it. A fatal failure here also keeps GoogleTest from running the test
    // body.
    void SetUp() override
    {
        BuilderTest::SetUp();
        KOC_DataTreeGuard guard;
        iNode_p = KOB_Subscriber::CreateSubscriber(Root(), "Node5", 5,
                                                   KOB_Builder::kFileTypePassiveNode, "", "", "", 0);
        ASSERT_NE(iNode_p, nullptr);
        iLink_p = iNode_p->Link();
        Reset();
    }

    // Writes the list to node.opc, replacing the one before, and builds it below the node's link.
    // The path is kept because At() needs it for the expected messages. The result is that of the
    // builder: false for a refused list.
    bool Build(const std::string& lines)
    {
        iPath = WriteFile("node.opc", kHeader + lines).toStdString();
        KOC_DataTreeGuard guard;
        KOB_PassiveNode builder(iPath.c_str());
        return builder.Build(iLink_p, "");
    }

    // The start of a message as the builder logs it. Lines and cells count from 1, so a bad
    // address in the node line is At(3, 2).
    std::string At(int line, int cell) const
    {
        return "File: " + iPath + ",Line: " + std::to_string(line) + ", Cell: " +
               std::to_string(cell) + ", ";
    }

    // Pools are children of the link at node id * 22 + remote id: for node 5, 5 * 22 + 1 = 111 is
    // the read pool and 112 the write pool. The result is null when there is no such child or it
    // is not a DTS_EnPool.
    DTS_EnPool* Pool(uint32_t remoteId) const
    {
        return dynamic_cast<DTS_EnPool*>(iLink_p->Child(5 * 22 + remoteId));
    }

    DTS_Resource* iNode_p = nullptr;
    DTS_KKLink* iLink_p = nullptr;
    std::string iPath;
};

TEST_F(PassiveNodeList, variablesGoIntoThePoolOfTheirRight)
{
    // The list mixes what a reader must tolerate: a line of empty cells, rights in both letter
    // cases, and blanks around the cells of Setpoint.
    ASSERT_TRUE(Build("Node5,10.1.1.11\r\n"
                      ",,,\r\n"
                      "Flag,BOOL,3,r\r\n"
                      "Level,REAL,1,R\r\n"
                      "Setpoint, DINT , 1 ,W\r\n"
                      "Count,UINT,65535,w\r\n"));
    EXPECT_TRUE(Lines().empty());
    DTS_EnPool* read_p = Pool(1);
    DTS_EnPool* write_p = Pool(2);
    ASSERT_NE(read_p, nullptr);
    ASSERT_NE(write_p, nullptr);
    EXPECT_EQ(read_p->Name(), QString("Read"));
    EXPECT_EQ(write_p->Name(), QString("Write"));
    // The pools are hidden while their tags are visible, so a pool's name is no part of what a
    // browsing client sees.
    EXPECT_FALSE(read_p->IsVisibleByBrowser());
    EXPECT_EQ(read_p->Direction(), 0u);
    EXPECT_EQ(write_p->Direction(), 1u);
    EXPECT_EQ(write_p->RemotePoolID(), 2u);
    EXPECT_NE(read_p->Errors() & 0x20, 0u);
    // The whole tree finds the pool under the same number, 112, that it has as a child of the
    // link.
    EXPECT_EQ(Root()->FindPool(5 * 22 + 2), write_p);

    struct Row {
        DTS_EnPool* pool_p;
        uint32_t id;
        const char* name;
        VARTYPE valueType;
        uint8_t ddType;
        uint32_t rights;
    };
    // DINT and UINT both end up as VT_I4, so the DD type has to tell them apart. Id 1 occurs in
    // both pools because ids need to be unique within one pool only, and 65535 is the highest id
    // taken: 65536 is refused in the error test below.
    const Row rows[] = {
        {read_p, 1, "Level", VT_R4, DTS_EnTag::DD_REAL, 1},
        {read_p, 3, "Flag", VT_BOOL, DTS_EnTag::DD_BOOL, 1},
        {write_p, 1, "Setpoint", VT_I4, DTS_EnTag::DD_DINT, 2},
        {write_p, 65535, "Count", VT_I4, DTS_EnTag::DD_UINT, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both pointers are asserted in turn, since the checks below go through them.
        ASSERT_NE(row.pool_p->Child(row.id), nullptr);
        DTS_EnTag* tag_p = row.pool_p->Child(row.id)->EnTag();
        ASSERT_NE(tag_p, nullptr);
        EXPECT_EQ(tag_p->Name(), QString(row.name));
        EXPECT_TRUE(tag_p->IsVisibleByBrowser());
        EXPECT_EQ(tag_p->Value().vt, row.valueType);
        EXPECT_EQ(tag_p->DDType(), row.ddType);
        EXPECT_EQ(tag_p->AccessRights(), row.rights);
        EXPECT_EQ(tag_p->RemoteDescrID(), row.id);
        EXPECT_TRUE(tag_p->IsBigEndian());
        EXPECT_EQ(tag_p->ElementType(), 0xB000u);
        EXPECT_TRUE(tag_p->HelpContext().isEmpty());
        EXPECT_EQ(tag_p->PropertyGroup(), nullptr);
    }
    // The counts show that the line of empty cells made no tag in either pool.
    EXPECT_EQ(read_p->Count(), 2u);
    EXPECT_EQ(write_p->Count(), 2u);
}

TEST_F(PassiveNodeList, aHeaderAloneOrANodeLineAloneGivesTwoEmptyPools)
{
    // The empty text leaves just the two header lines, so the node line itself is optional.
    for (const char* lines : {"", "Node5,192.168.0.11\r\n"}) {
        // Build() takes a guard of its own while this one is held, so the guard must allow nesting
        // within one thread.
        KOC_DataTreeGuard guard;
        // The second round must not meet the pools of the first. begin() is read anew each time
        // because Remove() changes the children, and a child is taken out before it is deleted so
        // that the link keeps no pointer to it.
        while (iLink_p->Count() > 0) {
            DTS_TagBase* child_p = iLink_p->Children().begin()->second;
            iLink_p->Remove(child_p);
            delete child_p;
        }
        ASSERT_TRUE(Build(lines)) << lines;
        ASSERT_NE(Pool(1), nullptr);
        ASSERT_NE(Pool(2), nullptr);
        EXPECT_EQ(Pool(1)->Count() + Pool(2)->Count(), 0u);
    }
}

// Every error of a list: one line with its cell, and nothing added.
TEST_F(PassiveNodeList, aBadLineIsReportedAndNothingIsAdded)
{
    // The last number of the address follows from the node id: 2 * 5 + 1 = 11 on channel 1 and 2 *
    // 5 + 2 = 12 on channel 2. The addresses ending in 13 and 9 belong to nodes 6 and 4, hence the
    // ID mismatch.
    const std::string node = "Node5,192.168.0.11\r\n";
    // A number of 3000 digits fits no integer type; it has to be refused, and reported at its full
    // length.
    const std::string longText(3000, '1');
    struct Row {
        std::string lines;
        int line;
        int cell;
        std::string text;
        const char* message;
    };
    // Type names count in their exact case, so "bool" fails where "BOOL" passes. A missing cell is
    // reported like an empty one, with the cell number it would have had. For the repeated id, r
    // and R mean the same pool, so the second line is the bad one.
    const Row rows[] = {
        {"Node5,192.168.0.12\r\n", 3, 2, "192.168.0.12", "Channel 2 is not supported for passive nodes."},
        {"Node5,192.168.0.13\r\n", 3, 2, "192.168.0.13", "IP match not ID: 5"},
        {"Node5,192.168.0.9\r\n", 3, 2, "192.168.0.9", "IP match not ID: 5"},
        {"Node5,abc\r\n", 3, 2, "abc", "Ip is not valid"},
        {"Node5,255.255.255.255\r\n", 3, 2, "255.255.255.255", "Ip is not valid"},
        {"Node5\r\n", 3, 2, "", "Ip is not valid"},
        {node + "v,bool,1,r\r\n", 4, 2, "bool", "Data type not supported"},
        {node + "v,,1,r\r\n", 4, 2, "", "Data type not supported"},
        {node + "v,BOOL,12a,r\r\n", 4, 3, "12a", "Descriptor Id is invalid"},
        {node + "v,BOOL,x,r\r\n", 4, 3, "x", "Descriptor Id is invalid"},
        {node + "v,BOOL,-1,r\r\n", 4, 3, "-1", "Descriptor Id is invalid"},
        {node + "v,BOOL,65536,r\r\n", 4, 3, "65536", "Descriptor Id is invalid"},
        {node + "v,BOOL," + longText + ",r\r\n", 4, 3, longText, "Descriptor Id is invalid"},
        {node + "a,BOOL,1,r\r\nb,INT,1,R\r\n", 5, 3, "1", "Descriptor Id is invalid"},
        {node + "v,BOOL,1,x\r\n", 4, 4, "x", "Access rights invalid"},
        {node + "v,BOOL,1\r\n", 4, 4, "", "Access rights invalid"},
        {node + "a,BOOL,1,r\r\nv,BOOL,2,rw\r\n", 5, 4, "rw", "Access rights invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines.substr(0, 60));
        Reset();
        EXPECT_FALSE(Build(row.lines));
        // The whole log is compared, so a second message for the same list would fail the test
        // too.
        EXPECT_EQ(Lines(), Strings{At(row.line, row.cell) + "\"" + row.text + "\"," + row.message});
        // Not even the pools remain. In the rows with a good variable "a" before the bad one, "a"
        // is gone as well.
        EXPECT_EQ(iLink_p->Count(), 0u);
    }
}

// Names are not checked, so a list with a name twice is still taken; but
// the two variables answer to one item id (both pools are hidden), so the
// second is reported with its line and that of the first, letter case
// ignored as names compare, whichever pool either is in.
TEST_F(PassiveNodeList, aNameGivenTwiceIsReportedWithBothLinesAndTaken)
{
    ASSERT_TRUE(Build("Node5,10.1.1.11\r\n"
                      "Level,REAL,1,r\r\n"
                      "Flag,BOOL,2,r\r\n"
                      "LEVEL,REAL,1,w\r\n"
                      "Flag,BOOL,3,r\r\n"
                      "Other,BOOL,4,r\r\n"));
    const std::string message = "Variable name not unique, taken; its item id reaches the variable of line: ";
    EXPECT_EQ(Lines(), (Strings{At(6, 1) + "\"LEVEL\"," + message + "4",
                                At(7, 1) + "\"Flag\"," + message + "5"}));
    // All five variables are there: ids 1 to 4 to read and id 1 to write.
    EXPECT_EQ(Pool(1)->Count(), 4u);
    EXPECT_EQ(Pool(2)->Count(), 1u);
}

// Save writes the default channel-1 address of the node id, the read pool
// first; the written list builds the same tags again.
TEST_F(PassiveNodeList, aSavedListHoldsTheDefaultAddressAndBuildsTheSameTags)
{
    // Cmd stands between the two read variables, and the address is not the default one, so the
    // saved text has to differ from this list in both the order and the node line.
    ASSERT_TRUE(Build("Node5,10.1.1.11\r\nLevel,REAL,1,r\r\nCmd,WORD,4,w\r\nFlag,BYTE,2,r\r\n"));
    {
        KOC_DataTreeGuard guard;
        KOB_PassiveNode saver(TOM_String(iDir.path() + "/"));
        ASSERT_TRUE(saver.Save(iNode_p));
    }
    EXPECT_EQ(iNode_p->DescriptionFile(), QString("Node5.opc"));
    const std::string text = FileTest::ReadBytes(iDir.filePath("Node5.opc"));
    EXPECT_NE(text.find("FileType=Passive_Node\r\nTypeVersion=1.0\r\n"
                        "Node5,192.168.0.11\r\n"
                        "Level,REAL,1,r\r\nFlag,BYTE,2,r\r\nCmd,WORD,4,w\r\n"),
              std::string::npos)
        << text;

    KOC_DataTreeGuard guard;
    // The copy has node id 6, which gives its pools the numbers 6 * 22 + 1 = 133 and 134, clear of
    // the 111 and 112 of Node5.
    DTS_Resource* copy_p = KOB_Subscriber::CreateSubscriber(
        Root(), "Copy", 5 + 1, KOB_Builder::kFileTypePassiveNode, "", "", "", 0);
    ASSERT_NE(copy_p, nullptr);
    // Just the variable lines are reused. The node line must be a new one, because the address of
    // node 6 ends in 2 * 6 + 1 = 13 and the saved .11 would be refused for it.
    WriteFile("copy.opc", std::string(kHeader) + "Copy,192.168.0.13\r\n" +
                              text.substr(text.find("Level")));
    KOB_PassiveNode reader(TOM_String(iDir.filePath("copy.opc")));
    ASSERT_TRUE(reader.Build(copy_p->Link(), ""));
    for (uint32_t remote : {1u, 2u}) {
        auto* original_p = Pool(remote);
        auto* rebuilt_p = dynamic_cast<DTS_EnPool*>(copy_p->Link()->Child(6 * 22 + remote));
        ASSERT_NE(rebuilt_p, nullptr);
        ASSERT_EQ(rebuilt_p->Count(), original_p->Count());
        // With the counts equal, finding each index of the first pool in the second means that
        // both hold the same set of ids.
        for (const auto& [index, node_p] : original_p->Children()) {
            ASSERT_NE(rebuilt_p->Child(index), nullptr);
            EXPECT_EQ(rebuilt_p->Child(index)->Name(), node_p->Name());
            EXPECT_EQ(rebuilt_p->Child(index)->EnTag()->DDType(), node_p->EnTag()->DDType());
        }
    }
}

} // namespace
