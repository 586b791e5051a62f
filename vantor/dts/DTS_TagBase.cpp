// The base of every data-tree node.
#include "DTS_TagBase.h"

#include <QVarLengthArray>

#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_NodePool.h"
#include "DTS_TagGroup.h"
#include "KOB_BuildStrategy.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

KO_INIT_GLOBAL_DATA

namespace {

// The help contexts of all nodes, each text once (note 3). Never destroyed:
// nodes may outlive the statics at the end.
struct HelpContexts {
    // The texts as they are, case and all.
    struct Exact {
        bool operator()(const TOM_String& a, const TOM_String& b) const
        {
            return static_cast<const QString&>(a) < static_cast<const QString&>(b);
        }
    };
    std::mutex lock;
    std::set<TOM_String, Exact> texts;
    const TOM_String none{};
};

HelpContexts& TheHelpContexts()
{
    static auto* contexts = new HelpContexts();
    return *contexts;
}

} // namespace

DTS_TagBase::DTS_TagBase(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : iIndex(0),
      iIsVisibleByBrowser(visibleByBrowser),
      iInGroup(false),
      iName(name),
      iParent_p(parent_p),
      iElementType(0),
      iRefCount(0),
      iHelpContext_p(&TheHelpContexts().none)
{
}

void DTS_TagBase::SetHelpContext(const TOM_String& helpContext)
{
    HelpContexts& contexts = TheHelpContexts();
    if (helpContext.isEmpty()) {
        iHelpContext_p = &contexts.none;
        return;
    }
    const std::lock_guard<std::mutex> guard(contexts.lock);
    iHelpContext_p = &*contexts.texts.insert(helpContext).first;
}

void* DTS_TagBase::operator new(std::size_t size)
{
    return DTS_NodePool::Tree().Allocate(size);
}

void DTS_TagBase::operator delete(void* node_p, std::size_t size)
{
    DTS_NodePool::Tree().Free(node_p, size);
}

DTS_TagBase::~DTS_TagBase()
{
    // A group must not keep a pointer to a destroyed node.
    KO_ASSERT(!iInGroup, kDtsAssertError);
    DetachItems();
    iParent_p = nullptr;
}

void DTS_TagBase::DetachItems()
{
    while (!iItems.empty()) {
        DTS_Item* first_p = iItems.front();
        first_p->Disable();
        // Disable must have detached the item, or this loop never ends.
        KO_ASSERT(iItems.empty() || iItems.front() != first_p, kDtsAssertError);
    }
}

DTS_TagGroup* DTS_TagBase::TagGroup()
{
    return nullptr;
}

DTS_Tag* DTS_TagBase::Tag()
{
    return nullptr;
}

DTS_EnTag* DTS_TagBase::EnTag()
{
    return nullptr;
}

TOM_String DTS_TagBase::Dump() const
{
    TOM_String index;
    index.Sprintf(" ,iIndex: %d", static_cast<int>(iIndex));
    return " Name: " + iName + " ,Parent: " + (iParent_p ? iParent_p->Name() : TOM_String("none")) +
           " ,IsVisibleByBrowser: " + (iIsVisibleByBrowser ? "True" : "False") + index;
}

void DTS_TagBase::NotifyItems(bool changed)
{
    MarkItemsChanged(changed);
}

bool DTS_TagBase::DetailText(DetailColumn column, TOM_String& text) const
{
    if (column == DETAIL_NAME) {
        text = iName;
        return true;
    }
    text.Clear();
    return false;
}

bool DTS_TagBase::SetDetailText(DetailColumn column, const TOM_String& text, bool apply)
{
    // A rename needs the siblings to compare with.
    KO_ASSERT(Parent(), kDtsAssertError);
    if (column != DETAIL_NAME || text.isEmpty()) {
        return false;
    }
    // Names are told apart without letter case: a sibling's name in other
    // letters, or the node's own, is taken.
    for (const auto& [index, child_p] : Parent()->Children()) {
        if (child_p->Name().compare(text, Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    if (apply) {
        const bool bOk = KOB_BuildStrategy::ChangeName(this, text);
        // The name was checked free above, under the caller's lock.
        KO_ASSERT(bOk, kDtsAssertError);
    }
    return true;
}

bool DTS_TagBase::IsOfKind(uint32_t kind) const
{
    // The type queries are not const: they hand out the node itself.
    DTS_TagBase* self_p = const_cast<DTS_TagBase*>(this);
    switch (kind) {
    case DTS_Filter::KIND_GROUP:
        return self_p->TagGroup() != nullptr;
    case DTS_Filter::KIND_TAG:
        return self_p->Tag() != nullptr;
    case DTS_Filter::KIND_EN_TAG:
        return self_p->EnTag() != nullptr;
    default:
        return false;
    }
}

namespace {

// A visible ancestor's name in an item id, and whether a "." follows it.
struct IdPart {
    const TOM_String* name_p;
    bool dotAfter;
};
using IdParts = QVarLengthArray<IdPart, 16>;

// The parts of `node`'s item id above its own name, bottom up; returns the
// id's length. Bottom up, each visible ancestor's name goes in front of
// what is there, with a "." between the two when what is there is not empty.
qsizetype CollectIdParts(const DTS_TagBase& node, IdParts& parts)
{
    qsizetype length = node.Name().size();
    bool empty = node.Name().isEmpty();
    for (const DTS_TagGroup* ancestor_p = node.Parent(); ancestor_p != nullptr;
         ancestor_p = ancestor_p->Parent()) {
        if (!ancestor_p->IsVisibleByBrowser()) {
            continue;
        }
        parts.push_back({&ancestor_p->Name(), !empty});
        length += ancestor_p->Name().size() + (empty ? 0 : 1);
        empty = empty && ancestor_p->Name().isEmpty();
    }
    return length;
}

void AppendText(QString& to, const QString& text) { to.append(text); }
void AppendText(std::u16string& to, const QString& text)
{
    to.append(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Writes the id top down at the end of `to`.
template <class Text>
void WriteId(const DTS_TagBase& node, const IdParts& parts, Text& to)
{
    for (qsizetype i = parts.size(); i-- > 0;) {
        AppendText(to, *parts[i].name_p);
        if (parts[i].dotAfter) {
            to.push_back(u'.');
        }
    }
    AppendText(to, node.Name());
}

} // namespace

TOM_String DTS_TagBase::ItemId() const
{
    // The text is measured first and written once: a flat browse makes the
    // id of every node.
    IdParts parts;
    TOM_String itemId;
    itemId.reserve(CollectIdParts(*this, parts));
    WriteId(*this, parts, itemId);
    return itemId;
}

size_t DTS_TagBase::ItemIdLength() const
{
    IdParts parts;
    return static_cast<size_t>(CollectIdParts(*this, parts));
}

void DTS_TagBase::AppendItemId(std::u16string& text) const
{
    IdParts parts;
    CollectIdParts(*this, parts);
    WriteId(*this, parts, text);
}

void DTS_TagBase::SetName(const TOM_String& name)
{
    DTS_TagGroup::RenameInIndex(this, name);
    iName = name;
    NotifyItems(true);
}

void DTS_TagBase::SetVisibleByBrowser(bool visible)
{
    if (visible != iIsVisibleByBrowser && iInGroup) {
        // Take out what the node brings into the name index above, flip, and
        // put in what it brings now.
        iParent_p->IndexUp(this, false);
        iIsVisibleByBrowser = visible;
        iParent_p->IndexUp(this, true);
    }
    iIsVisibleByBrowser = visible;
    NotifyItems(true);
}

void DTS_TagBase::SetElementType(uint32_t elementType)
{
    iElementType = elementType;
    NotifyItems(true);
}

void DTS_TagBase::SetParent(DTS_TagGroup* parent_p)
{
    KO_ASSERT(parent_p, kDtsAssertError);
    iParent_p = parent_p;
}

void DTS_TagBase::AddRef(DTS_Item* item_p)
{
    KO_ASSERT(item_p, kDtsAssertError);
    ++iRefCount;
    iItems.push_back(item_p);
}

void DTS_TagBase::ReleaseRef(DTS_Item* item_p)
{
    KO_ASSERT(item_p, kDtsAssertError);
    --iRefCount;
    // Every release matches one attach.
    KO_ASSERT(iRefCount >= 0, kDtsAssertError);
    const auto found = std::find(iItems.begin(), iItems.end(), item_p);
    // Only an attached item can be released.
    KO_ASSERT(found != iItems.end(), kDtsAssertError);
    iItems.erase(found);
}

void DTS_TagBase::MarkEachItem(bool changed)
{
    for (DTS_Item* item_p : iItems) {
        if (changed) {
            item_p->MarkChanged();
        } else {
            item_p->SetChanged(false);
        }
    }
}

// Notes
// 1. The filter kinds are class tests that include subclasses. Asking the
//    node keeps the filter free of the classes that derive from this one.
// 2. A group enters the node in its name index on Add and takes it out on
//    Remove; in between a rename or a change of visibility must update the
//    index too. The flag tells whether that is so, since Remove leaves the
//    parent pointer set.
// 3. Nearly every node has no help context, the rest one of a few texts
//    (one per kind of node): a node keeps a pointer to the one kept copy of
//    its text instead of a string of its own, 16 bytes less in every node.
//    The copies live as long as the process.
