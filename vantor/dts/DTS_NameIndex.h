// DTS_NameIndex: the nodes of a group's name index under the 32-bit hash of
// their case-folded names. One array of slots (hash, node) with linear
// probing, at most four fifths full: 16 bytes a slot, no node of its own per
// entry and no copy of the name. A lookup gives the nodes of a hash; the
// caller compares their names. A node may sit under the same hash more than
// once only as different entries of namesakes; an entry is taken out by its
// hash and its node.
#ifndef DTS_NAMEINDEX_H
#define DTS_NAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

class DTS_TagBase;

class DTS_NameIndex
{
public:
    void Insert(uint32_t hash, DTS_TagBase* node_p)
    {
        if ((iCount + 1) * 5 > iSlots.size() * 4) {
            Grow();
        }
        Place(hash, node_p);
        ++iCount;
    }

    // Takes out the entry of `node_p` under `hash`; false when there is none.
    bool Erase(uint32_t hash, const DTS_TagBase* node_p)
    {
        if (iSlots.empty()) {
            return false;
        }
        const size_t mask = iSlots.size() - 1;
        size_t hole = hash & mask;
        for (;; hole = (hole + 1) & mask) {
            if (iSlots[hole].node_p == nullptr) {
                return false;
            }
            if (iSlots[hole].node_p == node_p && iSlots[hole].hash == hash) {
                break;
            }
        }
        // The entries after the hole move back into it while their probe
        // would pass it, so no search stops early at an empty slot.
        for (size_t next = (hole + 1) & mask; iSlots[next].node_p != nullptr;
             next = (next + 1) & mask) {
            const size_t home = iSlots[next].hash & mask;
            const bool passesHole =
                hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
            if (passesHole) {
                iSlots[hole] = iSlots[next];
                hole = next;
            }
        }
        iSlots[hole] = Slot{};
        --iCount;
        return true;
    }

    // Calls `visit(node_p)` for each entry under `hash` (and only those).
    template <class Visit>
    void ForEach(uint32_t hash, Visit&& visit) const
    {
        if (iSlots.empty()) {
            return;
        }
        const size_t mask = iSlots.size() - 1;
        for (size_t i = hash & mask; iSlots[i].node_p != nullptr; i = (i + 1) & mask) {
            if (iSlots[i].hash == hash) {
                visit(iSlots[i].node_p);
            }
        }
    }

    size_t Size() const { return iCount; }
    void Clear()
    {
        std::vector<Slot>().swap(iSlots);
        iCount = 0;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        DTS_TagBase* node_p = nullptr; // null: free
    };

    void Place(uint32_t hash, DTS_TagBase* node_p)
    {
        const size_t mask = iSlots.size() - 1;
        size_t i = hash & mask;
        while (iSlots[i].node_p != nullptr) {
            i = (i + 1) & mask;
        }
        iSlots[i] = Slot{hash, node_p};
    }

    void Grow()
    {
        std::vector<Slot> old;
        old.swap(iSlots);
        iSlots.assign(old.empty() ? 8 : old.size() * 2, Slot{});
        for (const Slot& slot : old) {
            if (slot.node_p != nullptr) {
                Place(slot.hash, slot.node_p);
            }
        }
    }

    std::vector<Slot> iSlots; // a power of two of them, or none
    size_t iCount = 0;
};

#endif
