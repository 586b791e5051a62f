// The string enumerator of address-space browsing.
#include "KOS_EnumString.h"

#include "Com_Opc.h"
#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_GroupEnum.h"
#include "Sys_Assert.h"

#include <cstring>

namespace {

constexpr int kKosAssertError = 0x6121;

} // namespace

std::span<const Com_InterfaceEntry> KOS_EnumString::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_EnumString, IEnumString)};
    return kTable;
}

DTS_TagGroup* KOS_EnumString::AttachedGroup(const DTS_Item& attachment)
{
    DTS_TagBase* node_p = attachment.Element();
    DTS_TagGroup* group_p = node_p != nullptr ? node_p->TagGroup() : nullptr;
    const DTS_TagBase* root_p = gConfigManagerTask.Root();
    // Up to the root through groups that still hold each node: a node
    // taken out of the tree (and not destroyed yet) is gone as well.
    for (const DTS_TagBase* step_p = group_p; step_p != nullptr; step_p = step_p->Parent()) {
        if (step_p == root_p)
            return group_p;
        if (!step_p->IsInGroup())
            return nullptr;
    }
    return nullptr;
}

HRESULT KOS_EnumString::Initialize(DTS_TagGroup* startGroup_p, const KOS_Filter& filter)
{
    // The server hands over its browse position, which is never null.
    KO_ASSERT(startGroup_p, kKosAssertError);
    {
        KOC_DataTreeGuard guard;
        iStartTagGroup.Enable(startGroup_p);
    }
    iFilter.emplace(filter);
    return Reset();
}

HRESULT KOS_EnumString::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    const std::u16string& chars = iTexts->chars;
    return KOS_ListNext(
        std::span<const Texts::Range>(iTexts->ranges), iPosition, celt, rgelt, pceltFetched,
        [&chars](const Texts::Range& range, LPOLESTR& slot) {
            slot = static_cast<LPOLESTR>(CoTaskMemAlloc((range.length + size_t{1}) * sizeof(OLECHAR)));
            if (slot == nullptr)
                return false;
            std::memcpy(slot, chars.data() + range.begin, range.length * sizeof(OLECHAR));
            slot[range.length] = 0;
            return true;
        },
        [](LPOLESTR& slot) {
            CoTaskMemFree(slot);
            slot = nullptr;
        });
}

HRESULT KOS_EnumString::Skip(ULONG celt)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    return KOS_ListSkip(iTexts->ranges.size(), iPosition, celt);
}

HRESULT KOS_EnumString::Reset()
{
    COM_RETURN_IF_DISCONNECTED();
    // Initialize has run: the filter is there.
    KO_ASSERT(iFilter.has_value(), kKosAssertError);
    auto texts = std::make_shared<Texts>();
    {
        KOC_DataTreeGuard treeGuard;
        if (DTS_TagGroup* start_p = AttachedGroup(iStartTagGroup)) {
            const bool flat = iFilter->BrowseType() == OPC_FLAT;
            DTS_TagList nodes;
            start_p->CollectNodes(nodes, *iFilter, flat);
            // Measured first, so that the block is made once (note 2).
            size_t length = 0;
            for (const DTS_TagBase* node_p : nodes)
                length += flat ? node_p->ItemIdLength() : static_cast<size_t>(node_p->Name().size());
            texts->chars.reserve(length);
            texts->ranges.reserve(nodes.size());
            for (const DTS_TagBase* node_p : nodes) {
                const size_t begin = texts->chars.size();
                if (flat) {
                    node_p->AppendItemId(texts->chars);
                } else {
                    const TOM_String& name = node_p->Name();
                    texts->chars.append(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
                }
                texts->ranges.push_back({begin, texts->chars.size() - begin});
            }
        }
    }
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    iTexts = std::move(texts);
    iPosition = 0;
    return S_OK;
}

HRESULT KOS_EnumString::Clone(IEnumString** ppEnum)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppEnum == nullptr)
        return E_INVALIDARG;
    return KOS_HandOut<KOS_EnumString>(
        IID_IEnumString, reinterpret_cast<void**>(ppEnum), [this](KOS_EnumString& clone) {
            {
                KOC_DataTreeGuard treeGuard;
                if (DTS_TagBase* start_p = iStartTagGroup.Element())
                    clone.iStartTagGroup.Enable(start_p);
            }
            std::lock_guard<Com_ObjectLock> guard(ObjectLock());
            clone.iFilter = iFilter;
            clone.iTexts = iTexts; // the snapshot is shared, never changed
            clone.iPosition = iPosition;
        });
}

// Notes
// 1. Opening, closing or updating a configuration destroys nodes on the
//    configuration manager's thread while a client may hold an enumerator.
//    So the list keeps the texts that Next hands out, made under the
//    data-tree lock at Reset, and the start group is a DTS_Item, which the
//    tree detaches when the group goes; a Reset after that lists nothing.
// 2. A flat browse of a large plant lists tens of thousands of ids. As a
//    text each, they cost the heap as many blocks, made at Reset and freed
//    with the last enumerator, and the heap gives those pages back and
//    takes them anew at each browse. In one block, measured first, the list
//    is two blocks of the heap, and Next copies each id from its range.
