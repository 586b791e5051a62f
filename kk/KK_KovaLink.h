// KK_KovaLink: one peer node of the controller network inside one bus
// instance: its name and node id, its two network addresses (one per
// network of the redundant pair), its limits and transfer mode, the data
// version it expects, and its two queues of orders (the client orders this
// station sends to the peer, the answer orders it owes the peer). Its
// stored record in the KK configuration is 60 bytes and the stored orders;
// the upload gives it back as one KKC_AddLink record and one
// KKC_AddLinkOrder record per client order.
//
// Addresses and limits are held for this bus instance: address 1 and the
// own limits belong to the own network. The stored record and the upload
// keep the arrangement of bus instance 1, so bus instance 2 exchanges the
// pairs when it reads and when it writes.
//
// The link's state machine holds the one state Stopped for now; every
// signal goes through Trigger.
#ifndef KK_KOVA_LINK_H
#define KK_KOVA_LINK_H

#include <atomic>
#include <cstdint>

#include "KK_OrderBase.h"
#include "KK_OrderQueue.h"
#include "NL_NetAddress.h"
#include "NL_NetNode.h"
#include "TOF_State.h"
#include "WB_PipeFrame.h"

class DD_DataDictionary;
class NL_NetPort;
class PG_FlashIf;
struct OseBaseMessage;
struct KK_Route;

class KK_KovaLink
{
public:
    static constexpr uint32_t NAME_SIZE = 13;
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
    static constexpr uint32_t RECORD_SIZE = 60;
    static constexpr uint32_t TWIN_UNKNOWN = 3;

    // A link without a peer: node id NO_NODE, mode 1, twin flag 3, limits
    // 20/20/10/10, possiblerole 8, state Stopped.
    KK_KovaLink();
    ~KK_KovaLink();
    KK_KovaLink(const KK_KovaLink&) = delete;
    KK_KovaLink& operator=(const KK_KovaLink&) = delete;
    // Copies the record, the limits and counters and moves both queues
    // (their orders change hands, never their number of owners).
    KK_KovaLink& operator=(KK_KovaLink&& other) noexcept;
    // Copies the record, the limits and counters; the queues stay.
    void CopyRecord(const KK_KovaLink& other);

    // The identity of the record 51001 / 51004: name up to 12 characters
    // (to the first NUL).
    void SetIdent(uint32_t nodeId, const char* name, uint32_t tokengroup, uint32_t mode,
                  uint32_t possiblerole);
    void SetDataVersion(uint16_t major, uint16_t minor)
    {
        iMajorVer = major;
        iMinorVer = minor;
    }
    // Both addresses and the protocol task's port; the port is bound to
    // address 1 and opened.
    void SetAddresses(NL_NetPort* taskPort, const NL_NetAddress& address1,
                      const NL_NetAddress& address2);
    void SetLimits(uint32_t ownLimit, uint32_t standbyLimit, uint32_t otherOwnLimit,
                   uint32_t otherStandbyLimit);
    // Exchanges address 1 with address 2 and each limit with its other-bus
    // counterpart; the port is bound to the new address 1.
    void ExchangeBuses();

    // The stored record: its size, its bytes (in the arrangement of bus
    // instance 1), and its reading from the open partition. InitFlash
    // answers Broken when the record is cut short or holds an order kind it
    // cannot read; orders that find no room are reported and left out.
    uint32_t GetFlashSize() const;
    void Serialize(Sys_WriteCursor& out, bool busTwo) const;
    KK_Load InitFlash(PG_FlashIf& flash, const KK_OrderPools& pools, bool busTwo,
                      NL_NetPort* taskPort);

    // One step of the upload to the sender of `request`: the first call
    // sends the KKC_AddLink record, each further call one client order;
    // the call after the last order sends nothing, answers true and starts
    // over.
    bool Upload(const OseBaseMessage& request, bool busTwo);

    // Appends to the client (true) or the answer queue; the new count. A
    // queue without room deletes the order and reports 55003.
    uint32_t AddOrder(KK_OrderBase* order, bool toClientQueue);
    // Deletes the first order with this id; 55001 when there is none.
    bool RemoveOrder(uint16_t orderId, bool fromClientQueue);
    KK_OrderBase* FindClientOrder(uint16_t orderId) const { return iClient.Find(orderId); }
    KK_OrderBase* FindAnswerOrder(uint16_t orderId) const { return iAnswer.Find(orderId); }
    // Deletes every client order.
    void ClearClientOrders() { iClient.Clear(); }
    // The order-list pool of both queues.
    void SetOrderPool(TOM_FixMemoryBase* pool);
    const KK_OrderQueue& ClientQueue() const { return iClient; }
    const KK_OrderQueue& AnswerQueue() const { return iAnswer; }

    // The station this process is on the network (class-wide): its own
    // node id, the source of every frame, and its own data version major,
    // which requests and answers of peers must carry.
    static void SetStation(uint32_t ownNodeId, uint16_t ownMajor)
    {
        gOwnNodeId.store(ownNodeId);
        gOwnMajor.store(ownMajor);
    }
    static uint32_t GetOwnNodeId() { return gOwnNodeId.load(); }
    static uint16_t GetOwnMajor() { return gOwnMajor.load(); }
    // The dictionary the link's orders read and write (the process's one
    // unless set).
    void SetDictionary(DD_DataDictionary* dictionary) { iDictionary_p = dictionary; }
    DD_DataDictionary& Dictionary() const;
    // Source and destination of the link's frames.
    KK_Route Route() const;
    // Sends a frame block through the port to address 1; false (the block
    // freed) when the port is not open.
    bool SendFrame(WB_MsgPtr frame);
    // Tests: sees every frame SendFrame gets, before the port.
    using FrameSpy = void (*)(const KK_KovaLink& link, const OseBaseMessage& frame);
    static void SetFrameSpy(FrameSpy spy) { gFrameSpy.store(spy); }

    // Runs a signal through the link's state machine (the message, if
    // any, is consumed).
    void Trigger(uint32_t signal, OseBaseMessage** msg = nullptr);
    // Tests: sees every signal Trigger gets.
    using TriggerSpy = void (*)(const KK_KovaLink& link, uint32_t signal);
    static void SetTriggerSpy(TriggerSpy spy) { gSpy = spy; }
    // Links in existence.
    static uint32_t GetLinkCount() { return gLinkCount.load(); }

    uint32_t GetNodeId() const { return iNodeId; }
    const char* GetName() const { return iName; }
    const NL_NetAddress& GetAddress1() const { return iAddress1; }
    const NL_NetAddress& GetAddress2() const { return iAddress2; }
    uint32_t GetTokenGroup() const { return iTokenGroup; }
    uint16_t GetMajorVer() const { return iMajorVer; }
    uint16_t GetMinorVer() const { return iMinorVer; }
    uint32_t GetPossibleRole() const { return iPossibleRole; }
    uint32_t GetMode() const { return iMode; }
    uint32_t GetOwnLimit() const { return iOwnLimit; }
    uint32_t GetStandbyLimit() const { return iStandbyLimit; }
    uint32_t GetOtherOwnLimit() const { return iOtherOwnLimit; }
    uint32_t GetOtherStandbyLimit() const { return iOtherStandbyLimit; }
    uint16_t GetProbeDivider() const { return iProbeDivider; }
    const NL_NetNode& GetPort() const { return iPort; }
    bool IsStopped() const;

private:
    void Discard(OseBaseMessage** msg);
    void BindPort(NL_NetPort* taskPort);
    friend struct KK_LinkStates;

    char iName[NAME_SIZE] = {};
    uint32_t iNodeId = NO_NODE;
    NL_NetAddress iAddress1;
    NL_NetAddress iAddress2;
    uint32_t iTokenGroup = 0;
    uint16_t iMajorVer = 0;
    uint16_t iMinorVer = 0;
    uint32_t iPossibleRole = 8;
    uint32_t iTwinFlag = TWIN_UNKNOWN;
    KK_OrderQueue iClient;
    KK_OrderQueue iAnswer;
    uint32_t iOwnLimit = 20;
    uint32_t iOtherOwnLimit = 20;
    uint32_t iStandbyLimit = 10;
    uint32_t iOtherStandbyLimit = 10;
    uint32_t iMode = 1;
    uint16_t iRetryCounter = 0;
    uint16_t iProbeDivider = 0;
    uint16_t iAwaitedId = 0;
    uint16_t iSentCount = 0;
    NL_NetNode iPort;
    uint32_t iProtocolAddress = 0;
    TOF_Machine<KK_KovaLink> iMachine;
    // The upload walk over the client queue.
    // (a count, so that a queue change between two steps leaves nothing
    // dangling).
    bool iUploadStarted = false;
    uint32_t iUploadSent = 0;

    DD_DataDictionary* iDictionary_p = nullptr;

    static std::atomic<uint32_t> gLinkCount;
    static TriggerSpy gSpy;
    static std::atomic<uint32_t> gOwnNodeId;
    static std::atomic<uint16_t> gOwnMajor;
    static std::atomic<FrameSpy> gFrameSpy;
};

#endif
