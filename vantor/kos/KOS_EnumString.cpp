// The string enumerator of address-space browsing.
#include "KOS_EnumString.h"

#include "Com_Opc.h"
#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_GroupEnum.h"
#include "Sys_Assert.h"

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
    return KOS_ListNextStrings(*iTexts, iPosition, celt, rgelt, pceltFetched);
}

HRESULT KOS_EnumString::Skip(ULONG celt)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    return KOS_ListSkip(iTexts->size(), iPosition, celt);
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
            texts->reserve(nodes.size());
            for (DTS_TagBase* node_p : nodes)
                texts->push_back(flat ? node_p->ItemId() : node_p->Name());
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
