// OPC groups and their items as clients see them: a server made through the
// class table, groups made by AddGroup, items over a tree of the test with
// tags of every kind the items meet. The tests that speak only through the
// interfaces run in-process and through the local-server transport.
#include "KOS_Group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Brand_Kit.h"
#include "DTS_EnTag.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Item.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"
#include "KO_Log.h"
#include "TXT_Lookup.h"
#include "KOS_ParkedClock.h"
#include "KOS_TestClient.h"
#include "KOS_TestTags.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "../support/FewDescriptors.h"

namespace {

// Both access bits at once. AddTag gives them by default, and the tests compare AccessRights and
// dwAccessRights with this exact value.
constexpr uint32_t kReadWrite = DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE;
constexpr uint32_t kPlantNodeId = 77;

// One item to add: its id (null when `nullId`), requested type, active
// flag and client handle.
struct ItemDef
{
    // Owned here because Call passes a pointer into this string to the server, so the definition
    // must live until the call returns.
    std::u16string id;
    VARTYPE type = VT_EMPTY;
    BOOL active = TRUE;
    OPCHANDLE client = 0;
    // Tells a null pointer from an empty string. The two reach AddItems on different paths, and
    // both must answer OPC_E_INVALIDITEMID.
    bool nullId = false;
};

// What AddItems or ValidateItems answered, copied out of task memory.
struct Answer
{
    // Starts as a failure, so an answer that was never filled in cannot pass for S_OK.
    HRESULT hr = E_UNEXPECTED;
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    bool arraysNull = false;
};

// A group as its client holds it.
struct ClientGroup
{
    // These references keep the group object alive on the client's side, even after the server has
    // removed the group.
    Com_Ptr<IOPCGroupStateMgt> state;
    Com_Ptr<IOPCItemMgt> items;
    // The server's handle for the group: AddGroup fills it, RemoveGroup takes it and GetState must
    // give it back.
    OPCHANDLE handle = 0;

    // The cast holds only in-process, where the client's pointer is the group object itself.
    // Through the transport the pointer need not be a KOS_Group, so the tests that run on both
    // paths must not call this.
    KOS_Group* Group() const { return static_cast<KOS_Group*>(state.Get()); }
};

std::u16string U(const std::string& text) { return TOM_String(text.c_str()).toStdU16String(); }

// Takes over the array a group call has returned: copies its entries, then frees it. The caller
// must not use the pointer afterwards, and count must be the count of that call. A null array
// gives an empty vector, and CoTaskMemFree accepts null.
std::vector<HRESULT> Errors(HRESULT* errors, DWORD count)
{
    std::vector<HRESULT> copy;
    if (errors != nullptr)
        copy.assign(errors, errors + count);
    CoTaskMemFree(errors);
    return copy;
}

// The fixture of all tests here. Each test gets its own tree Plant.Pool under the shared
// configuration root, its own client and its own log sink. SetUp builds the tree before any item
// can bind to it, and TearDown takes everything down in reverse: first client and groups, then the
// tree, last the log.
class Group : public testing::Test
{
protected:
    // Runs once for each suite built on this fixture, so the registration is asked for more than
    // once in a process and must answer S_OK each time.
    static void SetUpTestSuite() { ASSERT_EQ(RegisterServerOnce(), S_OK); }

    // The client's path: in-process, where the tests reach into the group
    // objects.
    virtual KOS_Path ClientPath() const { return KOS_Path::InProcess; }

    void SetUp() override
    {
        // The sink is swapped before anything else happens, so that it sees every line the test
        // causes. The earlier sink is kept for TearDown.
        iPreviousLog = KO_SetLogSink(&iLog);
        // Several tests count and compare the trace lines of groups and items, which are debug
        // lines.
        KO_LogTask::Instance().SetDebugMode(true);
        // Set anew for each test, so that none depends on the state an earlier one left behind.
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        iClient = std::make_unique<KOS_Client>(ClientPath());
        // Held to the end of SetUp, because each AddGroup and AddTag below changes the shared tree
        // and AddTag takes no guard of its own.
        KOC_DataTreeGuard guard;
        iPlant = DTS_TestTree::AddGroup(gConfigManagerTask.Root(), kPlantNodeId, "Plant", true);
        iPool = DTS_TestTree::AddGroup(iPlant, 1, "Pool", true);
        Var value;
        SetI2(value, 7);
        iI2 = AddTag<DTS_Tag>("I2", value);
        // Text that reads as a number: its own type is VT_BSTR, yet an item that asks for VT_I2
        // gets 12.
        SetText(value, "12");
        iText = AddTag<DTS_Tag>("Text", value);
        // Too large for VT_I2, which ends at 32767, so an item that asks for that type meets a
        // failing conversion.
        SetI4(value, 70000);
        iBig = AddTag<DTS_Tag>("Big", value);
        SetI2(value, 1);
        iReadOnly = AddTag<DTS_Tag>("ReadOnly", value, DTS_Tag::RIGHTS_READ);
        iWriteOnly = AddTag<DTS_Tag>("WriteOnly", value, DTS_Tag::RIGHTS_WRITE);
        iLatin = AddTag<DTS_Tag>("Ab?", value);
        // Raw 0..1000 shown as 0..100.
        SetI2(value, 500);
        iScaled = AddTag<DTS_Tag>("Scaled", value);
        SetEuRange(iScaled, 0.0, 100.0);
        // With both ranges set, a raw value is divided by 10 on its way to the client and
        // multiplied by 10 on its way back: raw 500 reads as 50, and a write of 25.0 lands as raw
        // 250.
        iScaled->SetProcessLow(0.0);
        iScaled->SetProcessHigh(1000.0);
        // Analog without scaling, EU 0..200.
        SetR8(value, 10.0);
        iLevel = AddTag<DTS_Tag>("Level", value);
        // The deadband is a percentage of this range, so 10 % of it is a move of 20.
        SetEuRange(iLevel, 0.0, 200.0);
        // Controller tags: one of the descriptor's own width, one whose
        // descriptor is narrower than its value.
        SetI2(value, 0);
        iCtrl = AddTag<DTS_EnTag>("Ctrl", value);
        EXPECT_TRUE(iCtrl->SetDDType(DTS_EnTag::DD_INT, false));
        SetI4(value, 0);
        // The value is a VT_I4 but the descriptor holds two bytes. A write of 70000 therefore fits
        // the type of the tag and must be stopped by the check against the descriptor.
        iNarrow = AddTag<DTS_EnTag>("Narrow", value);
        EXPECT_TRUE(iNarrow->SetDDType(DTS_EnTag::DD_INT, false));
    }

    void TearDown() override
    {
        // The client goes first: its references keep server and groups alive, and the items of
        // those groups refer to the tags that are deleted below.
        iClient.reset();
        // The test's groups go with their server, some of them on their
        // update threads a little later; the next test counts from none.
        EXPECT_TRUE(LiveGroupsBecome(0)) << OPCGroupBase::LiveCount();
        {
            KOC_DataTreeGuard guard;
            // Unhooked from the root before it is deleted, so that the root keeps no pointer to a
            // dead group. Tests that delete a tag themselves follow the same order with iPool.
            gConfigManagerTask.Root()->Remove(iPlant);
            delete iPlant;
        }
        KO_LogTask::Instance().SetDebugMode(false);
        // The sink is a member of this fixture and dies with it, so the log must let go of it
        // here. This comes after the groups are gone, as their last trace lines still go to it.
        KO_SetLogSink(iPreviousLog);
    }

    Com_Ptr<IOPCServer> ConnectToServer() { return iClient->Connect(); }

    // Puts a tag into Pool under the next free index, counting from 1, so no two tags of a test
    // share one. The caller holds the tree guard.
    template <class T>
    T* AddTag(const char* name, const Var& value, uint32_t rights = kReadWrite)
    {
        return AddTestTag<T>(iPool, ++iLastIndex, name, value, rights);
    }

    // Builds the full item id from the names on the way down, joined by dots: "I2" becomes
    // "Plant.Pool.I2".
    static std::u16string Id(const char* tagName)
    {
        return U(std::string("Plant.Pool.") + tagName);
    }

    // Makes a group with a fixed state: client handle 42, time bias 60, deadband 5 % and locale
    // 0x407. The tests of GetState and of the clone compare with these numbers, so a change here
    // must be made there too. Name, activity and rate are left to the caller.
    ClientGroup MakeGroup(IOPCServer* server, const char* name, BOOL active = TRUE,
                          DWORD rate = 1000)
    {
        ClientGroup group;
        std::u16string text = U(name);
        DWORD revised = 0;
        LONG bias = 60;
        FLOAT deadband = 5.0f;
        EXPECT_EQ(server->AddGroup(text.c_str(), active, rate, 42, &bias, &deadband, 0x407,
                                   &group.handle, &revised, IID_IOPCGroupStateMgt,
                                   reinterpret_cast<IUnknown**>(group.state.Out())),
                  S_OK);
        // EXPECT_EQ does not end the test, so after a failed AddGroup the pointer may be null here
        // and must not be used.
        if (group.state) {
            EXPECT_EQ(group.state->QueryInterface(IID_IOPCItemMgt, group.items.OutVoid()), S_OK);
        }
        return group;
    }

    // Runs AddItems or ValidateItems for the given definitions and turns the raw answer into
    // vectors. The array built here points into the strings of defs and copies none of them. Both
    // arrays that come back belong to the caller and are freed before the return, so the tests
    // that use this helper have nothing to release.
    static Answer Call(IOPCItemMgt* items, const std::vector<ItemDef>& defs, bool validate = false)
    {
        std::vector<OPCITEMDEF> array;
        for (const ItemDef& def : defs) {
            // The const_cast is needed because OPCITEMDEF declares its id as a writable string,
            // although it is an input.
            array.push_back({nullptr, def.nullId ? nullptr : const_cast<LPOLESTR>(def.id.c_str()),
                             def.active, def.client, 0, nullptr, def.type, 0});
        }
        Answer answer;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const DWORD count = static_cast<DWORD>(array.size());
        answer.hr = validate ? items->ValidateItems(count, array.data(), FALSE, &results, &errors)
                             : items->AddItems(count, array.data(), &results, &errors);
        // Must be read before the arrays are freed and before the vectors are filled, since an
        // empty vector alone does not tell a null array from one without entries.
        answer.arraysNull = results == nullptr && errors == nullptr;
        // A call that fails as a whole returns no arrays. The vectors then stay empty, so a test
        // has to look at the result code or the size before it indexes them.
        if (results != nullptr)
            answer.results.assign(results, results + count);
        CoTaskMemFree(results);
        answer.errors = Errors(errors, count);
        return answer;
    }

    // Adds one item and answers its server handle (0 when refused).
    static OPCHANDLE AddOne(IOPCItemMgt* items, const char* tagName, VARTYPE type = VT_EMPTY,
                            OPCHANDLE client = 0)
    {
        // With one item in the call, S_OK means that it was taken, and a refused item makes it
        // S_FALSE. Zero can stand for a refusal because no item gets it as its handle.
        Answer answer = Call(items, {{Id(tagName), type, TRUE, client}});
        return answer.hr == S_OK ? answer.results[0].hServer : 0;
    }

    // Collects the debug lines that begin with the prefix, in the order they were logged, each as
    // text, a bar and its detail. The release of a group named "Traced" gives "Remove
    // Group:|Traced".
    std::vector<std::string> Debug(const std::string& prefix)
    {
        std::vector<std::string> texts;
        // Searching backwards from position 0 can match at position 0 alone, so the comparison
        // means "starts with" and does not scan the rest of the line.
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Debug && line.text.rfind(prefix, 0) == 0)
                texts.push_back(line.text + "|" + line.detail);
        return texts;
    }

    // The cached quality of an item of `group`.
    static WORD QualityOf(const ClientGroup& group, OPCHANDLE handle)
    {
        // The group's update thread refreshes items under this lock. It is held over both the
        // lookup and the read, so the item can neither change nor go in between.
        std::lock_guard<std::recursive_mutex> guard(group.Group()->ItemLock());
        KOS_Item* item = group.Group()->FindKosItem(handle);
        // The value for an unknown handle has all bits set and differs from every quality the
        // tests compare with.
        return item != nullptr ? item->Quality() : WORD(0xFFFF);
    }

    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    // Empty between the reset in TearDown and the end of the fixture; every server of a test comes
    // from this client.
    std::unique_ptr<KOS_Client> iClient;
    uint32_t iLastIndex = 0;
    // The tree owns the groups and tags; these are plain pointers into it. A test that deletes a
    // tag leaves its pointer dangling unless it clears it.
    DTS_TagGroup* iPlant = nullptr;
    DTS_TagGroup* iPool = nullptr;
    DTS_Tag* iI2 = nullptr;
    DTS_Tag* iText = nullptr;
    DTS_Tag* iBig = nullptr;
    DTS_Tag* iReadOnly = nullptr;
    DTS_Tag* iWriteOnly = nullptr;
    DTS_Tag* iLatin = nullptr;
    DTS_Tag* iScaled = nullptr;
    DTS_Tag* iLevel = nullptr;
    DTS_EnTag* iCtrl = nullptr;
    DTS_EnTag* iNarrow = nullptr;
};

// The tests that speak only through the interfaces, on either path.
class GroupPaths : public Group, public testing::WithParamInterface<KOS_Path>
{
protected:
    KOS_Path ClientPath() const override { return GetParam(); }
};

// Runs each TEST_P once per path, with KOS_PathName giving the runs readable names.
INSTANTIATE_TEST_SUITE_P(Paths, GroupPaths,
                         testing::Values(KOS_Path::InProcess, KOS_Path::Transport), KOS_PathName);

// Group state

TEST_F(Group, setStateRevisesRatesAndRefusesABadDeadbandWithoutChangingAnything)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "G");
    IOPCGroupStateMgt* state = group.state.Get();

    // Of all the arguments only the revised rate is required. Without it the call is refused; with
    // it alone the call changes nothing and reports the rate in force.
    EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              E_POINTER);
    DWORD revised = 0;
    EXPECT_EQ(state->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(revised, 1000u);

    struct Rate
    {
        DWORD requested, revised;
        HRESULT hr;
    };
    // Rates below 15 are raised to 15 and reported with a success code of their own. From 15
    // upwards a rate is kept as asked: 16 stays 16, so there is no rounding to multiples of 15.
    // The last row leaves the group at 60000, which the deadband rows below start from.
    for (Rate row : {Rate{0, 15, OPC_S_UNSUPPORTEDRATE}, Rate{1, 15, OPC_S_UNSUPPORTEDRATE},
                     Rate{14, 15, OPC_S_UNSUPPORTEDRATE}, Rate{15, 15, S_OK},
                     Rate{16, 16, S_OK}, Rate{60000, 60000, S_OK}}) {
        DWORD rate = row.requested;
        EXPECT_EQ(state->SetState(&rate, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
                  row.hr)
            << row.requested;
        EXPECT_EQ(revised, row.revised) << row.requested;
        EXPECT_EQ(group.Group()->UpdateRate(), row.revised);
    }

    struct Band
    {
        FLOAT deadband;
        HRESULT hr;
    };
    for (Band row : {Band{0.0f, S_OK}, Band{100.0f, S_OK}, Band{-0.1f, E_INVALIDARG},
                     Band{100.1f, E_INVALIDARG}}) {
        // Each row changes rate, bias and activity together with the deadband. If SetState applied
        // them before it checked the deadband, a refused row would show it.
        DWORD rate = 500;
        LONG bias = 120;
        FLOAT deadband = row.deadband;
        BOOL active = FALSE;
        // An accepted deadband is not reset between rows, so both refused rows find the 100.0 of
        // the row before them.
        FLOAT before = group.Group()->PercentDeadband();
        EXPECT_EQ(state->SetState(&rate, &revised, &active, &bias, &deadband, nullptr, nullptr),
                  row.hr)
            << row.deadband;
        if (row.hr == S_OK) {
            EXPECT_EQ(group.Group()->PercentDeadband(), row.deadband);
        } else {
            // Refused: rate, bias, activity and deadband as they were.
            EXPECT_EQ(group.Group()->PercentDeadband(), before);
            EXPECT_EQ(group.Group()->UpdateRate(), 60000u);
            EXPECT_EQ(group.Group()->TimeBias(), 60);
            EXPECT_TRUE(group.Group()->IsActive());
        }
        // Back to the state the refused rows compare with.
        rate = 60000;
        bias = 60;
        active = TRUE;
        // The deadband is passed as null and so stays as the row left it. This is an ASSERT
        // because the next refused row would otherwise be compared with a wrong state.
        ASSERT_EQ(state->SetState(&rate, &revised, &active, &bias, nullptr, nullptr, nullptr),
                  S_OK);
    }
}

// The expected values are the rate of 250 asked for here and the fixed state that MakeGroup gives
// every group.
TEST_P(GroupPaths, getStateFillsTheGivenPointersOnly)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Gs", TRUE, 250);
    DWORD rate = 0;
    BOOL active = FALSE;
    LPOLESTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    LCID lcid = 0;
    OPCHANDLE client = 0, serverHandle = 0;
    EXPECT_EQ(group.state->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client,
                                    &serverHandle),
              S_OK);
    EXPECT_EQ(rate, 250u);
    EXPECT_EQ(active, TRUE);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Gs");
    // The string was allocated for the client with the task allocator, so the client frees it.
    CoTaskMemFree(name);
    EXPECT_EQ(bias, 60);
    EXPECT_EQ(deadband, 5.0f);
    EXPECT_EQ(lcid, 0x407u);
    EXPECT_EQ(client, 42u);
    EXPECT_EQ(serverHandle, group.handle);

    EXPECT_EQ(group.state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              S_OK);
    // A mark that no earlier answer gave. It must survive the next call, which passes a null
    // pointer for the rate and asks for the client handle alone.
    rate = 7;
    EXPECT_EQ(group.state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &client,
                                    nullptr),
              S_OK);
    EXPECT_EQ(rate, 7u);
}

TEST_P(GroupPaths, setNameKeepsTheNamesOfAServerUnique)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup a = MakeGroup(server.Get(), "A");
    ClientGroup b = MakeGroup(server.Get(), "B");
    struct Row
    {
        const char16_t* name;
        HRESULT hr;
    };
    // The rows run in order on the same group. Blank names are refused, and a group may be given
    // the name it already has. "B" belongs to the other group, but "b" is free, because names are
    // compared with regard to case. The group ends as "b".
    for (Row row : {Row{nullptr, E_POINTER}, Row{u"", E_INVALIDARG}, Row{u" \t ", E_INVALIDARG},
                    Row{u"A", S_OK}, Row{u"B", OPC_E_DUPLICATENAME}, Row{u"b", S_OK}}) {
        EXPECT_EQ(a.state->SetName(row.name), row.hr);
    }
    LPOLESTR name = nullptr;
    ASSERT_EQ(a.state->GetState(nullptr, nullptr, &name, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              S_OK);
    EXPECT_EQ(std::u16string(name), u"b");
    CoTaskMemFree(name);
    Com_Ptr<IUnknown> found;
    EXPECT_EQ(server->GetGroupByName(u"b", IID_IUnknown, found.Out()), S_OK);
    // The rename also took the old name out of the server's lookup, so "A" finds nothing, although
    // a group was made under it.
    EXPECT_EQ(server->GetGroupByName(u"A", IID_IUnknown, found.Out()), E_INVALIDARG);
}

TEST_P(GroupPaths, aRemovedGroupFailsEveryCallButACountOfZeroComesFirst)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Gone");
    OPCHANDLE handle = AddOne(group.items.Get(), "I2");
    ASSERT_NE(handle, 0u);
    // The client still holds its pointers, so the server lets the group go and answers
    // OPC_S_INUSE. The object lives on without its server, which is what makes the calls below
    // possible.
    ASSERT_EQ(server->RemoveGroup(group.handle, FALSE), OPC_S_INUSE);

    DWORD revised = 0;
    EXPECT_EQ(group.state->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(group.state->GetState(&revised, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              E_FAIL);
    EXPECT_EQ(group.state->SetName(u"New"), E_FAIL);
    Com_Ptr<IUnknown> clone;
    EXPECT_EQ(group.state->CloneGroup(u"C", IID_IUnknown, clone.Out()), E_FAIL);
    OPCITEMDEF def{nullptr, const_cast<LPOLESTR>(u"Plant.Pool.I2"), TRUE, 0, 0, nullptr,
                   VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // A count of zero is checked before the removal, hence E_INVALIDARG here and E_FAIL for the
    // same call with one item.
    EXPECT_EQ(group.items->AddItems(0, &def, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(group.items->AddItems(1, &def, &results, &errors), E_FAIL);
    EXPECT_EQ(group.items->ValidateItems(1, &def, FALSE, &results, &errors), E_FAIL);
    EXPECT_EQ(group.items->RemoveItems(0, &handle, &errors), E_INVALIDARG);
    EXPECT_EQ(group.items->RemoveItems(1, &handle, &errors), E_FAIL);
    EXPECT_EQ(group.items->SetActiveState(1, &handle, FALSE, &errors), E_FAIL);
    OPCHANDLE client = 3;
    EXPECT_EQ(group.items->SetClientHandles(1, &handle, &client, &errors), E_FAIL);
    VARTYPE type = VT_R8;
    EXPECT_EQ(group.items->SetDatatypes(1, &handle, &type, &errors), E_FAIL);
    EXPECT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, clone.Out()), E_FAIL);
    // None of the refused calls handed out an array, so the test has nothing to free.
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
}

// A group that would leave the process fewer descriptors than it keeps for
// its own work is refused with one line, and the server goes on: with
// descriptors back, the next group is made. The child of the test runs
// under a lowered limit of open files.
using GroupDeathTest = Group;
TEST_F(GroupDeathTest, aGroupThatWouldLeaveTooFewDescriptorsIsRefusedAndTheNextOneMade)
{
    // In this style the child starts the test program afresh and runs this test from its
    // beginning. A plain fork would copy a process whose other threads do not exist in the child.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ASSERT_TRUE(server);
    // The child exits with 0 only if the first group was refused with E_OUTOFMEMORY and a null
    // pointer and the second was made. Its error output must also contain the refusal line, in
    // which 24 is the system's error for too many open files. It leaves through _Exit, so neither
    // destructors nor TearDown run in the child.
    EXPECT_EXIT(
        {
            const auto add = [&server](const char16_t* name, IUnknown*& group) {
                // Passes null for bias and deadband, which AddGroup accepts as "not given". The
                // group pointer is cleared before each call, so what is tested afterwards comes
                // from that call.
                OPCHANDLE handle = 0;
                DWORD revised = 0;
                group = nullptr;
                return server->AddGroup(name, TRUE, 1000, 1, nullptr, nullptr, 0, &handle, &revised,
                                        IID_IOPCGroupStateMgt, &group);
            };
            IUnknown* refused = nullptr;
            HRESULT first = S_OK;
            {
                FewDescriptors few(10);
                first = add(u"few", refused);
            }
            IUnknown* made = nullptr;
            const HRESULT second = add(u"again", made);
            std::string lines;
            for (const auto& line : iLog.Lines())
                if (line.category == KO_LogCategory::Error)
                    lines += line.text + line.detail + "\n";
            std::fprintf(stderr, "first %08x, second %08x\n%s", static_cast<unsigned>(first),
                         static_cast<unsigned>(second), lines.c_str());
            std::_Exit(first == E_OUTOFMEMORY && refused == nullptr && second == S_OK ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Group refused: no event or thread for it, error 24 few");
}

TEST_F(Group, deactivationPutsItemsOutOfServiceAtOnce)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Act");
    OPCHANDLE h1 = AddOne(group.items.Get(), "I2");
    OPCHANDLE h2 = AddOne(group.items.Get(), "Level");
    {
        // The group's update thread may have refreshed it already.
        std::lock_guard<std::recursive_mutex> guard(group.Group()->ItemLock());
        KOS_Item* item = group.Group()->FindKosItem(h1);
        ASSERT_NE(item, nullptr);
        // The explicit refresh makes the item good whether or not the update thread has come
        // round, so the change to out of service below is a real one.
        item->RefreshFromTag(0.0f);
        EXPECT_EQ(item->Quality(), OPC_QUALITY_GOOD);
    }

    // One item by SetActiveState, inactive ones too, an unknown handle aside.
    OPCHANDLE handles[] = {h1, 0xDEAD, h1};
    HRESULT* errors = nullptr;
    // The handle given twice succeeds both times, as switching off an inactive item is no error.
    // The one unknown handle fails its own slot and turns the whole answer into S_FALSE.
    EXPECT_EQ(group.items->SetActiveState(3, handles, FALSE, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 3), (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, S_OK}));
    EXPECT_EQ(QualityOf(group, h1), OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_FALSE(group.Group()->FindKosItem(h1)->IsActive());
    // The other item stays as it was: bad until the group's update thread
    // has refreshed it, good after.
    EXPECT_NE(QualityOf(group, h2), OPC_QUALITY_OUT_OF_SERVICE);

    // The whole group by SetState.
    BOOL active = FALSE;
    DWORD revised = 0;
    EXPECT_EQ(group.state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    // Read straight after SetState with no wait for an update cycle, so the call itself must have
    // changed the items.
    EXPECT_EQ(QualityOf(group, h2), OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_FALSE(group.Group()->IsActive());
    EXPECT_TRUE(group.Group()->FindKosItem(h2)->IsActive()); // the item's own flag stays

    // The group is still inactive at this point. The flag of an item can be set regardless,
    // because the two activities are kept apart.
    EXPECT_EQ(group.items->SetActiveState(1, &h1, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_TRUE(group.Group()->FindKosItem(h1)->IsActive());
}

// Adding and validating items

TEST_F(Group, addItemsBindsTagsAndAnswersEachSlot)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Add");
    struct Row
    {
        ItemDef def;
        HRESULT error;
        VARTYPE canonical;
        DWORD rights;
    };
    // The requested type does not alter the canonical one: I2 asked for as VT_BSTR still answers
    // VT_I2. Scaled holds a VT_I2 but answers VT_R8, the type of its scaled value. Ids match
    // without regard to case. A name that does not exist is unknown, whereas the name of a group
    // such as Plant.Pool is invalid as an item. Refused rows leave type and rights at 0.
    const std::vector<Row> rows = {
        {{Id("I2"), VT_EMPTY}, S_OK, VT_I2, kReadWrite},
        {{Id("I2"), VT_BSTR}, S_OK, VT_I2, kReadWrite},
        {{U("plant.POOL.i2"), VT_EMPTY}, S_OK, VT_I2, kReadWrite},
        {{Id("Scaled"), VT_EMPTY}, S_OK, VT_R8, kReadWrite},
        {{Id("ReadOnly"), VT_EMPTY}, S_OK, VT_I2, DTS_Tag::RIGHTS_READ},
        {{Id("WriteOnly"), VT_EMPTY}, S_OK, VT_I2, DTS_Tag::RIGHTS_WRITE},
        {{u""}, OPC_E_INVALIDITEMID, 0, 0},
        {{u"   "}, OPC_E_INVALIDITEMID, 0, 0},
        {{u"", VT_EMPTY, TRUE, 0, true}, OPC_E_INVALIDITEMID, 0, 0},
        {{Id("Nothing")}, OPC_E_UNKNOWNITEMID, 0, 0},
        {{u"Plant.Pool"}, OPC_E_INVALIDITEMID, 0, 0},
        {{Id("Text"), VT_ARRAY | VT_I4}, OPC_E_BADTYPE, 0, 0},
        {{Id("Text"), VARTYPE(0x7FFF)}, OPC_E_BADTYPE, 0, 0},
        {{Id("I2"), VT_UNKNOWN}, OPC_E_BADTYPE, 0, 0},
        // Beyond Latin-1: no "?" that would name the tag "Ab?".
        {{u"Plant.Pool.Ab\u0100"}, OPC_E_UNKNOWNITEMID, 0, 0},
    };
    // Validation runs first, over a group without items, and must give the same errors, types and
    // rights as the adding that follows.
    for (bool validate : {true, false}) {
        // The count covers all items of the process, so the test works with the difference.
        const uint32_t itemsBefore = KOS_Item::LiveCount();
        for (const Row& row : rows) {
            const std::string label = TOM_String(QString::fromStdU16String(row.def.id))
                                          .toStdString() + " " + std::to_string(row.def.type);
            Answer answer = Call(group.items.Get(), {row.def}, validate);
            EXPECT_EQ(answer.hr, row.error == S_OK ? S_OK : S_FALSE) << label;
            ASSERT_EQ(answer.errors.size(), 1u) << label;
            EXPECT_EQ(answer.errors[0], row.error) << label;
            const OPCITEMRESULT& result = answer.results[0];
            // Validation gives no handle even to a good item, because there is no item behind it.
            EXPECT_EQ(result.hServer != 0, !validate && row.error == S_OK) << label;
            EXPECT_EQ(result.vtCanonicalDataType, row.canonical) << label;
            EXPECT_EQ(result.dwAccessRights, row.rights) << label;
            EXPECT_EQ(result.wReserved, 0) << label;
            EXPECT_EQ(result.dwBlobSize, 0u) << label;
            EXPECT_EQ(result.pBlob, nullptr) << label;
        }
        // Validation creates nothing; adding one item per good row.
        EXPECT_EQ(KOS_Item::LiveCount() - itemsBefore, validate ? 0u : 6u);
    }
    // Three of the six good rows name the same tag. A group does not merge them: each becomes an
    // item with its own handle.
    EXPECT_EQ(group.Group()->ItemCount(), 6u);
}

TEST_F(Group, oneGoodAndOneBadItemAddTheGoodOne)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Mixed");
    // The bad item stands first, which shows that the loop goes on after a refusal and that
    // results stay in the slots of their definitions.
    Answer answer = Call(group.items.Get(), {{Id("Nothing")}, {Id("Text"), VT_I2, FALSE, 9}});
    EXPECT_EQ(answer.hr, S_FALSE);
    EXPECT_EQ(answer.errors, (std::vector<HRESULT>{OPC_E_UNKNOWNITEMID, S_OK}));
    EXPECT_EQ(answer.results[0].hServer, 0u);
    const OPCHANDLE handle = answer.results[1].hServer;
    std::lock_guard<std::recursive_mutex> guard(group.Group()->ItemLock());
    KOS_Item* item = group.Group()->FindKosItem(handle);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ServerHandle(), handle);
    EXPECT_FALSE(item->IsActive());
    EXPECT_EQ(item->ClientHandle(), 9u);
    EXPECT_EQ(item->RequestedDataType(), VT_I2);
    EXPECT_TRUE(item->SendFlag()); // reported in the first cycle

    auto added = Debug("Add Item");
    ASSERT_EQ(added.size(), 1u);
    // The count at the end of the trace already includes the new item. The refused item leaves no
    // line, so there is exactly one.
    EXPECT_EQ(added[0], "Add Item Plant.Pool.Text, ServerH= " + std::to_string(handle) +
                            ", ClientH= 9 refc=" + std::to_string(KOS_Item::LiveCount()) + "|");
}

TEST_F(Group, nullArgumentsAreRefusedBeforeAnythingIsAllocated)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Null");
    OPCITEMDEF def{nullptr, const_cast<LPOLESTR>(u"Plant.Pool.I2"), TRUE, 0, 0, nullptr,
                   VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    OPCHANDLE handle = 1;
    OPCHANDLE client = 1;
    VARTYPE type = VT_I2;
    EXPECT_EQ(group.items->AddItems(1, nullptr, &results, &errors), E_POINTER);
    EXPECT_EQ(group.items->AddItems(1, &def, nullptr, &errors), E_POINTER);
    EXPECT_EQ(group.items->AddItems(1, &def, &results, nullptr), E_POINTER);
    EXPECT_EQ(group.items->ValidateItems(1, &def, FALSE, &results, nullptr), E_POINTER);
    EXPECT_EQ(group.items->RemoveItems(1, nullptr, &errors), E_POINTER);
    EXPECT_EQ(group.items->RemoveItems(1, &handle, nullptr), E_POINTER);
    EXPECT_EQ(group.items->SetActiveState(1, nullptr, TRUE, &errors), E_POINTER);
    EXPECT_EQ(group.items->SetClientHandles(1, &handle, nullptr, &errors), E_POINTER);
    // Here all pointers are good and the count is zero, which is a different error from a missing
    // pointer.
    EXPECT_EQ(group.items->SetClientHandles(0, &handle, &client, &errors), E_INVALIDARG);
    EXPECT_EQ(group.items->SetDatatypes(1, &handle, nullptr, &errors), E_POINTER);
    EXPECT_EQ(group.items->SetDatatypes(1, nullptr, &type, &errors), E_POINTER);
    EXPECT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, nullptr), E_POINTER);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
    // No refusal left a half-made item in the group.
    EXPECT_EQ(group.Group()->ItemCount(), 0u);
}

// Handles

TEST_F(Group, handlesOfNoItemOfTheGroupGetInvalidHandleAndTheOthersAreDone)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "H");
    ClientGroup other = MakeGroup(server.Get(), "O");
    const OPCHANDLE a = AddOne(group.items.Get(), "I2", VT_EMPTY, 1);
    const OPCHANDLE b = AddOne(group.items.Get(), "Text", VT_EMPTY, 2);
    const OPCHANDLE removed = AddOne(group.items.Get(), "Big");
    // The first item of the other group. If each group numbered its items by itself, this handle
    // would equal that of a, and the calls below would change a through it.
    const OPCHANDLE foreign = AddOne(other.items.Get(), "I2");
    ASSERT_TRUE(a && b && removed && foreign);
    HRESULT* errors = nullptr;
    OPCHANDLE gone[] = {removed};
    ASSERT_EQ(group.items->RemoveItems(1, gone, &errors), S_OK);
    CoTaskMemFree(errors);

    // Never issued, issued by the other group, removed already.
    OPCHANDLE handles[] = {a, 0, 0xFFFFFFFF, foreign, removed, b};
    const std::vector<HRESULT> expected = {S_OK, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE,
                                           OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE, S_OK};
    // Slot by slot with the handles: a becomes 11 and b becomes 12, and the four in between have
    // no item to go to.
    OPCHANDLE clients[] = {11, 0, 0, 0, 0, 12};
    EXPECT_EQ(group.items->SetClientHandles(6, handles, clients, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 6), expected);
    EXPECT_EQ(group.Group()->FindKosItem(a)->ClientHandle(), 11u);
    EXPECT_EQ(group.Group()->FindKosItem(b)->ClientHandle(), 12u);
    // AddOne gave this item the client handle 0, and the call on the wrong group must not have
    // reached it.
    EXPECT_EQ(other.Group()->FindKosItem(foreign)->ClientHandle(), 0u);

    VARTYPE types[] = {VT_R8, VT_R8, VT_R8, VT_R8, VT_R8, VT_R8};
    EXPECT_EQ(group.items->SetDatatypes(6, handles, types, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 6), expected);

    // A handle twice in one call: the second finds it gone.
    const uint32_t itemsBefore = KOS_Item::LiveCount();
    OPCHANDLE twice[] = {a, a, foreign};
    EXPECT_EQ(group.items->RemoveItems(3, twice, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 3),
              (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE}));
    // Three items live before the call, a, b and foreign, and two after it. Neither the repeated
    // handle nor the foreign one may lower the count a second time.
    EXPECT_EQ(KOS_Item::LiveCount(), itemsBefore - 1);
    EXPECT_EQ(group.Group()->ItemCount(), 1u);
    EXPECT_EQ(other.Group()->ItemCount(), 1u);

    auto traces = Debug("Remove Item");
    ASSERT_EQ(traces.size(), 2u);
    // The first trace belongs to the item removed at the start, the second to a. It shows the
    // client handle 11 set above, and its count still includes the item that is going, so it reads
    // 3. Refused handles leave no trace.
    EXPECT_EQ(traces[1], "Remove Item, ServerH= " + std::to_string(a) + ", ClientH= 11 refc=" +
                             std::to_string(itemsBefore) + "|");

    // A new item never takes a handle given out before.
    const OPCHANDLE fresh = AddOne(group.items.Get(), "I2");
    for (OPCHANDLE old : {a, b, removed, foreign})
        EXPECT_NE(fresh, old);
}

TEST_F(Group, setDatatypesChecksTheTagAndMarksTheItemForSending)
{
    // The send flags belong to the group's update thread: it parks before
    // the test reads and sets them.
    ParkedClock clock;
    // The clock is set just while the group is made, so this group takes it and later groups do
    // not. The clock is declared before server and group, so it is destroyed after them, while the
    // update thread may still use it.
    OPCGroupBase::SetCycleClock(&clock);
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "T");
    OPCGroupBase::SetCycleClock(nullptr);
    // From here on the update thread stands still, and the test may touch the items without the
    // item lock.
    clock.WaitParked(1);
    const OPCHANDLE text = AddOne(group.items.Get(), "Text");
    const OPCHANDLE scaled = AddOne(group.items.Get(), "Scaled", VT_I4);
    KOS_Item* textItem = group.Group()->FindKosItem(text);
    KOS_Item* scaledItem = group.Group()->FindKosItem(scaled);
    EXPECT_EQ(textItem->RequestedDataType(), VT_BSTR);
    // A new item starts with the flag set. It is cleared so that finding it set below can be put
    // down to SetDatatypes.
    textItem->SetSendFlag(false);
    scaledItem->SetSendFlag(false);

    OPCHANDLE handles[] = {text, scaled};
    // VT_EMPTY asks for the canonical type of the tag, so the scaled item goes from VT_I4 to
    // VT_R8.
    VARTYPE types[] = {VT_I2, VT_EMPTY};
    HRESULT* errors = nullptr;
    EXPECT_EQ(group.items->SetDatatypes(2, handles, types, &errors), S_OK);
    EXPECT_EQ(Errors(errors, 2), (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_EQ(textItem->RequestedDataType(), VT_I2);
    EXPECT_EQ(scaledItem->RequestedDataType(), VT_R8); // the canonical type of a scaled tag
    EXPECT_TRUE(textItem->SendFlag());
    EXPECT_TRUE(scaledItem->SendFlag());

    textItem->SetSendFlag(false);
    // The array type is refused for the text item, while a date is accepted for the scaled one
    // because a number converts to it. The refused slot must keep both its type and its cleared
    // flag.
    VARTYPE bad[] = {VT_ARRAY | VT_I4, VT_DATE};
    EXPECT_EQ(group.items->SetDatatypes(2, handles, bad, &errors), S_FALSE);
    EXPECT_EQ(Errors(errors, 2), (std::vector<HRESULT>{OPC_E_BADTYPE, S_OK}));
    EXPECT_EQ(textItem->RequestedDataType(), VT_I2);
    EXPECT_FALSE(textItem->SendFlag());
}

// Clone, callbacks, enumerator

TEST_F(Group, aCloneIsInactiveWithTheSameStateAndItems)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Orig", TRUE, 333);
    Answer added = Call(group.items.Get(), {{Id("I2"), VT_BSTR, FALSE, 5},
                                            {Id("Scaled"), VT_EMPTY, TRUE, 6},
                                            {Id("Big"), VT_EMPTY, TRUE, 7}});
    ASSERT_EQ(added.hr, S_OK);
    {
        // The tag of the third item goes: the clone cannot take that item.
        KOC_DataTreeGuard guard;
        // Taken out of its parent before it is deleted, under the guard, because the update thread
        // of the active group reads its tags meanwhile.
        iPool->Remove(iBig);
        delete iBig;
    }

    // Three ways to name a clone: the name of the original, a free name and no name. The first
    // does not fail: like a null name, it gets a name made by the server.
    for (const char16_t* name : {u"Orig", u"Copy", static_cast<const char16_t*>(nullptr)}) {
        Com_Ptr<IOPCGroupStateMgt> clone;
        ASSERT_EQ(group.state->CloneGroup(name, IID_IOPCGroupStateMgt,
                                          reinterpret_cast<IUnknown**>(clone.Out())),
                  S_OK);
        auto* copy = static_cast<KOS_Group*>(clone.Get());
        EXPECT_NE(copy, group.Group());
        // The original is active, so the flag is the one part of the state that is not copied.
        EXPECT_FALSE(copy->IsActive());
        EXPECT_EQ(copy->UpdateRate(), 333u);
        EXPECT_EQ(copy->ClientHandle(), 42u);
        EXPECT_EQ(copy->TimeBias(), 60);
        EXPECT_EQ(copy->PercentDeadband(), 5.0f);
        EXPECT_EQ(copy->LocaleId(), 0x407u);
        if (name != nullptr && std::u16string(name) == u"Copy")
            EXPECT_EQ(copy->Name(), TOM_String("Copy"));
        else
            EXPECT_NE(static_cast<const QString&>(copy->Name()), QString("Orig"));
        // Held until the end of this round, as the loop below uses pointers to items of the clone.
        std::lock_guard<std::recursive_mutex> guard(copy->ItemLock());
        // The item whose tag is gone is left out, and CloneGroup still answers S_OK.
        ASSERT_EQ(copy->ItemCount(), 2u);
        std::vector<std::tuple<bool, OPCHANDLE, VARTYPE, std::string>> items;
        // Zero both starts the walk and ends it. The comparison below also relies on handles
        // coming in the order the items were added.
        for (OPCHANDLE h = copy->NextItemHandle(0); h != 0; h = copy->NextItemHandle(h)) {
            KOS_Item* item = copy->FindKosItem(h);
            TOM_String id;
            item->ItemId(id);
            items.emplace_back(item->IsActive(), item->ClientHandle(), item->RequestedDataType(),
                               id.toStdString());
        }
        // Activity, client handle and requested type are copied per item. VT_R8 stands where the
        // original was added with VT_EMPTY, because an item stores the type that this resolves to.
        EXPECT_EQ(items, (std::vector<std::tuple<bool, OPCHANDLE, VARTYPE, std::string>>{
                             {false, 5, VT_BSTR, "Plant.Pool.I2"},
                             {true, 6, VT_R8, "Plant.Pool.Scaled"}}));
    }
    ClientGroup taken = MakeGroup(server.Get(), "Taken");
    Com_Ptr<IUnknown> refused;
    // A name held by a different group is refused, unlike the original's own name above.
    EXPECT_EQ(group.state->CloneGroup(u"Taken", IID_IUnknown, refused.Out()), OPC_E_DUPLICATENAME);
    EXPECT_EQ(group.state->CloneGroup(u"X", IID_IEnumString, refused.Out()), E_NOINTERFACE);
    EXPECT_EQ(group.state->CloneGroup(u"X", IID_IUnknown, nullptr), E_POINTER);
}

// A client's data callback: only its identity matters here.
class DataSink : public Com_ObjectRoot, public IOPCDataCallback
{
public:
    // IOPCDataCallback is the interface the sink offers. The test hands the sink over as a plain
    // IUnknown, so Advise has to ask it for the callback.
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(DataSink, IOPCDataCallback)};
        return kTable;
    }
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                         FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                           WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
};

TEST_P(GroupPaths, aClientAdvisesItsDataCallbackAndGetsItemEnumeratorsOfTheirOwnInterface)
{
    Com_Ptr<IOPCServer> server = ConnectToServer();
    ClientGroup group = MakeGroup(server.Get(), "Cp");
    Com_Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(group.state->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()),
              S_OK);
    Com_Ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()), S_OK);
    // The shutdown callback belongs to the server object, so a group has no connection point for
    // it.
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.Out()),
              CONNECT_E_NOCONNECTION);
    // The failed lookup was given the same pointer for its result, so the point is fetched again
    // before it is used.
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()), S_OK);
    Com_Ptr<IUnknown> sink;
    ASSERT_EQ(Com_CreateObject<DataSink>(IID_IUnknown, sink.OutVoid()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);

    Com_Ptr<IUnknown> enumerator;
    // An interface the enumerator does not have is refused and leaves the pointer empty, so there
    // is nothing to release.
    EXPECT_EQ(group.items->CreateEnumerator(IID_IEnumString, enumerator.Out()), E_NOINTERFACE);
    EXPECT_FALSE(enumerator);
    EXPECT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, enumerator.Out()), S_OK);
    EXPECT_TRUE(enumerator);
}

TEST_F(Group, aNewAndAReleasedGroupAreTraced)
{
    const uint32_t groupsBefore = OPCGroupBase::LiveCount();
    {
        Com_Ptr<IOPCServer> server = ConnectToServer();
        ClientGroup group = MakeGroup(server.Get(), "Traced");
        // The colon in the prefix matters: without it the "New Group Refs: " lines, which are
        // counted next, would match as well.
        EXPECT_EQ(Debug("New Group:"), (std::vector<std::string>{"New Group:|Traced"}));
        EXPECT_EQ(Debug("New Group Refs: ").size(), 1u);
    }
    // The group's update thread may hold it for the cycle it is in: the
    // group goes, and is traced, when that thread lets it go.
    EXPECT_TRUE(LiveGroupsBecome(groupsBefore)) << OPCGroupBase::LiveCount();
    EXPECT_EQ(Debug("Remove Group:"), (std::vector<std::string>{"Remove Group:|Traced"}));
}

// Counts

TEST_F(Group, liveCountsFollowItemsAddedAndRemovedByEightClientThreads)
{
    const uint32_t groupsBefore = OPCGroupBase::LiveCount();
    const uint32_t itemsBefore = KOS_Item::LiveCount();
    // No trace is read here, and eight threads with 40 rounds each would log every item they add
    // and remove.
    KO_LogTask::Instance().SetDebugMode(false);
    {
        Com_Ptr<IOPCServer> server = ConnectToServer();
        ClientGroup shared = MakeGroup(server.Get(), "Shared");
        EXPECT_EQ(OPCGroupBase::LiveCount(), groupsBefore + 1);
        // The client threads just count what went wrong. The test checks the sum after the joins,
        // where the thread of the test can report it.
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t) {
            // The thread number is copied, as the loop goes on changing it. The rest is used by
            // reference and outlives the threads, which are joined inside this block.
            clients.emplace_back([&, t] {
                for (int round = 0; round < 40; ++round) {
                    Answer added = Call(shared.items.Get(),
                                        {{Id("I2"), VT_EMPTY, TRUE, OPCHANDLE(t)},
                                         {Id("Level")},
                                         {Id("Nothing")}});
                    // S_FALSE is the right answer in every round, because "Nothing" is always
                    // refused while the other two are added.
                    if (added.hr != S_FALSE)
                        ++failures;
                    OPCHANDLE handles[] = {added.results[0].hServer, added.results[1].hServer};
                    HRESULT* errors = nullptr;
                    // Even rounds switch the items off and odd rounds on. The update thread
                    // meanwhile works on the same group.
                    if (shared.items->SetActiveState(2, handles, round % 2, &errors) != S_OK)
                        ++failures;
                    CoTaskMemFree(errors);
                    if (shared.items->RemoveItems(2, handles, &errors) != S_OK)
                        ++failures;
                    CoTaskMemFree(errors);
                }
                // Some left to the group's destruction.
                Call(shared.items.Get(), {{Id("Text")}});
            });
        }
        for (std::thread& client : clients)
            client.join();
        EXPECT_EQ(failures.load(), 0);
        // Each thread removed what it added in its rounds and left one Text item, so eight remain.
        // A lost or doubled count in any of the 320 rounds would show here.
        EXPECT_EQ(KOS_Item::LiveCount(), itemsBefore + 8);
        EXPECT_EQ(shared.Group()->ItemCount(), 8u);
    }
    EXPECT_TRUE(LiveGroupsBecome(groupsBefore)) << OPCGroupBase::LiveCount();
    // The eight items left over were never removed by a client; they must go with the group.
    EXPECT_EQ(KOS_Item::LiveCount(), itemsBefore);
}

// Items

TEST_F(Group, anItemTakesValueQualityAndTimeFromItsTagInTheRequestedType)
{
    const FILETIME stamp{0x12345678, 0x01D00000};
    // These items are made directly on their tags and belong to no group. No update thread
    // refreshes them, so the test needs no item lock and decides itself when a refresh happens.
    KOS_Item text(iText);
    text.SetRequestedDataType(VT_I2);
    KOS_Item big(iBig);
    big.SetRequestedDataType(VT_I2);
    KOS_Item scaled(iScaled);
    scaled.SetRequestedDataType(VT_I4);
    {
        KOC_DataTreeGuard guard;
        iText->SetTimeStamp(stamp);
    }
    EXPECT_TRUE(text.RefreshFromTag(0.0f)); // new: sent
    EXPECT_EQ(text.Value().vt, VT_I2);
    EXPECT_EQ(text.Value().iVal, 12);
    EXPECT_EQ(text.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(text.TimeStamp().dwLowDateTime, stamp.dwLowDateTime);
    EXPECT_EQ(text.TimeStamp().dwHighDateTime, stamp.dwHighDateTime);

    text.SetSendFlag(false); // as the sender does
    // The result says whether there is something to send. With the flag cleared and the tag
    // unchanged there is nothing.
    EXPECT_FALSE(text.RefreshFromTag(0.0f));
    {
        KOC_DataTreeGuard guard;
        iText->SetQuality(OPC_QUALITY_UNCERTAIN);
    }
    // The value is the same as before; the change of quality is enough to send the item again.
    EXPECT_TRUE(text.RefreshFromTag(0.0f));
    EXPECT_EQ(text.Quality(), OPC_QUALITY_UNCERTAIN);

    // 70000 has no VT_I2: kept as the tag gives it, for the delivery to fail on.
    EXPECT_TRUE(big.RefreshFromTag(0.0f));
    EXPECT_EQ(big.Value().vt, VT_I4);
    EXPECT_EQ(big.Value().lVal, 70000);

    // The client's value of a scaled tag: raw 500 is 50 in EU.
    EXPECT_TRUE(scaled.RefreshFromTag(0.0f));
    // The conversion to the requested type comes after the scaling, so the VT_I4 holds 50 and not
    // the raw 500.
    EXPECT_EQ(scaled.Value().vt, VT_I4);
    EXPECT_EQ(scaled.Value().lVal, 50);
}

TEST_F(Group, theDeadbandHoldsBackSmallMovesButNeverAChangeOfQuality)
{
    // EU 0..200 and a deadband of 10 %: moves below 20 are held back.
    KOS_Item level(iLevel);
    level.SetRequestedDataType(VT_R8);
    // Takes the tree guard for the write alone and drops it before the item is refreshed.
    auto setLevel = [&](double number) {
        KOC_DataTreeGuard guard;
        Var value;
        SetR8(value, number);
        iLevel->SetValue(&value.v);
    };
    EXPECT_TRUE(level.RefreshFromTag(10.0f)); // the first report, though 10 lies within the band
    EXPECT_EQ(level.Value().dblVal, 10.0);
    level.SetSendFlag(false);

    setLevel(29.9);
    // 29.9 is 19.9 away from the 10.0 last reported, which is below 20. The item keeps 10.0, so
    // the next move is measured from the reported value and small steps cannot creep away unseen.
    EXPECT_FALSE(level.RefreshFromTag(10.0f));
    EXPECT_EQ(level.Value().dblVal, 10.0);
    setLevel(30.0);
    // 30.0 is exactly 20 away from 10.0, so a move as large as the band is reported.
    EXPECT_TRUE(level.RefreshFromTag(10.0f));
    EXPECT_EQ(level.Value().dblVal, 30.0);
    level.SetSendFlag(false);

    // The link fails, the value stays.
    {
        KOC_DataTreeGuard guard;
        iLevel->SetQuality(OPC_QUALITY_COMM_FAILURE);
    }
    // The value has not moved from 30.0, so the report is due to the quality alone, whatever the
    // deadband.
    EXPECT_TRUE(level.RefreshFromTag(10.0f));
    EXPECT_EQ(level.Quality(), OPC_QUALITY_COMM_FAILURE);
}

TEST_F(Group, anItemWhoseTagIsDeletedIsReportedOnceAndThenSilent)
{
    auto item = std::make_unique<KOS_Item>(iI2);
    EXPECT_TRUE(item->RefreshFromTag(0.0f));
    item->SetSendFlag(false);
    EXPECT_EQ(item->AccessRights(), kReadWrite);
    {
        KOC_DataTreeGuard guard;
        // The item still refers to this tag when it is deleted and must notice that without being
        // told by the test.
        iPool->Remove(iI2);
        delete iI2;
        iI2 = nullptr;
    }
    // The loss of the tag counts as a change of quality and is sent once. After the flag is
    // cleared the later refreshes find nothing new.
    EXPECT_TRUE(item->RefreshFromTag(0.0f));
    EXPECT_EQ(item->Quality(), OPC_QUALITY_CONFIG_ERROR);
    EXPECT_EQ(item->Value().vt, VT_I2); // the last value stays
    EXPECT_EQ(item->Value().iVal, 7);
    item->SetSendFlag(false);
    EXPECT_FALSE(item->RefreshFromTag(0.0f));
    EXPECT_FALSE(item->RefreshFromTag(0.0f));

    // Without a tag each question gets a neutral answer in place of a failure: no rights, no type,
    // no conversion, no EU type.
    EXPECT_EQ(item->AccessRights(), 0u);
    EXPECT_EQ(item->CanonicalDataType(), VT_EMPTY);
    EXPECT_FALSE(item->CanConvertTo(VT_I2));
    EXPECT_EQ(item->EuType(), 0u);
    // Starts with text in it, so that the empty result shows that ItemId cleared it.
    TOM_String id("x");
    item->ItemId(id);
    EXPECT_TRUE(id.isEmpty());
    Var value;
    SetI2(value, 1);
    EXPECT_EQ(item->WriteValue(value.v), KOS_E_ITEM_REMOVED);

    // Attached again to a tag, not to a group.
    {
        KOC_DataTreeGuard guard;
        // A group is not something an item can read, so the item stays without an element. The
        // text tag that follows is accepted and gives the item its rights back.
        item->Enable(iPool);
        EXPECT_EQ(item->Element(), nullptr);
        item->Enable(iText);
    }
    EXPECT_EQ(item->AccessRights(), kReadWrite);
}

TEST_F(Group, euInfoIsTheRangeOfAnAnalogTag)
{
    KOS_Item scaled(iScaled);
    VARIANT eu;
    scaled.EuInfo(&eu);
    // An ASSERT, because the array pointer is read next and means nothing if the type is a
    // different one.
    ASSERT_EQ(eu.vt, VT_ARRAY | VT_R8);
    std::vector<double> bounds;
    for (LONG index = 0; index < 2; ++index) {
        // Starts at a value outside the range, so a low bound of 0.0 is known to come from the
        // array.
        double bound = -1.0;
        EXPECT_EQ(SafeArrayGetElement(eu.parray, &index, &bound), S_OK);
        bounds.push_back(bound);
    }
    EXPECT_EQ(bounds, (std::vector<double>{0.0, 100.0}));
    LONG upper = 0;
    SafeArrayGetUBound(eu.parray, 1, &upper);
    EXPECT_EQ(upper, 1);
    // The array belongs to the caller, and clearing the variant frees it before the variable is
    // used again.
    VariantClear(&eu);

    KOS_Item plain(iI2);
    plain.EuInfo(&eu);
    EXPECT_EQ(eu.vt, VT_EMPTY);
    {
        KOC_DataTreeGuard guard;
        iI2->SetEUType(OPC_ENUMERATED);
    }
    plain.EuInfo(&eu);
    EXPECT_EQ(eu.vt, VT_EMPTY);
    // Only the call made after the type became OPC_ENUMERATED leaves a line. The one before it, on
    // a tag without a range, is silent.
    EXPECT_EQ(Debug("OPC_ENUMERATED").size(), 1u);
}

TEST_F(Group, aWriteReachesTheTagAndTheDeviceOnlyWithGoodQuality)
{
    // Stands in for the device and records which tags were written to it, in order.
    DTS_FakeDeviceStrategy strategy;
    KOS_Item ctrl(iCtrl);
    KOS_Item narrow(iNarrow);
    KOS_Item plain(iI2);
    KOS_Item scaled(iScaled);
    Var value;

    SetText(value, "12");
    // The text is converted before it goes on: tag and item both end up with 12 as a VT_I2, and
    // the device is asked once.
    EXPECT_EQ(ctrl.WriteValue(value.v), S_OK);
    EXPECT_EQ(strategy.writes, (std::vector<DTS_EnTag*>{iCtrl}));
    EXPECT_EQ(iCtrl->Value().vt, VT_I2);
    EXPECT_EQ(iCtrl->Value().iVal, 12);
    EXPECT_EQ(ctrl.Value().vt, VT_I2);
    // The written value is marked for sending, so the client also gets it back as a report.
    EXPECT_TRUE(ctrl.SendFlag());
    // A plain tag has no device behind it: the value changes, but the list of device writes does
    // not grow.
    EXPECT_EQ(plain.WriteValue(value.v), S_OK);
    EXPECT_EQ(iI2->Value().iVal, 12);
    SetR8(value, 25.0);
    EXPECT_EQ(scaled.WriteValue(value.v), S_OK);
    // 25.0 is a quarter of the EU range 0..100, and a quarter of the raw range 0..1000 is 250.
    EXPECT_EQ(iScaled->Value().iVal, 250); // unscaled into the raw value

    SetText(value, "abc");
    EXPECT_EQ(ctrl.WriteValue(value.v), OPC_E_BADTYPE);
    SetI4(value, 70000); // a VT_I4 the two-byte descriptor cannot carry
    // The value matches the VT_I4 of the tag and fails at the descriptor, whose two bytes end at
    // 32767. The check comes before the tag is changed, so the tag keeps its 0.
    EXPECT_EQ(narrow.WriteValue(value.v), OPC_E_RANGE);
    EXPECT_EQ(iNarrow->Value().lVal, 0);
    // The item keeps what it held: the refused value is nowhere to be read.
    EXPECT_EQ(narrow.Value().vt, VT_EMPTY);
    // Still the first write alone: neither the plain and scaled tags nor the two refused values
    // reached the device.
    EXPECT_EQ(strategy.writes.size(), 1u);

    struct Row
    {
        WORD quality;
        HRESULT hr;
    };
    SetI2(value, 5);
    // Four qualities have an error code of their own; the others share 0xC0041004. A local
    // override is among them although it belongs to the good class of OPC qualities, so a write
    // needs exactly OPC_QUALITY_GOOD.
    for (Row row : {Row{OPC_QUALITY_CONFIG_ERROR, static_cast<HRESULT>(0xC0041000)},
                    Row{OPC_QUALITY_COMM_FAILURE, static_cast<HRESULT>(0xC0041001)},
                    Row{OPC_QUALITY_DEVICE_FAILURE, static_cast<HRESULT>(0xC0041002)},
                    Row{OPC_QUALITY_NOT_CONNECTED, static_cast<HRESULT>(0xC0041003)},
                    Row{OPC_QUALITY_BAD, static_cast<HRESULT>(0xC0041004)},
                    Row{OPC_QUALITY_UNCERTAIN, static_cast<HRESULT>(0xC0041004)},
                    Row{OPC_QUALITY_LOCAL_OVERRIDE, static_cast<HRESULT>(0xC0041004)}}) {
        {
            // The guard covers the change of quality and is released before WriteValue is called.
            KOC_DataTreeGuard guard;
            iCtrl->SetQuality(row.quality);
        }
        EXPECT_EQ(ctrl.WriteValue(value.v), row.hr) << row.quality;
        // The tag still holds the 12 of the first write, so the 5 was refused before it could
        // change anything.
        EXPECT_EQ(iCtrl->Value().iVal, 12) << row.quality;
    }
    EXPECT_EQ(strategy.writes.size(), 1u);
}

} // namespace
