// Attachment of an observer to a data-tree node.
#include "DTS_Item.h"

#include "DTS_TagBase.h"
#include "KOC_ConfigManagerTask.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <mutex>

// Keeps an item's node pointer and its registration at that node in step: setting the pointer goes
// with AddRef, clearing it with ReleaseRef.
KO_INIT_GLOBAL_DATA

DTS_Item::DTS_Item() : iDTSElement_p(nullptr), iChanged(true) {}

DTS_Item::DTS_Item(DTS_TagBase* element_p) : iDTSElement_p(element_p), iChanged(true)
{
    KO_ASSERT(element_p, kDtsAssertError);
    element_p->AddRef(this);
}

DTS_Item::DTS_Item(const DTS_Item& other) : iDTSElement_p(other.iDTSElement_p), iChanged(true)
{
    // Only an attached item can be copied.
    KO_ASSERT(iDTSElement_p, kDtsAssertError);
    iDTSElement_p->AddRef(this);
    iChanged = other.iChanged;
}

DTS_Item& DTS_Item::operator=(const DTS_Item& other)
{
    // Reattaching to itself would mark the item changed for nothing. Unlike the copy constructor,
    // assignment ends changed whatever the other's flag was.
    if (this != &other) {
        Enable(other.iDTSElement_p);
    }
    return *this;
}

DTS_Item::~DTS_Item()
{
    // Enable and Disable take no lock themselves.
    std::lock_guard<std::recursive_mutex> guard(KOC_ConfigManagerTask::DataTreeLock());
    if (iDTSElement_p != nullptr) {
        iDTSElement_p->ReleaseRef(this);
        iDTSElement_p = nullptr;
        iChanged = true;
    }
}

void DTS_Item::Enable(DTS_TagBase* element_p)
{
    KO_ASSERT(element_p, kDtsAssertError);
    // Must come before the pointer is overwritten, or the old node would keep this item
    // registered.
    if (iDTSElement_p != nullptr) {
        Disable();
    }
    iDTSElement_p = element_p;
    element_p->AddRef(this);
    iChanged = true;
}

void DTS_Item::Disable()
{
    if (iDTSElement_p != nullptr) {
        iDTSElement_p->ReleaseRef(this);
        iDTSElement_p = nullptr;
        iChanged = true;
    }
}
