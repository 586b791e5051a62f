// The OPC property table and the display texts of quality, type and rights.
#include "IP_OpcInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the table of OPC properties and the functions that turn quality, data type and access
// rights into display text. The suite builds the table once, ahead of its first test, and the
// tests then share it and just read it. Table tests place an iterator with FindProperty, step on
// with NextProperty and read the row it stands on. The text tests run lists of inputs through one
// function each, including inputs that have no text or no match.
class IP_OpcInfoTest : public testing::Test {
protected:
    static void SetUpTestSuite() { IP_OpcInfo::BuildPropertyTable(); }
};

TEST_F(IP_OpcInfoTest, theTableHoldsThirtySevenPropertiesInAscendingId)
{
    const std::vector<uint32_t> expected = {1,    2,    3,    4,    5,    6,    100,  101,  102,  103,
                                            104,  105,  106,  107,  108,  200,  201,  202,  203,  204,
                                            205,  206,  207,  5100, 5101, 5102, 5103, 5104, 5105, 5201,
                                            5202, 5300, 5301, 5302, 5400, 5401, 5402};
    std::vector<uint32_t> ids;
    std::vector<uint32_t> writable;
    IP_OpcInfo::PropertyIterator it{};
    // No row has id 0, yet it places the iterator on the first row, id 1. That row has to be read
    // before the first step, hence the do-while: calling NextProperty first would miss id 1.
    ASSERT_TRUE(IP_OpcInfo::FindProperty(it, 0));
    do {
        ids.push_back(IP_OpcInfo::PropertyId(it));
        // A row has rights 3, read and write, or 1, read; a row with another value fails in the
        // else branch.
        if (IP_OpcInfo::PropertyRights(it) == 3) {
            writable.push_back(IP_OpcInfo::PropertyId(it));
        } else {
            EXPECT_EQ(IP_OpcInfo::PropertyRights(it), 1u);
        }
    } while (IP_OpcInfo::NextProperty(it));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(writable, (std::vector<uint32_t>{5300, 5301, 5302}));
}

TEST_F(IP_OpcInfoTest, rowsCarryNameTypeDescriptionAndDynamicFlag)
{
    struct Row {
        uint32_t id;
        const char* name;
        VARTYPE type;
        const char* description;
        uint8_t dynamic;
    };
    for (const Row& row : std::vector<Row>{
             {1, "CDT", VT_I2, "Item Cannonical Data Type", 1},
             {2, "VALUE", VT_EMPTY, "Item Value", 1},
             {4, "TIME", VT_DATE, "Item Timestamp", 1},
             {6, "SCANRATE", VT_R4, "Server Scan Rate", 1},
             {100, "UNIT", VT_BSTR, "EU Units", 0},
             {102, "HIEU", VT_R8, "High EU", 0},
             {108, "TIMEZONE", VT_I4, "Item Timezone", 0},
             {203, "BLINK", VT_BOOL, "Current Blink", 0},
             {207, "AVI", VT_BSTR, "AVI File", 0},
             {5100, "KOVA_CHANNEL_IN_USE", VT_BOOL, "Channel in use", 1},
             {5103, "KOVA_LIMIT_VALUE", VT_I4, "Limitvalue in per mille", 1},
             {5202, "KOVA_CONNECTION_STATE_TEXT", VT_BSTR, "Text for Connection state of item.", 1},
             {5302, "AS_TIME", VT_BSTR, "Time in ms", 1},
             {5400, "LOPROCESS", VT_R8, "Process Low Value", 0},
             {5402, "PROCESS_VALUE", VT_EMPTY, "Process Original Value", 1},
         }) {
        IP_OpcInfo::PropertyIterator it{};
        ASSERT_TRUE(IP_OpcInfo::FindProperty(it, row.id)) << row.id;
        EXPECT_EQ(IP_OpcInfo::PropertyId(it), row.id);
        EXPECT_EQ(IP_OpcInfo::PropertyName(it), QString(row.name)) << row.id;
        EXPECT_EQ(IP_OpcInfo::PropertyDataType(it), row.type) << row.id;
        EXPECT_EQ(IP_OpcInfo::PropertyDescription(it), QString(row.description)) << row.id;
        // The flag cannot be told from the block an id lies in: 5400 has 0, while 5402 has 1.
        EXPECT_EQ(IP_OpcInfo::IsOpcSpecificProperty(it), row.dynamic) << row.id;
    }
}

TEST_F(IP_OpcInfoTest, anUnknownIdLeavesTheIteratorWhereItWas)
{
    IP_OpcInfo::PropertyIterator it{};
    ASSERT_TRUE(IP_OpcInfo::FindProperty(it, 108));
    // 109 lies in the gap between 108 and 200. The failed search must neither move the iterator to
    // a neighbour nor clear it, so reading it still gives 108.
    EXPECT_FALSE(IP_OpcInfo::FindProperty(it, 109));
    EXPECT_EQ(IP_OpcInfo::PropertyId(it), 108u);
    ASSERT_TRUE(IP_OpcInfo::FindProperty(it, 5402));
    EXPECT_FALSE(IP_OpcInfo::NextProperty(it));
}

TEST_F(IP_OpcInfoTest, propertyIdFromText)
{
    struct Row {
        const char* text;
        uint32_t id;
    };
    // A leading number is tried first: blanks and a plus sign before it are accepted and letters
    // after it ignored, so "101abc" gives 101. Other text must match a whole name, in upper or
    // lower case, after one "OPC_PROP_" is dropped. The result 0 can mean "not found" because no
    // row has that id.
    for (const Row& row : std::vector<Row>{
             {"2", 2},
             {"9", 0},          // a number decides, even one without a row
             {"101abc", 101},
             {"  +102", 102},
             {"-2", 0},
             {"99999999999", 0},
             {"5402", 5402},
             {"OPC_PROP_Value", 2},
             {"opc_prop_hieu", 102},
             {"HiEu", 102},
             {"kova_mode", 5101},
             {"KOVA_MODE_TEXT", 5102},
             {"", 0},
             {"OPC_PROP_", 0},
             {"OPC_PROP_OPC_PROP_HIEU", 0}, // the prefix is dropped once
             {"HIEU ", 0},
             {"Item Value", 0},             // descriptions are no names
         }) {
        EXPECT_EQ(IP_OpcInfo::PropertyIdFromText(row.text), row.id) << '"' << row.text << '"';
    }
}

TEST_F(IP_OpcInfoTest, qualityTexts)
{
    struct Row {
        uint16_t quality;
        const char* text;
    };
    // The whole 16-bit value is compared, without masking: 0xD8 is 0xC0 + 0x18 and 0x10C0 also
    // contains 0xC0, yet neither reads as "Good".
    for (const Row& row : std::vector<Row>{
             {0xC0, "Good"},
             {0x00, "Bad"},
             {0x04, "Config error"},
             {0x08, "Not connected"},
             {0x0C, "Device failure"},
             {0x18, "Comm failure"},
             {0x40, "Unknown"},   // uncertain: shown, not a fault
             {0xD8, "Unknown"},   // good, local override
             {0x10C0, "Unknown"}, // limit bits set
         }) {
        EXPECT_EQ(IP_OpcInfo::TextForQuality(row.quality), QString(row.text)) << row.quality;
    }
}

TEST_F(IP_OpcInfoTest, dataTypeTexts)
{
    struct Row {
        VARTYPE type;
        const char* text;
    };
    // 8195 is VT_ARRAY (8192) plus VT_I4 (3), the one array type in this list with a text of its
    // own; VT_I2 with VT_ARRAY has none.
    for (const Row& row : std::vector<Row>{
             {VT_EMPTY, "VT_EMPTY"},     {VT_I2, "VT_I2"},   {VT_I4, "VT_I4"},
             {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},   {VT_DATE, "VT_DATE"},
             {VT_BSTR, "VT_BSTR"},       {VT_BOOL, "VT_BOOL"}, {VT_I1, "VT_I1"},
             {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"}, {VT_UI4, "VT_UI4"},
             {VT_INT, "VT_INT"},         {VT_UINT, "VT_UINT"},
             {8195, "VT_I4 | VT_ARRAY"}, {VT_I8, "Not Supported"},
             {VT_NULL, "Not Supported"}, {VT_CY, "Not Supported"},
             {VT_ERROR, "Not Supported"}, {VT_VARIANT, "Not Supported"},
             {VT_I2 | VT_ARRAY, "Not Supported"},
         }) {
        EXPECT_EQ(IP_OpcInfo::TextForDataType(row.type), QString(row.text)) << row.type;
    }
    // One object per text.
    EXPECT_EQ(&IP_OpcInfo::TextForDataType(VT_I2), &IP_OpcInfo::TextForDataType(VT_I2));
}

TEST_F(IP_OpcInfoTest, accessRightsTexts)
{
    EXPECT_EQ(IP_OpcInfo::TextForAccessRights(0), QString("No Rights"));
    EXPECT_EQ(IP_OpcInfo::TextForAccessRights(1), QString("Read"));
    EXPECT_EQ(IP_OpcInfo::TextForAccessRights(2), QString("Write"));
    EXPECT_EQ(IP_OpcInfo::TextForAccessRights(3), QString("Read/Write"));
    // 4 is the first value beyond the two bits, 1 for read and 2 for write. EXPECT_EXIT makes the
    // call in a child process, so the test program survives the stop, and it checks both the exit
    // code and the condition printed to stderr.
    EXPECT_EXIT(IP_OpcInfo::TextForAccessRights(4), testing::ExitedWithCode(0x66),
                "rights <= MAX_RIGHTS");
}

} // namespace
