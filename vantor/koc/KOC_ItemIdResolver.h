// KOC_ItemIdResolver: OPC item ids to data-tree nodes, one id after another
// under one hold of the data-tree lock. The leading parts that an id shares
// with the id before it (Controller7.Inputs. ...) are taken from that
// lookup, not asked of the tree again.
#ifndef KOC_ITEMIDRESOLVER_H
#define KOC_ITEMIDRESOLVER_H

#include <QStringView>
#include <QVarLengthArray>

class DTS_TagBase;
class DTS_TagGroup;

class KOC_ItemIdResolver
{
public:
    // Starts each id at `group_p`, or at the process's root when null. The
    // caller holds the data-tree lock from here to the last Resolve: the
    // nodes found for one id are kept for the next.
    explicit KOC_ItemIdResolver(DTS_TagGroup* group_p = nullptr);

    // The node that `itemId` names, or null, as
    // KOC_ConfigManagerTask::GetTagBaseByItemId answers it.
    DTS_TagBase* Resolve(QStringView itemId);

private:
    // A part of the last id, up to `end` in iFolded, and the node it named.
    struct Step {
        qsizetype end;
        DTS_TagBase* node_p;
    };

    DTS_TagGroup* iStart_p;
    QVarLengthArray<char16_t, 256> iFolded; // the last id, case-folded
    QVarLengthArray<Step, 8> iSteps;        // its parts found, in order
};

#endif
