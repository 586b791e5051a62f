// The detail columns: heading, width and alignment of each, and the column
// set of each element type in use.
#include "IP_GuiInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IP_GuiInfo, eachOfTheTwentyThreeColumnsHasItsHeadingWidthAndAlignment)
{
    struct Row {
        uint32_t column;
        const char* header;
        int width;
        int align;
    };
    constexpr int L = IP_GuiInfo::kAlignLeft;
    constexpr int R = IP_GuiInfo::kAlignRight;
    const Row rows[] = {
        {1, "Name", 100, L},
        {2, "Node Id", 50, R},
        {3, "System Id/SRS", 90, R},
        {4, "IP Addresses", 200, L},
        {6, "Description file", 250, L},
        {7, "Property file", 250, L},
        {8, "Update file", 250, L},
        {9, "Tokengroup Id", 100, R},
        {10, "Connection state", 150, L},
        {11, "Module type", 75, L},
        {12, "Slot", 70, R},
        {13, "Value", 70, R},
        {14, "Quality", 110, L},
        {15, "Timestamp", 150, R},
        {16, "Data type", 70, L},
        {17, "Rights", 70, L},
        {18, "Description", 150, L},
        {19, "Symbolic name", 150, L},
        {20, "PID", 50, R},
        {21, "Item Id", 300, L},
        {24, "Timestamp", 150, L}, // the message view's: the same heading, left
        {25, "Kind", 60, L},
        {26, "Message", 400, L},
    };
    EXPECT_EQ(std::size(rows), 23u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.column);
        const auto column = static_cast<DetailColumn>(row.column);
        EXPECT_EQ(IP_GuiInfo::DetailHeader(column).toStdString(), row.header);
        EXPECT_EQ(IP_GuiInfo::ColumnWidth(column), row.width);
        EXPECT_EQ(IP_GuiInfo::ColumnAlign(column), row.align);
    }
    // Qt's flags.
    EXPECT_EQ(L, 1);
    EXPECT_EQ(R, 2);
}

// The columns of `elementType`'s children, walked as the detail view does.
std::vector<uint32_t> Columns(uint32_t elementType)
{
    std::vector<uint32_t> columns;
    for (unsigned int position = 0;; ++position) {
        const DetailColumn column = IP_GuiInfo::DetailColumnAt(elementType, position);
        if (column == 0)
            return columns;
        columns.push_back(column);
        if (columns.size() > 30)
            return columns; // a set without its end
    }
}

TEST(IP_GuiInfo, theElementTypesInUseListTheirChildrenInTheirColumnSets)
{
    using V = std::vector<uint32_t>;
    const V resources{1, 2, 10, 6, 7, 8, 9};
    const V modules{1, 11, 12, 14, 7};
    const V tags{1, 13, 14, 15, 16, 17, 18};
    const V names{1};
    const V properties{18, 13, 20, 19, 16, 21};
    const V links{1, 3, 10, 4, 9};
    struct Row {
        uint32_t elementType;
        V columns;
    };
    const Row rows[] = {
        {0x01001019, resources}, // root of a text configuration
        {0x20001008, links},     // root of an XML configuration
        {0x0200301D, modules},   // Quern4 rack
        {0x0400201E, tags},      // BUSCOM resource
        {0x0400500E, tags},      // passive node
        {0x0000401C, {}},        // OPC server
        {0x0400A01C, tags},      // Quern4 module
        {0x1000B019, properties}, // tag of a module, BUSCOM variable
        {0x0000B000, {}},        // passive-node variable
        {0x04000300, tags},      // group of properties
        {0x08000300, names},     // parent of the property groups
        {0x0000B11C, {}},        // OPC-specific property
        {0x0000C11C, {}},        // other property
        {0x40000000, names},     // link of an XML configuration
        {0x04000000, tags},      // link or pool of an XML configuration
        {0x10000000, properties}, // tag of an XML configuration
        {0x00000100, {}},        // property of an XML configuration
        {0x80000000, {}},        // a set nobody defined
        {0x03000000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.elementType);
        EXPECT_EQ(Columns(row.elementType), row.columns);
    }
    // Past the end, far past it, and the longest set's end.
    EXPECT_EQ(IP_GuiInfo::DetailColumnAt(0x01001019, 7), 0u);
    EXPECT_EQ(IP_GuiInfo::DetailColumnAt(0x0400201E, 7), 0u);
    EXPECT_EQ(IP_GuiInfo::DetailColumnAt(0x01001019, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(IP_GuiInfo::DetailColumnAt(0x10000000, 0), DETAIL_DESCRIPTION);
}

TEST(IP_GuiInfoDeathTest, aNumberThatIsNoColumnStopsTheProgram)
{
    // The stop's exit code is the low byte of the error value 0x6666.
    const auto stops = testing::ExitedWithCode(0x66);
    // The report names the function that was asked.
    EXPECT_EXIT(IP_GuiInfo::DetailHeader(DETAIL_CONFIG_FILE), stops, "IP_GuiInfo::DetailHeader\\(\\.\\)");
    EXPECT_EXIT(IP_GuiInfo::ColumnWidth(DETAIL_CARRIER_NAME), stops, "IP_GuiInfo::ColumnWidth\\(\\.\\)");
    EXPECT_EXIT(IP_GuiInfo::ColumnAlign(static_cast<DetailColumn>(27)), stops, "IP_GuiInfo::ColumnAlign\\(\\.\\)");
    EXPECT_EXIT(IP_GuiInfo::ColumnWidth(static_cast<DetailColumn>(0)), stops, "IP_GuiInfo::ColumnWidth\\(\\.\\)");
}

} // namespace
