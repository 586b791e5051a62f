// The detail columns of the data tree's display.
#include "IP_GuiInfo.h"

#include <array>

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Lookup.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kErrColumn = 0x6666;

// Width and alignment by column number; width 0 marks a number that is no
// column.
struct ColumnLayout
{
    int width;
    int align;
};

constexpr int L = IP_GuiInfo::kAlignLeft;
constexpr int R = IP_GuiInfo::kAlignRight;

constexpr std::array<ColumnLayout, 27> kLayouts = {{
    {0, 0},   // 0: no column
    {100, L}, // 1 Name
    {50, R},  // 2 Node Id
    {90, R},  // 3 System Id/SRS
    {200, L}, // 4 IP Addresses
    {0, 0},   // 5: no column
    {250, L}, // 6 Description file
    {250, L}, // 7 Property file
    {250, L}, // 8 Update file
    {100, R}, // 9 Tokengroup Id
    {150, L}, // 10 Connection state
    {75, L},  // 11 Module type
    {70, R},  // 12 Slot
    {70, R},  // 13 Value
    {110, L}, // 14 Quality
    {150, R}, // 15 Timestamp
    {70, L},  // 16 Data type
    {70, L},  // 17 Rights
    {150, L}, // 18 Description
    {150, L}, // 19 Symbolic name
    {50, R},  // 20 PID
    {300, L}, // 21 Item Id
    {0, 0},   // 22: no column
    {0, 0},   // 23: no column
    {150, L}, // 24 Timestamp (message view)
    {60, L},  // 25 Kind
    {400, L}, // 26 Message
}};

// The layout of `column`; null for a number that is no column. The callers
// stop on null themselves, so that the report names them.
const ColumnLayout* Layout(DetailColumn column)
{
    const bool known = column < kLayouts.size() && kLayouts[column].width != 0;
    return known ? &kLayouts[column] : nullptr;
}

// The column sets by bits 24-31 of the element type, each ended by 0.
constexpr DetailColumn kSetResources[] = {DETAIL_NAME, DETAIL_NODE_ID, DETAIL_CONNECTION_STATE,
                                          DETAIL_DESCRIPTION_FILE, DETAIL_PROPERTY_FILE,
                                          DETAIL_UPDATE_FILE, DETAIL_TOKENGROUP_ID, DetailColumn(0)};
constexpr DetailColumn kSetModules[] = {DETAIL_NAME, DETAIL_MODULE_TYPE, DETAIL_SLOT, DETAIL_QUALITY,
                                        DETAIL_PROPERTY_FILE, DetailColumn(0)};
constexpr DetailColumn kSetTags[] = {DETAIL_NAME,     DETAIL_VALUE,     DETAIL_QUALITY,
                                     DETAIL_TIMESTAMP, DETAIL_DATA_TYPE, DETAIL_RIGHTS,
                                     DETAIL_DESCRIPTION, DetailColumn(0)};
constexpr DetailColumn kSetNames[] = {DETAIL_NAME, DetailColumn(0)};
constexpr DetailColumn kSetProperties[] = {DETAIL_DESCRIPTION, DETAIL_VALUE,     DETAIL_PID,
                                           DETAIL_SYMBOLIC_NAME, DETAIL_DATA_TYPE, DETAIL_ITEM_ID,
                                           DetailColumn(0)};
constexpr DetailColumn kSetLinks[] = {DETAIL_NAME, DETAIL_SYSTEM_ID, DETAIL_CONNECTION_STATE,
                                      DETAIL_IP_ADDRESSES, DETAIL_TOKENGROUP_ID, DetailColumn(0)};

const DetailColumn* ColumnSet(uint32_t elementType)
{
    switch (elementType >> 24) {
    case 0x01: return kSetResources;
    case 0x02: return kSetModules;
    case 0x04: return kSetTags;
    case 0x08: return kSetNames;
    case 0x10: return kSetProperties;
    case 0x20: return kSetLinks;
    case 0x40: return kSetNames;
    default: return nullptr;
    }
}

} // namespace

const TOM_String& IP_GuiInfo::DetailHeader(DetailColumn column)
{
    const TOM_String* header_p = Txt::DetailHeader(column);
    // The callers ask for the columns they show.
    KO_ASSERT_AS(header_p, "0", kErrColumn);
    return *header_p;
}

int IP_GuiInfo::ColumnWidth(DetailColumn column)
{
    const ColumnLayout* layout_p = Layout(column);
    // The callers ask for the columns they show.
    KO_ASSERT_AS(layout_p, "0", kErrColumn);
    return layout_p->width;
}

int IP_GuiInfo::ColumnAlign(DetailColumn column)
{
    const ColumnLayout* layout_p = Layout(column);
    // The callers ask for the columns they show.
    KO_ASSERT_AS(layout_p, "0", kErrColumn);
    return layout_p->align;
}

DetailColumn IP_GuiInfo::DetailColumnAt(uint32_t elementType, unsigned int position)
{
    const DetailColumn* set_p = ColumnSet(elementType);
    if (set_p == nullptr)
        return DetailColumn(0);
    for (unsigned int i = 0; set_p[i] != 0; ++i)
        if (i == position)
            return set_p[i];
    return DetailColumn(0);
}
