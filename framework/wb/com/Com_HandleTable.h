// Com_HandleTable: the 32-bit server handles that clients get for the
// objects of a server (groups, items). A handle is a key, never an address:
// keys come from a counter that skips 0 and keys still in use, so a freed
// handle is not handed out again until the counter has gone round. The
// table keeps its entries in ascending handle order. It has no lock of its
// own: its owner guards it.
#ifndef COM_HANDLE_TABLE_H
#define COM_HANDLE_TABLE_H

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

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
    using Map = std::map<Handle, T>;

    Com_HandleTable() = default;
    // The table keeps a place in its own map.
    Com_HandleTable(const Com_HandleTable&) = delete;
    Com_HandleTable& operator=(const Com_HandleTable&) = delete;

    // Enters `value` under a new handle; 0 when every handle is in use.
    Handle Add(T value)
    {
        if (iEntries.size() >= kHandles)
            return 0;
        Handle next = Com_NextFreeKey(iLast, [this](Handle h) { return iEntries.count(h) != 0; });
        iLast = next;
        iEntries.emplace(next, std::move(value));
        return next;
    }

    // The entry of `handle`, or null (0 and unknown handles). Handles are
    // mostly asked in the order they were given (the items of one call):
    // the entry after the one found last is tried first.
    T* Find(Handle handle)
    {
        if (iFoundLast != iEntries.end()) {
            auto next = std::next(iFoundLast);
            if (next != iEntries.end() && next->first == handle) {
                iFoundLast = next;
                return &next->second;
            }
        }
        auto found = iEntries.find(handle);
        if (found == iEntries.end())
            return nullptr;
        iFoundLast = found;
        return &found->second;
    }
    const T* Find(Handle handle) const
    {
        auto found = iEntries.find(handle);
        return found == iEntries.end() ? nullptr : &found->second;
    }
    bool Contains(Handle handle) const { return iEntries.count(handle) != 0; }

    // Takes the entry out; false for an unknown handle.
    bool Remove(Handle handle)
    {
        auto found = iEntries.find(handle);
        if (found == iEntries.end())
            return false;
        if (found == iFoundLast)
            iFoundLast = iEntries.end();
        iEntries.erase(found);
        return true;
    }

    // The first handle above `handle` (0 gives the first of the table),
    // or 0 at the end: a cursor that entries added or removed meanwhile
    // do not shift.
    Handle Next(Handle handle) const
    {
        auto found = iEntries.upper_bound(handle);
        return found == iEntries.end() ? 0 : found->first;
    }

    size_t Size() const { return iEntries.size(); }
    bool Empty() const { return iEntries.empty(); }
    void Clear()
    {
        iEntries.clear();
        iFoundLast = iEntries.end();
    }

    // Ascending handle order.
    typename Map::iterator begin() { return iEntries.begin(); }
    typename Map::iterator end() { return iEntries.end(); }
    typename Map::const_iterator begin() const { return iEntries.begin(); }
    typename Map::const_iterator end() const { return iEntries.end(); }

    // Where the counter continues; for tests of the wrap-around.
    void SetLastHandle(Handle handle) { iLast = handle; }

private:
    static constexpr uint64_t kHandles = 0xFFFFFFFFull; // every value but 0

    Map iEntries;
    Handle iLast = 0;
    // The entry Find found last; end() when none.
    typename Map::iterator iFoundLast = iEntries.end();
};

#endif
