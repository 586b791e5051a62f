// Master control: the start levels, the held request, the partner and the
// redundancy handshake.
#include "MC_Master.h"

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "HwLeds.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "MC_Master_internal.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_LinkMsg.h"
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

// The system pool's 18 values: six addresses, three words, the module
// ident, the bus number, the station address and six bytes.
constexpr uint32_t kSysPoolBytes = 6 * 4 + 3 * 2 + 32 + 1 + 6 + 6;
constexpr uint32_t kSignalSize = 16;
constexpr uint32_t kPgCheckSize = 20;   // 20042, 20043: word 4 = phase
constexpr uint32_t kWord4 = 16;         // verdicts, hunt answers, forward signals
constexpr uint32_t kWord5 = 20;         // the refusal signal of a forward request
constexpr uint32_t kPartnerByteAt = 28; // 10042
constexpr uint8_t kPhaseLevel2 = 2, kPhaseLevel2Starting = 0x40, kPhaseLevel2Stopping = 0x80;

uint32_t* const kLevel1[MC_Master::LEVEL1_COUNT + 1] = {
    &gDiagnoseProcessId,      &gHSRLinkHandlerProcessId, &gPGFlashProcessId,
    &gDDDataDictionaryProcessId, &gPGProgrammingProcessId, &gPGLinkHandlerProcessId,
    &gOPCProcessId,           nullptr};
uint32_t* const kLevel2[MC_Master::LEVEL2_COUNT + 1] = {
    &gKKKovaControlProcessId, &gKKKovaProtoProcessId, &gKKPrimaryProcessId,
    &gKKSecondaryProcessId, nullptr};

// A copy of the global base configuration (master control changes it only
// through MC_BaseConfig::Update).
MC_BaseConfig Config()
{
    return MC_BaseConfig::Get();
}

void Info(uint32_t event, uint32_t line, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0)
{
    DiagSysLog::Report(event, DIAG_INFO, line, p2, p3, p4);
}

void Warn(uint32_t event, uint32_t line, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0)
{
    DiagSysLog::Report(event, DIAG_WARN, line, p2, p3, p4);
}

void SetPhase(uint8_t phase)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.phase = phase; });
    MC_Master::UpdateSysPool();
}

// A verdict word that names a configuration the partner has to take (2) or
// a partner busy with one (0x40).
bool IsDifferent(uint32_t verdict)
{
    return verdict == 2 || verdict == 0x40;
}

// The requests that ReplyZBPG answers, and those it frees: the level
// commands and the partner's leave request.
bool IsRequest(uint32_t signal)
{
    switch (signal) {
    case MCSig::PartnerLeave:
    case MCSig::Level2Fallback:
    case MCSig::LeaveLevel2:
    case MCSig::Request11002:
    case MCSig::ReachLevel2:
    case MCSig::Request11004:
    case MCSig::ReachLevel2Alone:
    case MCSig::Request11008:
        return true;
    default:
        return false;
    }
}

void ShortMessage(uint32_t line, const OseBaseMessage& msg)
{
    Warn(MCEvent::ShortMessage, line, msg.sig_no, msg.messageLength, msg.sender);
}

} // namespace

// --- The global record and the system pool ---

void MC_Master::UpdateSysPool()
{
    const MC_BaseConfig& config = Config();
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
    out.WriteU8(config.phase);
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

void MC_Master::TakeBaseConfig(OseBaseMessage** msg)
{
    TakeRecord(msg, 0, true);
}

void MC_Master::TakeRecord(OseBaseMessage** msg, uint32_t partner, bool startUp)
{
    // The programming task hands the record on; it is never called without one.
    KO_ASSERT(msg && *msg, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
    // The record comes from outside: its layout and bus number are checked,
    // and a refused record leaves the global copy as it was.
    MCM_BaseConf record;
    const bool sound = KOE_DecodeRecord(bytes, (*msg)->messageLength, record) == KOE_Decode::Ok &&
                       (record.busNumber == 1 || record.busNumber == 2);
    if (!sound) {
        MC_Answer::Send(**msg, MCSig::BaseConfigAnswer, MCSig::AnswerRefused);
        Sys::FreeMsg(msg);
        return;
    }
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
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
        // The bus number names this process (its address, pipes and hunt
        // names); a record of the partner's, which a transmit brings, names
        // the other bus (note 3).
        if (startUp)
            config.busNumber = record.busNumber;
        config.singleFlag = record.singleFlag;
        config.autostartFlag = record.autostartFlag;
    });
    const MC_BaseConfig config = Config();
    // The partner hears of the change before the sender gets its answer.
    if (config.monoFlag == 0 && partner != 0) {
        OseBaseMessage* byte = NL_AllocLinkMsg(MCSig::PartnerByte, NL_LinkMsg::CMD_SEND,
                                               PARTNER_BYTE_SIZE);
        reinterpret_cast<uint8_t*>(byte)[kPartnerByteAt] =
            IsBus1() ? config.partnerByte1 : config.partnerByte2;
        NLH_HSRLinkHandler::SendToRemote(&byte, partner);
    }
    MC_Answer::Send(**msg, MCSig::BaseConfigAnswer, MCSig::AnswerDone);
    Sys::FreeMsg(msg);
    UpdateSysPool();
}

uint32_t* const* MC_Master::Level1List()
{
    return kLevel1;
}

uint32_t* const* MC_Master::Level2List()
{
    return kLevel2;
}

// --- The machine ---

MC_Master::MC_Master()
    : iMachine{this, &MC_MasterInitialState()}, iLevel1{kLevel1, LEVEL1_COUNT},
      iLevel2{kLevel2, LEVEL2_COUNT}
{
}

MC_Master::~MC_Master()
{
    Sys::FreeMsg(&iPending);
}

void MC_Master::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    OseBaseMessage* none = nullptr;
    iMachine.current->Trigger(signal, msg ? msg : &none, iMachine);
}

uint16_t MC_Master::GetStateNumber() const
{
    return iMachine.current->GetNumber();
}

bool MC_Master::IsBus1()
{
    return Config().busNumber == 1;
}

void MC_Master::SendSignal(uint32_t signal, uint32_t receiver)
{
    // A task that does not run takes nothing.
    if (receiver == 0)
        return;
    OseBaseMessage* msg = Sys::AllocMsg(kSignalSize, signal);
    Sys::Send(&msg, Sys::CurrentThreadId(), receiver);
}

void MC_Master::SendToPg(uint32_t signal)
{
    if (gPGProgrammingProcessId == 0)
        return;
    OseBaseMessage* msg = Sys::AllocMsg(kPgCheckSize, signal);
    NL_LinkMsg::Put32(msg, kWord4, Config().phase);
    Sys::Send(&msg, Sys::CurrentThreadId(), gPGProgrammingProcessId);
}

void MC_Master::SendToPartner(uint32_t signal)
{
    OseBaseMessage* msg = NL_AllocLinkMsg(signal, NL_LinkMsg::CMD_SEND, PARTNER_MSG_SIZE);
    NLH_HSRLinkHandler::SendToRemote(&msg, iPartner);
}

void MC_Master::SendPartnerByte()
{
    const MC_BaseConfig& config = Config();
    OseBaseMessage* msg =
        NL_AllocLinkMsg(MCSig::PartnerByte, NL_LinkMsg::CMD_SEND, PARTNER_BYTE_SIZE);
    reinterpret_cast<uint8_t*>(msg)[kPartnerByteAt] =
        IsBus1() ? config.partnerByte1 : config.partnerByte2;
    NLH_HSRLinkHandler::SendToRemote(&msg, iPartner);
}

void MC_Master::HuntPartner()
{
    if (gHSRLinkHandlerProcessId == 0)
        return;
    char name[NLH_ProcessName::MAX_LENGTH + 1];
    NLH_ProcessName::Resolve(NLH_ProcessName::MasterControl, IsBus1() ? 2 : 1, name);
    NLH_HSRLinkHandler::Hunt(name, MCSig::PartnerFound);
}

void MC_Master::StartTimer()
{
    if (iTimer.GetTargetTask() == 0)
        iTimer.Create(Sys::CurrentThreadId());
    iTimer.Start(TIMER_MS, false, MCSig::Timer, 0, 0);
}

bool MC_Master::ReadWord(const OseBaseMessage* msg, uint32_t offset, uint32_t line, uint32_t& value)
{
    value = 0;
    if (!msg)
        return false;
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(msg), msg->messageLength);
    in.Skip(offset);
    if (in.ReadU32LE(value))
        return true;
    ShortMessage(line, *msg);
    return false;
}

uint32_t MC_Master::Verdict(OseBaseMessage** msg, uint32_t line)
{
    // A verdict without its word counts as no verdict (0): the check fails.
    uint32_t verdict = 0;
    ReadWord(*msg, kWord4, line, verdict);
    Sys::FreeMsg(msg);
    return verdict;
}

// --- Plain actions ---

void MC_Master::Ignore(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void MC_Master::Stop(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    SetPhase(MC_BaseConfig::PHASE_STOPPED);
    SysExitProcess(-1);
}

void MC_Master::Reset(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void MC_Master::UpdateSysPool(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    UpdateSysPool();
}

void MC_Master::TakeBaseConfigRecord(OseBaseMessage** msg)
{
    TakeRecord(msg, iPartner, false);
}

// --- Start and level 1 ---

void MC_Master::Start(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    SetPhase(MC_BaseConfig::PHASE_MC_STARTED);
    const MC_BaseConfig config = Config();
    if (iTimer.GetTargetTask() == 0)
        iTimer.Create(Sys::CurrentThreadId());
    if (config.singleFlag == 0 && gHSRLinkHandlerProcessId != 0) {
        NLH_HSRLinkHandler::Register(NLH_ProcessName::MasterControl, config.busNumber);
        HuntPartner();
    }
    if (MC_BaseConfig::GetOwnIpAddress() == 0) {
        // Address assignment is not supported: without an own address the
        // process cannot serve its network.
        Info(MCEvent::RequestBootp, __LINE__, 1);
        SysExitProcess(1);
    }
    Trigger(MCSig::CheckBaseConfig, nullptr);
}

void MC_Master::CheckBaseConfig(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    SetPhase(MC_BaseConfig::PHASE_CONFIG_TESTED);
    const PG_FlashIf& flash = gPGFlashIf();
    const bool baseConf = flash.IsBaseConfValid();
    const bool patchData = flash.IsPatchDataValid();
    if (baseConf && patchData)
        Info(MCEvent::BaseConfPatchOk, __LINE__);
    if (!baseConf)
        Warn(MCEvent::BaseConfInvalid, __LINE__);
    if (!patchData)
        Warn(MCEvent::PatchDataInvalid, __LINE__);
    const uint32_t* end = flash.GetImageEnd();
    Warn(MCEvent::HistoryError, __LINE__, end[0], end[4], end[3]);
    Trigger(MCSig::StartLevel1, nullptr);
}

void MC_Master::StartLevel1(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iLevel1.cursor = 0;
    for (uint8_t& flag : iLevel1.flags)
        flag = FLAG_IDLE;
    if (WalkForward(iLevel1))
        Level1Complete();
}

bool MC_Master::WalkForward(Level& level)
{
    while (level.cursor < level.count) {
        const uint32_t task = *level.list[level.cursor];
        // A task without a thread ends the walk: the rest of the list is skipped.
        if (task == 0)
            return true;
        uint8_t& flag = level.flags[level.cursor];
        if (flag == FLAG_IDLE) {
            flag = FLAG_INIT_SENT;
            SendSignal(SysSig::InitRequest, task);
            return false;
        }
        if (flag == FLAG_INIT_SENT)
            return false;
        ++level.cursor;
    }
    return true;
}

void MC_Master::CheckConfirm(const Level& level, const OseBaseMessage& msg, const char* text,
                             uint32_t wrongSender)
{
    const uint32_t task = level.cursor < level.count ? *level.list[level.cursor] : 0;
    // Only the task at the cursor has been asked.
    KO_ASSERT_AS(task != 0, "NO_PROC", MCEvent::NoProc);
    KO_ASSERT_AS(msg.sender == task && level.flags[level.cursor] == FLAG_INIT_SENT, text,
                 wrongSender);
}

bool MC_Master::IsLateLevel2Confirm(const OseBaseMessage& msg) const
{
    // A level-2 task that was told to shut down before it confirmed its Init.
    for (uint32_t i = 0; i < LEVEL2_COUNT; ++i) {
        if (*kLevel2[i] != 0 && *kLevel2[i] == msg.sender && iLevel2.flags[i] == FLAG_IDLE)
            return true;
    }
    return false;
}

void MC_Master::Init1Ok(OseBaseMessage** msg)
{
    if (!*msg || IsLateLevel2Confirm(**msg)) {
        Sys::FreeMsg(msg);
        return;
    }
    CheckConfirm(iLevel1, **msg, "INIT1_WRONG_SENDER", MCEvent::Init1WrongSender);
    Sys::FreeMsg(msg);
    iLevel1.flags[iLevel1.cursor++] = FLAG_CONFIRMED;
    if (WalkForward(iLevel1))
        Level1Complete();
}

void MC_Master::Init1Failed(OseBaseMessage** msg)
{
    if (!*msg || IsLateLevel2Confirm(**msg)) {
        Sys::FreeMsg(msg);
        return;
    }
    CheckConfirm(iLevel1, **msg, "INIT1_WRONG_SENDER", MCEvent::Init1WrongSender);
    DiagSysLog::Report(MCEvent::Init1Refused, DIAG_ERR, __LINE__, (*msg)->sender, 0, 0);
    Sys::FreeMsg(msg);
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.autostartFlag = 0; });
    UpdateSysPool();
    ReplyZBPG(FAIL);
    iLevel1.flags[iLevel1.cursor++] = FLAG_IDLE;
    if (WalkForward(iLevel1))
        Level1Complete();
}

void MC_Master::Level1Complete()
{
    SetPhase(MC_BaseConfig::PHASE_LEVEL1);
    SendSignal(PG_MgrSig::Level1Complete, gPGProgrammingProcessId);
    ReplyZBPG(OK);
    if (Config().autostartFlag != 0)
        Trigger(MCSig::Autostart, nullptr);
}

void MC_Master::Autostart(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const MC_BaseConfig& config = Config();
    if (config.monoFlag != 0 && config.singleFlag == 0) {
        // A partner is expected but not there: level 2 starts without it
        // after a second.
        Info(MCEvent::Autostart, __LINE__, 1);
        StartTimer();
        return;
    }
    Info(MCEvent::Autostart, __LINE__, 0);
    Trigger(MCSig::RedCheckAuto, nullptr);
}

// --- Level 2 ---

void MC_Master::StartLevel2(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The checks before level 2 are over: a wait of theirs ends here.
    iTimer.Stop();
    const uint8_t phase = Config().phase;
    if (phase == MC_BaseConfig::PHASE_LEVEL1) {
        iLevel2.cursor = 0;
        for (uint8_t& flag : iLevel2.flags)
            flag = FLAG_IDLE;
    } else if (phase != kPhaseLevel2 && phase != kPhaseLevel2Starting &&
               phase != kPhaseLevel2Stopping) {
        // Level 1 is not complete.
        Trigger(MCSig::Level2Refused, nullptr);
        return;
    }
    SetPhase(kPhaseLevel2Starting);
    if (WalkForward(iLevel2))
        Level2Complete();
}

void MC_Master::Init2Ok(OseBaseMessage** msg)
{
    KO_ASSERT(*msg, 1);
    CheckConfirm(iLevel2, **msg, "INIT2_WRONG_SENDER", MCEvent::Init2WrongSender);
    Sys::FreeMsg(msg);
    iLevel2.flags[iLevel2.cursor++] = FLAG_CONFIRMED;
    if (WalkForward(iLevel2))
        Level2Complete();
}

void MC_Master::Init2Failed(OseBaseMessage** msg)
{
    KO_ASSERT(*msg, 1);
    CheckConfirm(iLevel2, **msg, "INIT2_WRONG_SENDER", MCEvent::Init2WrongSender);
    DiagSysLog::Report(MCEvent::Init2Refused, DIAG_ERR, __LINE__, (*msg)->sender, 0, 0);
    Sys::FreeMsg(msg);
    // The refusing task does not run: the fall-back leaves it alone.
    iLevel2.flags[iLevel2.cursor] = FLAG_IDLE;
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.autostartFlag = 0; });
    UpdateSysPool();
    ReplyZBPG(FAIL);
    Trigger(MCSig::Level2Fallback, nullptr);
}

void MC_Master::Level2Complete()
{
    Info(MCEvent::Level2Start, __LINE__);
    SetPhase(kPhaseLevel2);
    // The pools start the level from their initial values. The reset is
    // done here, before the links start and vantor's data come (after the
    // answer): run beside them it would wipe what they bring, such as the
    // twin's word of what its controller took last.
    DD_DataDictionary::Instance().ResetPools();
    SendSignal(MCSig::KovaControlLevel2, gKKKovaControlProcessId);
    ReplyZBPG(OK);
}

void MC_Master::GoLevel1(OseBaseMessage** msg)
{
    Info(MCEvent::GoLevel1, __LINE__, *msg ? (*msg)->sig_no : 0);
    Hold(msg);
    Sys::FreeMsg(msg);
    // The task being started is stopped too.
    if (Config().phase == kPhaseLevel2Starting && iLevel2.cursor < iLevel2.count)
        ++iLevel2.cursor;
    SetPhase(kPhaseLevel2Stopping);
    StopLevel2Next(nullptr);
}

void MC_Master::StopLevel2Next(OseBaseMessage** msg)
{
    if (msg)
        Sys::FreeMsg(msg);
    // A Shutdown confirm while level 2 is not being stopped changes nothing.
    if (Config().phase != kPhaseLevel2Stopping)
        return;
    while (iLevel2.cursor > 0) {
        const uint32_t index = --iLevel2.cursor;
        const uint32_t task = *kLevel2[index];
        if (task == 0 || iLevel2.flags[index] == FLAG_IDLE)
            continue;
        iLevel2.flags[index] = FLAG_IDLE;
        SendSignal(SysSig::ShutdownRequest, task);
        Info(MCEvent::Level2Stop, __LINE__, task);
        return;
    }
    SetPhase(MC_BaseConfig::PHASE_LEVEL1);
    SendSignal(PG_MgrSig::Level1Complete, gPGProgrammingProcessId);
    ReplyZBPG(OK);
}

// --- The held request ---

void MC_Master::Hold(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return;
    // The request it replaces is answered, so that its sender does not wait
    // for ever (note 1).
    ReplyZBPG(FAIL);
    iPending = *msg;
    *msg = nullptr;
}

void MC_Master::ReplyZBPG(Reply reply)
{
    // Only the two answers exist.
    KO_ASSERT(reply == OK || reply == FAIL, reply);
    OseBaseMessage* held = iPending;
    iPending = nullptr;
    if (held)
        ReplyTo(&held, reply);
}

void MC_Master::ReplyTo(OseBaseMessage** msg, Reply reply)
{
    const bool ok = reply == OK;
    switch ((*msg)->sig_no) {
    case MCSig::LeaveLevel2:
        MC_Answer::Send(**msg, MCSig::IdleResult, ok ? MCSig::Level1Reached : MCSig::RejectLevel1);
        break;
    case MCSig::ReachLevel2:
    case MCSig::ReachLevel2Alone:
        MC_Answer::Send(**msg, MCSig::IdleResult, ok ? MCSig::Level2Reached : MCSig::RejectLevel2);
        break;
    case MCSig::PartnerLeave:
        SendToPartner(ok ? MCSig::PartnerAccepts : MCSig::PartnerRefuses);
        break;
    case MCSig::Level2Fallback: {
        uint32_t signal = 0;
        if (ReadWord(*msg, ok ? kWord4 : kWord5, __LINE__, signal)) {
            (*msg)->sig_no = signal;
            Sys::Send(msg, Sys::CurrentThreadId(), (*msg)->sender);
            return;
        }
        break;
    }
    default:
        break;
    }
    Sys::FreeMsg(msg);
}

void MC_Master::AcceptRequest(OseBaseMessage** msg)
{
    if (!*msg)
        return;
    Hold(msg);
    ReplyZBPG(OK);
}

void MC_Master::AcceptRequestAgain(OseBaseMessage** msg)
{
    // The check is over: a wait of it ends here.
    iTimer.Stop();
    if (iPending) {
        Warn(MCEvent::RejectLevel2, __LINE__, iPending->sig_no);
        ReplyZBPG(FAIL);
    }
    AcceptRequest(msg);
}

void MC_Master::RejectRequest(OseBaseMessage** msg)
{
    if (!*msg)
        return;
    Hold(msg);
    ReplyZBPG(FAIL);
}

void MC_Master::RejectLevel2Request(OseBaseMessage** msg)
{
    const uint32_t signal = *msg ? (*msg)->sig_no : 0;
    Warn(MCEvent::RejectLevel2, __LINE__, signal);
    if (IsRequest(signal)) {
        ReplyTo(msg, FAIL);
        return;
    }
    // A verdict or an internal step: the request that waits for level 2 is refused.
    Sys::FreeMsg(msg);
    ReplyZBPG(FAIL);
}

void MC_Master::ForwardPgRequest(OseBaseMessage** msg)
{
    uint32_t signal = 0;
    if (!ReadWord(*msg, kWord4, __LINE__, signal)) {
        // Nothing to forward: back to where the row came from.
        Sys::FreeMsg(msg);
        Trigger(MCSig::PgForwardEnded, nullptr);
        return;
    }
    iForwarded = (*msg)->sender;
    (*msg)->sig_no = signal;
    Sys::Send(msg, Sys::CurrentThreadId(), iForwarded);
}

void MC_Master::PgRequestDone(OseBaseMessage** msg)
{
    const bool remembered = *msg && iForwarded != 0 && (*msg)->sender == iForwarded;
    Sys::FreeMsg(msg);
    if (!remembered)
        return;
    iForwarded = 0;
    Trigger(MCSig::PgForwardEnded, nullptr);
}

void MC_Master::RefusePgRequest(OseBaseMessage** msg)
{
    uint32_t signal = 0;
    if (!ReadWord(*msg, kWord5, __LINE__, signal)) {
        Sys::FreeMsg(msg);
        return;
    }
    (*msg)->sig_no = signal;
    Sys::Send(msg, Sys::CurrentThreadId(), (*msg)->sender);
}

// --- The partner ---

void MC_Master::PartnerFound(OseBaseMessage** msg)
{
    uint32_t partner = 0;
    if (!ReadWord(*msg, kWord4, __LINE__, partner)) {
        Sys::FreeMsg(msg);
        return;
    }
    Sys::FreeMsg(msg);
    HwLeds::Change(HwLeds::REDUNDANT, HwLeds::MONO);
    Info(MCEvent::Redundant, __LINE__, partner);
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.monoFlag = 0; });
    UpdateSysPool();
    // The twin link answers a hunt with the process it found.
    KO_ASSERT_AS(partner != 0, "partner address", MCEvent::NoPartnerAddress);
    iPartner = partner;
    NLH_HSRLinkHandler::IsAlive(partner, MCSig::PartnerLost);
    SendPartnerByte();
    // Now one of a pair: the programming task registers and hunts its
    // partner (note 2).
    SendSignal(PG_MgrSig::RegisterAndHunt, gPGProgrammingProcessId);
}

void MC_Master::PartnerLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    HwLeds::Change(HwLeds::MONO, HwLeds::REDUNDANT);
    Info(MCEvent::Mono, __LINE__, iPartner);
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.monoFlag = 1; });
    UpdateSysPool();
    iPartner = 0;
    SendSignal(PG_MgrSig::PartnerGone, gPGProgrammingProcessId);
    if (Config().singleFlag == 0)
        HuntPartner();
}

void MC_Master::PartnerLostInCheck(OseBaseMessage** msg)
{
    PartnerLost(msg);
    StartLevel2(nullptr);
}

void MC_Master::TakePartnerByte(OseBaseMessage** msg)
{
    uint8_t byte = 0;
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength);
    in.Skip(kPartnerByteAt);
    const bool read = in.ReadU8(byte);
    if (!read)
        ShortMessage(__LINE__, **msg);
    Sys::FreeMsg(msg);
    if (!read)
        return;
    const bool bus1 = IsBus1();
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        (bus1 ? config.partnerByte2 : config.partnerByte1) = byte;
    });
    UpdateSysPool();
}

// --- The redundancy handshake ---

void MC_Master::RedCheckAuto(OseBaseMessage** msg)
{
    Hold(msg);
    const MC_BaseConfig& config = Config();
    if (config.monoFlag != 0) {
        Trigger(MCSig::GoLevel2, nullptr);
        return;
    }
    Info(MCEvent::CheckRedAuto, __LINE__, 0, config.busNumber);
    if (IsBus1()) {
        SendToPg(MCSig::CheckRedConf);
        return;
    }
    StartTimer();
    if (iPartner != 0)
        SendToPartner(MCSig::PartnerCheck);
}

void MC_Master::RedCheckAutoAgain(OseBaseMessage** msg)
{
    Info(MCEvent::CheckRedAuto, __LINE__, 1, Config().busNumber);
    RedCheckAuto(msg);
}

void MC_Master::CheckRedConf(OseBaseMessage** msg)
{
    Hold(msg);
    if (Config().monoFlag == 0) {
        Info(MCEvent::CheckRedConf, __LINE__, 2, 2);
        SendToPg(MCSig::CheckRedConf);
        return;
    }
    Info(MCEvent::CheckRedConf, __LINE__, 2, 1);
    Trigger(MCSig::GoLevel2, nullptr);
}

void MC_Master::RedCheckOk(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (IsBus1())
        SendToPartner(MCSig::GoLevel2);
    Trigger(MCSig::GoLevel2, nullptr);
}

void MC_Master::RedConfNotIdent(OseBaseMessage** msg)
{
    const uint32_t verdict = Verdict(msg, __LINE__);
    Info(MCEvent::ConfNotIdent, __LINE__, verdict);
    Trigger(IsDifferent(verdict) ? MCSig::PartnerBusy : MCSig::Level2Reject, nullptr);
}

void MC_Master::RedKill(OseBaseMessage** msg)
{
    const uint32_t verdict = Verdict(msg, __LINE__);
    if (!IsDifferent(verdict)) {
        Trigger(MCSig::PartnerAccepts, nullptr);
        return;
    }
    SendToPartner(MCSig::PartnerLeave);
    Warn(MCEvent::KillRed, __LINE__, verdict);
}

void MC_Master::RedNoConfCheck(OseBaseMessage** msg)
{
    const uint32_t verdict = Verdict(msg, __LINE__);
    Warn(MCEvent::NoConfCheck, __LINE__, verdict);
    Trigger(IsDifferent(verdict) ? MCSig::RedNoCheck : MCSig::Level2Reject, nullptr);
}

void MC_Master::RedCheckPartnerBusy(OseBaseMessage** msg)
{
    if (!IsBus1())
        iTimer.Stop();
    Hold(msg);
    if (Config().monoFlag == 0) {
        SendToPg(MCSig::ReCheckRedConf);
        return;
    }
    Trigger(MCSig::GoLevel2, nullptr);
}

void MC_Master::RedCheckAskPg(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (IsBus1())
        SendToPg(MCSig::CheckRedConf);
    iTimer.Stop();
}

void MC_Master::RedCheckPgReady(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (IsBus1())
        Trigger(MCSig::RedWaitPg, nullptr);
}

void MC_Master::RedWaitPg(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(MCEvent::WaitPg, __LINE__);
    StartTimer();
}

// The programming side knows the partner now: a raise's check that waited
// for it is asked again (MC_MasterTables.cpp note 2).
void MC_Master::RedConfAskPgAgain(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTimer.Stop();
    SendToPg(MCSig::CheckRedConf);
}

// A second passed and the programming side did not learn the partner: the
// raise is refused, and the line names the timer.
void MC_Master::RedConfWaitExpired(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(MCEvent::RejectLevel2, __LINE__, MCSig::Timer);
    ReplyZBPG(FAIL);
}

void MC_Master::RedCheckRequest(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint8_t phase = Config().phase;
    if (IsBus1() && (phase == kPhaseLevel2 || phase == kPhaseLevel2Starting)) {
        SendToPg(MCSig::CheckRedConf);
        iRedCheck = true;
    }
}

void MC_Master::RedCheckResult(OseBaseMessage** msg)
{
    const uint32_t verdict = Verdict(msg, __LINE__);
    if (iRedCheck && IsBus1()) {
        if (IsDifferent(verdict)) {
            SendToPartner(MCSig::PartnerLeave);
            Warn(MCEvent::KillRed, __LINE__, verdict);
        } else if (verdict == 1) {
            SendToPartner(MCSig::PartnerBusy);
        }
    }
    iRedCheck = false;
}

void MC_Master::RedCheckPartnerOk(OseBaseMessage** msg)
{
    const uint32_t verdict = Verdict(msg, __LINE__);
    if (iRedCheck && verdict == 1)
        SendToPartner(MCSig::GoLevel2);
    iRedCheck = false;
}

void MC_Master::RedCheckNoCheck(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iRedCheck && IsBus1()) {
        SendToPartner(MCSig::PartnerLeave);
        Warn(MCEvent::NoConfCheck, __LINE__);
    }
    iRedCheck = false;
}

// --- The task ---

void MC_MasterTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
    }
}

void MC_MasterTask::Handle(OseBaseMessage** msg)
{
    const uint32_t signal = (*msg)->sig_no;
    // Shut down, master control brings no task up any more (WB_RilkStop.h
    // note 1); a further Shutdown request is confirmed again.
    if (GetState() == STATE_SHUT_DOWN && signal != SysSig::ShutdownRequest) {
        Sys::FreeMsg(msg);
        return;
    }
    switch (signal) {
    case SysSig::InitRequest:
    case SysSig::ShutdownRequest:
        Dispatch(msg);
        return;
    case SysSig::TimerExpiry: {
        // An expiry of an earlier run is stale.
        const bool own = iMaster.IsOwnTimeout(*msg);
        uint32_t event = 0;
        if (own)
            event = reinterpret_cast<const WB_TimerExpiryMsg*>(*msg)->timerId;
        Sys::FreeMsg(msg);
        if (own)
            iMaster.Trigger(event, nullptr);
        return;
    }
    case SysSig::NetDatagram:
        Sys::FreeMsg(msg);
        iMaster.Trigger(MCSig::NetFrame, nullptr);
        return;
    case MCSig::PartnerLeave:
    case MCSig::PartnerAccepts:
    case MCSig::PartnerRefuses:
    case MCSig::GoLevel2:
    case MCSig::PartnerCheck:
    case MCSig::PartnerBusy:
    case MCSig::PartnerByte: {
        // The partner's messages come from another process: one shorter
        // than its layout is not read.
        const uint32_t least = signal == MCSig::PartnerByte ? MC_Master::PARTNER_BYTE_SIZE
                                                            : MC_Master::PARTNER_MSG_SIZE;
        if ((*msg)->messageLength < least) {
            ShortMessage(__LINE__, **msg);
            Sys::FreeMsg(msg);
            return;
        }
        break;
    }
    default:
        break;
    }
    iMaster.Trigger(signal, msg);
    Sys::FreeMsg(msg);
}

// Notes
// 1. A held request that a new one replaces used to be freed without an
//    answer, so that its requester waited for ever (for instance an 11003
//    waiting for the end of level 2 when 11001 arrives in state 15). It is
//    answered FAIL now (an 11003 with 82203).
// 2. The programming task registers and hunts its partner at its Init only
//    when the instance is one of a pair by then (`monoFlag` 0), and the
//    partner is usually found while level 1 runs, after that Init on one bus
//    of the pair and before it on the other. So master control tells the
//    programming task whenever the partner is found (20059: register and
//    hunt) and lost (20060: forget the partner and leave), always after
//    setting `monoFlag`, which the programming task reads to decide.
// 3. The partner's transmit hands this instance the partner's own base
//    configuration record, which names the partner's bus. Taken over, it
//    made both instances bus 1: each then found the other's configuration
//    different (the bus numbers must differ), the leading bus told its
//    partner to leave level 2, and this instance hunted and answered under
//    the wrong names. The bus number comes from the command line only.
