// Values on their way to the client and back, as clients see them
// in-process and through the transport: the update cycle with its
// data-change callbacks, IDataObject and its streams, and the reads and
// writes of IOPCSyncIO, IOPCAsyncIO2 and IOPCAsyncIO, over a tree of the
// test.
#include "KOS_Group.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DTS_EnTag.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "FTB_OPCStream.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Item.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "KOS_ParkedClock.h"
#include "KOS_TestClient.h"
#include "KOS_TestTags.h"
#include "TXT_Lookup.h"
#include "WB_Registry.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"
#include "../support/DTS_FakeDeviceStrategy.h"

namespace {

constexpr uint32_t kReadWrite = DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE;
constexpr uint32_t kIoPlantNodeId = 79;
// The client handle that MakeGroup gives its groups. It comes back as the group argument of the
// sink callbacks and as a field of the streams, so a 42 among expected stream bytes is this
// handle.
constexpr OPCHANDLE kClientGroup = 42;

// A clock that answers the ticks of a script and records every wait; past
// the script's waits it parks.
class ScriptedClock : public OPCCycleClock
{
public:
    // `waits` is the number of waits that return at once; the one after them parks. With two
    // recorded waits expected, the third Wait parks the thread, and its length is not recorded.
    ScriptedClock(std::vector<uint32_t> ticks, size_t waits)
        : iTicks(std::move(ticks)), iWaitsBeforePark(waits)
    {
    }
    uint32_t Tick() override
    {
        std::lock_guard<std::mutex> guard(iLock);
        // Past its end the script repeats its last tick, so a thread that runs on sees a clock
        // standing still. A script needs at least one tick: with none, at() throws.
        uint32_t tick = iTicks.at(std::min(iNextTick, iTicks.size() - 1));
        ++iNextTick;
        return tick;
    }
    void Wait(WB_Event& timer, uint32_t ms) override
    {
        std::unique_lock<std::mutex> lock(iLock);
        if (iWaits.size() < iWaitsBeforePark) {
            iWaits.push_back(ms);
            return;
        }
        iParked = true;
        iChanged.notify_all();
        // The lock must be free before the event wait. The waiter in WaitsWhenParked has to take
        // the lock again to see iParked, and so does TicksTaken; both would hang for as long as
        // this thread is parked.
        lock.unlock();
        timer.Wait();
    }
    // Blocks until the update thread has used up the script's waits. From then on the thread sits
    // in its event wait and adds nothing, so the list it answers is complete.
    std::vector<uint32_t> WaitsWhenParked()
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait(lock, [&] { return iParked; });
        return iWaits;
    }
    // The count goes on past the script's end, so a cycle that takes more ticks than planned shows
    // here although Tick kept answering.
    size_t TicksTaken()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iNextTick;
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<uint32_t> iTicks;
    size_t iNextTick = 0;
    size_t iWaitsBeforePark;
    std::vector<uint32_t> iWaits;
    bool iParked = false;
};

// One entry of a callback, copied out.
struct Entry
{
    OPCHANDLE client;
    // The value as text whatever its type, so one field compares numbers and strings alike. A
    // double 2.5 and the string "2.5" differ only in `type`.
    std::string value;
    VARTYPE type;
    WORD quality;
    HRESULT error;
    bool operator==(const Entry&) const = default;
};

// googletest prints an Entry with this when a comparison fails. Quality and error come out in hex,
// as OPC codes are usually read, and std::dec puts the stream back for the entries that follow.
std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{" << e.client << " " << e.value << " vt" << e.type << " q" << std::hex
               << e.quality << " e" << e.error << std::dec << "}";
}

// One call of a sink with its arguments. Data changes, read completions and write completions
// share this form; a write completion carries no quality, so OnWriteComplete stores S_OK there.
struct Callback
{
    DWORD transaction;
    OPCHANDLE group;
    HRESULT quality;
    HRESULT error;
    std::vector<Entry> entries;
};

// An IOPCDataCallback sink that records what it gets; it may answer a
// failure, throw, or run an action inside the call.
class DataSink : public Com_ObjectRoot, public IOPCDataCallback
{
public:
    // What the sink does after it has recorded a call: COUNT answers S_OK, FAIL answers E_FAIL,
    // THROW throws.
    enum Mode { COUNT, FAIL, THROW };

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(DataSink, IOPCDataCallback)};
        return kTable;
    }

    HRESULT OnDataChange(DWORD transid, OPCHANDLE group, HRESULT quality, HRESULT error,
                         DWORD count, OPCHANDLE* clients, VARIANT* values, WORD* qualities,
                         FILETIME*, HRESULT* errors) override
    {
        // The record comes before onChange and Answer, so a call counts even when the sink then
        // fails or throws. The tests with several sinks depend on that.
        Record(changes, transid, group, quality, error, count, clients, values, qualities,
               errors);
        // Runs with the sink's lock free, since Record has already let it go, so the action may
        // call Changes() or give up a reference to the group.
        if (onChange)
            onChange();
        return Answer();
    }
    HRESULT OnReadComplete(DWORD transid, OPCHANDLE group, HRESULT quality, HRESULT error,
                           DWORD count, OPCHANDLE* clients, VARIANT* values, WORD* qualities,
                           FILETIME*, HRESULT* errors) override
    {
        Record(reads, transid, group, quality, error, count, clients, values, qualities, errors);
        return Answer();
    }
    HRESULT OnWriteComplete(DWORD transid, OPCHANDLE group, HRESULT error, DWORD count,
                            OPCHANDLE* clients, HRESULT* errors) override
    {
        Record(writes, transid, group, S_OK, error, count, clients, nullptr, nullptr, errors);
        return Answer();
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    // Answers a copy made under the lock, because data changes may arrive on the group's update
    // thread or on a thread of the test while the test reads.
    std::vector<Callback> Changes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return changes;
    }

    Mode mode = COUNT;
    std::function<void()> onChange;
    std::mutex lock;
    // Record fills all three lists under `lock`. The tests read `reads` and `writes` directly,
    // which works because IOPCAsyncIO2 calls the sink before Read or Write returns.
    std::vector<Callback> changes, reads, writes;

private:
    HRESULT Answer()
    {
        if (mode == THROW)
            throw std::runtime_error("sink failure");
        return mode == FAIL ? E_FAIL : S_OK;
    }
    void Record(std::vector<Callback>& list, DWORD transid, OPCHANDLE group, HRESULT quality,
                HRESULT error, DWORD count, const OPCHANDLE* clients, const VARIANT* values,
                const WORD* qualities, const HRESULT* errors)
    {
        Callback call{transid, group, quality, error, {}};
        // Write completions bring no values and no qualities: their entries get an empty text,
        // VT_EMPTY and quality 0, and only the client handle and the error tell something.
        for (DWORD i = 0; i < count; ++i) {
            call.entries.push_back({clients[i], values ? Text(values[i]) : "",
                                    values ? values[i].vt : VARTYPE(VT_EMPTY),
                                    qualities ? qualities[i] : WORD(0), errors[i]});
        }
        // The lock covers only the append. The conversion to text above works on the caller's
        // arrays and on a local, so it needs none.
        std::lock_guard<std::mutex> guard(lock);
        list.push_back(call);
    }
};

// An IAdviseSink that keeps the bytes of every stream; it may throw or
// hold the asynchronous thread until the test lets it go.
class StreamSink : public Com_ObjectRoot, public IAdviseSink
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(StreamSink, IAdviseSink)};
        return kTable;
    }
    void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override
    {
        auto* bytes = static_cast<const uint8_t*>(WB_GlobalLock(medium->hGlobal));
        // The bytes are copied out because the block belongs to the caller's medium, and the test
        // looks at the stream after this call has returned.
        std::vector<uint8_t> copy(bytes, bytes + WB_GlobalSize(medium->hGlobal));
        WB_GlobalUnlock(medium->hGlobal);
        std::unique_lock<std::mutex> guard(lock);
        formats.push_back(format->cfFormat);
        streams.push_back(copy);
        // The stream is stored and announced before the hold takes effect. A test can therefore
        // learn through Stream(n) that the n-th call has come and that its thread now stands in
        // the wait below.
        changed.notify_all();
        // The wait gives up the mutex while `hold` is set, so Stream, Count and Hold still work in
        // the meantime. Without a hold it passes straight through.
        changed.wait(guard, [&] { return !hold; });
        if (throws)
            throw std::runtime_error("advise sink failure");
    }
    void OnViewChange(DWORD, LONG) override {}
    void OnSave() override {}
    void OnClose() override {}

    // The stream of the `n`-th call (from 1), once it came.
    std::vector<uint8_t> Stream(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        // `n` starts at 1: Stream(0) would pass this wait and index before the first stream. The
        // wait has no time limit, so a stream that does not come hangs the test instead of failing
        // it.
        changed.wait(guard, [&] { return streams.size() >= n; });
        return streams[n - 1];
    }
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> guard(lock);
        hold = held;
        // notify_all, because the held OnDataChange and a test waiting in Stream share this one
        // condition variable.
        changed.notify_all();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return streams.size();
    }

    bool throws = false;
    bool hold = false;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CLIPFORMAT> formats;
    std::vector<std::vector<uint8_t>> streams;
};

// A server once the main task has a configuration (a server waits for it).
Com_Ptr<IOPCServer> Connect()
{
    // This comes before ConnectToServer, which would otherwise be left waiting for a
    // configuration.
    gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
    return ConnectToServer();
}

// A new group of `server` with the system's or the test's clock.
Com_Ptr<IOPCGroupStateMgt> AddGroup(IOPCServer* server, BOOL active, DWORD rate,
                                    OPCHANDLE* handle = nullptr)
{
    Com_Ptr<IOPCGroupStateMgt> state;
    DWORD revised = 0;
    OPCHANDLE ignored = 0;
    // A failure is only noted, as a helper that answers a value cannot use ASSERT. The pointer is
    // then empty, and callers that go on to use it should check it first.
    EXPECT_EQ(server->AddGroup(nullptr, active, rate, 1, nullptr, nullptr, 0,
                               handle != nullptr ? handle : &ignored, &revised,
                               IID_IOPCGroupStateMgt, reinterpret_cast<IUnknown**>(state.Out())),
              S_OK);
    return state;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian, so the bytes 44 33 22 11 (hex) give 0x11223344. The top byte is widened
    // before its shift, because a value such as the 0xC0 of an OPC error code would not fit a
    // signed int there. A stream that is too short throws from at() instead of reading past its
    // end.
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t(b.at(at + 3)) << 24;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// The one shape of FORMATETC that DAdvise takes: content aspect, index -1, global block, no target
// device. dataAdviseTakesOnlyContentInAGlobalBlockAndOneSinkPerFormat spoils one of these fields
// at a time.
FORMATETC Format(UINT format)
{
    return FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1,
                     TYMED_HGLOBAL};
}

// A group as its client holds it, with every interface.
struct IoGroup
{
    Com_Ptr<IOPCGroupStateMgt> state;
    Com_Ptr<IOPCItemMgt> items;
    Com_Ptr<IOPCSyncIO> sync;
    Com_Ptr<IOPCAsyncIO2> async2;
    Com_Ptr<IOPCAsyncIO> async;
    Com_Ptr<IDataObject> data;
    OPCHANDLE handle = 0;
    // The group object the server holds, whichever path the client takes:
    // the tests run its cycles and read its items' flags.
    KOS_Group* object = nullptr;

    KOS_Group* Group() const { return object; }
};

class GroupIO : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterServerOnce(), S_OK); }

    // The client's path: in-process unless the test runs on both.
    virtual KOS_Path ClientPath() const { return KOS_Path::InProcess; }

    void SetUp() override
    {
        // The log sink is set first and put back last, so what the server logs in between,
        // teardown included, lands in iLog.
        iPreviousLog = KO_SetLogSink(&iLog);
        // Counted before this test makes a group. TearDown waits until the number is back here, so
        // groups that were alive earlier do not hold it up.
        iGroupsBefore = OPCGroupBase::LiveCount();
        // Must stand before the first group is made, so that the update threads park and the tests
        // run the cycles themselves by calling UpdateCycle.
        OPCGroupBase::SetCycleClock(&iClock);
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        iClient = std::make_unique<KOS_Client>(ClientPath());
        iServer = iClient->Connect();
        {
            std::lock_guard<std::recursive_mutex> guard(OPCServerBase::ServerListLock());
            // The server just connected is taken to be the newest, at the end of the list. Nothing
            // else may connect between Connect and this line.
            iServerObject = OPCServerBase::LiveServers().back();
        }
        // The data-tree lock is held to the end of SetUp, so other threads find the plant either
        // absent or with all its tags.
        KOC_DataTreeGuard guard;
        iPlant = DTS_TestTree::AddGroup(gConfigManagerTask.Root(), kIoPlantNodeId, "IoPlant",
                                        true);
        iPool = DTS_TestTree::AddGroup(iPlant, 1, "Pool", true);
        Var value;
        SetI2(value, 7);
        iI2 = AddTag<DTS_Tag>("I2", value);
        SetR8(value, 2.5);
        iR8 = AddTag<DTS_Tag>("R8", value);
        SetText(value, "abc");
        iText = AddTag<DTS_Tag>("Text", value);
        SetI4(value, 70000);
        iBig = AddTag<DTS_Tag>("Big", value);
        SetI2(value, 1);
        iReadOnly = AddTag<DTS_Tag>("ReadOnly", value, DTS_Tag::RIGHTS_READ);
        iWriteOnly = AddTag<DTS_Tag>("WriteOnly", value, DTS_Tag::RIGHTS_WRITE);
        SetR8(value, 100.0);
        iLevel = AddTag<DTS_Tag>("Level", value);
        // The range gives a group's deadband percentage its scale: 10 % of 0..200 is a step of 20.
        SetEuRange(iLevel, 0.0, 200.0);
        SetI2(value, 0);
        // The one DTS_EnTag of the plant, and so the only tag whose writes can show up in the fake
        // device's list of DTS_EnTag writes.
        iCtrl = AddTag<DTS_EnTag>("Ctrl", value);
        EXPECT_TRUE(iCtrl->SetDDType(DTS_EnTag::DD_INT, false));
    }

    void TearDown() override
    {
        // The client's references go first, as they keep groups alive. Only when the groups are
        // gone may the clock be taken away and the tags deleted that their items stand for.
        iServer.Reset();
        iClient.reset();
        // A group whose last reference a thread of its own held goes on
        // that thread: the clock must outlive it.
        while (OPCGroupBase::LiveCount() > iGroupsBefore)
            std::this_thread::yield();
        // With nullptr, groups made from now on use the system's clock. iClock is a member of the
        // fixture and ends with it.
        OPCGroupBase::SetCycleClock(nullptr);
        {
            KOC_DataTreeGuard guard;
            // Remove only takes the plant out of the tree; deleting it is left to the fixture.
            // Both happen under one guard, so no other holder of the data-tree lock meets a
            // half-removed plant.
            gConfigManagerTask.Root()->Remove(iPlant);
            delete iPlant;
        }
        KO_SetLogSink(iPreviousLog);
    }

    template <class T>
    T* AddTag(const char* name, const Var& value, uint32_t rights = kReadWrite)
    {
        // The index counts up from 1, so no two tags of the pool share one. The tag's item ID is
        // "IoPlant.Pool." plus its name, which is what Add() puts together.
        return AddTestTag<T>(iPool, ++iLastIndex, name, value, rights);
    }

    // Changes a tag as the device side does, under the data-tree lock.
    static void Set(DTS_Tag* tag, const Var& value, WORD quality = OPC_QUALITY_GOOD)
    {
        // Value and quality change under one guard, so a cycle cannot meet the new value with the
        // old quality. The default quality also sets a tag back to good when an earlier call made
        // it bad.
        KOC_DataTreeGuard guard;
        tag->SetValue(&value.v);
        tag->SetQuality(quality);
    }

    // A new inactive group (its update thread parked), then activated
    // when asked.
    IoGroup MakeGroup(bool active = true, FLOAT deadband = 0.0f)
    {
        IoGroup group;
        DWORD revised = 0;
        // The running number makes the name unique, and the name is how the server's own group
        // object is found below.
        const std::string name = "IO" + std::to_string(++iGroups);
        const std::u16string wide = TOM_String(name.c_str()).toStdU16String();
        EXPECT_EQ(iServer->AddGroup(wide.c_str(), FALSE, 1000, kClientGroup, nullptr, &deadband,
                                    0, &group.handle, &revised, IID_IOPCGroupStateMgt,
                                    reinterpret_cast<IUnknown**>(group.state.Out())),
                  S_OK);
        group.object = static_cast<KOS_Group*>(iServerObject->FindGroupByName(name.c_str()));
        EXPECT_NE(group.object, nullptr);
        // Through the transport the client holds a proxy, not the group.
        EXPECT_EQ(static_cast<IOPCGroupStateMgt*>(group.object) == group.state.Get(),
                  ClientPath() == KOS_Path::InProcess);
        // Waits until as many threads have parked as this test has made groups. The group is still
        // inactive up to here, so its own thread has sent nothing, and after the activation the
        // first report belongs to the test's own UpdateCycle.
        iClock.WaitParked(iGroups);
        EXPECT_EQ(group.state->QueryInterface(IID_IOPCItemMgt, group.items.OutVoid()), S_OK);
        EXPECT_EQ(group.state->QueryInterface(IID_IOPCSyncIO, group.sync.OutVoid()), S_OK);
        EXPECT_EQ(group.state->QueryInterface(IID_IOPCAsyncIO2, group.async2.OutVoid()), S_OK);
        EXPECT_EQ(group.state->QueryInterface(IID_IOPCAsyncIO, group.async.OutVoid()), S_OK);
        EXPECT_EQ(group.state->QueryInterface(IID_IDataObject, group.data.OutVoid()), S_OK);
        if (active)
            SetActive(group, true);
        return group;
    }

    static void SetActive(IoGroup& group, bool active)
    {
        DWORD revised = 0;
        BOOL flag = active ? TRUE : FALSE;
        // Only the active flag is handed in; the null arguments leave the group's other settings
        // as they are.
        EXPECT_EQ(group.state->SetState(nullptr, &revised, &flag, nullptr, nullptr, nullptr,
                                        nullptr),
                  S_OK);
    }

    // Adds the item of `tag` and answers its server handle.
    OPCHANDLE Add(IoGroup& group, const char* tag, OPCHANDLE client, VARTYPE type = VT_EMPTY,
                  BOOL active = TRUE)
    {
        // `id` has to live until AddItems returns, because the definition only points to its
        // characters. The cast is needed as OPCITEMDEF takes a non-const string, though the call
        // only reads it.
        std::u16string id = TOM_String((std::string("IoPlant.Pool.") + tag).c_str())
                                .toStdU16String();
        OPCITEMDEF def{nullptr, const_cast<LPOLESTR>(id.c_str()), active, client, 0, nullptr,
                       type, 0};
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(group.items->AddItems(1, &def, &results, &errors), S_OK) << tag;
        // A failed call gives handle 0 and a noted failure, so the test goes on and shows what
        // follows from it.
        OPCHANDLE handle = results != nullptr ? results[0].hServer : 0;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return handle;
    }

    // The item of "Big" as VT_I2, taken while its value fits; then the
    // value becomes 70000, which does not.
    OPCHANDLE AddBigAsI2(IoGroup& group, OPCHANDLE client)
    {
        // SetUp leaves the tag at 70000, which is outside VT_I2 (-32768..32767). It goes down to 5
        // for the AddItems call, and back up afterwards so that reads and updates of the item meet
        // the failing conversion.
        Var value;
        SetI4(value, 5);
        Set(iBig, value);
        const OPCHANDLE handle = Add(group, "Big", client, VT_I2);
        SetI4(value, 70000);
        Set(iBig, value);
        return handle;
    }

    // Advises a new data sink; the sink object stays the test's.
    static Com_Object<DataSink>* Advise(IoGroup& group, DataSink::Mode mode = DataSink::COUNT)
    {
        // The pointer that is returned carries no reference. The sink lives through its connection
        // to the group, so tests may use it only while the group is there; the cookie is dropped,
        // as no test unadvises a data sink.
        auto* sink = new Com_Object<DataSink>;
        sink->mode = mode;
        Com_Ptr<IOPCDataCallback> held(sink);
        Com_Ptr<IConnectionPointContainer> container;
        Com_Ptr<IConnectionPoint> point;
        DWORD cookie = 0;
        EXPECT_EQ(group.state->QueryInterface(IID_IConnectionPointContainer,
                                              container.OutVoid()),
                  S_OK);
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()), S_OK);
        EXPECT_EQ(point->Advise(held.Get(), &cookie), S_OK);
        return sink;
    }

    static Com_Ptr<StreamSink> AdviseStream(IoGroup& group, UINT format)
    {
        Com_Ptr<StreamSink> sink(new Com_Object<StreamSink>);
        FORMATETC etc = Format(format);
        DWORD connection = 0;
        EXPECT_EQ(group.data->DAdvise(&etc, 0, sink.Get(), &connection), S_OK);
        // The connection number is the clipboard format itself. That is why the tests pass
        // FTB_FormatData() and the like as the connection of IOPCAsyncIO and of DUnadvise.
        EXPECT_EQ(connection, format);
        return sink;
    }

    // Takes the array over and frees it, so `errors` must not be used after the call. A null array
    // gives an empty list, which fails a comparison instead of crashing.
    static std::vector<HRESULT> Errors(HRESULT* errors, DWORD count)
    {
        std::vector<HRESULT> copy;
        if (errors != nullptr)
            copy.assign(errors, errors + count);
        CoTaskMemFree(errors);
        return copy;
    }

    static Entry E(OPCHANDLE client, const char* value, VARTYPE type,
                   WORD quality = OPC_QUALITY_GOOD, HRESULT error = S_OK)
    {
        return Entry{client, value, type, quality, error};
    }

    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    ParkedClock iClock;
    // Counts the groups MakeGroup has made. It is both the number in their names and the number of
    // parked threads to wait for.
    int iGroups = 0;
    uint32_t iGroupsBefore = 0;
    std::unique_ptr<KOS_Client> iClient;
    Com_Ptr<IOPCServer> iServer;
    // The server object that `iServer` reaches, in this process.
    OPCServerBase* iServerObject = nullptr;
    DTS_TagGroup* iPlant = nullptr;
    DTS_TagGroup* iPool = nullptr;
    uint32_t iLastIndex = 0;
    DTS_Tag* iI2 = nullptr;
    DTS_Tag* iR8 = nullptr;
    DTS_Tag* iText = nullptr;
    DTS_Tag* iBig = nullptr;
    DTS_Tag* iReadOnly = nullptr;
    DTS_Tag* iWriteOnly = nullptr;
    DTS_Tag* iLevel = nullptr;
    DTS_EnTag* iCtrl = nullptr;
};

// The tests of what a client sees, on either path: its sinks are called
// back through the transport when it takes that.
class GroupIOPaths : public GroupIO, public testing::WithParamInterface<KOS_Path>
{
protected:
    // Takes effect because the base class asks for the path in SetUp and MakeGroup, not in its
    // constructor, where an override would not be reached yet.
    KOS_Path ClientPath() const override { return GetParam(); }
};

// Each TEST_P of this fixture runs twice, once per path, and must hold on both. Where the answers
// differ by design, the test asks GetParam().
INSTANTIATE_TEST_SUITE_P(Paths, GroupIOPaths,
                         testing::Values(KOS_Path::InProcess, KOS_Path::Transport), KOS_PathName);

// The cycle's timing

struct TimingCase
{
    const char* name;
    bool active;
    std::vector<uint32_t> ticks;
    std::vector<uint32_t> waits;
};

TEST(GroupCycle, WaitsTheRateMinusTheCycleStartsAtOnceAfterALongOneAndCountsABackwardTickAs0)
{
    ASSERT_EQ(RegisterServerOnce(), S_OK);
    // A cycle takes two ticks, at its start and at its end, so the eight ticks are four cycles: 0
    // to 300, 1000 to 2500, 2500 to 2400, 5000 to 5000. The waits are 700, none, 1000, and a last
    // one that parks.
    const TimingCase cases[] = {
        // 0..300: waits 700; 1000..2500 took longer than the rate: no wait;
        // 2500..2400 went backwards: counts as 0, waits the whole rate.
        {"active", true, {0, 300, 1000, 2500, 2500, 2400, 5000, 5000}, {700, 1000}},
        // An inactive group only waits, the same way.
        {"inactive", false, {0, 300, 1000, 2500, 2500, 2400, 5000, 5000}, {700, 1000}},
    };
    // Each case's clock lives to the end: no two clocks share an address.
    std::vector<std::unique_ptr<ScriptedClock>> clocks;
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        clocks.push_back(std::make_unique<ScriptedClock>(c.ticks, c.waits.size()));
        ScriptedClock& clock = *clocks.back();
        // Set before the group is made, as the group's thread starts ticking at once.
        OPCGroupBase::SetCycleClock(&clock);
        Com_Ptr<IOPCServer> server = Connect();
        Com_Ptr<IOPCGroupStateMgt> state = AddGroup(server.Get(), c.active, 1000);
        EXPECT_EQ(clock.WaitsWhenParked(), c.waits);
        // Four cycles of two ticks. More would mean that a cycle ran on although the third wait
        // should have parked it; fewer, that a cycle skipped a tick.
        EXPECT_EQ(clock.TicksTaken(), 8u);
        // The parked wait ends when the group stops; nothing else ends it.
        state.Reset();
        server.Reset();
        OPCGroupBase::SetCycleClock(nullptr);
    }
}

TEST(GroupCycle, theSystemClockWaitOfAnHourEndsWhenTheGroupGoes)
{
    ASSERT_EQ(RegisterServerOnce(), S_OK);
    Com_Ptr<IOPCServer> server = Connect();
    Com_Ptr<IOPCGroupStateMgt> state = AddGroup(server.Get(), TRUE, 3600000);
    // Taken with the new group alive, so one less is the sign that it went.
    const uint32_t groups = OPCGroupBase::LiveCount();
    state.Reset();
    server.Reset();
    // The group goes at once, or, when the release came during its first
    // round, on its update thread at the round's end: long before the hour.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (OPCGroupBase::LiveCount() != groups - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(OPCGroupBase::LiveCount(), groups - 1);
}

// The data change

TEST_P(GroupIOPaths, newItemsComeInTheFirstCycleThenOnlyChangedOnesEachOnce)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    OPCHANDLE i2 = Add(group, "I2", 1);
    Add(group, "Text", 2);
    Add(group, "R8", 3, VT_BSTR);

    // UpdateCycle answers whether it sent anything. The sinks are called before it returns, on
    // both paths, so the test can look at them at once without waiting.
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 1u);
    Callback first = sink->Changes()[0];
    EXPECT_EQ(first.transaction, 0u);
    EXPECT_EQ(first.group, kClientGroup);
    EXPECT_EQ(first.quality, S_OK);
    EXPECT_EQ(first.error, S_OK);
    EXPECT_EQ(first.entries, (std::vector<Entry>{E(1, "7", VT_I2), E(2, "abc", VT_BSTR),
                                                 E(3, "2.5", VT_BSTR)}));
    // Every flag is clear after the send.
    EXPECT_FALSE(group.Group()->FindItem(i2)->SendFlag());

    // Nothing changed: nothing sent.
    EXPECT_FALSE(group.Group()->UpdateCycle());
    EXPECT_EQ(sink->Changes().size(), 1u);

    Var value;
    SetI2(value, 8);
    Set(iI2, value);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    // The second cycle in a row finds nothing: a change is reported once, not once per cycle until
    // the next change.
    EXPECT_FALSE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 2u);
    EXPECT_EQ(sink->Changes()[1].entries, (std::vector<Entry>{E(1, "8", VT_I2)}));
}

// The items of one AddItems call come to the sinks together: a cycle that
// runs while the call adds them sees all of them or none.
TEST_F(GroupIO, theItemsOfOneAddItemsCallComeInOneCycleWhileCyclesRunBeside)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    constexpr DWORD kCount = 2000;
    const std::u16string id = TOM_String("IoPlant.Pool.I2").toStdU16String();
    // All definitions name the same tag and differ only in the client handle, 1 to 2000. The
    // number is large so that the cycles of the other thread have a good chance to fall into the
    // middle of AddItems.
    std::vector<OPCITEMDEF> defs(kCount);
    for (DWORD i = 0; i < kCount; ++i)
        defs[i] = OPCITEMDEF{nullptr, const_cast<LPOLESTR>(id.c_str()), TRUE, i + 1, 0, nullptr,
                             VT_EMPTY, 0};
    std::atomic<bool> adding{true};
    std::thread cycles([&] {
        while (adding.load())
            group.Group()->UpdateCycle();
    });
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.items->AddItems(kCount, defs.data(), &results, &errors), S_OK);
    // Cleared only after AddItems has returned, so cycles run throughout the whole call.
    adding.store(false);
    cycles.join();
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // Collects the items when no cycle beside the call came after they were in. If one did and
    // sent them, this cycle has nothing to send. Either way exactly one change with all 2000 items
    // must be there.
    group.Group()->UpdateCycle();

    const std::vector<Callback> changes = sink->Changes();
    ASSERT_EQ(changes.size(), 1u)
        << "the first of them brought " << (changes.empty() ? 0 : changes[0].entries.size());
    EXPECT_EQ(changes[0].entries.size(), kCount);
}

// A group of many items whose rounds go from every item to a few and back
// (the lists of the cycle give their room back after the large ones and
// grow again): each round reports exactly the items of the tags changed,
// in handle order, with their new values.
TEST_F(GroupIO, roundsOfManyAndOfFewItemsEachReportExactlyTheChangedOnes)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    // Clients 1..kMany on I2, then kFew on R8.
    constexpr DWORD kMany = 3000;
    constexpr DWORD kFew = 3;
    const std::u16string i2 = TOM_String("IoPlant.Pool.I2").toStdU16String();
    const std::u16string r8 = TOM_String("IoPlant.Pool.R8").toStdU16String();
    std::vector<OPCITEMDEF> defs(kMany + kFew);
    for (DWORD i = 0; i < kMany + kFew; ++i)
        defs[i] = OPCITEMDEF{nullptr, const_cast<LPOLESTR>((i < kMany ? i2 : r8).c_str()),
                             TRUE, i + 1, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->AddItems(kMany + kFew, defs.data(), &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // New items count as changed. This cycle sends all 3003 of them, so that the rounds below
    // start with nothing pending.
    ASSERT_TRUE(group.Group()->UpdateCycle());

    struct Round
    {
        bool many; // I2 changes
        bool few;  // R8 changes
    };
    // The order goes from many to few, stays at few, and returns to many, so the lists shrink,
    // stay small and grow again; one round mixes both kinds.
    const Round rounds[] = {{true, false}, {false, true}, {false, true}, {true, false},
                            {false, true}, {true, true},  {false, true}};
    short n = 10;
    for (const Round& round : rounds) {
        SCOPED_TRACE(testing::Message() << "round " << n << (round.many ? " many" : "")
                                        << (round.few ? " few" : ""));
        Var value;
        // The number rises in each round, so a set tag always gets a new value. The first round
        // makes I2 11 and R8 11.5; a round that leaves a tag out does not touch it, and its items
        // must stay away.
        SetI2(value, ++n);
        if (round.many)
            Set(iI2, value);
        SetR8(value, n + 0.5);
        if (round.few)
            Set(iR8, value);
        const size_t before = sink->Changes().size();
        EXPECT_TRUE(group.Group()->UpdateCycle());
        const std::vector<Callback> changes = sink->Changes();
        ASSERT_EQ(changes.size(), before + 1);
        const std::string manyValue = std::to_string(n);
        const std::string fewValue = manyValue + ".5";
        std::vector<Entry> expected;
        // The items on I2 were added first and so have the lower handles. In a mixed round all of
        // them stand before those on R8.
        for (DWORD i = 0; round.many && i < kMany; ++i)
            expected.push_back(E(i + 1, manyValue.c_str(), VT_I2));
        for (DWORD i = 0; round.few && i < kFew; ++i)
            expected.push_back(E(kMany + i + 1, fewValue.c_str(), VT_R8));
        EXPECT_EQ(changes.back().entries, expected);
        // Nothing may be left over from the round, neither a flag nor an entry in the list of
        // changed items.
        EXPECT_FALSE(group.Group()->UpdateCycle());
    }
}

// A cycle looks only at the items whose tags changed since the last one:
// they still come in handle order, a change that a cache read took first is
// reported all the same, and a removed item that had changed is not.
TEST_P(GroupIOPaths, aCycleReportsTheChangedItemsInHandleOrderWhateverTookTheChangeFirst)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    Add(group, "I2", 1);
    OPCHANDLE text = Add(group, "Text", 2);
    OPCHANDLE r8 = Add(group, "R8", 3);
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 1u);

    // Marked in the other order than the table holds the items.
    Var value;
    // R8 is marked before I2, yet the report must list client 1 before client 3: the order comes
    // from the handles, not from the order of the changes.
    SetR8(value, 3.5);
    Set(iR8, value);
    SetI2(value, 9);
    Set(iI2, value);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 2u);
    EXPECT_EQ(sink->Changes()[1].entries,
              (std::vector<Entry>{E(1, "9", VT_I2), E(3, "3.5", VT_R8)}));

    // A cache read refreshes the item from its tag before the cycle does.
    SetText(value, "xyz");
    Set(iText, value);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group.sync->Read(OPC_DS_CACHE, 1, &text, &states, &errors), S_OK);
    // The client owns what Read hands out. The VARIANT holds a string of its own and has to be
    // cleared before the array around it is freed.
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 3u);
    EXPECT_EQ(sink->Changes()[2].entries, (std::vector<Entry>{E(2, "xyz", VT_BSTR)}));

    // Changed, then removed before the cycle: the first marked, then the
    // last marked, which has taken the place of the first meanwhile.
    SetR8(value, 4.5);
    Set(iR8, value);
    SetI2(value, 10);
    Set(iI2, value);
    SetText(value, "abc");
    Set(iText, value);
    ASSERT_EQ(group.items->RemoveItems(1, &r8, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(group.items->RemoveItems(1, &text, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 4u);
    EXPECT_EQ(sink->Changes()[3].entries, (std::vector<Entry>{E(1, "10", VT_I2)}));
    EXPECT_FALSE(group.Group()->UpdateCycle());
}

TEST_P(GroupIOPaths, theFirstChangeSetsTheServersLastUpdateTime)
{
    auto lastUpdate = [&] {
        OPCSERVERSTATUS* status = nullptr;
        EXPECT_EQ(iServer->GetStatus(&status), S_OK);
        const uint64_t ticks = FileTimeToTicks(status->ftLastUpdateTime);
        // The status and the vendor string in it are separate blocks, and the client frees both.
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return ticks;
    };
    IoGroup group = MakeGroup();
    // A cycle without items sends nothing and so must leave the time at 0; only a data change that
    // was sent sets it.
    EXPECT_FALSE(group.Group()->UpdateCycle());
    EXPECT_EQ(lastUpdate(), 0u);
    Add(group, "I2", 1);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    EXPECT_NE(lastUpdate(), 0u);
}

TEST_P(GroupIOPaths, theDeadbandHoldsSmallAnalogMovesBackButNeverAQualityChange)
{
    // Deadband 10 % of EU 0..200: moves below 20 stay back.
    IoGroup group = MakeGroup(true, 10.0f);
    DataSink* sink = Advise(group);
    Add(group, "Level", 1);
    // Sends the starting value 100, which becomes the reference for the steps.
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 1u);

    struct Step
    {
        double value;
        WORD quality;
        bool sent;
    };
    // The distance is measured from the last value sent, not from the last one seen. If 119.9 had
    // become the reference, 120.0 would be only 0.1 away and would stay back. A move of exactly 20
    // is sent, so only smaller ones are held.
    const Step steps[] = {
        {119.9, OPC_QUALITY_GOOD, false}, // 19.9 from the report of 100
        {120.0, OPC_QUALITY_GOOD, true},  // 20: sent, the new reference
        {121.0, OPC_QUALITY_UNCERTAIN, true}, // within the band, quality moved
        {122.0, OPC_QUALITY_UNCERTAIN, false},
    };
    size_t expected = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        Var value;
        SetR8(value, step.value);
        Set(iLevel, value, step.quality);
        group.Group()->UpdateCycle();
        expected += step.sent ? 1 : 0;
        ASSERT_EQ(sink->Changes().size(), expected);
    }
}

TEST_P(GroupIOPaths, masterQualityAndMasterErrorTellABadQualityAndAValueThatDidNotConvert)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    Add(group, "I2", 1);
    AddBigAsI2(group, 2);
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 1u);
    Callback change = sink->Changes()[0];
    EXPECT_EQ(change.quality, S_OK);
    // One item that did not convert is enough for S_FALSE as the master error; the other item
    // still has its own S_OK. The master quality stays S_OK, as both tags are good.
    EXPECT_EQ(change.error, S_FALSE);
    ASSERT_EQ(change.entries.size(), 2u);
    EXPECT_EQ(change.entries[0].error, S_OK);
    EXPECT_TRUE(FAILED(change.entries[1].error));
    // A value that cannot become the requested type is still delivered as the tag has it, next to
    // the failure code.
    EXPECT_EQ(change.entries[1].value, "70000");

    Var value;
    SetI2(value, 7);
    Set(iI2, value, OPC_QUALITY_LAST_USABLE);
    // The value is still 7: the quality alone makes the change. 0x44 is uncertain, not bad, and
    // already turns the master quality to S_FALSE. The item on Big did not change and stays out.
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 2u);
    EXPECT_EQ(sink->Changes()[1].quality, S_FALSE);
    EXPECT_EQ(sink->Changes()[1].entries, (std::vector<Entry>{E(1, "7", VT_I2, 0x44)}));
}

TEST_P(GroupIOPaths, everySinkIsCalledWhateverAnotherAnswersOrThrows)
{
    IoGroup group = MakeGroup();
    DataSink* failing = Advise(group, DataSink::FAIL);
    DataSink* throwing = Advise(group, DataSink::THROW);
    DataSink* counting = Advise(group);
    OPCHANDLE i2 = Add(group, "I2", 1);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    for (DataSink* sink : {failing, throwing, counting})
        EXPECT_EQ(sink->Changes().size(), 1u);
    // The flag is cleared even though two of the three sinks failed. A failed delivery is not
    // repeated in the next cycle.
    EXPECT_FALSE(group.Group()->FindItem(i2)->SendFlag());
}

TEST_P(GroupIOPaths, pendingInactiveItemsSendNothingAndKeepTheirFlagsUntilActive)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    OPCHANDLE handle = Add(group, "I2", 1, VT_EMPTY, FALSE);
    group.Group()->UpdateCycle();
    EXPECT_TRUE(sink->Changes().empty());
    // The change of an inactive item is kept, not lost, so activating the item is enough to have
    // it reported.
    EXPECT_TRUE(group.Group()->FindItem(handle)->SendFlag());

    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->SetActiveState(1, &handle, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 1u);
    EXPECT_EQ(sink->Changes()[0].entries, (std::vector<Entry>{E(1, "7", VT_I2)}));
}

TEST_P(GroupIOPaths, aReactivatedItemIsReportedThoughOtherItemsWereSentMeanwhile)
{
    IoGroup group = MakeGroup();
    DataSink* sink = Advise(group);
    OPCHANDLE i2 = Add(group, "I2", 1);
    Add(group, "Text", 2);
    group.Group()->UpdateCycle();
    ASSERT_EQ(sink->Changes().size(), 1u);

    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->SetActiveState(1, &i2, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    // Cycles while it is inactive, one of them sending the other item.
    EXPECT_FALSE(group.Group()->UpdateCycle());
    Var text;
    SetText(text, "abd");
    Set(iText, text);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 2u);
    EXPECT_EQ(sink->Changes()[1].entries, (std::vector<Entry>{E(2, "abd", VT_BSTR)}));

    ASSERT_EQ(group.items->SetActiveState(1, &i2, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    // I2 was sent before and still has the value 7, so the report comes from the activation alone,
    // and the cycles in between must not have used it up.
    EXPECT_TRUE(group.Group()->UpdateCycle());
    ASSERT_EQ(sink->Changes().size(), 3u);
    EXPECT_EQ(sink->Changes()[2].entries, (std::vector<Entry>{E(1, "7", VT_I2)}));
}

TEST_P(GroupIOPaths, setEnableFalseStopsTheDataChangesAndGetEnableReadsItBack)
{
    IoGroup group = MakeGroup();
    BOOL enabled = FALSE;
    // Without a data sink there is nothing to switch, and the call says so.
    EXPECT_EQ(group.async2->SetEnable(FALSE), CONNECT_E_NOCONNECTION);
    DataSink* sink = Advise(group);
    // `enabled` starts as FALSE, so the TRUE can only come from the call: data changes are on
    // until a client turns them off.
    EXPECT_EQ(group.async2->GetEnable(&enabled), S_OK);
    EXPECT_EQ(enabled, TRUE);
    EXPECT_EQ(group.async2->GetEnable(nullptr), E_POINTER);
    EXPECT_EQ(group.async2->SetEnable(FALSE), S_OK);
    EXPECT_EQ(group.async2->GetEnable(&enabled), S_OK);
    EXPECT_EQ(enabled, FALSE);
    Add(group, "I2", 1);
    group.Group()->UpdateCycle();
    EXPECT_TRUE(sink->Changes().empty());
}

TEST_P(GroupIOPaths, changelessUpdateSendsEveryActiveItemInEveryCycle)
{
    QTemporaryDir dir;
    // The variable sends the registry's files to a directory of this test, so the setting does not
    // stay behind for others.
    qputenv("KOVA_REGISTRY_DIR", dir.path().toLocal8Bit());
    const TOM_String key = KOA_RegistryInterface::SettingsKey("OPC");
    WB_RegistryWrapper registry;
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
    ASSERT_TRUE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "changeless update", 1));
    KOA_RegistryInterface::Instance().Load();
    IoGroup group = MakeGroup();
    // The setting goes back to 0 before the first cycle, and the cycles below still send
    // everything: the group took it when it was made. A group made from here on updates in the
    // usual way.
    ASSERT_TRUE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "changeless update", 0));
    KOA_RegistryInterface::Instance().Load();
    qunsetenv("KOVA_REGISTRY_DIR");

    DataSink* sink = Advise(group);
    Add(group, "I2", 1);
    Add(group, "Text", 2, VT_EMPTY, FALSE);
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_TRUE(group.Group()->UpdateCycle());
    // Three cycles, three identical reports, though the tag did not change at all. The inactive
    // item on Text is left out even so.
    ASSERT_EQ(sink->Changes().size(), 3u);
    for (const Callback& change : sink->Changes())
        EXPECT_EQ(change.entries, (std::vector<Entry>{E(1, "7", VT_I2)}));
}

TEST_P(GroupIOPaths, aClientMayGiveUpTheGroupInsideItsCallbackOnTheUpdateThread)
{
    // The system's clock in place of the parked one: the callback has to come on the group's own
    // update thread, at a rate of 15 ms.
    OPCGroupBase::SetCycleClock(nullptr);
    OPCHANDLE handle = 0;
    Com_Ptr<IOPCGroupStateMgt> state = AddGroup(iServer.Get(), TRUE, 15, &handle);
    ASSERT_TRUE(state);
    IoGroup group;
    group.state = state;
    ASSERT_EQ(state->QueryInterface(IID_IOPCItemMgt, group.items.OutVoid()), S_OK);
    DataSink* sink = Advise(group);
    const uint32_t groups = OPCGroupBase::LiveCount();
    std::mutex lock;
    std::condition_variable gone;
    bool armed = false;
    bool released = false;
    IOPCGroupStateMgt* last = state.Get();
    // A reference of its own, held outside any Com_Ptr, so that the callback can give up exactly
    // the last one.
    last->AddRef();
    // Set while the group has no items. No data change can run before the Add below, so the
    // assignment does not race with a call.
    sink->onChange = [&] {
        std::lock_guard<std::mutex> guard(lock);
        if (armed && !released) {
            last->Release(); // the client's last reference
            released = true;
            gone.notify_all();
        }
    };
    Add(group, "I2", 1);
    group = IoGroup();
    state.Reset();
    // Still held by the client: removed once it lets go.
    ASSERT_EQ(iServer->RemoveGroup(handle, FALSE), OPC_S_INUSE);
    {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
    }
    Var value;
    SetI2(value, 99);
    // A fresh value makes sure that a callback comes after arming, even if 7 was already sent
    // before.
    Set(iI2, value);
    {
        std::unique_lock<std::mutex> wait(lock);
        gone.wait(wait, [&] { return released; });
    }
    // The group goes once the thread's round is over.
    while (OPCGroupBase::LiveCount() != groups - 1)
        std::this_thread::yield();
}

// IDataObject

TEST_P(GroupIOPaths, dataAdviseTakesOnlyContentInAGlobalBlockAndOneSinkPerFormat)
{
    IoGroup group = MakeGroup();
    Com_Ptr<StreamSink> sink(new Com_Object<StreamSink>);
    DWORD connection = 7;
    struct Case
    {
        const char* name;
        FORMATETC format;
        HRESULT hr;
    };
    const UINT data = FTB_FormatData();
    // Any pointer other than null serves as the target device, as the call is refused because
    // there is one. It is not a real device description.
    DVTARGETDEVICE* device = reinterpret_cast<DVTARGETDEVICE*>(&connection);
    const Case cases[] = {
        {"aspect", {CLIPFORMAT(data), nullptr, 2, -1, TYMED_HGLOBAL}, E_FAIL},
        // The transport carries no target device: its proxy refuses one.
        {"device", {CLIPFORMAT(data), device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
         GetParam() == KOS_Path::Transport ? DV_E_DVTARGETDEVICE : E_FAIL},
        {"medium", {CLIPFORMAT(data), nullptr, DVASPECT_CONTENT, -1, TYMED_NULL}, E_FAIL},
        {"index", {CLIPFORMAT(data), nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, E_FAIL},
        {"format", {CLIPFORMAT(1), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, E_FAIL},
    };
    for (const Case& c : cases) {
        FORMATETC format = c.format;
        EXPECT_EQ(group.data->DAdvise(&format, 0, sink.Get(), &connection), c.hr) << c.name;
    }
    FORMATETC format = Format(data);
    EXPECT_EQ(group.data->DAdvise(nullptr, 0, sink.Get(), &connection), E_POINTER);
    EXPECT_EQ(group.data->DAdvise(&format, 0, sink.Get(), &connection), S_OK);
    // A refused call leaves no connection behind, so the first correct one succeeds. The second
    // with the same format is over the limit even though the sink is the same.
    EXPECT_EQ(connection, data);
    EXPECT_EQ(group.data->DAdvise(&format, 0, sink.Get(), &connection), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(group.data->DUnadvise(FTB_FormatDataTime()), OLE_E_NOCONNECTION);
    EXPECT_EQ(group.data->DUnadvise(12345), OLE_E_NOCONNECTION);
    EXPECT_EQ(group.data->DUnadvise(data), S_OK);
    EXPECT_EQ(group.data->DUnadvise(data), OLE_E_NOCONNECTION);

    FORMATETC writeComplete = Format(FTB_FormatWriteComplete());
    // The format of write completions can be advised, but there is no data to fetch in it on
    // request.
    EXPECT_EQ(group.data->QueryGetData(&writeComplete), DV_E_FORMATETC);
    FORMATETC otherMedium = Format(data);
    otherMedium.tymed = TYMED_NULL;
    EXPECT_EQ(group.data->QueryGetData(&otherMedium), DV_E_TYMED);
    EXPECT_EQ(group.data->QueryGetData(&format), S_OK);
    EXPECT_EQ(group.data->QueryGetData(nullptr), E_POINTER);
    STGMEDIUM medium{};
    EXPECT_EQ(group.data->GetData(&writeComplete, &medium), DV_E_FORMATETC);
    EXPECT_EQ(group.data->GetData(nullptr, &medium), E_INVALIDARG);
    EXPECT_EQ(group.data->GetDataHere(&format, &medium), E_NOTIMPL);
    EXPECT_EQ(group.data->SetData(&format, &medium, FALSE), E_NOTIMPL);
}

TEST_P(GroupIOPaths, theCycleSendsBothStreamsToTheirAdviseSinksAndAThrowingSinkStopsNothing)
{
    IoGroup group = MakeGroup();
    Com_Ptr<StreamSink> data = AdviseStream(group, FTB_FormatData());
    Com_Ptr<StreamSink> timed = AdviseStream(group, FTB_FormatDataTime());
    // The throwing sink is the first one advised; the sink with time stamps and the
    // IOPCDataCallback sink must still get their data.
    data->throws = true;
    DataSink* sink = Advise(group);
    Add(group, "I2", 5);
    EXPECT_TRUE(group.Group()->UpdateCycle());
    EXPECT_EQ(sink->Changes().size(), 1u);
    // Header {size, count 1, group 42, transaction 0, status 0}, one item.
    std::vector<uint8_t> plain = data->Stream(1);
    std::vector<uint8_t> withTime = timed->Stream(1);
    // Group header 20 bytes, item header 12 and VARIANT 16 make 48. With a time stamp the item
    // header has 20 bytes, which makes 56. In the header the count is at 4, the group at 8 and the
    // transaction at 12; the first item's client handle is at 20.
    EXPECT_EQ(U32(plain, 0), 20u + 12u + 16u);
    EXPECT_EQ(U32(withTime, 0), 20u + 20u + 16u);
    EXPECT_EQ(U32(plain, 4), 1u);
    EXPECT_EQ(U32(plain, 8), kClientGroup);
    EXPECT_EQ(U32(plain, 20), 5u);
    // A second cycle without change sends nothing more.
    EXPECT_FALSE(group.Group()->UpdateCycle());
    EXPECT_EQ(data->Count(), 1u);

    // GetData builds the same stream on request, the items still pending.
    STGMEDIUM medium{};
    FORMATETC format = Format(FTB_FormatData());
    ASSERT_EQ(group.data->GetData(&format, &medium), S_OK);
    EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
    // The cycles above have sent everything, so no item is pending and the stream is the bare
    // group header of 20 bytes. The block belongs to the client, which releases it with the
    // medium.
    EXPECT_EQ(WB_GlobalSize(medium.hGlobal), 20u);
    ReleaseStgMedium(&medium);
}

// The streams, byte by byte

std::vector<uint8_t> StreamBytes(bool withTime, std::span<const FTB_StreamItem> items,
                                 DWORD transaction = 9)
{
    WB_HGLOBAL block = nullptr;
    // The client group 0x11223344 has four different bytes, so a swapped byte order shows in the
    // image.
    EXPECT_EQ(FTB_BuildDataStream(withTime, 0x11223344, transaction, items, block), S_OK);
    auto* bytes = static_cast<const uint8_t*>(WB_GlobalLock(block));
    std::vector<uint8_t> copy(bytes, bytes + WB_GlobalSize(block));
    WB_GlobalFree(block);
    return copy;
}

TEST(GroupStream, dataStreamOfAShortADoubleAndAStringMatchesItsImage)
{
    Var i2, r8, text;
    SetI2(i2, -2);
    SetR8(r8, 1.0);
    SetText(text, "Ab");
    const FTB_StreamItem items[] = {{7, 0xC0, {1, 2}, &i2.v},
                                    {8, 0x1C, {3, 4}, &r8.v},
                                    {9, 0x40, {5, 6}, &text.v}};
    // The size adds up as 20 for the group header, 3 x 12 for the item headers, 3 x 16 for the
    // VARIANTs and 10 for the string (4 length, 4 text, 2 zero bytes): 114. The values start 16
    // bytes apart at 56, 72 and 88; string characters follow behind all of their VARIANT.
    const std::vector<uint8_t> expected = {
        // group header: size 114, count 3, client group, transaction 9, status 0
        114, 0, 0, 0, 3, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0, 0, 0, 0, 0,
        // item headers {client, value offset, quality, 0}: values from 20 + 3 x 12 = 56
        7, 0, 0, 0, 56, 0, 0, 0, 0xC0, 0, 0, 0,
        8, 0, 0, 0, 72, 0, 0, 0, 0x1C, 0, 0, 0,
        9, 0, 0, 0, 88, 0, 0, 0, 0x40, 0, 0, 0,
        // VT_I2 -2: vt, three zero words, the value in 8 bytes
        2, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0,
        // VT_R8 1.0
        5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
        // VT_BSTR: the pointer as 0, then byte length 4, "Ab", two zero bytes
        8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        4, 0, 0, 0, 'A', 0, 'b', 0, 0, 0};
    EXPECT_EQ(StreamBytes(false, items), expected);

    // With time stamps: 20-byte item headers, the FILETIME behind the quality.
    const std::vector<uint8_t> timed = StreamBytes(true, items);
    // Each item header grows by the 8 bytes of a FILETIME, so the stream is 138 bytes long and the
    // values start at 80. The stamp is at 12 in the item header, low half first; the second header
    // begins at 40.
    EXPECT_EQ(U32(timed, 0), 114u + 3u * 8u);
    EXPECT_EQ(U32(timed, 20 + 4), 20u + 3u * 20u);
    EXPECT_EQ(U16(timed, 20 + 8), 0xC0u);
    EXPECT_EQ(U32(timed, 20 + 12), 1u);
    EXPECT_EQ(U32(timed, 20 + 16), 2u);
    EXPECT_EQ(U32(timed, 40 + 12), 3u);
    // The value area is the same with and without time stamps, because nothing in it depends on
    // its place in the stream.
    EXPECT_EQ(std::vector<uint8_t>(timed.begin() + 80, timed.end()),
              std::vector<uint8_t>(expected.begin() + 56, expected.end()));
}

TEST(GroupStream, anArrayOfThreeStringsWritesDescriptorSlotsAndThePrefixedStrings)
{
    Var strings;
    strings.v.vt = VT_ARRAY | VT_BSTR;
    // The lower bound is 1, not 0, so that the bound shows in the descriptor; the indexes in the
    // loop run from 1 for the same reason.
    strings.v.parray = SafeArrayCreateVector(VT_BSTR, 1, 3);
    const char16_t* texts[] = {u"a", u"", u"xyz"};
    for (LONG i = 0; i < 3; ++i) {
        LONG index = i + 1;
        BSTR text = SysAllocString(reinterpret_cast<const OLECHAR*>(texts[i]));
        ASSERT_EQ(SafeArrayPutElement(strings.v.parray, &index, text), S_OK);
        // SafeArrayPutElement stores a copy of the string, so this one is still the test's to
        // free.
        SysFreeString(text);
    }
    const FTB_StreamItem items[] = {{1, 0xC0, {}, &strings.v}};
    const std::vector<uint8_t> bytes = StreamBytes(false, items, 0);
    // The feature flags are set by whoever creates the array, so the expected image takes them
    // from the array instead of fixed numbers.
    const USHORT features = strings.v.parray->fFeatures;
    // The size: 20 + 12 for the headers, 16 for the VARIANT, 24 for the descriptor with its one
    // bound, 3 x 4 for the slots, then 8, 6 and 12 for the strings, together 110. The empty string
    // still takes its length and two zero bytes.
    const std::vector<uint8_t> expected = {
        // group header: size 110, one item, no transaction
        110, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0,
        // item header: value at 32
        1, 0, 0, 0, 32, 0, 0, 0, 0xC0, 0, 0, 0,
        // VARIANT VT_ARRAY|VT_BSTR, pointer 0
        0x08, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // descriptor: 1 dimension, features, 4-byte answers, no locks, data 0,
        // 3 elements from 1
        1, 0, uint8_t(features), uint8_t(features >> 8), 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        3, 0, 0, 0, 1, 0, 0, 0,
        // three zeroed element answers
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // "a", "", "xyz", each prefixed and ended by two zero bytes
        2, 0, 0, 0, 'a', 0, 0, 0,
        0, 0, 0, 0, 0, 0,
        6, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

// IOPCSyncIO

TEST_P(GroupIOPaths, syncReadFromCacheOrDeviceWithRightsTypesAndConversions)
{
    IoGroup group = MakeGroup(false);
    // One item for each outcome: a readable tag with conversion, a tag without read rights, a
    // value that does not fit, and a handle the group never gave out.
    OPCHANDLE handles[] = {Add(group, "I2", 1, VT_BSTR), Add(group, "WriteOnly", 2),
                           AddBigAsI2(group, 3), 999999};
    {
        // Cache of an inactive group: out of service.
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 1, handles, &states, &errors), S_FALSE);
        EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    // A device read does not care that the group is inactive: the same item that the cache gave as
    // out of service is good here. One failing item makes the whole answer S_FALSE, and the others
    // still bring their values.
    EXPECT_EQ(group.sync->Read(OPC_DS_DEVICE, 4, handles, &states, &errors), S_FALSE);
    std::vector<HRESULT> answers = Errors(errors, 4);
    EXPECT_EQ(answers[0], S_OK);
    EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
    EXPECT_EQ(states[0].hClient, 1u);
    EXPECT_EQ(states[0].vDataValue.vt, VT_BSTR);
    EXPECT_EQ(Text(states[0].vDataValue), "7");
    EXPECT_EQ(answers[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(states[1].vDataValue.vt, VT_EMPTY);
    EXPECT_TRUE(FAILED(answers[2])); // 70000 as VT_I2
    EXPECT_EQ(Text(states[2].vDataValue), "70000");
    EXPECT_EQ(answers[3], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(states[3].hClient, 0u);
    EXPECT_EQ(states[3].wQuality, 0u);
    // Refused items have VT_EMPTY, which VariantClear takes as well, so the loop needs no look at
    // the errors.
    for (int i = 0; i < 4; ++i)
        VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);

    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 0, handles, &states, &errors), E_INVALIDARG);
    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 1, nullptr, &states, &errors), E_POINTER);
}

TEST_P(GroupIOPaths, syncWriteRefusesRightsAndQualitiesAndAGoodOneReachesTheDevice)
{
    // Declared before the group, so it is there for the write and outlives the group at the end of
    // the test.
    DTS_FakeDeviceStrategy strategy;
    IoGroup group = MakeGroup();
    OPCHANDLE handles[] = {Add(group, "Ctrl", 1), Add(group, "ReadOnly", 2),
                           Add(group, "R8", 3), Add(group, "WriteOnly", 4), 999999};
    Var bad;
    SetR8(bad, 1.0);
    // The tag has write rights, but its bad quality makes the write fail with a code for just that
    // quality.
    Set(iR8, bad, OPC_QUALITY_COMM_FAILURE);
    VARIANT values[5];
    for (VARIANT& v : values)
        VariantInit(&v);
    // A string for an integer tag: "12" has to be converted on the way, and the tag ends up with
    // the number 12.
    values[0].vt = VT_BSTR;
    values[0].bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"12"));
    values[1].vt = VT_I2;
    values[2].vt = VT_R8;
    values[3].vt = VT_I2;
    values[3].iVal = 3;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.sync->Write(5, handles, values, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 5),
              (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, KOS_E_QUALITY_COMM_FAILURE, S_OK,
                                    OPC_E_INVALIDHANDLE}));
    // WriteOnly took its value too, but it is a plain DTS_Tag; only the DTS_EnTag went out to the
    // device. The refused writes must not appear here either.
    EXPECT_EQ(strategy.writes, (std::vector<DTS_EnTag*>{iCtrl}));
    EXPECT_EQ(iCtrl->Value().iVal, 12);
    VariantClear(&values[0]);

    // The client still holds references, so the call may answer that the group is in use, and
    // SUCCEEDED accepts that. From then on Write answers E_FAIL even for a count of 0, while Read
    // still answers E_INVALIDARG for it.
    ASSERT_TRUE(SUCCEEDED(iServer->RemoveGroup(group.handle, FALSE)));
    EXPECT_EQ(group.sync->Write(0, handles, values, &errors), E_FAIL);
    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 0, handles, nullptr, &errors), E_INVALIDARG);
}

// IOPCAsyncIO2

TEST_P(GroupIOPaths, asyncReadAndWriteCompleteBeforeTheyReturn)
{
    IoGroup group = MakeGroup();
    OPCHANDLE handles[] = {Add(group, "I2", 1), 999999};
    DWORD cancel = 0;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.async2->Read(2, handles, 5, &cancel, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async2->Refresh2(OPC_DS_CACHE, 5, &cancel), CONNECT_E_NOCONNECTION);
    DataSink* sink = Advise(group);

    EXPECT_EQ(group.async2->Read(2, handles, 5, &cancel, &errors), S_FALSE);
    EXPECT_EQ(cancel, 5u);
    // The errors returned to the caller and those in the callback tell the same: the valid item is
    // read although the other handle is unknown.
    EXPECT_EQ(Errors(errors, 2), (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE}));
    ASSERT_EQ(sink->reads.size(), 1u);
    EXPECT_EQ(sink->reads[0].transaction, 5u);
    EXPECT_EQ(sink->reads[0].group, kClientGroup);
    // The unknown handle's entry has quality 0, which is not good, so the master quality is
    // S_FALSE.
    EXPECT_EQ(sink->reads[0].quality, S_FALSE);
    EXPECT_EQ(sink->reads[0].entries,
              (std::vector<Entry>{E(1, "7", VT_I2), E(0, "", VT_EMPTY, 0, OPC_E_INVALIDHANDLE)}));
    // Only unknown handles: no callback.
    EXPECT_EQ(group.async2->Read(1, handles + 1, 6, &cancel, &errors), S_FALSE);
    CoTaskMemFree(errors);
    EXPECT_EQ(sink->reads.size(), 1u);
    EXPECT_EQ(group.async2->Read(1, handles, 6, nullptr, &errors), E_INVALIDARG);

    VARIANT values[2];
    VariantInit(&values[0]);
    VariantInit(&values[1]);
    values[0].vt = VT_I4;
    values[0].lVal = 70000; // too big for the tag
    EXPECT_EQ(group.async2->Write(2, handles, values, 8, &cancel, &errors), S_FALSE);
    // Called only to free the array; the same errors are checked in the callback below.
    Errors(errors, 2);
    ASSERT_EQ(sink->writes.size(), 1u);
    EXPECT_EQ(sink->writes[0].transaction, 8u);
    EXPECT_EQ(sink->writes[0].error, S_FALSE);
    EXPECT_EQ(sink->writes[0].entries,
              (std::vector<Entry>{E(1, "", VT_EMPTY, 0, OPC_E_BADTYPE),
                                  E(0, "", VT_EMPTY, 0, OPC_E_INVALIDHANDLE)}));
    // The write with transaction 8 has completed already, so there is nothing left to cancel.
    EXPECT_EQ(group.async2->Cancel2(8), E_FAIL);
}

// In-process only: a sink's exception does not cross the transport; there
// the server gets a failure answer, as with the throwing sink of
// everySinkIsCalledWhateverAnotherAnswersOrThrows.
TEST_F(GroupIO, writeCompleteExceptionIsLoggedAndTheOtherSinksStillCalled)
{
    IoGroup group = MakeGroup();
    OPCHANDLE handle = Add(group, "I2", 1);
    // The throwing sink is advised first, so the other one gets its call only if the exception
    // does not end the round over the sinks.
    Advise(group, DataSink::THROW);
    DataSink* sink = Advise(group);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I2;
    value.iVal = 9;
    DWORD cancel = 0;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.async2->Write(1, &handle, &value, 77, &cancel, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(sink->writes.size(), 1u);
    bool logged = false;
    for (const auto& line : iLog.Lines()) {
        logged = logged || line.text ==
                               "Exception on IOPCDataCallback::OnWriteComplete on transactionID "
                               "77 detected";
    }
    EXPECT_TRUE(logged);
}

TEST_P(GroupIOPaths, refresh2SendsEveryActiveItemWithItsTransactionOnlyInAnActiveGroup)
{
    IoGroup group = MakeGroup(false);
    DataSink* sink = Advise(group);
    Add(group, "I2", 1);
    Add(group, "Text", 2, VT_EMPTY, FALSE);
    Add(group, "R8", 3, VT_BSTR);
    DWORD cancel = 0;
    // An inactive group refuses the refresh. The sink gets no call, which is why a single change
    // is expected after the refresh that works.
    EXPECT_EQ(group.async2->Refresh2(OPC_DS_DEVICE, 31, &cancel), E_FAIL);
    SetActive(group, true);
    EXPECT_EQ(group.async2->Refresh2(OPC_DS_DEVICE, 31, nullptr), E_POINTER);
    EXPECT_EQ(group.async2->Refresh2(OPC_DS_DEVICE, 31, &cancel), S_OK);
    EXPECT_EQ(cancel, 31u);
    ASSERT_EQ(sink->Changes().size(), 1u);
    // A refresh arrives through OnDataChange like a cycle's report. The client tells them apart by
    // the transaction: its own number here, 0 for a cycle.
    EXPECT_EQ(sink->Changes()[0].transaction, 31u);
    EXPECT_EQ(sink->Changes()[0].entries,
              (std::vector<Entry>{E(1, "7", VT_I2), E(3, "2.5", VT_BSTR)}));
}

// IOPCAsyncIO

TEST_P(GroupIOPaths, asyncIoQueuesWithTransactionsFrom2AndCompletesThroughTheStreams)
{
    IoGroup group = MakeGroup();
    OPCHANDLE handles[] = {Add(group, "I2", 1), Add(group, "Text", 2), 999999};
    const UINT data = FTB_FormatData();
    const UINT write = FTB_FormatWriteComplete();
    DWORD transaction = 0;
    HRESULT* errors = nullptr;
    // Connections: a data format without its sink, another number.
    EXPECT_EQ(group.async->Read(data, OPC_DS_CACHE, 1, handles, &transaction, &errors),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async->Read(write, OPC_DS_CACHE, 1, handles, &transaction, &errors),
              E_INVALIDARG);
    EXPECT_EQ(group.async->Refresh(12345, OPC_DS_CACHE, &transaction), E_INVALIDARG);
    EXPECT_EQ(group.async->Write(data, 1, handles, nullptr, &transaction, &errors), E_POINTER);
    Com_Ptr<StreamSink> dataSink = AdviseStream(group, data);
    Com_Ptr<StreamSink> writeSink = AdviseStream(group, write);
    EXPECT_EQ(group.async->Read(data, OPC_DS_CACHE, 3, handles, &transaction, &errors),
              S_FALSE);
    // One bad handle refuses the whole request: nothing is queued and no transaction is used up.
    // The read that follows therefore gets transaction 2, and its stream is the sink's first.
    EXPECT_EQ(Errors(errors, 3), (std::vector<HRESULT>{S_OK, S_OK, OPC_E_INVALIDHANDLE}));

    // Read of the second item only: exactly it, though the first is pending too.
    EXPECT_EQ(group.async->Read(data, OPC_DS_CACHE, 1, handles + 1, &transaction, &errors),
              S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(transaction, 2u);
    // The answer comes on the group's asynchronous thread, so the test has to wait for the stream
    // here, unlike with IOPCAsyncIO2.
    std::vector<uint8_t> read = dataSink->Stream(1);
    EXPECT_EQ(U32(read, 4), 1u);
    EXPECT_EQ(U32(read, 12), 2u);
    EXPECT_EQ(U32(read, 20), 2u); // client handle of "Text"

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I2;
    value.iVal = 4;
    // The format of the data is no connection for a write, even though a sink is advised on it.
    EXPECT_EQ(group.async->Write(data, 1, handles, &value, &transaction, &errors),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group.async->Write(write, 1, handles, &value, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(transaction, 3u);
    // {count 1, client group, transaction 3, status 0}, {client 1, S_OK}
    EXPECT_EQ(writeSink->Stream(1), (std::vector<uint8_t>{1, 0, 0, 0, 42, 0, 0, 0, 3, 0, 0, 0,
                                                          0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(group.async->Refresh(data, OPC_DS_DEVICE, &transaction), S_OK);
    EXPECT_EQ(transaction, 4u);
    // The data sink's second stream: the write completion went to the other sink.
    std::vector<uint8_t> refresh = dataSink->Stream(2);
    EXPECT_EQ(U32(refresh, 4), 2u); // both active items
    EXPECT_EQ(U32(refresh, 12), 4u);
    EXPECT_EQ(group.async->Cancel(4), E_FAIL);

    SetActive(group, false);
    EXPECT_EQ(group.async->Refresh(data, OPC_DS_DEVICE, &transaction), E_FAIL);
}

TEST_P(GroupIOPaths, aFullQueueRefusesAndAnItemRemovedWhileQueuedIsAnInvalidHandle)
{
    IoGroup group = MakeGroup();
    OPCHANDLE handles[] = {Add(group, "I2", 1), Add(group, "Text", 2)};
    const UINT data = FTB_FormatData();
    const UINT write = FTB_FormatWriteComplete();
    Com_Ptr<StreamSink> dataSink = AdviseStream(group, data);
    Com_Ptr<StreamSink> writeSink = AdviseStream(group, write);
    dataSink->Hold(true);
    DWORD transaction = 0;
    HRESULT* errors = nullptr;
    // The first request holds the thread in its completion.
    ASSERT_EQ(group.async->Read(data, OPC_DS_CACHE, 1, handles, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    // Returns once the first stream is stored, and then the thread stands in the held sink. Only
    // from here on is it certain that further requests stay in the queue.
    dataSink->Stream(1);

    VARIANT values[2];
    VariantInit(&values[0]);
    VariantInit(&values[1]);
    values[0].vt = VT_I2;
    values[0].iVal = 0;
    values[1].vt = VT_BSTR;
    values[1].bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"new"));
    ASSERT_EQ(group.async->Write(write, 2, handles, values, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    // The client clears its string while the write still waits. The queued request must hold its
    // own copy of "new".
    VariantClear(&values[1]);
    ASSERT_EQ(group.items->RemoveItems(1, handles + 1, &errors), S_OK);
    CoTaskMemFree(errors);
    // The write is waiting as well, yet kQueueLimit reads still find room behind it; only the next
    // one is refused.
    for (DWORD i = 0; i < OPCGroupBase::kQueueLimit; ++i) {
        ASSERT_EQ(group.async->Read(data, OPC_DS_CACHE, 1, handles, &transaction, &errors),
                  S_OK);
        CoTaskMemFree(errors);
    }
    EXPECT_EQ(group.async->Read(data, OPC_DS_CACHE, 1, handles, &transaction, &errors),
              CONNECT_E_ADVISELIMIT);
    dataSink->Hold(false);

    // {count 2, group, transaction 3, status 1}, {1, S_OK}, {0, invalid handle}
    const std::vector<uint8_t> completion = writeSink->Stream(1);
    EXPECT_EQ(U32(completion, 8), 3u);
    EXPECT_EQ(U32(completion, 12), 1u);
    EXPECT_EQ(U32(completion, 16), 1u);
    EXPECT_EQ(U32(completion, 20), uint32_t(S_OK));
    EXPECT_EQ(U32(completion, 24), 0u);
    EXPECT_EQ(U32(completion, 28), uint32_t(OPC_E_INVALIDHANDLE));
    // The group goes with requests still queued: they are dropped.
}

} // namespace
