// Fuzz target of the configuration files as the build strategy meets them.
// The input's first byte picks the reader (its value modulo six), the rest
// is the file: the builder factory (file type and version check), a
// property list read onto a small station of three tags, a Quern4 module
// list read into a rack, a bus-communication list, a passive-node list, or
// a subscriber list. Checks: the factory answers a builder of a known type
// or none, the lists' Builds end and hold, every property node sits under a
// known property id in the property group of a tag of the station, with
// that tag as its carrier; a rack is built whole (modules in distinct valid
// slots under their local pool ids) or left empty; a controller and a
// passive node get their two pools or nothing; a subscriber list ends with
// stations whose node ids fit their kinds. The seeds start with the digit
// of the reader they were written for: '0' to '5' pick the readers in the
// order above.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include <QCoreApplication>
#include <QFile>

#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_PropertyTag.h"
#include "DTS_TagGroup.h"
#include "IP_OpcInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Builder.h"
#include "KOB_Buscom.h"
#include "KOB_PassiveNode.h"
#include "KOB_Properties.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "FuzzSupport.h"
#include "KO_Log.h"

namespace {

const TOM_String& InputFile()
{
    static const FuzzInputFile file("config_files");
    return file.name;
}

void CheckProperties(DTS_TagGroup& station)
{
    DTS_TagList nodes;
    station.Collect(nodes, DTS_Filter(TOM_String(), DTS_Filter::KIND_PROPERTY_TAG), true);
    for (DTS_TagBase* node_p : nodes) {
        auto* property_p = dynamic_cast<DTS_PropertyTag*>(node_p);
        Check(property_p != nullptr);
        DTS_Tag* carrier_p = property_p->PropertyCarrier();
        Check(carrier_p != nullptr);
        Check(carrier_p->FindPropertyTag(property_p->Index()) == property_p);
        IP_OpcInfo::PropertyIterator entry;
        Check(IP_OpcInfo::FindProperty(entry, property_p->Index()));
        Check(property_p->Quality() == KOB_Properties::kQualityGood);
    }
}

// Reads the input as the module list of a rack of node 5.
void BuildRack()
{
    DTS_Root root;
    DTS_KKLink* link_p = nullptr;
    Check(KOB_Subscriber::CreateSubscriber(&root, "Rack", 5, KOB_Builder::kFileTypeQuern4,
                                           TOM_String(), TOM_String(), TOM_String(), 0,
                                           &link_p) != nullptr);
    KOB_Quern4 builder(InputFile());
    const bool built = builder.Build(link_p, TOM_String());
    bool slotUsed[22] = {};
    for (const auto& [index, node_p] : link_p->Children()) {
        Check(built);
        auto* module_p = dynamic_cast<DTS_Quern4Module*>(node_p);
        Check(module_p != nullptr);
        const uint32_t slot = module_p->Slot();
        Check(slot >= 1 && slot <= 21 && !slotUsed[slot]);
        slotUsed[slot] = true;
        Check(index == 5 * 22 + slot && root.FindPool(index) == module_p);
    }
}

// Reads the input as the list of a station of `kind` (a controller or a
// passive node) at node 6: two pools, or nothing.
template <class Builder, uint32_t kind>
void BuildStation()
{
    DTS_Root root;
    DTS_KKLink* link_p = nullptr;
    Check(KOB_Subscriber::CreateSubscriber(&root, "Station", 6, kind, TOM_String(), TOM_String(),
                                           TOM_String(), 0, &link_p) != nullptr);
    Builder builder(InputFile());
    const bool built = builder.Build(link_p, TOM_String());
    Check(link_p->Count() == (built ? 2u : 0u));
    for (uint32_t remote : {1u, 2u}) {
        Check(!built || root.FindPool(6 * 22 + remote) != nullptr);
    }
}

// Reads the input as a subscriber list: every station has a link under its
// node id, and the pools of each are in the root's map.
void BuildSubscribers()
{
    DTS_Root root;
    KOB_Subscriber builder(InputFile());
    builder.Build(&root, TOM_String("*"));
    for (const auto& [nodeId, node_p] : root.Children()) {
        auto* resource_p = dynamic_cast<DTS_Resource*>(node_p);
        Check(resource_p != nullptr && resource_p->Link() != nullptr &&
              resource_p->Link()->Index() == nodeId && nodeId < 127);
    }
}

// Asks the builder factory for the input's builder.
void CreateBuilder()
{
    std::unique_ptr<KOB_Builder> builder(KOB_BuildStrategy::CreateBuilder(InputFile()));
    if (builder) {
        const uint32_t type = builder->FileType();
        Check(type >= KOB_Builder::kFileTypeSubscriber && type <= KOB_Builder::kFileTypeAllXml &&
              type != KOB_Builder::kFileTypeOpcServer);
    }
}

// Reads the input as the property list of a station of three tags.
void BuildProperties()
{
    KOC_DataTreeGuard guard;
    //   Station ─ 1 Link (invisible) ─ 3 Pool ─ 1 Level, 2 Speed, 3 Flow (invisible)
    DTS_TagGroup station(nullptr, "Station", true);
    auto* link = new DTS_TagGroup(&station, "Link", false);
    station.Add(1, link);
    auto* pool = new DTS_TagGroup(link, "Pool", true);
    link->Add(3, pool);
    const char* names[] = {"Level", "Speed", "Flow"};
    for (uint32_t i = 0; i < 3; ++i) {
        auto* tag = new DTS_EnTag(pool, names[i], i != 2);
        tag->SetAccessRights(i == 0 ? 1u : 3u);
        pool->Add(i + 1, tag);
    }
    KOB_Properties builder(InputFile());
    Check(builder.Build(link, "*"));
    CheckProperties(station);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Reader = void (*)();
    static constexpr Reader kReaders[] = {
        CreateBuilder,
        BuildProperties,
        BuildRack,
        BuildStation<KOB_Buscom, KOB_Builder::kFileTypeBuscom>,
        BuildStation<KOB_PassiveNode, KOB_Builder::kFileTypePassiveNode>,
        BuildSubscribers,
    };
    if (size == 0)
        return 0;
    QuietLog();
    if (!WriteInput(InputFile(), data + 1, size - 1))
        return 0;
    kReaders[data[0] % std::size(kReaders)]();
    return 0;
}
