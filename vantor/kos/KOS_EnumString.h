// KOS_EnumString: the string enumerator that BrowseOPCItemIDs hands out.
// Reset lists what the browse filter passes below the start group (the
// browse position when the enumerator was made): the item ids for
// OPC_FLAT, the names otherwise. The list holds texts, not nodes, and the
// start group is held as an attachment: a configuration that is opened,
// closed or updated meanwhile leaves the enumerator sound (note 1 in the
// source). Counted in the module's lock count while it lives.
#ifndef KOS_ENUMSTRING_H
#define KOS_ENUMSTRING_H

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Com_Enum.h"
#include "Com_Object.h"
#include "DTS_Item.h"
#include "KOS_Filter.h"

class DTS_TagGroup;

class KOS_EnumString : public Com_ObjectRoot, public IEnumString
{
public:
    KOS_EnumString() = default;
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Binds the start group (not null) and a copy of the filter, then
    // Reset. Once, before the enumerator is handed out.
    HRESULT Initialize(DTS_TagGroup* startGroup_p, const KOS_Filter& filter);

    // Task-memory copies of the texts from the position on.
    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    // Lists anew from the start group under the data-tree lock (recursive
    // for OPC_FLAT); an empty list once that group has left the tree.
    HRESULT Reset() override;
    // A new enumerator over the same list, at the same position.
    HRESULT Clone(IEnumString** ppEnum) override;

    // The group an attachment holds when that group still hangs in the
    // process's tree, else null. Under the data-tree lock.
    static DTS_TagGroup* AttachedGroup(const DTS_Item& attachment);

private:
    // The listed texts one after the other in one block of UTF-16, each at
    // its range: a flat browse lists the id of every node of the tree, and
    // one block spares the heap a block per id (note 2 in the source).
    struct Texts {
        struct Range {
            size_t begin;
            size_t length;
        };
        std::u16string chars;
        std::vector<Range> ranges;
    };

    DTS_Item iStartTagGroup;
    std::shared_ptr<const Texts> iTexts = std::make_shared<const Texts>();
    size_t iPosition = 0;
    std::optional<KOS_Filter> iFilter;
    Com_ModuleLockHolder iModuleLock;
};

#endif
