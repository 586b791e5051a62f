// The data dictionary task: the dictionary's records, its store and upload,
// and the DD timeout with the partner instance.
#include "DD_DataDictionaryTask.h"

#include <algorithm>
#include <cstring>

#include "DiagSysLog.h"
#include "KOE_OrderMsg.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_LinkMsg.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "WB_RilkTaskIds.h"

namespace {

// Message 40002: the partner's task, the link's command and length, the
// count and the indices.
constexpr uint32_t kListHead = 34;
constexpr uint32_t kListCountAt = 30;
constexpr uint32_t kPartnerIdAt = 16;
[[maybe_unused]] constexpr uint32_t kFoundSize = kPartnerIdAt + 4;
// Messages 40009, 40010: u16 1 when the upload goes to the twin.
constexpr uint32_t kUploadToAt = 40;

using Record = DD_RecordBytes;

// The record of a message; empty when its head ends before hdlcLen.
Record Whole(const OseBaseMessage& msg)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
    Sys_ReadCursor head(bytes, msg.messageLength);
    uint16_t hdlcLen = 0;
    head.Skip(PG_PADT_HDLC_LEN_OFFSET);
    head.ReadU16LE(hdlcLen);
    if (head.IsShort())
        return {bytes, 0};
    return {bytes, std::min<size_t>(hdlcLen, msg.messageLength)};
}

// A record's fields: the bytes from 40 to its end. Short from the start
// when it ends before byte 40.
Sys_ReadCursor RecordFields(Record record)
{
    if (record.size < KOE_PADT_RECORD_OFFSET) {
        Sys_ReadCursor none(record.data, 0);
        none.Refuse();
        return none;
    }
    return Sys_ReadCursor(record.data + KOE_PADT_RECORD_OFFSET, record.size - KOE_PADT_RECORD_OFFSET);
}

// The record's fields decoded by the codec, bounded by its end.
template <class R>
bool DecodeFields(Record record, R& fields)
{
    return record.size >= KOE_PADT_RECORD_OFFSET &&
           KOE_DecodeBody(record.data, record.size, fields) == KOE_Decode::Ok;
}

void AnswerResult(const OseBaseMessage& request, bool done)
{
    KOE_SendAnswer(request, PG_ObjSig::Result, done ? PG_Padt::ConfOk : PG_Padt::ConfNok);
}

uint32_t OtherBus(uint32_t bus)
{
    return bus == 2 ? 1 : 2;
}

void ResolvedName(uint32_t bus, char (&name)[NLH_ProcessName::MAX_LENGTH + 1])
{
    const bool resolved = NLH_ProcessName::Resolve(DD_DataDictionaryTask::PROCESS_NAME, bus, name);
    KO_ASSERT(resolved, 1); // the name is a constant of 29 characters
}

uint32_t MonoFlag()
{
    return MC_BaseConfig::Get().monoFlag;
}

} // namespace

DD_DataDictionaryTask::DD_DataDictionaryTask(DD_DataDictionary& dictionary, PG_FlashIf& flash)
    : iDictionary(dictionary), iFlash(flash)
{
}

DD_DataDictionaryTask::~DD_DataDictionaryTask()
{
    iTimeoutTimer.Release();
    iStoreTimer.Release();
    Sys::FreeMsg(&iPendingStore);
}

void DD_DataDictionaryTask::Init(OseBaseMessage** msg)
{
    if (!iTimersCreated) {
        iTimeoutTimer.Create(GetThreadId());
        iStoreTimer.Create(GetThreadId());
        iTimersCreated = true;
    }
    // The dictionary starts empty; vantor's configuration download builds it.
    const bool allocated =
        iDictionary.Allocate(DEFAULT_POOLS, DEFAULT_DESCRIPTORS, DEFAULT_DATA_BYTES);
    if (!allocated || !iDictionary.IsValid()) {
        OseBaseMessage* refused = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRefused);
        Sys::Send(&refused, Sys::CurrentThreadId(), (*msg)->sender);
        Sys::FreeMsg(msg);
        return;
    }
    if (iDictionary.GetTimeout() > 0)
        StartTimeoutTimer();
    if (MC_BaseConfig::Get().singleFlag == 0)
        Announce();
    else
        iPartnerState = PARTNER_NONE;
    TOS_Task::Init(msg);
}

void DD_DataDictionaryTask::Shutdown(OseBaseMessage** msg)
{
    iDictionary.Release();
    iTimeoutTimer.Stop();
    iStoreTimer.Stop();
    Sys::FreeMsg(&iPendingStore);
    iFlash.StopWaitingForBuffer(GetThreadId());
    if (MC_BaseConfig::Get().singleFlag == 0)
        NLH_HSRLinkHandler::Deregister();
    TOS_Task::Shutdown(msg);
}

void DD_DataDictionaryTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
    }
}

void DD_DataDictionaryTask::Handle(OseBaseMessage** msg)
{
    // A missing message is a framework fault.
    KO_ASSERT(msg && *msg, 1);
    const OseBaseMessage& m = **msg;
    switch (m.sig_no) {
    case DD_Sig::AddPool:
    case DD_Sig::AddDescriptor:
    case DD_Sig::SetTimeout:
    case DD_Sig::DeletePool:
        AnswerResult(m, ApplyRecord(m.sig_no, Whole(m)));
        break;
    case DD_Sig::RecordBundle:
        AnswerResult(m, ApplyBundle(m));
        break;
    case DD_Sig::SetMemSize:
        SetMemSize(m);
        break;
    case DD_Sig::PartnerTimeouts:
        PartnerTimeouts(m);
        break;
    case DD_Sig::Release:
        iDictionary.Release();
        break;
    case DD_Sig::Store:
        Store(msg);
        break;
    case DD_Sig::BufferFree:
        StoreGoesOn();
        break;
    case DD_Sig::PartnerFound:
        PartnerFound(m);
        break;
    case DD_Sig::PartnerLost:
        PartnerLost();
        break;
    case DD_Sig::UploadStart:
    case DD_Sig::UploadNext:
        Upload(msg, m.sig_no == DD_Sig::UploadStart);
        break;
    case DD_Sig::Announce:
        Announce();
        break;
    case DD_Sig::Withdraw:
        Withdraw();
        break;
    case SysSig::TimerExpiry:
        TimerExpired(m);
        break;
    default:
        Dispatch(msg);
        return;
    }
    Sys::FreeMsg(msg);
}

// --- Configuration records ---

bool DD_DataDictionaryTask::ApplyRecord(uint32_t id, Record record)
{
    switch (id) {
    case DD_Sig::AddPool:
        return AddPool(record);
    case DD_Sig::AddDescriptor:
        return AddDescriptors(record);
    case DD_Sig::SetTimeout:
        return SetTimeout(record);
    case DD_Sig::DeletePool:
        return DeletePool(record);
    default:
        return false; // the size record opens a configuration: never in a bundle
    }
}

bool DD_DataDictionaryTask::AddPool(Record record)
{
    Sys_ReadCursor in = RecordFields(record);
    // A name without its terminator is cut at 12 characters.
    char name[DD_Pool::NAME_SIZE] = {};
    uint16_t pool = 0, dataSize = 0, maxDescriptors = 0;
    uint8_t supervised = 0;
    in.ReadBytes(name, sizeof name);
    name[sizeof name - 1] = '\0';
    in.Skip(1);
    in.ReadU16BE(pool);
    in.ReadU16BE(dataSize);
    in.ReadU16BE(maxDescriptors);
    in.ReadU8(supervised);
    return !in.IsShort() && iDictionary.AddPool(pool, name, dataSize, maxDescriptors, supervised);
}

bool DD_DataDictionaryTask::AddDescriptors(Record record)
{
    Sys_ReadCursor in = RecordFields(record);
    uint16_t pool = 0, count = 0;
    in.ReadU16BE(pool);
    in.ReadU16BE(count);
    DD_Pool* p = in.IsShort() ? nullptr : iDictionary.LockPool(pool);
    if (!p)
        return false;
    // Each entry is applied only when the record covers its head and its
    // whole value; the pool refuses a type outside the table, a length its
    // type cannot have and a value longer than a range may be.
    bool applied = true;
    for (uint32_t entry = 0; entry < count && applied; ++entry) {
        uint16_t range = 0, length = 0;
        uint8_t type = 0;
        in.ReadU16BE(range);
        in.ReadU16BE(length);
        in.ReadU8(type);
        in.Skip(3);
        const uint8_t* value = in.Take(length);
        applied = !in.IsShort() && p->AddDescriptor(range, type, length, value);
    }
    iDictionary.UnlockPool(pool);
    return applied;
}

void DD_DataDictionaryTask::SetMemSize(const OseBaseMessage& msg)
{
    DD_SetMemSize record;
    if (!DecodeFields(Whole(msg), record)) {
        KOE_SendAnswer(msg, PG_ObjSig::Refused, 0);
        return;
    }
    // Allocate gives the old dictionary back first, also when the new budget
    // does not fit; so does a pool count beyond the table's index.
    bool allocated = false;
    if (record.maxPools < 0xFFFFu)
        allocated = iDictionary.Allocate(static_cast<uint16_t>(record.maxPools),
                                         record.maxDescriptors, record.maxDataBytes);
    else
        iDictionary.Release();
    KOE_SendAnswer(msg, allocated ? PG_ObjSig::Accepted : PG_ObjSig::Refused, 0);
}

bool DD_DataDictionaryTask::SetTimeout(Record record)
{
    DD_SetTimeout fields;
    if (!DecodeFields(record, fields))
        return false;
    iDictionary.SetTimeout(fields.ddTimeout);
    if (fields.ddTimeout == 0)
        iTimeoutTimer.Stop();
    else
        StartTimeoutTimer();
    return true;
}

bool DD_DataDictionaryTask::DeletePool(Record record)
{
    DD_DeletePool fields;
    return DecodeFields(record, fields) && iDictionary.DeletePool(fields.poolId);
}

bool DD_DataDictionaryTask::ApplyBundle(const OseBaseMessage& msg)
{
    DD_RecordBundle bundle;
    if (!DecodeFields(Whole(msg), bundle)) {
        // Cut short or framed wrongly: none of its records is applied.
        Bad(__LINE__, msg);
        return false;
    }
    // In order, each with every check of its own message; the first one
    // refused ends the bundle, as it would end a record-by-record transfer
    // (note 1).
    for (size_t index = 0; index < bundle.records.size(); ++index) {
        const std::vector<uint8_t>& record = bundle.records[index];
        Sys_ReadCursor head(record.data() + KOE_PADT_HEAD_SIZE, record.size() - KOE_PADT_HEAD_SIZE);
        uint32_t id = 0;
        head.ReadU32BE(id);
        if (!ApplyRecord(id, {record.data(), record.size()})) {
            DiagSysLog::Report(DD_TaskEvent::BundleRecordRefused, DIAG_WARN, __LINE__,
                               static_cast<uint32_t>(index + 1), id,
                               static_cast<uint32_t>(bundle.records.size()));
            return false;
        }
    }
    return true;
}

// --- Store and upload ---

void DD_DataDictionaryTask::Store(OseBaseMessage** msg)
{
    if (iPendingStore) {
        // A new request is a new store: it begins the image again rather
        // than going on behind what the old one wrote.
        Sys::FreeMsg(&iPendingStore);
        iDictionary.ResetStore();
    }
    if (StoreStep()) {
        KOE_SendAnswer(**msg, PG_ObjSig::StoreDone, 0);
        return;
    }
    iPendingStore = *msg;
    *msg = nullptr;
}

bool DD_DataDictionaryTask::StoreStep()
{
    // Stopped short, the store goes on when the flash task frees a buffer;
    // the bound runs for each buffer it waits for.
    if (iFlash.WriteOrWaitForBuffer([this] { return iDictionary.Serialize(iFlash); }, DD_Sig::BufferFree)) {
        iStoreTimer.Stop();
        return true;
    }
    iStoreTimer.Start(PG_FlashIf::BUFFER_WAIT_MS, false, DD_Sig::StoreTimer, 0, 0);
    return false;
}

void DD_DataDictionaryTask::StoreGoesOn()
{
    // A buffer freed after the store ended, or for a store replaced since.
    if (!iPendingStore || !StoreStep())
        return;
    KOE_SendAnswer(*iPendingStore, PG_ObjSig::StoreDone, 0);
    Sys::FreeMsg(&iPendingStore);
}

void DD_DataDictionaryTask::StoreBoundPassed()
{
    if (!iPendingStore)
        return;
    DiagSysLog::Report(DD_TaskEvent::StoreNoBuffer, DIAG_WARN, __LINE__, iFlash.GetRWCounter(),
                       PG_FlashIf::BUFFER_WAIT_MS, 0);
    KOE_SendAnswer(*iPendingStore, PG_ObjSig::StoreFailed, 0);
    Sys::FreeMsg(&iPendingStore);
    iFlash.StopWaitingForBuffer(GetThreadId());
    // The next request begins the image again.
    iDictionary.ResetStore();
}

void DD_DataDictionaryTask::Upload(OseBaseMessage** msg, bool start)
{
    // The upload consumes the request; the end of it is answered from a
    // copy of its head.
    PG_PadtMsg head{};
    const uint32_t headBytes = std::min<uint32_t>((*msg)->messageLength, sizeof head);
    std::memcpy(reinterpret_cast<uint8_t*>(&head), *msg, headBytes);
    head.messageLength = headBytes;
    if (start)
        iDictionary.ResetUpload();
    // The programming side's u16 at 40 says whom the upload goes to: 1 the
    // twin, else (or missing) a programming tool, whose link takes less.
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength);
    uint16_t toTwin = 0;
    in.Skip(kUploadToAt);
    in.ReadU16LE(toTwin);
    const auto to = toTwin == 1 ? DD_DataDictionary::UploadTo::Twin : DD_DataDictionary::UploadTo::Tool;
    OseBaseMessage* request = *msg;
    *msg = nullptr;
    if (!iDictionary.Upload(request, to))
        KOE_SendAnswer(head, PG_ObjSig::SecondEnd, 0);
}

// --- The partner ---

void DD_DataDictionaryTask::Announce()
{
    iPartnerState = PARTNER_HUNTING;
    NLH_HSRLinkHandler::Register(PROCESS_NAME, MC_BaseConfig::Get().busNumber);
    HuntPartner();
}

void DD_DataDictionaryTask::HuntPartner()
{
    char partner[NLH_ProcessName::MAX_LENGTH + 1];
    ResolvedName(OtherBus(MC_BaseConfig::Get().busNumber), partner);
    NLH_HSRLinkHandler::Hunt(partner, DD_Sig::PartnerFound);
}

void DD_DataDictionaryTask::Withdraw()
{
    DiagSysLog::Report(DD_TaskEvent::PartnerGone, DIAG_INFO, __LINE__, MonoFlag(), 0, 0);
    iPartnerState = PARTNER_NONE;
    iPartnerTask = 0;
    NLH_HSRLinkHandler::Deregister();
}

void DD_DataDictionaryTask::PartnerFound(const OseBaseMessage& msg)
{
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(&msg), msg.messageLength);
    uint32_t partner = 0;
    in.Skip(kPartnerIdAt);
    in.ReadU32LE(partner);
    if (partner == 0) {
        Bad(__LINE__, msg);
        return;
    }
    DiagSysLog::Report(DD_TaskEvent::PartnerFound, DIAG_INFO, __LINE__, MonoFlag(), 0, 0);
    iPartnerTask = partner;
    iPartnerState = PARTNER_WATCHED;
    NLH_HSRLinkHandler::IsAlive(partner, DD_Sig::PartnerLost);
    if (iDictionary.GetTimeout() > 0)
        StartTimeoutTimer();
}

void DD_DataDictionaryTask::PartnerLost()
{
    DiagSysLog::Report(DD_TaskEvent::PartnerGone, DIAG_INFO, __LINE__, MonoFlag(), 0, 0);
    iPartnerState = PARTNER_HUNTING;
    iPartnerTask = 0;
    HuntPartner();
}

void DD_DataDictionaryTask::PartnerTimeouts(const OseBaseMessage& msg)
{
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(&msg), msg.messageLength);
    uint32_t count = 0;
    in.Skip(kListCountAt);
    in.ReadU32LE(count);
    if (in.IsShort()) {
        Bad(__LINE__, msg);
        return;
    }
    // The receiver reads the low 16 bits of the count, and never an index
    // past the message's end.
    count &= 0xFFFFu;
    if (count > in.Remaining() / 2) {
        Bad(__LINE__, msg);
        count = static_cast<uint32_t>(in.Remaining() / 2);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t index = 0;
        in.ReadU16LE(index);
        if (index == DD_DataDictionary::SYS_POOL)
            continue;
        if (DD_Pool* p = iDictionary.LockPool(index)) {
            if (p->IsSupervised())
                p->SetChangedMask(p->GetChangedMask() & ~DD_MASK_PARTNER);
            iDictionary.UnlockPool(index);
        }
    }
}

// --- The DD timeout ---

void DD_DataDictionaryTask::StartTimeoutTimer()
{
    iTimeoutTimer.Start(iDictionary.GetTimeout(), true, DD_Sig::TimeoutTimer, 0, 0);
}

void DD_DataDictionaryTask::TimerExpired(const OseBaseMessage& msg)
{
    if (iTimeoutTimer.IsOwnTimeout(&msg))
        CheckTimeouts();
    else if (iStoreTimer.IsOwnTimeout(&msg))
        StoreBoundPassed();
}

void DD_DataDictionaryTask::CheckTimeouts()
{
    const bool watched = iPartnerState == PARTNER_WATCHED;
    uint16_t list[MAX_PARTNER_INDICES];
    uint32_t listed = 0;
    const uint16_t pools = iDictionary.GetPoolCount();
    for (uint32_t index = 1; index < pools; ++index) {
        const auto pool = static_cast<uint16_t>(index);
        DD_Pool* p = iDictionary.LockPool(pool);
        if (!p)
            continue;
        bool silent = false;
        if (p->IsSupervised()) {
            const uint32_t mask = p->GetChangedMask();
            if (mask & DD_MASK_TIMEOUT) {
                p->SetChangedMask(mask & ~DD_MASK_TIMEOUT);
            } else {
                silent = true;
                // With the partner watched, the values go back only once the
                // partner found the pool silent too and nothing was written since.
                if (!watched || !(mask & DD_MASK_PARTNER))
                    p->RestoreInitialValuesHeld();
            }
        }
        iDictionary.UnlockPool(pool);
        if (!silent)
            continue;
        if (gOPCProcessId != 0) {
            OseBaseMessage* report = KOE_Encode(KOD_DDTimeout{pool}).release();
            Sys::Send(&report, Sys::CurrentThreadId(), gOPCProcessId);
        }
        if (!watched)
            continue;
        list[listed++] = pool;
        if (listed == MAX_PARTNER_INDICES) {
            SendPartnerList(list, listed);
            listed = 0;
        }
    }
    if (watched && listed > 0)
        SendPartnerList(list, listed);
}

void DD_DataDictionaryTask::SendPartnerList(const uint16_t* indices, uint32_t count)
{
    const auto length = static_cast<uint16_t>((kListHead + 2 * count + 3) & ~3u);
    OseBaseMessage* msg = NL_AllocLinkMsg(DD_Sig::PartnerTimeouts, 0, length);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(msg), length);
    out.Skip(kPartnerIdAt);
    out.WriteU32LE(iPartnerTask);
    out.Skip(kListCountAt - kPartnerIdAt - 4);
    out.WriteU32LE(count);
    for (uint32_t i = 0; i < count; ++i)
        out.WriteU16LE(indices[i]);
    KO_ASSERT(!out.IsShort(), 1); // the length is computed for the count
    // Without a partner task the link frees the message.
    NLH_HSRLinkHandler::SendToRemote(&msg, iPartnerTask);
}

void DD_DataDictionaryTask::Bad(uint32_t line, const OseBaseMessage& msg)
{
    DiagSysLog::Report(DD_TaskEvent::BadMessage, DIAG_WARN, line, msg.sig_no, msg.messageLength,
                       msg.sender);
}

// Notes
// 1. A bundle is the twin's upload in fewer messages, and leaves the
//    dictionary as the same records one by one would: those before the
//    first refused are applied, and its refusal (82010) ends the transfer,
//    which starts over from the size record that rebuilds the dictionary.
//    A bundle whose framing is broken applies nothing.
