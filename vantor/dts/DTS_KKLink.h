// DTS_KKLink: the node of one link of the server to a partner node of the KK
// network (a controller, a Quern4 rack, another OPC server, a passive node).
// It sits below the partner's resource (DTS_Resource) and its children are
// the data pools exchanged with the partner (DTS_EnPool, DTS_Quern4Module).
//
// It carries the link parameters that the configuration download sends to
// the communication process, the connection state on each of the two network
// channels, the prepared multi orders of the all-in-one configuration file and
// the bookkeeping of the dynamic write orders through which client writes
// reach the partner. The link id is the node's index: the partner's node id,
// or above 65535 a system/rack/slot id.
//
// Callers hold the data-tree lock.
#ifndef DTS_KKLINK_H
#define DTS_KKLINK_H

#include "Sys_ByteCursor.h"
#include "KOE_OrderMsg.h"
#include "DTS_TagGroup.h"
#include "OseBaseMessage.h"

#include <cstdint>
#include <memory>
#include <vector>

class DTS_EnPool;
class DTS_EnTag;
class DTS_Root;

// Frees a message block owned through a unique_ptr.
struct DTS_MsgDeleter {
    void operator()(OseBaseMessage* msg_p) const;
};
using DTS_OwnedMsg = std::unique_ptr<OseBaseMessage, DTS_MsgDeleter>;
// Message blocks handed to a caller, who sends them in list order.
using DTS_MsgList = std::vector<DTS_OwnedMsg>;

class DTS_KKLink : public DTS_TagGroup
{
public:
    // Bits of the connection state: connected on channel 1, on channel 2.
    static constexpr uint32_t CONNECTED_CHANNEL_1 = 1;
    static constexpr uint32_t CONNECTED_CHANNEL_2 = 2;
    // Link ids above this are system/rack/slot ids.
    static constexpr uint32_t kMaxNodeId = 65535;
    // Own item properties of the tags below that show the link state.
    static constexpr uint32_t kFirstLinkStateProperty = 5201;
    static constexpr uint32_t kLastLinkStateProperty = 5298;

    // Not connected, versions 1, the four timeouts from the settings
    // ("LinkTimeout", "ErrorLinkTimeout"), everything else 0 or empty.
    DTS_KKLink(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // Frees the prepared multi orders and gives the ids of its dynamic write
    // orders back, then the group.
    ~DTS_KKLink() override;

    // Answers DTS_Filter::KIND_KK_LINK, and the group's kinds.
    bool IsOfKind(uint32_t kind) const override;
    // The group text, the link id and token group, and " Not in Map !" when
    // the process's root has no link under this id.
    TOM_String Dump() const override;
    // Column 3: the id in decimal, or system.rack.slot for ids above 65535;
    // column 9: the token group; column 10: the connection-state text.
    // Others as a group.
    bool DetailText(DetailColumn column, TOM_String& text) const override;

    // Enters the child; a pool is registered in the root's pool map and the
    // not-connected bit of the link's pools follows the connection state.
    // TAG_ADD_NO_ROOT, and the child is not kept, when the link is not below
    // a resource below the root.
    AddResult Add(uint32_t index, DTS_TagBase* child_p) override;
    // Takes the child out and drops a pool from the root's pool map. False,
    // and the child stays, when the link is not below a resource below the
    // root.
    bool Remove(DTS_TagBase* child_p) override;

    // The link id: the partner's node id, or a system/rack/slot id.
    uint32_t LinkId() const { return Index(); }

    // A channel (1 or 2) became connected or not. When the state changes:
    // logs "<resource> ( id: <column 3> ) : <state text>", marks the
    // resource's items, sets the not-connected bit of every pool below when
    // no channel is left (clears it otherwise), and marks the items of the
    // link-state properties below. Another channel is an internal error.
    void SetConnectionState(bool connected, uint32_t channel);
    // 0 to 3: the CONNECTED_CHANNEL_* bits of the channels that are up.
    uint32_t ConnectionState() const { return iConnectionState; }
    // The catalogue text of the connection state.
    const TOM_String& GetTextForConnectionState() const;

    // A client wrote the tag: it waits for a dynamic write order.
    void RequestWrite(DTS_EnTag* tag_p);

    // Link parameters, set by the builders and read by the configuration
    // download. Addresses are held in network byte order.
    uint32_t Tokengroup() const { return iTokengroup; }
    void SetTokengroup(uint32_t tokengroup) { iTokengroup = tokengroup; }
    uint32_t PossibleRole() const { return iPossibleRole; }
    void SetPossibleRole(uint32_t role) { iPossibleRole = role; }
    uint32_t Mode() const { return iMode; }
    void SetMode(uint32_t mode) { iMode = mode; }
    uint32_t Ip1() const { return iIp1; }
    void SetIp1(uint32_t ip) { iIp1 = ip; }
    uint32_t Ip2() const { return iIp2; }
    void SetIp2(uint32_t ip) { iIp2 = ip; }
    uint16_t Port1() const { return iPort1; }
    void SetPort1(uint16_t port) { iPort1 = port; }
    uint16_t Port2() const { return iPort2; }
    void SetPort2(uint16_t port) { iPort2 = port; }
    uint16_t MajorVersion() const { return iMajorVersion; }
    void SetMajorVersion(uint16_t version) { iMajorVersion = version; }
    uint16_t MinorVersion() const { return iMinorVersion; }
    void SetMinorVersion(uint16_t version) { iMinorVersion = version; }
    uint32_t Timeout() const { return iTimeout; }
    void SetTimeout(uint32_t timeout) { iTimeout = timeout; }
    uint32_t ErrorTimeout() const { return iErrorTimeout; }
    void SetErrorTimeout(uint32_t timeout) { iErrorTimeout = timeout; }
    uint32_t RedTimeout() const { return iRedTimeout; }
    void SetRedTimeout(uint32_t timeout) { iRedTimeout = timeout; }
    uint32_t RedErrorTimeout() const { return iRedErrorTimeout; }
    void SetRedErrorTimeout(uint32_t timeout) { iRedErrorTimeout = timeout; }

    // The link comes from the all-in-one configuration file: its orders are
    // the prepared multi orders and client writes build no dynamic orders.
    bool IsAllXml() const { return iAllXml; }
    void SetAllXml(bool allXml) { iAllXml = allXml; }
    // The partner is a Quern4 rack, whose read orders the communication
    // link builds itself.
    bool IsQuern4Rack() const { return iQuern4Rack; }
    void SetQuern4Rack(bool quern4Rack) { iQuern4Rack = quern4Rack; }

    // At least one write waits for a dynamic write order.
    bool PendingWrites() const { return iPendingWrites; }
    void SetPendingWrites(bool pending) { iPendingWrites = pending; }
    // A channel has reached its running level: the link's values are to be
    // read afresh.
    bool UpdatePending() const { return iUpdatePending; }
    void SetUpdatePending(bool pending) { iUpdatePending = pending; }
    // Ids of the dynamic write orders built and not yet removed, oldest first.
    const std::vector<uint16_t>& DynOrderIds() const { return iDynOrderIds; }

    // Dynamic write orders (DTS_KKLink_WriteOrders.cpp). Appends to `out`
    // first a delete-order message for each earlier order, whose id goes
    // back to the provider, then the add-order messages of the marked
    // writable tags of the write pool: runs of consecutive marked tags
    // become ranges, each message holds the ranges whose size estimate stays
    // below 900 bytes under one new order id, and each marked tag takes the
    // id of its order. Clears the pending-writes flag, unless the link has
    // no write pool or no order id is left (note 1 there).
    void CreateWriteOrderMsgs(DTS_MsgList& out);
    // One add-order message of the ranges (not empty; tags of the link's
    // pools whose values fit one block) under `id` (not 0), which joins the
    // link's order ids; empties the list.
    DTS_OwnedMsg CreateSingleAddOrderMsg(std::vector<RangeDef>& rangeList_r, uint16_t id);
    // One delete-order message; uses nothing of a link.
    static DTS_OwnedMsg CreateDeleteOrderMsg(uint32_t linkId, uint16_t orderId);
    // The order is done: when the link holds the id, the id goes back to the
    // provider and the writable tags below that carry it are no longer
    // marked. An id the link does not hold changes nothing.
    void RemoveDynWriteOrder(uint16_t orderId);
    // Every order of the link is discarded: no writable tag below is marked
    // any more, and every id goes back to the provider.
    void RemoveAllDynWriteOrders();

    // Prepared multi orders: AddMultiOrder takes the block at *order_pp
    // (not null) and clears the caller's pointer; the link frees the blocks
    // in ClearMultiOrders and when it is destroyed.
    void AddMultiOrder(OseBaseMessage** order_pp);
    const std::vector<DTS_OwnedMsg>& MultiOrders() const { return iMultiOrders; }
    void ClearMultiOrders();

protected:
    // Where the values of one range are: its pool, and the position of its
    // first tag in the pool's list of process-image tags.
    struct RangeTags {
        DTS_EnPool* pool_p;
        size_t first;
    };
    class OrderBuilder;

    // The child pool with direction DIRECTION_WRITE, or null; a link has
    // at most one.
    DTS_EnPool* WritePool() const;
    // The add-order message of the ranges and their values, streamed
    // already (`valueBytes` bytes at `values`, the ranges' values one after
    // the other); empties `ranges`.
    DTS_OwnedMsg BuildAddOrderMsg(std::vector<RangeDef>& ranges, const uint8_t* values,
                                  size_t valueBytes, uint16_t id);
    // Streams the values of one range behind the cursor.
    void StreamRange(const RangeDef& range, const RangeTags& tags, Sys_WriteCursor& cursor,
                     bool debug) const;

    // The root two levels up (link, resource, root), or null.
    DTS_Root* Root() const;
    // Every pool below the link gets the not-connected bit while no channel
    // is connected, and loses it otherwise.
    void UpdateNotConnectedBits();

    uint32_t iTokengroup;
    uint32_t iPossibleRole;
    uint32_t iMode;
    uint32_t iIp1;
    uint32_t iIp2;
    uint16_t iPort1;
    uint16_t iPort2;
    uint16_t iMajorVersion;
    uint16_t iMinorVersion;
    uint32_t iTimeout;
    uint32_t iErrorTimeout;
    uint32_t iRedTimeout;
    uint32_t iRedErrorTimeout;
    uint32_t iConnectionState; // only 0 to 3
    std::vector<uint16_t> iDynOrderIds;
    bool iPendingWrites;
    bool iUpdatePending = false;
    bool iAllXml;
    std::vector<DTS_OwnedMsg> iMultiOrders;
    bool iQuern4Rack;
};

#endif
