// Master control: the base configuration record and the start of level 1.
#include "MC_Master.h"

#include <cstring>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "MC_Bytes.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kAnswerSize = 40;

// The level-1 tasks in their start order; a null entry ends the list.
uint32_t* const kLevel1[MC_Master::LEVEL1_COUNT + 1] = {
    &gDiagnoseProcessId,      &gHSRLinkHandlerProcessId, &gPGFlashProcessId,
    &gDDDataDictionaryProcessId, &gPGProgrammingProcessId, &gPGLinkHandlerProcessId,
    &gOPCProcessId,           nullptr};

void Answer(const uint8_t* request, uint32_t receiver, uint32_t code)
{
    OseBaseMessage* answer = Sys::AllocMsg(kAnswerSize, MCSig::BaseConfigAnswer);
    auto* bytes = reinterpret_cast<uint8_t*>(answer);
    MC_PutHost16(bytes, MC_PADT_HDLC_LEN, kAnswerSize);
    MC_PutHost16(bytes, MC_PADT_REFERENCE, MC_GetHost16(request, MC_PADT_REFERENCE));
    MC_PutBe32(bytes, MC_PADT_CODE, code);
    Sys::Send(&answer, Sys::CurrentThreadId(), receiver);
}

} // namespace

uint32_t* const* MC_Master::Level1List()
{
    return kLevel1;
}

void MC_Master::TakeBaseConfig(OseBaseMessage** msg)
{
    // The programming task hands the record on; it is never called without one.
    KO_ASSERT(msg && *msg, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
    uint32_t sender = (*msg)->sender;
    // The record comes from outside: its length and bus number are checked.
    bool complete = (*msg)->messageLength >= MC_BaseConfig::MESSAGE_SIZE &&
                    MC_GetHost16(bytes, MC_PADT_HDLC_LEN) >= MC_BaseConfig::MESSAGE_SIZE;
    uint8_t bus = complete ? bytes[MC_BaseConfig::OFS_BUS_NUMBER] : 0;
    if (bus != 1 && bus != 2) {
        Answer(bytes, sender, MCSig::AnswerRefused);
        Sys::FreeMsg(msg);
        return;
    }
    MC_BaseConfig& config = MC_BaseConfig::Global();
    std::memcpy(&config.ipAddress1, bytes + MC_BaseConfig::OFS_IP1, 4);
    std::memcpy(&config.subnetMask1, bytes + MC_BaseConfig::OFS_MASK1, 4);
    std::memcpy(&config.gateway1, bytes + MC_BaseConfig::OFS_GATEWAY1, 4);
    std::memcpy(&config.ipAddress2, bytes + MC_BaseConfig::OFS_IP2, 4);
    std::memcpy(&config.subnetMask2, bytes + MC_BaseConfig::OFS_MASK2, 4);
    std::memcpy(&config.gateway2, bytes + MC_BaseConfig::OFS_GATEWAY2, 4);
    config.areaVersion = MC_GetBe16(bytes, MC_BaseConfig::OFS_AREA_VERSION);
    config.dataVersion = MC_GetBe16(bytes, MC_BaseConfig::OFS_DATA_VERSION);
    config.codeVersion = MC_GetBe16(bytes, MC_BaseConfig::OFS_CODE_VERSION);
    config.configWord = MC_GetBe16(bytes, MC_BaseConfig::OFS_CONFIG_WORD);
    config.busNumber = bus;
    config.singleFlag = bytes[MC_BaseConfig::OFS_SINGLE];
    config.autostartFlag = bytes[MC_BaseConfig::OFS_AUTOSTART];
    Answer(bytes, sender, MCSig::AnswerDone);
    Sys::FreeMsg(msg);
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
        MC_BaseConfig::Global().phase = MC_BaseConfig::PHASE_MC_STARTED;
        iCursor = 0;
        InitNext();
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
        }
        Sys::FreeMsg(msg);
        ++iCursor;
        InitNext();
        return;
    }
    default:
        Dispatch(msg);
        return;
    }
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
}
