// The base configuration of a bus instance: defaults, the command-line
// record, and the own and partner addresses.
#include "MC_BaseConfig.h"

#include <cstring>

#include "KOE_ProtocolWords.h"
#include "MC_Bytes.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "TOM_VarMemory.h"
#include "WB_RilkProcess.h"

namespace {

const char kDefaultAddress[] = "192.168.0.34";
const char kDefaultMask[] = "255.255.255.0";
const char kDefaultGateway[] = "192.168.0.1";
const char kInvalidIdent[] = "Invalid";

// The result is in network order, the form the address fields hold; GetOwnIpAddress converts it
// when it reads.
uint32_t DefaultAddress(const char* text)
{
    uint32_t address = 0;
    WB_ParseIpAddress(text, address);
    return address;
}

// Fills six bytes: the three vendor bytes, then FF FF FF in place of a device's own number.
void StationFromVendor(uint8_t* station)
{
    std::memcpy(station, MC_VENDOR_OUI, 3);
    std::memset(station + 3, 0xFF, 3);
}

} // namespace

MC_BaseConfig& MC_BaseConfig::Global()
{
    static MC_BaseConfig config;
    return config;
}

// The flash image has to be loaded before its patch data is tested and copied from `stored`
// further down.
void MC_BaseConfig::LoadDefaults()
{
    Sys::Crc32BuildTable();
    PG_FlashIf& flash = PG_FlashIf::Instance();
    flash.Erase();
    flash.LoadBaseConf();
    const uint8_t* stored = flash.GetBaseConfRam();

    MC_BaseConfig& config = Global();
    // Both buses get the same address, so the own and partner addresses are equal until
    // TakeBaseConfig stores a record.
    config.ipAddress1 = config.ipAddress2 = DefaultAddress(kDefaultAddress);
    config.subnetMask1 = config.subnetMask2 = DefaultAddress(kDefaultMask);
    config.gateway1 = config.gateway2 = DefaultAddress(kDefaultGateway);
    config.busNumber = 1;
    config.configWord = 1;
    config.singleFlag = 1;
    config.interfaceVersion = config.recordSize = 1;

    WB_GetVarMemory();

    config.phase = PHASE_DEFAULTS;
    config.monoFlag = 1;
    if (flash.IsPatchDataValid()) {
        std::memcpy(config.stationAddress, stored + STORED_STATION_ADDRESS, 6);
        std::memcpy(config.moduleIdent, stored + STORED_MODULE_IDENT, sizeof config.moduleIdent);
        // The stored image holds these bytes 8 below their offset in the record message.
        std::memcpy(config.reserved, stored + OFS_RESERVED - 8, sizeof config.reserved);
    } else {
        // The text with its terminator takes only 8 bytes; the rest must be zero because
        // UpdateSysPool publishes the whole field.
        std::memset(config.moduleIdent, 0, sizeof config.moduleIdent);
        std::memcpy(config.moduleIdent, kInvalidIdent, sizeof kInvalidIdent);
        StationFromVendor(config.stationAddress);
    }
    // These replace the 1s set above.
    config.interfaceVersion = KOE_ProtocolWords::INTERFACE_VERSION;
    config.recordSize = KOE_ProtocolWords::RECORD_SIZE;
    config.partnerByte1 = config.partnerByte2 = 255;
}

// Host order. Bus number 1 selects the first address, any other value the second;
// MC_MasterTask::Start ends the process when the result is 0.
uint32_t MC_BaseConfig::GetOwnIpAddress()
{
    const MC_BaseConfig& config = Global();
    return WB_NetToHost(config.busNumber == 1 ? config.ipAddress1 : config.ipAddress2);
}

// The mirror of GetOwnIpAddress: on bus 1 the partner is the second address.
uint32_t MC_BaseConfig::GetPartnerIpAddress()
{
    const MC_BaseConfig& config = Global();
    return WB_NetToHost(config.busNumber == 1 ? config.ipAddress2 : config.ipAddress1);
}

// Builds the record as a message that the caller then owns; ip1 and ip2 must come in network
// order.
OseBaseMessage* MC_BaseConfig::BuildCommandLineRecord(uint32_t ip1, uint32_t ip2,
                                                      uint8_t busNumber, uint32_t sender)
{
    OseBaseMessage* msg = Sys::AllocMsg(MESSAGE_SIZE, RECORD_ID);
    msg->sender = sender;
    auto* bytes = reinterpret_cast<uint8_t*>(msg);
    // The length lies in the head and so is in host order; the words from byte 36 on are
    // big-endian.
    MC_PutHost16(bytes, MC_PADT_HDLC_LEN, MESSAGE_SIZE);
    MC_PutBe32(bytes, OFS_RECORD_ID, RECORD_ID);
    std::memcpy(bytes + OFS_IP1, &ip1, 4); // both already in network order
    std::memcpy(bytes + OFS_IP2, &ip2, 4);
    MC_PutBe16(bytes, OFS_INTERFACE_VERSION, KOE_ProtocolWords::INTERFACE_VERSION);
    MC_PutBe16(bytes, OFS_RECORD_SIZE, KOE_ProtocolWords::RECORD_SIZE);
    bytes[OFS_BUS_NUMBER] = busNumber;
    StationFromVendor(bytes + OFS_STATION_ADDRESS);
    bytes[OFS_PHASE] = 1;
    bytes[OFS_PARTNER1] = 255;
    bytes[OFS_PARTNER2] = 255;
    return msg;
}
