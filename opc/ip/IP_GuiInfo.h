// IP_GuiInfo: the texts the operator window and the configuration report
// show for the data tree. Here: the heading of a detail column.
#ifndef IP_GUIINFO_H
#define IP_GUIINFO_H

#include "DTS_TagBase.h"
#include "TOM_String.h"

class IP_GuiInfo
{
public:
    IP_GuiInfo() = delete;

    // The heading of detail column `column`; a column without one (5, 22,
    // 23 and every number outside 1 to 26) is a caller's fault.
    static const TOM_String& DetailHeader(DetailColumn column);
};

#endif
