// Configuration rules: what may be inserted where and its factory, node-id
// and slot ranges with their free-number walks, default names, default
// addresses, address texts.
#include "IP_ConfigInfo.h"

#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "IP_OpcInfo.h"
#include "KOB_Properties.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Quern4Info.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <cstring>
#include <vector>

// Decides what an operator may insert below the root, a Quern4 rack or a tag, and creates it.
// Insertables offers the type texts, and CreateDTSObject takes one of them back, matching it first
// against the station table, then the module catalogue, then the OPC properties. Both rely on the
// same walks over free numbers, which compare node ids with the root's links and slots with the
// rack's modules. An offer reserves nothing, so creation searches again and can still come back
// null. The walks keep their position in the caller's iterator, and the rest derives default names
// and addresses from the number found.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kIpAssertError = 0x6666;
constexpr uint32_t kFirstSlot = 1;
constexpr uint32_t kLastSlot = 21;
constexpr uint32_t kDefaultNet = 0xC0A80000u; // 192.168.0.0
// Buscom ids overlap the Quern4 range, and one lookup by id serves both, so a link with id 5
// blocks 5 for either kind.
constexpr uint32_t kFirstBuscomId = 1;
constexpr uint32_t kLastBuscomId = 99;
constexpr uint32_t kFirstOpcServerId = 107;
constexpr uint32_t kLastOpcServerId = 120;
constexpr uint32_t kLastQuern4Id = 126;
// Bits 12-15 of the element type of a Quern4 rack resource (0x0200301D).
constexpr uint32_t kRackTypeNibble = 0x3;

// The station kinds an insert text creates, in the order they are offered.
struct StationType {
    // The texts are held by reference, so the strings a row is built from must outlive the table.
    const TOM_String& text;
    const TOM_String& description;
    uint32_t kind;
    // Takes any of the three node-id walks, which is why they share one signature.
    bool (*nextFree)(uint32_t& iterator, uint32_t& nodeId);
};

// Returns the table that Insertables and CreateDTSObject share, so an offered station text is
// found again on creation. It is built on the first call and lives until the process ends. Racks
// and passive nodes name the same walk and so compete for the same ids.
const StationType* StationTypes(size_t& count)
{
    static const StationType types[] = {
        {Txt::InsertBuscomResource, Txt::InsertBuscomResourceHint, KOB_Builder::kFileTypeBuscom,
         &IP_ConfigInfo::GetNextFreeBuscomNodeId},
        {Txt::InsertOpcServer, Txt::InsertOpcServerHint, KOB_Builder::kFileTypeOpcServer,
         &IP_ConfigInfo::GetNextFreeOPCServerNodeId},
        {Txt::InsertQuern4Rack, Txt::InsertQuern4RackHint, KOB_Builder::kFileTypeQuern4,
         &IP_ConfigInfo::GetNextFreeQuern4NodeId},
        {Txt::InsertPassiveNode, Txt::InsertPassiveNodeHint, KOB_Builder::kFileTypePassiveNode,
         &IP_ConfigInfo::GetNextFreeQuern4NodeId},
    };
    count = sizeof types / sizeof types[0];
    return types;
}

// Shifts the top byte down to compare it with the kClass constants: 0x0200301D gives 0x02, a rack.
uint32_t ClassOf(const DTS_TagBase* node_p)
{
    return node_p->ElementType() >> 24;
}

// Whether the process's root has a link of that id.
bool IsNodeIdTaken(uint32_t nodeId)
{
    const DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kIpAssertError);
    return root_p->FindLink(nodeId) != nullptr;
}

// The walk of a node-id range: hands out the id at the iterator when it is
// free, the iterator moving past it; an iterator in the gap of the Quern4
// range jumps over it.
bool NextFreeId(uint32_t& iterator, uint32_t& nodeId, uint32_t last, bool skipOpcServers)
{
    // When the range is used up, the iterator stands past `last` and nodeId is left untouched, so
    // further calls with that iterator also return false.
    while (iterator <= last) {
        // With 106 taken, a Quern4 walk standing at 106 steps to 107, jumps to 121 and tests that
        // id next.
        if (skipOpcServers && iterator >= kFirstOpcServerId && iterator <= kLastOpcServerId) {
            iterator = kLastOpcServerId + 1;
            continue;
        }
        // The iterator moves on before the test, so neither a taken id nor one just handed out is
        // looked at twice.
        const uint32_t id = iterator++;
        if (!IsNodeIdTaken(id)) {
            nodeId = id;
            return true;
        }
    }
    return false;
}

// Probes with an iterator of its own and drops the id found; the answer holds just as long as the
// tree does not change.
bool HasFreeId(bool (*nextFree)(uint32_t&, uint32_t&))
{
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    uint32_t id = 0;
    return nextFree(iterator, id);
}

// A station below the root.
DTS_TagBase* CreateStation(DTS_TagBase* parent_p, const StationType& type)
{
    auto* root_p = dynamic_cast<DTS_Root*>(parent_p);
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    uint32_t nodeId = 0;
    // The cast rejects a station text used below a parent that is not the root, before an id is
    // searched.
    if (root_p == nullptr || !type.nextFree(iterator, nodeId)) {
        return nullptr;
    }
    const TOM_String name = IP_ConfigInfo::GenerateName(type.text, nodeId, root_p);
    return KOB_Subscriber::CreateSubscriber(root_p, name, nodeId, type.kind, Txt::Empty,
                                            Txt::Empty, Txt::Empty, 0);
}

// A module of the catalogue type `type` in the lowest free slot of a rack.
DTS_TagBase* CreateModule(DTS_TagBase* parent_p, const TOM_String& type)
{
    // Only a rack takes modules: the other stations are resources with a
    // link as well.
    auto* rack_p = ClassOf(parent_p) == IP_ConfigInfo::kClassQuern4Rack
                       ? dynamic_cast<DTS_Resource*>(parent_p)
                       : nullptr;
    DTS_KKLink* link_p = rack_p != nullptr ? rack_p->Link() : nullptr;
    if (link_p == nullptr) {
        return nullptr;
    }
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    uint32_t slot = 0;
    if (!IP_ConfigInfo::GetNextFreeSlotNo(iterator, rack_p, slot)) {
        return nullptr;
    }
    // The name is made unique among the children of the link, where the module is added, not among
    // those of the rack itself.
    const TOM_String name = IP_ConfigInfo::GenerateName(type, slot, link_p);
    KOB_Quern4 builder;
    return builder.AddQuern4Module(link_p, slot, type, Txt::Empty, name);
}

// The OPC item property `type` names, new below a tag.
DTS_TagBase* CreateProperty(DTS_TagBase* parent_p, const TOM_String& type)
{
    // This is the last resort of CreateDTSObject, so a text that names nothing known also arrives
    // here and ends as property id 0.
    DTS_Tag* tag_p = parent_p->Tag();
    const uint32_t propertyId = IP_OpcInfo::PropertyIdFromText(type);
    // A property the tag has already is not offered; taking it again would
    // reset its value.
    if (tag_p == nullptr || propertyId == 0 || tag_p->FindPropertyTag(propertyId) != nullptr) {
        return nullptr;
    }
    // The property starts with an empty variant, that is, without a value.
    VARIANT empty;
    VariantInit(&empty);
    if (!KOB_Properties::AddProperty(tag_p, propertyId, empty, Txt::Empty, true)) {
        return nullptr;
    }
    // AddProperty reports just success or failure, so the new node is fetched by its id.
    return tag_p->FindPropertyTag(propertyId);
}

// Network byte order is the order of the bytes in memory, most significant
// first, whatever the host's order.
uint32_t HostToNet(uint32_t host)
{
    // Taking the bytes out by shifts makes the result independent of the host: 0xC0A80001 is
    // stored as C0 A8 00 01, which a little-endian host reads as 0x0100A8C0.
    const uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                              static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    uint32_t net = 0;
    std::memcpy(&net, bytes, sizeof net);
    return net;
}

uint32_t NetToHost(uint32_t net)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &net, sizeof bytes);
    // The bytes are widened before the shift because a byte promotes to signed int, and 0xC0
    // shifted left by 24 does not fit in one.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

} // namespace

void IP_ConfigInfo::Insertables(DTS_TagBase* parent_p, QStringList& types,
                                QStringList& descriptions, TOM_String& caption)
{
    KO_ASSERT_AS(parent_p, "parent_p", kIpAssertError);
    // Held until the function returns, so the free-number checks and the lists come from one state
    // of the tree.
    KOC_DataTreeGuard guard;
    switch (ClassOf(parent_p)) {
    case kClassRoot: {
        caption = Txt::InsertSubscribers;
        size_t count = 0;
        const StationType* stations = StationTypes(count);
        for (size_t i = 0; i < count; ++i) {
            // A station kind whose range is full is left out of the offer.
            if (HasFreeId(stations[i].nextFree)) {
                types.append(stations[i].text);
                descriptions.append(stations[i].description);
            }
        }
        break;
    }
    case kClassQuern4Rack: {
        caption = Txt::InsertQuern4Modules;
        uint32_t iterator = GetIterator();
        uint32_t slot = 0;
        // The group is tested first because GetNextFreeSlotNo asserts it. A full rack leaves with
        // the caption set but no types.
        if (parent_p->TagGroup() == nullptr || !GetNextFreeSlotNo(iterator, parent_p, slot)) {
            break;
        }
        unsigned short moduleIterator = KOC_Quern4Info::GetModuleIterator();
        while (const KOC_Quern4Info::ModuleInfo* module_p =
                   KOC_Quern4Info::GetNextModule(moduleIterator)) {
            const char* type = module_p->type;
            const char* name = module_p->name;
            types.append(TOM_String(type));
            descriptions.append(TOM_String(name));
        }
        break;
    }
    case kClassTag: {
        caption = Txt::InsertOpcProperties;
        const DTS_Tag* tag_p = parent_p->Tag();
        if (tag_p == nullptr) {
            break;
        }
        IP_OpcInfo::PropertyIterator entry;
        for (bool more = IP_OpcInfo::FindProperty(entry, 0); more;
             more = IP_OpcInfo::NextProperty(entry)) {
            const uint32_t id = IP_OpcInfo::PropertyId(entry);
            // Leaves out what the tag already has, matching the refusal in CreateProperty.
            if (tag_p->FindPropertyTag(id) == nullptr) {
                types.append(IP_OpcInfo::PropertyName(entry));
                descriptions.append(TOM_String(id) + Txt::InsertPropertyIdSeparator +
                                    IP_OpcInfo::PropertyDescription(entry));
            }
        }
        break;
    }
    default:
        break;
    }
}

DTS_TagBase* IP_ConfigInfo::CreateDTSObject(DTS_TagBase* parent_p, const TOM_String& type)
{
    KO_ASSERT_AS(parent_p, "parent_p", kIpAssertError);
    if (type.isEmpty()) {
        return nullptr;
    }
    size_t count = 0;
    const StationType* stations = StationTypes(count);
    for (size_t i = 0; i < count; ++i) {
        // The type texts are compared exactly.
        if (QString(type) == QString(stations[i].text)) {
            // A matching station text is final: below a rack or tag the result is null, and the
            // text is not tried as a module or property.
            return CreateStation(parent_p, stations[i]);
        }
    }
    // Kept in a local so that the pointer from constData stays valid while the catalogue is asked.
    const QByteArray moduleType = type.toLatin1();
    if (KOC_Quern4Info(moduleType.constData()).IsValid()) {
        return CreateModule(parent_p, type);
    }
    return CreateProperty(parent_p, type);
}

bool IP_ConfigInfo::GetNextFreeBuscomNodeId(uint32_t& iterator, uint32_t& nodeId)
{
    // GetIterator starts at 0, which is no Buscom id, so the walk is lifted to 1.
    if (iterator < kFirstBuscomId) {
        iterator = kFirstBuscomId;
    }
    return NextFreeId(iterator, nodeId, kLastBuscomId, false);
}

bool IP_ConfigInfo::GetNextFreeOPCServerNodeId(uint32_t& iterator, uint32_t& nodeId)
{
    if (iterator < kFirstOpcServerId) {
        iterator = kFirstOpcServerId;
    }
    return NextFreeId(iterator, nodeId, kLastOpcServerId, false);
}

bool IP_ConfigInfo::GetNextFreeQuern4NodeId(uint32_t& iterator, uint32_t& nodeId)
{
    // Needs no lower limit, since 0 is a valid id here.
    return NextFreeId(iterator, nodeId, kLastQuern4Id, true);
}

bool IP_ConfigInfo::GetNextFreeSlotNo(uint32_t& iterator, DTS_TagBase* rack_p, uint32_t& slot)
{
    KO_ASSERT_AS(rack_p, "rack_p", kIpAssertError);
    const DTS_TagGroup* group_p = rack_p->TagGroup();
    KO_ASSERT_AS(group_p, "rack_p->TagGroup()", kIpAssertError);
    DTS_TagList pools;
    group_p->CollectNodes(pools, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_POOL), false);
    // Indexed directly by slot number, hence 22 entries with entry 0 unused. It is rebuilt on each
    // call, so a module added between two calls is seen.
    std::vector<bool> used(kLastSlot + 1, false);
    for (DTS_TagBase* node_p : pools) {
        if (const auto* module_p = dynamic_cast<const DTS_Quern4Module*>(node_p)) {
            // Keeps a module with a slot number above 21 from writing past the end of the vector.
            if (module_p->Slot() <= kLastSlot) {
                used[module_p->Slot()] = true;
            }
        }
    }
    if (iterator < kFirstSlot) {
        iterator = kFirstSlot;
    }
    // With slots 1, 2 and 4 used, the first call gives 3 and leaves the iterator at 4; the next
    // gives 5.
    while (iterator <= kLastSlot) {
        const uint32_t candidate = iterator++;
        if (!used[candidate]) {
            slot = candidate;
            return true;
        }
    }
    return false;
}

bool IP_ConfigInfo::IsIndexValidForBuscom(uint32_t nodeId)
{
    return nodeId >= kFirstBuscomId && nodeId <= kLastBuscomId;
}

bool IP_ConfigInfo::IsIndexValidForOPCServer(uint32_t nodeId)
{
    return nodeId >= kFirstOpcServerId && nodeId <= kLastOpcServerId;
}

bool IP_ConfigInfo::IsIndexValidForQuern4(uint32_t nodeId)
{
    // An id such as 110 lies below the upper limit but belongs to the OPC servers, so it is
    // refused.
    return nodeId <= kLastQuern4Id && !IsIndexValidForOPCServer(nodeId);
}

bool IP_ConfigInfo::IsSlotNoValid(uint32_t slot)
{
    return slot >= kFirstSlot && slot <= kLastSlot;
}

TOM_String IP_ConfigInfo::GenerateName(const TOM_String& base, uint32_t number,
                                       const DTS_TagGroup* group_p)
{
    KO_ASSERT_AS(group_p, "group_p", kIpAssertError);
    TOM_String name;
    const DTS_TagGroup* above_p = group_p->Parent();
    // Modules hang below the rack's link, so the rack is the parent of the group, not the group
    // itself. For 0x0200301D the shift and mask give 3. A group without a parent takes the plain
    // form.
    if (above_p != nullptr && ((above_p->ElementType() >> 12) & 0xF) == kRackTypeNibble) {
        name = ModuleName(number, base);
    } else {
        name = base + TOM_String(number);
    }
    if (group_p->FindByName(name) == nullptr) {
        return name;
    }
    // The suffix goes on the first name, not on the last candidate, so no suffixes pile up. The
    // loop ends because a group has finitely many children.
    for (uint32_t copy = 2;; ++copy) {
        const TOM_String candidate = name + TOM_String::Arg(Txt::InsertNameCopy, TOM_String(copy));
        if (group_p->FindByName(candidate) == nullptr) {
            return candidate;
        }
    }
}

TOM_String IP_ConfigInfo::ModuleName(uint32_t slot, const TOM_String& type)
{
    TOM_String name;
    // The catalogue's format must take an int and then a narrow string, in that order, as the
    // arguments are passed here. The Latin-1 temporaries live until the call returns.
    name.Sprintf(Txt::Q4ModuleNameFormat.toLatin1().constData(), static_cast<int>(slot),
                 type.toLatin1().constData());
    return name;
}

uint32_t IP_ConfigInfo::DefaultNetIp1(uint32_t nodeId)
{
    return HostToNet(kDefaultNet + 1 + 2 * nodeId);
}

uint32_t IP_ConfigInfo::DefaultNetIp2(uint32_t nodeId)
{
    return HostToNet(kDefaultNet + 2 + 2 * nodeId);
}

TOM_String IP_ConfigInfo::TextForNetIp(uint32_t netAddress)
{
    TOM_String text;
    // Undoes the conversion made by the DefaultNetIp functions, since the formatter is handed the
    // address in host order.
    text.FormatNetAddr(NetToHost(netAddress));
    return text;
}
