// A data-tree node with children keyed by index.
#include "DTS_TagGroup.h"

#include "DTS_Filter.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <iterator>

KO_INIT_GLOBAL_DATA

namespace {

// Passes the nodes whose case-folded name is one text.
class FoldedNameFilter : public DTS_Filter
{
public:
    explicit FoldedNameFilter(const QString& foldedName) : iFoldedName(foldedName) {}
    bool Filter(DTS_TagBase* toFilter_p) const override
    {
        return DTS_TagGroup::NameFoldsTo(toFilter_p->Name(), iFoldedName);
    }

private:
    const QString& iFoldedName;
};

} // namespace

DTS_TagGroup::DTS_TagGroup(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagBase(parent_p, name, visibleByBrowser), iResourceKind(0)
{
}

DTS_TagGroup::~DTS_TagGroup()
{
    // The group is no longer held by a group, so its index feeds no other;
    // emptying it first spares taking out every child's entries one by one.
    iNameIndex.Clear();
    iNameIndexBuilt = false;
    iPropertyContainer_p = nullptr;
    iLastChild_p = nullptr;
    while (!iChildren.empty()) {
        const auto first = iChildren.begin();
        DTS_TagBase* child_p = first->second;
        iChildren.erase(first);
        child_p->iInGroup = false;
        NotifyItems(true);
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
    // One walk finds both whether the index is taken and where it goes;
    // loaders add in ascending order, past the last child, without a walk.
    const auto place = iChildren.empty() || index <= iChildren.rbegin()->first
                           ? iChildren.lower_bound(index)
                           : iChildren.end();
    if (place != iChildren.end() && place->first == index) {
        return TAG_ADD_INDEX_USED;
    }
    // A node sits in one group at a time: it is taken out before it moves.
    KO_ASSERT(!tagBase_p->iInGroup, kDtsAssertError);
    iLastChild_p = &*iChildren.emplace_hint(place, index, tagBase_p);
    if (index == PROPERTY_CONTAINER_INDEX) {
        iPropertyContainer_p = tagBase_p;
    }
    tagBase_p->NotifyItems(true);
    tagBase_p->iIndex = index;
    tagBase_p->SetParent(this);
    tagBase_p->iInGroup = true;
    IndexUp(tagBase_p, true);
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
    if (entry->first == PROPERTY_CONTAINER_INDEX) {
        iPropertyContainer_p = nullptr;
    }
    if (iLastChild_p == &*entry) {
        iLastChild_p = nullptr;
    }
    iChildren.erase(entry);
    IndexUp(tagBase_p, false);
    tagBase_p->iInGroup = false;
    NotifyItems(true);
    return true;
}

DTS_TagBase* DTS_TagGroup::Child(uint32_t index) const
{
    if (iLastChild_p != nullptr && iLastChild_p->first == index) {
        return iLastChild_p->second;
    }
    // Loaders ask for an index past the last child before they add it
    // there: the last child answers that without a walk.
    if (iChildren.empty() || index > iChildren.rbegin()->first) {
        return nullptr;
    }
    const auto entry = iChildren.find(index);
    if (entry == iChildren.end()) {
        return nullptr;
    }
    iLastChild_p = &*entry;
    return entry->second;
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

template <class Visit>
void DTS_TagGroup::ForEachBrowsable(Visit&& visit) const
{
    for (const auto& [index, child_p] : iChildren) {
        if (child_p->IsVisibleByBrowser()) {
            visit(child_p);
        } else if (const DTS_TagGroup* group_p = child_p->TagGroup()) {
            group_p->ForEachBrowsable(visit);
        }
    }
}

void DTS_TagGroup::CollectNodesNamed(DTS_TagList& list, const TOM_String& name) const
{
    const QString folded = FoldedName(name);
    int count = 0;
    DTS_TagBase* node_p = FindInIndex(folded, count);
    if (count == 0) {
        return;
    }
    if (count == 1) {
        list.push_back(node_p);
        return;
    }
    // Namesakes are rare; the walk gives them in its order.
    CollectNodes(list, FoldedNameFilter(folded), false);
}

DTS_TagBase* DTS_TagGroup::FindBrowsable(QStringView foldedName) const
{
    int count = 0;
    DTS_TagBase* node_p = FindInIndex(foldedName, count);
    return count == 1 ? node_p : nullptr;
}

DTS_TagBase* DTS_TagGroup::FindInIndex(QStringView folded, int& count) const
{
    DTS_TagBase* found_p = nullptr;
    count = 0;
    BuiltNameIndex().ForEach(NameHash(folded), [&](DTS_TagBase* node_p) {
        if (count < 2 && NameFoldsTo(node_p->Name(), folded)) {
            found_p = node_p;
            ++count;
        }
    });
    return found_p;
}

const DTS_TagGroup::NameIndex& DTS_TagGroup::BuiltNameIndex() const
{
    if (!iNameIndexBuilt) {
        ForEachBrowsable([this](DTS_TagBase* node_p) {
            iNameIndex.Insert(FoldedNameHash(node_p->Name()), node_p);
        });
        iNameIndexBuilt = true;
    }
    return iNameIndex;
}

uint32_t DTS_TagGroup::NameHash(QStringView folded)
{
    return static_cast<uint32_t>(qHash(folded));
}

uint32_t DTS_TagGroup::FoldedNameHash(QStringView name)
{
    QVarLengthArray<char16_t, 64> folded(name.size());
    FoldName(name, folded.data());
    return NameHash(QStringView(folded.data(), folded.size()));
}

namespace {
// The case folding of an ASCII character: the one rule that names in the
// index and the ids looked up in it share.
char16_t FoldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}
} // namespace

bool DTS_TagGroup::NameFoldsTo(QStringView name, QStringView folded)
{
    const qsizetype size = name.size();
    if (size != folded.size()) {
        return false;
    }
    // ASCII is folded as it is compared, with no copy of the name; from the
    // first other character on, the rest is folded as FoldName does it.
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80) {
            QVarLengthArray<char16_t, 64> rest(size - i);
            FoldName(name.sliced(i), rest.data());
            return QStringView(rest.data(), rest.size()) == folded.sliced(i);
        }
        if (FoldAscii(c) != folded[i].unicode()) {
            return false;
        }
    }
    return true;
}

void DTS_TagGroup::FoldName(QStringView name, char16_t* out)
{
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x80) {
            out[i] = FoldAscii(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size &&
                   QChar::isLowSurrogate(name[i + 1].unicode())) {
            const char16_t low = name[i + 1].unicode();
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, low));
            const bool pair = QChar::requiresSurrogates(folded);
            out[i] = pair ? QChar::highSurrogate(folded) : c;
            out[i + 1] = pair ? QChar::lowSurrogate(folded) : low;
            ++i;
        } else {
            out[i] = static_cast<char16_t>(QChar::toCaseFolded(static_cast<char32_t>(c)));
        }
    }
}

QString DTS_TagGroup::FoldedName(QStringView name)
{
    QString folded(name.size(), Qt::Uninitialized);
    FoldName(name, reinterpret_cast<char16_t*>(folded.data()));
    return folded;
}

DTS_TagGroup* DTS_TagGroup::NextIndexUp() const
{
    return !IsVisibleByBrowser() && IsInGroup() ? Parent() : nullptr;
}

void DTS_TagGroup::IndexUp(DTS_TagBase* child_p, bool add)
{
    DTS_TagGroup* first_p = this;
    while (first_p != nullptr && !first_p->iNameIndexBuilt) {
        first_p = first_p->NextIndexUp();
    }
    if (first_p == nullptr) {
        return; // no index above has been built yet (note 2)
    }
    auto enter = [first_p, add](DTS_TagBase* node_p) {
        const uint32_t hash = FoldedNameHash(node_p->Name());
        for (DTS_TagGroup* group_p = first_p; group_p != nullptr; group_p = group_p->NextIndexUp()) {
            if (!group_p->iNameIndexBuilt) {
                continue;
            }
            if (add) {
                group_p->iNameIndex.Insert(hash, node_p);
            } else {
                group_p->EraseFromIndex(hash, node_p);
            }
        }
    };
    if (child_p->IsVisibleByBrowser()) {
        enter(child_p);
    } else if (const DTS_TagGroup* group_p = child_p->TagGroup()) {
        group_p->ForEachBrowsable(enter);
    }
}

void DTS_TagGroup::EraseFromIndex(uint32_t hash, const DTS_TagBase* node_p)
{
    iNameIndex.Erase(hash, node_p);
}

void DTS_TagGroup::RenameInIndex(DTS_TagBase* node_p, const TOM_String& newName)
{
    if (!node_p->IsInGroup() || !node_p->IsVisibleByBrowser()) {
        return; // an invisible node is in no index under its own name
    }
    const QString oldKey = FoldedName(node_p->Name());
    const QString newKey = FoldedName(newName);
    if (oldKey == newKey) {
        return;
    }
    for (DTS_TagGroup* group_p = node_p->Parent(); group_p != nullptr;
         group_p = group_p->NextIndexUp()) {
        if (!group_p->iNameIndexBuilt) {
            continue;
        }
        group_p->EraseFromIndex(NameHash(oldKey), node_p);
        group_p->iNameIndex.Insert(NameHash(newKey), node_p);
    }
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
//    item-id lookups must not grow with the number of siblings; note 2.
// 2. The name index of a group holds, under the case-folded name, every node
//    that the browser walk without recursion reaches: the visible children,
//    and the visible nodes below invisible child groups, as deep as the
//    groups stay invisible. So a node sits in the index of its parent and,
//    while the group it leaves is invisible and held by a group, in the
//    index of each group above. Item-id lookup asks one index per part of
//    the id, whatever the number of siblings. A group builds its index with
//    the first lookup, by that walk; the loaders fill whole trees before
//    anyone looks a name up, so they pay for no index at all. From then on
//    the index follows the only places where the set changes: Add and
//    Remove (a child brings in itself, or, when invisible, what the walk
//    reaches below it), SetName (re-keys the node) and SetVisibleByBrowser
//    (takes out the node's old share and puts in the new one); groups whose
//    index is not built yet are passed over. The destructor empties it at
//    once: a group being destroyed is held by no group, so no other index
//    holds its entries. The index keeps no names, only each node under the
//    hash of its folded name (DTS_NameIndex): a lookup compares the names
//    of the nodes of its hash, and a rename takes the node out under the
//    hash of the name it still has.
// 3. A tag finds its property group through the container's map, and a
//    change of a tag's properties marks the items of all of them, so the
//    same tag asks for its group several times in a row: the entry last
//    added or found answers those without a walk down the map. Only Remove
//    and the destructor take entries out; both let go of it first.
