// KOS_Group: a group of the OPC server, made by AddGroup. It binds the
// items of the generic group to the data tree: an item id is looked up
// there, and each item is a KOS_Item attached to its tag. The shortest
// update rate it serves is 15 ms.
#ifndef KOS_GROUP_H
#define KOS_GROUP_H

#include <span>

#include "FTB_OPCGroupBase.h"

class DTS_Tag;
class KOS_Item;
class KOC_ItemIdResolver;

class KOS_Group : public OPCGroupBase
{
public:
    // The shortest update rate served, in ms; a shorter request gets it.
    static constexpr DWORD kMinUpdateRate = 15;

    KOS_Group() = default;
    // Stops the group's threads; traces "Remove Group:" with the name.
    ~KOS_Group() override;

    static std::span<const Com_InterfaceEntry> Interfaces();

    // Traces the new group, takes the values of AddGroup and the
    // changeless-update flag from the settings. AddGroup enters the server.
    void Initialize(const OPCGroupArgs& args) override;

    // The item of a server handle, or null; under the item lock.
    KOS_Item* FindKosItem(OPCHANDLE handle);

protected:
    void ReviseUpdateRate(DWORD rate) override;
    HRESULT DoAddItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                       HRESULT* errors) override;
    HRESULT DoValidateItems(DWORD count, const OPCITEMDEF* items, OPCITEMRESULT* results,
                            HRESULT* errors) override;
    HRESULT DoSetDatatypes(DWORD count, const OPCHANDLE* handles, const VARTYPE* types,
                           HRESULT* errors) override;
    TOM_String ItemIdOf(OPCItemBase& item) override;
    // A KOS_EnumItemAttributes over this group.
    HRESULT CreateItemEnumerator(IUnknown** enumerator) override;
    std::recursive_mutex* SourceLock() override;
    // The active ones of `items` refreshed from their tags with the group's
    // deadband.
    bool RefreshItemCache(const std::vector<OPCItemBase*>& items) override;
    // From the item's cache, refreshed from the tag first; a tag that may
    // not be read gives OPC_E_BADRIGHTS. A cache read of an inactive item
    // or group gives quality out of service (0x001C).
    HRESULT DoRead(OPCDATASOURCE source, DWORD count, const OPCHANDLE* handles,
                   OPCITEMSTATE* states, HRESULT* errors) override;
    // Through the item to the tag; OPC_E_BADRIGHTS for a tag that may not be
    // written.
    HRESULT DoWrite(DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                    HRESULT* errors) override;
    HRESULT ReadSource(OPCItemBase& item, OPCITEMSTATE& state) override;

private:
    // Steps shared by adding and validating: the tag of the item id of
    // `def` (looked up by `resolver` in the client's UTF-16 as it came, no
    // copy of it) and the type the item takes, or the slot's error. Under
    // the data-tree lock.
    static HRESULT ResolveItem(KOC_ItemIdResolver& resolver, const OPCITEMDEF& def,
                               DTS_Tag*& tag_p, VARTYPE& type);
    // Adds the item of `def` found by `resolver` and fills its `result`;
    // S_OK or the slot's error. Under the item and the data-tree lock.
    HRESULT AddItem(KOC_ItemIdResolver& resolver, const OPCITEMDEF& def, OPCITEMRESULT& result);
};

#endif
