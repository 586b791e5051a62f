// IP_ConfigInfo: the rules the configuration follows when the operator adds
// objects by hand and that several builders and the data tree share: what
// may be inserted below a node and the factory that creates it, the node-id
// ranges of the station kinds and the slots of a Quern4 rack, the walk over
// the free node ids and slots, unique default names, the default addresses
// of a node id and the text of an address.
//
// A node id is taken when the process's root (gConfigManagerTask) has a
// link of that id in its link map. Only Insertables takes the data-tree
// lock; callers of the others hold it.
#ifndef IP_CONFIGINFO_H
#define IP_CONFIGINFO_H

#include "TOM_String.h"

#include <QStringList>

#include <cstdint>

class DTS_TagBase;
class DTS_TagGroup;

class IP_ConfigInfo
{
public:
    IP_ConfigInfo() = delete;

    // The class of a node for the insertion rules: the top byte of its
    // element type.
    static constexpr uint32_t kClassRoot = 0x01;
    static constexpr uint32_t kClassQuern4Rack = 0x02;
    static constexpr uint32_t kClassTag = 0x10;

    // Appends the insertable type texts below `parent_p` (not null) to
    // `types` and their descriptions to `descriptions`, one each in the same
    // order, and sets `caption`; the lists are not cleared. Below a node of
    // another class nothing is appended and the caption stays. Takes the
    // data-tree lock.
    static void Insertables(DTS_TagBase* parent_p, QStringList& types, QStringList& descriptions,
                            TOM_String& caption);

    // Creates the object `type` names below `parent_p` (not null), attached
    // in the tree: a station below the root with the lowest free node id of
    // its kind, a module of the catalogue below a rack in its lowest free
    // slot, an OPC item property below a tag. Null, and nothing changes,
    // when no id or slot is free, when the text names nothing that fits
    // below the parent (an unknown or empty text, a property the tag has
    // already) or when the creation fails.
    static DTS_TagBase* CreateDTSObject(DTS_TagBase* parent_p, const TOM_String& type);

    // The start value of the iterators below.
    static uint32_t GetIterator() { return 0; }
    // The next free node id of a range at or after the iterator, which then
    // stands past it: looping from GetIterator gives every free id of the
    // range once, ascending. False past the range. All three have this one
    // signature, so that a page can take them as a function.
    static bool GetNextFreeBuscomNodeId(uint32_t& iterator, uint32_t& nodeId);
    static bool GetNextFreeOPCServerNodeId(uint32_t& iterator, uint32_t& nodeId);
    // Racks and passive nodes: 0-106, then 121-126.
    static bool GetNextFreeQuern4NodeId(uint32_t& iterator, uint32_t& nodeId);
    // The next slot (1-21) that no module of the rack `rack_p` (not null, a
    // group) occupies, in the same way.
    static bool GetNextFreeSlotNo(uint32_t& iterator, DTS_TagBase* rack_p, uint32_t& slot);

    // Node ids: Buscom 1-99, OPC server 107-120, Quern4 rack and passive
    // node 0-106 and 121-126.
    static bool IsIndexValidForBuscom(uint32_t nodeId);
    static bool IsIndexValidForOPCServer(uint32_t nodeId);
    static bool IsIndexValidForQuern4(uint32_t nodeId);
    // Slots of a Quern4 rack: 1 to 21.
    static bool IsSlotNoValid(uint32_t slot);

    // A name that no child of `group_p` (not null) has: `base` and the
    // number ("OPC Server107"), or "%02d_%s" of number and base below a
    // rack's link ("03_70510"); a taken name gets "(2)", "(3)", ... after it.
    static TOM_String GenerateName(const TOM_String& base, uint32_t number,
                                   const DTS_TagGroup* group_p);
    // The default name of a module: "%02d_%s" of slot and type.
    static TOM_String ModuleName(uint32_t slot, const TOM_String& type);

    // The default addresses of a node id on channel 1 and 2, in network
    // byte order: 192.168.0.1 + 2 x id and 192.168.0.2 + 2 x id, the sum
    // carrying into the third byte for ids above 126.
    static uint32_t DefaultNetIp1(uint32_t nodeId);
    static uint32_t DefaultNetIp2(uint32_t nodeId);
    // Dotted decimal text of an address held in network byte order.
    static TOM_String TextForNetIp(uint32_t netAddress);
};

#endif
