// Master control's answers to a requester: the fixed answers, the versions,
// the upload of the base configuration and the instance's view of it.
// Every answer goes to the request's sender and copies its word at byte 32,
// so that the programming task routes it back to the object that asked.
#include <cstring>

#include "KOE_PadtMsg.h"
#include "KOE_ProtocolWords.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "MC_Master_internal.h"
#include "Ole_Time.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "WB_LocalTime.h"

namespace {

constexpr uint32_t kLocalTimeSize = 52;
constexpr uint32_t kBaseConfigViewSize = 123;
// Seconds between 1601 (FILETIME) and 1970.
constexpr uint64_t kEpochDifference = 11644473600ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// The answer's id or code at byte 36, in host order as the programming
// side's objects read it.
void WriteHostWord(Sys_WriteCursor& out, uint32_t value)
{
    out.WriteBytes(&value, sizeof value);
}

} // namespace

OseBaseMessage* MC_Answer::New(const OseBaseMessage& request, uint32_t signal, uint32_t length)
{
    // The answers are master control's own fixed layouts.
    KO_ASSERT(length >= sizeof(PG_PadtMsg) && length <= 0xFFFF, length);
    uint16_t reference = 0;
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(&request), request.messageLength);
    in.Skip(PG_PADT_CONF_NO_OFFSET);
    in.ReadU16LE(reference);

    OseBaseMessage* answer = Sys::AllocMsg(length, signal);
    auto* head = static_cast<PG_PadtMsg*>(answer);
    head->hdlcLen = static_cast<uint16_t>(length);
    head->confNo = reference;
    return answer;
}

void MC_Answer::Send(const OseBaseMessage& request, uint32_t signal, uint32_t code)
{
    OseBaseMessage* answer = New(request, signal, SIZE);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(answer) + CODE_OFFSET, SIZE - CODE_OFFSET);
    WriteHostWord(out, code);
    Sys::Send(&answer, Sys::CurrentThreadId(), request.sender);
}

void MC_Master::AnswerRecord11005(OseBaseMessage** msg)
{
    MC_Answer::Send(**msg, MCSig::RecordAccepted, 0);
    Sys::FreeMsg(msg);
}

void MC_Master::AnswerRecord11009(OseBaseMessage** msg)
{
    MC_Answer::Send(**msg, MCSig::IdleResult, MCSig::AnswerRefused);
    Sys::FreeMsg(msg);
}

void MC_Master::RefuseBaseConfig(OseBaseMessage** msg)
{
    MC_Answer::Send(**msg, MCSig::BaseConfigAnswer, MCSig::AnswerRefused);
    Sys::FreeMsg(msg);
}

void MC_Master::AnswerVersions(OseBaseMessage** msg)
{
    // The OPC stub's words are the ones vantor checks at its subscription.
    MC_BaseConfig::Update([](MC_BaseConfig& config) {
        config.interfaceVersion = KOE_ProtocolWords::INTERFACE_VERSION;
        config.recordSize = KOE_ProtocolWords::RECORD_SIZE;
    });
    UpdateSysPool();
    MC_Answer::Send(**msg, MCSig::VersionsAnswer, 0);
    Sys::FreeMsg(msg);
}

void MC_Master::AnswerVersionsFinal(OseBaseMessage** msg)
{
    // The timer is stopped, not unbound: a later step starts it again.
    iTimer.Stop();
    AnswerVersions(msg);
}

void MC_Master::UploadStart(OseBaseMessage** msg)
{
    iUploadState = UPLOAD_IDLE;
    MC_Answer::Send(**msg, MCSig::UploadFirst, MCSig::SetMemSize);
    Sys::FreeMsg(msg);
    iUploadState = MASTERCONFIG_SENT;
}

void MC_Master::UploadNext(OseBaseMessage** msg)
{
    // An upload request out of turn (a tool can send one) ends the upload
    // and changes nothing (note 1).
    if (iUploadState == MASTERCONFIG_SENT) {
        KOE_SendUploadRecord(MC_BaseConfig::BuildRecordMessage(MCSig::UploadRecord),
                             MCSig::UploadRecord, **msg);
        iUploadState = RECORD_SENT;
    }
    MC_Answer::Send(**msg, MCSig::UploadEnd, 0);
    Sys::FreeMsg(msg);
    iUploadState = UPLOAD_IDLE;
}

void MC_Master::AnswerLocalTime(OseBaseMessage** msg)
{
    SYSTEMTIME now{};
    WB_GetLocalTime(now);
    FILETIME time{};
    SystemTimeToFileTime(&now, &time);
    const uint64_t seconds = FileTimeToTicks(time) / kTicksPerSecond - kEpochDifference;

    OseBaseMessage* answer = MC_Answer::New(**msg, MCSig::IdleResult, kLocalTimeSize);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(answer) + MC_Answer::CODE_OFFSET,
                        kLocalTimeSize - MC_Answer::CODE_OFFSET);
    WriteHostWord(out, MCSig::LocalTime);
    out.WriteU32BE(static_cast<uint32_t>(seconds));
    out.WriteU16BE(now.wMilliseconds);
    // The layout fits its 52 bytes; the last six stay zero.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 6, 1);
    Sys::Send(&answer, Sys::CurrentThreadId(), (*msg)->sender);
    Sys::FreeMsg(msg);
}

void MC_Master::AnswerBaseConfig(OseBaseMessage** msg)
{
    const MC_BaseConfig config = MC_BaseConfig::Get();
    const bool bus1 = config.busNumber == 1;
    OseBaseMessage* answer = MC_Answer::New(**msg, MCSig::IdleResult, kBaseConfigViewSize);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(answer) + MC_Answer::CODE_OFFSET,
                        kBaseConfigViewSize - MC_Answer::CODE_OFFSET);
    WriteHostWord(out, MCSig::BaseConfigView);
    // From byte 40 on in network order (note 2); the addresses as held.
    out.WriteBytes(bus1 ? &config.ipAddress1 : &config.ipAddress2, 4);
    out.WriteBytes(bus1 ? &config.subnetMask1 : &config.subnetMask2, 4);
    out.WriteU8(config.busNumber);
    out.WriteBytes(config.moduleIdent, sizeof config.moduleIdent);
    out.WriteBytes(config.stationAddress, sizeof config.stationAddress);
    out.WriteBytes(config.reserved, sizeof config.reserved);
    out.WriteU16BE(config.interfaceVersion);
    out.WriteU16BE(config.recordSize);
    out.WriteU32BE(0); // no configuration identifier is kept (note 2)
    out.WriteU8(config.phase);
    out.WriteU8(config.monoFlag);
    out.WriteU16BE(0); // no word is kept by the twin link (note 2)
    // The layout fills its 123 bytes exactly.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 1);
    Sys::Send(&answer, Sys::CurrentThreadId(), (*msg)->sender);
    Sys::FreeMsg(msg);
}

// Notes
// 1. A 10024 outside MASTERCONFIG_SENT was a contract stop, but an upload
//    request from a tool can produce it. It is answered with the end of the
//    upload, 25016, and the upload state stays idle.
// 2. The answer to 11011 carries its record id at byte 36 in host order, as
//    25013 carries every answer code there (the programming side's objects
//    read that word in host order and turn it into the answer's signal);
//    every other multi-byte field is in network order. The configuration
//    identifier at 115 and the twin link's word at 121 are 0: neither the
//    programming side's base-configuration object nor the twin link keeps
//    such a value in this system.
