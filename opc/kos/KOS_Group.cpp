// The OPC server's group: its items bound to the data tree.
#include "KOS_Group.h"

#include <algorithm>

#include "DTS_Tag.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_EnumItemAttributes.h"
#include "KOS_GroupEnum.h"
#include "KOS_Item.h"
#include "KO_Log.h"
#include "TXT_Catalogue.h"

// Binds the group's OPC items to tags of the data tree and serves the batch calls that add,
// validate and retype them. Adding and validating share ResolveItem, which turns an item
// definition into a tag and a data type; only adding goes on to create a KOS_Item and enter it in
// the group's table. Both write one HRESULT per entry, and a failed entry turns the overall result
// into S_FALSE without stopping the rest. Adding takes the item lock before the data tree guard,
// an order to keep wherever both are needed.
std::span<const Com_InterfaceEntry> KOS_Group::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_Group, IOPCGroupStateMgt),
        COM_INTERFACE_ENTRY(KOS_Group, IOPCItemMgt),
        COM_INTERFACE_ENTRY(KOS_Group, IConnectionPointContainer)};
    return kTable;
}

KOS_Group::~KOS_Group()
{
    if (Tracing())
        KO_LogDebug(Txt::GroupRemove, Name());
}

void KOS_Group::Initialize(const OPCGroupArgs& args)
{
    if (Tracing()) {
        KO_LogDebug(Txt::GroupNew, args.name);
        KO_LogDebug(Txt::GroupNewRefs, TOM_String(static_cast<uint32_t>(RefCount())));
    }
    OPCGroupBase::Initialize(args);
    iChangelessUpdate = KOA_RegistryInterface::Instance().ChangelessUpdate();
}

void KOS_Group::ReviseUpdateRate(DWORD rate)
{
    // A requested rate of 0 reaches the base class as 15 ms, while 1000 is passed on unchanged.
    OPCGroupBase::ReviseUpdateRate(std::max(rate, kMinUpdateRate));
}

// Gives out the data tree's own lock, so that whoever locks the source through it excludes the
// lock's other users. It is recursive: a thread already holding it can take it again.
std::recursive_mutex* KOS_Group::SourceLock() { return &KOC_ConfigManagerTask::DataTreeLock(); }

KOS_Item* KOS_Group::FindKosItem(OPCHANDLE handle)
{
    // Every item of this group's table is one of its own.
    return static_cast<KOS_Item*>(FindItem(handle));
}

TOM_String KOS_Group::ItemIdOf(OPCItemBase& item)
{
    TOM_String itemId;
    // The unchecked cast rests on DoAddItems entering nothing but KOS_Item objects.
    static_cast<KOS_Item&>(item).ItemId(itemId);
    return itemId;
}

HRESULT KOS_Group::CreateItemEnumerator(IUnknown** enumerator)
{
    return KOS_HandOut<KOS_EnumItemAttributes>(
        IID_IUnknown, reinterpret_cast<void**>(enumerator),
        [this](KOS_EnumItemAttributes& items) { items.Initialize(this); });
}

// Both callers hold a data tree guard during this call and for as long as they use tag_p, which
// points into the tree. The tag and type count only when the answer is S_OK.
HRESULT KOS_Group::ResolveItem(const OPCITEMDEF& def, TOM_String& itemId, DTS_Tag*& tag_p,
                               VARTYPE& type)
{
    // Not through Latin-1: a character beyond it must not become "?" and
    // name another node.
    itemId = TOM_String(def.szItemID != nullptr ? QString::fromUtf16(def.szItemID) : QString());
    DTS_TagBase* node_p = KOC_ConfigManagerTask::GetTagBaseByItemId(itemId);
    if (node_p == nullptr) {
        // Trims a copy, so itemId keeps the client's text. A null, empty or all-blank id that
        // finds no node is invalid; other text that finds none is merely unknown.
        TOM_String trimmed = itemId;
        return trimmed.Trimm(TOM_String::TRIMM_ALL).isEmpty() ? OPC_E_INVALIDITEMID
                                                              : OPC_E_UNKNOWNITEMID;
    }
    tag_p = node_p->Tag();
    // The name exists in the tree, but its node has no tag to bind an item to.
    if (tag_p == nullptr)
        return OPC_E_INVALIDITEMID;
    // VT_EMPTY leaves the choice to the server, which takes the tag's canonical type.
    type = def.vtRequestedDataType == VT_EMPTY ? tag_p->CanonicalDataType()
                                               : def.vtRequestedDataType;
    return tag_p->CanConvertTo(type) ? S_OK : OPC_E_BADTYPE;
}

HRESULT KOS_Group::DoAddItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                              HRESULT* errors)
{
    HRESULT result = S_OK;
    // With three definitions of which the second names no node, errors becomes S_OK,
    // OPC_E_UNKNOWNITEMID, S_OK and the call answers S_FALSE. The locks are taken anew for each
    // entry, so other threads can get in between two of them.
    for (DWORD i = 0; i < count; ++i) {
        const OPCITEMDEF& def = items[i];
        std::lock_guard<std::recursive_mutex> itemGuard(ItemLock());
        KOC_DataTreeGuard treeGuard;
        TOM_String itemId;
        DTS_Tag* tag_p = nullptr;
        VARTYPE type = VT_EMPTY;
        errors[i] = ResolveItem(def, itemId, tag_p, type);
        if (errors[i] == S_OK) {
            auto* item_p = new (std::nothrow) KOS_Item(tag_p);
            OPCHANDLE handle = 0;
            if (item_p != nullptr) {
                // The item is filled in before EnterItem, so that it is complete once the table
                // holds it.
                item_p->SetActive(def.bActive != FALSE);
                item_p->SetClientHandle(def.hClient);
                item_p->SetRequestedDataType(type);
                handle = EnterItem(item_p);
                // Handle 0 means that the table did not take the item, so it is still owned here
                // and must be deleted.
                if (handle == 0)
                    delete item_p;
            }
            if (handle == 0) {
                errors[i] = E_OUTOFMEMORY;
            } else {
                results[i].hServer = handle;
                results[i].vtCanonicalDataType = tag_p->CanonicalDataType();
                results[i].dwAccessRights = tag_p->AccessRights();
                if (Tracing()) {
                    KO_LogDebug(TOM_String::Arg(Txt::GroupAddItem, itemId, TOM_String(handle),
                                                TOM_String(def.hClient),
                                                TOM_String(KOS_Item::LiveCount())),
                                TOM_String::Empty());
                }
            }
        }
        if (errors[i] != S_OK)
            result = S_FALSE;
    }
    return result;
}

HRESULT KOS_Group::DoValidateItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                                   HRESULT* errors)
{
    HRESULT result = S_OK;
    // One guard spans the whole batch, so all entries are checked against the same state of the
    // tree. No item is created, and hServer stays unwritten.
    KOC_DataTreeGuard treeGuard;
    for (DWORD i = 0; i < count; ++i) {
        TOM_String itemId;
        DTS_Tag* tag_p = nullptr;
        VARTYPE type = VT_EMPTY;
        errors[i] = ResolveItem(items[i], itemId, tag_p, type);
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
        // A refused type returns before anything is set, so the item keeps its former type and
        // send flag.
        if (!item.CanConvertTo(type))
            return OPC_E_BADTYPE;
        item.SetRequestedDataType(type);
        item.SetSendFlag(true);
        return S_OK;
    });
}
