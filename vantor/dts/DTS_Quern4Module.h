// DTS_Quern4Module: a pool that is one I/O module in a slot of a Quern4
// rack, with its module type text and slot number. Its tags are the
// catalogue tags of the module type, among them the control tags that drive
// the pool's error word. Its index is the local pool id formed from the
// rack's link id and the slot (KOB_BuildStrategy::CreateLocalPoolId).
//
// Callers hold the data-tree lock.
#ifndef DTS_QUERN4MODULE_H
#define DTS_QUERN4MODULE_H

#include "DTS_EnPool.h"

#include <cstdint>

class DTS_Quern4Module : public DTS_EnPool
{
public:
    // No type, slot 0.
    DTS_Quern4Module(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_Quern4Module() override;

    // The group text and the module type.
    TOM_String Dump() const override;
    // Columns 6 and 7 the file texts, 11 the module type, 12 the slot, 14
    // the quality of the lowest-indexed tag (false without tags); others as
    // a node.
    bool DetailText(DetailColumn column, TOM_String& text) const override;
    // Column 7: any text. Column 11: refused. Column 12: a valid slot (1 to
    // 21) whose pool id is free in the link; applied, the module moves to
    // it. Others as a node (the rename check).
    bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply) override;

    // The module type (a type of the module catalogue); set by the builder,
    // no notification.
    virtual const TOM_String& ModuleType() const { return iType; }
    void SetModuleType(const TOM_String& type) { iType = type; }

    // Set directly by the builder, together with the remote pool id.
    uint16_t Slot() const { return iSlot; }
    void SetSlot(uint16_t slot) { iSlot = slot; }

private:
    TOM_String iType;
    uint16_t iSlot;
};

#endif
