// The item-attributes enumerator of a group.
#include "KOS_EnumItemAttributes.h"

#include <algorithm>
#include <mutex>

#include "FTB_TaskArray.h"
#include "KOS_GroupEnum.h"
#include "KOS_Group.h"
#include "KOS_Item.h"
#include "Sys_Assert.h"

namespace {

// Hands a group's items to an OPC client in batches of task-memory records. Next, Skip and Reset
// first make sure the group still serves, then take its item lock, which guards both the item
// table and the cursor. They move a local cursor along NextItemHandle and store it only on
// success. Initialize must come first, as the other methods use the group pointer unchecked.
constexpr int kKosAssertError = 0x6105;

} // namespace

KOS_EnumItemAttributes::~KOS_EnumItemAttributes()
{
    // Null when Initialize never ran; then there is no reference to give back.
    if (iGroup_p != nullptr)
        iGroup_p->Unknown()->Release();
}

std::span<const Com_InterfaceEntry> KOS_EnumItemAttributes::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_EnumItemAttributes, IEnumOPCItemAttributes)};
    return kTable;
}

void KOS_EnumItemAttributes::Initialize(KOS_Group* group_p)
{
    // The group makes its enumerators over itself.
    KO_ASSERT(group_p, kKosAssertError);
    // Binding happens once: a second group would overwrite the pointer whose reference the
    // destructor releases.
    KO_ASSERT(iGroup_p == nullptr, kKosAssertError);
    group_p->Unknown()->AddRef();
    iGroup_p = group_p;
    Reset();
}

bool KOS_EnumItemAttributes::GroupServes() const
{
    return !iGroup_p->IsRemoved() && !iGroup_p->IsDisconnected();
}

OPCHANDLE KOS_EnumItemAttributes::CursorItem() const
{
    // The end must be caught here, because NextItemHandle(0) gives the first item and would start
    // the walk again. With handles 1, 3 and 7 and the cursor on a removed 3, the result is 7.
    if (iCursor == 0 || iGroup_p->FindItem(iCursor) != nullptr)
        return iCursor;
    return iGroup_p->NextItemHandle(iCursor);
}

void KOS_EnumItemAttributes::Clear(OPCITEMATTRIBUTES& record)
{
    CoTaskMemFree(record.szItemID);
    record.szItemID = nullptr;
    VariantClear(&record.vEUInfo);
}

bool KOS_EnumItemAttributes::Fill(KOS_Item& item, OPCITEMATTRIBUTES& record)
{
    TOM_String itemId;
    item.ItemId(itemId);
    record.szAccessPath = nullptr;
    record.szItemID = itemId.ToCoTaskMem();
    if (record.szItemID == nullptr)
        return false;
    record.bActive = item.IsActive() ? TRUE : FALSE;
    record.hClient = item.ClientHandle();
    record.hServer = item.ServerHandle();
    record.dwAccessRights = item.AccessRights();
    record.dwBlobSize = 0;
    record.pBlob = nullptr;
    record.vtRequestedDataType = item.RequestedDataType();
    record.vtCanonicalDataType = item.CanonicalDataType();
    record.dwEUType = static_cast<OPCEUTYPE>(item.EuType());
    item.EuInfo(&record.vEUInfo);
    return true;
}

HRESULT KOS_EnumItemAttributes::Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray,
                                     ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    if (pceltFetched != nullptr)
        *pceltFetched = 0;
    if (ppItemArray == nullptr)
        return E_INVALIDARG;
    *ppItemArray = nullptr;
    if (!GroupServes())
        return E_FAIL;
    std::lock_guard<std::recursive_mutex> guard(iGroup_p->ItemLock());
    // No more records than items: a client's huge count costs nothing.
    const auto size = static_cast<DWORD>(std::min<size_t>(celt, iGroup_p->ItemCount()));
    OPCITEMATTRIBUTES* records = FTB_AllocArray<OPCITEMATTRIBUTES>(size);
    if (records == nullptr)
        return E_OUTOFMEMORY;
    ULONG filled = 0;
    OPCHANDLE cursor = CursorItem();
    while (filled < size && cursor != 0) {
        KOS_Item* item_p = iGroup_p->FindKosItem(cursor);
        KO_ASSERT(item_p, kKosAssertError); // the cursor names an item here
        if (!Fill(*item_p, records[filled])) {
            // The bound includes the record that Fill gave up on: with filled = 2, records 0 to 2
            // are cleared. Its szItemID is null, which CoTaskMemFree accepts.
            for (ULONG i = 0; i <= filled; ++i)
                Clear(records[i]);
            CoTaskMemFree(records);
            return E_OUTOFMEMORY;
        }
        ++filled;
        cursor = iGroup_p->NextItemHandle(cursor);
    }
    // Stored only after every record is filled, so a Next that ran out of memory can be repeated
    // from the same item.
    iCursor = cursor;
    *ppItemArray = records;
    if (pceltFetched != nullptr)
        *pceltFetched = filled;
    // Compared with celt, not with the reduced size: two items left and celt 10 give two records
    // and S_FALSE.
    return filled == celt ? S_OK : S_FALSE;
}

HRESULT KOS_EnumItemAttributes::Skip(ULONG celt)
{
    COM_RETURN_IF_DISCONNECTED();
    if (!GroupServes())
        return E_FAIL;
    std::lock_guard<std::recursive_mutex> guard(iGroup_p->ItemLock());
    ULONG skipped = 0;
    OPCHANDLE cursor = CursorItem();
    // With two items left, Skip(2) ends at cursor 0 with S_OK, while Skip(5) stops there too but
    // returns S_FALSE.
    for (; skipped < celt && cursor != 0; ++skipped)
        cursor = iGroup_p->NextItemHandle(cursor);
    iCursor = cursor;
    return skipped == celt ? S_OK : S_FALSE;
}

HRESULT KOS_EnumItemAttributes::Reset()
{
    COM_RETURN_IF_DISCONNECTED();
    if (!GroupServes())
        return E_FAIL;
    std::lock_guard<std::recursive_mutex> guard(iGroup_p->ItemLock());
    iCursor = iGroup_p->NextItemHandle(0);
    return S_OK;
}

HRESULT KOS_EnumItemAttributes::Clone(IEnumOPCItemAttributes** ppEnumItemAttributes)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppEnumItemAttributes == nullptr)
        return E_INVALIDARG;
    *ppEnumItemAttributes = nullptr;
    if (!GroupServes())
        return E_FAIL;
    return KOS_HandOut<KOS_EnumItemAttributes>(
        IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(ppEnumItemAttributes),
        [this](KOS_EnumItemAttributes& clone) {
            // Initialize puts the clone on the first item, so the cursor is copied after it, under
            // the lock that keeps a concurrent Next from moving it.
            clone.Initialize(iGroup_p);
            std::lock_guard<std::recursive_mutex> guard(iGroup_p->ItemLock());
            clone.iCursor = iCursor;
        });
}
