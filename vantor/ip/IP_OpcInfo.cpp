// The OPC property table and the display texts of quality, type and rights.
#include "IP_OpcInfo.h"

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <array>
#include <climits>

// Keeps the OPC property rows in one static array and turns property texts, qualities, data types
// and rights into ids or display texts. A PropertyIterator is a bare pointer into that array:
// FindProperty sets it, NextProperty steps it, and the Property accessors dereference it without a
// check. A position may therefore be read only after the call that set it returned true.
// References handed out point to static objects, so callers need not copy or free them.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kIpAssertError = 0x6666;
// Must equal the number of rows below. A surplus row does not compile, but a missing one compiles
// and leaves a value-initialised row with id 0 at the end, which NextProperty would then hand out.
constexpr int kPropertyCount = 37;

using PropertyTable = std::array<OpcPropertyEntry, kPropertyCount>;

// Built on first use, after the catalogue constants exist (note 1).
const PropertyTable& Table()
{
    // Fields run id, name, type, description, dynamic, rights. Keep the rows ascending by id:
    // NextProperty takes the following row without comparing ids, so a row out of place would
    // break the order callers are promised.
    static const PropertyTable table = {{
        {1, "CDT", VT_I2, Txt::PropCanonicalDataType, 1, 1},
        {2, "VALUE", VT_EMPTY, Txt::PropValue, 1, 1},
        {3, "QUALITY", VT_I2, Txt::PropQuality, 1, 1},
        {4, "TIME", VT_DATE, Txt::PropTimestamp, 1, 1},
        {5, "RIGHTS", VT_I4, Txt::PropAccessRights, 1, 1},
        {6, "SCANRATE", VT_R4, Txt::PropScanRate, 1, 1},
        {100, "UNIT", VT_BSTR, Txt::PropEuUnits, 0, 1},
        {101, "DESC", VT_BSTR, Txt::PropDescription, 0, 1},
        {102, "HIEU", VT_R8, Txt::PropHighEu, 0, 1},
        {103, "LOEU", VT_R8, Txt::PropLowEu, 0, 1},
        {104, "HIRANGE", VT_R8, Txt::PropHighInstrumentRange, 0, 1},
        {105, "LORANGE", VT_R8, Txt::PropLowInstrumentRange, 0, 1},
        {106, "CLOSE", VT_BSTR, Txt::PropContactCloseLabel, 0, 1},
        {107, "OPEN", VT_BSTR, Txt::PropContactOpenLabel, 0, 1},
        {108, "TIMEZONE", VT_I4, Txt::PropTimezone, 0, 1},
        {200, "DSP", VT_BSTR, Txt::PropDefaultDisplay, 0, 1},
        {201, "FGC", VT_I4, Txt::PropForegroundColor, 0, 1},
        {202, "BGC", VT_I4, Txt::PropBackgroundColor, 0, 1},
        {203, "BLINK", VT_BOOL, Txt::PropBlink, 0, 1},
        {204, "BMP", VT_BSTR, Txt::PropBmpFile, 0, 1},
        {205, "SND", VT_BSTR, Txt::PropSoundFile, 0, 1},
        {206, "HTML", VT_BSTR, Txt::PropHtmlFile, 0, 1},
        {207, "AVI", VT_BSTR, Txt::PropAviFile, 0, 1},
        {5100, "KOVA_CHANNEL_IN_USE", VT_BOOL, Txt::PropChannelInUse, 1, 1},
        {5101, "KOVA_MODE", VT_I2, Txt::PropMode, 1, 1},
        {5102, "KOVA_MODE_TEXT", VT_BSTR, Txt::PropModeText, 1, 1},
        {5103, "KOVA_LIMIT_VALUE", VT_I4, Txt::PropLimitPerMille, 1, 1},
        {5104, "KOVA_LIMIT_PERCENT", VT_R4, Txt::PropLimitPerCent, 1, 1},
        {5105, "KOVA_VALUE_PERCENT", VT_R4, Txt::PropCurrentPerCent, 1, 1},
        {5201, "KOVA_CONNECTION_STATE", VT_I2, Txt::PropConnectionState, 1, 1},
        {5202, "KOVA_CONNECTION_STATE_TEXT", VT_BSTR, Txt::PropConnectionStateText, 1, 1},
        {5300, "AS_BINARY", VT_BSTR, Txt::PropBinaryValue, 1, 3},
        {5301, "AS_HEX", VT_BSTR, Txt::PropHexValue, 1, 3},
        {5302, "AS_TIME", VT_BSTR, Txt::PropTimeInMs, 1, 3},
        {5400, "LOPROCESS", VT_R8, Txt::PropProcessLow, 0, 1},
        {5401, "HIPROCESS", VT_R8, Txt::PropProcessHigh, 0, 1},
        {5402, "PROCESS_VALUE", VT_EMPTY, Txt::PropProcessOriginal, 1, 1},
    }};
    return table;
}

// One past the last row: a bound to compare with, not a row to read.
const OpcPropertyEntry* End()
{
    return Table().data() + Table().size();
}

// The entry with `id`, or null.
const OpcPropertyEntry* Lookup(uint32_t id)
{
    // A linear scan, so it does not depend on the row order. No row has id 0, so 0 finds nothing
    // here and FindProperty has to treat it separately.
    for (const OpcPropertyEntry& entry : Table()) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// The data-type words of the detail view.
struct TypeText {
    VARTYPE type;
    TOM_String text;
};

} // namespace

void IP_OpcInfo::BuildPropertyTable()
{
    // Both results are dropped; the calls are made for their side effect of building the
    // function-local statics, here the rows and below the type words.
    Table();
    TextForDataType(VT_EMPTY);
}

bool IP_OpcInfo::FindProperty(PropertyIterator& iterator, uint32_t id)
{
    // Id 0 starts a walk at the first row, CDT. Id 100 gives UNIT, while 7 has no row and returns
    // false before the iterator is assigned.
    const OpcPropertyEntry* entry_p = id == 0 ? Table().data() : Lookup(id);
    if (entry_p == nullptr) {
        return false;
    }
    iterator = entry_p;
    return true;
}

bool IP_OpcInfo::NextProperty(PropertyIterator& iterator)
{
    // Steps first and checks afterwards: from 6 (SCANRATE) it reaches 100 (UNIT), and from 5402 it
    // lands on End() and returns false. The walk has to stop there, since another call would move
    // the pointer beyond the array's end.
    ++iterator;
    return iterator < End();
}

uint32_t IP_OpcInfo::PropertyId(const PropertyIterator& iterator)
{
    return iterator->id;
}

const TOM_String& IP_OpcInfo::PropertyName(const PropertyIterator& iterator)
{
    return iterator->name;
}

VARTYPE IP_OpcInfo::PropertyDataType(const PropertyIterator& iterator)
{
    return iterator->dataType;
}

const TOM_String& IP_OpcInfo::PropertyDescription(const PropertyIterator& iterator)
{
    return iterator->description;
}

uint8_t IP_OpcInfo::IsOpcSpecificProperty(const PropertyIterator& iterator)
{
    // Gives the row's dynamic flag as stored: 1 for SCANRATE (6), 0 for UNIT (100).
    return iterator->dynamic;
}

uint32_t IP_OpcInfo::PropertyRights(const PropertyIterator& iterator)
{
    return iterator->rights;
}

const TOM_String& IP_OpcInfo::PropertyPrefix()
{
    static const TOM_String prefix("OPC_PROP_");
    return prefix;
}

uint32_t IP_OpcInfo::PropertyIdFromText(const TOM_String& text)
{
    long long number = 0;
    // The range is checked before the cast because the number is wider than an id: 4294967301
    // would otherwise wrap to 5 and name RIGHTS. "5100" gives 5100; "7" has no row and gives 0.
    if (text.ScanDecimal(number)) {
        // A number decides: the name rule is not tried.
        return number > 0 && number <= UINT32_MAX && Lookup(static_cast<uint32_t>(number))
                   ? static_cast<uint32_t>(number)
                   : 0;
    }
    TOM_String name = text;
    const TOM_String& prefix = PropertyPrefix();
    // The prefix is optional, so "OPC_PROP_HIEU" and "HIEU" both give 102. Ignoring letter case
    // rests on TOM_String's own comparison, as nothing is folded here.
    if (name.Mid(0, prefix.length()) == prefix) {
        name.Remove(0, prefix.length());
    }
    for (const OpcPropertyEntry& entry : Table()) {
        if (entry.name == name) {
            return entry.id;
        }
    }
    // 0 can stand for "not found" because no row uses it. Passed on to FindProperty it would mean
    // the first row, so callers test for it first.
    return 0;
}

const TOM_String& IP_OpcInfo::TextForQuality(uint16_t quality)
{
    // The 16-bit parameter has already cut off higher bits, so 0x100C0 arrives as 0xC0 and reads
    // as good. The rest must match exactly: 0xC1 falls to the default.
    switch (quality) {
    case 0xC0:
        return Txt::QualityGood;
    case 0x00:
        return Txt::QualityBad;
    case 0x04:
        return Txt::QualityConfigError;
    case 0x08:
        return Txt::QualityNotConnected;
    case 0x0C:
        return Txt::QualityDeviceFailure;
    case 0x18:
        return Txt::QualityCommFailure;
    default:
        // Uncertain and last-known-value codes reach tags from outside; they
        // are shown, not treated as a fault.
        return Txt::QualityUnknown;
    }
}

const TOM_String& IP_OpcInfo::TextForDataType(VARTYPE dataType)
{
    // Types are compared whole, flags included. VT_I4 | VT_ARRAY has its own row, whereas VT_R4 |
    // VT_ARRAY matches none and gets the not-supported text.
    static const std::array<TypeText, 15> texts = {{
        {VT_EMPTY, "VT_EMPTY"},
        {VT_I2, "VT_I2"},
        {VT_I4, "VT_I4"},
        {VT_R4, "VT_R4"},
        {VT_R8, "VT_R8"},
        {VT_DATE, "VT_DATE"},
        {VT_BSTR, "VT_BSTR"},
        {VT_BOOL, "VT_BOOL"},
        {VT_I1, "VT_I1"},
        {VT_UI1, "VT_UI1"},
        {VT_UI2, "VT_UI2"},
        {VT_UI4, "VT_UI4"},
        {VT_INT, "VT_INT"},
        {VT_UINT, "VT_UINT"},
        {VT_I4 | VT_ARRAY, "VT_I4 | VT_ARRAY"},
    }};
    for (const TypeText& entry : texts) {
        if (entry.type == dataType) {
            return entry.text;
        }
    }
    return Txt::DataTypeNotSupported;
}

const TOM_String& IP_OpcInfo::TextForAccessRights(uint32_t rights)
{
    // Rights are 0 none, 1 read, 2 write, 3 read/write.
    KO_ASSERT(rights <= MAX_RIGHTS, kIpAssertError);
    // The rights value is the index, so the order of the pointers is fixed: 3 picks
    // RightsReadWrite. Raising MAX_RIGHTS needs a further entry here, or the last pointer would be
    // null.
    static const std::array<const TOM_String*, MAX_RIGHTS + 1> texts = {
        &Txt::RightsNone, &Txt::RightsRead, &Txt::RightsWrite, &Txt::RightsReadWrite};
    return *texts[rights];
}

// Notes
// 1. The table copies catalogue constants, which are built during static
//    initialisation; building it on first use (thread-safe, as every
//    function-local static) makes sure they exist, and lets any thread be
//    the first reader. BuildPropertyTable at start-up builds it early.
