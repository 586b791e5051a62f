// The base configuration of a bus instance: defaults, the command-line
// record, and the own and partner addresses.
#include "MC_BaseConfig.h"

#include <cstring>
#include <mutex>

#include "Crc32.h"
#include "DiagSysLog.h"
#include "KOE_PadtMsg.h"
#include "KOE_ProtocolWords.h"
#include "MC_Master.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "TOM_VarMemory.h"
#include "WB_RilkProcess.h"

namespace {

const char kDefaultAddress[] = "192.168.0.34";
const char kDefaultMask[] = "255.255.255.0";
const char kDefaultGateway[] = "192.168.0.1";
const char kInvalidIdent[] = "Invalid";

uint32_t DefaultAddress(const char* text)
{
    uint32_t address = 0;
    WB_ParseIpAddress(text, address);
    return address;
}

// Writes exactly six bytes at `station`: 02 4B 56 FF FF FF with the present vendor bytes.
void StationFromVendor(uint8_t* station)
{
    std::memcpy(station, MC_VENDOR_OUI, 3);
    std::memset(station + 3, 0xFF, 3);
}

} // namespace

namespace {

// The lock sits beside the data it guards, and both are reached only through TheGlobalCopy. Until
// LoadDefaults has run, each field is zero, the bus number included.
struct GlobalCopy
{
    std::mutex lock;
    MC_BaseConfig config;
};

GlobalCopy& TheGlobalCopy()
{
    // A function-local static is built on first use, so the set-up that runs before main finds it
    // ready whatever the order of the other global objects.
    static GlobalCopy global;
    return global;
}

} // namespace

MC_BaseConfig MC_BaseConfig::Get()
{
    GlobalCopy& global = TheGlobalCopy();
    std::lock_guard<std::mutex> hold(global.lock);
    // The returned copy is made before `hold` releases the lock, so its fields belong together. It
    // does not follow later changes: a caller that needs the new values calls Get again.
    return global.config;
}

void MC_BaseConfig::Update(const std::function<void(MC_BaseConfig&)>& change)
{
    GlobalCopy& global = TheGlobalCopy();
    std::lock_guard<std::mutex> hold(global.lock);
    // `change` runs with the lock held, and std::mutex is not recursive: a nested Get on the same
    // thread would typically deadlock. Keep the callback short, since every Get waits for it.
    change(global.config);
}

// The flash steps come first because the callback below asks whether the patch data is valid and
// copies from `stored`. WriteStoredRecord is only registered here; it reads the global copy at the
// time it is called.
void MC_BaseConfig::LoadDefaults()
{
    Crc32::InitTable();
    PG_FlashIf& flash = gPGFlashIf();
    flash.Erase();
    flash.LoadBaseConf();
    flash.SetRecordSource(&MC_BaseConfig::WriteStoredRecord);
    const uint8_t* stored = flash.GetBaseConfRam();

    WB_GetVarMemory();

    // One Update sets all the defaults, so a reader sees either none or all of them.
    Update([&](MC_BaseConfig& config) {
        config.ipAddress1 = config.ipAddress2 = DefaultAddress(kDefaultAddress);
        config.subnetMask1 = config.subnetMask2 = DefaultAddress(kDefaultMask);
        config.gateway1 = config.gateway2 = DefaultAddress(kDefaultGateway);
        config.busNumber = 1;
        config.configWord = 1;
        config.singleFlag = 1;
        config.interfaceVersion = config.recordSize = 1;
        config.phase = PHASE_DEFAULTS;
        config.monoFlag = 1;
        if (flash.IsPatchDataValid()) {
            // Stored offsets count from message byte 8. The module ident at 68 is thus message
            // byte 76, or body byte 36 (76 - 40), right behind six addresses (24 bytes) and six
            // words (12 bytes).
            std::memcpy(config.stationAddress, stored + STORED_STATION_ADDRESS, 6);
            std::memcpy(config.moduleIdent, stored + STORED_MODULE_IDENT, sizeof config.moduleIdent);
            std::memcpy(config.reserved, stored + STORED_RESERVED, sizeof config.reserved);
        } else {
            // The ident is 32 bytes and "Invalid" with its terminator fills 8, so clearing first
            // leaves the other 24 zero.
            std::memset(config.moduleIdent, 0, sizeof config.moduleIdent);
            std::memcpy(config.moduleIdent, kInvalidIdent, sizeof kInvalidIdent);
            StationFromVendor(config.stationAddress);
        }
        config.interfaceVersion = KOE_ProtocolWords::INTERFACE_VERSION;
        config.recordSize = KOE_ProtocolWords::RECORD_SIZE;
        config.partnerByte1 = config.partnerByte2 = 255;
    });
}

// Any bus number other than 1 selects the second address. MC_Master::Start ends the process when
// the result is 0.
uint32_t MC_BaseConfig::GetOwnIpAddress()
{
    const MC_BaseConfig config = Get();
    return WB_NetToHost(config.busNumber == 1 ? config.ipAddress1 : config.ipAddress2);
}

uint32_t MC_BaseConfig::GetPartnerIpAddress()
{
    const MC_BaseConfig config = Get();
    return WB_NetToHost(config.busNumber == 1 ? config.ipAddress2 : config.ipAddress1);
}

// All fields come from one snapshot, so a concurrent Update cannot mix old and new values. The
// caller owns the message and has to free it or pass it on. Since it calls Get, it must not run
// inside an Update callback.
OseBaseMessage* MC_BaseConfig::BuildRecordMessage(uint32_t signal)
{
    const MC_BaseConfig config = Get();
    MCM_BaseConf record;
    record.ipAddress1 = config.ipAddress1;
    record.subnetMask1 = config.subnetMask1;
    record.gateway1 = config.gateway1;
    record.ipAddress2 = config.ipAddress2;
    record.subnetMask2 = config.subnetMask2;
    record.gateway2 = config.gateway2;
    record.interfaceVersion = config.interfaceVersion;
    record.recordSize = config.recordSize;
    record.areaVersion = config.areaVersion;
    record.dataVersion = config.dataVersion;
    record.codeVersion = config.codeVersion;
    record.configWord = config.configWord;
    std::memcpy(record.moduleIdent.data(), config.moduleIdent, record.moduleIdent.size());
    record.busNumber = config.busNumber;
    std::memcpy(record.stationAddress.data(), config.stationAddress, record.stationAddress.size());
    record.phase = config.phase;
    record.monoFlag = config.monoFlag;
    record.singleFlag = config.singleFlag;
    record.partnerByte1 = config.partnerByte1;
    record.partnerByte2 = config.partnerByte2;
    std::memcpy(record.reserved.data(), config.reserved, record.reserved.size());
    record.autostartFlag = config.autostartFlag;
    WB_MsgPtr msg = KOE_EncodeRecord(signal, record, 0);
    // 145 bytes always fit.
    KO_ASSERT(msg && msg->messageLength == MESSAGE_SIZE, 1);
    return msg.release();
}

// `record` must have room for 105 bytes. The copy starts behind the head and record id: 40 + 105 =
// 145, the end of the message. The temporary message is freed here.
void MC_BaseConfig::WriteStoredRecord(uint8_t* record)
{
    OseBaseMessage* msg = BuildRecordMessage(RECORD_ID);
    std::memcpy(record, reinterpret_cast<const uint8_t*>(msg) + RECORD_START, RECORD_SIZE);
    Sys::FreeMsg(&msg);
}

// Differing versions are only reported; they do not make the result false. Bytes beyond the first
// 105 are ignored, and a body that the codec refuses gives false.
bool MC_BaseConfig::MatchesPartner(const uint8_t* record, size_t size)
{
    if (!record || size < RECORD_SIZE)
        return false;
    // The body is read by the record's own codec, from byte 40 of a message.
    uint8_t message[MESSAGE_SIZE] = {};
    std::memcpy(message + RECORD_START, record, RECORD_SIZE);
    MCM_BaseConf partner;
    if (KOE_DecodeBody(message, sizeof message, partner) != KOE_Decode::Ok)
        return false;
    // The snapshot is taken after decoding and serves both the reports and the result. Addresses
    // are compared without conversion, as both sides hold them in network order.
    const MC_BaseConfig own = Get();
    const struct
    {
        uint32_t event;
        uint16_t own, partner;
    } versions[] = {{MCEvent::AreaVersDiff, own.areaVersion, partner.areaVersion},
                    {MCEvent::DataVersDiff, own.dataVersion, partner.dataVersion},
                    {MCEvent::CodeVersDiff, own.codeVersion, partner.codeVersion}};
    for (const auto& version : versions) {
        if (version.own != version.partner)
            DiagSysLog::Report(version.event, DIAG_INFO, __LINE__, version.own, version.partner, 0);
    }
    // Two instances that both claim bus 1 do not match even with everything else equal; 1 against
    // 2 does. Fields such as phase, monoFlag, the partner bytes and the station address are left
    // out, so they may differ.
    return own.ipAddress1 == partner.ipAddress1 && own.subnetMask1 == partner.subnetMask1 &&
           own.gateway1 == partner.gateway1 && own.ipAddress2 == partner.ipAddress2 &&
           own.subnetMask2 == partner.subnetMask2 && own.gateway2 == partner.gateway2 &&
           own.configWord == partner.configWord && own.singleFlag == partner.singleFlag &&
           own.autostartFlag == partner.autostartFlag && own.busNumber != partner.busNumber;
}

// Works from its arguments alone and neither reads nor changes the global copy. The caller owns
// the returned message.
OseBaseMessage* MC_BaseConfig::BuildCommandLineRecord(uint32_t ip1, uint32_t ip2,
                                                      uint8_t busNumber, uint32_t sender)
{
    // The record's defaults are the start-up's: the protocol words, phase 1,
    // the partner bytes 255, zeros elsewhere.
    MCM_BaseConf record;
    record.ipAddress1 = ip1; // both already in network order
    record.ipAddress2 = ip2;
    record.busNumber = busNumber;
    StationFromVendor(record.stationAddress.data());
    record.reserved = {}; // empty here; vantor writes "Inv" there
    WB_MsgPtr msg = KOE_EncodeRecord(RECORD_ID, record, 0);
    // 145 bytes always fit.
    KO_ASSERT(msg && msg->messageLength == MESSAGE_SIZE, 1);
    msg->sender = sender;
    return msg.release();
}
