// The Quern4 module list: reading a rack's modules with their catalogue tags
// and properties, every error of a bad list, and writing the list back.
#include "Brand_Kit.h"
#include "DTS_EnControlTag.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Properties.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOB_TestFixture.h"
#include "KOC_Quern4Info.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const char* const kHeader = "FileType=Quern4\r\nTypeVersion=1.0\r\n";

// The rack "Rack1" (node 5) of the process's tree, its link the hook.
class Quern4List : public BuilderTest
{
protected:
    void SetUp() override
    {
        BuilderTest::SetUp();
        KOC_DataTreeGuard guard;
        // Node id 5 sets the numbering that the tests rely on: a module's pool index is node id *
        // 22 + slot, so slot 1 of this rack is pool 111. The empty file names give the rack no
        // list of its own to read, and it starts without modules.
        iRack_p = KOB_Subscriber::CreateSubscriber(Root(), "Rack1", 5, KOB_Builder::kFileTypeQuern4,
                                                   "", "", "", 0);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with a null rack or link.
        ASSERT_NE(iRack_p, nullptr);
        iLink_p = iRack_p->Link();
        Reset();
    }

    // Builds the list of `lines` (after the header) into the rack's link.
    bool Build(const std::string& lines, const char* name = "rack.txt")
    {
        // The path is kept exactly as the builder receives it, because reports quote it and At()
        // compares against it. At() therefore describes the latest Build and must be called after
        // it.
        iPath = WriteFile(name, kHeader + lines).toStdString();
        KOC_DataTreeGuard guard;
        KOB_Quern4 builder(iPath.c_str());
        return builder.Build(iLink_p, "");
    }

    // The module named `name` below the rack's link, or null.
    DTS_Quern4Module* Module(const char* name) const
    {
        // The cast of a null pointer gives null, so an unknown name and a node that is not a
        // Quern4 module look the same to the caller.
        return dynamic_cast<DTS_Quern4Module*>(iLink_p->FindByName(name));
    }

    // The start of an error report of line `line`.
    std::string At(int line, int cell) const
    {
        // Lines and cells count from 1: cell 1 is the slot, 2 the module type, 3 the name and 4
        // the property file. The caller appends the quoted text and the message.
        return "File: " + iPath + ",Line: " + std::to_string(line) + ", Cell: " +
               std::to_string(cell) + ", ";
    }

    // The rack and its link belong to the tree. The fixture only points at them and deletes
    // neither.
    DTS_Resource* iRack_p = nullptr;
    DTS_KKLink* iLink_p = nullptr;
    std::string iPath;
};

TEST_F(Quern4List, aListBuildsOneModulePerLineInItsSlot)
{
    // A list with a header and no lines is a success with nothing built, not an error.
    EXPECT_TRUE(Build(""));
    EXPECT_EQ(iLink_p->Count(), 0u);

    // Six lines give four modules, since the blank line and the one with only commas make none.
    // The slots come as 5, 7, 9, 4, so a list need not be in slot order.
    ASSERT_TRUE(Build("\r\n"
                      " , , , \r\n"                        // four empty fields: skipped
                      "5,70520\r\n"                        // no name: "%02d_%s"
                      "7x,70510,Inputs\r\n"                // a leading number counts
                      " 9 , 70710 , Limits , \r\n"         // fields are trimmed
                      "4,70530,Out,,extra,more\r\n"));     // extra fields are not read
    EXPECT_TRUE(Lines().empty());
    struct Row {
        const char* name;
        uint32_t slot;
        const char* type;
    };
    const Row rows[] = {{"05_70520", 5, "70520"}, {"Inputs", 7, "70510"},
                        {"Limits", 9, "70710"}, {"Out", 4, "70530"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DTS_Quern4Module* module_p = Module(row.name);
        ASSERT_NE(module_p, nullptr);
        EXPECT_EQ(module_p->Slot(), row.slot);
        EXPECT_EQ(module_p->RemotePoolID(), row.slot);
        EXPECT_EQ(module_p->ModuleType(), QString(row.type));
        // Slots end at 21, below the factor 22, so the pools of neighbouring nodes cannot collide:
        // node 5 uses 111 to 131 and node 6 starts numbering at 132. Here "Limits" gets 119 and
        // "Out" gets 114.
        EXPECT_EQ(module_p->Index(), 5u * 22 + row.slot);
        // The root's pool table must lead to the very object found by name below the link, not to
        // a second one.
        EXPECT_EQ(Root()->FindPool(5 * 22 + row.slot), module_p);
    }
    EXPECT_EQ(iLink_p->Count(), 4u);
}

// Every error of a list: one Error line with the line, cell and text, and
// the rack left empty, modules of earlier lines included.
TEST_F(Quern4List, aBadLineIsReportedOnceAndLeavesTheRackEmpty)
{
    // Both long texts check that a cell is quoted in full in the report, and 3000 digits also
    // exceed every integer type the number could be read into.
    const std::string longText(3000, '9');
    const std::string longType(3000, 'A');
    struct Row {
        std::string lines;
        int line;
        int cell;
        std::string text;
        const char* message;
    };
    // Fields are checked from the left: ",,Name" lacks slot and type, yet only the slot is
    // reported. 0 and 22 lie just outside the range, and 4294967297 is 2^32 + 1, which would pass
    // as slot 1 if it were cut to 32 bits. Names clash regardless of letter case, and also with a
    // generated name, as "01_70510" does with the unnamed module in slot 1.
    const Row rows[] = {
        {",70510,Name\r\n", 3, 1, "", "Missing slot number."},
        {",,Name\r\n", 3, 1, "", "Missing slot number."},
        {"0,70510\r\n", 3, 1, "0", "Invalid slot number, use 1-21."},
        {"22,70510\r\n", 3, 1, "22", "Invalid slot number, use 1-21."},
        {"-1,70510\r\n", 3, 1, "-1", "Invalid slot number, use 1-21."},
        {"x,70510\r\n", 3, 1, "x", "Invalid slot number, use 1-21."},
        {"99999999999,70510\r\n", 3, 1, "99999999999", "Invalid slot number, use 1-21."},
        {"4294967297,70510\r\n", 3, 1, "4294967297", "Invalid slot number, use 1-21."},
        {longText + ",70510\r\n", 3, 1, longText, "Invalid slot number, use 1-21."},
        {"3\r\n", 3, 2, "", "Missing Quern 4 module type."},
        {"3,,Name\r\n", 3, 2, "", "Missing Quern 4 module type."},
        {"1,70510\r\n4,70510\r\n4,70520\r\n", 5, 1, "4", "Slot number not unique."},
        {"1,70510,Inputs\r\n2,70520,INPUTS\r\n", 4, 3, "INPUTS", "Name not unique."},
        {"1,70510\r\n2,70520,01_70510\r\n", 4, 3, "01_70510", "Name not unique."},
        {"5,70999\r\n", 3, 2, "70999", "Quern 4 module type invalid."},
        {"5,70510,Name\r\n6," + longType + "\r\n", 4, 2, longType, "Quern 4 module type invalid."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines.substr(0, 40));
        // All rows share one rack and one set of recorded lines, so the lines of the row before
        // must go first.
        Reset();
        EXPECT_FALSE(Build(row.lines));
        // The whole list of lines is compared, so a second report for the same bad line would fail
        // the test as well.
        EXPECT_EQ(Lines(), Strings{At(row.line, row.cell) + "\"" + row.text + "\"," + row.message});
        EXPECT_EQ(iLink_p->Count(), 0u);
        // Pool 111 belongs to slot 1, which several rows fill with a good line before the bad one.
        // A module removed from the link but still registered at the root would show up here.
        EXPECT_EQ(Root()->FindPool(5 * 22 + 1), nullptr);
    }
}

// A property list that does not build is reported and the module stays.
TEST_F(Quern4List, aModuleGetsItsPropertyListOrAFileError)
{
    // The list sets UNIT on z22. The checks below find that text as property 100 of the module's
    // child 41.
    const QString properties = WriteFile("inputs_prop.txt",
                                         "FileType=Properties\r\nTypeVersion=1.0\r\nz22,UNIT,mA\r\n");
    // This file is never written, while the next one exists but has the wrong file type. Both must
    // end in the same "File error" on cell 4.
    const QString missing = iDir.filePath("missing_prop.txt");
    const QString notProperties = WriteFile("other.txt", std::string(kHeader) + "1,70510\r\n");
    // The build succeeds although two of the three property lists fail, unlike an error in the
    // module line itself, which empties the rack.
    ASSERT_TRUE(Build("1,70510,Inputs," + properties.toStdString() + "\r\n" + //
                      "2,70510,Lost," + missing.toStdString() + "\r\n" +     //
                      "3,70510,Other," + notProperties.toStdString() + "\r\n"));
    const Strings lines = Lines();
    const std::string lost = At(4, 4) + "\"" + missing.toStdString() + "\",File error";
    const std::string other = At(5, 4) + "\"" + notProperties.toStdString() + "\",File error";
    // The two reports are searched for rather than compared as a whole list, so further lines from
    // reading the property files do not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), lost), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), other), lines.end());
    for (const char* name : {"Inputs", "Lost", "Other"}) {
        ASSERT_NE(Module(name), nullptr) << name;
    }
    EXPECT_EQ(Module("Inputs")->PropertyFile(), properties);
    DTS_Tag* tag_p = Module("Inputs")->Child(41)->Tag();
    ASSERT_NE(tag_p->FindPropertyTag(100), nullptr);
    EXPECT_EQ(TOM_String().FromVariant(tag_p->FindPropertyTag(100)->Value()), QString("mA"));
    // The same tag without a property list has no property 100, so the one found on "Inputs" came
    // from its file and not from the catalogue.
    EXPECT_EQ(Module("Lost")->Child(41)->Tag()->FindPropertyTag(100), nullptr);
}

// A module and its tags follow the catalogue record by record.
TEST_F(Quern4List, aModuleHasOneTagPerCatalogueRecord)
{
    ASSERT_TRUE(Build("9,70710\r\n"));
    DTS_Quern4Module* module_p = Module("09_70710");
    ASSERT_NE(module_p, nullptr);
    EXPECT_TRUE(module_p->IsVisibleByBrowser());
    EXPECT_EQ(module_p->ElementType(), 0x0400A01Cu);
    EXPECT_EQ(module_p->HelpContext(), QString(IDS_HELP_CONTEXT_MODULE_QUERN4));
    EXPECT_EQ(module_p->Index(), 5u * 22 + 9);
    EXPECT_EQ(module_p->Direction(), 0u);
    EXPECT_NE(module_p->Errors() & 0x20, 0u);

    // The expectations come from the catalogue itself, looked up by the type given in the list, so
    // the test follows the catalogue when records change.
    const KOC_Quern4Info info("70710");
    ASSERT_TRUE(info.IsValid());
    unsigned short iterator = info.GetTagIterator();
    int named = 0;
    int limits = 0;
    int currents = 0;
    uint32_t records = 0;
    // The iterator carries the position between calls, and a null record ends the loop.
    while (const KOC_Quern4Info::TagInfo* record_p = info.GetNextTag(iterator)) {
        ++records;
        const unsigned short id = record_p->id;
        const VARTYPE varType = record_p->varType;
        const std::string name = record_p->name;
        const unsigned char control = record_p->control;
        const ULONG mask = record_p->statusMask;
        const std::string description = record_p->description;
        SCOPED_TRACE(id);
        DTS_TagBase* node_p = module_p->Child(id);
        ASSERT_NE(node_p, nullptr);
        DTS_EnTag* tag_p = node_p->EnTag();
        ASSERT_NE(tag_p, nullptr);
        auto* controlTag_p = dynamic_cast<DTS_EnControlTag*>(tag_p);
        // A record with a control value other than 0 must give a control tag, and one with 0 must
        // not. The comparison fails on a mismatch in either direction.
        EXPECT_EQ(controlTag_p != nullptr, control != 0);
        if (controlTag_p != nullptr) {
            const VARIANT reference = record_p->DefaultValue();
            EXPECT_EQ(controlTag_p->ReferenceValue().vt, reference.vt);
            EXPECT_EQ(controlTag_p->ReferenceValue().lVal, reference.lVal);
            EXPECT_EQ(controlTag_p->ErrorCode(), mask);
        }
        char placeholder[16];
        // An id of 7 gives "@@@00007". The largest unsigned short has five digits, so the text
        // needs at most nine bytes with its terminator and fits the buffer.
        std::snprintf(placeholder, sizeof placeholder, "@@@%05d", id);
        EXPECT_EQ(tag_p->Name().toStdString(), name.empty() ? std::string(placeholder) : name);
        // A record without a name still takes its place under its id, but its tag is hidden from
        // browsing and, as checked below, has no property group.
        EXPECT_EQ(tag_p->IsVisibleByBrowser(), !name.empty());
        EXPECT_EQ(tag_p->AccessRights(), 1u);
        EXPECT_EQ(tag_p->RemoteDescrID(), id);
        EXPECT_EQ(tag_p->ElementType(), 0x1000B019u);
        EXPECT_EQ(tag_p->HelpContext(), QString(IDS_HELP_CONTEXT_VARIABLE_QUERN4));
        EXPECT_EQ(tag_p->Value().vt, varType);
        EXPECT_EQ(tag_p->Value().lVal, 0);
        EXPECT_EQ(tag_p->DDType(), varType == VT_I4 ? DTS_EnTag::DD_WORD : DTS_EnTag::DD_BOOL);
        if (name.empty()) {
            EXPECT_EQ(tag_p->PropertyGroup(), nullptr);
            continue;
        }
        ++named;
        for (uint32_t property : {1u, 2u, 3u, 4u, 5u, 6u, 101u}) {
            EXPECT_NE(tag_p->FindPropertyTag(property), nullptr) << property;
        }
        DTS_PropertyTag* text_p = tag_p->FindPropertyTag(101);
        ASSERT_NE(text_p, nullptr);
        EXPECT_EQ(text_p->Value().vt, VT_BSTR);
        EXPECT_EQ(TOM_String().FromVariant(text_p->Value()).toStdString(), description);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        const bool current = name.rfind("CurrentValue", 0) == 0;
        const bool limit = name.rfind("LimitValue", 0) == 0;
        currents += current ? 1 : 0;
        limits += limit ? 1 : 0;
        // The flag is the expected result, so property 5105 must exist on current values and be
        // absent from all other named tags. The limit properties below work the same way.
        EXPECT_EQ(tag_p->FindPropertyTag(5105) != nullptr, current);
        for (uint32_t property = 5100; property <= 5104; ++property) {
            EXPECT_EQ(tag_p->FindPropertyTag(property) != nullptr, limit) << property;
        }
    }
    // Records without a name count too, since each has a tag. The extra child is the property
    // container.
    EXPECT_EQ(module_p->Count(), records + 1); // and the property container
    EXPECT_EQ(currents, 2);
    EXPECT_EQ(limits, 4); // spelt "LimitValue" in the catalogue
    EXPECT_GT(named, 6);
}

// Save writes the modules in ascending slot with their property lists, and
// the written list builds the same rack again.
TEST_F(Quern4List, aSavedListBuildsTheSameRackAgain)
{
    {
        KOC_DataTreeGuard guard;
        KOB_Quern4 maker;
        // Slot 9 is added before slot 3, so the ascending order expected in the file must come
        // from Save and not from the order of adding.
        ASSERT_NE(maker.AddQuern4Module(iLink_p, 9, "70710", "", "Limits"), nullptr);
        // The empty name makes the module take the generated one, "03_70510", by which it is
        // looked up below.
        ASSERT_NE(maker.AddQuern4Module(iLink_p, 3, "70510", "", ""), nullptr);
        VARIANT unit;
        VariantInit(&unit);
        unit.vt = VT_BSTR;
        unit.bstrVal = TOM_String("mA").ToBSTR();
        ASSERT_TRUE(KOB_Properties::AddProperty(Module("03_70510")->Child(41)->Tag(), 100, unit,
                                                "", true));
        VariantClear(&unit);
        KOB_Quern4 saver(TOM_String(iDir.path() + "/"));
        ASSERT_TRUE(saver.Save(iRack_p));
    }
    EXPECT_EQ(iRack_p->DescriptionFile(), QString("Rack1.txt"));
    const std::string text = FileTest::ReadBytes(iDir.filePath("Rack1.txt"));
    EXPECT_NE(text.find(kHeader), std::string::npos) << text;
    // A property file is named after rack and module, as in "Rack1.Limits_prop.txt", which keeps
    // equally named modules of different racks apart in one folder.
    EXPECT_NE(text.find("3,70510,03_70510,Rack1.03_70510_prop.txt\r\n"
                        "9,70710,Limits,Rack1.Limits_prop.txt\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(QFile::exists(iDir.filePath("Rack1.03_70510_prop.txt")));

    // The same file read into a second rack; its relative property file
    // names are taken in the folder of the subscriber list, here the one
    // the rack list was saved to.
    KOB_Builder::SetListFolder(TOM_String(iDir.path()));
    KOC_DataTreeGuard guard;
    // Another node id lets both racks stand in the tree together: slot 3 is pool 113 in the first
    // and pool 135 in this one.
    DTS_Resource* copy_p = KOB_Subscriber::CreateSubscriber(Root(), "Rack2", 6,
                                                            KOB_Builder::kFileTypeQuern4, "", "",
                                                            "", 0);
    ASSERT_NE(copy_p, nullptr);
    // The builder is chosen by the file's own header, so this also checks that Save wrote a header
    // that is recognised as a Quern4 list.
    std::unique_ptr<KOB_Builder> builder(KOB_BuildStrategy::CreateBuilder(TOM_String(iDir.filePath("Rack1.txt"))));
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(builder->FileType(), 3u);
    Reset();
    ASSERT_TRUE(builder->Build(copy_p->Link(), ""));
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(copy_p->Link()->Count(), iLink_p->Count());
    for (const char* name : {"03_70510", "Limits"}) {
        SCOPED_TRACE(name);
        auto* original_p = Module(name);
        auto* rebuilt_p = dynamic_cast<DTS_Quern4Module*>(copy_p->Link()->FindByName(name));
        ASSERT_NE(rebuilt_p, nullptr);
        EXPECT_EQ(rebuilt_p->Slot(), original_p->Slot());
        EXPECT_EQ(rebuilt_p->ModuleType(), original_p->ModuleType());
        EXPECT_EQ(rebuilt_p->PropertyFile(), original_p->PropertyFile());
        // Equal counts, together with each original child being found by index, rule out both
        // missing and surplus tags.
        ASSERT_EQ(rebuilt_p->Count(), original_p->Count());
        for (const auto& [index, node_p] : original_p->Children()) {
            ASSERT_NE(rebuilt_p->Child(index), nullptr);
            EXPECT_EQ(rebuilt_p->Child(index)->Name(), node_p->Name());
        }
    }
    // The result of this cast is used unchecked because the loop above has already asserted that
    // this module exists with the right type.
    DTS_PropertyTag* unit_p = dynamic_cast<DTS_Quern4Module*>(copy_p->Link()->FindByName("03_70510"))
                                  ->Child(41)
                                  ->Tag()
                                  ->FindPropertyTag(100);
    ASSERT_NE(unit_p, nullptr);
    EXPECT_EQ(TOM_String().FromVariant(unit_p->Value()), QString("mA"));
}

} // namespace
