// The enumerators a client gets from the server: the browse strings, the
// groups of a server by name and by interface (CreateGroupEnumerator), and
// the items of a group (IOPCItemMgt::CreateEnumerator), over a small tree
// of the test.
#include "KOS_Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Group.h"
#include "KOS_MainTask.h"
#include "KOS_TestClient.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"

namespace {

using Texts = std::vector<std::string>;

// IEnumVARIANT, which the server does not enumerate groups as.
constexpr IID kIID_IEnumVARIANT = {
    0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string Text(LPCOLESTR text)
{
    return text == nullptr ? "(null)" : QString::fromUtf16(text).toStdString();
}

// What one element of an enumerator reads as, taking it from the slot.
std::string Take(LPOLESTR& slot)
{
    // The text is copied before the string is freed, and the slot is cleared so that the caller's
    // array keeps no dangling pointer.
    std::string text = Text(slot);
    CoTaskMemFree(slot);
    slot = nullptr;
    return text;
}

// This overload names a group by asking its state interface for the name alone, with null for the
// other outputs. An object without that interface, or whose GetState fails, reads as "(no group)",
// which then shows up in the comparison.
std::string Take(IUnknown*& slot)
{
    std::string text = "(no group)";
    Com_Ptr<IOPCGroupStateMgt> state;
    if (SUCCEEDED(slot->QueryInterface(IID_IOPCGroupStateMgt, state.OutVoid()))) {
        LPOLESTR name = nullptr;
        if (SUCCEEDED(state->GetState(nullptr, nullptr, &name, nullptr, nullptr, nullptr,
                                      nullptr, nullptr)))
            text = Take(name);
    }
    // Next gave the caller a reference with the pointer, and this returns it. Without it the group
    // would outlive the test and TearDown would wait for it in vain.
    slot->Release();
    slot = nullptr;
    return text;
}

// This maps an enumerator interface to the type of its elements. The general template has no
// definition, so using NextOf with another interface fails to compile until a specialization is
// added.
template <class E>
struct SlotOf;
template <>
struct SlotOf<IEnumString>
{
    using Type = LPOLESTR;
};
template <>
struct SlotOf<IEnumUnknown>
{
    using Type = IUnknown*;
};

// Next(count): the result and what it handed out.
template <class E>
std::pair<HRESULT, Texts> NextOf(E* enumerator, ULONG count)
{
    // The extra cell keeps data() from being null when count is 0, so that Next(0) is tested and
    // not the refusal of a null array.
    std::vector<typename SlotOf<E>::Type> cells(count + 1);
    // The value is one that no call here can return, so an enumerator that leaves the count
    // unwritten fails the size check below.
    ULONG fetched = 0xFFFF;
    const HRESULT hr = enumerator->Next(count, cells.data(), &fetched);
    Texts texts;
    // The second bound keeps a wrong count from leading the loop past the array; the check after
    // it then reports the mismatch.
    for (ULONG i = 0; i < fetched && i < count; ++i)
        texts.push_back(Take(cells[i]));
    EXPECT_EQ(texts.size(), fetched);
    return {hr, texts};
}

// The behaviour every list enumerator shares, over a list of three.
template <class E>
void ExpectListBehaviour(E* enumerator, const Texts& three, bool cloneKeepsPosition)
{
    // The later lines index the list up to three[2]. A failed ASSERT returns only from this
    // helper, and the calling test goes on.
    ASSERT_EQ(three.size(), 3u);
    using Answer = std::pair<HRESULT, Texts>;
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // Next answers S_OK only when it delivers the full count. Ten asked of three gives the three
    // with S_FALSE, and the same call at the end gives none, again with S_FALSE.
    EXPECT_EQ(NextOf(enumerator, 10), (Answer{S_FALSE, three}));
    EXPECT_EQ(NextOf(enumerator, 10), (Answer{S_FALSE, {}}));
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // A request for nothing succeeds and does not move the position, which the next line shows by
    // still getting the first element.
    EXPECT_EQ(NextOf(enumerator, 0), (Answer{S_OK, {}}));
    EXPECT_EQ(NextOf(enumerator, 1), (Answer{S_OK, {three[0]}}));
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // Skipping past the end answers S_FALSE and leaves the enumerator at its end, so the Next that
    // follows gets nothing.
    EXPECT_EQ(enumerator->Skip(5), S_FALSE);
    EXPECT_EQ(NextOf(enumerator, 1), (Answer{S_FALSE, {}}));
    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(enumerator->Skip(0), S_OK);
    EXPECT_EQ(enumerator->Skip(2), S_OK);
    // After skipping two of three, one element is left, so asking for three returns it with
    // S_FALSE.
    EXPECT_EQ(NextOf(enumerator, 3), (Answer{S_FALSE, {three[2]}}));

    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(NextOf(enumerator, 1).second, Texts{three[0]});
    EXPECT_EQ(NextOf(enumerator, 1).second, Texts{three[1]});
    Com_Ptr<E> clone;
    ASSERT_EQ(enumerator->Clone(clone.Out()), S_OK);
    // The original stands at the third element here. A clone of the browse strings continues
    // there, while a clone of a group enumerator starts at the first element again; the flag
    // chooses which is expected.
    EXPECT_EQ(NextOf(clone.Get(), 1).second, Texts{cloneKeepsPosition ? three[2] : three[0]});
    EXPECT_EQ(NextOf(enumerator, 5), (Answer{S_FALSE, {three[2]}})); // not moved by the clone
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(NextOf(clone.Get(), 5), (Answer{S_FALSE, three}));

    // The 7 shows that even a refused Next writes the count, setting it to 0.
    ULONG fetched = 7;
    EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_INVALIDARG);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(enumerator->Clone(nullptr), E_INVALIDARG);
}

// A group as its client holds it.
struct ClientGroup
{
    // Both pointers hold references to the same group. Assigning an empty ClientGroup drops them
    // together, which is how the tests let a client go.
    Com_Ptr<IOPCGroupStateMgt> state;
    Com_Ptr<IOPCItemMgt> items;
    OPCHANDLE handle = 0;

    // The cast is valid only while `state` points at the group object itself in this process. A
    // proxy handed out by a transport would not be a KOS_Group.
    KOS_Group* Group() const { return static_cast<KOS_Group*>(state.Get()); }
};

//   Root ── Enum ── A (read/write, I2), B (read, I2 scaled to 0..100), C (write, I4)
class Enumerators : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterServerOnce(), S_OK); }

    void SetUp() override
    {
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        {
            // The inner block ends the guard before the server is connected. AddTag relies on the
            // guard being held and on iEnum being set, so the group is made first.
            KOC_DataTreeGuard guard;
            iEnum = DTS_TestTree::AddGroup(gConfigManagerTask.Root(), 81, "Enum", true);
            iA = AddTag(1, "A", DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE, false);
            iB = AddTag(2, "B", DTS_Tag::RIGHTS_READ, false);
            iC = AddTag(3, "C", DTS_Tag::RIGHTS_WRITE, true);
            Var bound;
            SetR8(bound, 100.0);
            // B gets bounds of 0 and 100 and the analog type, so its item record should show VT_R8
            // for a tag whose value is VT_I2, along with the two bounds. A and C have neither and
            // serve as the contrast.
            EXPECT_TRUE(iB->SetOwnProperty(102, &bound.v));
            SetR8(bound, 0.0);
            EXPECT_TRUE(iB->SetOwnProperty(103, &bound.v));
            iB->SetEUType(DTS_Tag::EU_ANALOG);
            iB->SetProcessLow(0.0);
            iB->SetProcessHigh(1000.0);
        }
        iServer = ConnectToServer();
        ASSERT_TRUE(iServer);
    }

    void TearDown() override
    {
        iServer.Reset();
        // The server's groups go with it, some of them on their update
        // threads a little later; the next test counts from none.
        EXPECT_TRUE(LiveGroupsBecome(0)) << OPCGroupBase::LiveCount();
        // The wait above is an EXPECT, so the tree is taken down even when groups are left over;
        // otherwise the group at index 81 would stay in the root for the next test.
        KOC_DataTreeGuard guard;
        gConfigManagerTask.Root()->Remove(iEnum);
        delete iEnum;
    }

    // The tag takes its type from the value: 500 as VT_I2, or 70000 as VT_I4, which is beyond the
    // 32767 that 16 signed bits can hold.
    DTS_Tag* AddTag(uint32_t index, const char* name, uint32_t rights, bool wide)
    {
        auto* tag = new DTS_Tag(iEnum, name, true);
        EXPECT_EQ(iEnum->Add(index, tag), DTS_TagGroup::TAG_ADD_OK);
        Var value;
        if (wide)
            SetI4(value, 70000);
        else
            SetI2(value, 500);
        tag->SetValue(&value.v);
        tag->SetAccessRights(rights);
        return tag;
    }

    ClientGroup MakeGroup(const char16_t* name)
    {
        ClientGroup group;
        DWORD revised = 0;
        // The group is asked for as its state interface, and the item interface is then queried
        // from the same object. The client handle is 1 for every group, so the tests tell groups
        // apart by name or server handle.
        EXPECT_EQ(iServer->AddGroup(name, TRUE, 1000, 1, nullptr, nullptr, 0, &group.handle,
                                    &revised, IID_IOPCGroupStateMgt,
                                    reinterpret_cast<IUnknown**>(group.state.Out())),
                  S_OK);
        if (group.state) {
            EXPECT_EQ(group.state->QueryInterface(IID_IOPCItemMgt, group.items.OutVoid()), S_OK);
        }
        return group;
    }

    // Adds one item of the tag `name` to `group`; its server handle.
    static OPCHANDLE AddItem(const ClientGroup& group, const char16_t* name, BOOL active,
                             OPCHANDLE client, VARTYPE type)
    {
        // The id is a local string that is not const because the item definition takes a writable
        // pointer. It has to live until AddItems returns.
        std::u16string id = std::u16string(u"Enum.") + name;
        // VT_EMPTY as `type` asks for the tag's own type: the record of item A then shows VT_I2 as
        // requested.
        OPCITEMDEF def{nullptr, id.data(), active, client, 0, nullptr, type, 0};
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(group.items->AddItems(1, &def, &results, &errors), S_OK);
        // The handle is copied before the results are freed, and 0 stands for a call that gave no
        // results.
        const OPCHANDLE handle = results != nullptr ? results[0].hServer : 0;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return handle;
    }

    static void RemoveItem(const ClientGroup& group, OPCHANDLE handle)
    {
        HRESULT* errors = nullptr;
        EXPECT_EQ(group.items->RemoveItems(1, &handle, &errors), S_OK);
        CoTaskMemFree(errors);
    }

    Com_Ptr<IEnumUnknown> GroupsByInterface()
    {
        Com_Ptr<IEnumUnknown> groups;
        // The interface id chooses the kind of enumerator: this one gives the groups themselves
        // with references, while IID_IEnumString gives only their names.
        EXPECT_EQ(iServer->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown,
                                                 reinterpret_cast<IUnknown**>(groups.Out())),
                  S_OK);
        return groups;
    }

    Com_Ptr<IEnumString> GroupsByName()
    {
        Com_Ptr<IEnumString> groups;
        EXPECT_EQ(iServer->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString,
                                                 reinterpret_cast<IUnknown**>(groups.Out())),
                  S_OK);
        return groups;
    }

    Com_Ptr<IOPCServer> iServer;
    // The tags belong to this group and are deleted with it in TearDown. A test that deletes one
    // itself must remove it from the group first.
    DTS_TagGroup* iEnum = nullptr;
    DTS_Tag* iA = nullptr;
    DTS_Tag* iB = nullptr;
    DTS_Tag* iC = nullptr;
};

TEST_F(Enumerators, everyListEnumeratorCountsSkipsResetsAndClonesAlike)
{
    Com_Ptr<IOPCBrowseServerAddressSpace> browse;
    ASSERT_EQ(iServer->QueryInterface(IID_IOPCBrowseServerAddressSpace, browse.OutVoid()), S_OK);
    // With the position in Enum, the leaves are exactly the three tags, which gives the shared
    // checks their list of three.
    ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Enum"), S_OK);
    Com_Ptr<IEnumString> leaves;
    ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, 0, leaves.Out()), S_OK);
    {
        SCOPED_TRACE("browse strings");
        ExpectListBehaviour(leaves.Get(), {"A", "B", "C"}, true);
    }

    // The names are not in alphabetical order, so the lists below show that groups come in the
    // order they were added.
    ClientGroup zeta = MakeGroup(u"Zeta");
    ClientGroup alpha = MakeGroup(u"Alpha");
    ClientGroup mid = MakeGroup(u"Mid");
    {
        SCOPED_TRACE("group names");
        // The temporary enumerator lives until the end of the full expression, so the raw pointer
        // stays valid for the whole call.
        ExpectListBehaviour(GroupsByName().Get(), {"Zeta", "Alpha", "Mid"}, false);
    }
    {
        SCOPED_TRACE("group interfaces");
        ExpectListBehaviour(GroupsByInterface().Get(), {"Zeta", "Alpha", "Mid"}, false);
    }
}

TEST_F(Enumerators, everyEnumeratorHoldsTheModuleWhileItLives)
{
    ClientGroup group = MakeGroup(u"G");
    Com_Ptr<IOPCBrowseServerAddressSpace> browse;
    ASSERT_EQ(iServer->QueryInterface(IID_IOPCBrowseServerAddressSpace, browse.OutVoid()), S_OK);
    // The count is taken while the group and the browse interface already exist, so that the
    // differences below come from the enumerators alone.
    const long before = Com_ModuleLockCount();
    {
        Com_Ptr<IEnumString> leaves;
        ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, leaves.Out()), S_OK);
        Com_Ptr<IEnumString> names = GroupsByName();
        Com_Ptr<IEnumUnknown> groups = GroupsByInterface();
        Com_Ptr<IUnknown> items;
        ASSERT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, items.Out()), S_OK);
        // The four are the browse strings, the group names, the group interfaces and the items.
        // The clone made next counts as a fifth of its own.
        EXPECT_EQ(Com_ModuleLockCount(), before + 4);
        Com_Ptr<IEnumString> clone;
        ASSERT_EQ(leaves->Clone(clone.Out()), S_OK);
        EXPECT_EQ(Com_ModuleLockCount(), before + 5);
    }
    EXPECT_EQ(Com_ModuleLockCount(), before);
}

TEST_F(Enumerators, groupEnumeratorsListTheGroupsNotRemovedWhenMade)
{
    // A server without groups.
    EXPECT_EQ(NextOf(GroupsByName().Get(), 1), (std::pair<HRESULT, Texts>{S_FALSE, {}}));
    EXPECT_EQ(NextOf(GroupsByInterface().Get(), 1), (std::pair<HRESULT, Texts>{S_FALSE, {}}));
    Com_Ptr<IUnknown> refused;
    // An interface the server does not enumerate by is refused, and the output pointer is left
    // null.
    EXPECT_EQ(iServer->CreateGroupEnumerator(OPC_ENUM_ALL, kIID_IEnumVARIANT, refused.Out()),
              E_NOINTERFACE);
    EXPECT_FALSE(refused);
    EXPECT_EQ(iServer->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, nullptr), E_POINTER);

    ClientGroup first = MakeGroup(u"First");
    ClientGroup before = MakeGroup(u"RemovedBefore");
    ClientGroup after = MakeGroup(u"RemovedAfter");
    ClientGroup last = MakeGroup(u"Last");
    // OPC_S_INUSE is a success code: the group is removed from the server, but the client still
    // holds references to it.
    EXPECT_EQ(iServer->RemoveGroup(before.handle, FALSE), OPC_S_INUSE);
    // Both enumerators are made between the two removals. They therefore miss RemovedBefore but
    // keep RemovedAfter, which shows that the list is fixed when the enumerator is made.
    Com_Ptr<IEnumString> names = GroupsByName();
    Com_Ptr<IEnumUnknown> groups = GroupsByInterface();
    EXPECT_EQ(iServer->RemoveGroup(after.handle, FALSE), OPC_S_INUSE);
    EXPECT_EQ(NextOf(names.Get(), 10).second, (Texts{"First", "RemovedAfter", "Last"}));

    // The interface enumerator keeps its groups alive.
    const uint32_t live = OPCGroupBase::LiveCount();
    // The client lets go of a group that the server has already removed, so the enumerator is what
    // still holds it and the live count stays the same.
    after = ClientGroup();
    EXPECT_EQ(OPCGroupBase::LiveCount(), live);
    std::vector<IUnknown*> cells(4);
    ULONG fetched = 0;
    EXPECT_EQ(groups->Next(4, cells.data(), &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        cells[i]->Release();
    groups.Reset();
    // One group dies with the enumerator: RemovedAfter, which nobody else holds. RemovedBefore is
    // still held by the client, and First and Last are still in the server.
    EXPECT_TRUE(LiveGroupsBecome(live - 1)) << OPCGroupBase::LiveCount();
}

TEST_F(Enumerators, releasingWhatTheInterfaceEnumeratorGaveLeavesTheGroupsCountsAsTheyWere)
{
    ClientGroup one = MakeGroup(u"One");
    ClientGroup two = MakeGroup(u"Two");
    // The starting counts are compared at the end, so a reference lost or released once too often
    // by the enumerator, its clone or Next shows as a difference.
    const ULONG oneRefs = one.Group()->OutsideRefCount();
    const ULONG twoRefs = two.Group()->OutsideRefCount();
    {
        Com_Ptr<IEnumUnknown> groups = GroupsByInterface();
        EXPECT_GT(one.Group()->OutsideRefCount(), oneRefs);
        Com_Ptr<IEnumUnknown> clone;
        ASSERT_EQ(groups->Clone(clone.Out()), S_OK);
        std::vector<IUnknown*> cells(4);
        ULONG fetched = 0;
        // The original gives both groups in one call and the clone gives them one at a time, so
        // the four slots hold two references to each group.
        EXPECT_EQ(groups->Next(2, cells.data(), &fetched), S_OK);
        EXPECT_EQ(clone->Next(1, cells.data() + 2, &fetched), S_OK);
        EXPECT_EQ(clone->Next(1, cells.data() + 3, &fetched), S_OK);
        // One Release for each slot returns exactly what was handed out. The next Next is at the
        // end and fills no slot, so the stale pointers are not used again.
        for (IUnknown* slot : cells)
            slot->Release();
        EXPECT_EQ(groups->Next(2, cells.data(), &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
    }
    EXPECT_EQ(one.Group()->OutsideRefCount(), oneRefs);
    EXPECT_EQ(two.Group()->OutsideRefCount(), twoRefs);
}

// The item-attributes enumerator

struct Record
{
    // A record copies what it needs, so it can be compared after the memory of the enumerator's
    // answer has been freed.
    std::string itemId;
    BOOL active;
    OPCHANDLE client, server;
    DWORD rights;
    VARTYPE requested, canonical;
    OPCEUTYPE euType;
    std::vector<double> euInfo;
    bool nullPathAndBlob;

    // The defaulted comparison covers every member, so a field added here must also be given in
    // the expected records.
    bool operator==(const Record&) const = default;
};

// This takes over what the array's elements own, freeing each id and clearing each variant, so an
// array can be read only once. The array itself is left to the caller.
std::vector<Record> Records(OPCITEMATTRIBUTES* array, ULONG count)
{
    std::vector<Record> records;
    for (ULONG i = 0; i < count; ++i) {
        OPCITEMATTRIBUTES& a = array[i];
        Record r{Text(a.szItemID), a.bActive, a.hClient, a.hServer, a.dwAccessRights,
                 a.vtRequestedDataType, a.vtCanonicalDataType, a.dwEUType, {},
                 a.szAccessPath == nullptr && a.pBlob == nullptr && a.dwBlobSize == 0};
        // Only an array of doubles is unpacked, the low bound at index 0 and the high one at 1.
        // Other items keep euInfo empty, and a -1 in it means that an element could not be read.
        if (a.vEUInfo.vt == (VT_ARRAY | VT_R8)) {
            for (LONG index = 0; index < 2; ++index) {
                double bound = -1;
                SafeArrayGetElement(a.vEUInfo.parray, &index, &bound);
                r.euInfo.push_back(bound);
            }
        }
        CoTaskMemFree(a.szItemID);
        VariantClear(&a.vEUInfo);
        records.push_back(r);
    }
    return records;
}

struct Fetch
{
    HRESULT hr;
    std::vector<Record> records;
    // Whether an array came is noted here because NextItems frees it before returning. An answer
    // without records is still expected to give one.
    bool arrayGiven;
};

Fetch NextItems(IEnumOPCItemAttributes* enumerator, ULONG count)
{
    OPCITEMATTRIBUTES* array = nullptr;
    ULONG fetched = 0xFFFF;
    // Initializers in braces are evaluated from left to right, so Next has run before `array` is
    // compared with null. Moving the comparison ahead of the call would record false every time.
    Fetch fetch{enumerator->Next(count, &array, &fetched), {}, array != nullptr};
    // S_FALSE counts as success, so a short answer is read too. After a failure such as E_FAIL the
    // count is not used.
    if (SUCCEEDED(fetch.hr))
        fetch.records = Records(array, fetched);
    CoTaskMemFree(array);
    return fetch;
}

std::vector<OPCHANDLE> Handles(const Fetch& fetch)
{
    std::vector<OPCHANDLE> handles;
    for (const Record& r : fetch.records)
        handles.push_back(r.server);
    return handles;
}

Com_Ptr<IEnumOPCItemAttributes> ItemsOf(const ClientGroup& group)
{
    Com_Ptr<IEnumOPCItemAttributes> enumerator;
    EXPECT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                            reinterpret_cast<IUnknown**>(enumerator.Out())),
              S_OK);
    return enumerator;
}

TEST_F(Enumerators, itemRecordsCarryTheItemsAndTheirTags)
{
    ClientGroup group = MakeGroup(u"Items");
    // An enumerator over a group without items is made normally and answers S_FALSE at the first
    // Next.
    Com_Ptr<IEnumOPCItemAttributes> empty = ItemsOf(group);
    Fetch none = NextItems(empty.Get(), 5);
    EXPECT_EQ(none.hr, S_FALSE);
    EXPECT_TRUE(none.records.empty());
    EXPECT_TRUE(none.arrayGiven);

    const OPCHANDLE a = AddItem(group, u"A", TRUE, 11, VT_EMPTY);
    const OPCHANDLE b = AddItem(group, u"B", FALSE, 12, VT_R4);
    const OPCHANDLE c = AddItem(group, u"C", TRUE, 13, VT_BSTR);
    Com_Ptr<IEnumOPCItemAttributes> items = ItemsOf(group);
    Fetch all = NextItems(items.Get(), 5);
    EXPECT_EQ(all.hr, S_FALSE);
    // The rights are the bits of the tag: 3 for read and write, 1 for read, 2 for write. B is
    // inactive and listed all the same, and its requested VT_R4 stands beside the canonical VT_R8.
    const std::vector<Record> expected = {
        {"Enum.A", TRUE, 11, a, 3, VT_I2, VT_I2, OPC_NOENUM, {}, true},
        {"Enum.B", FALSE, 12, b, 1, VT_R4, VT_R8, OPC_ANALOG, {0.0, 100.0}, true},
        {"Enum.C", TRUE, 13, c, 2, VT_BSTR, VT_I4, OPC_NOENUM, {}, true},
    };
    EXPECT_EQ(all.records, expected);
    Fetch past = NextItems(items.Get(), 1);
    EXPECT_EQ(past.hr, S_FALSE);
    EXPECT_TRUE(past.records.empty());
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(Handles(NextItems(items.Get(), 1)), std::vector<OPCHANDLE>{a});
    EXPECT_EQ(NextItems(items.Get(), 0).hr, S_OK);
    // Two items remain after the first, so asking for exactly two answers S_OK; S_FALSE would mean
    // that fewer were left.
    EXPECT_EQ(NextItems(items.Get(), 2).hr, S_OK);

    // An item whose tag went stays listed, without rights.
    {
        KOC_DataTreeGuard guard;
        // The tag leaves its group before it is deleted, so that deleting iEnum in TearDown does
        // not reach it a second time. iC must not be used after this.
        ASSERT_TRUE(iEnum->Remove(iC));
        delete iC;
    }
    EXPECT_EQ(items->Reset(), S_OK);
    Fetch detached = NextItems(items.Get(), 3);
    ASSERT_EQ(detached.records.size(), 3u);
    EXPECT_EQ(detached.records[2].server, c);
    EXPECT_EQ(detached.records[2].rights, 0u);
}

TEST_F(Enumerators, theItemCursorIsAHandleThatSkipsClonesAndOutlivesItsItem)
{
    ClientGroup group = MakeGroup(u"Items");
    const OPCHANDLE a = AddItem(group, u"A", TRUE, 1, VT_EMPTY);
    const OPCHANDLE b = AddItem(group, u"B", TRUE, 2, VT_EMPTY);
    const OPCHANDLE c = AddItem(group, u"C", TRUE, 3, VT_EMPTY);
    Com_Ptr<IEnumOPCItemAttributes> items = ItemsOf(group);
    EXPECT_EQ(items->Skip(5), S_FALSE);
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(0), S_OK);
    // Taking the first item leaves the cursor at the second, which the clone and the removal below
    // start from.
    EXPECT_EQ(Handles(NextItems(items.Get(), 1)), std::vector<OPCHANDLE>{a});

    Com_Ptr<IEnumOPCItemAttributes> clone;
    ASSERT_EQ(items->Clone(clone.Out()), S_OK);
    // Unlike the clone of a group enumerator, this one continues at the cursor, so it gives b and
    // c and leaves the original where it was.
    EXPECT_EQ(Handles(NextItems(clone.Get(), 5)), (std::vector<OPCHANDLE>{b, c}));
    // The cursor's item goes: the next larger handle comes.
    RemoveItem(group, b);
    EXPECT_EQ(Handles(NextItems(items.Get(), 5)), std::vector<OPCHANDLE>{c});
    EXPECT_EQ(clone->Reset(), S_OK);
    // With b removed, skipping a puts the cursor at c. Once c goes too, no larger handle is left
    // and Next answers S_FALSE.
    EXPECT_EQ(clone->Skip(1), S_OK);
    RemoveItem(group, c);
    EXPECT_EQ(NextItems(clone.Get(), 1).hr, S_FALSE);

    EXPECT_EQ(items->Next(1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(items->Clone(nullptr), E_INVALIDARG);
}

TEST_F(Enumerators, anItemEnumeratorFailsOnceItsGroupIsRemovedAndKeepsItAlive)
{
    const uint32_t live = OPCGroupBase::LiveCount();
    ClientGroup group = MakeGroup(u"Items");
    AddItem(group, u"A", TRUE, 1, VT_EMPTY);
    Com_Ptr<IEnumOPCItemAttributes> items = ItemsOf(group);
    EXPECT_EQ(iServer->RemoveGroup(group.handle, FALSE), OPC_S_INUSE);
    // The server has removed the group and the client drops it here, so the enumerator alone keeps
    // it alive, one above the starting count.
    group = ClientGroup();
    EXPECT_EQ(OPCGroupBase::LiveCount(), live + 1);
    // A removed group is an error and not an empty list: Next, Skip, Reset and Clone each answer
    // E_FAIL although the group object still exists.
    EXPECT_EQ(NextItems(items.Get(), 1).hr, E_FAIL);
    EXPECT_EQ(items->Skip(1), E_FAIL);
    EXPECT_EQ(items->Reset(), E_FAIL);
    Com_Ptr<IEnumOPCItemAttributes> clone;
    EXPECT_EQ(items->Clone(clone.Out()), E_FAIL);
    EXPECT_FALSE(clone);
    items.Reset();
    // The last reference went with the enumerator, but the group may end a little later on another
    // thread, so the count is waited for and not read at once.
    EXPECT_TRUE(LiveGroupsBecome(live)) << OPCGroupBase::LiveCount();
}

TEST_F(Enumerators, itemsComeInAscendingHandlesWhileAnotherThreadAddsAndRemoves)
{
    ClientGroup group = MakeGroup(u"Items");
    AddItem(group, u"A", TRUE, 1, VT_EMPTY);
    Com_Ptr<IEnumOPCItemAttributes> items = ItemsOf(group);
    std::atomic<bool> stop{false};
    // The thread uses `group` and `stop` by reference, so it has to be joined before they go out
    // of scope.
    std::thread churn([&] {
        while (!stop.load()) {
            const OPCHANDLE handle = AddItem(group, u"B", TRUE, 2, VT_EMPTY);
            RemoveItem(group, handle);
        }
    });
    for (int round = 0; round < 300; ++round) {
        EXPECT_EQ(items->Reset(), S_OK);
        // Item A is never removed, so there is at least one handle in every round. The churn holds
        // at most one B at a time, so asking for three leaves room for both.
        std::vector<OPCHANDLE> handles = Handles(NextItems(items.Get(), 3));
        ASSERT_FALSE(handles.empty());
        // The comparison is strict, so an item listed twice would fail as well as one out of
        // order.
        for (size_t i = 1; i < handles.size(); ++i)
            EXPECT_LT(handles[i - 1], handles[i]);
        // The result is not checked; the call is here so that Skip also runs while the items
        // change.
        items->Skip(1);
    }
    // The flag is set before the join, since the thread would otherwise loop on and the join would
    // never return.
    stop.store(true);
    churn.join();
}

} // namespace
