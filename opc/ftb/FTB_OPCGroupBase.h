// OPCGroupBase: the generic layer of an OPC group, and OPCItemBase, the
// client's side of one of its items.
//
// A group offers IOPCGroupStateMgt, IOPCItemMgt and a connection point for
// IOPCDataCallback. It checks the arguments, allocates the out-arrays and
// keeps the group's state and its item table; what needs the data tree goes
// to the hooks that the group class implements.
//
// Locks, in the order they are taken: the item lock (the item table, every
// item's client-side fields and the group's state), the data-tree lock, the
// object lock (the connection point's sinks). The server lock
// (OPCGroupMap::lock) is taken alone.
#ifndef FTB_OPCGROUPBASE_H
#define FTB_OPCGROUPBASE_H

#include <atomic>
#include <memory>
#include <mutex>

#include "Com_HandleTable.h"
#include "Com_Object.h"
#include "Com_Opc.h"
#include "TOM_String.h"

class OPCGroupBase;
class OPCServerBase;

// The groups of one server under their server handles, and the server lock.
struct OPCGroupMap
{
    std::recursive_mutex lock;
    Com_HandleTable<OPCGroupBase*> groups;
};

// The arguments of AddGroup that the new group takes.
struct OPCGroupArgs
{
    TOM_String name;
    BOOL active;
    DWORD requestedUpdateRate;
    OPCHANDLE clientHandle;
    const LONG* timeBias; // null: the machine's bias
    const FLOAT* percentDeadband;
    DWORD lcid;
};

// What a group keeps of one item for its client: active flag, client
// handle, requested type and the cache of the last value, quality and time
// taken from the item's source, with the send flag (report in the next data
// change). Guarded by the group's item lock; the fields that the data tree
// also sets (quality, time, send flag: the item's source went away) are
// written under the data-tree lock too. Counted while it lives.
class OPCItemBase
{
public:
    // Inactive, client handle 0, VT_EMPTY requested, empty value, quality 0
    // (bad), stamped now, to be sent.
    OPCItemBase();
    virtual ~OPCItemBase();
    OPCItemBase(const OPCItemBase&) = delete;
    OPCItemBase& operator=(const OPCItemBase&) = delete;

    OPCHANDLE ServerHandle() const { return iServerHandle; }
    bool IsActive() const { return iActive; }
    void SetActive(bool active) { iActive = active; }
    OPCHANDLE ClientHandle() const { return iClientHandle; }
    void SetClientHandle(OPCHANDLE handle) { iClientHandle = handle; }
    VARTYPE RequestedDataType() const { return iRequestedDataType; }
    void SetRequestedDataType(VARTYPE type) { iRequestedDataType = type; }

    // The cached value; Value() may be replaced in place.
    const VARIANT& Value() const { return iValue; }
    VARIANT& Value() { return iValue; }
    WORD Quality() const { return iQuality; }
    void SetQuality(WORD quality) { iQuality = quality; }
    const FILETIME& TimeStamp() const { return iTimeStamp; }
    void SetTimeStamp(const FILETIME& time) { iTimeStamp = time; }
    bool SendFlag() const { return iSendFlag; }
    void SetSendFlag(bool send) { iSendFlag = send; }

    // Items alive in the process; the operator window reads it.
    static uint32_t LiveCount() { return gLiveCount.load(); }

protected:
    VARIANT iValue;
    WORD iQuality = 0;
    FILETIME iTimeStamp{};
    bool iSendFlag = true;

private:
    friend class OPCGroupBase;
    OPCHANDLE iServerHandle = 0;
    bool iActive = false;
    OPCHANDLE iClientHandle = 0;
    VARTYPE iRequestedDataType = VT_EMPTY;
    static std::atomic<uint32_t> gLiveCount;
};

class OPCGroupBase : public Com_ObjectRoot,
                     public IOPCGroupStateMgt,
                     public IOPCItemMgt,
                     public Com_ConnectionPointContainer
{
public:
    // Inactive, 1000 ms, deadband 0, the machine's time bias, locale 0; the
    // live-group count goes up.
    OPCGroupBase();
    // Destroys the items, erases the group's map entry under the server
    // lock; the live-group count goes down.
    ~OPCGroupBase() override;

    // The group's own IUnknown.
    virtual IUnknown* Unknown() { return static_cast<IOPCGroupStateMgt*>(this); }

    // Takes the values of AddGroup; the requested rate through
    // ReviseUpdateRate.
    virtual void Initialize(const OPCGroupArgs& args);

    // IOPCGroupStateMgt
    HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPOLESTR* ppName, LONG* pTimeBias,
                     FLOAT* pPercentDeadband, LCID* pLCID, OPCHANDLE* phClientGroup,
                     OPCHANDLE* phServerGroup) override;
    HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                     LONG* pTimeBias, FLOAT* pPercentDeadband, LCID* pLCID,
                     OPCHANDLE* phClientGroup) override;
    HRESULT SetName(LPCOLESTR szName) override;
    HRESULT CloneGroup(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) override;

    // IOPCItemMgt
    HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                     HRESULT** ppErrors) override;
    HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                          OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override;
    HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
    HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                           HRESULT** ppErrors) override;
    HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                             HRESULT** ppErrors) override;
    HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                         HRESULT** ppErrors) override;
    HRESULT CreateEnumerator(REFIID riid, IUnknown** ppUnk) override;

    // The name, read under the server lock; the rest of the group's state,
    // each read under the item lock.
    TOM_String Name() const;
    DWORD UpdateRate() const;
    bool IsActive() const;
    OPCHANDLE ClientHandle() const;
    LONG TimeBias() const;
    FLOAT PercentDeadband() const;
    DWORD LocaleId() const;
    bool ChangelessUpdate() const { return iChangelessUpdate; }

    OPCHANDLE ServerHandle() const { return iHandle; }
    // Set by RemoveGroup: no longer found by name nor enumerated, and every
    // interface method answers E_FAIL.
    bool IsRemoved() const { return iRemoved.load(); }
    // The server that made the group; null once that server is gone. Read
    // under the server lock (OPCGroupMap::lock).
    OPCServerBase* Server() const { return iServer_p; }
    std::recursive_mutex* ServerLock() const { return iMap ? &iMap->lock : nullptr; }

    // The item lock, for the group's own threads and enumerators.
    std::recursive_mutex& ItemLock() const { return iItemLock; }
    // The item of a server handle, or null; under the item lock.
    OPCItemBase* FindItem(OPCHANDLE handle);
    // The first handle above `handle` (0: the first), 0 at the end; under
    // the item lock.
    OPCHANDLE NextItemHandle(OPCHANDLE handle) const { return iItems.Next(handle); }
    size_t ItemCount() const;
    // True when the handle names an item of this group (item lock).
    virtual bool IsValidItemHandle(OPCHANDLE handle);

    // Groups alive in the process; the operator window reads it.
    static uint32_t LiveCount() { return gLiveCount.load(); }

protected:
    // The shortest update rate is the group class's choice: the base takes
    // every rate. Under the item lock.
    virtual void ReviseUpdateRate(DWORD rate) { iUpdateRate = rate; }

    // The hooks of IOPCItemMgt. Each fills the slots of `errors` (and of
    // `results`) and returns S_FALSE when any slot is an error, else S_OK.
    // Hooks that take server handles skip a slot that holds an error
    // already, and answer OPC_E_INVALIDHANDLE for a handle gone meanwhile.
    virtual HRESULT DoAddItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                               HRESULT* errors) = 0;
    virtual HRESULT DoValidateItems(DWORD count, const OPCITEMDEF* items,
                                    OPCITEMRESULT* results, HRESULT* errors) = 0;
    virtual HRESULT DoRemoveItems(DWORD count, const OPCHANDLE* handles, HRESULT* errors);
    virtual HRESULT DoSetActiveState(DWORD count, const OPCHANDLE* handles, bool active,
                                     HRESULT* errors);
    virtual HRESULT DoSetClientHandles(DWORD count, const OPCHANDLE* handles,
                                       const OPCHANDLE* clientHandles, HRESULT* errors);
    // Stores the types unchecked, VT_EMPTY as VT_R8.
    virtual HRESULT DoSetDatatypes(DWORD count, const OPCHANDLE* handles, const VARTYPE* types,
                                   HRESULT* errors);
    // A new item enumerator over the group with one reference into
    // `enumerator`; a failure when the group class offers none.
    virtual HRESULT CreateItemEnumerator(IUnknown** enumerator)
    {
        *enumerator = nullptr;
        return E_NOTIMPL;
    }
    // The item id of an item, for CloneGroup; empty when it has none.
    virtual TOM_String ItemIdOf(OPCItemBase& item) = 0;

    // Calls `each(item, index)` for the item of every slot of `errors` that
    // holds no error yet, under the item lock; `each` answers the slot. A
    // handle no longer in the table gets OPC_E_INVALIDHANDLE. S_FALSE when
    // any slot is an error.
    template <class Each>
    HRESULT ForValidItems(DWORD count, const OPCHANDLE* handles, HRESULT* errors, Each&& each)
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        HRESULT result = S_OK;
        for (DWORD i = 0; i < count; ++i) {
            if (errors[i] == S_OK) {
                OPCItemBase* item_p = FindItem(handles[i]);
                errors[i] = item_p != nullptr ? each(*item_p, i) : OPC_E_INVALIDHANDLE;
            }
            if (errors[i] != S_OK)
                result = S_FALSE;
        }
        return result;
    }

    // Enters `item_p` in the item table under a new server handle, which it
    // returns (0: the table is full, nothing entered). Under the item lock.
    OPCHANDLE EnterItem(OPCItemBase* item_p);
    // Sets the quality of every item to out of service (0x001C), under the
    // item lock and the data-tree lock.
    void SetItemsOutOfService();
    // Whether debug traces are written: format them only then.
    static bool Tracing();

    // The data-tree lock the item fields share with the tree: the group
    // class names it (the generic layer knows no tree).
    virtual std::recursive_mutex* SourceLock() { return nullptr; }

    // The refresh-pending flag: set when the group becomes active.
    std::atomic<uint32_t> iRefreshPending{0};
    // The callback-enable flag (IOPCAsyncIO2::SetEnable).
    std::atomic<uint32_t> iCallbackEnable{1};
    // Copied from the settings by the group class.
    bool iChangelessUpdate = false;
    Com_ConnectionPoint iDataCallbackPoint;

private:
    friend class OPCServerBase;

    // The common checks of IOPCItemMgt: E_INVALIDARG, E_FAIL, E_POINTER in
    // this order; S_OK to go on.
    HRESULT CheckItemCall(DWORD count, bool argumentsGiven) const;
    // Allocates the error array, checks the handles (OPC_E_INVALIDHANDLE
    // for unknown ones; `onValid` for the others, under the item lock),
    // runs `hook` and frees the array when the hook fails.
    template <class OnValid, class Hook>
    HRESULT HandleCall(DWORD count, const OPCHANDLE* handles, HRESULT** ppErrors,
                       OnValid&& onValid, Hook&& hook);
    // AddItems and ValidateItems: the arrays, then `hook`.
    template <class Hook>
    HRESULT ItemDefCall(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT** ppResults,
                        HRESULT** ppErrors, Hook&& hook);
    // The server of the group with one reference, or null when it is gone.
    IOPCServer* HoldServer();

    mutable std::recursive_mutex iItemLock;
    Com_HandleTable<OPCItemBase*> iItems;

    bool iActive = false;
    DWORD iUpdateRate = 1000;
    OPCHANDLE iClientHandle = 0;
    LONG iTimeBias;
    FLOAT iPercentDeadband = 0.0f;
    DWORD iLocaleId = 0;

    // The name is read by the server's name search: written under the
    // server lock as well.
    TOM_String iName;
    std::shared_ptr<OPCGroupMap> iMap;
    OPCHANDLE iHandle = 0;
    std::atomic<bool> iRemoved{false};
    OPCServerBase* iServer_p = nullptr;
    static std::atomic<uint32_t> gLiveCount;
};

#endif
