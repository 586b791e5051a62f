// WB_Help: opens a page of the online help for the GUI's help buttons. A
// page is named as in the compiled help file, "file.chm::/page.htm" with an
// optional "#anchor"; the help folder (the setting "Help"/"Directory") holds
// each help file as a folder of its pages (note 1 in WB_Help.cpp).
#ifndef WB_HELP_H
#define WB_HELP_H

#include "TOM_String.h"

class WB_Help
{
public:
    // Shows `page` at once; used as a short-lived value.
    explicit WB_Help(const TOM_String& page);
    virtual ~WB_Help();

    WB_Help(const WB_Help&) = delete;
    WB_Help& operator=(const WB_Help&) = delete;

    // Opens the page whose path is the help folder followed directly by
    // `page`; true when a viewer took it. On failure logs "Help Invoke
    // failed: " and the path (Debug) and tells the operator in a message
    // box. Runs on the GUI thread.
    static bool ShowHelp(const TOM_String& page);
};

#endif
