// DD_DataDictionaryTask: rilk's task "DDDataDictionaryProcess", the owner of
// the data dictionary's configuration. It applies the records 41000-41004
// that the programming side forwards (and the twin's bundles of them,
// 41005), stores the dictionary into the flash image (40005) and uploads it
// record by record, or for the twin bundle by bundle (40009, 40010; the
// request's u16 at 40 is 1 for the twin), supervises
// the pools marked as supervised with the DD timeout (a silent pool is
// reported to vantor with 142150 and reset to its initial values), and
// agrees the resets with the data dictionary task of the partner instance
// over the twin link (40002).
//
// Every record comes from outside the process: its fields are read only
// within its hdlcLen and its block, and a record that breaks its layout is
// refused (82010; 41002: 25007). Every answer is a 40-byte programming
// message to the request's sender with the request's word at byte 32.
#ifndef DD_DATA_DICTIONARY_TASK_H
#define DD_DATA_DICTIONARY_TASK_H

#include <atomic>
#include <cstdint>

#include "DD_DataDictionary.h"
#include "OseBaseMessage.h"
#include "PG_FlashIf.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_WinAppTimer.h"

namespace DD_Sig {
// Configuration records (programming side).
constexpr uint32_t AddPool = 41000;
constexpr uint32_t AddDescriptor = 41001;
constexpr uint32_t SetMemSize = 41002;
constexpr uint32_t SetTimeout = 41003;
constexpr uint32_t DeletePool = 41004;
constexpr uint32_t RecordBundle = 41005; // records 41000, 41001, 41003, 41004 of the twin
// Requests and events.
constexpr uint32_t TimeoutTimer = 40001;    // timer id of the DD timeout check
constexpr uint32_t PartnerTimeouts = 40002; // the partner's silent pools
constexpr uint32_t Release = 40004;
constexpr uint32_t Store = 40005;
constexpr uint32_t StoreTimer = 40006;      // timer id of the bound of a store's wait for a buffer
constexpr uint32_t PartnerFound = 40007;    // answer of the hunt
constexpr uint32_t PartnerLost = 40008;     // answer of the watch
constexpr uint32_t UploadStart = 40009;
constexpr uint32_t UploadNext = 40010;
constexpr uint32_t Announce = 40011;        // master control
constexpr uint32_t Withdraw = 40012;        // master control
constexpr uint32_t BufferFree = 40013;      // the flash task freed a buffer: a waiting store goes on
// To vantor (through the OPC task).
constexpr uint32_t DdTimeout = SysSig::VantorFromRilk + 150; // 142150
} // namespace DD_Sig

// Diagnosis events of the data dictionary task (the data dictionary's
// module; parameter 1 is the source line).
namespace DD_TaskEvent {
constexpr uint32_t PartnerFound = 40001; // INFO: monoFlag
constexpr uint32_t PartnerGone = 40002;  // INFO: monoFlag (lost, or withdrawn)
constexpr uint32_t BadMessage = 40005;   // WARN: signal, length, sender
constexpr uint32_t StoreNoBuffer = 40006; // WARN: no buffer within the bound: bytes stored, bound ms; the store fails
constexpr uint32_t BundleRecordRefused = 40007; // WARN: record number (from 1), its id, records
} // namespace DD_TaskEvent

// A record's bytes, from its first byte to its end: a message's record ends
// at its hdlcLen within its block, a record of a bundle at its own hdlcLen.
struct DD_RecordBytes
{
    const uint8_t* data;
    size_t size;
};

class DD_DataDictionaryTask : public TOS_Task
{
public:
    // The allocation of Init.
    static constexpr uint16_t DEFAULT_POOLS = 20;
    static constexpr uint32_t DEFAULT_DESCRIPTORS = 5120;
    static constexpr uint32_t DEFAULT_DATA_BYTES = 40960;
    // Pool indices in one 40002 message, at most.
    static constexpr uint32_t MAX_PARTNER_INDICES = 400;
    static constexpr uint32_t TIMEOUT_MSG_SIZE = 18;
    static constexpr const char* PROCESS_NAME = "ENBG*/DDDataDictionaryProcess";

    // Partner states.
    static constexpr uint32_t PARTNER_NONE = 0;    // no partner handling
    static constexpr uint32_t PARTNER_HUNTING = 1; // looking for the partner's task
    static constexpr uint32_t PARTNER_WATCHED = 2; // found and watched

    // A task over rilk's dictionary and flash image, or over those of a test.
    explicit DD_DataDictionaryTask(DD_DataDictionary& dictionary = DD_DataDictionary::Instance(),
                                   PG_FlashIf& flash = gPGFlashIf());
    ~DD_DataDictionaryTask() override;

    // Allocates the default dictionary (refused with 101003 when that fails
    // or the dictionary is not valid), starts the DD timeout, and unless the
    // instance runs alone (singleFlag) registers and hunts the partner.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Releases the dictionary, stops the timers, unregisters (singleFlag 0).
    void Shutdown(OseBaseMessage** msg) override;

    // One message, as Run handles it; whatever it does not keep is freed.
    void Handle(OseBaseMessage** msg);

    uint32_t GetPartnerState() const { return iPartnerState.load(); }
    uint32_t GetPartnerTask() const { return iPartnerTask.load(); }

private:
    // Applies record `id` (41000, 41001, 41003 or 41004); false when it is
    // refused, or is none of them.
    bool ApplyRecord(uint32_t id, DD_RecordBytes record);
    bool AddPool(DD_RecordBytes record);
    bool AddDescriptors(DD_RecordBytes record);
    void SetMemSize(const OseBaseMessage& msg);
    bool SetTimeout(DD_RecordBytes record);
    bool DeletePool(DD_RecordBytes record);
    // Applies the records of a bundle in order up to the first refused;
    // false for that, and for a bundle cut short (nothing applied).
    bool ApplyBundle(const OseBaseMessage& msg);
    void PartnerTimeouts(const OseBaseMessage& msg);
    void Store(OseBaseMessage** msg);
    // A step of the pending store; false while it waits for a buffer (its
    // bound armed anew).
    bool StoreStep();
    void StoreGoesOn();
    void StoreBoundPassed();
    void Upload(OseBaseMessage** msg, bool start);
    void PartnerFound(const OseBaseMessage& msg);
    void PartnerLost();
    void Announce();
    void Withdraw();
    void TimerExpired(const OseBaseMessage& msg);
    void CheckTimeouts();
    void SendPartnerList(const uint16_t* indices, uint32_t count);
    void StartTimeoutTimer();
    void HuntPartner();
    void Bad(uint32_t line, const OseBaseMessage& msg);

    DD_DataDictionary& iDictionary;
    PG_FlashIf& iFlash;
    WB_WinAppTimer iTimeoutTimer;
    WB_WinAppTimer iStoreTimer;
    bool iTimersCreated = false;
    OseBaseMessage* iPendingStore = nullptr;
    std::atomic<uint32_t> iPartnerState{PARTNER_NONE};
    std::atomic<uint32_t> iPartnerTask{0};
};

#endif
