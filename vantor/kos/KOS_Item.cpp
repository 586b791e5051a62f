// An item of an OPC group, bound to its data-tree tag.
#include "KOS_Item.h"

#include <cmath>

#include "DTS_NodePool.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "TXT_Lookup.h"

namespace {

constexpr int kKosAssertError = 0x6101;

// The number a value stands for, 0.0 when it has none.
double AnalogValue(const VARIANT& value)
{
    VARIANT number;
    VariantInit(&number);
    double result = 0.0;
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8)))
        result = number.dblVal;
    VariantClear(&number);
    return result;
}

// The code of a write that the tag's quality refuses.
HRESULT RefusalFor(uint16_t quality)
{
    switch (quality) {
    case OPC_QUALITY_CONFIG_ERROR:
        return KOS_E_QUALITY_CONFIG_ERROR;
    case OPC_QUALITY_COMM_FAILURE:
        return KOS_E_QUALITY_COMM_FAILURE;
    case OPC_QUALITY_DEVICE_FAILURE:
        return KOS_E_QUALITY_DEVICE_FAILURE;
    case OPC_QUALITY_NOT_CONNECTED:
        return KOS_E_QUALITY_NOT_CONNECTED;
    default:
        return KOS_E_QUALITY_NOT_GOOD;
    }
}

// The memory of every group's items (note 3); never destroyed, as items of
// a group that a static holds may outlive any other static.
DTS_NodePool& ItemPool()
{
    static DTS_NodePool* const pool = new DTS_NodePool;
    return *pool;
}

} // namespace

void* KOS_Item::operator new(std::size_t size) { return ItemPool().Allocate(size); }

void* KOS_Item::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ItemPool().Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void KOS_Item::operator delete(void* item_p, std::size_t size) { ItemPool().Free(item_p, size); }

void KOS_Item::operator delete(void* item_p, const std::nothrow_t&) noexcept
{
    // Only a KOS_Item whose constructor failed comes here.
    ItemPool().Free(item_p, sizeof(KOS_Item));
}

KOS_Item::KOS_Item(DTS_Tag* tag_p) : DTS_Item(tag_p) {}

KOS_Item::~KOS_Item()
{
    // Detached under the tree's lock before this part of the item goes: a
    // tag destroyed or changed on another thread calls the (virtual) Disable
    // of every item it still holds, or marks it, which must not meet an item
    // half destroyed.
    KOC_DataTreeGuard guard;
    DTS_Item::Disable();
    UnmarkForCycle();
}

void KOS_Item::OnMarked() { MarkForCycle(); }

DTS_Tag* KOS_Item::Tag() const { return Element() != nullptr ? Element()->Tag() : nullptr; }

void KOS_Item::Enable(DTS_TagBase* element_p)
{
    // The tree never offers a null node.
    KO_ASSERT(element_p, kKosAssertError);
    MarkChanged();
    if (element_p->Tag() == nullptr)
        return;
    // Moved, not removed: no report of a configuration error.
    DTS_Item::Disable();
    DTS_Item::Enable(element_p);
}

void KOS_Item::Disable()
{
    if (Element() == nullptr)
        return;
    iQuality = OPC_QUALITY_CONFIG_ERROR;
    GetSystemTimeAsFileTime(&iTimeStamp);
    iSendFlag = true;
    DTS_Item::Disable();
    MarkChanged();
}

bool KOS_Item::RefreshFromTag(float percentDeadband)
{
    KOC_DataTreeGuard guard;
    return RefreshFromTreeLocked(percentDeadband);
}

bool KOS_Item::RefreshFromTreeLocked(float percentDeadband)
{
    // A send the server asked for (a new item, a new type, a write, the
    // tag's removal) is not held back by the deadband (note 1).
    const bool forced = iSendFlag;
    if (IsChanged())
        iSendFlag = true;
    SetChanged(false);
    DTS_Tag* tag_p = Tag();
    if (tag_p == nullptr)
        return iSendFlag;
    const bool qualityChanged = iQuality != tag_p->Quality();
    if (qualityChanged)
        iSendFlag = true;
    if (!iSendFlag)
        return false;

    VARIANT value;
    VariantInit(&value);
    tag_p->ScaledValue(&value);
    double analog = 0.0;
    if (tag_p->EUType() == DTS_Tag::EU_ANALOG) {
        analog = AnalogValue(value);
        const double band = percentDeadband * 0.01 * (tag_p->HighEU() - tag_p->LowEU());
        if (!forced && !qualityChanged && std::fabs(iLastReported - analog) < band)
            iSendFlag = false;
    }
    if (iSendFlag) {
        iTimeStamp = tag_p->TimeStamp();
        iQuality = tag_p->Quality();
        VariantClear(&iValue);
        iValue = value;
        VariantInit(&value);
        // A value that does not convert stays as the tag gives it: the
        // delivery converts again and reports the failure (note 2).
        const VARTYPE requested = RequestedDataType();
        if (requested != VT_EMPTY && requested != tag_p->CanonicalDataType()) {
            VARIANT converted;
            VariantInit(&converted);
            if (SUCCEEDED(VariantChangeType(&converted, &iValue, 0, requested))) {
                VariantClear(&iValue);
                iValue = converted;
            }
        }
        iLastReported = analog;
    }
    VariantClear(&value);
    return iSendFlag;
}

HRESULT KOS_Item::WriteValue(const VARIANT& value)
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    if (tag_p == nullptr)
        return KOS_E_ITEM_REMOVED;
    if (tag_p->Quality() != OPC_QUALITY_GOOD)
        return RefusalFor(tag_p->Quality());
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &value, 0, tag_p->CanonicalDataType())) ||
        converted.vt == VT_EMPTY) {
        VariantClear(&converted);
        return OPC_E_BADTYPE;
    }
    // The item holds the value only once the tag took it.
    if (!tag_p->ItemSetValue(&converted)) {
        VariantClear(&converted);
        return OPC_E_RANGE;
    }
    VariantClear(&iValue);
    iValue = converted;
    iTimeStamp = tag_p->TimeStamp();
    iSendFlag = true;
    return S_OK;
}

DWORD KOS_Item::AccessRights()
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    return tag_p != nullptr ? tag_p->AccessRights() : 0;
}

VARTYPE KOS_Item::CanonicalDataType()
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    return tag_p != nullptr ? tag_p->CanonicalDataType() : VARTYPE(VT_EMPTY);
}

void KOS_Item::ItemId(TOM_String& itemId)
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    itemId = tag_p != nullptr ? tag_p->ItemId() : TOM_String();
}

bool KOS_Item::CanConvertTo(VARTYPE type)
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    return tag_p != nullptr && tag_p->CanConvertTo(type);
}

DWORD KOS_Item::EuType()
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    return tag_p != nullptr ? tag_p->EUType() : 0;
}

void KOS_Item::EuInfo(VARIANT* out)
{
    KO_ASSERT(out, kKosAssertError);
    VariantInit(out);
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = Tag();
    if (tag_p == nullptr || tag_p->EUType() == OPC_NOENUM)
        return;
    if (tag_p->EUType() != OPC_ANALOG) {
        KO_LogDebug(tag_p->EUType() == OPC_ENUMERATED ? Txt::ItemEuEnumerated
                                                       : Txt::ItemEuDefault,
                    TOM_String::Empty());
        return;
    }
    SAFEARRAY* range = SafeArrayCreateVector(VT_R8, 0, 2);
    if (range == nullptr)
        return;
    double bounds[2] = {tag_p->LowEU(), tag_p->HighEU()};
    for (LONG index = 0; index < 2; ++index)
        SafeArrayPutElement(range, &index, &bounds[index]);
    out->vt = VT_ARRAY | VT_R8;
    out->parray = range;
}

// Notes
// 1. The deadband of an analog item filters changes of value only. A change
//    of quality is always sent (a link that fails while the value stays
//    must reach the client), and so is a send that the server itself asked
//    for: a new item's first report, the report in a new requested type,
//    the value just written, the last report of a removed tag. Measured
//    against the value of the last report, a new item would otherwise stay
//    silent as long as its value lay within the band around 0.
// 2. A value that does not convert to the requested type (70000 as VT_I2)
//    is kept as the tag gives it rather than replaced by the type's empty
//    value, which would reach the client as a plausible 0 or "" of good
//    quality; the delivery converts it, fails, and reports the conversion
//    error in the item's error slot.
// 3. A read of every item of a large plant adds tens of thousands of items
//    and removes them again a moment later. From the heap, each item was a
//    block of its own, and the heap, trimmed meanwhile, grew again for the
//    next read and faulted its pages in anew: that was the larger part of
//    the server's time for the read. The items' pool (DTS_NodePool, as the
//    tree's nodes) keeps its areas for the process: the next read takes
//    the blocks, their pages already touched, that the last one gave back.
//    It holds what the most items alive at once needed.
