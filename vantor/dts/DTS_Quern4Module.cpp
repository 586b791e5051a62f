// A Quern4 module: type, slot and the module columns.
#include "DTS_Quern4Module.h"

#include "DTS_Text_internal.h"
#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

// Answers and edits the detail columns of a module, of which the slot is the one with
// consequences. The slot also determines the module's index in its parent, so an edit has to
// change the slot, the remote pool id and the index together. SetDetailText runs the same checks
// whether or not `apply` is set, so a caller can test a text first without changing anything.
KO_INIT_GLOBAL_DATA

DTS_Quern4Module::DTS_Quern4Module(DTS_TagGroup* parent_p, const TOM_String& name,
                                   bool visibleByBrowser)
    : DTS_EnPool(parent_p, name, visibleByBrowser), iSlot(0)
{
}

DTS_Quern4Module::~DTS_Quern4Module() = default;

TOM_String DTS_Quern4Module::Dump() const
{
    return DTS_TagGroup::Dump() + ", DTS_Quern4Module: iType= " + iType;
}

bool DTS_Quern4Module::DetailText(DetailColumn column, TOM_String& text) const
{
    switch (column) {
    case DETAIL_DESCRIPTION_FILE:
        text = DescriptionFile();
        return true;
    case DETAIL_PROPERTY_FILE:
        text = PropertyFile();
        return true;
    case DETAIL_MODULE_TYPE:
        text = iType;
        return true;
    case DETAIL_SLOT:
        text = TOM_String(iSlot);
        return true;
    case DETAIL_QUALITY: {
        if (Children().empty()) {
            text.Clear();
            return false;
        }
        const DTS_TagBase* tagBase_p = Children().begin()->second;
        KO_ASSERT(tagBase_p, kDtsAssertError);
        return tagBase_p->DetailText(column, text);
    }
    default:
        return DTS_TagBase::DetailText(column, text);
    }
}

bool DTS_Quern4Module::SetDetailText(DetailColumn column, const TOM_String& text, bool apply)
{
    switch (column) {
    case DETAIL_PROPERTY_FILE:
        if (apply) {
            SetPropertyFile(text);
        }
        return true;
    case DETAIL_MODULE_TYPE:
        return false; // the type comes from the catalogue only
    case DETAIL_SLOT: {
        uint32_t slot = 0;
        // The range check also makes the later cast to 16 bits lossless.
        if (!DTS_ParseDecimal(text, slot) || !IP_ConfigInfo::IsSlotNoValid(slot)) {
            return false;
        }
        // A module sits below its rack's link.
        KO_ASSERT(Parent(), kDtsAssertError);
        const uint32_t newId = KOB_BuildStrategy::CreateLocalPoolId(Parent()->Index(), slot);
        if (Parent()->Child(newId) != nullptr) {
            return false; // another module's slot, or this module's own
        }
        // Every refusal lies above this point, so an applied change is not abandoned halfway. The
        // slot numbers are set before ChangeIndex, so that the module already carries them when it
        // moves.
        if (apply) {
            // The module comes back to the device side with its new slot.
            SetRemotePoolID(slot);
            iSlot = static_cast<uint16_t>(slot);
            const bool bOk = KOB_BuildStrategy::ChangeIndex(this, newId);
            // `newId` was found free just above and the caller holds the tree lock, so a failure
            // here is a broken tree and not bad input.
            KO_ASSERT(bOk, kDtsAssertError);
            NotifyItems(true);
        }
        return true;
    }
    // The description file and the quality can be read in DetailText but have no case here, so the
    // base class decides on them.
    default:
        return DTS_TagBase::SetDetailText(column, text, apply);
    }
}
