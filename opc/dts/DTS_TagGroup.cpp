// A data-tree node with children keyed by index.
#include "DTS_TagGroup.h"

#include "DTS_Filter.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {

// Passes the nodes whose name equals one text, letter case ignored.
class NameFilter : public DTS_Filter
{
public:
    explicit NameFilter(const TOM_String& name) : iName(name) {}
    bool Filter(DTS_TagBase* toFilter_p) const override { return toFilter_p->Name() == iName; }

private:
    const TOM_String& iName;
};

} // namespace

DTS_TagGroup::DTS_TagGroup(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagBase(parent_p, name, visibleByBrowser), iResourceKind(0)
{
}

DTS_TagGroup::~DTS_TagGroup()
{
    while (!iChildren.empty()) {
        DTS_TagBase* child_p = iChildren.begin()->second;
        Remove(child_p);
        delete child_p;
    }
}

DTS_TagGroup* DTS_TagGroup::TagGroup()
{
    return this;
}

TOM_String DTS_TagGroup::Dump() const
{
    return DTS_TagBase::Dump() + " ,DTS_TagGroup ";
}

DTS_TagGroup::AddResult DTS_TagGroup::Add(uint32_t index, DTS_TagBase* tagBase_p)
{
    KO_ASSERT(tagBase_p, kDtsAssertError);
    const auto [entry, inserted] = iChildren.try_emplace(index, tagBase_p);
    if (!inserted) {
        return TAG_ADD_INDEX_USED;
    }
    tagBase_p->NotifyItems(true);
    tagBase_p->iIndex = index;
    tagBase_p->SetParent(this);
    NotifyItems(true);
    return TAG_ADD_OK;
}

bool DTS_TagGroup::Remove(DTS_TagBase* tagBase_p)
{
    KO_ASSERT(tagBase_p, kDtsAssertError);
    // A child normally sits under its own index; search the rest only when not.
    auto entry = iChildren.find(tagBase_p->Index());
    if (entry == iChildren.end() || entry->second != tagBase_p) {
        for (entry = iChildren.begin(); entry != iChildren.end(); ++entry) {
            if (entry->second == tagBase_p) {
                break;
            }
        }
        if (entry == iChildren.end()) {
            return false;
        }
    }
    iChildren.erase(entry);
    NotifyItems(true);
    return true;
}

DTS_TagBase* DTS_TagGroup::Child(uint32_t index) const
{
    const auto entry = iChildren.find(index);
    return entry == iChildren.end() ? nullptr : entry->second;
}

DTS_TagBase* DTS_TagGroup::FindByName(const TOM_String& name) const
{
    for (const auto& [index, child_p] : iChildren) {
        if (child_p->Name() == name) {
            return child_p;
        }
    }
    return nullptr;
}

bool DTS_TagGroup::Collect(DTS_TagList& list, const DTS_Filter& filter, bool recurse) const
{
    for (const auto& [index, child_p] : iChildren) {
        if (filter.Filter(child_p)) {
            list.push_back(child_p);
        }
        DTS_TagGroup* group_p = child_p->TagGroup();
        if (group_p != nullptr && recurse) {
            group_p->Collect(list, filter, recurse);
        }
    }
    return true;
}

bool DTS_TagGroup::CollectNodes(DTS_TagList& list, const DTS_Filter& filter, bool recurse) const
{
    for (const auto& [index, child_p] : iChildren) {
        const bool visible = child_p->IsVisibleByBrowser();
        if (visible && filter.Filter(child_p)) {
            list.push_back(child_p);
        }
        DTS_TagGroup* group_p = child_p->TagGroup();
        if (group_p != nullptr && (recurse || !visible)) {
            group_p->CollectNodes(list, filter, recurse);
        }
    }
    return true;
}

void DTS_TagGroup::CollectNodesNamed(DTS_TagList& list, const TOM_String& name) const
{
    CollectNodes(list, NameFilter(name), false);
}

void DTS_TagGroup::SetDescriptionFile(const TOM_String& file)
{
    iDescriptionFile = file;
    NotifyItems(true);
}

void DTS_TagGroup::SetPropertyFile(const TOM_String& file)
{
    iPropertyFile = file;
    NotifyItems(true);
}

void DTS_TagGroup::SetUpdateFile(const TOM_String& file)
{
    iUpdateFile = file;
    NotifyItems(true);
}

// Notes
// 1. The children are an ordered map keyed by index: the walks run in
//    ascending index order, and lookup by index and removal of a child that
//    sits under its own index are logarithmic. Lookup by name walks the
//    children; an index by case-folded name can be kept beside the map when
//    item-id lookups must not grow with the number of siblings. Names change
//    only through DTS_TagBase::SetName and children join and leave only
//    through Add, Remove and the destructor, which are the places such an
//    index would follow.
