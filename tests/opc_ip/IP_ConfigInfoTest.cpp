// Configuration rules: slots, default addresses and their texts.
#include "IP_ConfigInfo.h"

#include <gtest/gtest.h>

namespace {

// Pins down the rules for building a station configuration: which slots and node ids are valid,
// which default addresses follow from an id, what can be inserted under a parent and what the
// factory then creates. The range and address tests pass plain numbers; the ConfigRules tests work
// on the process's one tree. They place stations and modules through the KOB builders to use up
// ids, slots or names, then compare what IP_ConfigInfo answers. Because that tree is shared, the
// fixture holds a guard on it and closes it at both ends of a test.
TEST(IP_ConfigInfo, slotsOfARackAreOneToTwentyOne)
{
    EXPECT_FALSE(IP_ConfigInfo::IsSlotNoValid(0));
    EXPECT_TRUE(IP_ConfigInfo::IsSlotNoValid(1));
    EXPECT_TRUE(IP_ConfigInfo::IsSlotNoValid(21));
    EXPECT_FALSE(IP_ConfigInfo::IsSlotNoValid(22));
}

TEST(IP_ConfigInfo, defaultAddressesFollowTheNodeIdAndShowDotted)
{
    struct Row {
        uint32_t nodeId;
        const char* ip1;
        const char* ip2;
    };
    const Row rows[] = {
        {0, "192.168.0.1", "192.168.0.2"},
        {1, "192.168.0.3", "192.168.0.4"},
        {107, "192.168.0.215", "192.168.0.216"},
        {127, "192.168.0.255", "192.168.1.0"}, // the second carries into the third byte
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp1(row.nodeId)).toStdString(),
                  row.ip1);
        EXPECT_EQ(IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp2(row.nodeId)).toStdString(),
                  row.ip2);
    }
    // Network byte order: the first byte in memory is the first number.
    const uint32_t ip = IP_ConfigInfo::DefaultNetIp1(1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[0], 192);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[3], 3);
}

} // namespace

// ---------------------------------------------------------------------------
// The rules against the process's tree: node-id walks, what may be inserted
// where, and the factory.

#include "Brand_Kit.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "IP_OpcInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Quern4Info.h"
#include "TXT_Catalogue.h"
#include "../support/FileTestSupport.h"

#include "DTS_Filter.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

Strings ToStrings(const QStringList& list)
{
    Strings strings;
    for (const QString& text : list) {
        strings.push_back(text.toStdString());
    }
    return strings;
}

// The process's tree, empty before and after each test, held locked.
class ConfigRules : public testing::Test
{
protected:
    // GoogleTest calls this after the fixture's members are constructed, and TearDown before they
    // are destroyed, so both closes run while iGuard exists. Closing here too drops whatever an
    // earlier test left in the tree.
    void SetUp() override { KOB_BuildStrategy::Close(); }
    void TearDown() override { KOB_BuildStrategy::Close(); }

    DTS_Root* Root() const { return gConfigManagerTask.Root(); }

    // A station of `kind` under `nodeId`, named after the id.
    DTS_Resource* Station(uint32_t nodeId, uint32_t kind, const char* name = nullptr)
    {
        const TOM_String text = name != nullptr ? TOM_String(name) : "S" + TOM_String(nodeId);
        DTS_Resource* resource_p = KOB_Subscriber::CreateSubscriber(
            Root(), text, nodeId, kind, Txt::Empty, Txt::Empty, Txt::Empty, 0);
        EXPECT_NE(resource_p, nullptr) << nodeId;
        return resource_p;
    }

    // A module of `type` in `slot` of the rack.
    DTS_Quern4Module* Module(DTS_Resource* rack_p, uint32_t slot, const char* type = "70510")
    {
        KOB_Quern4 builder;
        // The module goes under the rack's link, not under the station node, and the slot is used
        // as given, without the search for a free one that CreateDTSObject makes.
        return builder.AddQuern4Module(rack_p->Link(), slot, type, Txt::Empty, Txt::Empty);
    }

    // The first tag of the module that the browser sees.
    static DTS_Tag* FirstNamedTag(const DTS_Quern4Module* module_p)
    {
        // Takes the first child, in the container's order, that is both visible and a tag. The
        // result is null when there is none, so callers assert it before use.
        for (const auto& [index, node_p] : module_p->Children()) {
            if (node_p->IsVisibleByBrowser() && node_p->Tag() != nullptr) {
                return node_p->Tag();
            }
        }
        return nullptr;
    }

    struct Offer {
        Strings types;
        Strings descriptions;
        std::string caption;
    };
    // What Insertables offers below `parent_p`, the caption starting as "-".
    static Offer Offered(DTS_TagBase* parent_p)
    {
        QStringList types;
        QStringList descriptions;
        // The dash marks an untouched caption: if it is still there after the call, Insertables
        // had nothing to offer for this kind of parent. Entry n of one list describes entry n of
        // the other, hence the size check below.
        TOM_String caption("-");
        IP_ConfigInfo::Insertables(parent_p, types, descriptions, caption);
        EXPECT_EQ(types.size(), descriptions.size());
        return {ToStrings(types), ToStrings(descriptions), caption.toStdString()};
    }

    // Every id a walk hands out from `start`.
    static std::vector<uint32_t> Walk(bool (*next)(uint32_t&, uint32_t&), uint32_t start = 0)
    {
        std::vector<uint32_t> ids;
        uint32_t iterator = start;
        uint32_t id = 0;
        // The walk moves the iterator through the reference and returns false at its end. The
        // limit of 200 lies above the 113 ids of the largest range (0 to 106 and 121 to 126), so
        // an endless walk shows up as a wrong list instead of a hang.
        while (next(iterator, id) && ids.size() < 200) {
            ids.push_back(id);
        }
        return ids;
    }

    // Both ends are included: Range(1, 3) gives 1, 2, 3. The tests erase taken ids by position, so
    // in a range starting at 1, begin() + 1 is the id 2.
    static std::vector<uint32_t> Range(uint32_t first, uint32_t last)
    {
        std::vector<uint32_t> ids;
        for (uint32_t id = first; id <= last; ++id) {
            ids.push_back(id);
        }
        return ids;
    }

    // The order of these members matters. The guard is constructed first and destroyed last, so it
    // outlives the other two. iSink holds the address of iLog, so it comes after iLog and is
    // destroyed before it.
    KOC_DataTreeGuard iGuard;
    KO_LogMemorySink iLog;
    FileTest::ScopedSink iSink{&iLog};
};

TEST(IP_ConfigInfo, nodeIdRangesHoldAtTheirBounds)
{
    struct Row {
        uint32_t id;
        bool buscom;
        bool opcServer;
        bool quern4;
    };
    // The rows sit at the edges of the ranges: Buscom has 1 to 99, OPC servers 107 to 120, and
    // Quern4 racks 0 to 106 and 121 to 126. The largest 32-bit value would catch a check that adds
    // to the id before comparing, since it wraps to 0.
    const Row rows[] = {
        {0, false, false, true},    {1, true, false, true},    {99, true, false, true},
        {100, false, false, true},  {106, false, false, true}, {107, false, true, false},
        {120, false, true, false},  {121, false, false, true}, {126, false, false, true},
        {127, false, false, false}, {0xFFFFFFFFu, false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IP_ConfigInfo::IsIndexValidForBuscom(row.id), row.buscom) << row.id;
        EXPECT_EQ(IP_ConfigInfo::IsIndexValidForOPCServer(row.id), row.opcServer) << row.id;
        EXPECT_EQ(IP_ConfigInfo::IsIndexValidForQuern4(row.id), row.quern4) << row.id;
    }
}

TEST_F(ConfigRules, eachWalkHandsOutEveryFreeIdOfItsRangeOnceAscending)
{
    EXPECT_EQ(IP_ConfigInfo::GetIterator(), 0u);
    // Takes one id out of each range, and 122 as well through a passive node, so each walk has a
    // gap to skip. The rack on id 0 is why the expected rack list further down starts at 1.
    Station(2, KOB_Builder::kFileTypeBuscom);
    Station(108, KOB_Builder::kFileTypeOpcServer);
    Station(0, KOB_Builder::kFileTypeQuern4);
    Station(122, KOB_Builder::kFileTypePassiveNode);

    std::vector<uint32_t> buscom = Range(1, 99);
    buscom.erase(buscom.begin() + 1); // 2
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeBuscomNodeId), buscom);

    std::vector<uint32_t> opc = Range(107, 120);
    opc.erase(opc.begin() + 1); // 108
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeOPCServerNodeId), opc);

    // Node ids are one space: the Buscom station's 2 is taken for racks too.
    std::vector<uint32_t> quern4 = Range(1, 106);
    quern4.erase(quern4.begin() + 1); // 2
    for (uint32_t id : {121u, 123u, 124u, 125u, 126u}) {
        quern4.push_back(id);
    }
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeQuern4NodeId), quern4);
    // Started inside the range, a walk goes on from there; inside the gap
    // of the OPC servers it jumps over it.
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeQuern4NodeId, 105),
              (std::vector<uint32_t>{105, 106, 121, 123, 124, 125, 126}));
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeQuern4NodeId, 110),
              (std::vector<uint32_t>{121, 123, 124, 125, 126}));
    EXPECT_EQ(Walk(&IP_ConfigInfo::GetNextFreeOPCServerNodeId, 119),
              (std::vector<uint32_t>{119, 120}));
    // 100 is one above the last Buscom id, so the walk ends at its first call; it does not start
    // over at 1.
    EXPECT_TRUE(Walk(&IP_ConfigInfo::GetNextFreeBuscomNodeId, 100).empty());
}

TEST_F(ConfigRules, theSlotWalkSkipsTheModulesOfTheRack)
{
    DTS_Resource* rack_p = Station(5, KOB_Builder::kFileTypeQuern4);
    // Uses both ends and one slot in between, so the walk has to skip at its start, in the middle
    // and at its end. Of the 21 slots, 2 and 4 to 20 remain.
    Module(rack_p, 1);
    Module(rack_p, 3);
    Module(rack_p, 21);
    std::vector<uint32_t> freeSlots;
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    uint32_t slot = 0;
    while (IP_ConfigInfo::GetNextFreeSlotNo(iterator, rack_p, slot)) {
        freeSlots.push_back(slot);
    }
    std::vector<uint32_t> expected = Range(2, 20);
    expected.erase(expected.begin() + 1); // 3
    EXPECT_EQ(freeSlots, expected);
}

TEST_F(ConfigRules, insertablesFollowTheClassOfTheParent)
{
    const Strings stations = {"Buscom Resource", "OPC Server", "Quern4 Rack", "Passive Node"};
    const Strings stationHints = {"Q61a/71a with M4002/M4001 COM-Module.",
                                  "NT-PC with KOVA OPC-Server running.",
                                  "Quern4 Rack with 70913 COM-Module.", "e.g. RV3300, Tesk"};
    {
        SCOPED_TRACE("an empty text configuration");
        ASSERT_EQ(Root()->ElementType(), 0x01001019u);
        const Offer offer = Offered(Root());
        EXPECT_EQ(offer.caption, "Subscribers:");
        EXPECT_EQ(offer.types, stations);
        EXPECT_EQ(offer.descriptions, stationHints);
    }
    {
        SCOPED_TRACE("the lists are appended to");
        QStringList types{"x"};
        QStringList descriptions{"y"};
        TOM_String caption;
        IP_ConfigInfo::Insertables(Root(), types, descriptions, caption);
        EXPECT_EQ(types.size(), 5);
        EXPECT_EQ(types.front(), QString("x"));
        EXPECT_EQ(descriptions.front(), QString("y"));
    }
    {
        SCOPED_TRACE("node ids 0-106 and 121-125 used");
        // Passive nodes serve as fillers. They use up 1 to 99, so the Buscom kind drops out, while
        // 126 still keeps racks and passive nodes on offer until it is taken too. OPC servers have
        // 107 to 120 to themselves and stay.
        for (uint32_t id = 0; id <= 106; ++id) {
            Station(id, KOB_Builder::kFileTypePassiveNode);
        }
        for (uint32_t id = 121; id <= 125; ++id) {
            Station(id, KOB_Builder::kFileTypePassiveNode);
        }
        EXPECT_EQ(Offered(Root()).types,
                  (Strings{"OPC Server", "Quern4 Rack", "Passive Node"}));
        Station(126, KOB_Builder::kFileTypePassiveNode);
        EXPECT_EQ(Offered(Root()).types, (Strings{"OPC Server"}));
    }
    {
        SCOPED_TRACE("the root of an all-in-one file");
        // Changes nothing but the element type, which shows that the offer for a root depends on
        // it. The old value is put back below, so the fixture closes the tree with the root type
        // it began with.
        Root()->SetElementType(0x20001008);
        const Offer offer = Offered(Root());
        EXPECT_EQ(offer.caption, "-");
        EXPECT_TRUE(offer.types.empty());
        Root()->SetElementType(0x01001019);
    }
}

TEST_F(ConfigRules, aRackOffersTheCatalogueWhileASlotIsFreeAndATagTheMissingProperties)
{
    DTS_Resource* rack_p = Station(5, KOB_Builder::kFileTypeQuern4);
    Strings catalogueTypes;
    Strings catalogueNames;
    unsigned short iterator = KOC_Quern4Info::GetModuleIterator();
    // Reads the expected lists from the catalogue, so the order has to match as well. The fixed
    // count below makes an empty catalogue fail instead of letting two empty lists compare equal.
    while (const KOC_Quern4Info::ModuleInfo* module_p = KOC_Quern4Info::GetNextModule(iterator)) {
        const char* type = module_p->type;
        const char* name = module_p->name;
        catalogueTypes.push_back(type);
        catalogueNames.push_back(name);
    }
    ASSERT_EQ(catalogueTypes.size(), 22u);
    // Leaves slot 21 as the single free one, which is enough for the full catalogue to be offered.
    // Once it is filled the lists are empty but the caption is still set, which tells a full rack
    // from a parent that takes nothing.
    for (uint32_t slot = 1; slot <= 20; ++slot) {
        Module(rack_p, slot);
    }
    Offer offer = Offered(rack_p);
    EXPECT_EQ(offer.caption, "Quern4 Modules:");
    EXPECT_EQ(offer.types, catalogueTypes);
    EXPECT_EQ(offer.descriptions, catalogueNames);
    EXPECT_EQ(offer.descriptions.front(), "4-fold Input Module 70510");

    DTS_Quern4Module* last_p = Module(rack_p, 21);
    offer = Offered(rack_p);
    EXPECT_EQ(offer.caption, "Quern4 Modules:");
    EXPECT_TRUE(offer.types.empty());

    // A named catalogue tag carries properties 1-6 and 101 already.
    DTS_Tag* tag_p = FirstNamedTag(last_p);
    ASSERT_NE(tag_p, nullptr);
    Strings expectedTypes;
    Strings expectedDescriptions;
    IP_OpcInfo::PropertyIterator entry;
    // Id 0 puts the iterator on the first row and NextProperty returns false after the last, so
    // the loop sees the table in order. Properties the tag already has are left out; the others
    // appear as a name and "id, description", for example "UNIT" with "100, EU Units".
    for (bool more = IP_OpcInfo::FindProperty(entry, 0); more; more = IP_OpcInfo::NextProperty(entry)) {
        const uint32_t id = IP_OpcInfo::PropertyId(entry);
        if ((id >= 1 && id <= 6) || id == 101) {
            continue;
        }
        expectedTypes.push_back(IP_OpcInfo::PropertyName(entry).toStdString());
        expectedDescriptions.push_back(std::to_string(id) + ", " +
                                       IP_OpcInfo::PropertyDescription(entry).toStdString());
    }
    offer = Offered(tag_p);
    EXPECT_EQ(offer.caption, "OPC Properties:");
    EXPECT_EQ(offer.types, expectedTypes);
    EXPECT_EQ(offer.descriptions, expectedDescriptions);
    EXPECT_EQ(offer.types.front(), "UNIT");
    EXPECT_EQ(offer.descriptions.front(), "100, EU Units");
}

TEST_F(ConfigRules, newStationsTakeTheLowestFreeIdAndAUniqueName)
{
    // The tree has no stations yet, so the two calls get the first two ids of the OPC range. The
    // name is the kind's text followed by the id: "OPC Server" and 107 give "OPC Server107".
    DTS_TagBase* first_p = IP_ConfigInfo::CreateDTSObject(Root(), "OPC Server");
    DTS_TagBase* second_p = IP_ConfigInfo::CreateDTSObject(Root(), "OPC Server");
    ASSERT_NE(first_p, nullptr);
    ASSERT_NE(second_p, nullptr);
    EXPECT_EQ(first_p->Name(), QString("OPC Server107"));
    EXPECT_EQ(first_p->Index(), 107u);
    EXPECT_EQ(second_p->Name(), QString("OPC Server108"));
    EXPECT_EQ(second_p->Index(), 108u);

    auto* resource_p = dynamic_cast<DTS_Resource*>(first_p);
    ASSERT_NE(resource_p, nullptr);
    EXPECT_TRUE(resource_p->IsVisibleByBrowser());
    EXPECT_EQ(resource_p->ElementType(), 0x401Cu);
    EXPECT_EQ(resource_p->HelpContext(), QString(IDS_HELP_CONTEXT_RESOURCE_OPC));
    EXPECT_EQ(resource_p->ResourceKind(), 5u);
    EXPECT_TRUE(resource_p->DescriptionFile().isEmpty());
    DTS_KKLink* link_p = resource_p->Link();
    ASSERT_NE(link_p, nullptr);
    EXPECT_EQ(link_p->Name(), QString("Link"));
    EXPECT_FALSE(link_p->IsVisibleByBrowser());
    EXPECT_EQ(link_p->LinkId(), 107u);
    EXPECT_EQ(link_p->Ip1(), IP_ConfigInfo::DefaultNetIp1(107));
    EXPECT_EQ(link_p->Ip2(), IP_ConfigInfo::DefaultNetIp2(107));
    EXPECT_EQ(link_p->Port1(), 6010);
    EXPECT_EQ(link_p->Port2(), 6010);
    EXPECT_EQ(link_p->Mode(), 1u);
    EXPECT_EQ(link_p->Tokengroup(), 1u);
    EXPECT_EQ(link_p->PossibleRole(), 14u);
    EXPECT_FALSE(link_p->IsQuern4Rack());
    EXPECT_EQ(Root()->FindLink(107), link_p);

    // The operator has named stations as the next one would be named.
    ASSERT_TRUE(Root()->Remove(second_p));
    // After Remove the test has to delete the node itself. UpdateMaps runs before new stations are
    // made, so that lookups through the root do not lead to the deleted one.
    delete second_p;
    Root()->UpdateMaps();
    Station(110, KOB_Builder::kFileTypeOpcServer, "OPC Server108");
    Station(111, KOB_Builder::kFileTypeOpcServer, "OPC Server108(2)");
    // Id and name are settled separately. Id 108 is free again, but stations 110 and 111 hold the
    // names "OPC Server108" and "OPC Server108(2)", so the name counts on to 3 while the id stays
    // 108.
    DTS_TagBase* third_p = IP_ConfigInfo::CreateDTSObject(Root(), "OPC Server");
    ASSERT_NE(third_p, nullptr);
    EXPECT_EQ(third_p->Index(), 108u);
    EXPECT_EQ(third_p->Name(), QString("OPC Server108(3)"));
}

TEST_F(ConfigRules, eachStationKindGetsTheSettingsOfItsKind)
{
    struct Row {
        const char* type;
        uint32_t nodeId;
        uint32_t elementType;
        const char* helpContext;
        uint32_t tokengroup;
        uint32_t role;
        bool rack;
    };
    // The order of the rows matters, because each station made stays in the tree. Buscom starts at
    // 1, OPC servers at 107, and the rack takes 0. The passive node draws from the rack's range,
    // finds 0 and 1 used and gets 2.
    const Row rows[] = {
        {"Buscom Resource", 1, 0x400201E, IDS_HELP_CONTEXT_RESOURCE_BUSCOM, 1, 14, false},
        {"OPC Server", 107, 0x401C, IDS_HELP_CONTEXT_RESOURCE_OPC, 1, 14, false},
        {"Quern4 Rack", 0, 0x200301D, IDS_HELP_CONTEXT_RESOURCE_QUERN4, 2, 0, true},
        {"Passive Node", 2, 0x400500E, "", 2, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto* resource_p = dynamic_cast<DTS_Resource*>(IP_ConfigInfo::CreateDTSObject(Root(), row.type));
        ASSERT_NE(resource_p, nullptr);
        EXPECT_EQ(resource_p->Index(), row.nodeId);
        EXPECT_EQ(resource_p->Name(), QString(row.type) + QString::number(row.nodeId));
        EXPECT_EQ(resource_p->ElementType(), row.elementType);
        EXPECT_EQ(resource_p->HelpContext(), QString(row.helpContext));
        ASSERT_NE(resource_p->Link(), nullptr);
        EXPECT_EQ(resource_p->Link()->Tokengroup(), row.tokengroup);
        EXPECT_EQ(resource_p->Link()->PossibleRole(), row.role);
        EXPECT_EQ(resource_p->Link()->IsQuern4Rack(), row.rack);
    }
    // Racks and passive nodes share a range: after 106 comes 121.
    for (uint32_t id = 3; id <= 106; ++id) {
        Station(id, KOB_Builder::kFileTypePassiveNode);
    }
    // Ids 0 to 2 come from the table and 3 to 106 from the loop, so nothing below the OPC servers'
    // 107 to 120 is left for a rack.
    DTS_TagBase* rack_p = IP_ConfigInfo::CreateDTSObject(Root(), "Quern4 Rack");
    ASSERT_NE(rack_p, nullptr);
    EXPECT_EQ(rack_p->Index(), 121u);
}

TEST_F(ConfigRules, aModuleTakesTheLowestFreeSlotAndAPropertyItsCatalogueName)
{
    auto* rack_p = dynamic_cast<DTS_Resource*>(IP_ConfigInfo::CreateDTSObject(Root(), "Quern4 Rack"));
    ASSERT_NE(rack_p, nullptr);
    ASSERT_EQ(rack_p->Index(), 0u);
    Module(rack_p, 1);
    Module(rack_p, 3);
    // No slot is passed: with 1 and 3 used, the factory picks 2. The name is the slot in two
    // digits, an underscore and the type. Although the rack is given as parent, the module ends up
    // below its link.
    auto* module_p = dynamic_cast<DTS_Quern4Module*>(IP_ConfigInfo::CreateDTSObject(rack_p, "70520"));
    ASSERT_NE(module_p, nullptr);
    EXPECT_EQ(module_p->Slot(), 2u);
    EXPECT_EQ(module_p->Name(), QString("02_70520"));
    EXPECT_EQ(module_p->ModuleType(), QString("70520"));
    EXPECT_EQ(module_p->Parent(), rack_p->Link());
    // Below a rack's link names put the slot first; a taken one gets a count.
    EXPECT_EQ(IP_ConfigInfo::GenerateName("70510", 4, rack_p->Link()), QString("04_70510"));
    // The module added to slot 1 above is already called "01_70510", so this one gets "(2)".
    // GenerateName makes a name even though the slot is in use.
    EXPECT_EQ(IP_ConfigInfo::GenerateName("70510", 1, rack_p->Link()), QString("01_70510(2)"));

    DTS_Tag* tag_p = FirstNamedTag(module_p);
    ASSERT_NE(tag_p, nullptr);
    DTS_TagBase* unit_p = IP_ConfigInfo::CreateDTSObject(tag_p, "UNIT");
    ASSERT_NE(unit_p, nullptr);
    // UNIT is property 100, so the node returned must be the very one the tag finds under that id,
    // not a detached copy.
    EXPECT_EQ(unit_p, tag_p->FindPropertyTag(100));
    EXPECT_EQ(unit_p->Name(), QString("UNIT"));
}

TEST_F(ConfigRules, nothingIsMadeWhereTheTextNamesNothingThatFits)
{
    DTS_Resource* rack_p = Station(5, KOB_Builder::kFileTypeQuern4);
    DTS_Quern4Module* module_p = Module(rack_p, 1);
    DTS_Tag* tag_p = FirstNamedTag(module_p);
    ASSERT_NE(tag_p, nullptr);
    // Uses up the remaining slots and, below, all 14 OPC ids, so that texts which are valid in
    // themselves are refused for want of room.
    for (uint32_t slot = 2; slot <= 21; ++slot) {
        Module(rack_p, slot);
    }
    for (uint32_t id = 107; id <= 120; ++id) {
        Station(id, KOB_Builder::kFileTypeOpcServer);
    }
    struct Row {
        DTS_TagBase* parent_p;
        const char* text;
    };
    const Row rows[] = {
        {Root(), ""},             {Root(), "Nothing"},    {Root(), "OPC Server"}, // no id free
        {Root(), "opc server"},   {rack_p, "70510"},      // no slot free
        {rack_p, "70999"},        {tag_p, "NOPROPERTY"},  {tag_p, "DESC"}, // has it already
        {tag_p, "70510"},         {Root(), "UNIT"},       {module_p, "OPC Server"},
    };
    // Comparing the nodes collected before and after shows that a refused call leaves no half-made
    // node in the tree; the null result alone would not tell.
    DTS_TagList before;
    Root()->Collect(before, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
    for (const Row& row : rows) {
        EXPECT_EQ(IP_ConfigInfo::CreateDTSObject(row.parent_p, row.text), nullptr) << row.text;
    }
    DTS_TagList after;
    Root()->Collect(after, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
    EXPECT_EQ(after, before);
}

} // namespace
