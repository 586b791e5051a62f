// The property tag: an item property of a carrier tag as a tag of its own.
#include "DTS_PropertyTag.h"

#include "DTS_Filter.h"
#include "DTS_Variant.h"
#include "IP_OpcInfo.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Keeps one property of a carrier tag as a tag with its own stored value. Writes pass through
// HandToCarrier before the value is stored here, and ScaledValue fetches the carrier's value
// before it answers a read. Both use Index() as the property id, so the tag must sit in its group
// under that id. The constructors leave the carrier null; until SetPropertyCarrier is called, the
// tag works on its stored value alone.
KO_INIT_GLOBAL_DATA

namespace {

struct StandardProperty {
    DWORD id;
    const TOM_String& description;
    VARTYPE type;
};

} // namespace

DTS_PropertyTag::DTS_PropertyTag(DTS_TagGroup* parent_p, const TOM_String& name,
                                 bool visibleByBrowser)
    : DTS_Tag(parent_p, name, visibleByBrowser), iPropertyCarrier_p(nullptr)
{
}

DTS_PropertyTag::DTS_PropertyTag(DTS_TagGroup* parent_p, const TOM_String& name,
                                 bool visibleByBrowser, const FILETIME& timeStamp)
    : DTS_Tag(parent_p, name, visibleByBrowser, timeStamp), iPropertyCarrier_p(nullptr)
{
}

DTS_PropertyTag::~DTS_PropertyTag() = default;

const TOM_String& DTS_PropertyTag::PropertyPrefix()
{
    return IP_OpcInfo::PropertyPrefix();
}

bool DTS_PropertyTag::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_PROPERTY_TAG || DTS_Tag::IsOfKind(kind);
}

TOM_String DTS_PropertyTag::Dump() const
{
    const TOM_String carrier =
        iPropertyCarrier_p != nullptr ? iPropertyCarrier_p->ItemId() : TOM_String();
    return DTS_Tag::Dump() + " ,iPropertyCarrier_p (ItemId): " + carrier;
}

// The carrier's NotifyItems calls this for the tags in its property group. The chain ends here,
// with no search for a further property group.
void DTS_PropertyTag::NotifyItems(bool changed)
{
    MarkItemsChanged(changed);
}

bool DTS_PropertyTag::DetailText(DetailColumn column, TOM_String& text) const
{
    switch (column) {
    case DETAIL_SYMBOLIC_NAME:
        text = PropertyPrefix() + Name();
        return true;
    case DETAIL_PID:
        text = TOM_String(Index());
        return true;
    case DETAIL_ITEM_ID:
        text = ItemId();
        return true;
    case DETAIL_CARRIER_NAME:
    case DETAIL_CARRIER_ITEM_ID:
        // Asked by the configuration printer and the property-file writer,
        // which walk property tags the builder gave a carrier.
        KO_ASSERT(iPropertyCarrier_p, kDtsAssertError);
        text = column == DETAIL_CARRIER_NAME ? iPropertyCarrier_p->Name()
                                             : iPropertyCarrier_p->ItemId();
        return true;
    default:
        // The value column reaches ScaledValue through DTS_Tag and so can refresh the mirror; the
        // timestamp column does not, and shows the last stamp.
        return DTS_Tag::DetailText(column, text);
    }
}

bool DTS_PropertyTag::ItemSetValue(const VARIANT* value)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return SetValueAt(value, now);
}

bool DTS_PropertyTag::SetValueAt(const VARIANT* value, const FILETIME& timeStamp)
{
    KO_ASSERT(value, kDtsAssertError);
    // A refusal does not stop the store: "abc" written to property 102 cannot become a number, so
    // the carrier answers false, yet the tag holds "abc" until ScaledValue fetches the carrier's
    // number again.
    const bool taken = HandToCarrier(value, timeStamp);
    PutValue(value); // an unchanged copy; marks the items
    SetTimeStamp(timeStamp);
    return taken;
}

bool DTS_PropertyTag::TakeValueAt(VARIANT& value, const FILETIME& timeStamp)
{
    // The result reports only the carrier's answer; the tag owns the value even when this is
    // false.
    const bool taken = HandToCarrier(&value, timeStamp);
    TakeValue(value, timeStamp); // marks the items
    return taken;
}

bool DTS_PropertyTag::HandToCarrier(const VARIANT* value, const FILETIME& timeStamp)
{
    if (iPropertyCarrier_p == nullptr) {
        return true; // nobody else has to take it
    }
    const bool taken = iPropertyCarrier_p->SetOwnProperty(Index(), value);
    if (taken) {
        // Stamped after the write, because a carrier that stores digits (5300, 5301) stamps itself
        // with the current time, which `timeStamp` must replace.
        iPropertyCarrier_p->SetTimeStamp(timeStamp);
    }
    return taken;
}

VARIANT* DTS_PropertyTag::ScaledValue(VARIANT* out)
{
    KO_ASSERT(out, kDtsAssertError);
    if (iPropertyCarrier_p != nullptr) {
        VARIANT carried;
        VariantInit(&carried);
        // For an id the carrier does not serve, the stored value stands. The comparison keeps
        // repeated reads of an unchanged property from marking the items each time.
        if (iPropertyCarrier_p->GetOwnProperty(Index(), &carried) &&
            !DTS_VariantEqual(carried, Value())) {
            PutValue(&carried); // marks the items, keeps the timestamp
            SetTimeStamp(iPropertyCarrier_p->TimeStamp());
        }
        VariantClear(&carried);
    }
    VARIANT result;
    VariantInit(&result);
    DTS_CopyOrError(&result, &Value());
    // `out` must be an initialised VARIANT, since its old content is freed here. The assignment
    // then passes ownership of the copy to the caller, so `result` is not cleared.
    VariantClear(out);
    *out = result;
    return out;
}

uint32_t DTS_PropertyTag::PropertyCount()
{
    return kOwnPropertyCount;
}

HRESULT DTS_PropertyTag::PropertyInfo(uint32_t maxCount, DWORD* ids, LPOLESTR* descriptions,
                                      VARTYPE* types)
{
    // The loop below fills all seven entries without checking for room, so the arrays must have
    // exactly that size.
    if (maxCount != kOwnPropertyCount) {
        return E_INVALIDARG;
    }
    const StandardProperty properties[kOwnPropertyCount] = {
        {1, Txt::PropCanonicalDataType, VT_I2},  {2, Txt::PropValue, VT_EMPTY},
        {3, Txt::PropQuality, VT_I2},            {4, Txt::PropTimestamp, VT_DATE},
        {5, Txt::PropAccessRights, VT_I4},       {6, Txt::PropScanRate, VT_R4},
        {101, Txt::PropDescription, VT_BSTR},
    };
    for (uint32_t i = 0; i < kOwnPropertyCount; ++i) {
        ids[i] = properties[i].id;
        descriptions[i] = properties[i].description.ToCoTaskMem();
        types[i] = properties[i].type;
    }
    return S_OK;
}
