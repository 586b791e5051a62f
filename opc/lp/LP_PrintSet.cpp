// The print job: header, sections, and the hand-over to the print target.
#include "LP_PrintSet.h"

#include "Sys_Assert.h"

#include <atomic>

namespace {

constexpr int kLpAssertError = 0x6666;

std::atomic<LP_PrintTarget*>& Target()
{
    // Initialised on first use, so a target can be installed even from another file's static
    // constructor.
    static std::atomic<LP_PrintTarget*> target{nullptr};
    return target;
}

} // namespace

LP_SectionBase::~LP_SectionBase() = default;

LP_PrintTarget::~LP_PrintTarget() = default;

LP_PrintSet::LP_PrintSet() = default;

LP_PrintSet::~LP_PrintSet() = default;

bool LP_PrintSet::Setup(QWidget* parent_p)
{
    // Kept even when there is no target and the method answers false.
    iParent_p = parent_p;
    LP_PrintTarget* target_p = Target().load();
    return target_p != nullptr && target_p->Setup(parent_p, *this);
}

void LP_PrintSet::AddSection(LP_SectionBase* section_p)
{
    KO_ASSERT_AS(section_p, "section_p", kLpAssertError);
    iSections.emplace_back(section_p);
}

void LP_PrintSet::Print()
{
    // Loaded once, so the null check and the call see the same target.
    if (LP_PrintTarget* target_p = Target().load()) {
        target_p->Print(*this);
    }
}

LP_PrintTarget* LP_PrintSet::SetTarget(LP_PrintTarget* target_p)
{
    // A job that loaded the old target before the exchange may still be using it, so the caller
    // must not delete it while one runs.
    return Target().exchange(target_p);
}
