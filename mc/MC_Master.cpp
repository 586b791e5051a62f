// Master control: the base configuration record and the start of level 1.
#include "MC_Master.h"

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kAnswerSize = 40;
// The 18 values of the system pool: six addresses, three words, the module
// ident, the bus number, the station address and six bytes.
constexpr uint32_t kSysPoolBytes = 6 * 4 + 3 * 2 + 32 + 1 + 6 + 6;

// The level-1 tasks in their start order; a null entry ends the list.
uint32_t* const kLevel1[MC_Master::LEVEL1_COUNT + 1] = {
    &gDiagnoseProcessId,      &gHSRLinkHandlerProcessId, &gPGFlashProcessId,
    &gDDDataDictionaryProcessId, &gPGProgrammingProcessId, &gPGLinkHandlerProcessId,
    &gOPCProcessId,           nullptr};

// Answers a programming message of `size` bytes with a 40-byte `signal`
// that carries `code` at 36 in host order, as every answer code of the
// programming side, and the request's word at 32 (0 when the request is too
// short to have one).
void Answer(const uint8_t* request, uint32_t size, uint32_t receiver, uint32_t signal,
            uint32_t code)
{
    uint16_t reference = 0;
    Sys_ReadCursor in(request, size);
    in.Skip(PG_PADT_CONF_NO_OFFSET);
    in.ReadU16LE(reference);

    OseBaseMessage* answer = Sys::AllocMsg(kAnswerSize, signal);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(answer) + PG_PADT_HDLC_LEN_OFFSET,
                        kAnswerSize - PG_PADT_HDLC_LEN_OFFSET);
    out.WriteU16LE(kAnswerSize);
    out.Skip(PG_PADT_CONF_NO_OFFSET - PG_PADT_HDLC_LEN_OFFSET - 2);
    out.WriteU16LE(reference);
    out.Skip(KOE_PADT_HEAD_SIZE - PG_PADT_CONF_NO_OFFSET - 2);
    out.WriteBytes(&code, sizeof code);
    // The answer's layout fills its 40 bytes exactly.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 1);
    Sys::Send(&answer, Sys::CurrentThreadId(), receiver);
}

} // namespace

void MC_Master::UpdateSysPool()
{
    const MC_BaseConfig& config = MC_BaseConfig::Global();
    uint8_t values[kSysPoolBytes];
    Sys_WriteCursor out(values, sizeof values);
    // Every value in a pool is held in network order: the addresses as the
    // record holds them, the 16-bit words big-endian.
    out.WriteBytes(&config.ipAddress1, 4);
    out.WriteBytes(&config.subnetMask1, 4);
    out.WriteBytes(&config.gateway1, 4);
    out.WriteBytes(&config.ipAddress2, 4);
    out.WriteBytes(&config.subnetMask2, 4);
    out.WriteBytes(&config.gateway2, 4);
    out.WriteU16BE(config.interfaceVersion);
    out.WriteU16BE(config.recordSize);
    out.WriteU16BE(config.configWord);
    out.WriteBytes(config.moduleIdent, sizeof config.moduleIdent);
    out.WriteU8(config.busNumber);
    out.WriteBytes(config.stationAddress, sizeof config.stationAddress);
    out.WriteU8(config.phase.load());
    out.WriteU8(config.monoFlag);
    out.WriteU8(config.singleFlag);
    out.WriteU8(config.partnerByte1);
    out.WriteU8(config.partnerByte2);
    out.WriteU8(config.autostartFlag);
    // The system pool's layout is fixed, and these values fill it exactly.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 1);
    const bool written = DD_DataDictionary::Instance().WriteRanges(
        values, DD_DataDictionary::SYS_POOL, 0, DD_DataDictionary::SYS_POOL_RANGES);
    KO_ASSERT(written, 1);
}

uint32_t* const* MC_Master::Level1List()
{
    return kLevel1;
}

void MC_Master::TakeBaseConfig(OseBaseMessage** msg)
{
    // The programming task hands the record on; it is never called without one.
    KO_ASSERT(msg && *msg, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
    const uint32_t size = (*msg)->messageLength;
    const uint32_t sender = (*msg)->sender;
    // The record comes from outside: its layout and bus number are checked.
    MCM_BaseConf record;
    const bool sound = KOE_DecodeRecord(bytes, size, record) == KOE_Decode::Ok &&
                       (record.busNumber == 1 || record.busNumber == 2);
    if (!sound) {
        Answer(bytes, size, sender, MCSig::BaseConfigAnswer, MCSig::AnswerRefused);
        Sys::FreeMsg(msg);
        return;
    }
    MC_BaseConfig& config = MC_BaseConfig::Global();
    config.ipAddress1 = record.ipAddress1; // the addresses stay in network order
    config.subnetMask1 = record.subnetMask1;
    config.gateway1 = record.gateway1;
    config.ipAddress2 = record.ipAddress2;
    config.subnetMask2 = record.subnetMask2;
    config.gateway2 = record.gateway2;
    config.areaVersion = record.areaVersion;
    config.dataVersion = record.dataVersion;
    config.codeVersion = record.codeVersion;
    config.configWord = record.configWord;
    config.busNumber = record.busNumber;
    config.singleFlag = record.singleFlag;
    config.autostartFlag = record.autostartFlag;
    Answer(bytes, size, sender, MCSig::BaseConfigAnswer, MCSig::AnswerDone);
    Sys::FreeMsg(msg);
    UpdateSysPool();
}

void MC_MasterTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
    }
}

void MC_MasterTask::Handle(OseBaseMessage** msg)
{
    switch ((*msg)->sig_no) {
    case MCSig::Start:
        Sys::FreeMsg(msg);
        if (iStarted)
            return; // level 1 is under way already
        iStarted = true;
        Start();
        return;
    case SysSig::InitConfirm:
    case SysSig::InitRefused: {
        bool atCursor = iStarted && iCursor < MC_Master::LEVEL1_COUNT &&
                        (*msg)->sender == *MC_Master::Level1List()[iCursor];
        // Only the task at the cursor has been asked.
        KO_ASSERT_AS(atCursor, "INIT1_WRONG_SENDER", MCEvent::Init1WrongSender);
        if ((*msg)->sig_no == SysSig::InitRefused) {
            DiagSysLog::Report(MCEvent::Init1Refused, DIAG_ERR, __LINE__, (*msg)->sender, 0, 0);
            MC_BaseConfig::Global().autostartFlag = 0;
            MC_Master::UpdateSysPool();
        }
        Sys::FreeMsg(msg);
        ++iCursor;
        InitNext();
        return;
    }
    case MCSig::StopProcess:
        Sys::FreeMsg(msg);
        MC_BaseConfig::Global().phase = MC_BaseConfig::PHASE_STOPPED;
        MC_Master::UpdateSysPool();
        SysExitProcess(-1);
    case MCSig::BaseConfig:
        if (iStarted) {
            MC_Master::TakeBaseConfig(msg);
            return;
        }
        // Before the start no record is taken; its sender is told so
        // rather than left waiting.
        AnswerRequest(msg, MCSig::BaseConfigAnswer, MCSig::AnswerRefused);
        return;
    case MCSig::SetMemSize:
        AnswerRequest(msg, MCSig::RecordAccepted, 0);
        return;
    case MCSig::Request11009:
        AnswerRequest(msg, MCSig::IdleResult, MCSig::AnswerRefused);
        return;
    default:
        Dispatch(msg);
        return;
    }
}

void MC_MasterTask::AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint32_t code)
{
    Answer(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength, (*msg)->sender, signal,
           code);
    Sys::FreeMsg(msg);
}

void MC_MasterTask::Start()
{
    MC_BaseConfig& config = MC_BaseConfig::Global();
    config.phase = MC_BaseConfig::PHASE_MC_STARTED;
    MC_Master::UpdateSysPool();
    if (MC_BaseConfig::GetOwnIpAddress() == 0) {
        // Address assignment is not supported: without an own address the
        // process cannot serve its network.
        DiagSysLog::Report(MCEvent::RequestBootp, DIAG_INFO, __LINE__, 1, 0, 0);
        SysExitProcess(1);
    }
    // The base configuration check, by the flash store's flags.
    config.phase = MC_BaseConfig::PHASE_CONFIG_TESTED;
    MC_Master::UpdateSysPool();
    const PG_FlashIf& flash = gPGFlashIf();
    const bool baseConf = flash.IsBaseConfValid();
    const bool patchData = flash.IsPatchDataValid();
    if (baseConf && patchData)
        DiagSysLog::Report(MCEvent::BaseConfPatchOk, DIAG_INFO, __LINE__, 0, 0, 0);
    if (!baseConf)
        DiagSysLog::Report(MCEvent::BaseConfInvalid, DIAG_WARN, __LINE__, 0, 0, 0);
    if (!patchData)
        DiagSysLog::Report(MCEvent::PatchDataInvalid, DIAG_WARN, __LINE__, 0, 0, 0);
    const uint32_t* end = flash.GetImageEnd();
    DiagSysLog::Report(MCEvent::HistoryError, DIAG_WARN, __LINE__, end[0], end[4], end[3]);
    iCursor = 0;
    InitNext();
}

void MC_MasterTask::InitNext()
{
    uint32_t* const* list = MC_Master::Level1List();
    // A task without a thread ends the walk: the rest of the list is skipped.
    if (iCursor < MC_Master::LEVEL1_COUNT && *list[iCursor] != 0) {
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), *list[iCursor]);
        return;
    }
    iCursor = MC_Master::LEVEL1_COUNT;
    MC_BaseConfig::Global().phase = MC_BaseConfig::PHASE_LEVEL1;
    MC_Master::UpdateSysPool();
    // The level-1 completion signal.
    if (gPGProgrammingProcessId != 0) {
        OseBaseMessage* done = Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::Level1Complete);
        Sys::Send(&done, Sys::CurrentThreadId(), gPGProgrammingProcessId);
    }
}
