// KOG_Context: the GUI's context of one data-tree element: the help context
// of its pages and whether the element is enabled for editing. It is the
// GUI's attachment to the element (a DTS_Item).
#ifndef KOG_CONTEXT_H
#define KOG_CONTEXT_H

#include "DTS_Item.h"
#include "TOM_String.h"

class KOG_Context : public DTS_Item
{
public:
    // Detached, no help context, enabled.
    KOG_Context() = default;

    const TOM_String& GetHelpContext() const { return iHelpContext; }
    void SetHelpContext(const TOM_String& helpContext) { iHelpContext = helpContext; }
    bool IsEnabled() const { return iEnabled; }
    void SetEnabled(bool enabled) { iEnabled = enabled; }

private:
    TOM_String iHelpContext;
    bool iEnabled = true;
};

#endif
