// The subscriber builder: making a station, and the edits of a loaded
// subscriber.
#include "KOB_Subscriber.h"

#include "Brand_Kit.h"

#include "DTS_EnPool.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <vector>

// Builds a station as a resource with one link below it, and later renumbers or regroups such a
// station in the loaded tree. The node id is the child index of both resource and link, and the
// default addresses and local pool ids derive from it, so ChangeNodeId replaces all of these
// together. The two edits take the data-tree lock themselves; CreateSubscriber does not.
KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKobAssertError = 0x6666;
}

bool KOB_Subscriber::Build(DTS_TagGroup*, const TOM_String&)
{
    return RefuseFile();
}

bool KOB_Subscriber::Save(DTS_TagGroup*)
{
    return RefuseFile();
}

DTS_Resource* KOB_Subscriber::CreateSubscriber(DTS_TagGroup* root_p, const TOM_String& name,
                                               uint32_t nodeId, uint32_t kind,
                                               const TOM_String& descriptionFile,
                                               const TOM_String& propertyFile,
                                               const TOM_String& updateFile, uint32_t tokengroup,
                                               DTS_KKLink** link_pp)
{
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    // Checked before anything is allocated, so a refusal leaves nothing to free and link_pp
    // unwritten, and the add below meets a free index.
    if (root_p->Child(nodeId) != nullptr) {
        return nullptr;
    }
    auto* resource_p = new DTS_Resource(root_p, name, true);
    resource_p->SetDescriptionFile(descriptionFile);
    resource_p->SetPropertyFile(propertyFile);
    resource_p->SetUpdateFile(updateFile);
    resource_p->SetResourceKind(kind);
    const bool resourceOk = root_p->Add(nodeId, resource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(resourceOk, kKobAssertError); // the index was free

    auto* link_p = new DTS_KKLink(resource_p, Txt::SubLinkName, false);
    const bool linkOk = resource_p->Add(nodeId, link_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(linkOk, kKobAssertError); // a new resource below the root
    link_p->NotifyItems(true);
    // Defaults for every kind; the switch below overrides just what differs, so a kind it does not
    // list keeps these values and gets no element type here.
    link_p->SetTokengroup(kDefaultTokengroup);
    link_p->SetIp1(IP_ConfigInfo::DefaultNetIp1(nodeId));
    link_p->SetIp2(IP_ConfigInfo::DefaultNetIp2(nodeId));
    link_p->SetPort1(kDefaultPort);
    link_p->SetPort2(kDefaultPort);
    link_p->SetMode(kDefaultMode);
    link_p->SetPossibleRole(kDefaultPossibleRole);

    // Zero stands for "not given": 0 becomes 1, while 5 stays 5. Racks and passive nodes ignore
    // the argument and use kRackTokengroup.
    const uint32_t ownTokengroup = tokengroup != 0 ? tokengroup : kDefaultTokengroup;
    switch (kind) {
    case kFileTypeBuscom:
        resource_p->SetElementType(kBuscomResourceType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_BUSCOM);
        link_p->SetTokengroup(ownTokengroup);
        break;
    case kFileTypeQuern4:
        resource_p->SetElementType(kQuern4RackType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_QUERN4);
        link_p->SetTokengroup(kRackTokengroup);
        link_p->SetPossibleRole(0);
        link_p->SetQuern4Rack(true);
        break;
    case kFileTypeOpcServer:
        resource_p->SetElementType(kOpcServerResourceType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_OPC);
        link_p->SetTokengroup(ownTokengroup);
        break;
    case kFileTypePassiveNode:
        resource_p->SetElementType(kPassiveNodeType);
        link_p->SetTokengroup(kRackTokengroup);
        link_p->SetPossibleRole(0);
        break;
    default:
        break;
    }
    resource_p->NotifyItems(true);
    if (link_pp != nullptr) {
        *link_pp = link_p;
    }
    return resource_p;
}

bool KOB_Subscriber::ChangeNodeId(DTS_Resource* resource_p, uint32_t nodeId)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(resource_p, kKobAssertError);
    DTS_TagGroup* parent_p = resource_p->Parent();
    KO_ASSERT(parent_p, kKobAssertError);
    // The resource leaves its parent under the old id and returns under the new one only at the
    // end, once its link and pools are renumbered.
    const bool removeOk = parent_p->Remove(resource_p);
    KO_ASSERT(removeOk, kKobAssertError);
    resource_p->NotifyItems(true);

    // Without a link there are no addresses or pools to adapt, and just the resource moves.
    if (DTS_KKLink* link_p = resource_p->Link()) {
        bool bOk = resource_p->Remove(link_p);
        KO_ASSERT(bOk, kKobAssertError);
        link_p->NotifyItems(true);
        bOk = resource_p->Add(nodeId, link_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(bOk, kKobAssertError);
        // Whatever addresses the link had are replaced by the defaults of the new id, including
        // any that were set differently before.
        link_p->SetIp1(IP_ConfigInfo::DefaultNetIp1(nodeId));
        link_p->SetIp2(IP_ConfigInfo::DefaultNetIp2(nodeId));

        // Taken out first, so that no new id meets an old one still there.
        std::vector<DTS_EnPool*> pools;
        // Collecting the pools first keeps this walk over the children apart from the removals
        // that change them. Children that are not pools keep their index.
        for (const auto& [index, child_p] : link_p->Children()) {
            if (auto* pool_p = dynamic_cast<DTS_EnPool*>(child_p)) {
                pools.push_back(pool_p);
            }
        }
        for (DTS_EnPool* pool_p : pools) {
            bOk = link_p->Remove(pool_p);
            KO_ASSERT(bOk, kKobAssertError);
            pool_p->NotifyItems(true);
        }
        for (DTS_EnPool* pool_p : pools) {
            // The remote pool id stays and the link part changes: remote pool 4 moves from 4 + 22
            // x 10 = 224 to 4 + 22 x 11 = 246 when node 10 becomes 11. A node id of 127 or more
            // fails the assertion in CreateLocalPoolId.
            const uint32_t poolId =
                KOB_BuildStrategy::CreateLocalPoolId(nodeId, pool_p->RemotePoolID());
            bOk = link_p->Add(poolId, pool_p) == DTS_TagGroup::TAG_ADD_OK;
            KO_ASSERT(bOk, kKobAssertError);
        }
    }
    const bool addOk = parent_p->Add(nodeId, resource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    // Done last, when the resource is back in the tree under its new id, so that the maps are
    // rebuilt from the final state.
    if (auto* root_p = dynamic_cast<DTS_Root*>(parent_p)) {
        root_p->UpdateMaps();
    }
    return true;
}

bool KOB_Subscriber::ChangeTokengroup(DTS_Resource* resource_p, uint32_t tokengroup)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(resource_p, kKobAssertError);
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kKobAssertError);
    DTS_KKLink* link_p = resource_p->Link();
    // Tested before the device strategy is called, so a false answer means that the device side
    // was told nothing.
    if (link_p == nullptr) {
        return false;
    }
    KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy();
    // The strategy is null until it has been handed over; then the tree alone changes. Otherwise
    // PreDeleteConfiguration runs while the old token group is still set and NewConfiguration
    // after the new one is in place. Their return values do not affect the result.
    if (strategy_p != nullptr) {
        strategy_p->PreDeleteConfiguration(resource_p);
    }
    link_p->SetTokengroup(tokengroup);
    if (strategy_p != nullptr) {
        strategy_p->NewConfiguration(resource_p);
    }
    return true;
}
