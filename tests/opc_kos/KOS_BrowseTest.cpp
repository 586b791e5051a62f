// Browsing the address space as a client does it, in-process and through
// the local-server transport: moving the browse position, listing branches,
// leaves and item ids with filters, and building item ids, over a tree of
// the test with invisible groups between visible ones, tags of every access
// right, a scaled tag, names holding '#' and '[', and names that differ
// only in letter case.
#include "KOS_Server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_MainTask.h"
#include "KOS_TestClient.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"

namespace {

using Texts = std::vector<std::string>;

constexpr uint32_t kRead = DTS_Tag::RIGHTS_READ;
constexpr uint32_t kWrite = DTS_Tag::RIGHTS_WRITE;
// A rights filter accepts a tag that shares a bit with it: filtering by kWrite also lists the
// read/write tags, as theFiltersSelectByNameRightsAndType expects.
constexpr uint32_t kReadWrite = kRead | kWrite;

// A null pointer reads as "(null)", so a string the server did not give cannot pass for the empty
// item id of the root.
std::string Text(LPCOLESTR text)
{
    return text == nullptr ? "(null)" : QString::fromUtf16(text).toStdString();
}

// Every text an enumerator still gives, in batches of `batch`.
Texts Drain(IEnumString* enumerator, ULONG batch = 4)
{
    // Reading starts where the enumerator stands and leaves it at its end, so a second Drain gives
    // nothing until a Reset.
    Texts texts;
    std::vector<LPOLESTR> cells(batch);
    for (;;) {
        ULONG fetched = 0;
        // S_OK means the batch was filled and more may follow. Seven texts in batches of 4 take
        // two calls: 4 with S_OK, then 3 with S_FALSE, which ends the loop.
        const HRESULT hr = enumerator->Next(batch, cells.data(), &fetched);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
        for (ULONG i = 0; i < fetched; ++i) {
            texts.push_back(Text(cells[i]));
            // The strings belong to the caller once Next has handed them out, so each is freed
            // after it is copied.
            CoTaskMemFree(cells[i]);
        }
        if (hr != S_OK)
            return texts;
    }
}

//   Root (invisible)
//   ├─ Plant
//   │   ├─ Line#A
//   │   │   ├─ Hidden (invisible)
//   │   │   │   ├─ Pump[1] ── Speed (read/write, I2)
//   │   │   │   └─ Flow (read, R8)
//   │   │   ├─ Valve (write, I2)
//   │   │   ├─ Scaled (read/write, I2 scaled to 0..100: VT_R8)
//   │   │   ├─ Mode (read, I4), MODE (read, I4)
//   │   │   └─ Ab? (read, I2), Gr? (group)
//   │   └─ Mix1, Mix2 (read, I2)
//   ├─ Mix# (group)
//   └─ Vault (invisible) ── Safe
class Browse : public testing::TestWithParam<KOS_Path>
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterServerOnce(), S_OK); }

    void SetUp() override
    {
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        Build();
        iClient = std::make_unique<KOS_Client>(GetParam());
        iServer = iClient->Connect();
        ASSERT_TRUE(iServer);
        ASSERT_EQ(iServer->QueryInterface(IID_IOPCBrowseServerAddressSpace, iBrowse.OutVoid()),
                  S_OK);
    }

    void TearDown() override
    {
        // The interface pointers are released before the client they came from, and the tree goes
        // last, when the fixture no longer holds a server that browses it.
        iBrowse.Reset();
        iServer.Reset();
        iClient.reset();
        Demolish();
    }

    // The listing tests compare whole lists, so they depend on the order in which nodes are added
    // here, which is also the order of their indexes within a parent. A node added to this tree
    // changes those lists and the count of 9 below the root.
    void Build()
    {
        // The tree is changed under this guard throughout the file. AddTag does not take it
        // itself, so its callers must hold it.
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        iPlant = DTS_TestTree::AddGroup(root, 61, "Plant", true);
        iLine = DTS_TestTree::AddGroup(iPlant, 1, "Line#A", true);
        DTS_TagGroup* hidden = DTS_TestTree::AddGroup(iLine, 1, "Hidden", false);
        iPump = DTS_TestTree::AddGroup(hidden, 1, "Pump[1]", true);
        AddTag(iPump, 1, "Speed", kReadWrite, VT_I2);
        AddTag(hidden, 2, "Flow", kRead, VT_R8);
        AddTag(iLine, 2, "Valve", kWrite, VT_I2);
        DTS_Tag* scaled = AddTag(iLine, 3, "Scaled", kReadWrite, VT_I2);
        Var bound;
        SetR8(bound, 100.0);
        // With property 102 at 100.0, 103 at 0.0 and a process range of 0 to 1000, a tag whose
        // value is VT_I2 reports VT_R8 as its canonical type. The check below makes sure of it,
        // because the rows that filter by type rely on the difference.
        EXPECT_TRUE(scaled->SetOwnProperty(102, &bound.v));
        SetR8(bound, 0.0);
        EXPECT_TRUE(scaled->SetOwnProperty(103, &bound.v));
        scaled->SetProcessLow(0.0);
        scaled->SetProcessHigh(1000.0);
        EXPECT_EQ(scaled->CanonicalDataType(), VT_R8);
        AddTag(iLine, 4, "Mode", kRead, VT_I4);
        // Lookups ignore letter case, so "mode" fits both this tag and the one before it. The
        // filter lists both, while GetItemID answers with Mode, the first.
        AddTag(iLine, 5, "MODE", kRead, VT_I4);
        AddTag(iLine, 6, "Ab?", kRead, VT_I2);
        DTS_TestTree::AddGroup(iLine, 7, "Gr?", true);
        AddTag(iPlant, 2, "Mix1", kRead, VT_I2);
        AddTag(iPlant, 3, "Mix2", kRead, VT_I2);
        // Read as a pattern, '#' stands for a digit, so "Mix#" fits Mix1 and Mix2 within Plant,
        // while it is also the full id of this group. The GetItemID test needs both readings.
        iMix = DTS_TestTree::AddGroup(root, 62, "Mix#", true);
        iVault = DTS_TestTree::AddGroup(root, 63, "Vault", false);
        DTS_TestTree::AddGroup(iVault, 1, "Safe", true);
    }

    // This runs in TearDown and also in the middle of the reload test. iLine and iPump lie below
    // iPlant and go with it, so they may be used again only after the next Build.
    void Demolish()
    {
        KOC_DataTreeGuard guard;
        // The loop goes over the addresses of the members, so that the null stored after the
        // delete reaches the members themselves.
        for (DTS_TagGroup** group : {&iPlant, &iMix, &iVault}) {
            // Null means not built or already demolished, so a repeated call does nothing.
            if (*group != nullptr) {
                // The group leaves the root before it is deleted, or the root would keep a pointer
                // to a destroyed node.
                gConfigManagerTask.Root()->Remove(*group);
                delete *group;
                *group = nullptr;
            }
        }
    }

    // `type` serves only to choose the value that is set: 1.5 for VT_R8, 4 for VT_I4, and the
    // VT_I2 value 2 for anything else. A new type in the tree needs a branch of its own here.
    static DTS_Tag* AddTag(DTS_TagGroup* parent, uint32_t index, const char* name,
                           uint32_t rights, VARTYPE type)
    {
        auto* tag = new DTS_Tag(parent, name, true);
        // The new tag is handed to its parent here. The tests do not delete it on their own; it
        // goes when the group above it is deleted.
        EXPECT_EQ(parent->Add(index, tag), DTS_TagGroup::TAG_ADD_OK);
        Var value;
        if (type == VT_R8)
            SetR8(value, 1.5);
        else if (type == VT_I4)
            SetI4(value, 4);
        else
            SetI2(value, 2);
        tag->SetValue(&value.v);
        tag->SetAccessRights(rights);
        return tag;
    }

    HRESULT Move(OPCBROWSEDIRECTION direction, const char16_t* name)
    {
        return iBrowse->ChangeBrowsePosition(direction, name);
    }

    // The item id of the browse position ("" at the root).
    std::string Position() { return ItemId(u""); }

    // GetItemID's text, or the result code when it fails.
    std::string ItemId(const char16_t* dataId)
    {
        // Starting from null makes the unconditional CoTaskMemFree below harmless when the call
        // fails without giving a string.
        LPOLESTR id = nullptr;
        const HRESULT hr = iBrowse->GetItemID(const_cast<LPOLESTR>(dataId), &id);
        // A failure becomes text such as "hr " and the decimal code, so a table row can compare an
        // id or a refusal with the same string comparison.
        std::string text = SUCCEEDED(hr) ? Text(id) : "hr " + std::to_string(hr);
        CoTaskMemFree(id);
        return text;
    }

    Com_Ptr<IEnumString> List(OPCBROWSETYPE type, const char16_t* criteria = u"",
                              VARTYPE dataType = VT_EMPTY, DWORD rights = 0)
    {
        Com_Ptr<IEnumString> enumerator;
        // S_OK is expected even when nothing matches; an empty result is an enumerator without
        // texts, not another result code.
        EXPECT_EQ(iBrowse->BrowseOPCItemIDs(type, criteria, dataType, rights, enumerator.Out()),
                  S_OK);
        return enumerator;
    }

    Texts ListTexts(OPCBROWSETYPE type, const char16_t* criteria = u"",
                    VARTYPE dataType = VT_EMPTY, DWORD rights = 0)
    {
        Com_Ptr<IEnumString> enumerator = List(type, criteria, dataType, rights);
        // "(none)" marks a missing enumerator, which an empty list would hide in the tests that
        // expect no texts.
        return enumerator ? Drain(enumerator.Get()) : Texts{"(none)"};
    }

    std::unique_ptr<KOS_Client> iClient;
    Com_Ptr<IOPCServer> iServer;
    Com_Ptr<IOPCBrowseServerAddressSpace> iBrowse;
    // These are plain pointers into the tree. Demolish deletes iPlant, iMix and iVault; the other
    // two are reached through iPlant.
    DTS_TagGroup* iPlant = nullptr;
    DTS_TagGroup* iLine = nullptr;
    DTS_TagGroup* iPump = nullptr;
    DTS_TagGroup* iMix = nullptr;
    DTS_TagGroup* iVault = nullptr;
};

// The rows form one walk: each starts at the position the row before it left. A refused move must
// leave the position alone, so its row repeats the position before it. Inserting or moving a row
// can change what the later ones expect.
TEST_P(Browse, thePositionMovesUpDownAndToAnItemIdAsTheTableSays)
{
    struct Step
    {
        OPCBROWSEDIRECTION direction;
        const char16_t* name;
        HRESULT hr;
        const char* position; // after the step
    };
    // The last three rows use values outside the three directions 1 to 3, just below, just above
    // and far beyond, from a position other than the root so that an unwanted move would show.
    const Step steps[] = {
        {OPC_BROWSE_UP, nullptr, E_FAIL, ""},                  // at the root
        {OPC_BROWSE_DOWN, u"plant", S_OK, "Plant"},            // other letter case
        {OPC_BROWSE_DOWN, u"Mix1", E_INVALIDARG, "Plant"},     // a tag
        {OPC_BROWSE_DOWN, u"Nothing", E_INVALIDARG, "Plant"},
        {OPC_BROWSE_DOWN, nullptr, E_INVALIDARG, "Plant"},
        {OPC_BROWSE_DOWN, u"LINE#A", S_OK, "Plant.Line#A"},    // '#' taken literally
        {OPC_BROWSE_DOWN, u"Hidden", E_INVALIDARG, "Plant.Line#A"}, // invisible
        {OPC_BROWSE_DOWN, u"pump[1]", S_OK, "Plant.Line#A.Pump[1]"}, // inside Hidden
        {OPC_BROWSE_UP, nullptr, S_OK, "Plant.Line#A"},        // over Hidden
        {OPC_BROWSE_DOWN, u"Gr\u0100", E_INVALIDARG, "Plant.Line#A"}, // no "Gr?"
        {OPC_BROWSE_DOWN, u"Gr?", S_OK, "Plant.Line#A.Gr?"},
        {OPC_BROWSE_TO, u"Plant.Line#A.Gr\u0100", E_INVALIDARG, "Plant.Line#A.Gr?"},
        {OPC_BROWSE_TO, u"Plant", S_OK, "Plant"},
        {OPC_BROWSE_TO, u"", S_OK, ""},
        {OPC_BROWSE_TO, u"Plant.Line#A.Pump[1]", S_OK, "Plant.Line#A.Pump[1]"},
        {OPC_BROWSE_TO, nullptr, S_OK, ""},
        {OPC_BROWSE_TO, u"Plant.Line#A.Valve", E_INVALIDARG, ""}, // a tag
        {OPC_BROWSE_TO, u"Plant.Nothing", E_INVALIDARG, ""},
        {OPC_BROWSE_TO, u"Safe", S_OK, "Safe"},                // below invisible Vault
        {OPC_BROWSE_UP, nullptr, S_OK, ""},                    // over Vault to the root
        {OPC_BROWSE_TO, u"Plant", S_OK, "Plant"},
        {static_cast<OPCBROWSEDIRECTION>(0), u"Line#A", E_INVALIDARG, "Plant"},
        {static_cast<OPCBROWSEDIRECTION>(4), u"Line#A", E_INVALIDARG, "Plant"},
        {static_cast<OPCBROWSEDIRECTION>(0xFFFFFFFF), u"", E_INVALIDARG, "Plant"},
    };
    int row = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(Move(step.direction, step.name), step.hr) << "row " << row;
        EXPECT_EQ(Position(), step.position) << "row " << row;
        ++row;
    }
}

TEST_P(Browse, eachServerHasItsOwnPosition)
{
    // Both server objects come from the same client, so the position has to belong to the server
    // object and not to the connection of the client.
    Com_Ptr<IOPCServer> other = iClient->Connect();
    Com_Ptr<IOPCBrowseServerAddressSpace> otherBrowse;
    ASSERT_EQ(other->QueryInterface(IID_IOPCBrowseServerAddressSpace, otherBrowse.OutVoid()),
              S_OK);
    EXPECT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A"), S_OK);
    LPOLESTR id = nullptr;
    EXPECT_EQ(otherBrowse->GetItemID(const_cast<LPOLESTR>(u""), &id), S_OK);
    EXPECT_EQ(Text(id), "");
    CoTaskMemFree(id);
    // Asking the second server must not disturb the first one either, so the first position is
    // read again at the end.
    EXPECT_EQ(Position(), "Plant.Line#A");
}

TEST_P(Browse, listsBranchesLeavesAndItemIdsBelowThePosition)
{
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A"), S_OK);
    // The flat list goes depth first: the contents of Hidden come before Valve because Hidden was
    // added first. Invisible groups leave no part in an id, so Flow is "Plant.Line#A.Flow". Speed
    // is here but not among the leaves below, since the visible Pump[1] lies between.
    EXPECT_EQ(ListTexts(OPC_FLAT),
              (Texts{"Plant.Line#A.Pump[1].Speed", "Plant.Line#A.Flow", "Plant.Line#A.Valve",
                     "Plant.Line#A.Scaled", "Plant.Line#A.Mode", "Plant.Line#A.MODE",
                     "Plant.Line#A.Ab?"}));
    // Flow lies in the invisible Hidden: a leaf of Line#A all the same.
    EXPECT_EQ(ListTexts(OPC_LEAF), (Texts{"Flow", "Valve", "Scaled", "Mode", "MODE", "Ab?"}));
    EXPECT_EQ(ListTexts(OPC_BRANCH), (Texts{"Pump[1]", "Gr?"}));
    EXPECT_EQ(ListTexts(OPC_LEAF, u"*"), ListTexts(OPC_LEAF, u""));
    EXPECT_EQ(ListTexts(OPC_FLAT, u"*"), ListTexts(OPC_FLAT, nullptr));

    ASSERT_EQ(Move(OPC_BROWSE_TO, u""), S_OK);
    // Vault is invisible, so its visible child Safe is listed in its place as a branch of the
    // root.
    EXPECT_EQ(ListTexts(OPC_BRANCH), (Texts{"Plant", "Mix#", "Safe"}));
    EXPECT_EQ(ListTexts(OPC_LEAF), Texts{});
    // The nine are the seven tags below Line#A, plus Mix1 and Mix2 in Plant. Mix# and Safe hold no
    // tags.
    EXPECT_EQ(ListTexts(OPC_FLAT).size(), 9u);
}

TEST_P(Browse, theFiltersSelectByNameRightsAndType)
{
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A"), S_OK);
    struct Row
    {
        OPCBROWSETYPE type;
        const char16_t* criteria;
        VARTYPE dataType;
        DWORD rights;
        Texts listed;
    };
    // Patterns are compared with the name of the node and not with its id: "S*" finds Speed
    // although its id begins with "Plant". In "[!a-m]*" the range also ignores letter case, so
    // Flow, Mode, MODE and Ab? drop out and Valve and Scaled remain.
    const Row rows[] = {
        {OPC_LEAF, u"mode", VT_EMPTY, 0, {"Mode", "MODE"}}, // letter case ignored
        {OPC_LEAF, u"?a*", VT_EMPTY, 0, {"Valve"}},
        {OPC_LEAF, u"[!a-m]*", VT_EMPTY, 0, {"Valve", "Scaled"}},
        {OPC_FLAT, u"S*", VT_EMPTY, 0, {"Plant.Line#A.Pump[1].Speed", "Plant.Line#A.Scaled"}},
        {OPC_FLAT, u"", VT_EMPTY, kWrite,
         {"Plant.Line#A.Pump[1].Speed", "Plant.Line#A.Valve", "Plant.Line#A.Scaled"}},
        {OPC_LEAF, u"", VT_EMPTY, kRead, {"Flow", "Scaled", "Mode", "MODE", "Ab?"}},
        {OPC_LEAF, u"", VT_R8, 0, {"Flow", "Scaled"}}, // Scaled is raw I2
        {OPC_LEAF, u"", VT_I2, 0, {"Valve", "Ab?"}},
        {OPC_LEAF, u"", VT_R8, kWrite, {"Scaled"}},
        {OPC_BRANCH, u"", VT_R8, kWrite, {"Pump[1]", "Gr?"}}, // groups skip both
        {OPC_LEAF, u"Nothing", VT_EMPTY, 0, {}},
        {OPC_LEAF, u"", VT_BSTR, 0, {}},
        {OPC_LEAF, u"[abc", VT_EMPTY, 0, {}}, // an unclosed set matches nothing
        // A character beyond Latin-1 is no "?" that matches any.
        {OPC_LEAF, u"Ab\u0100", VT_EMPTY, 0, {}},
        {OPC_BRANCH, u"Gr\u0100", VT_EMPTY, 0, {}},
    };
    int row = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(ListTexts(r.type, r.criteria, r.dataType, r.rights), r.listed) << "row " << row;
        ++row;
    }
    // A long pattern of stars costs no more than its length.
    std::u16string stars(20000, u'*');
    // No leaf ends in 'x', so the match must fail after trying the stars. A matcher that retried
    // every split between 20000 stars would not finish in useful time.
    EXPECT_EQ(ListTexts(OPC_LEAF, (stars + u"x").c_str()), Texts{});
    // The same stars with a fitting end still match: Valve, Mode and MODE are the leaves that end
    // in 'e'.
    EXPECT_EQ(ListTexts(OPC_LEAF, (stars + u"e").c_str()), (Texts{"Valve", "Mode", "MODE"}));
}

TEST_P(Browse, badArgumentsOfBrowseAreAnsweredAndChangeNothing)
{
    // The pointer starts as a value that is not null and is never dereferenced, so the first round
    // proves that the refused call itself writes null.
    IEnumString* enumerator = reinterpret_cast<IEnumString*>(1);
    // The valid browse types are 1 to 3; these values lie just below, just above and far outside.
    for (DWORD type : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(iBrowse->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type), u"", VT_EMPTY, 0,
                                            &enumerator),
                  E_INVALIDARG);
        EXPECT_EQ(enumerator, nullptr);
    }
    EXPECT_EQ(iBrowse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, nullptr), E_POINTER);
    EXPECT_EQ(iBrowse->GetItemID(const_cast<LPOLESTR>(u"Plant"), nullptr), E_POINTER);
    // Any rights and types are conditions, not errors.
    EXPECT_EQ(ListTexts(OPC_LEAF, u"", 0xFFFF, 0xFFFFFFFF), Texts{});
    EXPECT_EQ(Position(), "");
}

TEST_P(Browse, theListIsASnapshotMadeAtReset)
{
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A.Pump[1]"), S_OK);
    // The enumerator takes its texts now, before Torque exists, and keeps them until the Reset
    // below reads the group again.
    Com_Ptr<IEnumString> enumerator = List(OPC_LEAF);
    {
        KOC_DataTreeGuard guard;
        AddTag(iPump, 2, "Torque", kRead, VT_I2);
    }
    EXPECT_EQ(Drain(enumerator.Get()), Texts{"Speed"});
    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(Drain(enumerator.Get()), (Texts{"Speed", "Torque"}));
}

// A name is tried first as the exact name of a child, then as a pattern that must fit one child,
// then as a full id. As a pattern "pump[1]" would mean "pump1", so the exact name has to come
// first. "Mix#" fits two children and falls through to the full id.
TEST_P(Browse, getItemIdBuildsIdsFromNamesAtThePosition)
{
    const std::string refused = "hr " + std::to_string(E_INVALIDARG);
    struct Row
    {
        const char16_t* position; // browsed to first
        const char16_t* dataId;
        const char* answer;       // null: refused
    };
    const Row rows[] = {
        {u"", u"", ""},
        {u"", nullptr, ""},
        {u"Plant.Line#A", u"", "Plant.Line#A"},
        {u"Plant.Line#A", u"valve", "Plant.Line#A.Valve"},
        {u"Plant.Line#A", u"Flow", "Plant.Line#A.Flow"},          // through Hidden
        {u"Plant.Line#A", u"pump[1]", "Plant.Line#A.Pump[1]"},    // a name before a pattern
        {u"Plant.Line#A", u"Va*", "Plant.Line#A.Valve"},          // one child matches
        {u"Plant.Line#A", u"mode", "Plant.Line#A.Mode"},          // the first of that name
        {u"Plant.Line#A", u"Plant.Mix1", "Plant.Mix1"},           // a full id
        {u"Plant", u"Mix#", "Mix#"},     // matches Mix1 and Mix2: the full id
        {u"Plant", u"Mix?", nullptr},    // matches both, and is no id
        {u"Plant", u"Nothing", nullptr},
        {u"", u"Plant.Line#A.Ab?", "Plant.Line#A.Ab?"},
        {u"", u"Plant.Line#A.Ab\u0100", nullptr},                 // no "Ab?"
        {u"Plant.Line#A", u"Ab\u0100", nullptr},
    };
    int row = 0;
    for (const Row& r : rows) {
        // Each row sets its own position, so the rows are independent of each other, unlike the
        // steps of the position test.
        ASSERT_EQ(Move(OPC_BROWSE_TO, r.position), S_OK) << "row " << row;
        EXPECT_EQ(ItemId(r.dataId), r.answer != nullptr ? std::string(r.answer) : refused)
            << "row " << row;
        ++row;
    }
}

TEST_P(Browse, itemIdsBeyondLatin1NameNoOtherNodeInTheProperties)
{
    Com_Ptr<IOPCItemProperties> properties;
    ASSERT_EQ(iServer->QueryInterface(IID_IOPCItemProperties, properties.OutVoid()), S_OK);
    DWORD ids[] = {1};
    for (const char16_t* id : {u"Plant.Line#A.Ab?", u"Plant.Line#A.Ab\u0100"}) {
        // The last character tells the two ids apart: the one ending in '?' exists, the one ending
        // in U+0100 does not.
        const bool known = id[std::char_traits<char16_t>::length(id) - 1] == u'?';
        // Despite its name, this holds the result expected for the current id, which is S_OK for
        // the existing one.
        const HRESULT unknown = known ? S_OK : OPC_E_UNKNOWNITEMID;
        DWORD count = 0;
        DWORD* propertyIds = nullptr;
        LPOLESTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        EXPECT_EQ(properties->QueryAvailableProperties(const_cast<LPOLESTR>(id), &count,
                                                       &propertyIds, &descriptions, &types),
                  unknown);
        // The count starts at 0, so a refused call that gives no arrays leaves nothing to walk.
        // The strings are freed before the array that holds them.
        for (DWORD i = 0; i < count; ++i)
            CoTaskMemFree(descriptions[i]);
        CoTaskMemFree(propertyIds);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);

        VARIANT* values = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(properties->GetItemProperties(const_cast<LPOLESTR>(id), 1, ids, &values,
                                                &errors),
                  unknown);
        // The value may own memory of its own, so it is cleared before its array is freed.
        if (values != nullptr)
            VariantClear(&values[0]);
        CoTaskMemFree(values);
        CoTaskMemFree(errors);

        LPOLESTR* newIds = nullptr;
        // The array was freed just above. Without the null, a call that left the pointer alone
        // would lead to freeing it twice.
        errors = nullptr;
        EXPECT_EQ(properties->LookupItemIDs(const_cast<LPOLESTR>(id), 1, ids, &newIds, &errors),
                  unknown);
        if (newIds != nullptr)
            CoTaskMemFree(newIds[0]);
        CoTaskMemFree(newIds);
        CoTaskMemFree(errors);
    }
}

TEST_P(Browse, aClientThatBrowsedBeforeAReloadGetsSoundAnswersAfterIt)
{
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A.Pump[1]"), S_OK);
    Com_Ptr<IEnumString> leaves = List(OPC_LEAF);
    Com_Ptr<IEnumString> flat = List(OPC_FLAT);

    // A group taken out of the tree, not yet destroyed, is gone already.
    {
        KOC_DataTreeGuard guard;
        // Remove only unlinks Line#A. The position was in Pump[1] below it, and it falls back to
        // the root though both nodes still exist.
        ASSERT_TRUE(iPlant->Remove(iLine));
    }
    EXPECT_EQ(Position(), "");
    EXPECT_EQ(Move(OPC_BROWSE_UP, nullptr), E_FAIL);
    {
        KOC_DataTreeGuard guard;
        // Line#A returns to its old index 1. Demolish reaches it only through iPlant, so it has to
        // be back in the tree before that runs.
        ASSERT_EQ(iPlant->Add(1, iLine), DTS_TagGroup::TAG_ADD_OK);
    }
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Plant.Line#A.Pump[1]"), S_OK);

    // Closing and opening the configuration again destroys every node.
    Demolish();
    // The new nodes have the same names and indexes as the old ones, yet the old position must not
    // carry over to them: it is the root, and a move up fails.
    Build();
    EXPECT_EQ(Position(), "");
    EXPECT_EQ(Move(OPC_BROWSE_UP, nullptr), E_FAIL);
    // The texts made before stay; a Reset lists nothing, the group is gone.
    EXPECT_EQ(Drain(leaves.Get()), Texts{"Speed"});
    EXPECT_EQ(leaves->Reset(), S_OK);
    EXPECT_EQ(Drain(leaves.Get()), Texts{});
    Com_Ptr<IEnumString> copy;
    // The flat list has not been read yet, so the clone starts with its one text. Its own Reset
    // then finds the group gone, as it did for the first enumerator.
    ASSERT_EQ(flat->Clone(copy.Out()), S_OK);
    EXPECT_EQ(Drain(copy.Get()), Texts{"Plant.Line#A.Pump[1].Speed"});
    EXPECT_EQ(copy->Reset(), S_OK);
    EXPECT_EQ(Drain(copy.Get()), Texts{});
    // The new tree browses as the old one did.
    EXPECT_EQ(Move(OPC_BROWSE_DOWN, u"Plant"), S_OK);
    EXPECT_EQ(ListTexts(OPC_LEAF), (Texts{"Mix1", "Mix2"}));
}

// The whole suite runs once for each path, so an expectation added to a test must hold in-process
// and through the transport alike.
INSTANTIATE_TEST_SUITE_P(Paths, Browse, testing::Values(KOS_Path::InProcess, KOS_Path::Transport),
                         KOS_PathName);

} // namespace
