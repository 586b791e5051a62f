// The owner of the data tree: root, lock, device strategy, item-id lookup.
#include "KOC_ConfigManagerTask.h"

#include "DTS_Root.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <QVarLengthArray>

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKocAssertError = 0x6666;
}

KOC_ConfigManagerTask gConfigManagerTask;

KOC_ConfigManagerTask::KOC_ConfigManagerTask()
    : iDeviceStrategy_p(nullptr), iRoot_p(new DTS_Root)
{
}

KOC_ConfigManagerTask::~KOC_ConfigManagerTask()
{
    KOC_DataTreeGuard guard;
    delete iRoot_p;
    iRoot_p = nullptr;
}

std::recursive_mutex& KOC_ConfigManagerTask::DataTreeLock()
{
    static std::recursive_mutex* lock_p = new std::recursive_mutex;
    return *lock_p;
}

DTS_TagBase* KOC_ConfigManagerTask::GetTagBaseByItemId(const TOM_String& itemId,
                                                       DTS_TagGroup* group_p)
{
    if (group_p == nullptr) {
        group_p = gConfigManagerTask.iRoot_p;
    }
    // The lookup needs a group to start from.
    KO_ASSERT(group_p, kKocAssertError);
    // Folded once, the id's parts are looked up as views of it (note 3).
    QVarLengthArray<char16_t, 256> folded(itemId.size());
    DTS_TagGroup::FoldName(itemId, folded.data());
    const QStringView id(folded.data(), folded.size());
    DTS_TagBase* result_p = nullptr;
    for (qsizetype begin = 0; begin < id.size();) {
        qsizetype end = id.indexOf(u'.', begin);
        if (end < 0) {
            end = id.size();
        }
        if (end > begin) {
            if (group_p == nullptr) {
                return nullptr; // the id goes on below a node that is no group
            }
            result_p = group_p->FindBrowsable(id.sliced(begin, end - begin));
            if (result_p == nullptr) {
                return nullptr; // note 2
            }
            group_p = result_p->TagGroup();
        }
        begin = end + 1;
    }
    return result_p;
}

// Notes
// 1. The lock is made on first use and never destroyed: items are detached
//    under it from any thread and at any time, also by objects destroyed
//    after this one at process exit.
// 2. Each part of an id is compared literally. An OPC client's id may hold
//    "*" or "?", and configured names may hold "[" or "#"; as wildcards they
//    would find the wrong node, or none. Several nodes of one name (siblings
//    of the same name, or equal names below two invisible groups) make the
//    id ambiguous: it names no node.
// 3. Each group keeps an index of the nodes its browser walk reaches, by
//    case-folded name (DTS_TagGroup), so one part costs one hash lookup
//    whatever the number of siblings. The id is case-folded the same way.
