// PG_BaseSystemObject: the base-system download. It takes a base system
// image (the module's operating software) over a programming connection
// (82100 announce, 82101 segments, 82102 end), writes it into flash block 1
// (with routing flag 0x0080 into blocks 0 and 1 together), stores the system
// block, checks what was written by its CRC and answers the requester
// (82103-82112); the programming manager hears of it through its events
// 20009 and 20010 and drives it with 23002, 23003 and 23007.
//
// The stream of the segments: the start marker A1 57 F6 A2, the payload of
// the announced length (confMsgId of 82100 - 8), a 4-byte trailer. A segment
// carries its stream offset in confMsgId, its length as the big-endian u16 at
// byte 40 and its data from byte 44. Block 1 holds a record: its CRC-32 at
// byte 0 over bytes 4 to its length, its length at byte 12.
#ifndef PG_BASE_SYSTEM_OBJECT_H
#define PG_BASE_SYSTEM_OBJECT_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "PG_ConfObject.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class PG_FlashIf;
class PG_Task;

class PG_BaseSystemObject
{
public:
    static constexpr uint32_t START_MARKER = 0xA2F657A1; // A1 57 F6 A2 in host order
    static constexpr uint32_t CHECK_RETRY_MS = 5000;
    static constexpr uint16_t FLAG_BLOCKS_0_AND_1 = 0x0080;
    static constexpr uint32_t SEGMENT_DATA_OFFSET = 44;
    // State numbers: idle, announced, receiving, checking, burning.
    static constexpr uint16_t IDLE = 2, ANNOUNCED = 0, RECEIVING = 1, CHECKING = 3, BURNING = 4;

    PG_BaseSystemObject(PG_Task& task, PG_FlashIf& flash);
    PG_BaseSystemObject(const PG_BaseSystemObject&) = delete;
    PG_BaseSystemObject& operator=(const PG_BaseSystemObject&) = delete;

    // Runs a message from the programming task (82100-82112, 23000-23010,
    // its timer's expiry); the message is taken.
    void Trigger(OseBaseMessage** msg);
    // Runs an event without a message (the manager's 23002, 23003, 23007).
    void Event(uint32_t signal);

    WB_WinAppTimer& Timer() { return iTimer; }
    uint16_t GetStateNumber() const;
    uint32_t GetExpectedLength() const { return iExpected; }
    uint32_t GetReceived() const { return iReceived; }

    // --- The table's actions ---
    void Announce(OseBaseMessage** msg);
    void OpenBlock(OseBaseMessage** msg);
    void ReadyForData(OseBaseMessage** msg);
    void OpenFailed(OseBaseMessage** msg);
    void TooLarge(OseBaseMessage** msg);
    void RefuseStart(OseBaseMessage** msg);
    void BusyStart(OseBaseMessage** msg);
    void TakeSegment(OseBaseMessage** msg);
    void EndOfImage(OseBaseMessage** msg);
    void StoreSystemBlock(OseBaseMessage** msg);
    void CheckImage(OseBaseMessage** msg);
    void RestoreImage(OseBaseMessage** msg);
    void FinishDownload(OseBaseMessage** msg);

private:
    void Run(uint32_t signal, OseBaseMessage** msg);
    void Answer(uint32_t signal);
    void Report(uint32_t event, uint32_t severity, uint32_t line, uint32_t p2 = 0, uint32_t p3 = 0);
    // True when the record in block 1 has its announced length and CRC.
    bool CheckBlock1();
    // Closes whatever is open: a write is closed without a completion.
    void CloseFlash();

    PG_Task& iTask;
    PG_FlashIf& iFlash;
    PG_ReplySet iReply;
    uint32_t iExpected = 0;
    uint32_t iReceived = 0;
    uint8_t iRestored = 0;
    bool iBothBlocks = false; // flag 0x0080 of the announcement: blocks 0 and 1
    WB_WinAppTimer iTimer;
    TOF_Machine<PG_BaseSystemObject> iMachine;
};

extern PG_BaseSystemObject* gPGBaseSystemObject_p;

#endif
