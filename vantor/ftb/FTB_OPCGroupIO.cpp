// The group's update cycle and its reads and writes: the update thread and
// the data-change senders, IDataObject, IOPCSyncIO, IOPCAsyncIO2, and
// IOPCAsyncIO with its request queue and asynchronous thread.
#include "FTB_OPCGroupBase.h"
#include "FTB_OPCGroupBase_internal.h"

#include "FTB_OPCServerBase.h"
#include "FTB_OPCStream.h"
#include "FTB_TaskArray.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_Process.h"
#include "wb/ole/Ole.h"

#include <cerrno>
#include <utility>

namespace {

constexpr int kGroupAssertError = 0x6102;

class SystemCycleClock final : public OPCCycleClock
{
public:
    uint32_t Tick() override { return Sys::GetMilliseconds(); }
    void Wait(WB_Event& timer, uint32_t ms) override { timer.Wait(ms); }
};

// Never destroyed: a thread of a group that outlives the process's
// statics may still ask it.
OPCCycleClock& SystemClock()
{
    static OPCCycleClock* clock = new SystemCycleClock;
    return *clock;
}
std::atomic<OPCCycleClock*> gCycleClock{nullptr};

bool GoodQuality(WORD quality) { return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD; }

// `out` is `value` in the type the client asked for when it is no array and
// its quality is good, else a copy; a value that does not convert stays as
// it is. The result of the conversion (or copy).
HRESULT DeliveredValue(const VARIANT& value, WORD quality, VARTYPE type, VARIANT& out)
{
    VariantInit(&out);
    if ((value.vt & VT_ARRAY) == 0 && GoodQuality(quality) && type != VT_EMPTY &&
        type != value.vt) {
        HRESULT hr = VariantChangeType(&out, &value, 0, type);
        if (SUCCEEDED(hr))
            return hr;
        VariantClear(&out);
        VariantCopy(&out, &value);
        return hr;
    }
    return VariantCopy(&out, &value);
}

// The index of an advise slot by format number; -1 for another number.
int AdviseSlot(UINT format)
{
    if (format == 0)
        return -1;
    if (format == FTB_FormatData())
        return 0;
    if (format == FTB_FormatDataTime())
        return 1;
    if (format == FTB_FormatWriteComplete())
        return 2;
    return -1;
}

HRESULT MasterQuality(const std::vector<WORD>& qualities)
{
    for (WORD quality : qualities) {
        if (quality != OPC_QUALITY_GOOD)
            return S_FALSE;
    }
    return S_OK;
}

HRESULT MasterError(DWORD count, const HRESULT* errors)
{
    for (DWORD i = 0; i < count; ++i) {
        if (errors[i] != S_OK)
            return S_FALSE;
    }
    return S_OK;
}

// Every sink is called; a failure is only recorded (note 1).
constexpr auto kCallEverySink = [](HRESULT, bool) { return true; };

void ClearStates(DWORD count, OPCITEMSTATE* states)
{
    for (DWORD i = 0; i < count; ++i)
        VariantClear(&states[i].vDataValue);
}

} // namespace

OPCAsyncRequest::~OPCAsyncRequest()
{
    for (VARIANT& value : values)
        VariantClear(&value);
}

void OPCGroupBase::Pending::Add(OPCHANDLE client, WORD quality, const FILETIME& time,
                                const VARIANT& value, VARTYPE type)
{
    clients.push_back(client);
    qualities.push_back(quality);
    times.push_back(time);
    values.emplace_back();
    errors.push_back(DeliveredValue(value, quality, type, values.back()));
}

void OPCGroupBase::SetCycleClock(OPCCycleClock* clock) { gCycleClock.store(clock); }

// The threads

bool OPCGroupBase::HoldSelf()
{
    std::lock_guard<std::mutex> guard(iHoldLock);
    if (!InternalAddRefIfAlive())
        return false;
    ++iHolds;
    return true;
}

bool OPCGroupBase::ReleaseHold()
{
    std::unique_lock<std::mutex> guard(iHoldLock);
    --iHolds;
    const bool last = InternalRelease() == 0;
    guard.unlock();
    // The count reached 0 here: nobody can take a reference any more.
    if (last)
        delete this;
    return last;
}

ULONG OPCGroupBase::OutsideRefCount()
{
    std::lock_guard<std::mutex> guard(iHoldLock);
    return RefCount() - iHolds;
}

int OPCGroupBase::StartUpdateThread()
{
    OPCCycleClock* clock = gCycleClock.load();
    iClock = clock != nullptr ? clock : &SystemClock();
    // Without its events the group's threads could never be woken.
    if (!iTimer.Made())
        return iTimer.Error();
    if (!iAsyncRequest.Made())
        return iAsyncRequest.Error();
    iDataThread = WB_CreateThread(0, &UpdateThreadMain, this);
    return iDataThread ? 0 : errno;
}

void OPCGroupBase::UpdateThreadMain(void* group) { static_cast<OPCGroupBase*>(group)->UpdateLoop(); }

void OPCGroupBase::AsyncThreadMain(void* group) { static_cast<OPCGroupBase*>(group)->AsyncLoop(); }

void OPCGroupBase::UpdateLoop()
{
    iDataThreadId.store(std::this_thread::get_id());
    WB_SetCurrentThreadName("OPCGroupUpdate");
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return;
    while (iRun.load() != 0) {
        const uint32_t start = iClock->Tick();
        if (IsActive() && HoldSelf()) {
            UpdateCycle();
            // A client may give its last reference up inside a callback:
            // then the group is gone and this thread only ends (note 2).
            if (ReleaseHold()) {
                CoUninitialize();
                return;
            }
        }
        const uint32_t now = iClock->Tick();
        const uint32_t elapsed = now >= start ? now - start : 0;
        const DWORD rate = UpdateRate();
        if (elapsed < rate && iRun.load() != 0)
            iClock->Wait(iTimer, rate - elapsed);
    }
    CoUninitialize();
}

bool OPCGroupBase::UpdateCycle()
{
    bool changed = false;
    size_t givenBack = 0;
    {
        // Held up to the end of the data change: the cycle's items stay in
        // the table (a sink that removes some takes them off the list).
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        // Deactivated while this cycle waited for the lock: its items are
        // out of service now and stay so.
        if (!IsActive())
            return false;
        {
            std::lock_guard<std::recursive_mutex> callback(iCallbackLock);
            TakeCycleItems();
            changed = RefreshItemCache(iCycleItems);
        }
        {
            // The tree sets send flags too (an item whose tag went).
            OptionalGuard source(SourceLock());
            for (auto item = iCycleItems.begin(); !changed && item != iCycleItems.end(); ++item)
                changed = (*item)->iSendFlag;
        }
        if (changed) {
            iRefreshPending.store(1);
            SendDataChange();
        }
        givenBack = std::exchange(iRoomGivenBack, 0);
    }
    if (changed)
        SetServerUpdateTime();
    // The pages of the room given back (and whatever else the process has
    // freed meanwhile, a large request's buffers) go back to the system,
    // outside the group's locks.
    if (givenBack >= kTrimAfterBytes)
        WB_ReturnFreeHeap();
    return changed;
}

void OPCGroupBase::TakeCycleItems()
{
    OptionalGuard source(SourceLock());
    for (OPCItemBase* item_p : iMarked)
        item_p->iMarkAt = 0;
    if (iWalkAll || iChangelessUpdate) {
        iWalkAll = false;
        iRoomGivenBack += FTB_EmptyList(iMarked, 0);
        AllItems(iCycleItems);
        return;
    }
    // The list keeps its room for the marks of the next cycle, unless a
    // large cycle before (every item) left far more than these marks need.
    iCycleItems.swap(iMarked);
    iRoomGivenBack += FTB_EmptyList(iMarked, iCycleItems.size());
    // Reported in handle order, as the table holds them.
    std::sort(iCycleItems.begin(), iCycleItems.end(),
              [](const OPCItemBase* a, const OPCItemBase* b) {
                  return a->iServerHandle < b->iServerHandle;
              });
}

void OPCGroupBase::SetServerUpdateTime()
{
    std::recursive_mutex* lock_p = ServerLock();
    if (lock_p == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock_p);
    if (iServer_p != nullptr)
        iServer_p->SetLastUpdateTime();
}

void OPCGroupBase::Stop()
{
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        iActive = false;
        iRun.store(0);
    }
    iTimer.Set();
    iAsyncRequest.Set();
    // A thread that runs this itself (its round held the last reference)
    // ends on its own right after.
    const std::thread::id self = std::this_thread::get_id();
    if (iAsyncThread && iAsyncThreadId.load() != self)
        iAsyncThread.Wait();
    if (iDataThread && iDataThreadId.load() != self)
        iDataThread.Wait();
    iAsyncThread = WB_ThreadHandle();
    iDataThread = WB_ThreadHandle();
    std::deque<std::unique_ptr<OPCAsyncRequest>> queued;
    {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        queued.swap(iAsyncQueue);
    }
    queued.clear();
    IAdviseSink* sinks[3] = {};
    {
        std::lock_guard<std::mutex> guard(iAdviseLock);
        std::swap(sinks, iAdviseSinks);
    }
    for (IAdviseSink* sink : sinks) {
        if (sink != nullptr)
            Com_SafeCall([&] {
                sink->Release();
                return S_OK;
            });
    }
}

// The data change

void OPCGroupBase::CollectPending(Pending& pending, const std::vector<OPCItemBase*>& items)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    OptionalGuard source(SourceLock());
    pending.Reserve(items.size());
    for (const OPCItemBase* item_p : items) {
        const OPCItemBase& item = *item_p;
        if (item.iActive && (item.iSendFlag || iChangelessUpdate))
            pending.Add(item.iClientHandle, item.iQuality, item.iTimeStamp, item.iValue,
                        item.iRequestedDataType);
    }
}

HRESULT OPCGroupBase::CallDataChange(DWORD transactionId, Pending& pending)
{
    const HRESULT quality = MasterQuality(pending.qualities);
    const HRESULT error = MasterError(pending.Count(), pending.errors.data());
    const OPCHANDLE group = ClientHandle();
    HRESULT failure = S_OK;
    iDataCallbackPoint.CallSinks<IOPCDataCallback>(
        [&](IOPCDataCallback* sink) {
            return sink->OnDataChange(transactionId, group, quality, error, pending.Count(),
                                      pending.clients.data(), pending.values.data(),
                                      pending.qualities.data(), pending.times.data(),
                                      pending.errors.data());
        },
        [&](HRESULT hr, bool) {
            if (hr != S_OK)
                failure = hr;
            return true;
        });
    return failure;
}

HRESULT OPCGroupBase::SendDataChange()
{
    if (iRefreshPending.load() == 0)
        return S_OK;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    // A sink that calls into the group may start another data change: that
    // one has arrays of its own.
    std::unique_ptr<Pending> pending = std::move(iPending);
    if (!pending)
        pending = std::make_unique<Pending>();
    const HRESULT result = SendPending(*pending);
    iRoomGivenBack += pending->Clear();
    iPending = std::move(pending);
    return result;
}

HRESULT OPCGroupBase::SendPending(Pending& pending)
{
    // The streams of the advise sinks, in the order they are called.
    UINT formats[2] = {};
    STGMEDIUM streams[2] = {};
    size_t built = 0;
    HRESULT streamFailure = S_OK;
    {
        // What the sinks get is taken under the data-tree lock, and they
        // are called after it (note 5).
        OptionalGuard source(SourceLock());
        CollectPending(pending, iCycleItems);
        // Nothing to tell: the flags stay for a later cycle, which looks at
        // every item again.
        if (pending.Count() == 0) {
            iWalkAll = true;
            return S_OK;
        }
        for (bool withTime : {false, true}) {
            const UINT format = withTime ? FTB_FormatDataTime() : FTB_FormatData();
            if (!AdviseSink(format))
                continue;
            STGMEDIUM medium{};
            streamFailure = BuildStream(withTime, &medium, 0, iCycleItems);
            if (FAILED(streamFailure))
                break;
            formats[built] = format;
            streams[built] = medium;
            ++built;
        }
        if (SUCCEEDED(streamFailure)) {
            for (OPCItemBase* item_p : iCycleItems)
                item_p->iSendFlag = false;
        } else {
            iWalkAll = true; // the flags stay: the next cycle tries again
        }
    }
    HRESULT result = S_OK;
    if (iCallbackEnable.load() != 0 && iDataCallbackPoint.SinkCount() != 0)
        result = CallDataChange(0, pending);
    for (size_t i = 0; i < built; ++i)
        CallAdviseSink(formats[i], streams[i]);
    if (FAILED(streamFailure))
        return streamFailure;
    iRefreshPending.store(0);
    return result;
}

// The OPC DA 1.0 streams and IDataObject

HRESULT OPCGroupBase::BuildStream(bool withTime, STGMEDIUM* medium, DWORD transactionId)
{
    std::vector<OPCItemBase*> items;
    AllItems(items);
    return BuildStream(withTime, medium, transactionId, items);
}

HRESULT OPCGroupBase::BuildStream(bool withTime, STGMEDIUM* medium, DWORD transactionId,
                                  const std::vector<OPCItemBase*>& items)
{
    Pending pending;
    CollectPending(pending, items);
    std::vector<FTB_StreamItem> streamItems;
    streamItems.reserve(pending.Count());
    for (DWORD i = 0; i < pending.Count(); ++i)
        streamItems.push_back({pending.clients[i], pending.qualities[i], pending.times[i],
                               &pending.values[i]});
    WB_HGLOBAL block = nullptr;
    HRESULT hr =
        FTB_BuildDataStream(withTime, ClientHandle(), transactionId, streamItems, block);
    if (FAILED(hr))
        return hr;
    *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
    return S_OK;
}

HRESULT OPCGroupBase::BuildDataStream(STGMEDIUM* medium, DWORD transactionId)
{
    return BuildStream(false, medium, transactionId);
}

HRESULT OPCGroupBase::BuildDataTimeStream(STGMEDIUM* medium, DWORD transactionId)
{
    return BuildStream(true, medium, transactionId);
}

Com_Ptr<IAdviseSink> OPCGroupBase::AdviseSink(UINT format)
{
    const int slot = AdviseSlot(format);
    if (slot < 0)
        return Com_Ptr<IAdviseSink>();
    std::lock_guard<std::mutex> guard(iAdviseLock);
    IAdviseSink* sink = iAdviseSinks[slot];
    Com_Ptr<IAdviseSink> held;
    if (sink != nullptr && FAILED(Com_SafeCall([&] {
            sink->AddRef();
            return S_OK;
        })))
        return held;
    *held.Out() = sink;
    return held;
}

void OPCGroupBase::CallAdviseSink(UINT format, STGMEDIUM& medium)
{
    Com_Ptr<IAdviseSink> sink = AdviseSink(format);
    if (sink) {
        FORMATETC etc{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1,
                      TYMED_HGLOBAL};
        std::lock_guard<Com_ObjectLock> guard(ObjectLock());
        Com_SafeCall([&] {
            sink->OnDataChange(&etc, &medium);
            return S_OK;
        });
    }
    ReleaseStgMedium(&medium);
}

HRESULT OPCGroupBase::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    COM_RETURN_IF_DISCONNECTED();
    if (format == nullptr || medium == nullptr)
        return E_INVALIDARG;
    if (IsRemoved())
        return E_FAIL;
    HRESULT hr = QueryGetData(format);
    if (hr != S_OK)
        return hr;
    return format->cfFormat == FTB_FormatDataTime() ? BuildDataTimeStream(medium, 0)
                                                     : BuildDataStream(medium, 0);
}

HRESULT OPCGroupBase::QueryGetData(FORMATETC* format)
{
    COM_RETURN_IF_DISCONNECTED();
    if (format == nullptr)
        return E_POINTER;
    if (format->tymed != TYMED_HGLOBAL)
        return DV_E_TYMED;
    if (format->cfFormat == 0 ||
        (format->cfFormat != FTB_FormatData() && format->cfFormat != FTB_FormatDataTime()))
        return DV_E_FORMATETC;
    return S_OK;
}

HRESULT OPCGroupBase::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT OPCGroupBase::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }

HRESULT OPCGroupBase::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT OPCGroupBase::EnumFormatEtc(DWORD, IEnumFORMATETC** formats)
{
    if (formats != nullptr)
        *formats = nullptr;
    return E_NOTIMPL;
}

HRESULT OPCGroupBase::EnumDAdvise(IEnumSTATDATA** advises)
{
    if (advises != nullptr)
        *advises = nullptr;
    return E_NOTIMPL;
}

HRESULT OPCGroupBase::DAdvise(FORMATETC* format, DWORD, IAdviseSink* sink, DWORD* connection)
{
    COM_RETURN_IF_DISCONNECTED();
    if (IsRemoved())
        return E_FAIL;
    if (format == nullptr || sink == nullptr || connection == nullptr)
        return E_POINTER;
    if (format->dwAspect != DVASPECT_CONTENT || format->ptd != nullptr ||
        format->tymed != TYMED_HGLOBAL || format->lindex != -1)
        return E_FAIL;
    *connection = 0;
    const int slot = AdviseSlot(format->cfFormat);
    if (slot < 0)
        return E_FAIL;
    {
        std::lock_guard<std::mutex> guard(iAdviseLock);
        if (iAdviseSinks[slot] != nullptr)
            return CONNECT_E_ADVISELIMIT;
    }
    // The client's code runs outside the lock: it may call back.
    IAdviseSink* held = nullptr;
    HRESULT hr = Com_SafeCall(
        [&] { return sink->QueryInterface(IID_IAdviseSink, reinterpret_cast<void**>(&held)); });
    if (FAILED(hr))
        return hr;
    if (held == nullptr)
        return E_NOINTERFACE;
    {
        std::lock_guard<std::mutex> guard(iAdviseLock);
        if (iAdviseSinks[slot] == nullptr) {
            iAdviseSinks[slot] = held;
            *connection = format->cfFormat;
            return S_OK;
        }
    }
    // Another client took the slot meanwhile.
    Com_SafeCall([&] {
        held->Release();
        return S_OK;
    });
    return CONNECT_E_ADVISELIMIT;
}

HRESULT OPCGroupBase::DUnadvise(DWORD connection)
{
    COM_RETURN_IF_DISCONNECTED();
    const int slot = connection <= 0xFFFF ? AdviseSlot(connection) : -1;
    IAdviseSink* sink = nullptr;
    if (slot >= 0) {
        std::lock_guard<std::mutex> guard(iAdviseLock);
        sink = std::exchange(iAdviseSinks[slot], nullptr);
    }
    if (sink == nullptr)
        return OLE_E_NOCONNECTION;
    Com_SafeCall([&] {
        sink->Release();
        return S_OK;
    });
    return S_OK;
}

// Reads and writes: the shared steps

size_t OPCGroupBase::CheckHandles(DWORD count, const OPCHANDLE* handles, HRESULT* errors)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    size_t valid = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (FindItem(handles[i]) != nullptr)
            ++valid;
        else
            errors[i] = OPC_E_INVALIDHANDLE;
    }
    return valid;
}

HRESULT OPCGroupBase::ConvertState(const OPCItemBase& item, OPCITEMSTATE& state)
{
    if (!GoodQuality(state.wQuality) || (state.vDataValue.vt & VT_ARRAY) != 0 ||
        state.vDataValue.vt == item.iRequestedDataType)
        return S_OK;
    VARIANT converted;
    const HRESULT error =
        DeliveredValue(state.vDataValue, state.wQuality, item.iRequestedDataType, converted);
    VariantClear(&state.vDataValue);
    state.vDataValue = converted;
    return error;
}

HRESULT OPCGroupBase::ReadyForRequest()
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (iAsyncQueue.size() > kQueueLimit)
        return CONNECT_E_ADVISELIMIT;
    // The thread of the group's requests, made at its first one: without
    // it the request is refused, and the next one tries again.
    if (!iAsyncThread) {
        iAsyncThread = WB_CreateThread(0, &AsyncThreadMain, this);
        if (!iAsyncThread) {
            KO_LogError(Txt::GroupNoThread + TOM_String(static_cast<uint32_t>(errno)), iName);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT OPCGroupBase::ErrorsWithinLimit(DWORD count, HRESULT** ppErrors)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (HRESULT refused = ReadyForRequest(); refused != S_OK)
        return refused;
    *ppErrors = FTB_AllocArray<HRESULT>(count);
    return *ppErrors != nullptr ? S_OK : E_OUTOFMEMORY;
}

// IOPCSyncIO

HRESULT OPCGroupBase::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                           OPCITEMSTATE** ppItemValues, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && ppItemValues != nullptr &&
                                            ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    *ppItemValues = FTB_AllocArray<OPCITEMSTATE>(dwCount);
    *ppErrors = FTB_AllocArray<HRESULT>(dwCount);
    if (*ppItemValues == nullptr || *ppErrors == nullptr) {
        FTB_FreeArray(ppItemValues);
        FTB_FreeArray(ppErrors);
        return E_OUTOFMEMORY;
    }
    // DoRead marks the unknown handles itself.
    hr = DoRead(dwSource, dwCount, phServer, *ppItemValues, *ppErrors);
    if (FAILED(hr)) {
        ClearStates(dwCount, *ppItemValues);
        FTB_FreeArray(ppItemValues);
        FTB_FreeArray(ppErrors);
    }
    return hr;
}

HRESULT OPCGroupBase::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                            HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    if (IsRemoved())
        return E_FAIL;
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && pItemValues != nullptr &&
                                            ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    *ppErrors = FTB_AllocArray<HRESULT>(dwCount);
    if (*ppErrors == nullptr)
        return E_OUTOFMEMORY;
    CheckHandles(dwCount, phServer, *ppErrors);
    hr = DoWrite(dwCount, phServer, pItemValues, *ppErrors);
    if (FAILED(hr))
        FTB_FreeArray(ppErrors);
    return hr;
}

// IOPCAsyncIO2

HRESULT OPCGroupBase::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                           DWORD* pdwCancelID, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    if (iDataCallbackPoint.SinkCount() == 0)
        return CONNECT_E_NOCONNECTION;
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && pdwCancelID != nullptr &&
                                            ppErrors != nullptr);
    if (FAILED(hr))
        return hr == E_POINTER ? E_INVALIDARG : hr;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    OptionalGuard source(SourceLock());
    if (HRESULT refused = ErrorsWithinLimit(dwCount, ppErrors); refused != S_OK)
        return refused;
    HRESULT* errors = *ppErrors;
    if (CheckHandles(dwCount, phServer, errors) == 0)
        return S_FALSE;
    *pdwCancelID = dwTransactionID;
    std::vector<OPCITEMSTATE> states(dwCount, OPCITEMSTATE{});
    HRESULT masterError = DoRead(OPC_DS_DEVICE, dwCount, phServer, states.data(), errors);
    source.Unlock(); // the sinks are called without it (note 5)
    if (FAILED(masterError)) {
        ClearStates(dwCount, states.data());
        FTB_FreeArray(ppErrors);
        return masterError;
    }
    std::vector<OPCHANDLE> clients(dwCount);
    std::vector<VARIANT> values(dwCount);
    std::vector<WORD> qualities(dwCount);
    std::vector<FILETIME> times(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
        clients[i] = states[i].hClient;
        values[i] = states[i].vDataValue;
        qualities[i] = states[i].wQuality;
        times[i] = states[i].ftTimeStamp;
    }
    const HRESULT masterQuality = MasterQuality(qualities);
    const OPCHANDLE group = iClientHandle;
    iDataCallbackPoint.CallSinks<IOPCDataCallback>(
        [&](IOPCDataCallback* sink) {
            return sink->OnReadComplete(dwTransactionID, group, masterQuality, masterError,
                                        dwCount, clients.data(), values.data(),
                                        qualities.data(), times.data(), errors);
        },
        kCallEverySink);
    ClearStates(dwCount, states.data());
    return masterError;
}

HRESULT OPCGroupBase::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                            DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    if (iDataCallbackPoint.SinkCount() == 0)
        return CONNECT_E_NOCONNECTION;
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && pItemValues != nullptr &&
                                            pdwCancelID != nullptr && ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    OptionalGuard source(SourceLock());
    if (HRESULT refused = ErrorsWithinLimit(dwCount, ppErrors); refused != S_OK)
        return refused;
    HRESULT* errors = *ppErrors;
    std::vector<OPCHANDLE> clients(dwCount, 0);
    size_t valid = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCItemBase* item_p = FindItem(phServer[i]);
        if (item_p != nullptr) {
            ++valid;
            clients[i] = item_p->iClientHandle;
        } else {
            errors[i] = OPC_E_INVALIDHANDLE;
        }
        if (!Tracing())
            continue;
        const TOM_String refc(OPCItemBase::LiveCount());
        KO_LogDebug(item_p != nullptr
                        ? TOM_String::Arg(Txt::GroupWriteItem, TOM_String(phServer[i]),
                                          TOM_String(clients[i]), refc, TOM_String(i))
                        : TOM_String::Arg(Txt::GroupWriteItemInvalid, TOM_String(phServer[i]),
                                          refc),
                    TOM_String::Empty());
    }
    if (valid == 0)
        return S_FALSE;
    *pdwCancelID = dwTransactionID;
    const HRESULT masterError = DoWrite(dwCount, phServer, pItemValues, errors);
    source.Unlock(); // the sinks are called without it (note 5)
    if (FAILED(masterError)) {
        FTB_FreeArray(ppErrors);
        return masterError;
    }
    const OPCHANDLE group = iClientHandle;
    iDataCallbackPoint.CallSinks<IOPCDataCallback>(
        [&](IOPCDataCallback* sink) {
            return sink->OnWriteComplete(dwTransactionID, group, masterError, dwCount,
                                         clients.data(), errors);
        },
        [&](HRESULT, bool threw) {
            if (threw)
                KO_LogError(TOM_String::Arg(Txt::GroupWriteCompleteException,
                                            TOM_String(dwTransactionID)),
                            TOM_String::Empty());
            return true;
        });
    // The writes' own result: a sink's answer is not the writer's (note 1).
    return masterError;
}

HRESULT OPCGroupBase::Refresh2(OPCDATASOURCE, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    COM_RETURN_IF_DISCONNECTED();
    if (iDataCallbackPoint.SinkCount() == 0)
        return CONNECT_E_NOCONNECTION;
    if (IsRemoved() || !IsActive())
        return E_FAIL;
    if (pdwCancelID == nullptr)
        return E_POINTER;
    *pdwCancelID = dwTransactionID;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    OptionalGuard source(SourceLock());
    Pending pending;
    bool copyFailed = false;
    for (auto& [handle, item_p] : iItems) {
        if (!item_p->iActive)
            continue;
        OPCITEMSTATE state{};
        VariantInit(&state.vDataValue);
        if (FAILED(ReadSource(*item_p, state)))
            copyFailed = true;
        pending.Add(item_p->iClientHandle, state.wQuality, state.ftTimeStamp, state.vDataValue,
                    item_p->iRequestedDataType);
        VariantClear(&state.vDataValue);
    }
    source.Unlock(); // the sinks are called without it (note 5)
    if (pending.Count() == 0)
        return S_OK;
    CallDataChange(dwTransactionID, pending);
    return copyFailed || MasterError(pending.Count(), pending.errors.data()) != S_OK ? S_FALSE
                                                                                    : S_OK;
}

HRESULT OPCGroupBase::Cancel2(DWORD) { return E_FAIL; }

HRESULT OPCGroupBase::SetEnable(BOOL bEnable)
{
    COM_RETURN_IF_DISCONNECTED();
    if (iDataCallbackPoint.SinkCount() == 0)
        return CONNECT_E_NOCONNECTION;
    if (IsRemoved())
        return E_FAIL;
    iCallbackEnable.store(bEnable != FALSE ? 1 : 0);
    return S_OK;
}

HRESULT OPCGroupBase::GetEnable(BOOL* pbEnable)
{
    COM_RETURN_IF_DISCONNECTED();
    if (iDataCallbackPoint.SinkCount() == 0)
        return CONNECT_E_NOCONNECTION;
    if (IsRemoved())
        return E_FAIL;
    if (pbEnable == nullptr)
        return E_POINTER;
    *pbEnable = iCallbackEnable.load() != 0 ? TRUE : FALSE;
    return S_OK;
}

// IOPCAsyncIO

HRESULT OPCGroupBase::CheckReadConnection(DWORD connection)
{
    if (connection == 0 ||
        (connection != FTB_FormatData() && connection != FTB_FormatDataTime()))
        return E_INVALIDARG;
    return AdviseSink(connection) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT OPCGroupBase::Queue(std::unique_ptr<OPCAsyncRequest> request, DWORD* pTransactionID)
{
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    request->transactionId = iNextTransactionId++;
    *pTransactionID = request->transactionId;
    iAsyncQueue.push_back(std::move(request));
    iAsyncRequest.Set();
    return S_OK;
}

HRESULT OPCGroupBase::Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount,
                           OPCHANDLE* phServer, DWORD* pTransactionID, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && pTransactionID != nullptr &&
                                            ppErrors != nullptr);
    if (FAILED(hr))
        return hr == E_POINTER ? E_INVALIDARG : hr;
    hr = CheckReadConnection(dwConnection);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (HRESULT refused = ErrorsWithinLimit(dwCount, ppErrors); refused != S_OK)
        return refused;
    if (CheckHandles(dwCount, phServer, *ppErrors) != dwCount)
        return S_FALSE;
    auto request = std::make_unique<OPCAsyncRequest>();
    request->kind = OPCAsyncRequest::READ;
    request->connection = dwConnection;
    request->source = dwSource;
    request->handles.assign(phServer, phServer + dwCount);
    return Queue(std::move(request), pTransactionID);
}

HRESULT OPCGroupBase::Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer,
                            VARIANT* pItemValues, DWORD* pTransactionID, HRESULT** ppErrors)
{
    COM_RETURN_IF_DISCONNECTED();
    HRESULT hr = CheckItemCall(dwCount, phServer != nullptr && pItemValues != nullptr &&
                                            pTransactionID != nullptr && ppErrors != nullptr);
    if (FAILED(hr))
        return hr;
    if (dwConnection == 0 || dwConnection != FTB_FormatWriteComplete() ||
        !AdviseSink(dwConnection))
        return CONNECT_E_NOCONNECTION;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (HRESULT refused = ErrorsWithinLimit(dwCount, ppErrors); refused != S_OK)
        return refused;
    if (CheckHandles(dwCount, phServer, *ppErrors) != dwCount)
        return S_FALSE;
    auto request = std::make_unique<OPCAsyncRequest>();
    request->kind = OPCAsyncRequest::WRITE;
    request->connection = dwConnection;
    request->handles.assign(phServer, phServer + dwCount);
    request->values.resize(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
        VARIANT& copy = request->values[i];
        VariantInit(&copy);
        // A value that cannot be copied is written as its failure.
        HRESULT copied = VariantCopy(&copy, &pItemValues[i]);
        if (FAILED(copied)) {
            VariantClear(&copy);
            copy.vt = VT_ERROR;
            copy.scode = copied;
        }
    }
    return Queue(std::move(request), pTransactionID);
}

HRESULT OPCGroupBase::Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID)
{
    COM_RETURN_IF_DISCONNECTED();
    if (IsRemoved() || !IsActive())
        return E_FAIL;
    if (pTransactionID == nullptr)
        return E_POINTER;
    HRESULT hr = CheckReadConnection(dwConnection);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(iItemLock);
    if (HRESULT refused = ReadyForRequest(); refused != S_OK)
        return refused;
    auto request = std::make_unique<OPCAsyncRequest>();
    request->kind = OPCAsyncRequest::REFRESH;
    request->connection = dwConnection;
    request->source = dwSource;
    return Queue(std::move(request), pTransactionID);
}

HRESULT OPCGroupBase::Cancel(DWORD) { return E_FAIL; }

// The asynchronous thread

void OPCGroupBase::AsyncLoop()
{
    iAsyncThreadId.store(std::this_thread::get_id());
    WB_SetCurrentThreadName("OPCGroupAsync");
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return;
    while (iRun.load() != 0) {
        bool deviceRefreshed = false;
        while (iRun.load() != 0) {
            std::unique_ptr<OPCAsyncRequest> request;
            {
                std::lock_guard<std::recursive_mutex> guard(iItemLock);
                if (iAsyncQueue.empty())
                    break;
                request = std::move(iAsyncQueue.front());
                iAsyncQueue.pop_front();
            }
            if (!HoldSelf())
                break;
            RunRequest(*request, deviceRefreshed);
            request.reset();
            if (ReleaseHold()) {
                CoUninitialize();
                return;
            }
        }
        if (iRun.load() != 0)
            iAsyncRequest.Wait();
    }
    CoUninitialize();
}

void OPCGroupBase::RunRequest(OPCAsyncRequest& request, bool& deviceRefreshed)
{
    const DWORD count = static_cast<DWORD>(request.handles.size());
    STGMEDIUM medium{};
    HRESULT built = S_OK;
    switch (request.kind) {
    case OPCAsyncRequest::REFRESH: {
        std::lock_guard<std::recursive_mutex> guard(iItemLock);
        if (request.source == OPC_DS_DEVICE && !deviceRefreshed) {
            std::lock_guard<std::recursive_mutex> callback(iCallbackLock);
            std::vector<OPCItemBase*> items;
            AllItems(items);
            RefreshItemCache(items);
            deviceRefreshed = true;
        }
        {
            OptionalGuard source(SourceLock());
            for (auto& [handle, item_p] : iItems) {
                if (item_p->iActive)
                    item_p->iSendFlag = true;
            }
            iWalkAll = true;
        }
        built = BuildStream(request.connection == FTB_FormatDataTime(), &medium,
                            request.transactionId);
        break;
    }
    case OPCAsyncRequest::READ: {
        // Handles are checked again: an item may have gone meanwhile
        // (note 3). Exactly the items asked for, with the values read.
        std::vector<HRESULT> errors(count, S_OK);
        std::vector<OPCITEMSTATE> states(count, OPCITEMSTATE{});
        DoRead(request.source, count, request.handles.data(), states.data(), errors.data());
        std::vector<FTB_StreamItem> items;
        for (DWORD i = 0; i < count; ++i) {
            if (errors[i] != OPC_E_INVALIDHANDLE)
                items.push_back({states[i].hClient, states[i].wQuality, states[i].ftTimeStamp,
                                 &states[i].vDataValue});
        }
        WB_HGLOBAL block = nullptr;
        built = FTB_BuildDataStream(request.connection == FTB_FormatDataTime(), ClientHandle(),
                                    request.transactionId, items, block);
        medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        ClearStates(count, states.data());
        deviceRefreshed = false;
        break;
    }
    case OPCAsyncRequest::WRITE: {
        std::vector<HRESULT> errors(count, S_OK);
        std::vector<OPCHANDLE> clients(count, 0);
        {
            std::lock_guard<std::recursive_mutex> guard(iItemLock);
            for (DWORD i = 0; i < count; ++i) {
                if (OPCItemBase* item_p = FindItem(request.handles[i]))
                    clients[i] = item_p->iClientHandle;
                else
                    errors[i] = OPC_E_INVALIDHANDLE;
            }
            DoWrite(count, request.handles.data(), request.values.data(), errors.data());
        }
        WB_HGLOBAL block = nullptr;
        built = FTB_BuildWriteCompleteStream(ClientHandle(), request.transactionId, count,
                                             clients.data(), errors.data(), block);
        medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        deviceRefreshed = false;
        break;
    }
    default:
        // Requests are made here with one of the three kinds.
        KO_ASSERT(false, kGroupAssertError);
    }
    // A completion that cannot be built is dropped.
    if (SUCCEEDED(built))
        CallAdviseSink(request.connection, medium);
}

// Notes
// 1. A series of callbacks (OnDataChange, OnReadComplete, OnWriteComplete)
//    reaches every sink of the group: a sink that fails or throws ends
//    nothing, its failure is only recorded. The send flags are cleared
//    after a data change, so a series that stopped at the first failing
//    sink would lose those changes for every client behind it. Likewise
//    an IOPCAsyncIO2 write answers with the writes' own result, not with
//    whatever the last sink answered.
// 2. The update and asynchronous threads hold a reference on the group for
//    each round (never once the count has reached 0), so a client that
//    releases the group from inside a callback cannot destroy it under the
//    round. If that release was the last, the group's destructor runs on
//    the thread itself: it does not wait for its own thread, which ends
//    at once without touching the group again.
//    Those holds are no client's: the server's RemoveGroup leaves them out
//    when it asks whether a client still holds the group. The hold lock
//    keeps the count of holds and the reference count in step, so the
//    answer never depends on when a round starts or ends.
// 3. A queued IOPCAsyncIO request keeps the server handles of its items.
//    Handles are never reused while the process lives (the handle table's
//    counter), so an item removed while the request waits is found missing
//    when the request runs: it is left out of a read's completion and gets
//    OPC_E_INVALIDHANDLE in a write's.
// 4. An update cycle refreshes only the items whose tags changed since the
//    last one: the tree marks a tag's items under its lock, and each marked
//    item puts itself once on its group's list (MarkForCycle). That holds
//    as long as nothing else sets an item's send flag or its quality between
//    cycles, so every operation of the group that may (new items, removal,
//    active state, types, writes, the group's activation, a refresh, a data
//    change that left flags set) makes the next cycle look at every item,
//    as before. A cycle of 500 items of which 50 changed then touches 50.
// 5. No sink is called under the data-tree lock: the value, quality and time
//    of each item go into the arrays (or the stream) of the call under it,
//    and a data change's send flags are cleared with them, before the first
//    sink is called. A client that answers late (a call to another process
//    waits for its answer up to the transport's limit) then holds up
//    nothing but its own group: the tree, the channels' updates, the other
//    groups and the server's stop go on. A flag the tree sets meanwhile is
//    a change for the next cycle.
