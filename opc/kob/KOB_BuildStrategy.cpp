// The build strategy's edits of a loaded configuration.
#include "KOB_BuildStrategy.h"

#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Edits nodes of the loaded data tree in place and computes local pool ids. Both edits hold the
// data-tree lock throughout and look for a collision in the parent before they change anything, so
// a false answer leaves the tree as it was. After that check they carry the OPC property groups
// along with the node, because those groups repeat its name or index.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;

// The group of a tag's OPC item properties, or null (also for a node that
// is no tag).
DTS_TagGroup* TagPropertyGroup(DTS_TagBase* element_p)
{
    DTS_Tag* tag_p = element_p->Tag();
    return tag_p != nullptr ? tag_p->PropertyGroup() : nullptr;
}

} // namespace

bool KOB_BuildStrategy::ChangeName(DTS_TagBase* element_p, const TOM_String& newName)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT_AS(!newName.isEmpty(), "!newName.IsEmpty()", kKobAssertError);
    KO_ASSERT(element_p, kKobAssertError);
    KO_ASSERT(element_p->Parent(), kKobAssertError);
    // The element is itself a child of this parent, so a change of letter case alone, "Pump" to
    // "PUMP", is refused too.
    if (element_p->Parent()->FindByName(newName) != nullptr) {
        return false;
    }
    // Two different groups follow the name. A group's own property container sits at a fixed child
    // index and takes the name plus a suffix; a tag's property group takes the bare name.
    if (DTS_TagGroup* group_p = element_p->TagGroup()) {
        if (DTS_TagBase* properties_p = group_p->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)) {
            properties_p->SetName(newName + Txt::PropertiesSuffix);
        }
    }
    if (DTS_TagGroup* properties_p = TagPropertyGroup(element_p)) {
        properties_p->SetName(newName);
    }
    element_p->SetName(newName);
    // The operator window refreshes its views on the feedback.
    KOG_CommandInterface::PostEvent(new EV_Feedback(kFeedbackTreeChanged, 0, element_p->ItemId()));
    return true;
}

bool KOB_BuildStrategy::ChangeIndex(DTS_TagBase* element_p, uint32_t newIndex)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(element_p, kKobAssertError);
    KO_ASSERT(element_p->Parent(), kKobAssertError);
    DTS_TagGroup* parent_p = element_p->Parent();
    if (parent_p->Child(newIndex) != nullptr) {
        return false;
    }
    // The property group is keyed by its tag's index in the property container.
    if (DTS_TagGroup* properties_p = TagPropertyGroup(element_p)) {
        DTS_TagGroup* container_p = properties_p->Parent();
        const bool removeOk = container_p->Remove(properties_p);
        KO_ASSERT(removeOk, kKobAssertError);
        const bool addOk = container_p->Add(newIndex, properties_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError);
    }
    element_p->NotifyItems(true);
    // The parent keys its children by index, so the move is a removal and a fresh add; the check
    // above has shown the new index to be free.
    const bool removeOk = parent_p->Remove(element_p);
    KO_ASSERT(removeOk, kKobAssertError);
    const bool addOk = parent_p->Add(newIndex, element_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    return true;
}

uint32_t KOB_BuildStrategy::CreateLocalPoolId(uint32_t linkId, uint32_t remotePoolId)
{
    KO_ASSERT(linkId < maxCountOfLinks, kKobAssertError);
    KO_ASSERT(remotePoolId < maxCountOfPools, kKobAssertError);
    // Since remotePoolId stays below 22, the ranges of two links cannot overlap: link 3, pool 5
    // gives 5 + 22 x 3 = 71, and link 4 begins at 88.
    return remotePoolId + maxCountOfPools * linkId;
}
