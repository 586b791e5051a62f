// The generic layer of the OPC server object.
#include "FTB_OPCServerBase.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "KO_Log.h"
#include "Sys_Assert.h"
#include "FTB_TaskArray.h"
#include "TXT_Catalogue.h"
#include "TXT_Lookup.h"
#include "WB_Process.h"
#include "WB_Thread.h"
#include "wb/ole/Ole.h"

namespace {

// The list and its lock are never destroyed: a client's server object may
// be released by its connection's end while the process's globals go.
std::vector<OPCServerBase*>& ServerList()
{
    // Filled in the constructor and emptied in the destructor, both under ServerListLock(); the
    // vector itself has no lock.
    static auto* list = new std::vector<OPCServerBase*>;
    return *list;
}

// The notifier threads that have not ended yet.
struct NotifiersInFlight
{
    std::mutex lock;
    std::condition_variable changed;
    // NotifyShutdown raises this before it creates the thread, and the thread lowers it as its
    // last act, so zero means no notice is still on its way.
    int count = 0;
};

// Never destroyed: a notifier thread, which nobody joins, may still touch
// it while the process's globals end.
NotifiersInFlight& InFlight()
{
    static NotifiersInFlight* inFlight = new NotifiersInFlight;
    return *inFlight;
}

// What a notifier thread takes: the sink (one reference), the reason in
// task memory, and the start signal its starter waits for.
struct NotifyRecord
{
    // Sink and reason pass to the thread, which releases the one and frees the other. The record
    // itself stays with the starter, which deletes it.
    IOPCShutdown* sink;
    LPOLESTR reason;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
};

// Runs on its own thread, one per sink. It copies what it needs out of the record, signals the
// start, and then makes the call to the client, which may take long.
void Notifier(void* argument)
{
    auto* record = static_cast<NotifyRecord*>(argument);
    // Both pointers are copied before the signal, because the starter deletes the record as soon
    // as it sees `started`.
    IOPCShutdown* sink = record->sink;
    LPOLESTR reason = record->reason;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->started = true;
        // Signalled with the lock still held: the starter cannot get out of its wait and delete
        // the record while this call is still using the condition variable.
        record->changed.notify_one();
    }
    // The record belongs to the starter from here on.
    Com_SafeCall([&] { return sink->ShutdownRequest(reason); });
    CoTaskMemFree(reason);
    sink->Release();
    NotifiersInFlight& inFlight = InFlight();
    std::lock_guard<std::mutex> guard(inFlight.lock);
    // Lowered only after the client has answered or failed and the sink is released, so a waiter
    // that sees zero knows this thread has no COM work left.
    --inFlight.count;
    inFlight.changed.notify_all();
}

} // namespace

// Lock order: this lock comes first and a server's map lock second, as in the destructor and
// CreateGroupEnumerator. Taking them the other way round could deadlock with those two.
std::recursive_mutex& OPCServerBase::ServerListLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Returns the list itself, not a copy, so the caller holds ServerListLock() for as long as it
// iterates or uses a server from it.
const std::vector<OPCServerBase*>& OPCServerBase::LiveServers() { return ServerList(); }

OPCServerBase::OPCServerBase()
    : Com_ConnectionPointContainer(this), iMap(std::make_shared<OPCGroupMap>()),
      iShutdownPoint(*this, *this, IID_IOPCShutdown)
{
    AddConnectionPoint(iShutdownPoint);
    std::lock_guard<std::recursive_mutex> guard(ServerListLock());
    // Appending keeps the list in creation order, and the erase in the destructor leaves the order
    // of the rest unchanged.
    ServerList().push_back(this);
}

// Works in two passes: under the locks it cuts the groups off and notes which references to give
// back, then it releases them. A Release may destroy the group, which erases its entry from the
// map, and that would break the loop over the same map.
OPCServerBase::~OPCServerBase()
{
    std::vector<OPCGroupBase*> held;
    {
        std::lock_guard<std::recursive_mutex> listGuard(ServerListLock());
        auto& list = ServerList();
        // Once the entry is gone, nobody who walks the list under its lock can reach this server
        // any more.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        // A group whose last reference went meanwhile still waits for this
        // lock in its destructor: its memory is valid while the lock is held.
        for (auto& [handle, group_p] : iMap->groups) {
            group_p->Disconnect();
            // A group that a client still holds outlives the server, so its back pointer must not
            // dangle. The map stays valid for it, because the group shares ownership of it.
            group_p->iServer_p = nullptr;
            // The flag decides who gives back the server's reference. If RemoveGroup has set it
            // already, that call does the release, and a second one here would take a reference
            // that belongs to a client.
            if (!group_p->iRemoved.exchange(true))
                held.push_back(group_p); // the server's own reference
        }
    }
    for (OPCGroupBase* group_p : held)
        group_p->Unknown()->Release();
}

std::span<const Com_InterfaceEntry> OPCServerBase::Interfaces()
{
    // Static, because the returned span only points at the table and must stay valid after the
    // return.
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(OPCServerBase, IOPCServer),
        COM_INTERFACE_ENTRY(OPCServerBase, IOPCCommon),
        COM_INTERFACE_ENTRY(OPCServerBase, IOPCBrowseServerAddressSpace),
        COM_INTERFACE_ENTRY(OPCServerBase, IOPCItemProperties),
        COM_INTERFACE_ENTRY(OPCServerBase, IConnectionPointContainer)};
    return kTable;
}

// IOPCServer

HRESULT OPCServerBase::AddGroup(LPCOLESTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                OPCHANDLE hClientGroup, LONG* pTimeBias,
                                FLOAT* pPercentDeadband, DWORD dwLCID,
                                OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                REFIID riid, IUnknown** ppUnk)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppUnk == nullptr)
        return E_POINTER;
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false. 0
    // and 100 pass, 100.5 does not, and a null pointer skips the check and goes on to the group.
    if (pPercentDeadband != nullptr && !(*pPercentDeadband >= 0.0f && *pPercentDeadband <= 100.0f))
        return E_INVALIDARG;
    *ppUnk = nullptr;
    // Held to the end of the call, so that no other thread can add the same name between the check
    // and the insertion. It has to be recursive: FindGroupByName takes it again, and so does a
    // group destroyed on the error path.
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);

    const TOM_String requested = FTB_WideText(szName);
    TOM_String name = requested;
    if (name.isEmpty()) {
        // Takes the lowest free number: with the names for 1 and 2 in use, the new group gets 3.
        // Removed groups are not found by name, so their numbers can come back while a client
        // still holds them.
        for (uint32_t number = 1;; ++number) {
            name = TOM_String::Arg(Txt::ServerGroupNamePattern, TOM_String(number));
            if (FindGroupByName(name) == nullptr)
                break;
        }
    } else if (FindGroupByName(name) != nullptr) {
        return OPC_E_DUPLICATENAME;
    }

    // A group takes descriptors (its events); those the process keeps for
    // its own work are not given to it.
    if (const long left = WB_DescriptorsLeft(); left >= 0 && left < WB_DESCRIPTORS_KEPT) {
        // The log gets the name as the client sent it, so an unnamed group appears there without
        // its generated name.
        KO_LogError(Txt::ServerGroupRefused + TOM_String(static_cast<uint32_t>(EMFILE)),
                    iClientName + TOM_String(" ") + requested);
        return E_OUTOFMEMORY;
    }
    OPCGroupArgs args{name, bActive, dwRequestedUpdateRate, hClientGroup,
                      pTimeBias, pPercentDeadband, dwLCID};
    // The group arrives without a reference and outside the map, so the next steps must give it
    // both.
    OPCGroupBase* group_p = CreateGroup(args);
    if (group_p == nullptr)
        return E_OUTOFMEMORY;
    IUnknown* unknown = group_p->Unknown();
    // Taken before QueryInterface, so that a failed query cannot leave the group without an owner.
    // After a successful one the count is two: the server's and the client's.
    unknown->AddRef(); // the server's own reference
    HRESULT hr = unknown->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) {
        *ppUnk = nullptr;
        // Gives back the only reference, which ends the group. It was never in the map, so there
        // is no entry to undo.
        unknown->Release();
        return hr;
    }
    // Zero reports a failed insertion and is therefore never the handle of a group.
    OPCHANDLE handle = iMap->groups.Add(group_p);
    if (handle == 0) {
        (*ppUnk)->Release();
        *ppUnk = nullptr;
        unknown->Release();
        return E_OUTOFMEMORY;
    }
    // The group needs the shared map and its handle to erase its own entry later, so both are set
    // as soon as the entry exists.
    group_p->iMap = iMap;
    group_p->iHandle = handle;
    group_p->iServer_p = this;
    // Once the group knows its server: its thread reads these. A group
    // that cannot run is refused; the client gets the error, the server
    // goes on.
    if (const int error = group_p->StartUpdateThread(); error != 0) {
        KO_LogError(Txt::ServerGroupRefused + TOM_String(static_cast<uint32_t>(error)),
                    iClientName + TOM_String(" ") + requested);
        (*ppUnk)->Release();
        *ppUnk = nullptr;
        // The last reference. The group takes itself out of the map as it is destroyed, which is
        // why no erase stands here.
        unknown->Release();
        return E_OUTOFMEMORY;
    }

    // The rate the group settled on, which can differ from the request. If a client asks for 10
    // and the group settles on 100, the client reads 100 and gets OPC_S_UNSUPPORTEDRATE, which is
    // a success code: the group exists and is usable.
    DWORD settled = group_p->UpdateRate();
    if (pRevisedUpdateRate != nullptr)
        *pRevisedUpdateRate = settled;
    if (phServerGroup != nullptr)
        *phServerGroup = handle;
    KO_LogDebug(Txt::ServerGroupAdded, requested);
    return settled != dwRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

const TOM_String& OPCServerBase::DoGetErrorString(HRESULT code, LCID)
{
    // The locale is ignored here; a derived server that has texts in several languages overrides
    // this hook.
    return Txt::ErrorString(code);
}

HRESULT OPCServerBase::GetErrorString(HRESULT dwError, LCID dwLocale, LPOLESTR* ppString)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppString == nullptr)
        return E_POINTER;
    *ppString = DoGetErrorString(dwError, dwLocale).ToCoTaskMem();
    // The text is a task memory copy that the client frees; null can only mean that the copy could
    // not be made.
    return *ppString == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT OPCServerBase::GetGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppUnk == nullptr)
        return E_POINTER;
    *ppUnk = nullptr;
    // Covers the search and the QueryInterface together. The search adds no reference, so without
    // the lock the group could be removed and destroyed before the client gets its own.
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    OPCGroupBase* group_p = FindGroupByName(FTB_WideText(szName));
    if (group_p == nullptr)
        return E_INVALIDARG;
    HRESULT hr = group_p->Unknown()->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr))
        *ppUnk = nullptr;
    return hr;
}

HRESULT OPCServerBase::GetStatus(OPCSERVERSTATUS** ppServerStatus)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppServerStatus == nullptr)
        return E_POINTER;
    *ppServerStatus = nullptr;
    auto* status = FTB_AllocArray<OPCSERVERSTATUS>(1);
    if (status == nullptr)
        return E_OUTOFMEMORY;
    // The hook returns nothing, so szVendorInfo doubles as its result: it must set this text, and
    // null is read as a failed allocation.
    DoGetStatus(*status);
    if (status->szVendorInfo == nullptr) {
        CoTaskMemFree(status);
        return E_OUTOFMEMORY;
    }
    *ppServerStatus = status;
    return S_OK;
}

// Marks the group under the lock and gives up the server's reference outside it. The entry stays
// in the map until the group is destroyed, so a removed group is recognised by its flag and not by
// a missing entry.
HRESULT OPCServerBase::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce)
{
    COM_RETURN_IF_DISCONNECTED();
    OPCGroupBase* group_p = nullptr;
    ULONG refs = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        OPCGroupBase** entry = iMap->groups.Find(hServerGroup);
        // A handle of no group of this server, or of one removed already
        // (the server holds no reference on it any more).
        if (entry == nullptr || (*entry)->IsRemoved())
            return E_INVALIDARG;
        group_p = *entry;
        // Read while the server's reference still counts: 1 means that no client holds the group,
        // 2 or more that one does.
        refs = group_p->OutsideRefCount();
        // Set under the same lock as the check above, so of two calls with the same handle only
        // one gets past it and releases the reference.
        group_p->iRemoved.store(true);
    }
    // A forced removal takes the group from its clients: every connection
    // of another process drops what it holds of it, and the calls of the
    // clients that keep a pointer answer RPC_E_DISCONNECTED. The server's
    // own reference keeps the group alive until here.
    if (bForce && refs > 1)
        CoDisconnectObject(group_p->Unknown(), 0);
    // Logged before the Release below, which may destroy the group and its name.
    KO_LogDebug(Txt::ServerRemoveGroupName, group_p->Name());
    KO_LogDebug(Txt::ServerRemoveGroupRefs, TOM_String(static_cast<uint32_t>(refs)));
    // The server's own reference; a disconnected group goes at the last
    // Release of the client in this process that still holds it.
    group_p->Unknown()->Release();
    // With a count of 2, an unforced call answers OPC_S_INUSE and the group lives on until its
    // client lets go; a forced call answers S_OK. With a count of 1, both answer S_OK.
    return refs > 1 && !bForce ? OPC_S_INUSE : S_OK;
}

// The scope argument is ignored: whatever the client asks for, the enumerator covers all groups
// not marked removed.
HRESULT OPCServerBase::CreateGroupEnumerator(DWORD, REFIID riid, IUnknown** ppUnk)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppUnk == nullptr)
        return E_POINTER;
    *ppUnk = nullptr;
    // The requested interface picks the content: IEnumString lists names, IEnumUnknown lists the
    // groups themselves, and anything else is refused before a lock is taken.
    const bool byName = riid == IID_IEnumString;
    if (!byName && riid != IID_IEnumUnknown)
        return E_NOINTERFACE;
    std::vector<TOM_String> names;
    std::vector<IUnknown*> groups;
    {
        std::lock_guard<std::recursive_mutex> listGuard(ServerListLock());
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        // A group not marked removed still has the server's reference.
        for (auto& [handle, group_p] : iMap->groups) {
            if (group_p->IsRemoved())
                continue;
            if (byName) {
                // Copied, so the enumerator does not depend on the groups staying alive or keeping
                // their names.
                names.push_back(group_p->iName);
                continue;
            }
            IUnknown* state = nullptr;
            const HRESULT hr = group_p->Unknown()->QueryInterface(
                IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&state));
            // Every group offers its state interface.
            KO_ASSERT(SUCCEEDED(hr) && state != nullptr, 1);
            // Carries the reference from QueryInterface, which keeps the group alive after the
            // locks are gone. The hook has to release it or pass it on.
            groups.push_back(state);
        }
    }
    // The hooks run outside both locks and work on a snapshot; groups added or removed later do
    // not show up in it.
    return byName ? DoCreateGroupEnumString(std::move(names), ppUnk)
                  : DoCreateGroupEnumUnknown(std::move(groups), ppUnk);
}

HRESULT OPCServerBase::DoCreateGroupEnumString(std::vector<TOM_String>, IUnknown**)
{
    return E_NOTIMPL;
}

HRESULT OPCServerBase::DoCreateGroupEnumUnknown(std::vector<IUnknown*> groups, IUnknown**)
{
    // Even a hook that makes no enumerator owns the references it was given; without this loop the
    // groups could never be destroyed.
    for (IUnknown* group : groups)
        group->Release();
    return E_NOTIMPL;
}

// IOPCCommon

HRESULT OPCServerBase::SetLocaleID(LCID dwLcid)
{
    COM_RETURN_IF_DISCONNECTED();
    // A refused locale leaves the current one in place.
    if (dwLcid != kLocaleEnglishUs && dwLcid != kLocaleSystemDefault)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    iLocaleId = dwLcid;
    return S_OK;
}

HRESULT OPCServerBase::GetLocaleID(LCID* pdwLcid)
{
    COM_RETURN_IF_DISCONNECTED();
    if (pdwLcid == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    *pdwLcid = iLocaleId;
    return S_OK;
}

HRESULT OPCServerBase::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid)
{
    COM_RETURN_IF_DISCONNECTED();
    if (pdwCount == nullptr || pdwLcid == nullptr)
        return E_POINTER;
    *pdwCount = 0;
    *pdwLcid = FTB_AllocArray<LCID>(1);
    if (*pdwLcid == nullptr)
        return E_OUTOFMEMORY;
    (*pdwLcid)[0] = kLocaleEnglishUs;
    *pdwCount = 1;
    return S_OK;
}

HRESULT OPCServerBase::GetErrorString(HRESULT dwError, LPOLESTR* ppString)
{
    COM_RETURN_IF_DISCONNECTED();
    LCID locale;
    {
        // Held just for the copy; the text is then made by the overload with a locale, which needs
        // no lock.
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        locale = iLocaleId;
    }
    return GetErrorString(dwError, locale, ppString);
}

HRESULT OPCServerBase::SetClientName(LPCOLESTR szName)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szName == nullptr)
        return E_POINTER;
    TOM_String name(szName);
    {
        // AddGroup reads the name under the same lock when it logs a refused group.
        std::lock_guard<std::recursive_mutex> guard(iMap->lock);
        iClientName = name;
    }
    KO_LogDebug(Txt::ServerClientName, name);
    return S_OK;
}

// IOPCBrowseServerAddressSpace

HRESULT OPCServerBase::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType)
{
    COM_RETURN_IF_DISCONNECTED();
    if (pNameSpaceType == nullptr)
        return E_POINTER;
    *pNameSpaceType = DoQueryOrganization();
    return S_OK;
}

HRESULT OPCServerBase::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                            LPCOLESTR szString)
{
    COM_RETURN_IF_DISCONNECTED();
    return DoChangeBrowsePosition(dwBrowseDirection, FTB_WideText(szString));
}

HRESULT OPCServerBase::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType,
                                        LPCOLESTR szFilterCriteria, VARTYPE vtDataTypeFilter,
                                        DWORD dwAccessRightsFilter, IEnumString** ppIEnumString)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppIEnumString == nullptr)
        return E_POINTER;
    *ppIEnumString = nullptr;
    return DoBrowseOPCItemIDs(dwBrowseFilterType, FTB_WideText(szFilterCriteria), vtDataTypeFilter,
                              dwAccessRightsFilter, ppIEnumString);
}

HRESULT OPCServerBase::GetItemID(LPOLESTR szItemDataID, LPOLESTR* szItemID)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szItemID == nullptr)
        return E_POINTER;
    *szItemID = nullptr;
    return DoGetItemID(FTB_WideText(szItemDataID), szItemID);
}

HRESULT OPCServerBase::BrowseAccessPaths(LPCOLESTR szItemID, IEnumString** ppIEnumAccessPaths)
{
    COM_RETURN_IF_DISCONNECTED();
    // A null out-pointer is let through, so an override of the hook has to check for it before it
    // writes a result.
    if (ppIEnumAccessPaths != nullptr)
        *ppIEnumAccessPaths = nullptr;
    return DoBrowseAccessPaths(FTB_WideText(szItemID), ppIEnumAccessPaths);
}

HRESULT OPCServerBase::DoChangeBrowsePosition(OPCBROWSEDIRECTION, const TOM_String&)
{
    return E_NOTIMPL;
}

HRESULT OPCServerBase::DoBrowseOPCItemIDs(OPCBROWSETYPE, const TOM_String&, VARTYPE, DWORD,
                                          IEnumString**)
{
    return E_NOTIMPL;
}

HRESULT OPCServerBase::DoGetItemID(const TOM_String&, LPOLESTR*) { return E_NOTIMPL; }

HRESULT OPCServerBase::DoBrowseAccessPaths(const TOM_String&, IEnumString**) { return E_NOTIMPL; }

// IOPCItemProperties

HRESULT OPCServerBase::QueryAvailableProperties(LPOLESTR szItemID, DWORD* pdwCount,
                                                DWORD** ppPropertyIDs, LPOLESTR** ppDescriptions,
                                                VARTYPE** ppvtDataTypes)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szItemID == nullptr || pdwCount == nullptr || ppPropertyIDs == nullptr ||
        ppDescriptions == nullptr || ppvtDataTypes == nullptr)
        return E_POINTER;
    *pdwCount = 0;
    *ppPropertyIDs = nullptr;
    *ppDescriptions = nullptr;
    *ppvtDataTypes = nullptr;
    DWORD count = 0;
    void* tag = nullptr;
    // First of two steps: this hook looks the item up once and returns the count and a tag for the
    // node. The tag goes back to the hook that fills the arrays, so the item id is not looked up
    // again.
    HRESULT hr = DoGetPropertyCount(FTB_WideText(szItemID), count, tag);
    if (FAILED(hr))
        return hr;
    *ppPropertyIDs = FTB_AllocArray<DWORD>(count);
    *ppDescriptions = FTB_AllocArray<LPOLESTR>(count);
    *ppvtDataTypes = FTB_AllocArray<VARTYPE>(count);
    // Some of the three may have succeeded, so all are freed together and the client never gets a
    // partial set.
    if (*ppPropertyIDs == nullptr || *ppDescriptions == nullptr || *ppvtDataTypes == nullptr) {
        FTB_FreeArray(ppPropertyIDs);
        FTB_FreeArray(ppDescriptions);
        FTB_FreeArray(ppvtDataTypes);
        return E_OUTOFMEMORY;
    }
    *pdwCount = count;
    // A node without properties is a success with a count of 0; there is nothing to fill, so the
    // second hook is not called.
    if (count == 0)
        return S_OK;
    return DoQueryAvailableProperties(tag, count, *ppPropertyIDs, *ppDescriptions,
                                      *ppvtDataTypes);
}

HRESULT OPCServerBase::GetItemProperties(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                         VARIANT** ppvData, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppvData == nullptr ||
        ppErrors == nullptr)
        return E_POINTER;
    *ppvData = FTB_AllocArray<VARIANT>(dwCount);
    *ppErrors = FTB_AllocArray<HRESULT>(dwCount);
    if (*ppvData == nullptr || *ppErrors == nullptr) {
        FTB_FreeArray(ppvData);
        FTB_FreeArray(ppErrors);
        return E_OUTOFMEMORY;
    }
    // Must come before the hook: if it fails halfway, the cleanup below calls VariantClear on
    // every entry, and on one never initialised that would act on random content.
    for (DWORD i = 0; i < dwCount; ++i)
        VariantInit(&(*ppvData)[i]);
    HRESULT hr = DoGetItemProperties(FTB_WideText(szItemID), dwCount, pdwPropertyIDs, *ppvData,
                                     *ppErrors);
    // Only a failure of the whole call drops the arrays. An error of a single property belongs in
    // its ppErrors entry, with a success code as the result.
    if (FAILED(hr)) {
        for (DWORD i = 0; i < dwCount; ++i)
            VariantClear(&(*ppvData)[i]);
        FTB_FreeArray(ppvData);
        FTB_FreeArray(ppErrors);
    }
    return hr;
}

HRESULT OPCServerBase::LookupItemIDs(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                     LPOLESTR** ppszNewItemIDs, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppszNewItemIDs == nullptr ||
        ppErrors == nullptr)
        return E_POINTER;
    *ppszNewItemIDs = FTB_AllocArray<LPOLESTR>(dwCount);
    *ppErrors = FTB_AllocArray<HRESULT>(dwCount);
    if (*ppszNewItemIDs == nullptr || *ppErrors == nullptr) {
        FTB_FreeArray(ppszNewItemIDs);
        FTB_FreeArray(ppErrors);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = DoLookupItemIDs(FTB_WideText(szItemID), dwCount, pdwPropertyIDs, *ppszNewItemIDs,
                                 *ppErrors);
    if (FAILED(hr)) {
        // The strings the hook had already made go before the array that holds their pointers.
        // CoTaskMemFree ignores a null entry.
        for (DWORD i = 0; i < dwCount; ++i)
            CoTaskMemFree((*ppszNewItemIDs)[i]);
        FTB_FreeArray(ppszNewItemIDs);
        FTB_FreeArray(ppErrors);
    }
    return hr;
}

// Operations for the rest of the server

OPCGroupBase* OPCServerBase::FindGroupByName(const TOM_String& name)
{
    // The pointer returned carries no reference of its own, so a caller that uses the group must
    // already hold this lock and keep it. The case-sensitive comparison makes "Line1" and "line1"
    // two different groups.
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    for (auto& [handle, group_p] : iMap->groups) {
        KO_ASSERT(group_p != nullptr, 1);
        // Exact: the string type's own equality ignores letter case.
        if (!group_p->IsRemoved() &&
            static_cast<const QString&>(group_p->iName) == static_cast<const QString&>(name))
            return group_p;
    }
    return nullptr;
}

DWORD OPCServerBase::GroupCount()
{
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    // A removed group counts while a client still holds it. Once its last
    // outside reference has gone it is on its way out, though the hold of
    // its own thread for a running round may keep it a moment longer.
    DWORD count = 0;
    // Example: one active group, one removed but held by a client and one removed with no outside
    // reference give 2.
    for (auto& [handle, group_p] : iMap->groups) {
        if (!group_p->IsRemoved() || group_p->OutsideRefCount() != 0)
            ++count;
    }
    return count;
}

void OPCServerBase::SetLastUpdateTime()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    // Starts at zero, so a conversion that fails stores a zero time and not random content.
    FILETIME time{};
    SystemTimeToFileTime(&now, &time);
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    iLastUpdateTime = time;
}

FILETIME OPCServerBase::LastUpdateTime()
{
    // FILETIME consists of two 32-bit halves; the lock keeps a reader from getting one half from
    // before an update and the other from after it.
    std::lock_guard<std::recursive_mutex> guard(iMap->lock);
    return iLastUpdateTime;
}

// One thread per sink keeps a client that is slow to answer from delaying the notices to the
// others. The call waits only for each thread to start; WaitForShutdownNotices waits for the
// answers.
void OPCServerBase::NotifyShutdown(const TOM_String& reason)
{
    iShutdownPoint.CallSinks<IOPCShutdown>(
        [&](IOPCShutdown* sink) -> HRESULT {
            auto* record = new NotifyRecord;
            record->sink = sink;
            // Each record gets its own copy of the text, because each thread frees its copy at a
            // time of its own.
            record->reason = reason.ToCoTaskMem();
            if (record->reason == nullptr) {
                delete record;
                return E_OUTOFMEMORY;
            }
            // The thread may outlast this call and the sink's connection, so it needs a reference
            // of its own.
            sink->AddRef();
            {
                std::lock_guard<std::mutex> guard(InFlight().lock);
                // Counted before the thread exists. If the thread did it itself, a waiter could
                // see zero while a notice was just about to start.
                ++InFlight().count;
            }
            WB_ThreadHandle thread = WB_CreateThread(0, &Notifier, record);
            if (!thread) {
                {
                    std::lock_guard<std::mutex> guard(InFlight().lock);
                    --InFlight().count;
                }
                // No thread took over the record, so everything prepared for it is undone here:
                // the count, the sink's reference, the text and the record.
                sink->Release();
                CoTaskMemFree(record->reason);
                delete record;
                return E_FAIL;
            }
            std::unique_lock<std::mutex> lock(record->lock);
            // The condition also covers a thread that signalled before this wait began; the wait
            // then returns at once.
            record->changed.wait(lock, [&] { return record->started; });
            // Unlocked by hand, since the lock object would otherwise unlock a mutex already
            // deleted with the record.
            lock.unlock();
            delete record;
            return S_OK;
        },
        [](HRESULT, bool) { return true; });
}

bool OPCServerBase::WaitForShutdownNotices(std::chrono::milliseconds timeout)
{
    NotifiersInFlight& inFlight = InFlight();
    std::unique_lock<std::mutex> lock(inFlight.lock);
    // With no notifier left it returns true at once. When the time runs out it returns false, and
    // the remaining threads keep running, since nobody joins or stops them.
    return inFlight.changed.wait_for(lock, timeout, [&] { return inFlight.count == 0; });
}
