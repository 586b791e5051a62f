// IP_GuiInfo: what the operator window and the configuration report show for
// the data tree, decided by a node's element type: the heading, width and
// alignment of each detail column, the column set in which the detail view
// lists a node's children (bits 24-31), and the property page a node gets
// (bits 12-15) with its help id and caption.
//
// The column operations live in opc_ip; the page factory creates widgets and
// lives in the GUI library opc_ipg (IP_GuiPages.cpp), so that opc_ip stays
// free of widgets.
#ifndef IP_GUIINFO_H
#define IP_GUIINFO_H

#include "DTS_TagBase.h"
#include "TOM_String.h"

#include <cstdint>

class DW_DataWidget;
class DWP_Module;
class DWP_Subscriber;
class KOG_Context;

class IP_GuiInfo
{
public:
    IP_GuiInfo() = delete;

    // Alignment flags as Qt's (Qt::AlignLeft, Qt::AlignRight).
    static constexpr int kAlignLeft = 1;
    static constexpr int kAlignRight = 2;

    // The heading, initial width in pixels and alignment of detail column
    // `column`; a column without one (5, 22, 23 and every number outside 1
    // to 26) is a caller's fault.
    static const TOM_String& DetailHeader(DetailColumn column);
    static int ColumnWidth(DetailColumn column);
    static int ColumnAlign(DetailColumn column);

    // The column at `position` of the set that bits 24-31 of `elementType`
    // choose for the node's children; 0 past the end of the set or for a set
    // without columns. Callers walk positions 0, 1, ... until 0.
    static DetailColumn DetailColumnAt(uint32_t elementType, unsigned int position);

    // The page kind of an element type: bits 12-15.
    static constexpr uint32_t PageKind(uint32_t elementType) { return elementType & 0xF000u; }

    // A free-node-id walk of IP_ConfigInfo.
    using NodeIdIterator = bool (*)(uint32_t& iterator, uint32_t& nodeId);

    // The property page of the context's element, given its context, help
    // id and caption (the page's object name); null for an element whose
    // kind has none and for a context without element. The caller owns the
    // page. The caller holds no data-tree lock (the page's initialisation
    // takes it).
    static DW_DataWidget* CreatePropertyWidget(KOG_Context* context_p);
    // The page of a Quern4 module: the catalogue's module types, and the
    // free slots of its rack with its own, ascending, each once.
    static DWP_Module* CreateModuleWidget(KOG_Context* context_p);
    // The page of a station: the ids `next` yields with its own, ascending,
    // each once.
    static DWP_Subscriber* CreateSubscriberWidget(KOG_Context* context_p, NodeIdIterator next);
};

#endif
