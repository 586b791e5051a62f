// OPCGroupBase: the generic layer of an OPC group, and OPCItemBase, the
// client's side of one of its items.
//
// A group offers IOPCGroupStateMgt, IOPCItemMgt, a connection point for
// IOPCDataCallback, the reads and writes of IOPCSyncIO, IOPCAsyncIO2 and
// IOPCAsyncIO, and IDataObject for the OPC DA 1.0 streams. Its update
// thread reports changed items at the group's rate; its asynchronous
// thread serves the IOPCAsyncIO requests (FTB_OPCGroupIO.cpp). It checks the arguments, allocates the out-arrays and
// keeps the group's state and its item table; what needs the data tree goes
// to the hooks that the group class implements.
//
// Locks, in the order they are taken: the item lock (the item table, every
// item's client-side fields and the group's state), the data-tree lock, the
// object lock (the connection point's sinks, the advise sinks' calls). No
// sink is called under the data-tree lock (note 5 in FTB_OPCGroupIO.cpp).
// The callback lock comes after the item lock (the refresh of the items from
// their source). The server lock (OPCGroupMap::lock) is taken alone.
#ifndef FTB_OPCGROUPBASE_H
#define FTB_OPCGROUPBASE_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Com_DataTransfer.h"
#include "Com_HandleTable.h"
#include "Com_Object.h"
#include "Com_Opc.h"
#include "TOM_String.h"
#include "WB_Event.h"
#include "WB_Thread.h"

class OPCGroupBase;
class OPCServerBase;

// One IOPCAsyncIO request waiting for the group's asynchronous thread.
struct OPCAsyncRequest
{
    enum Kind { READ = 0, WRITE = 1, REFRESH = 2 };

    OPCAsyncRequest() = default;
    ~OPCAsyncRequest();
    OPCAsyncRequest(const OPCAsyncRequest&) = delete;
    OPCAsyncRequest& operator=(const OPCAsyncRequest&) = delete;

    Kind kind = READ;
    // The format number of the advise sink that gets the completion.
    DWORD connection = 0;
    OPCDATASOURCE source = OPC_DS_CACHE;
    DWORD transactionId = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<VARIANT> values; // a write's own copies
};

// Where the update cycle takes its tick count and its wait: the system's
// millisecond counter and the timer event, or a clock a test drives.
class OPCCycleClock
{
public:
    virtual ~OPCCycleClock() = default;
    // Milliseconds, wrapping at 2^32.
    virtual uint32_t Tick() = 0;
    // Waits `ms` or until `timer` is set (only when the group stops).
    virtual void Wait(WB_Event& timer, uint32_t ms) = 0;
};

// The groups of one server under their server handles, and the server lock.
struct OPCGroupMap
{
    std::recursive_mutex lock;
    Com_HandleTable<OPCGroupBase*> groups;
};

// A client's text (a group name, an item id, a browse text) as it came, in
// UTF-16: through Latin-1 a character beyond it would become "?" and could
// name another group or node. Null gives the empty text.
inline TOM_String FTB_WideText(LPCOLESTR text)
{
    return TOM_String(text == nullptr ? QString() : QString::fromUtf16(text));
}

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
//
// The update cycle looks only at the items their source marked since the
// last cycle (MarkForCycle); any other change of the items made by the
// group's own operations makes the next cycle look at all of them (note 4
// in FTB_OPCGroupIO.cpp).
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
    // Puts the item on its group's list of items the next update cycle
    // refreshes; once until that cycle. Under the source lock: the source
    // marks its items from its own threads.
    void MarkForCycle();
    // Takes the item off that list; under the source lock. An item that its
    // source may mark calls it in its destructor, having left the source.
    void UnmarkForCycle();

    VARIANT iValue;
    WORD iQuality = 0;
    FILETIME iTimeStamp{};
    bool iSendFlag = true;

private:
    friend class OPCGroupBase;
    OPCGroupBase* iGroup_p = nullptr; // set when entered in the group's table
    uint32_t iMarkAt = 0;             // 1 + its place on the group's list, 0: not
                                      // on it (source lock)
    OPCHANDLE iServerHandle = 0;
    bool iActive = false;
    OPCHANDLE iClientHandle = 0;
    VARTYPE iRequestedDataType = VT_EMPTY;
    static std::atomic<uint32_t> gLiveCount;
};

class OPCGroupBase : public Com_ObjectRoot,
                     public IOPCGroupStateMgt,
                     public IOPCItemMgt,
                     public IOPCSyncIO,
                     public IOPCAsyncIO2,
                     public IOPCAsyncIO,
                     public IDataObject,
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

    // Takes the values of AddGroup, the requested rate through
    // ReviseUpdateRate. AddGroup starts the update thread once the group
    // is entered in the server's map.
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

    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  HRESULT** ppErrors) override;

    // IOPCAsyncIO2
    HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                 HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID,
                     DWORD* pdwCancelID) override;
    HRESULT Cancel2(DWORD dwCancelID) override;
    HRESULT SetEnable(BOOL bEnable) override;
    HRESULT GetEnable(BOOL* pbEnable) override;

    // IOPCAsyncIO
    HRESULT Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 DWORD* pTransactionID, HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  DWORD* pTransactionID, HRESULT** ppErrors) override;
    HRESULT Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID) override;
    HRESULT Cancel(DWORD dwTransactionID) override;

    // IDataObject
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
    HRESULT DAdvise(FORMATETC* format, DWORD advf, IAdviseSink* sink,
                    DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** advises) override;

    // One round of the update cycle as the update thread runs it for an
    // active group: the items refreshed from their source, and the changes
    // sent. True when something changed.
    bool UpdateCycle();
    // The data stream of the pending active items (all active items with
    // changeless update) in `medium`, for the format of data with or
    // without time stamps.
    virtual HRESULT BuildDataStream(STGMEDIUM* medium, DWORD transactionId);
    virtual HRESULT BuildDataTimeStream(STGMEDIUM* medium, DWORD transactionId);

    // Update cycles start through this clock; null: the system's. Groups
    // take the clock set when they are initialised.
    static void SetCycleClock(OPCCycleClock* clock);

    // IOPCAsyncIO requests taken at most while the queue holds more.
    static constexpr DWORD kQueueLimit = 1000;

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
    // The references that clients and the server hold: the holds of the
    // group's own threads for their rounds left out (note 2 of
    // FTB_OPCGroupIO.cpp).
    ULONG OutsideRefCount();
    // The server that made the group; null once that server is gone. Read
    // under the server lock (OPCGroupMap::lock).
    OPCServerBase* Server() const { return iServer_p; }
    std::recursive_mutex* ServerLock() const { return iMap ? &iMap->lock : nullptr; }

    // The item lock, for the group's own threads and enumerators.
    std::recursive_mutex& ItemLock() const { return iItemLock; }
    // The item of a server handle, or null; under the item lock.
    OPCItemBase* FindItem(OPCHANDLE handle);
    // The same for a caller that holds the item lock already (a read's
    // loop over its items).
    OPCItemBase* FindHeldItem(OPCHANDLE handle)
    {
        OPCItemBase** entry = iItems.Find(handle);
        return entry != nullptr ? *entry : nullptr;
    }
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

    // The hooks of the update cycle and the I/O. RefreshItemCache takes
    // the value of each of `items` from its source (item lock and callback
    // lock held) and answers whether any is to be sent; the base has no
    // source and answers the changeless-update flag.
    virtual bool RefreshItemCache(const std::vector<OPCItemBase*>& items)
    {
        (void)items;
        return iChangelessUpdate;
    }
    // Fills `states` of the slots of `errors` that hold no error, each value
    // in its item's requested type (ConvertState); an unknown handle gets
    // OPC_E_INVALIDHANDLE. The other slots get client handle 0, now,
    // quality 0, an empty value. S_FALSE when any slot is an error.
    virtual HRESULT DoRead(OPCDATASOURCE source, DWORD count, const OPCHANDLE* handles,
                           OPCITEMSTATE* states, HRESULT* errors) = 0;
    // Writes the values of the slots that hold no error; S_FALSE when any
    // slot is an error.
    virtual HRESULT DoWrite(DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                            HRESULT* errors) = 0;
    // The source's own time stamp, quality and value of an item, into a
    // zeroed `state` (Refresh2); the result of the value's copy.
    virtual HRESULT ReadSource(OPCItemBase& item, OPCITEMSTATE& state) = 0;
    // Stops both threads and frees what they were given: the most derived
    // class calls it first in its destructor, while its hooks still exist.
    void Stop();

    // Calls `each(item, index)` for the item of every slot of `errors` that
    // holds no error yet, under the item lock; `each` answers the slot. A
    // handle no longer in the table gets OPC_E_INVALIDHANDLE. S_FALSE when
    // any slot is an error.
    template <class Each>
    HRESULT ForValidItems(DWORD count, const OPCHANDLE* handles, HRESULT* errors, Each&& each)
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        iWalkAll = true;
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

    // The value of a good, non-array `state` read from `item` in the type
    // the client asked for; the conversion's failure (the value then stays
    // as it was), else S_OK. Under the item lock.
    static HRESULT ConvertState(const OPCItemBase& item, OPCITEMSTATE& state);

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
    // Held while the items are refreshed from their source.
    std::recursive_mutex iCallbackLock;

private:
    friend class OPCServerBase;
    friend class OPCItemBase; // its list of marked items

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

    // The update cycle and the I/O (FTB_OPCGroupIO.cpp).
    struct Pending;
    // One more reference on the group for a thread's round, unless the
    // group is being destroyed; ReleaseHold answers whether that reference
    // was the last (the group is gone then).
    bool HoldSelf();
    bool ReleaseHold();
    // The holds of the group's threads; the count and the references they
    // stand for change together under the hold lock.
    std::mutex iHoldLock;
    ULONG iHolds = 0;
    static void UpdateThreadMain(void* group);
    static void AsyncThreadMain(void* group);
    void UpdateLoop();
    void AsyncLoop();
    // Every item of the table, in handle order; under the item lock.
    void AllItems(std::vector<OPCItemBase*>& items) const;
    // The items of this cycle into iCycleItems: the marked ones, or all
    // (iWalkAll, changeless update); the marks cleared. Under the item lock.
    void TakeCycleItems();
    // Sends the pending active items of the cycle to every IOPCDataCallback
    // sink and to the data advise sinks, taken under the data-tree lock and
    // sent after it; then none of them is pending. S_OK
    // when nothing was pending; a failure of a sink is recorded in the
    // result (the last one).
    HRESULT SendDataChange();
    // SendDataChange with the arrays to fill.
    HRESULT SendPending(Pending& pending);
    // Those of `items` to report (active, and send flag set or changeless
    // update) with their values in the requested types; under the item
    // lock.
    void CollectPending(Pending& pending, const std::vector<OPCItemBase*>& items);
    // The stream of the pending items among `items`.
    HRESULT BuildStream(bool withTime, STGMEDIUM* medium, DWORD transactionId,
                        const std::vector<OPCItemBase*>& items);
    HRESULT BuildStream(bool withTime, STGMEDIUM* medium, DWORD transactionId);
    // Sends `pending` to every IOPCDataCallback sink.
    HRESULT CallDataChange(DWORD transactionId, Pending& pending);
    // Calls the advise sink of `format`, if any, with `medium` (released
    // afterwards).
    void CallAdviseSink(UINT format, STGMEDIUM& medium);
    Com_Ptr<IAdviseSink> AdviseSink(UINT format);
    // Marks the unknown handles OPC_E_INVALIDHANDLE; the number of known ones.
    size_t CheckHandles(DWORD count, const OPCHANDLE* handles, HRESULT* errors);
    HRESULT Queue(std::unique_ptr<OPCAsyncRequest> request, DWORD* pTransactionID);
    // The queue limit (CONNECT_E_ADVISELIMIT), then the thread of the
    // requests, made at the first (E_OUTOFMEMORY when it cannot be); S_OK
    // when a request may be queued.
    HRESULT ReadyForRequest();
    // ReadyForRequest, then the error array of a call (E_OUTOFMEMORY);
    // S_OK with the array.
    HRESULT ErrorsWithinLimit(DWORD count, HRESULT** ppErrors);
    HRESULT CheckReadConnection(DWORD connection);
    void RunRequest(OPCAsyncRequest& request, bool& deviceRefreshed);
    void SetServerUpdateTime();
    // Starts the group's update thread; 0, or the system's error when the
    // group has no wake-up event or no thread could be made (nothing runs
    // then, and the group is given back).
    int StartUpdateThread();

    // The items that their source marked since the last cycle; under the
    // source lock (note 4 in FTB_OPCGroupIO.cpp).
    std::vector<OPCItemBase*> iMarked;
    // The next cycle looks at every item, not only the marked ones: set by
    // every operation of the group that changes items; under the item lock.
    bool iWalkAll = true;
    // The items of the running cycle and the arrays of its data change,
    // kept for the next cycle; under the item lock.
    std::vector<OPCItemBase*> iCycleItems;
    std::unique_ptr<Pending> iPending;
    // The bytes of room those lists gave back since the end of the last
    // cycle (item lock); from kTrimAfterBytes on, the cycle hands the free
    // pages of the heap back to the system.
    size_t iRoomGivenBack = 0;
    static constexpr size_t kTrimAfterBytes = 256 * 1024;

    std::atomic<uint32_t> iRun{1};
    OPCCycleClock* iClock = nullptr;
    WB_Event iTimer;
    WB_Event iAsyncRequest;
    WB_ThreadHandle iDataThread;
    WB_ThreadHandle iAsyncThread;
    std::atomic<std::thread::id> iDataThreadId{};
    std::atomic<std::thread::id> iAsyncThreadId{};
    // Guarded by the item lock.
    std::deque<std::unique_ptr<OPCAsyncRequest>> iAsyncQueue;
    DWORD iNextTransactionId = 2;
    // The advise sinks of the three formats (data, data and time, write
    // complete), under their own lock: a sink may unadvise while called.
    std::mutex iAdviseLock;
    IAdviseSink* iAdviseSinks[3] = {};
};

#endif
