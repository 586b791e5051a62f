// The configuration report through a recording print target: the header,
// the selected tables in order, their headings, stretch and rows, an empty
// configuration, and a cancelled set-up.
#include "Brand_Kit.h"
#include "DTS_PropertyTag.h"
#include "KOA_RegistryInterface.h"
#include "KOB_Printer.h"
#include "KOB_Properties.h"
#include "KOB_TestFixture.h"
#include "../support/LP_RecordingTarget.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Runs print requests against the running configuration and looks at what an LP_RecordingTarget
// took down: set-ups, prints, header and tables. A table is kept as text lines with cells split by
// "|", and its stretch as one number per column. The log of the fixture shows how a request began
// and ended.
class Report : public RunningConfiguration
{
protected:
    // The clock is fixed so that the date in the header can be compared as text. The automatic
    // configuration setting is remembered because one test switches it, and it lives in a
    // process-wide registry object that outlasts the test.
    void SetUp() override
    {
        RunningConfiguration::SetUp();
        WB_SetLocalTimeSource(&FileTest::FixedClock);
        iAutoConfig = KOA_RegistryInterface::Instance().AutoConfig();
    }
    // Both process-wide settings are put back before the base class takes the configuration down,
    // so that no later test sees them.
    void TearDown() override
    {
        KOA_RegistryInterface::Instance().SetAutoConfig(iAutoConfig);
        WB_SetLocalTimeSource(nullptr);
        RunningConfiguration::TearDown();
    }

    // The titles of the report, one per title section.
    static Strings Titles(const LP_RecordingTarget& target)
    {
        Strings titles;
        // A section is recorded as two tables, the title at an even index and its contents at the
        // odd one after it. The step of 2 therefore visits the titles alone.
        for (size_t i = 0; i < target.tables.size(); i += 2) {
            titles.push_back(target.tables[i].lines.front());
        }
        return titles;
    }

    bool iAutoConfig = true;
};

TEST_F(Report, aPrintRequestPrintsTheChosenTablesInOrderUnderTheHeader)
{
    // The target is not handed to the printer, so it has to exist before the request is made. Its
    // first argument says whether the set-up is accepted, the second whether the print succeeds.
    LP_RecordingTarget target(true);
    // The four flags choose subscribers, modules, variables and properties, in the order of the
    // report. With the second one false, the modules title is missing below.
    ASSERT_TRUE(KOB_Printer::PrintRequest(true, false, true, true));
    EXPECT_EQ(target.prints, 1);
    EXPECT_EQ(target.header, std::string(Brand_Kit::ProductName()) + " Configuration\n" +
                                 "Subscriber list file: " +
                                 KOA_RegistryInterface::Instance().Cfgfile().toStdString() +
                                 "\n10/24/2008 14:03:07.415");
    EXPECT_EQ(Titles(target), (Strings{"Subscribers:|||||", "Variables|||||", "Properties|||||"}));
    Strings lines;
    for (const auto& line : iLog.Lines()) {
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (Strings{"Start printing.", "Printed."}));
}

TEST_F(Report, aCancelledSetUpPrintsAndLogsNothing)
{
    LP_RecordingTarget target(false);
    EXPECT_FALSE(KOB_Printer::PrintRequest(true, true, true, true));
    EXPECT_EQ(target.setups, 1);
    EXPECT_EQ(target.prints, 0);
    // "Start printing." is logged after the set-up is accepted, so a cancelled one leaves the log
    // empty.
    EXPECT_TRUE(iLog.Lines().empty());
}

TEST_F(Report, aPrintThatFailsIsLoggedAndAnsweredFalse)
{
    LP_RecordingTarget target(true, false);
    EXPECT_FALSE(KOB_Printer::PrintRequest(true, false, false, false));
    EXPECT_EQ(target.prints, 1);
    Strings lines;
    for (const auto& line : iLog.Lines()) {
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (Strings{"Start printing.", "Printing failed."}));
    // The size is asserted first because the next line reads the second entry.
    ASSERT_EQ(iLog.Lines().size(), 2u);
    EXPECT_EQ(iLog.Lines()[1].category, KO_LogCategory::Error);
}

// Four subscriber columns with the automatic configuration, three without.
TEST_F(Report, theSubscriberColumnsFollowTheAutomaticConfiguration)
{
    struct Row {
        bool autoConfig;
        const char* heading;
        const char* rack;
        std::vector<int> stretch;
    };
    // Rows are padded to six cells, which takes five bars. The stretch marks the columns with long
    // texts: name, description file and property file, or name and IP addresses.
    const Row rows[] = {
        {true, "Name|Node Id|Description file|Property file||", "Rack1|5|||", {1, 0, 1, 1, 0, 0}},
        {false, "Name|Node Id|IP Addresses|||", "Rack1|5|192.168.0.11 , 192.168.0.12|||",
         {1, 0, 1, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        KOA_RegistryInterface::Instance().SetAutoConfig(row.autoConfig);
        // A new target for each row starts with no tables, so index 1 is the subscriber table of
        // this request.
        LP_RecordingTarget target(true);
        ASSERT_TRUE(KOB_Printer::PrintRequest(true, false, false, false));
        ASSERT_EQ(target.tables.size(), 2u);
        const LP_RecordingTarget::Table& table = target.tables[1];
        ASSERT_GE(table.lines.size(), 3u);
        EXPECT_EQ(table.lines[0], row.heading);
        // The automatic row in the list above has four bars; the one added here makes the five of
        // a full row.
        EXPECT_EQ(table.lines[1], std::string(row.rack) + (row.autoConfig ? "|" : ""));
        EXPECT_EQ(table.lines[2].substr(0, 9), "Panel|107");
        EXPECT_EQ(table.stretch, row.stretch);
    }
}

TEST_F(Report, modulesVariablesAndPropertiesShowTheirTexts)
{
    {
        KOC_DataTreeGuard guard;
        VARIANT unit;
        VariantInit(&unit);
        unit.vt = VT_BSTR;
        unit.bstrVal = TOM_String("mA").ToBSTR();
        ASSERT_TRUE(KOB_Properties::AddProperty(iTag_p, 100, unit, "Unit of z22", true));
        // The caller still owns the text after AddProperty and has to free it.
        VariantClear(&unit);
    }
    LP_RecordingTarget target(true);
    ASSERT_TRUE(KOB_Printer::PrintRequest(false, true, true, true));
    // Three sections of two tables each: modules at 1, variables at 3 and properties at 5.
    ASSERT_EQ(target.tables.size(), 6u);
    const auto& modules = target.tables[1];
    EXPECT_EQ(modules.lines[0], "Name|Type|Slot|Property file||");
    EXPECT_EQ(modules.lines[1], "Rack1.03_70510|70510|3|||");
    EXPECT_EQ(modules.stretch, (std::vector<int>{1, 0, 0, 1, 0, 0}));

    const auto& variables = target.tables[3];
    EXPECT_EQ(variables.lines[0], "Name|Data typ|Rights|Description||");
    const std::string z22 = "Rack1.03_70510.z22|";
    bool found = false;
    for (const std::string& line : variables.lines) {
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        found = found || line.rfind(z22, 0) == 0;
    }
    EXPECT_TRUE(found);

    const auto& properties = target.tables[5];
    EXPECT_EQ(properties.lines[0], "Variable|Property|Value|Description|Data type|PID");
    EXPECT_EQ(properties.stretch, (std::vector<int>{1, 0, 1, 1, 0, 0}));
    std::string unitLine;
    std::string cdtLine;
    for (const std::string& line : properties.lines) {
        if (line.rfind(z22 + "UNIT|", 0) == 0) {
            unitLine = line;
        }
        if (line.rfind(z22 + "CDT|", 0) == 0) {
            cdtLine = line;
        }
    }
    // Compares up to the description: 5 characters for "UNIT|" and 15 for "mA|Unit of z22|". Had
    // no line been found, the empty text would fail here without an exception.
    EXPECT_EQ(unitLine.substr(0, z22.size() + 5 + 15), z22 + "UNIT|mA|Unit of z22|");
    // A property with a dynamic value shows the word "dynamic" in the value column.
    EXPECT_EQ(cdtLine.substr(0, z22.size() + 4 + 8), z22 + "CDT|dynamic|");
}

TEST_F(Report, anEmptyConfigurationGivesTitlesAndHeadingsOnly)
{
    // Closing the configuration first leaves all four sections without rows, yet each still prints
    // its title and headings.
    KOB_BuildStrategy::Close();
    LP_RecordingTarget target(true);
    ASSERT_TRUE(KOB_Printer::PrintRequest(true, true, true, true));
    ASSERT_EQ(target.tables.size(), 8u);
    for (size_t i = 1; i < target.tables.size(); i += 2) {
        ASSERT_EQ(target.tables[i].lines.size(), 2u) << i; // the headings, and the open line
        EXPECT_EQ(target.tables[i].lines[1], "|||||");
    }
}

} // namespace
