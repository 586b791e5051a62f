// KOB_Printer: the configuration report: up to four tables (subscribers,
// Quern4 modules, variables, OPC properties), each after a title, built from
// the data tree into a print job (LP_PrintSet) under a page header that names
// the product, the subscriber list and the time. The texts are copied under
// the data-tree lock; printing does not touch the tree.
#ifndef KOB_PRINTER_H
#define KOB_PRINTER_H

#include "LP_PrintSet.h"
#include "TOM_String.h"

class DTS_TagBase;
class QWidget;

class KOB_Printer
{
public:
    KOB_Printer();
    virtual ~KOB_Printer();
    KOB_Printer(const KOB_Printer&) = delete;
    KOB_Printer& operator=(const KOB_Printer&) = delete;

    // Sets the page header and runs the printer set-up below `parent_p`
    // (may be null); true when the user confirmed.
    bool SetupPrinter(QWidget* parent_p);
    // The four tables of the tree below `root_p` (not null), each after its
    // title.
    void AddSubscribers(DTS_TagBase* root_p);
    void AddModules(DTS_TagBase* root_p);
    void AddEnTags(DTS_TagBase* root_p);
    void AddProperties(DTS_TagBase* root_p);
    // The four tables of the process's tree.
    void AddAll();
    // A title section of `text`.
    void AddTitle(const TOM_String& text);
    // Prints the job; false when it could not be printed.
    bool Print();

    // The operator's print request: set up (a cancel ends it silently),
    // "Start printing.", the chosen tables in the order above, print,
    // "Printed." (or the Error line "Printing failed."). True when printed.
    static bool PrintRequest(bool subscribers, bool modules, bool variables, bool properties);

private:
    LP_PrintSet iPrintSet;
};

#endif
