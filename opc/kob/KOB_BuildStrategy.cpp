// The build strategy's edits of a loaded configuration.
#include "KOB_BuildStrategy.h"

#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;

// The group of a tag's OPC item properties: in the tag's parent, the
// property container; in it, the child under the tag's index.
DTS_TagBase* TagPropertyGroup(const DTS_TagBase* tag_p)
{
    DTS_TagBase* container_p = tag_p->Parent()->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX);
    DTS_TagGroup* containerGroup_p = container_p ? container_p->TagGroup() : nullptr;
    return containerGroup_p ? containerGroup_p->Child(tag_p->Index()) : nullptr;
}

} // namespace

bool KOB_BuildStrategy::ChangeName(DTS_TagBase* element_p, const TOM_String& newName)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(!newName.isEmpty(), kKobAssertError);
    KO_ASSERT(element_p, kKobAssertError);
    KO_ASSERT(element_p->Parent(), kKobAssertError);
    if (element_p->Parent()->FindByName(newName) != nullptr) {
        return false;
    }
    if (DTS_TagGroup* group_p = element_p->TagGroup()) {
        if (DTS_TagBase* properties_p = group_p->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)) {
            properties_p->SetName(newName + Txt::PropertiesSuffix);
        }
    }
    if (element_p->Tag() != nullptr) {
        if (DTS_TagBase* properties_p = TagPropertyGroup(element_p)) {
            properties_p->SetName(newName);
        }
    }
    element_p->SetName(newName);
    return true;
}
