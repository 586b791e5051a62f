// The OPC server's group: its items bound to the data tree.
#include "KOS_Group.h"

#include <algorithm>

#include "DTS_Tag.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_ItemIdResolver.h"
#include "KOS_EnumItemAttributes.h"
#include "KOS_GroupEnum.h"
#include "KOS_Item.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {

constexpr int kGroupAssertError = 0x6101;
// The items that AddItems resolves in one hold of the data tree's lock.
constexpr DWORD kItemsPerTreeHold = 256;

} // namespace

std::span<const Com_InterfaceEntry> KOS_Group::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_Group, IOPCGroupStateMgt),
        COM_INTERFACE_ENTRY(KOS_Group, IOPCItemMgt),
        COM_INTERFACE_ENTRY(KOS_Group, IConnectionPointContainer),
        COM_INTERFACE_ENTRY(KOS_Group, IOPCSyncIO),
        COM_INTERFACE_ENTRY(KOS_Group, IOPCAsyncIO2),
        COM_INTERFACE_ENTRY(KOS_Group, IOPCAsyncIO),
        COM_INTERFACE_ENTRY(KOS_Group, IDataObject)};
    return kTable;
}

KOS_Group::~KOS_Group()
{
    // No thread may reach the hooks of this class once it is gone.
    Stop();
    if (Tracing())
        KO_LogDebug(Txt::GroupRemove, Name());
}

void KOS_Group::Initialize(const OPCGroupArgs& args)
{
    if (Tracing()) {
        KO_LogDebug(Txt::GroupNew, args.name);
        KO_LogDebug(Txt::GroupNewRefs, TOM_String(static_cast<uint32_t>(RefCount())));
    }
    iChangelessUpdate = KOA_RegistryInterface::Instance().ChangelessUpdate();
    OPCGroupBase::Initialize(args);
}

void KOS_Group::ReviseUpdateRate(DWORD rate)
{
    OPCGroupBase::ReviseUpdateRate(std::max(rate, kMinUpdateRate));
}

std::recursive_mutex* KOS_Group::SourceLock() { return &KOC_ConfigManagerTask::DataTreeLock(); }

KOS_Item* KOS_Group::FindKosItem(OPCHANDLE handle)
{
    // Every item of this group's table is one of its own.
    return static_cast<KOS_Item*>(FindItem(handle));
}

TOM_String KOS_Group::ItemIdOf(OPCItemBase& item)
{
    TOM_String itemId;
    static_cast<KOS_Item&>(item).ItemId(itemId);
    return itemId;
}

HRESULT KOS_Group::CreateItemEnumerator(IUnknown** enumerator)
{
    return KOS_HandOut<KOS_EnumItemAttributes>(
        IID_IUnknown, reinterpret_cast<void**>(enumerator),
        [this](KOS_EnumItemAttributes& items) { items.Initialize(this); });
}

HRESULT KOS_Group::ResolveItem(KOC_ItemIdResolver& resolver, const OPCITEMDEF& def,
                               DTS_Tag*& tag_p, VARTYPE& type)
{
    const QStringView itemId = def.szItemID == nullptr ? QStringView() : QStringView(def.szItemID);
    DTS_TagBase* node_p = resolver.Resolve(itemId);
    if (node_p == nullptr) {
        TOM_String trimmed = FTB_WideText(def.szItemID);
        return trimmed.Trimm(TOM_String::TRIMM_ALL).isEmpty() ? OPC_E_INVALIDITEMID
                                                              : OPC_E_UNKNOWNITEMID;
    }
    tag_p = node_p->Tag();
    if (tag_p == nullptr)
        return OPC_E_INVALIDITEMID;
    type = def.vtRequestedDataType == VT_EMPTY ? tag_p->CanonicalDataType()
                                               : def.vtRequestedDataType;
    return tag_p->CanConvertTo(type) ? S_OK : OPC_E_BADTYPE;
}

HRESULT KOS_Group::AddItem(KOC_ItemIdResolver& resolver, const OPCITEMDEF& def,
                           OPCITEMRESULT& result)
{
    DTS_Tag* tag_p = nullptr;
    VARTYPE type = VT_EMPTY;
    HRESULT error = ResolveItem(resolver, def, tag_p, type);
    if (error != S_OK)
        return error;
    auto* item_p = new (std::nothrow) KOS_Item(tag_p);
    if (item_p == nullptr)
        return E_OUTOFMEMORY;
    item_p->SetActive(def.bActive != FALSE);
    item_p->SetClientHandle(def.hClient);
    item_p->SetRequestedDataType(type);
    const OPCHANDLE handle = EnterItem(item_p);
    if (handle == 0) {
        delete item_p;
        return E_OUTOFMEMORY;
    }
    result.hServer = handle;
    result.vtCanonicalDataType = tag_p->CanonicalDataType();
    result.dwAccessRights = tag_p->AccessRights();
    if (Tracing()) {
        KO_LogDebug(TOM_String::Arg(Txt::GroupAddItem, FTB_WideText(def.szItemID),
                                    TOM_String(handle), TOM_String(def.hClient),
                                    TOM_String(KOS_Item::LiveCount())),
                    TOM_String::Empty());
    }
    return S_OK;
}

HRESULT KOS_Group::DoAddItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                              HRESULT* errors)
{
    HRESULT result = S_OK;
    // One hold of the item lock for the whole call: an update cycle sees
    // all of its items or none, so their first values come to the sinks
    // together. The tree's lock is taken for a run of kItemsPerTreeHold
    // items at a time: short enough that the channels' values are not held
    // up by a long call, long enough that a call of many thousand items
    // does not wait for a channel's pool update at every item.
    std::lock_guard<std::recursive_mutex> itemGuard(ItemLock());
    for (DWORD first = 0, end = 0; first < count; first = end) {
        end = first + std::min(count - first, kItemsPerTreeHold);
        KOC_DataTreeGuard treeGuard;
        // A resolver keeps the nodes of the ids before, so it lives for one
        // hold of the tree's lock.
        KOC_ItemIdResolver resolver;
        for (DWORD i = first; i < end; ++i) {
            errors[i] = AddItem(resolver, items[i], results[i]);
            if (errors[i] != S_OK)
                result = S_FALSE;
        }
    }
    return result;
}

HRESULT KOS_Group::DoValidateItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                                   HRESULT* errors)
{
    HRESULT result = S_OK;
    KOC_DataTreeGuard treeGuard;
    KOC_ItemIdResolver resolver;
    for (DWORD i = 0; i < count; ++i) {
        DTS_Tag* tag_p = nullptr;
        VARTYPE type = VT_EMPTY;
        errors[i] = ResolveItem(resolver, items[i], tag_p, type);
        if (errors[i] == S_OK) {
            results[i].vtCanonicalDataType = tag_p->CanonicalDataType();
            results[i].dwAccessRights = tag_p->AccessRights();
        } else {
            result = S_FALSE;
        }
    }
    return result;
}

HRESULT KOS_Group::DoSetDatatypes(DWORD count, const OPCHANDLE* handles, const VARTYPE* types,
                                  HRESULT* errors)
{
    return ForValidItems(count, handles, errors, [&](OPCItemBase& base, DWORD i) -> HRESULT {
        auto& item = static_cast<KOS_Item&>(base);
        KOC_DataTreeGuard treeGuard;
        const VARTYPE type = types[i] == VT_EMPTY ? item.CanonicalDataType() : types[i];
        if (!item.CanConvertTo(type))
            return OPC_E_BADTYPE;
        item.SetRequestedDataType(type);
        item.SetSendFlag(true);
        return S_OK;
    });
}

// The update cycle and the I/O

bool KOS_Group::RefreshItemCache(const std::vector<OPCItemBase*>& items)
{
    bool result = ChangelessUpdate();
    std::lock_guard<std::recursive_mutex> guard(ItemLock());
    KOC_DataTreeGuard treeGuard;
    const float deadband = PercentDeadband();
    // An inactive item keeps its out-of-service quality and its tag's change
    // mark, so that it is reported once it is active again.
    for (OPCItemBase* item_p : items) {
        if (item_p->IsActive() && static_cast<KOS_Item*>(item_p)->RefreshFromTreeLocked(deadband))
            result = true;
    }
    return result;
}

HRESULT KOS_Group::DoRead(OPCDATASOURCE source, DWORD count, const OPCHANDLE* handles,
                          OPCITEMSTATE* states, HRESULT* errors)
{
    // The interfaces hand their own arrays.
    KO_ASSERT(handles && states && errors, kGroupAssertError);
    std::lock_guard<std::recursive_mutex> guard(ItemLock());
    // The tree writes an item's quality and time too (its tag went).
    KOC_DataTreeGuard treeGuard;
    const bool groupActive = IsActive();
    const float deadband = PercentDeadband();
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMSTATE& state = states[i];
        VariantInit(&state.vDataValue);
        // Every item of this group's table is one of its own.
        auto* item_p = errors[i] == S_OK ? static_cast<KOS_Item*>(FindHeldItem(handles[i])) : nullptr;
        if (errors[i] == S_OK && item_p == nullptr)
            errors[i] = OPC_E_INVALIDHANDLE;
        if (item_p == nullptr) {
            state.hClient = 0;
            GetSystemTimeAsFileTime(&state.ftTimeStamp);
            state.wQuality = 0;
            result = S_FALSE;
            continue;
        }
        DTS_Tag* tag_p = item_p->Tag();
        if (tag_p == nullptr || (tag_p->AccessRights() & OPC_READABLE) == 0) {
            state.hClient = item_p->ClientHandle();
            state.ftTimeStamp = item_p->TimeStamp();
            errors[i] = OPC_E_BADRIGHTS;
            result = S_FALSE;
            continue;
        }
        // A send that the read finds is left to the next update cycle.
        if (item_p->RefreshFromTreeLocked(deadband))
            item_p->MarkForCycle();
        state.hClient = item_p->ClientHandle();
        state.ftTimeStamp = item_p->TimeStamp();
        state.wReserved = 0;
        if (source == OPC_DS_DEVICE ||
            (source == OPC_DS_CACHE && groupActive && item_p->IsActive())) {
            state.wQuality = item_p->Quality();
        } else {
            state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
            result = S_FALSE;
        }
        VariantCopy(&state.vDataValue, &item_p->Value());
        errors[i] = ConvertState(*item_p, state);
        if (errors[i] != S_OK)
            result = S_FALSE;
    }
    return result;
}

HRESULT KOS_Group::DoWrite(DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                           HRESULT* errors)
{
    return ForValidItems(count, handles, errors, [&](OPCItemBase& base, DWORD i) -> HRESULT {
        auto& item = static_cast<KOS_Item&>(base);
        const DWORD rights = item.AccessRights();
        if (rights != 0 && (rights & OPC_WRITEABLE) == 0)
            return OPC_E_BADRIGHTS;
        VARIANT value;
        VariantInit(&value);
        const HRESULT copied = VariantCopy(&value, &values[i]);
        if (FAILED(copied)) {
            VariantClear(&value);
            value.vt = VT_ERROR;
            value.scode = copied;
        }
        const HRESULT written = item.WriteValue(value);
        VariantClear(&value);
        return written;
    });
}

HRESULT KOS_Group::ReadSource(OPCItemBase& base, OPCITEMSTATE& state)
{
    auto& item = static_cast<KOS_Item&>(base);
    KOC_DataTreeGuard treeGuard;
    DTS_Tag* tag_p = item.Tag();
    if (tag_p == nullptr) {
        // Gone from the tree: the item's last report stands.
        state.ftTimeStamp = item.TimeStamp();
        state.wQuality = item.Quality();
        return VariantCopy(&state.vDataValue, &item.Value());
    }
    state.ftTimeStamp = tag_p->TimeStamp();
    state.wQuality = tag_p->Quality();
    VARIANT value;
    VariantInit(&value);
    tag_p->ScaledValue(&value);
    const HRESULT copied = VariantCopy(&state.vDataValue, &value);
    VariantClear(&value);
    return copied;
}
