// The generic layer of an OPC group: its state and its item table.
#include "FTB_OPCGroupBase.h"
#include "FTB_OPCGroupBase_internal.h"

#include <algorithm>
#include <cstdint>

#include <vector>

#include "FTB_OPCServerBase.h"
#include "FTB_TaskArray.h"
#include "KO_Log.h"
#include "TXT_Catalogue.h"
#include "wb/ole/Ole.h"

std::atomic<uint32_t> OPCItemBase::gLiveCount{0};
std::atomic<uint32_t> OPCGroupBase::gLiveCount{0};

namespace {

// The last server handle given to an item. One counter for the process, so
// that a handle of one group is unknown to every other (note 1).
std::atomic<uint32_t> gLastItemHandle{0};

// Both bounds are allowed. A NaN fails the comparisons and so counts as invalid.
bool DeadbandValid(FLOAT deadband) { return deadband >= 0.0f && deadband <= 100.0f; }

} // namespace

OPCItemBase::OPCItemBase()
{
    // VariantInit has to come before any other use of the value: the destructor passes it to
    // VariantClear, which needs an initialised VARIANT.
    VariantInit(&iValue);
    GetSystemTimeAsFileTime(&iTimeStamp);
    gLiveCount.fetch_add(1);
}

OPCItemBase::~OPCItemBase()
{
    // Frees whatever the cached value owns, such as a string or an array. The item is not taken
    // off iMarked here; one still listed at this point would leave a dangling pointer for the next
    // cycle.
    VariantClear(&iValue);
    gLiveCount.fetch_sub(1);
}

void OPCItemBase::MarkForCycle()
{
    // An item outside a group has no list to go on, and one that is already marked must not be
    // listed twice, since iMarkAt can hold only one place.
    if (iGroup_p == nullptr || iMarkAt != 0)
        return;
    iGroup_p->iMarked.push_back(this);
    // Read after the push, so the place counts from 1: the first item on an empty list gets 1, and
    // 0 stays free to mean "not listed".
    iMarkAt = static_cast<uint32_t>(iGroup_p->iMarked.size());
}

void OPCItemBase::UnmarkForCycle()
{
    if (iMarkAt == 0)
        return;
    // The list's order does not count (the cycle sorts what it takes): the
    // last item takes this one's place, so that a group of many marked
    // items is taken apart in linear time.
    std::vector<OPCItemBase*>& marked = iGroup_p->iMarked;
    // With the list A, B, C and A leaving (place 1), C moves to the front and gets place 1, which
    // leaves C, B. If this item is itself the last, the two assignments write its own entry and
    // place back, so iMarkAt may be set to 0 only after them.
    OPCItemBase* last_p = marked.back();
    marked[iMarkAt - 1] = last_p;
    last_p->iMarkAt = iMarkAt;
    marked.pop_back();
    iMarkAt = 0;
}

OPCGroupBase::OPCGroupBase()
    : Com_ConnectionPointContainer(this), iDataCallbackPoint(*this, *this, IID_IOPCDataCallback),
      iTimeBias(GetCurrentTimeZoneBias())
{
    AddConnectionPoint(iDataCallbackPoint);
    gLiveCount.fetch_add(1);
}

OPCGroupBase::~OPCGroupBase()
{
    // The threads work on the items and the map entry, so they are stopped before either is taken
    // apart.
    Stop();
    if (iMap) {
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        OPCGroupBase** entry = iMap->groups.Find(iHandle);
        // The entry is erased only if it still points to this group; an entry that is missing or
        // belongs to another group is left alone. The server lock is released at the end of this
        // block, before the item lock is taken.
        if (entry != nullptr && *entry == this)
            iMap->groups.Remove(iHandle);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        for (auto& [handle, item_p] : iItems)
            delete item_p;
        // The deleted pointers stay in the table until this call, so the item lock is held over
        // both steps.
        iItems.Clear();
    }
    gLiveCount.fetch_sub(1);
}

void OPCGroupBase::Initialize(const OPCGroupArgs& args)
{
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        iName = args.name;
        iActive = args.active != FALSE;
        iClientHandle = args.clientHandle;
        // A null bias or deadband means the client gave none: the machine's current bias and a
        // deadband of 0 are used. SetState differs, as a null pointer there keeps the present
        // value.
        iTimeBias = args.timeBias != nullptr ? *args.timeBias : GetCurrentTimeZoneBias();
        iPercentDeadband = args.percentDeadband != nullptr ? *args.percentDeadband : 0.0f;
        iLocaleId = args.lcid;
        // A virtual call, so a limit set by the group class applies to the first rate too. This
        // works because Initialize runs on a finished object; from the base constructor the
        // override would not be reached.
        ReviseUpdateRate(args.requestedUpdateRate);
        if (iActive)
            iRefreshPending.store(1);
    }
}

// The state

TOM_String OPCGroupBase::Name() const
{
    // The returned copy is made while the guard is still held, so the caller can use it without
    // the server lock.
    OptionalGuard guard(ServerLock());
    return iName;
}

DWORD OPCGroupBase::UpdateRate() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iUpdateRate;
}

bool OPCGroupBase::IsActive() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iActive;
}

OPCHANDLE OPCGroupBase::ClientHandle() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iClientHandle;
}

LONG OPCGroupBase::TimeBias() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iTimeBias;
}

FLOAT OPCGroupBase::PercentDeadband() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iPercentDeadband;
}

DWORD OPCGroupBase::LocaleId() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iLocaleId;
}

// IOPCGroupStateMgt

HRESULT OPCGroupBase::GetState(DWORD* pUpdateRate, BOOL* pActive, LPOLESTR* ppName,
                               LONG* pTimeBias, FLOAT* pPercentDeadband, LCID* pLCID,
                               OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup)
{
    COM_RETURN_IF_DISCONNECTED();
    if (IsRemoved())
        return E_FAIL;
    // The name comes first because Name() takes the server lock, which must not be taken while the
    // item lock is held. It is also the last step that can fail, so after E_OUTOFMEMORY none of
    // the other out-parameters has been written. On success the client owns the string.
    if (ppName != nullptr) {
        *ppName = Name().ToCoTaskMem();
        if (*ppName == nullptr)
            return E_OUTOFMEMORY;
    }
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (pUpdateRate != nullptr)
        *pUpdateRate = iUpdateRate;
    if (pActive != nullptr)
        *pActive = iActive ? TRUE : FALSE;
    if (pTimeBias != nullptr)
        *pTimeBias = iTimeBias;
    if (pPercentDeadband != nullptr)
        *pPercentDeadband = iPercentDeadband;
    if (pLCID != nullptr)
        *pLCID = iLocaleId;
    if (phClientGroup != nullptr)
        *phClientGroup = iClientHandle;
    if (phServerGroup != nullptr)
        *phServerGroup = iHandle;
    return S_OK;
}

HRESULT OPCGroupBase::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate,
                               BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
                               LCID* pLCID, OPCHANDLE* phClientGroup)
{
    COM_RETURN_IF_DISCONNECTED();
    // The revised rate is required even if no new rate is asked for; it then returns the rate in
    // force.
    if (pRevisedUpdateRate == nullptr)
        return E_POINTER;
    if (IsRemoved())
        return E_FAIL;
    // Checked before anything is stored: a refused call changes nothing.
    if (pPercentDeadband != nullptr && !DeadbandValid(*pPercentDeadband))
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    HRESULT result = S_OK;
    if (pRequestedUpdateRate != nullptr) {
        ReviseUpdateRate(*pRequestedUpdateRate);
        // If 50 ms is requested and the group class raises it to 100, the client gets 100 back
        // with OPC_S_UNSUPPORTEDRATE. That is a success code, so the remaining values are still
        // stored.
        if (iUpdateRate != *pRequestedUpdateRate)
            result = OPC_S_UNSUPPORTEDRATE;
    }
    *pRevisedUpdateRate = iUpdateRate;
    if (pTimeBias != nullptr)
        iTimeBias = *pTimeBias;
    if (pPercentDeadband != nullptr)
        iPercentDeadband = *pPercentDeadband;
    if (pLCID != nullptr)
        iLocaleId = *pLCID;
    if (phClientGroup != nullptr)
        iClientHandle = *phClientGroup;
    // The BOOL is reduced to true or false before it is compared, so 5 counts as active.
    // Activating a group that is active already changes nothing and requests no further refresh.
    if (pActive != nullptr && (*pActive != FALSE) != iActive) {
        iActive = *pActive != FALSE;
        iWalkAll = true;
        if (iActive)
            iRefreshPending.store(1);
        else
            SetItemsOutOfService();
    }
    return result;
}

HRESULT OPCGroupBase::SetName(LPCOLESTR szName)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szName == nullptr)
        return E_POINTER;
    const TOM_String name = FTB_WideText(szName);
    // Only the copy is trimmed, to refuse a name made of blanks. The name that is compared and
    // stored keeps its outer spaces.
    TOM_String trimmed = name;
    if (trimmed.Trimm(TOM_String::TRIMM_ALL).isEmpty())
        return E_INVALIDARG;
    if (IsRemoved())
        return E_FAIL;
    // Held from the search for duplicates to the assignment; otherwise two groups of the server
    // could both find a name free and both take it.
    OptionalGuard guard(ServerLock());
    // Exact: the string type's own equality ignores letter case.
    if (static_cast<const QString&>(name) == static_cast<const QString&>(iName))
        return S_OK;
    if (iServer_p != nullptr && iServer_p->FindGroupByName(name) != nullptr)
        return OPC_E_DUPLICATENAME;
    iName = name;
    return S_OK;
}

IOPCServer* OPCGroupBase::HoldServer()
{
    // The lock keeps the server pointer valid between the null check and the added reference. A
    // count of 1 after adding means it was 0 before, so the server is already being destroyed and
    // the reference is given back. A pointer that is returned carries one reference, which the
    // caller must release.
    OptionalGuard guard(ServerLock());
    if (iServer_p == nullptr)
        return nullptr;
    // A server whose count reached 0 waits for this lock in its destructor.
    if (iServer_p->InternalAddRef() == 1) {
        iServer_p->InternalRelease();
        return nullptr;
    }
    return static_cast<IOPCServer*>(iServer_p);
}

HRESULT OPCGroupBase::CloneGroup(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppUnk == nullptr)
        return E_POINTER;
    *ppUnk = nullptr;
    if (IsRemoved())
        return E_FAIL;
    const TOM_String name = FTB_WideText(szName);
    bool ownName = false;
    if (!name.isEmpty()) {
        // An early answer only: the lock is released again before AddGroup runs, so a name found
        // free here may be taken by then, and AddGroup decides.
        OptionalGuard guard(ServerLock());
        OPCGroupBase* other_p = iServer_p != nullptr ? iServer_p->FindGroupByName(name) : nullptr;
        if (other_p != nullptr && other_p != this)
            return OPC_E_DUPLICATENAME;
        ownName = other_p == this;
    }
    // Holds the reference from HoldServer, so the server outlives the calls below without its lock
    // being held. It is released on every way out.
    Com_Ptr<IOPCServer> server;
    *server.Out() = HoldServer();
    if (!server)
        return E_FAIL;

    // A copy of what AddItems needs, with no pointer to the source item, so that items may be
    // removed from this group while the clone is being filled.
    struct ItemCopy
    {
        TOM_String itemId;
        OPCITEMDEF def;
    };
    std::vector<ItemCopy> items;
    LONG bias;
    FLOAT deadband;
    DWORD rate, lcid;
    OPCHANDLE clientGroup;
    {
        // State and items are copied under one hold, so they belong together. The hold ends before
        // AddGroup is called, because the server's work must not run under this group's item lock.
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        rate = iUpdateRate;
        clientGroup = iClientHandle;
        bias = iTimeBias;
        deadband = iPercentDeadband;
        lcid = iLocaleId;
        items.reserve(iItems.Size());
        for (auto& [handle, item_p] : iItems) {
            // The item id stays null here and is filled in just before the item is added. The
            // requested type and active flag are the item's own, while the clone as a group is
            // created inactive.
            OPCITEMDEF def{nullptr, nullptr, item_p->IsActive() ? TRUE : FALSE,
                           item_p->ClientHandle(), 0, nullptr, item_p->RequestedDataType(), 0};
            items.push_back({ItemIdOf(*item_p), def});
        }
    }
    // The own name would be a second group of that name: the clone gets a
    // generated one (note 2).
    HRESULT result = server->AddGroup(ownName ? nullptr : szName, FALSE, rate, clientGroup, &bias,
                                      &deadband, lcid, nullptr, nullptr, riid, ppUnk);
    // The result may be a success code other than S_OK, so it is kept and returned at the end.
    if (FAILED(result))
        return result;
    Com_Ptr<IOPCItemMgt> itemMgt;
    if (FAILED((*ppUnk)->QueryInterface(IID_IOPCItemMgt, itemMgt.OutVoid()))) {
        (*ppUnk)->Release();
        *ppUnk = nullptr;
        return E_FAIL;
    }
    // One call per item: an item the clone refuses is just missing there.
    for (ItemCopy& item : items) {
        item.def.szItemID = item.itemId.ToBSTR();
        // An item whose text cannot be allocated is left out, like one that the clone refuses.
        if (item.def.szItemID == nullptr)
            continue;
        // Reset for each item, because AddItems can fail before it sets them, for example on a
        // removed group. CoTaskMemFree accepts null, so both can be freed without a check. The
        // BSTR remains the caller's and is freed here too.
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        itemMgt->AddItems(1, &item.def, &results, &errors);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        SysFreeString(item.def.szItemID);
    }
    return result;
}

// IOPCItemMgt

HRESULT OPCGroupBase::CheckItemCall(DWORD count, bool argumentsGiven) const
{
    // The order decides which error a client sees: a count of 0 with null pointers gives
    // E_INVALIDARG, and a removed group gives E_FAIL whatever the pointers are.
    if (count == 0)
        return E_INVALIDARG;
    if (IsRemoved())
        return E_FAIL;
    return argumentsGiven ? S_OK : E_POINTER;
}

// Runs `hook` between allocating and handing over the two arrays. S_FALSE is not a failure, so a
// call in which some or all items were refused still gives the client both arrays, which it then
// owns. Only a failing HRESULT frees them. No lock is held here; a hook takes what it needs.
template <class Hook>
HRESULT OPCGroupBase::ItemDefCall(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT** ppResults,
                                  HRESULT** ppErrors, Hook&& hook)
{
    HRESULT hr =
        CheckItemCall(count, items != nullptr && ppResults != nullptr && ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    *ppResults = FTB_AllocArray<OPCITEMRESULT>(count);
    *ppErrors = FTB_AllocArray<HRESULT>(count);
    // One of the two allocations may have succeeded, so both arrays are given back.
    if (*ppResults == nullptr || *ppErrors == nullptr) {
        FTB_FreeArray(ppResults);
        FTB_FreeArray(ppErrors);
        return E_OUTOFMEMORY;
    }
    hr = hook(*ppResults, *ppErrors);
    if (FAILED(hr)) {
        FTB_FreeArray(ppResults);
        FTB_FreeArray(ppErrors);
    }
    return hr;
}

// Works in two passes. The first marks unknown handles under the item lock, the second runs `hook`
// after this hold has ended. For handles 7 and 99 with only 7 known, slot 1 gets
// OPC_E_INVALIDHANDLE and the hook deals with slot 0 alone. The slot of a known handle is not
// written by the first pass, so it must be S_OK from the allocation: ForValidItems passes over
// every other value.
template <class OnValid, class Hook>
HRESULT OPCGroupBase::HandleCall(DWORD count, const OPCHANDLE* handles, HRESULT** ppErrors,
                                 OnValid&& onValid, Hook&& hook)
{
    HRESULT hr = CheckItemCall(count, handles != nullptr && ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    *ppErrors = FTB_AllocArray<HRESULT>(count);
    if (*ppErrors == nullptr)
        return E_OUTOFMEMORY;
    HRESULT* errors = *ppErrors;
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        iWalkAll = true;
        for (DWORD i = 0; i < count; ++i) {
            if (OPCItemBase* item_p = FindItem(handles[i]))
                onValid(*item_p);
            else
                errors[i] = OPC_E_INVALIDHANDLE;
        }
    }
    // An item can vanish between the two passes unless the caller holds the item lock, so a hook
    // looks each handle up again and does not rely on the first pass.
    hr = hook(errors);
    if (FAILED(hr))
        FTB_FreeArray(ppErrors);
    return hr;
}

HRESULT OPCGroupBase::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray,
                               OPCITEMRESULT** ppAddResults, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    return ItemDefCall(dwCount, pItemArray, ppAddResults, ppErrors,
                       [&](OPCITEMRESULT* results, HRESULT* errors) {
                           {
                               // The table grows once for the whole call.
                               std::lock_guard<std::recursive_mutex> guard(iItemLock);
                               // The lock is released before the hook starts, so DoAddItems takes
                               // it again for the items it enters.
                               iItems.Reserve(dwCount);
                           }
                           return DoAddItems(dwCount, pItemArray, results, errors);
                       });
}

// The BOOL has no name because it is not used: a client's blob request has no effect here.
HRESULT OPCGroupBase::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL,
                                    OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    return ItemDefCall(dwCount, pItemArray, ppValidationResults, ppErrors,
                       [&](OPCITEMRESULT* results, HRESULT* errors) {
                           return DoValidateItems(dwCount, pItemArray, results, errors);
                       });
}

// A handle given twice passes the first check twice. With 7, 7 the hook deletes the item for slot
// 0, finds nothing for slot 1, and answers S_FALSE with OPC_E_INVALIDHANDLE there.
HRESULT OPCGroupBase::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    return HandleCall(
        dwCount, phServer, ppErrors, [](OPCItemBase&) {},
        [&](HRESULT* errors) { return DoRemoveItems(dwCount, phServer, errors); });
}

HRESULT OPCGroupBase::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                     HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    const bool active = bActive != FALSE;
    // One hold of the item lock from the out-of-service mark to the stored
    // flag: an update cycle between them would take the item's quality back
    // from its tag.
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // HandleCall and the hook take the item lock again, which works because the mutex is
    // recursive.
    return HandleCall(
        dwCount, phServer, ppErrors,
        [&](OPCItemBase& item) {
            // Out of service at once, whatever the item's flag was.
            if (!active) {
                // Taken inside the item lock, in the order the class prescribes, since the data
                // tree writes the quality as well. Activating leaves the quality alone; HandleCall
                // has set iWalkAll, so the next cycle looks at the item.
                OptionalGuard source(SourceLock());
                item.iQuality = OPC_QUALITY_OUT_OF_SERVICE;
            }
        },
        [&](HRESULT* errors) { return DoSetActiveState(dwCount, phServer, active, errors); });
}

HRESULT OPCGroupBase::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                       HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    // The null check must not overtake the common ones: with a count of 0 or a removed group it is
    // passed over, so that HandleCall can answer E_INVALIDARG or E_FAIL as for the other calls.
    if (dwCount != 0 && !IsRemoved() && phClient == nullptr)
        return E_POINTER;
    return HandleCall(
        dwCount, phServer, ppErrors, [](OPCItemBase&) {},
        [&](HRESULT* errors) { return DoSetClientHandles(dwCount, phServer, phClient, errors); });
}

HRESULT OPCGroupBase::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer,
                                   VARTYPE* pRequestedDatatypes, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    // Same order of errors as in SetClientHandles; the hook indexes this array and cannot check
    // it.
    if (dwCount != 0 && !IsRemoved() && pRequestedDatatypes == nullptr)
        return E_POINTER;
    return HandleCall(
        dwCount, phServer, ppErrors, [](OPCItemBase&) {},
        [&](HRESULT* errors) {
            return DoSetDatatypes(dwCount, phServer, pRequestedDatatypes, errors);
        });
}

HRESULT OPCGroupBase::CreateEnumerator(REFIID riid, IUnknown** ppUnk)
{
    COM_RETURN_IF_DISCONNECTED();
    if (IsRemoved())
        return E_FAIL;
    if (ppUnk == nullptr)
        return E_POINTER;
    *ppUnk = nullptr;
    // Holds the reference from creation, while QueryInterface adds the client's own. If the
    // interface is not offered, this one is released on return and the enumerator does not leak.
    Com_Ptr<IUnknown> enumerator;
    HRESULT hr = CreateItemEnumerator(enumerator.Out());
    if (FAILED(hr))
        return hr;
    // A group class may report success and still give no object; that is treated as a failed
    // allocation.
    if (!enumerator)
        return E_OUTOFMEMORY;
    hr = enumerator->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr))
        *ppUnk = nullptr;
    return hr;
}

// The hooks of the generic layer

HRESULT OPCGroupBase::DoRemoveItems(DWORD count, const OPCHANDLE* handles, HRESULT* errors)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // A sink of the running cycle may remove items: they leave the cycle's
    // list too, all in one pass at the end (the addresses alone are kept).
    std::vector<std::uintptr_t> removed;
    // The item lock taken above is held to the end, so no other thread can walk iCycleItems while
    // it still contains items already deleted.
    const HRESULT result =
        ForValidItems(count, handles, errors, [&](OPCItemBase& item, DWORD) -> HRESULT {
            if (Tracing()) {
                KO_LogDebug(TOM_String::Arg(Txt::GroupRemoveItem, TOM_String(item.iServerHandle),
                                            TOM_String(item.iClientHandle),
                                            TOM_String(OPCItemBase::LiveCount())),
                            TOM_String::Empty());
            }
            // The trace above and this removal both read the item, so the delete comes after them.
            // Taking it out of the table first also means that no handle leads to a deleted item.
            iItems.Remove(item.iServerHandle);
            if (!iCycleItems.empty())
                removed.push_back(reinterpret_cast<std::uintptr_t>(&item));
            delete &item;
            return S_OK;
        });
    if (!removed.empty()) {
        // binary_search needs sorted addresses. With 1000 items removed from a cycle of 10000, the
        // list is passed once with about ten comparisons per entry, instead of once for each
        // removed item.
        std::sort(removed.begin(), removed.end());
        std::erase_if(iCycleItems, [&](OPCItemBase* item_p) {
            return std::binary_search(removed.begin(), removed.end(),
                                      reinterpret_cast<std::uintptr_t>(item_p));
        });
    }
    return result;
}

HRESULT OPCGroupBase::DoSetActiveState(DWORD count, const OPCHANDLE* handles, bool active,
                                       HRESULT* errors)
{
    return ForValidItems(count, handles, errors, [&](OPCItemBase& item, DWORD) -> HRESULT {
        // Stores the flag only; the quality of a deactivated item has been set by SetActiveState
        // before this hook runs.
        item.iActive = active;
        return S_OK;
    });
}

HRESULT OPCGroupBase::DoSetClientHandles(DWORD count, const OPCHANDLE* handles,
                                         const OPCHANDLE* clientHandles, HRESULT* errors)
{
    return ForValidItems(count, handles, errors, [&](OPCItemBase& item, DWORD i) -> HRESULT {
        // The index is that of the client's slot, not a count of valid items. For handles 99, 7
        // with client handles 1, 2 and 99 unknown, item 7 gets 2.
        item.iClientHandle = clientHandles[i];
        return S_OK;
    });
}

HRESULT OPCGroupBase::DoSetDatatypes(DWORD count, const OPCHANDLE* handles, const VARTYPE* types,
                                     HRESULT* errors)
{
    return ForValidItems(count, handles, errors, [&](OPCItemBase& item, DWORD i) -> HRESULT {
        item.iRequestedDataType = types[i] == VT_EMPTY ? VARTYPE(VT_R8) : types[i];
        return S_OK;
    });
}

// The item table

OPCItemBase* OPCGroupBase::FindItem(OPCHANDLE handle)
{
    // This hold ends on return. A caller that goes on to use the item must hold the item lock
    // itself, as another thread could otherwise delete it.
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return FindHeldItem(handle);
}

size_t OPCGroupBase::ItemCount() const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    return iItems.Size();
}

// Without the item lock held by the caller, the answer may be out of date as soon as it is given.
bool OPCGroupBase::IsValidItemHandle(OPCHANDLE handle) { return FindItem(handle) != nullptr; }

OPCHANDLE OPCGroupBase::EnterItem(OPCItemBase* item_p)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // fetch_add returns the old number: with the counter at 41 the table is told 41 and the
    // counter moves to 42, from where the next call of any group goes on. This call and Add belong
    // under one hold, or a second entry in this group could reset the table's number between them.
    iItems.SetLastHandle(gLastItemHandle.fetch_add(1));
    OPCHANDLE handle = iItems.Add(item_p);
    item_p->iServerHandle = handle;
    // Needed before the source can mark the item, as MarkForCycle ignores one without a group.
    // From here on the group owns an entered item and deletes it in DoRemoveItems or in its
    // destructor.
    item_p->iGroup_p = this;
    iWalkAll = true;
    return handle;
}

void OPCGroupBase::SetItemsOutOfService()
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // The item lock comes first, then the data-tree lock. The items' own active flags are not
    // changed, so they apply again once the group is reactivated.
    OptionalGuard source(SourceLock());
    for (auto& [handle, item_p] : iItems)
        item_p->iQuality = OPC_QUALITY_OUT_OF_SERVICE;
    iWalkAll = true;
}

void OPCGroupBase::AllItems(std::vector<OPCItemBase*>& items) const
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // Clearing keeps the vector's room, so a list that is used again rarely has to allocate. The
    // pointers still belong to the table.
    items.clear();
    items.reserve(iItems.Size());
    for (const auto& [handle, item_p] : iItems)
        items.push_back(item_p);
}

bool OPCGroupBase::Tracing() { return KO_LogTask::Instance().GetDebugMode(); }

// Notes
// 1. Server handles are keys of the group's item table, never addresses.
//    Each comes from one counter of the process and a freed one is not
//    handed out again until the counter has gone round, so a client's stale
//    handle, or a handle of another group, meets OPC_E_INVALIDHANDLE and
//    not another item.
// 2. A clone asked for under the group's own name cannot take it while the
//    group lives (names of a server's groups are unique, AddGroup refuses a
//    taken one), yet the clone must not fail for it: it gets a generated
//    name as for an empty one.
