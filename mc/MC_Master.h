// MC_Master: rilk's master control, run by the task "MCMasterControlProcess".
// Here: taking the base configuration (record 11000), and the task that
// starts the first level's tasks one at a time on the start event 10000.
#ifndef MC_MASTER_H
#define MC_MASTER_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "TOS_Task.h"

namespace MCSig {
constexpr uint32_t Start = 10000;
constexpr uint32_t StopProcess = 10006;
constexpr uint32_t BaseConfig = 11000;
constexpr uint32_t SetMemSize = 11005;
constexpr uint32_t Request11009 = 11009;
constexpr uint32_t RecordAccepted = 25006;
constexpr uint32_t IdleResult = 25013;
constexpr uint32_t BaseConfigAnswer = 25009;
constexpr uint32_t AnswerDone = 82009;
constexpr uint32_t AnswerRefused = 82010;
} // namespace MCSig

// Diagnosis events of master control.
namespace MCEvent {
constexpr uint32_t Init1Refused = 10007;      // ERR: a level-1 task refused its Init
constexpr uint32_t Init1WrongSender = 10004;  // stop code: a confirm not from the task at the cursor
constexpr uint32_t RequestBootp = 10004;      // INFO: no own address (parameter 1), the process ends
constexpr uint32_t BaseConfPatchOk = 10010;   // INFO: base configuration and patch data valid
constexpr uint32_t BaseConfInvalid = 10003;   // WARN
constexpr uint32_t PatchDataInvalid = 10004;  // WARN
constexpr uint32_t HistoryError = 10005;      // WARN: words 0, 4 and 3 of the image's end record
} // namespace MCEvent

class MC_Master
{
public:
    MC_Master() = delete;

    // Record 11000: copies the six addresses, configWord, busNumber,
    // singleFlag, autostartFlag and the three version words into the global
    // copy, answers the record's sender with a 40-byte 25009 (82009 at byte
    // 36, the request's reference at 32 copied back) and frees the record.
    // The record is read by the codec's MCM_BaseConf whatever its message
    // id: a record it refuses (shorter than 145 bytes or hdlcLen, hdlcLen
    // other than 145, record id other than 11000), or one with a bus number
    // other than 1 or 2, changes nothing and is answered with 82010. A
    // record taken is written into the system pool.
    static void TakeBaseConfig(OseBaseMessage** msg);

    // Writes the global record into the system pool (pool 0) as its
    // variables 0 to 17, under the pool's lock: the addresses as held
    // (network order) and the 16-bit words big-endian, as every value in a
    // pool is held.
    static void UpdateSysPool();

    // The level-1 tasks in their start order (their thread-id variables).
    static constexpr uint32_t LEVEL1_COUNT = 7;
    static uint32_t* const* Level1List();
};

// The task "MCMasterControlProcess": on 10000 it sets phase 4, ends the
// process (exit code 1) when the own address is 0.0.0.0, checks the base
// configuration (phase 8; the flash store's flags and its image-end record
// reported), then sends the Init request to the level-1 tasks one at a time,
// each after the one before confirmed, and sets phase 1 and sends 20019 to
// "PGProgrammingProcess" when all have. It takes record 11000 once started
// (before, the record is refused with 82010), answers 11005 with 25006 and
// 11009 with 25013 and 82010, and on 10006 sets phase 0xFF and ends the
// process with exit code -1. Its own Init and Shutdown are the framework's.
class MC_MasterTask : public TOS_Task
{
public:
    void Run() override;
    // One message, as Run handles it (for the task's tests).
    void Handle(OseBaseMessage** msg);

private:
    void Start();
    void InitNext();
    // Answers the request with a 40-byte `signal` carrying `code` and frees it.
    void AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint32_t code);

    bool iStarted = false;
    uint32_t iCursor = 0; // the level-1 entry asked last
};

#endif
