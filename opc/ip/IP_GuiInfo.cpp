// The texts of the data tree's display.
#include "IP_GuiInfo.h"

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Lookup.h"

KO_INIT_GLOBAL_DATA

const TOM_String& IP_GuiInfo::DetailHeader(DetailColumn column)
{
    const TOM_String* header_p = Txt::DetailHeader(column);
    // The callers ask for the columns they show.
    KO_ASSERT_AS(header_p, "header_p", 0x6666);
    return *header_p;
}
