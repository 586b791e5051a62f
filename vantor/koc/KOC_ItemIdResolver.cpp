// Item-id lookup in the data tree, id after id.
#include "KOC_ItemIdResolver.h"

#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <algorithm>

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKocAssertError = 0x6666; // as the configuration manager's
} // namespace

KOC_ItemIdResolver::KOC_ItemIdResolver(DTS_TagGroup* group_p)
    : iStart_p(group_p != nullptr ? group_p : gConfigManagerTask.Root())
{
    // The lookup needs a group to start from.
    KO_ASSERT(iStart_p, kKocAssertError);
}

DTS_TagBase* KOC_ItemIdResolver::Resolve(QStringView itemId)
{
    // Folded once, the id's parts are looked up as views of it (note 1).
    QVarLengthArray<char16_t, 256> folded(itemId.size());
    DTS_TagGroup::FoldName(itemId, folded.data());
    const QStringView id(folded.data(), folded.size());

    // The parts of the last id that end before the two ids differ, each
    // with the point after it, are this id's too (note 2).
    const QStringView last(iFolded.data(), iFolded.size());
    const qsizetype same = std::mismatch(id.begin(), id.end(), last.begin(), last.end()).first -
                           id.begin();
    qsizetype kept = 0;
    while (kept < iSteps.size() && iSteps[kept].end < same) {
        ++kept;
    }
    iSteps.resize(kept);
    iFolded = folded;

    DTS_TagBase* result_p = kept > 0 ? iSteps[kept - 1].node_p : nullptr;
    DTS_TagGroup* group_p = kept > 0 ? result_p->TagGroup() : iStart_p;
    for (qsizetype begin = kept > 0 ? iSteps[kept - 1].end + 1 : 0; begin < id.size();) {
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
                return nullptr; // note 3
            }
            iSteps.push_back(Step{end, result_p});
            group_p = result_p->TagGroup();
        }
        begin = end + 1;
    }
    return result_p;
}

// Notes
// 1. Each group keeps an index of the nodes its browser walk reaches, by
//    case-folded name (DTS_TagGroup), so one part costs one hash lookup
//    whatever the number of siblings. The id is case-folded the same way.
// 2. The ids of one request mostly come in the order of the tree: the
//    tags of one pool one after another, all below the same station and
//    pool. A part of the last id counts for this one only when both ids
//    are the same text, letter case ignored, up to and with the point
//    after it; the nodes found stay valid while the caller holds the
//    data-tree lock, which every change of the tree takes.
// 3. Each part of an id is compared literally. An OPC client's id may hold
//    "*" or "?", and configured names may hold "[" or "#"; as wildcards they
//    would find the wrong node, or none. Several nodes of one name (siblings
//    of the same name, or equal names below two invisible groups) make the
//    id ambiguous: it names no node.
