// KOS_EnumItemAttributes: the IEnumOPCItemAttributes enumerator that a
// group's CreateEnumerator hands out. It walks the group's items in
// ascending server handle and gives one OPCITEMATTRIBUTES record each. The
// cursor is the handle of the next item to give, 0 at the end: a key, so
// items added or removed meanwhile do not shift it, and a removed cursor
// item moves it on to the next larger handle. The enumerator holds a
// reference on its group and answers E_FAIL once the group is removed or
// disconnected. Counted in the module's lock count while it lives.
#ifndef KOS_ENUMITEMATTRIBUTES_H
#define KOS_ENUMITEMATTRIBUTES_H

#include <span>

#include "Com_Object.h"
#include "Com_Opc.h"

class KOS_Group;
class KOS_Item;

class KOS_EnumItemAttributes : public Com_ObjectRoot, public IEnumOPCItemAttributes
{
public:
    KOS_EnumItemAttributes() = default;
    // Gives the reference on the group back.
    ~KOS_EnumItemAttributes() override;
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Binds the group (not null; one reference is taken) and Resets.
    void Initialize(KOS_Group* group_p);

    HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    // A new enumerator over the same group at the same cursor.
    HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) override;

private:
    // Whether the group still serves its client: not removed, not
    // disconnected.
    bool GroupServes() const;
    // The handle of the first item at or after the cursor, 0 at the end;
    // under the item lock.
    OPCHANDLE CursorItem() const;
    // Fills `record` from `item`; false when the item id cannot be copied.
    static bool Fill(KOS_Item& item, OPCITEMATTRIBUTES& record);
    static void Clear(OPCITEMATTRIBUTES& record);

    KOS_Group* iGroup_p = nullptr;
    OPCHANDLE iCursor = 0;
    Com_ModuleLockHolder iModuleLock;
};

#endif
