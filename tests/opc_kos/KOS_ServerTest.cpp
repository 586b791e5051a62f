// The OPC server object as its clients see it, in-process and through the
// local-server transport: made through the class table after the main
// task's registration, over a tree of the test.
#include "KOS_Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brand_Kit.h"
#include "DTS_PropertyTag.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "EV_Events.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KOS_Group.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "KOS_TestClient.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"
#include "../support/QtTestApplication.h"

namespace {

std::u16string U(const char* text) { return TOM_String(text).toStdU16String(); }

// A null pointer becomes "(null)" while an empty string stays "", so a comparison can tell a
// missing text from an empty one.
std::string Text(LPCOLESTR text) { return text == nullptr ? "(null)" : TOM_String(text).toStdString(); }

// A client's IOPCShutdown sink: records the reasons; a blocking sink holds
// its caller until the test opens it.
class ShutdownSink : public Com_ObjectRoot, public IOPCShutdown
{
public:
    explicit ShutdownSink(bool blocks = false) : iBlocks(blocks) {}

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // The table is static because the returned span only points to it and must stay valid
        // after the call.
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(ShutdownSink, IOPCShutdown)};
        return kTable;
    }

    // The reason and the thread are recorded before the wait, so WaitForReasons can see a notice
    // whose caller is still held here. A sink that does not block finds its condition true at once
    // and returns. The wait releases iLock, which lets Threads and Open run while the caller is
    // held.
    HRESULT ShutdownRequest(LPCOLESTR szReason) override
    {
        std::unique_lock<std::mutex> lock(iLock);
        iReasons.push_back(Text(szReason));
        iThreads.push_back(std::this_thread::get_id());
        iChanged.notify_all();
        iChanged.wait(lock, [this] { return !iBlocks; });
        return S_OK;
    }

    // Waits for at least `count` reasons and returns a copy taken under the lock. After 10 s it
    // returns whatever has come, so a missing notice shows up as a failed comparison in the test
    // instead of a hang.
    std::vector<std::string> WaitForReasons(size_t count)
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait_for(lock, std::chrono::seconds(10), [&] { return iReasons.size() >= count; });
        return iReasons;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iThreads;
    }
    // Clears the flag under the lock that the waiting caller checks it with, so the wake-up cannot
    // be lost. The sink stays open: later notices pass without waiting.
    void Open()
    {
        std::lock_guard<std::mutex> guard(iLock);
        iBlocks = false;
        iChanged.notify_all();
    }

private:
    std::mutex iLock;
    // Serves two kinds of waiter, the test waiting for a reason and a caller waiting for Open.
    // Hence notify_all; a single wake-up could go to the waiter whose condition has not changed.
    std::condition_variable iChanged;
    std::vector<std::string> iReasons;
    std::vector<std::thread::id> iThreads;
    bool iBlocks;
};

// Records the plain events the operator window receives.
class EventRecorder : public KOG_CommandInterface
{
public:
    std::vector<int32_t> numbers;

    // Runs the Qt event queue of the calling thread in slices of up to 50 ms and looks through the
    // recorded numbers after each slice. A posted event is delivered only when its receiver's
    // thread processes events, so merely sleeping here would never see one. A number recorded
    // before the call also counts, after the first slice. Returns false after 10 s.
    bool WaitFor(int32_t number)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (int32_t n : numbers)
                if (n == number)
                    return true;
        }
        return false;
    }

protected:
    // The base class handles the event first. Events that are not an EV_BaseEvent carry no number
    // and are not recorded.
    void HandleEvent(QEvent* event) override
    {
        KOG_CommandInterface::HandleEvent(event);
        if (auto* base_p = dynamic_cast<EV_BaseEvent*>(event))
            numbers.push_back(base_p->GetEventNumber());
    }
};

// The fixture for both client paths. SetUpTestSuite registers the class object, SetUp builds a
// small tree and a client, and a test connects through ConnectToServer, adds groups and compares
// results, live counts and debug log lines. The live counts belong to the process, not to one
// server, so most tests compare them with a value taken at their start. A test must release its
// servers and groups before it checks that a count has fallen back.
class Server : public testing::TestWithParam<KOS_Path>
{
protected:
    // The client's path: the test's parameter.
    virtual KOS_Path ClientPath() const { return GetParam(); }

    // Runs once for each suite built on this fixture, so also for ServerObjects. The static result
    // in RegisterServerOnce keeps the registration itself to one per process, and later suites get
    // the first result again.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(RegisterServerOnce(), S_OK);
    }

    void SetUp() override
    {
        // The log sink is exchanged and debug mode switched on before the client exists, so that
        // messages from its first connection on land in iLog, where Debug() looks for them.
        iPreviousLog = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
        // A server made in STATE_NO_CONFIG waits in its constructor until the state changes.
        // Leaving that state here, before any test connects, keeps ConnectToServer from blocking.
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        iClient = std::make_unique<KOS_Client>(ClientPath());
        // The guard covers the building of the tree to the end of SetUp, as it covers the removal
        // in TearDown.
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        // The tree gives the item Res.Pool.Level, an I2 tag of value 7. Its property lies beside
        // it in the pool, under a container at PROPERTY_CONTAINER_INDEX: a group with the tag's
        // own index 1 and name "Level" holds the property tag UNIT at index 100. That index is the
        // property ID clients ask for, the text value "m" is what they read, and the description
        // "EU Units" is the text listed for it.
        iRes = DTS_TestTree::AddGroup(root, 41, "Res", true);
        iPool = DTS_TestTree::AddGroup(iRes, 1, "Pool", true);
        iTag = new DTS_Tag(iPool, "Level", true);
        EXPECT_EQ(iPool->Add(1, iTag), DTS_TagGroup::TAG_ADD_OK);
        Var zero;
        SetI2(zero, 7);
        iTag->SetValue(&zero.v);
        auto* container = DTS_TestTree::AddGroup(iPool, DTS_TagGroup::PROPERTY_CONTAINER_INDEX,
                                                 "Pool_Properties", true);
        auto* group = DTS_TestTree::AddGroup(container, 1, "Level", true);
        auto* unit = new DTS_PropertyTag(group, "UNIT", true);
        EXPECT_EQ(group->Add(100, unit), DTS_TagGroup::TAG_ADD_OK);
        Var text;
        SetText(text, "m");
        unit->SetValue(&text.v);
        unit->SetDescription("EU Units");
    }

    void TearDown() override
    {
        // The client goes first, while the tree its servers were using still exists.
        iClient.reset();
        {
            KOC_DataTreeGuard guard;
            // Remove takes the subtree out of the root before it is deleted, both under one guard,
            // so nobody who takes the guard in between finds a deleted group in the tree.
            gConfigManagerTask.Root()->Remove(iRes);
            delete iRes;
        }
        KO_LogTask::Instance().SetDebugMode(false);
        // Restored last, since iLog is a member and ends with the fixture; messages logged during
        // the teardown above still find it.
        KO_SetLogSink(iPreviousLog);
    }

    Com_Ptr<IOPCServer> ConnectToServer() { return iClient->Connect(); }

    // Whether `a` and `b` are the same group: the same server handle (a
    // client through the transport holds a proxy of its own for each).
    static bool SameGroup(IUnknown* a, IUnknown* b)
    {
        OPCHANDLE handles[2] = {};
        for (int i = 0; i < 2; ++i) {
            Com_Ptr<IOPCGroupStateMgt> state;
            IUnknown* group = i == 0 ? a : b;
            // A null pointer or a failed call makes the answer false at once. Otherwise two
            // failures would leave both handles at 0 and look like the same group.
            if (group == nullptr ||
                group->QueryInterface(IID_IOPCGroupStateMgt, state.OutVoid()) != S_OK ||
                state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &handles[i]) != S_OK)
                return false;
        }
        return handles[0] == handles[1];
    }

    template <class I>
    static Com_Ptr<I> As(IUnknown* object, REFIID iid)
    {
        Com_Ptr<I> result;
        // A failed query is reported but does not end the test; the caller then gets an empty
        // pointer.
        EXPECT_EQ(object->QueryInterface(iid, result.OutVoid()), S_OK);
        return result;
    }

    // AddGroup with the usual arguments; the group's IUnknown in `group`.
    HRESULT Add(IOPCServer* server, const char* name, Com_Ptr<IUnknown>& group,
                OPCHANDLE* handle = nullptr, DWORD rate = 1000, FLOAT* deadband = nullptr,
                DWORD* revised = nullptr)
    {
        // Null and "" reach the server as different arguments: a null name is passed as a null
        // pointer, an empty one as a pointer to an empty string. The local string keeps the
        // characters alive until AddGroup returns.
        std::u16string text = name ? U(name) : std::u16string();
        DWORD revisedRate = 0;
        OPCHANDLE serverHandle = 0;
        // Results the caller does not want go to the local variables, so the server is still given
        // valid addresses for the handle and the revised rate.
        return server->AddGroup(name ? text.c_str() : nullptr, TRUE, rate, 1, nullptr, deadband, 0x409,
                                handle ? handle : &serverHandle, revised ? revised : &revisedRate,
                                IID_IUnknown, group.Out());
    }

    // The count of live groups once it is `count`, or after 10 s: a group
    // that nobody else holds goes when its update thread ends the round it
    // may be in.
    static uint32_t LiveGroupsWhen(uint32_t count)
    {
        // Polls every 5 ms and stops early once the count fits. On a timeout the count as it then
        // is comes back, so the caller's EXPECT_EQ shows the real number.
        QDeadlineTimer deadline(10000);
        while (OPCGroupBase::LiveCount() != count && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return OPCGroupBase::LiveCount();
    }

    // Returns the details of the debug lines whose text matches exactly, in the order they were
    // logged. An empty result means the message never came; a line without a detail still adds an
    // empty string.
    std::vector<std::string> Debug(const char* text)
    {
        std::vector<std::string> details;
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Debug && line.text == text)
                details.push_back(line.detail);
        return details;
    }

    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    std::unique_ptr<KOS_Client> iClient;
    // Root of the test's subtree and the one pointer TearDown removes and deletes. iPool and iTag
    // point into that subtree and are not deleted separately.
    DTS_TagGroup* iRes = nullptr;
    DTS_TagGroup* iPool = nullptr;
    DTS_Tag* iTag = nullptr;
};

TEST_P(Server, aClientGetsItsOwnServerWithTheSixInterfaces)
{
    uint32_t before = KOS_Server::LiveCount();
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ASSERT_TRUE(server);
    Com_Ptr<IOPCServer> other = ConnectToServer();
    EXPECT_NE(server.Get(), other.Get());
    // Two connections must give two server objects. Both paths are measured on the server's own
    // count, because through the transport the client's pointers alone would not prove it.
    EXPECT_EQ(KOS_Server::LiveCount(), before + 2);
    EXPECT_EQ(Debug("Client request server").size(), 2u);

    for (const IID* iid : {&IID_IUnknown, &IID_IOPCServer, &IID_IOPCCommon, &IID_IOPCBrowseServerAddressSpace,
                           &IID_IOPCItemProperties, &IID_IConnectionPointContainer}) {
        Com_Ptr<IUnknown> answer;
        EXPECT_EQ(server->QueryInterface(*iid, answer.OutVoid()), S_OK);
    }
    for (const IID* iid : {&IID_IOPCServerPublicGroups, &IID_IOPCGroupStateMgt, &IID_IEnumString}) {
        Com_Ptr<IUnknown> answer;
        // A refused interface must also leave the output pointer null, which the next check relies
        // on.
        EXPECT_EQ(server->QueryInterface(*iid, answer.OutVoid()), E_NOINTERFACE);
        EXPECT_FALSE(answer);
    }
    auto browse = As<IOPCBrowseServerAddressSpace>(server.Get(), IID_IOPCBrowseServerAddressSpace);
    OPCNAMESPACETYPE type = OPC_NS_FLAT;
    EXPECT_EQ(browse->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
    EXPECT_EQ(browse->QueryOrganization(nullptr), E_POINTER);
    // The pointer starts with a value that is not null, so the check below proves that the call
    // cleared it even though it fails with E_NOTIMPL.
    IEnumString* paths = reinterpret_cast<IEnumString*>(1);
    EXPECT_EQ(browse->BrowseAccessPaths(u"Res.Pool.Level", &paths), E_NOTIMPL);
    EXPECT_EQ(paths, nullptr);
    Com_Ptr<IUnknown> groups;
    EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, groups.Out()), S_OK);

    other.Reset();
    iClient->Settle();
    // Falls by one and not back to `before`, since `server` is still held.
    EXPECT_EQ(KOS_Server::LiveCount(), before + 1);
}

TEST_P(Server, theStatusGivesTheProcessStartTheStateAndTheGroups)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    Com_Ptr<IUnknown> g1, g2;
    ASSERT_EQ(Add(server.Get(), "A", g1), S_OK);
    OPCHANDLE handle = 0;
    ASSERT_EQ(Add(server.Get(), "B", g2, &handle), S_OK);
    ASSERT_EQ(server->RemoveGroup(handle, FALSE), OPC_S_INUSE); // still held: still counted

    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(FileTimeToTicks(status->ftStartTime), FileTimeToTicks(gMainTask.GetStartTime()));
    // The server's clock reading may lie slightly before the one taken here: in FILETIME's units
    // of 100 ns, the 10000 added allow 1 ms.
    EXPECT_GE(FileTimeToTicks(status->ftCurrentTime) + 10000, FileTimeToTicks(before));
    // Neither group has an item, so there has been no data to send and the time of the last update
    // is still zero.
    EXPECT_EQ(FileTimeToTicks(status->ftLastUpdateTime), 0u);
    // Follows from the STATE_SUSPENDED that SetUp gave the main task.
    EXPECT_EQ(status->dwServerState, OPC_STATUS_SUSPENDED);
    // "A" is a normal group. "B" was removed above but g2 still refers to it, so it counts until
    // that reference goes; the second status, after g2.Reset(), gives 1.
    EXPECT_EQ(status->dwGroupCount, 2u);
    EXPECT_EQ(status->dwBandWidth, 0u);
    EXPECT_EQ(status->wMajorVersion, 3);
    EXPECT_EQ(status->wMinorVersion, 56);
    EXPECT_EQ(status->wBuildNumber, 4);
    EXPECT_EQ(status->wReserved, 0);
    EXPECT_EQ(Text(status->szVendorInfo), "KOVA Safety Controls GmbH");
    // The vendor text is a separate allocation that the client must free as well, and before the
    // structure that holds its pointer.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    g2.Reset();
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwGroupCount, 1u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    EXPECT_EQ(server->GetStatus(nullptr), E_POINTER);
}

TEST_P(Server, addGroupNamesChecksAndRevises)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    Com_Ptr<IUnknown> g1, g2, g3, removed, again;
    OPCHANDLE h1 = 0, h2 = 0;
    // Generated names take the lowest free number. The empty name gives "Group1" and the null name
    // "Group2"; "Group3" is then taken explicitly. Removing h2 frees its name although g2 keeps
    // the object alive, so the next empty name becomes "Group2" again and not "Group4".
    ASSERT_EQ(Add(server.Get(), "", g1, &h1), S_OK);
    ASSERT_EQ(Add(server.Get(), nullptr, g2, &h2), S_OK); // null: as empty
    ASSERT_EQ(Add(server.Get(), "Group3", g3), S_OK);
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h2, 0u);
    EXPECT_NE(h1, h2);
    ASSERT_EQ(server->RemoveGroup(h2, FALSE), OPC_S_INUSE); // Group2 removed, still held
    ASSERT_EQ(Add(server.Get(), "", again), S_OK);         // takes the free "Group2"

    Com_Ptr<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(u"Group2", IID_IUnknown, found.Out()), S_OK);
    EXPECT_TRUE(SameGroup(found.Get(), again.Get()));
    EXPECT_EQ(server->GetGroupByName(u"Group1", IID_IUnknown, found.Out()), S_OK);
    EXPECT_TRUE(SameGroup(found.Get(), g1.Get()));
    // Names are compared exactly: another case, a mere beginning, an empty and a null name find
    // nothing. `found` still held a group from the call before, so the check also shows that a
    // failure clears the output.
    for (const char16_t* name : {u"group1", u"Group", u"", static_cast<const char16_t*>(nullptr)}) {
        EXPECT_EQ(server->GetGroupByName(name, IID_IUnknown, found.Out()), E_INVALIDARG);
        EXPECT_FALSE(found);
    }
    EXPECT_EQ(server->GetGroupByName(u"Group1", IID_IUnknown, nullptr), E_POINTER);

    Com_Ptr<IUnknown> dup;
    EXPECT_EQ(Add(server.Get(), "Group3", dup), OPC_E_DUPLICATENAME);
    EXPECT_FALSE(dup);
    // Differs from "Group3" in case only and is therefore a new name, not a duplicate.
    EXPECT_EQ(Add(server.Get(), "GROUP3", dup), S_OK);

    struct Case
    {
        const char* name;
        float deadband;
        DWORD rate;
        HRESULT result;
        DWORD revised;
    };
    // The deadband is a percentage with both ends allowed: 0 and 100 pass, -0.5 and 100.5 are
    // refused and leave no group behind. The lowest rate is 15 ms: 15 is kept, while 10 and 0 are
    // raised to 15. OPC_S_UNSUPPORTEDRATE is a success code, so those groups exist and can be
    // found by name.
    for (const Case& c : {Case{"D0", 0.0f, 1000, S_OK, 1000}, Case{"D100", 100.0f, 15, S_OK, 15},
                          Case{"D100.5", 100.5f, 1000, E_INVALIDARG, 0}, Case{"Dneg", -0.5f, 1000, E_INVALIDARG, 0},
                          Case{"R10", 50.0f, 10, OPC_S_UNSUPPORTEDRATE, 15},
                          Case{"R0", 50.0f, 0, OPC_S_UNSUPPORTEDRATE, 15}}) {
        SCOPED_TRACE(c.name);
        Com_Ptr<IUnknown> group;
        FLOAT deadband = c.deadband;
        DWORD revised = 0;
        EXPECT_EQ(Add(server.Get(), c.name, group, nullptr, c.rate, &deadband, &revised), c.result);
        EXPECT_EQ(revised, c.revised);
        EXPECT_EQ(bool(group), SUCCEEDED(c.result));
        std::u16string name = U(c.name);
        EXPECT_EQ(server->GetGroupByName(name.c_str(), IID_IUnknown, found.Out()),
                  SUCCEEDED(c.result) ? S_OK : E_INVALIDARG);
    }
    Com_Ptr<IUnknown> none;
    EXPECT_EQ(server->AddGroup(u"X", TRUE, 100, 1, nullptr, nullptr, 0, nullptr, nullptr, IID_IEnumString,
                               none.Out()),
              E_NOINTERFACE);
    // When the new group does not answer the interface asked for, the whole call is undone: no
    // group named "X" may remain that the client has no handle or pointer to.
    EXPECT_EQ(server->GetGroupByName(u"X", IID_IUnknown, found.Out()), E_INVALIDARG);
    auto added = Debug("Group added:");
    ASSERT_GE(added.size(), 2u);
    EXPECT_EQ(added[0], ""); // a generated name leaves the detail empty
}

TEST_P(Server, groupNamesBeyondLatin1AreKeptAndComparedExactly)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    Com_Ptr<IUnknown> wide, plain, found;
    ASSERT_EQ(server->AddGroup(u"Pump\u0100", FALSE, 1000, 1, nullptr, nullptr, 0, nullptr, nullptr,
                               IID_IUnknown, wide.Out()),
              S_OK);
    // Asked before a group "Pump?" exists, so a hit could only be the wide name mistaken for it.
    EXPECT_EQ(server->GetGroupByName(u"Pump?", IID_IUnknown, found.Out()), E_INVALIDARG);
    ASSERT_EQ(server->AddGroup(u"Pump?", FALSE, 1000, 1, nullptr, nullptr, 0, nullptr, nullptr, IID_IUnknown,
                               plain.Out()),
              S_OK);
    ASSERT_EQ(server->GetGroupByName(u"Pump\u0100", IID_IUnknown, found.Out()), S_OK);
    EXPECT_TRUE(SameGroup(found.Get(), wide.Get()));

    auto state = As<IOPCGroupStateMgt>(wide.Get(), IID_IOPCGroupStateMgt);
    LPOLESTR name = nullptr;
    // Only the name is asked for. GetState accepts null for the values a client does not want.
    ASSERT_EQ(state->GetState(nullptr, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"Pump\u0100");
    CoTaskMemFree(name);

    // Renaming and cloning compare the same way.
    auto other = As<IOPCGroupStateMgt>(plain.Get(), IID_IOPCGroupStateMgt);
    EXPECT_EQ(other->SetName(u"Pump\u0100"), OPC_E_DUPLICATENAME);
    EXPECT_EQ(state->SetName(u"Valve\u0101"), S_OK);
    // U+0101 and U+0102 differ only beyond Latin-1, so this succeeds only if the full characters
    // are compared with the name the other group has just taken.
    EXPECT_EQ(other->SetName(u"Valve\u0102"), S_OK);
    Com_Ptr<IUnknown> clone;
    EXPECT_EQ(other->CloneGroup(u"Valve\u0101", IID_IUnknown, clone.Out()), OPC_E_DUPLICATENAME);
    EXPECT_EQ(other->CloneGroup(u"Valve\u0103", IID_IUnknown, clone.Out()), S_OK);
    ASSERT_EQ(server->GetGroupByName(u"Valve\u0103", IID_IUnknown, found.Out()), S_OK);
    EXPECT_TRUE(SameGroup(found.Get(), clone.Get()));
}

// The group objects themselves, in-process.
class ServerObjects : public Server
{
protected:
    // The tests of this suite are plain TEST_F tests and have no parameter, so GetParam must not
    // be called in them. SetUp calls ClientPath virtually and gets the fixed path from here.
    KOS_Path ClientPath() const override { return KOS_Path::InProcess; }
};

TEST_F(ServerObjects, aNewGroupKeepsTheValuesOfAddGroup)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    struct Case
    {
        const char* name;
        BOOL active;
        LONG* bias;
        FLOAT* deadband;
        LONG expectedBias;
        FLOAT expectedDeadband;
    };
    LONG bias = -120;
    FLOAT deadband = 12.5f;
    // The first case passes a bias and a deadband, which must be kept as given. The second passes
    // null for both and must get the machine's time zone bias and a deadband of 0. The rate of 250
    // is above the minimum, so it is not revised.
    for (const Case& c : {Case{"Given", TRUE, &bias, &deadband, -120, 12.5f},
                          Case{"Machine", FALSE, nullptr, nullptr, GetCurrentTimeZoneBias(), 0.0f}}) {
        SCOPED_TRACE(c.name);
        std::u16string name = U(c.name);
        Com_Ptr<IUnknown> unknown;
        OPCHANDLE handle = 0;
        DWORD revised = 0;
        ASSERT_EQ(server->AddGroup(name.c_str(), c.active, 250, 77, c.bias, c.deadband, 0x407, &handle,
                                   &revised, IID_IUnknown, unknown.Out()),
                  S_OK);
        // The cast goes from the interface pointer down to the object itself. It needs the real
        // group in this process; a proxy from the transport could not be cast this way.
        auto* group = static_cast<KOS_Group*>(static_cast<IOPCGroupStateMgt*>(unknown.Get()));
        EXPECT_EQ(group->Name(), QString(c.name));
        EXPECT_EQ(group->IsActive(), c.active != FALSE);
        EXPECT_EQ(group->UpdateRate(), 250u);
        EXPECT_EQ(group->ClientHandle(), 77u);
        EXPECT_EQ(group->TimeBias(), c.expectedBias);
        EXPECT_EQ(group->PercentDeadband(), c.expectedDeadband);
        EXPECT_EQ(group->LocaleId(), 0x407u); // passed on unchecked
        EXPECT_EQ(group->ServerHandle(), handle);
        EXPECT_FALSE(group->IsRemoved());
    }
}

TEST_P(Server, removeGroupFollowsTheClientsReferences)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    uint32_t groupsBefore = OPCGroupBase::LiveCount();
    Com_Ptr<IUnknown> held, forced, unheld;
    OPCHANDLE hHeld = 0, hForced = 0, hUnheld = 0;
    ASSERT_EQ(Add(server.Get(), "Held", held, &hHeld), S_OK);
    ASSERT_EQ(Add(server.Get(), "Forced", forced, &hForced), S_OK);
    ASSERT_EQ(Add(server.Get(), "Unheld", unheld, &hUnheld), S_OK);
    // The client's reference goes, but the server still holds the group in its own list, so all
    // three are alive in the next check.
    unheld.Reset();
    EXPECT_EQ(OPCGroupBase::LiveCount(), groupsBefore + 3);

    // Handles that name no group of this server.
    Com_Ptr<IOPCServer> other = ConnectToServer();
    for (OPCHANDLE bad : {0u, 0xFFFFFFFFu, hHeld + 1000})
        EXPECT_EQ(server->RemoveGroup(bad, FALSE), E_INVALIDARG) << bad;
    // Handles belong to the server that gave them out. Another server refuses this one even with
    // force set, and the group is untouched, as its regular removal below shows.
    EXPECT_EQ(other->RemoveGroup(hHeld, TRUE), E_INVALIDARG);

    EXPECT_EQ(server->RemoveGroup(hUnheld, FALSE), S_OK);
    EXPECT_EQ(LiveGroupsWhen(groupsBefore + 2), groupsBefore + 2);

    // Removal without force succeeds even for a held group, with OPC_S_INUSE as a notice. The
    // group loses its name and handle at once, so a second removal fails, but the object goes on
    // answering its holder.
    EXPECT_EQ(server->RemoveGroup(hHeld, FALSE), OPC_S_INUSE);
    EXPECT_EQ(server->RemoveGroup(hHeld, FALSE), E_INVALIDARG); // removed already
    Com_Ptr<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(u"Held", IID_IUnknown, found.Out()), E_INVALIDARG);
    Com_Ptr<IUnknown> still;
    // Asked for an interface that a proxy does not answer itself, so that
    // through the transport the question reaches the group.
    EXPECT_EQ(held->QueryInterface(IID_IOPCItemMgt, still.OutVoid()), S_OK);
    still.Reset();

    EXPECT_EQ(server->RemoveGroup(hForced, TRUE), S_OK);
    // A forced removal disconnects the group at once: the client's pointer stays valid to release,
    // but calls through it fail. The object itself still counts as alive until forced.Reset().
    EXPECT_EQ(forced->QueryInterface(IID_IOPCItemMgt, still.OutVoid()), RPC_E_DISCONNECTED);
    EXPECT_EQ(OPCGroupBase::LiveCount(), groupsBefore + 2); // goes at its last Release
    forced.Reset();
    EXPECT_EQ(LiveGroupsWhen(groupsBefore + 1), groupsBefore + 1);

    auto names = Debug("Remove Group Name:");
    EXPECT_EQ(names, (std::vector<std::string>{"Unheld", "Held", "Forced"}));
    // The references at each removal, in order: "Unheld" had the server's own only, "Held" and
    // "Forced" had one of the client's in addition. A count above 1 is what makes a group in use.
    EXPECT_EQ(Debug("Remove Group Refs:"), (std::vector<std::string>{"1", "2", "2"}));

    // A server that goes cuts off the groups its client still holds.
    Com_Ptr<IUnknown> kept;
    ASSERT_EQ(Add(server.Get(), "Kept", kept), S_OK);
    server.Reset();
    EXPECT_EQ(kept->QueryInterface(IID_IOPCItemMgt, still.OutVoid()), RPC_E_DISCONNECTED);
    // "Held" was removed from the server long before, yet it is cut off too: the end of the server
    // also reaches removed groups that a client still holds.
    EXPECT_EQ(held->QueryInterface(IID_IOPCItemMgt, still.OutVoid()), RPC_E_DISCONNECTED);
    kept.Reset();
    held.Reset();
    EXPECT_EQ(LiveGroupsWhen(groupsBefore), groupsBefore);
}

// A data callback that holds the group's update thread inside its cycle
// until the test lets it go.
class HoldingDataSink : public Com_ObjectRoot, public IOPCDataCallback
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(HoldingDataSink, IOPCDataCallback)};
        return kTable;
    }
    // Reports that the update thread has arrived, then keeps it here until Open. iOpen is never
    // set back, so later calls return without waiting.
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                         HRESULT*) override
    {
        std::unique_lock<std::mutex> lock(iLock);
        iEntered = true;
        iChanged.notify_all();
        iChanged.wait(lock, [this] { return iOpen; });
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                           HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    // False if no data change came within 10 s. iEntered stays set, so a call that arrived earlier
    // counts too.
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10), [this] { return iEntered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(iLock);
        iOpen = true;
        iChanged.notify_all();
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    bool iEntered = false;
    bool iOpen = false;
};

TEST_P(Server, aGroupThatOnlyItsUpdateThreadHoldsIsNotInUse)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    uint32_t groupsBefore = OPCGroupBase::LiveCount();
    Com_Ptr<IUnknown> group;
    OPCHANDLE handle = 0;
    // 15 ms is the shortest rate the server accepts, which brings the first data change soon.
    ASSERT_EQ(Add(server.Get(), "Sending", group, &handle, 15), S_OK);
    // The sink first: the item's first value goes to the sinks there are.
    Com_Ptr<IConnectionPoint> point;
    ASSERT_EQ(As<IConnectionPointContainer>(group.Get(), IID_IConnectionPointContainer)
                  ->FindConnectionPoint(IID_IOPCDataCallback, point.Out()),
              S_OK);
    auto* sink = new Com_Object<HoldingDataSink>;
    // Keeps the sink alive for the whole test, so the raw pointer can still be used after the
    // group and its connection are gone.
    Com_Ptr<IUnknown> sinkUnknown(sink->GetUnknown());
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sinkUnknown.Get(), &cookie), S_OK);
    // The connection point, and further down the item interface, are references into the group.
    // Both must be released before RemoveGroup, or the group would rightly count as in use.
    point.Reset();
    auto items = As<IOPCItemMgt>(group.Get(), IID_IOPCItemMgt);
    std::u16string id = U("Res.Pool.Level");
    OPCITEMDEF def{nullptr, const_cast<LPOLESTR>(id.c_str()), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    items.Reset();
    ASSERT_TRUE(sink->WaitUntilEntered());

    // The client holds nothing of the group now; its update thread does.
    group.Reset();
    // The sink still holds the update thread inside OnDataChange, so the group is busy, yet the
    // result is S_OK: the thread's hold is left out of the count, which is 1 for the server's own
    // reference.
    EXPECT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
    EXPECT_EQ(Debug("Remove Group Refs:"), (std::vector<std::string>{"1"}));
    // Without this the update thread would stay in the callback and the group could not go, so it
    // must come before the wait for the live count.
    sink->Open();
    EXPECT_EQ(LiveGroupsWhen(groupsBefore), groupsBefore);
}

TEST_P(Server, clientsOnManyThreadsAddFindAndRemoveGroupsOfOneServer)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    uint32_t groupsBefore = OPCGroupBase::LiveCount();
    constexpr int kThreads = 4;
    constexpr int kGroups = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them through the join below. The thread number
        // in each name, such as "T2G7", keeps the threads' names apart, so a duplicate or a wrong
        // hit is an error of the server.
        clients.emplace_back([&, t] {
            for (int i = 0; i < kGroups; ++i) {
                std::u16string name = U(("T" + std::to_string(t) + "G" + std::to_string(i)).c_str());
                Com_Ptr<IUnknown> group, found;
                OPCHANDLE handle = 0;
                DWORD revised = 0;
                if (server->AddGroup(name.c_str(), TRUE, 100, i, nullptr, nullptr, 0, &handle, &revised,
                                     IID_IUnknown, group.Out()) != S_OK ||
                    server->GetGroupByName(name.c_str(), IID_IUnknown, found.Out()) != S_OK ||
                    !SameGroup(found.Get(), group.Get()))
                    ++failures;
                // `found` is a second reference to the same group. Left in place, it would turn
                // the S_OK expected for even rounds into OPC_S_INUSE.
                found.Reset();
                OPCSERVERSTATUS* status = nullptr;
                if (server->GetStatus(&status) == S_OK) {
                    CoTaskMemFree(status->szVendorInfo);
                    CoTaskMemFree(status);
                }
                // Every other group is still held when it is removed.
                if (i % 2 == 0)
                    group.Reset();
                // Round 0 has released its group and expects S_OK; round 1 still holds it and
                // expects OPC_S_INUSE. The held group then goes when `group` leaves scope at the
                // end of the round.
                HRESULT expected = i % 2 == 0 ? S_OK : OPC_S_INUSE;
                if (server->RemoveGroup(handle, FALSE) != expected)
                    ++failures;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(LiveGroupsWhen(groupsBefore), groupsBefore);
}

TEST_P(Server, errorTextsAndLocalesAreEnglish)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    auto common = As<IOPCCommon>(server.Get(), IID_IOPCCommon);
    struct Case
    {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000, "Successful Operation."},
        {0x00000001, "Partial successful Operation."},
        {0x0004000D, "The requested data rate is not supported."},
        {0x0004000F, "Illegal operation while the object is in use."},
        {0x80070057, "Invalid argument(s)."},
        {0xC004000C, "Duplicate group name is not allowed."},
        {0xC0041005, "Error: item is removed !"},
        {0xC0040203, "Unknown."},
        {0x12345678, "Unknown."},
    };
    // The text does not depend on the locale asked for, and a code without a text of its own still
    // succeeds and yields "Unknown.".
    for (LCID locale : {0x409u, 0x407u, 0u}) {
        for (const Case& c : cases) {
            LPOLESTR text = nullptr;
            ASSERT_EQ(server->GetErrorString(static_cast<HRESULT>(c.code), locale, &text), S_OK);
            EXPECT_EQ(Text(text), c.text) << std::hex << c.code;
            CoTaskMemFree(text);
        }
    }
    EXPECT_EQ(server->GetErrorString(S_OK, 0x409, nullptr), E_POINTER);

    LCID lcid = 0;
    EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x800u);
    // The locale starts at 0x800, and 0x409 is the one value accepted here, the same one that
    // QueryAvailableLocaleIDs lists below. The refused values come first.
    for (LCID bad : {0x407u, 0u, 0x409000u})
        EXPECT_EQ(common->SetLocaleID(bad), E_INVALIDARG);
    EXPECT_EQ(common->SetLocaleID(0x409), S_OK);
    EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_EQ(common->GetLocaleID(nullptr), E_POINTER);
    LPOLESTR text = nullptr;
    ASSERT_EQ(common->GetErrorString(OPC_S_INUSE, &text), S_OK);
    EXPECT_EQ(Text(text), "Illegal operation while the object is in use.");
    CoTaskMemFree(text);

    DWORD count = 0;
    LCID* ids = nullptr;
    ASSERT_EQ(common->QueryAvailableLocaleIDs(&count, &ids), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 0x409u);
    CoTaskMemFree(ids);
    EXPECT_EQ(common->QueryAvailableLocaleIDs(nullptr, &ids), E_POINTER);
    EXPECT_EQ(common->QueryAvailableLocaleIDs(&count, nullptr), E_POINTER);

    EXPECT_EQ(common->SetClientName(nullptr), E_POINTER);
    EXPECT_EQ(common->SetClientName(u"Scada One"), S_OK);
    EXPECT_EQ(Debug("ClientName:"), std::vector<std::string>{"Scada One"});
    // `common` refers to the same server object, so both pointers must go before the server can
    // end and write its release message.
    common.Reset();
    server.Reset();
    iClient->Settle();
    // The client's name is part of the message text here, not its detail, so the whole text is
    // searched for.
    auto released = Debug("Client release server, Name= Scada One");
    EXPECT_EQ(released.size(), 1u);
}

TEST_P(Server, itemPropertiesComeFromTheTree)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    auto properties = As<IOPCItemProperties>(server.Get(), IID_IOPCItemProperties);
    char16_t tag[] = u"Res.Pool.Level";
    char16_t branch[] = u"Res.Pool";
    char16_t unknown[] = u"Res.Nothing";

    // Starts at a value the call cannot be expected to return, so the checks show that it was
    // really written.
    DWORD count = 99;
    DWORD* ids = nullptr;
    LPOLESTR* texts = nullptr;
    VARTYPE* types = nullptr;
    ASSERT_EQ(properties->QueryAvailableProperties(tag, &count, &ids, &texts, &types), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 100u);
    EXPECT_EQ(Text(texts[0]), "EU Units");
    EXPECT_EQ(types[0], VT_BSTR);
    CoTaskMemFree(texts[0]);
    CoTaskMemFree(ids);
    CoTaskMemFree(texts);
    CoTaskMemFree(types);
    // A branch is a known path without properties of its own: the query succeeds with a count of
    // 0. Only a path that is not in the tree gives OPC_E_UNKNOWNITEMID.
    ASSERT_EQ(properties->QueryAvailableProperties(branch, &count, &ids, &texts, &types), S_OK);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(ids);
    CoTaskMemFree(texts);
    CoTaskMemFree(types);
    EXPECT_EQ(properties->QueryAvailableProperties(unknown, &count, &ids, &texts, &types), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(properties->QueryAvailableProperties(nullptr, &count, &ids, &texts, &types), E_POINTER);
    EXPECT_EQ(properties->QueryAvailableProperties(tag, &count, &ids, nullptr, &types), E_POINTER);

    // Property 100 comes from the tree's UNIT tag and 4711 does not exist. 2 answers with the
    // tag's own value, 7, although the list above did not name it. One failure among the three
    // makes the overall result S_FALSE, and each entry has its own error code.
    DWORD wanted[] = {100, 4711, 2};
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(properties->GetItemProperties(tag, 3, wanted, &values, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(Text(values[0].bstrVal), "m");
    EXPECT_EQ(errors[1], OPC_E_INVALID_PID);
    EXPECT_EQ(values[1].vt, VT_EMPTY);
    EXPECT_EQ(errors[2], S_OK);
    EXPECT_EQ(values[2].vt, VT_I2);
    EXPECT_EQ(values[2].iVal, 7);
    for (int i = 0; i < 3; ++i)
        VariantClear(&values[i]);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    // Unlike the query for available properties, reading values from a branch fails, with a code
    // that differs from that for an unknown path.
    EXPECT_EQ(properties->GetItemProperties(branch, 1, wanted, &values, &errors), OPC_E_INVALIDITEMID);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(properties->GetItemProperties(unknown, 1, wanted, &values, &errors), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(properties->GetItemProperties(tag, 1, nullptr, &values, &errors), E_POINTER);

    LPOLESTR* itemIds = nullptr;
    DWORD lookup[] = {100, 2};
    ASSERT_EQ(properties->LookupItemIDs(tag, 2, lookup, &itemIds, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    // The item ID is the property tag's path in the tree: the pool, its property container, the
    // group named after the tag, then UNIT.
    EXPECT_EQ(Text(itemIds[0]), "Res.Pool.Pool_Properties.Level.UNIT");
    EXPECT_EQ(errors[1], OPC_E_INVALID_PID); // no item id of its own
    // Text would give "(null)" for a null pointer, so a failed entry holds a real empty string,
    // and it is freed like the others.
    EXPECT_EQ(Text(itemIds[1]), "");
    CoTaskMemFree(itemIds[0]);
    CoTaskMemFree(itemIds[1]);
    CoTaskMemFree(itemIds);
    CoTaskMemFree(errors);
    EXPECT_EQ(properties->LookupItemIDs(branch, 2, lookup, &itemIds, &errors), OPC_E_INVALIDITEMID);
    EXPECT_EQ(itemIds, nullptr);
    EXPECT_EQ(properties->LookupItemIDs(unknown, 2, lookup, &itemIds, &errors), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(properties->LookupItemIDs(tag, 2, lookup, nullptr, &errors), E_POINTER);
}

TEST_P(Server, theMainTasksShutdownNotifiesEveryClientAndConfirms)
{
    Com_Ptr<IOPCServer> first = ConnectToServer();
    Com_Ptr<IOPCServer> second = ConnectToServer();
    Com_Ptr<ShutdownSink> blocking(new Com_Object<ShutdownSink>(true));
    Com_Ptr<ShutdownSink> plain(new Com_Object<ShutdownSink>());
    DWORD cookies[2] = {};
    int i = 0;
    for (auto [server, sink] : {std::pair{first.Get(), static_cast<IOPCShutdown*>(blocking.Get())},
                                std::pair{second.Get(), static_cast<IOPCShutdown*>(plain.Get())}}) {
        auto container = As<IConnectionPointContainer>(server, IID_IConnectionPointContainer);
        Com_Ptr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.Out()), S_OK);
        ASSERT_EQ(point->Advise(sink, &cookies[i++]), S_OK);
    }

    // The test plays the part of the task that asks for the shutdown. With its own thread entered
    // as the sender, the confirmation comes back to the Sys::Receive below.
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
    msg_p->sender = Sys::CurrentThreadId();
    gMainTask.Dispatch(&msg_p); // returns although the first sink never answers
    OseBaseMessage* reply_p = Sys::Receive();
    EXPECT_EQ(reply_p->sig_no, SysSig::ShutdownConfirm);
    Sys::FreeMsg(&reply_p);

    const std::vector<std::string> reason{"User requests shutdown: server terminates all connections !"};
    EXPECT_EQ(blocking->WaitForReasons(1), reason);
    EXPECT_EQ(plain->WaitForReasons(1), reason);
    // Each from a thread of its own, none the caller's. Through the
    // transport the sinks run on the client's connection workers, and a
    // worker whose call ended may take the next: there the plain notice,
    // come while the blocking one still waits, shows the same.
    auto blockingThreads = blocking->Threads();
    auto plainThreads = plain->Threads();
    ASSERT_EQ(blockingThreads.size(), 1u);
    ASSERT_EQ(plainThreads.size(), 1u);
    if (GetParam() == KOS_Path::InProcess) {
        EXPECT_NE(blockingThreads[0], plainThreads[0]);
    }
    EXPECT_NE(blockingThreads[0], std::this_thread::get_id());
    EXPECT_NE(plainThreads[0], std::this_thread::get_id());
    // The process's end waits for a notice still on its way, up to its limit.
    EXPECT_FALSE(OPCServerBase::WaitForShutdownNotices(std::chrono::milliseconds(50)));
    blocking->Open();
    EXPECT_TRUE(OPCServerBase::WaitForShutdownNotices(std::chrono::seconds(10)));
}

TEST_P(Server, theLastServerPostsEvent13)
{
    // The event belongs to the moment the count of servers reaches zero, so a server left over
    // from elsewhere would keep it from coming.
    ASSERT_EQ(KOS_Server::LiveCount(), 0u);
    EventRecorder gui;
    Com_Ptr<IOPCServer> first = ConnectToServer();
    Com_Ptr<IOPCServer> second = ConnectToServer();
    // One server remains after this, so no event is due yet; the second release brings it. The
    // count of 1 at the end would be 2 if each release posted one.
    first.Reset();
    second.Reset();
    EXPECT_TRUE(gui.WaitFor(KOG_CommandInterface::kEventNoClients));
    EXPECT_EQ(std::count(gui.numbers.begin(), gui.numbers.end(), KOG_CommandInterface::kEventNoClients), 1);
}

TEST_P(Server, aClientWaitsWhileNoConfigurationIsLoaded)
{
    gMainTask.SetStatus(KOS_MainTask::STATE_NO_CONFIG);
    std::atomic<bool> connected{false};
    DWORD firstState = 0;
    // Connecting has to happen on a second thread, because the call does not return until the main
    // thread changes the state.
    std::thread client([&] {
        Com_Ptr<IOPCServer> server = ConnectToServer();
        connected = true;
        OPCSERVERSTATUS* status = nullptr;
        if (server && server->GetStatus(&status) == S_OK) {
            firstState = status->dwServerState;
            CoTaskMemFree(status->szVendorInfo);
            CoTaskMemFree(status);
        }
    });
    QDeadlineTimer deadline(10000);
    // The request is logged before the constructor starts to wait. Once the line is there, the
    // client is known to be inside the server, so `connected` being false means waiting and not
    // merely a thread that has not started.
    while (Debug("Client request server").empty() && !deadline.hasExpired())
        std::this_thread::yield();
    EXPECT_FALSE(Debug("Client request server").empty());
    EXPECT_FALSE(connected.load()); // the constructor waits
    gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
    client.join();
    EXPECT_TRUE(connected.load());
    // firstState is an ordinary variable written by the client thread; reading it is in order only
    // after the join. It shows that the client's first status already has the new state.
    EXPECT_EQ(firstState, OPC_STATUS_SUSPENDED);
}

// Runs each TEST_P above once in-process and once through the transport. The TEST_F of
// ServerObjects is not affected and runs once.
INSTANTIATE_TEST_SUITE_P(Paths, Server, testing::Values(KOS_Path::InProcess, KOS_Path::Transport),
                         KOS_PathName);

} // namespace
