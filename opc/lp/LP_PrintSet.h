// LP_PrintSet: one print job: the page header text and the sections to
// print, owned in the order added. Setting up the printer and printing are
// handed to the print target (LP_PrintTarget), which a test may replace; the
// target lays the sections out on pages.
#ifndef LP_PRINTSET_H
#define LP_PRINTSET_H

#include "TOM_String.h"

#include <memory>
#include <vector>

class LP_PrintSet;
class QWidget;

// A section of a print job.
class LP_SectionBase
{
public:
    LP_SectionBase() = default;
    virtual ~LP_SectionBase();
    LP_SectionBase(const LP_SectionBase&) = delete;
    LP_SectionBase& operator=(const LP_SectionBase&) = delete;
};

// What sets up a printer and prints a job on it.
class LP_PrintTarget
{
public:
    virtual ~LP_PrintTarget();
    // Shows the printer set-up below `parent_p` (may be null); true when
    // the user confirms.
    virtual bool Setup(QWidget* parent_p, LP_PrintSet& set) = 0;
    // Prints the job's sections under its header.
    virtual void Print(LP_PrintSet& set) = 0;
};

class LP_PrintSet
{
public:
    // An empty job: no sections, empty header.
    LP_PrintSet();
    // Deletes the sections.
    virtual ~LP_PrintSet();
    LP_PrintSet(const LP_PrintSet&) = delete;
    LP_PrintSet& operator=(const LP_PrintSet&) = delete;

    // The target's set-up, with `parent_p` kept as the dialog's parent;
    // false without a target.
    bool Setup(QWidget* parent_p);
    // The text at the head of every page; line feeds separate its lines.
    void SetHeaderText(const TOM_String& text) { iHeaderText = text; }
    const TOM_String& HeaderText() const { return iHeaderText; }
    // Appends `section_p` (not null), owned from now on.
    void AddSection(LP_SectionBase* section_p);
    // Prints every section through the target; nothing without one.
    void Print();

    const std::vector<std::unique_ptr<LP_SectionBase>>& Sections() const { return iSections; }
    QWidget* Parent() const { return iParent_p; }

    // Installs the target of every job (not owned; null: none) and answers
    // the one before.
    static LP_PrintTarget* SetTarget(LP_PrintTarget* target_p);

private:
    TOM_String iHeaderText;
    std::vector<std::unique_ptr<LP_SectionBase>> iSections;
    QWidget* iParent_p = nullptr;
};

#endif
