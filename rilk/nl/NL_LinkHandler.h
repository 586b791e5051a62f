// NL_LinkHandler: a reliable, ordered message link between two partners
// over an unreliable carrier: numbered data messages in a sliding window,
// delayed acknowledgements, resends, and the open, close and resync
// handshakes. Abstract: a derived handler decides what a delivered message
// means (DoData) and its queue (NL_LinkQueue) how a message reaches the
// partner. Driven only by the owner task's messages.
#ifndef NL_LINK_HANDLER_H
#define NL_LINK_HANDLER_H

#include <cstdint>

#include "NL_LinkQueue.h"
#include "OseBaseMessage.h"

class NL_LinkHandler
{
public:
    enum State : uint32_t { CLOSED = 1, OPENING = 2, OPEN = 3, RESYNCING = 4, CLOSING = 5 };

    // State 1, nothing received, partner 0; the handler owns `queue`.
    NL_LinkHandler(NL_LinkQueue* queue, uint16_t linkId);

    // Every message of the link from the owner task: the queue's timers,
    // the local user's commands (1 send, 6 open request, 8 close request)
    // and the partner's messages. The handler takes the message.
    virtual void HandleMessage(OseBaseMessage** msg);
    // A message that the carrier brought from the partner: only the
    // partner's commands (2 to 5, 7 and a derived link's own) are taken;
    // anything else is dropped with WARN 80013.
    void HandleReceived(OseBaseMessage** msg);

    // A data message arrived in order; the receiver owns it.
    virtual void DoData(OseBaseMessage** msg) = 0;
    // A resync began (here or at the partner).
    virtual void DoResync(bool startedHere, OseBaseMessage** msg);
    // The link is closed: by our close (true) or the partner's (false).
    virtual void DoLinkState(bool closedByUs);
    // The open or resync handshake completed; state 3. `msg` may be null.
    virtual void DoOpened(OseBaseMessage** msg);
    // A hook that the link itself never calls.
    virtual void DoHook();
    // The resends of the oldest message are exhausted.
    virtual void DoLinkLost(OseBaseMessage** msg);
    // A timer message that is not one of the queue's timers (the default
    // stops the process).
    virtual void DoTimeout(OseBaseMessage** msg);
    // The queue refused a message (window full).
    virtual void DoRejected(OseBaseMessage** msg);
    // In state 3, the partner's acknowledgement was taken: messages may have
    // left the window [nothing].
    virtual void DoAcknowledged();
    virtual ~NL_LinkHandler();
    NL_LinkHandler(const NL_LinkHandler&) = delete;
    NL_LinkHandler& operator=(const NL_LinkHandler&) = delete;

    // The handshakes.
    void OpenCommand(bool local, OseBaseMessage** msg);
    void CloseCommand(bool local, OseBaseMessage** msg);
    void ResyncCommand(bool local, OseBaseMessage** msg);
    // When not closed: state 1, both timers stopped, queue emptied.
    void Reset();
    // Only while closed: deletes the old queue and takes the new one. False
    // (nothing changed, `queue` not taken) in any other state.
    bool SetQueue(NL_LinkQueue* queue);

    uint32_t GetState() const { return iState; }
    uint16_t GetLastReceived() const { return iLastReceived; }
    uint32_t GetPartner() const { return iPartner; }
    uint16_t GetLinkId() const { return iLinkId; }
    NL_LinkQueue* GetQueue() const { return iQueue; }

protected:
    // Puts a numbered message of a derived link's own command (128 and up)
    // into the queue in state 3; refused: DoRejected. In any other state the
    // message is freed; false then.
    bool SendOwn(OseBaseMessage** msg);

private:
    // A link command (not a timer) from the user or the partner.
    void HandleCommand(OseBaseMessage** msg);
    void Data(OseBaseMessage** msg);
    // Processes an acknowledgement number and moves the state on (note 1 in
    // the source). `opened` goes to DoOpened when the handshake completes.
    void Acknowledged(uint16_t ack, bool acknowledge, OseBaseMessage** opened);
    void SendClose();

    uint16_t iLastReceived = NL_LinkQueue::NO_NUMBER;
    uint32_t iPartner = 0;
    uint32_t iState = CLOSED;
    uint16_t iLinkId;
    NL_LinkQueue* iQueue;
};

#endif
