// KK_LinkSearch: the protocol's cursor over the node list of KK_Control. It
// walks the ascending list as a ring (past the list end it goes on at the
// begin) and stops on nodes that qualify: not the own node, a link class
// word (possiblerole) that shares a bit with the node flag mask (255: every
// node), and the cursor's token group. It remembers where it started, so
// that Next ends once the walk comes round to the start node again, and
// keeps the ids of its two nodes beside the pointers, so that Locate finds
// them again after the list changed. The caller holds the control's
// ReadGuard while it walks and while it uses the node it found.
#ifndef KK_LINK_SEARCH_H
#define KK_LINK_SEARCH_H

#include <cstdint>

struct KK_LinkNode;

class KK_LinkSearch
{
public:
    static constexpr uint8_t ALL_NODES = 255;
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;

    // Nothing to walk yet: no nodes, the own node id and token group, not
    // valid, every node.
    KK_LinkSearch(uint32_t ownNodeId = NO_NODE, uint32_t ownTokenGroup = 0);
    KK_LinkSearch(const KK_LinkSearch&) = default;
    KK_LinkSearch& operator=(const KK_LinkSearch&) = default;

    // The list from `begin` to `end` (exclusive; null ends the control's
    // list), the walk starting on `start` (Init) or on `begin`
    // (InitAtBegin). Valid when the list is not empty. A `group` of 0 means
    // the own token group.
    void Init(KK_LinkNode* begin, KK_LinkNode* end, KK_LinkNode* start, uint8_t mask,
              uint32_t group);
    void InitAtBegin(KK_LinkNode* begin, KK_LinkNode* end, uint8_t mask, uint32_t group);
    // The same walk over a list that may have changed: the start node and
    // the current node are looked up by their ids; valid only when both are
    // there.
    void Locate(KK_LinkNode* begin, KK_LinkNode* end);
    // Back to the start node.
    void Restart();

    // The first qualifying node from the current one on (the current one
    // included); the walk ends without a hit when it comes to the list end
    // a second time. True (valid) when one was found; otherwise the current
    // node is the end.
    bool First();
    // When valid: the next qualifying node after the current one; the walk
    // ends without a hit (the current node the end, not valid) when it
    // comes round to the start node.
    bool Next();
    // As First / Next; with `prefer` set, a found node A that has both
    // addresses gives way to the next qualifying node B only when A is
    // connected and not twin while B is twin and not connected, or A is
    // twin and not connected while B is connected and not twin
    // (connected: its link in a connected state; twin: IsTwinActive).
    bool FirstPreferAlive(bool prefer);
    bool NextPreferAlive(bool prefer);

    bool IsValid() const { return iValid != 0; }
    // The node under the cursor (null at the end or when not valid).
    KK_LinkNode* Current() const { return iValid ? iCurrent : nullptr; }
    uint32_t CurrentId() const { return iCurrentId; }
    uint32_t StartId() const { return iStartId; }
    uint32_t GetTokenGroup() const { return iTokenGroup; }
    uint8_t GetMask() const { return iMask; }

private:
    bool Qualifies(const KK_LinkNode* node) const;
    // The walk from `from` as First and Next make it.
    bool Walk(KK_LinkNode* from, bool endAtStart);
    void Miss();
    bool PreferAlive(bool prefer);
    static uint32_t IdOf(const KK_LinkNode* node);

    KK_LinkNode* iStart = nullptr;
    uint32_t iStartId = NO_NODE;
    KK_LinkNode* iCurrent = nullptr;
    uint32_t iCurrentId = NO_NODE;
    KK_LinkNode* iBegin = nullptr;
    KK_LinkNode* iEnd = nullptr;
    uint32_t iTokenGroup = 0;
    uint8_t iValid = 0;
    uint32_t iOwnNodeId = NO_NODE;
    uint8_t iMask = ALL_NODES;
    uint32_t iOwnTokenGroup = 0;
};

#endif
