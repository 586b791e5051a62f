// The protocol's cursor over the node list.
#include "KK_LinkSearch.h"

#include "KK_Control.h"

// Moves a cursor through a linked node list as a ring and stops on nodes that pass the filter.
// Init or InitAtBegin sets range, start and filter, then First and Next both run Walk, which
// either records a hit or calls Miss. The PreferAlive variants look one hit ahead and may keep
// that one instead. After the list changes, Locate must renew the pointers from the stored ids
// before the walk goes on.
KK_LinkSearch::KK_LinkSearch(uint32_t ownNodeId, uint32_t ownTokenGroup)
    : iTokenGroup(ownTokenGroup), iOwnNodeId(ownNodeId), iOwnTokenGroup(ownTokenGroup)
{
}

uint32_t KK_LinkSearch::IdOf(const KK_LinkNode* node)
{
    return node ? node->link.GetNodeId() : NO_NODE;
}

void KK_LinkSearch::Init(KK_LinkNode* begin, KK_LinkNode* end, KK_LinkNode* start, uint8_t mask,
                         uint32_t group)
{
    iBegin = begin;
    iEnd = end;
    iStart = start;
    iCurrent = start;
    // The end is exclusive, so it gets NO_NODE and is not read.
    iStartId = iCurrentId = start == end ? NO_NODE : IdOf(start);
    iMask = mask;
    iTokenGroup = group == 0 ? iOwnTokenGroup : group;
    // Valid here means only that the list is not empty; the start node is not tested against the
    // filter until First.
    iValid = begin != end ? 1 : 0;
}

void KK_LinkSearch::InitAtBegin(KK_LinkNode* begin, KK_LinkNode* end, uint8_t mask,
                                uint32_t group)
{
    Init(begin, end, begin, mask, group);
}

void KK_LinkSearch::Locate(KK_LinkNode* begin, KK_LinkNode* end)
{
    iBegin = begin;
    iEnd = end;
    KK_LinkNode* start = nullptr;
    KK_LinkNode* current = nullptr;
    for (KK_LinkNode* node = begin; node && node != end; node = node->next) {
        if (node->link.GetNodeId() == iStartId)
            start = node;
        if (node->link.GetNodeId() == iCurrentId)
            current = node;
    }
    // The stored ids stay even when a lookup fails, so a later Locate can still find the node.
    iStart = start ? start : end;
    iCurrent = current ? current : end;
    iValid = start && current ? 1 : 0;
}

void KK_LinkSearch::Restart()
{
    // iValid is left alone: after a miss First can hit again, while Next returns false at once.
    iCurrent = iStart;
    iCurrentId = iStartId;
}

bool KK_LinkSearch::Qualifies(const KK_LinkNode* node) const
{
    const KK_KovaLink& link = node->link;
    if (link.GetNodeId() == iOwnNodeId || link.GetTokenGroup() != iTokenGroup)
        return false;
    // ALL_NODES needs its own test, since a role of 0 shares no bit even with 255.
    return iMask == ALL_NODES || (link.GetPossibleRole() & iMask) != 0;
}

void KK_LinkSearch::Miss()
{
    iCurrent = iEnd;
    iCurrentId = NO_NODE;
    iValid = 0;
}

bool KK_LinkSearch::Walk(KK_LinkNode* from, bool endAtStart)
{
    uint32_t ends = 0;
    KK_LinkNode* node = from;
    for (;;) {
        if (node == iEnd || !node) {
            // Past the list end the walk goes on at the begin, once.
            if (++ends >= 2 || iBegin == iEnd)
                break;
            node = iBegin;
            continue;
        }
        // Tested before the filter, so the start node is not returned twice: with nodes 1, 2, 3
        // and start 2, the hits are 2, 3, 1.
        if (endAtStart && node == iStart)
            break;
        if (Qualifies(node)) {
            iCurrent = node;
            iCurrentId = node->link.GetNodeId();
            iValid = 1;
            return true;
        }
        node = node->next;
    }
    Miss();
    return false;
}

bool KK_LinkSearch::First()
{
    return Walk(iCurrent, false);
}

bool KK_LinkSearch::Next()
{
    if (!iValid)
        return false;
    KK_LinkNode* after = iCurrent && iCurrent != iEnd ? iCurrent->next : iBegin;
    return Walk(after, true);
}

bool KK_LinkSearch::PreferAlive(bool prefer)
{
    if (!prefer || !iValid)
        return iValid != 0;
    const KK_KovaLink& a = iCurrent->link;
    if (a.GetAddress1().address == 0 || a.GetAddress2().address == 0)
        return true;
    // A failed Next clears the position through Miss, so the whole cursor is copied to return to
    // A.
    const KK_LinkSearch atA = *this;
    if (!Next()) {
        *this = atA;
        return true;
    }
    const KK_KovaLink& b = iCurrent->link;
    const bool aConnected = a.IsInConnectedState(), aTwin = a.IsTwinActive();
    const bool bConnected = b.IsInConnectedState(), bTwin = b.IsTwinActive();
    const bool takeB = (aConnected && !aTwin && bTwin && !bConnected) ||
                       (aTwin && !aConnected && bConnected && !bTwin);
    if (!takeB)
        *this = atA;
    return true;
}

bool KK_LinkSearch::FirstPreferAlive(bool prefer)
{
    First();
    return PreferAlive(prefer);
}

bool KK_LinkSearch::NextPreferAlive(bool prefer)
{
    Next();
    return PreferAlive(prefer);
}
