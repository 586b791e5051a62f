// Com_HandleTable: the 32-bit server handles that clients get for the
// objects of a server (groups, items). A handle is a key, never an address:
// keys come from a counter that skips 0 and keys still in use, so a freed
// handle is not handed out again until the counter has gone round. The
// table keeps its entries in ascending handle order in one array (handles
// rise, so an entry goes at the end but after a wrap of the counter): a
// group of tens of thousands of items holds 16 bytes an item, not a tree
// node each. It has no lock of its own: its owner guards it.
#ifndef COM_HANDLE_TABLE_H
#define COM_HANDLE_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

// The key after `last` that is neither 0 nor taken (`taken(key)` true),
// counting round past the top: the one rule of the layer's handles and
// cookies. The caller makes sure that a key is free.
template <class Taken>
uint32_t Com_NextFreeKey(uint32_t last, Taken&& taken)
{
    uint32_t next = last;
    do {
        ++next;
    } while (next == 0 || taken(next));
    return next;
}

template <class T>
class Com_HandleTable
{
public:
    using Handle = uint32_t;
    using Entry = std::pair<Handle, T>;

private:
    template <class Table, class Value>
    class Cursor
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Cursor() = default;
        Cursor(Table* table, size_t at) : iTable(table), iAt(table->SkipRemoved(at)) {}
        reference operator*() const { return iTable->iEntries[iAt]; }
        pointer operator->() const { return &iTable->iEntries[iAt]; }
        Cursor& operator++()
        {
            iAt = iTable->SkipRemoved(iAt + 1);
            return *this;
        }
        Cursor operator++(int)
        {
            Cursor before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Cursor& other) const { return iAt == other.iAt; }

    private:
        Table* iTable = nullptr;
        size_t iAt = 0;
    };

public:
    using iterator = Cursor<Com_HandleTable, Entry>;
    using const_iterator = Cursor<const Com_HandleTable, const Entry>;

    Com_HandleTable() = default;
    Com_HandleTable(const Com_HandleTable&) = delete;
    Com_HandleTable& operator=(const Com_HandleTable&) = delete;

    // Enters `value` under a new handle; 0 when every handle is in use.
    Handle Add(T value)
    {
        if (Size() >= kHandles)
            return 0;
        // Above every entry the counter's next key is free: no search.
        Handle next = iLast + 1;
        if (next == 0 || (!iEntries.empty() && next <= iEntries.back().first))
            next = Com_NextFreeKey(iLast, [this](Handle h) { return Contains(h); });
        iLast = next;
        if (iEntries.empty() || iEntries.back().first < next) {
            iEntries.emplace_back(next, std::move(value));
            iRemoved.push_back(false);
            return next;
        }
        // The counter went round: the handle goes between older ones, or
        // into the place a removed entry of the same handle still keeps.
        const size_t at = LowerBound(next);
        if (at < iEntries.size() && iEntries[at].first == next) {
            iEntries[at].second = std::move(value);
            iRemoved[at] = false;
            --iRemovedCount;
        } else {
            iEntries.emplace(iEntries.begin() + static_cast<std::ptrdiff_t>(at), next,
                             std::move(value));
            iRemoved.insert(iRemoved.begin() + static_cast<std::ptrdiff_t>(at), false);
            iFoundLast = kNone;
        }
        return next;
    }

    // The entry of `handle`, or null (0 and unknown handles). Handles are
    // mostly asked in the order they were given (the items of one call):
    // the entry after the one found last is tried first.
    T* Find(Handle handle)
    {
        size_t at = kNone;
        if (iFoundLast != kNone && iFoundLast + 1 < iEntries.size() &&
            iEntries[iFoundLast + 1].first == handle)
            at = iFoundLast + 1;
        else
            at = IndexOf(handle);
        if (at == kNone || iRemoved[at])
            return nullptr;
        iFoundLast = at;
        return &iEntries[at].second;
    }
    const T* Find(Handle handle) const
    {
        const size_t at = IndexOf(handle);
        return at == kNone || iRemoved[at] ? nullptr : &iEntries[at].second;
    }
    bool Contains(Handle handle) const { return Find(handle) != nullptr; }

    // Takes the entry out; false for an unknown handle.
    bool Remove(Handle handle)
    {
        const size_t at = IndexOf(handle);
        if (at == kNone || iRemoved[at])
            return false;
        iEntries[at].second = T();
        iRemoved[at] = true;
        ++iRemovedCount;
        // The places of removed entries go once they are the most, so a
        // table that shrank gives its room back and a removal of every
        // entry one by one costs linear time.
        if (iRemovedCount * 2 > iEntries.size())
            Compact();
        return true;
    }

    // The first handle above `handle` (0 gives the first of the table),
    // or 0 at the end: a cursor that entries added or removed meanwhile
    // do not shift.
    Handle Next(Handle handle) const
    {
        const size_t at = SkipRemoved(UpperBound(handle));
        return at == iEntries.size() ? 0 : iEntries[at].first;
    }

    // Room for `count` more entries, so that a call that adds many grows
    // the table once; repeated calls of a few still grow it by doubling.
    void Reserve(size_t count)
    {
        const size_t needed = iEntries.size() + count;
        if (needed <= iEntries.capacity())
            return;
        const size_t room = std::max(needed, iEntries.capacity() * 2);
        iEntries.reserve(room);
        iRemoved.reserve(room);
    }

    size_t Size() const { return iEntries.size() - iRemovedCount; }
    bool Empty() const { return Size() == 0; }
    void Clear()
    {
        std::vector<Entry>().swap(iEntries);
        std::vector<bool>().swap(iRemoved);
        iRemovedCount = 0;
        iFoundLast = kNone;
    }

    // Ascending handle order. Add and Remove may move the entries: no
    // iterator outlives either.
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, iEntries.size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, iEntries.size()); }

    // Where the counter continues; for tests of the wrap-around.
    void SetLastHandle(Handle handle) { iLast = handle; }

private:
    static constexpr uint64_t kHandles = 0xFFFFFFFFull; // every value but 0
    static constexpr size_t kNone = static_cast<size_t>(-1);

    size_t LowerBound(Handle handle) const
    {
        auto found = std::lower_bound(iEntries.begin(), iEntries.end(), handle,
                                      [](const Entry& e, Handle h) { return e.first < h; });
        return static_cast<size_t>(found - iEntries.begin());
    }
    size_t UpperBound(Handle handle) const
    {
        auto found = std::upper_bound(iEntries.begin(), iEntries.end(), handle,
                                      [](Handle h, const Entry& e) { return h < e.first; });
        return static_cast<size_t>(found - iEntries.begin());
    }
    // The index of `handle`'s place (removed or not), or kNone.
    size_t IndexOf(Handle handle) const
    {
        const size_t at = LowerBound(handle);
        return at < iEntries.size() && iEntries[at].first == handle ? at : kNone;
    }
    size_t SkipRemoved(size_t at) const
    {
        while (at < iEntries.size() && iRemoved[at])
            ++at;
        return at;
    }
    void Compact()
    {
        size_t kept = 0;
        for (size_t i = 0; i < iEntries.size(); ++i) {
            if (iRemoved[i])
                continue;
            if (kept != i)
                iEntries[kept] = std::move(iEntries[i]);
            ++kept;
        }
        iEntries.resize(kept);
        iEntries.shrink_to_fit();
        iRemoved.assign(kept, false);
        iRemoved.shrink_to_fit();
        iRemovedCount = 0;
        iFoundLast = kNone;
    }

    // Ascending by handle. A removed entry keeps its place (its value
    // reset) until Compact: the handles of the others stay where a search
    // finds them and a removal costs no move.
    std::vector<Entry> iEntries;
    std::vector<bool> iRemoved;
    size_t iRemovedCount = 0;
    Handle iLast = 0;
    // The index Find found last; kNone when none.
    size_t iFoundLast = kNone;
};

#endif
