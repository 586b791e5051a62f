// MC_BaseConfig: the base configuration of one bus instance of rilk: the
// body of record 11000 (105 bytes behind a 36-byte programming message head
// and the record id, 145 bytes in all). The global copy keeps the six
// addresses in network order and the 16-bit words in host order; the message
// carries every multi-byte field in network order.
//
// The global copy is written by master control (and the start-up) and read
// by every task: it is only ever handed out whole (Get), and changed whole
// under its lock (Update), so that no task reads it while another writes.
#ifndef MC_BASE_CONFIG_H
#define MC_BASE_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "OseBaseMessage.h"

// The vendor part of the station address (the other three bytes are FF FF FF
// until the stored patch data gives one).
constexpr uint8_t MC_VENDOR_OUI[3] = {0x02, 0x4B, 0x56};

class MC_BaseConfig
{
public:
    static constexpr uint32_t RECORD_ID = 11000;
    static constexpr uint32_t MESSAGE_SIZE = 145;
    // Offsets in the stored base-configuration record of the flash image
    // (the message from byte 8 on). The message itself is read and written
    // by the codec's MCM_BaseConf (KOE_PadtMsg.h).
    static constexpr uint32_t STORED_MODULE_IDENT = 68, STORED_STATION_ADDRESS = 101;
    static constexpr uint32_t STORED_RESERVED = 112;
    // The record in the message: its 105 bytes from byte 40 on.
    static constexpr uint32_t RECORD_START = 40, RECORD_SIZE = 105;

    // `phase` values.
    static constexpr uint8_t PHASE_DEFAULTS = 16;
    static constexpr uint8_t PHASE_TASKS_STARTED = 0x20;
    static constexpr uint8_t PHASE_MC_STARTED = 4;
    static constexpr uint8_t PHASE_CONFIG_TESTED = 8;
    static constexpr uint8_t PHASE_LEVEL1 = 1;
    static constexpr uint8_t PHASE_STOPPED = 0xFF;

    uint32_t ipAddress1 = 0, subnetMask1 = 0, gateway1 = 0;
    uint32_t ipAddress2 = 0, subnetMask2 = 0, gateway2 = 0;
    uint16_t interfaceVersion = 0, recordSize = 0;
    uint16_t areaVersion = 0, dataVersion = 0, codeVersion = 0, configWord = 0;
    char moduleIdent[32] = {};
    uint8_t busNumber = 0;
    uint8_t stationAddress[6] = {};
    uint8_t phase = 0;
    uint8_t monoFlag = 0, singleFlag = 0, partnerByte1 = 0, partnerByte2 = 0;
    uint8_t reserved[24] = {};
    uint8_t autostartFlag = 0;

    // A copy of the global copy, taken under its lock.
    static MC_BaseConfig Get();
    // Changes the global copy under its lock: `change` gets the global copy
    // and must not call Get or Update itself.
    static void Update(const std::function<void(MC_BaseConfig&)>& change);

    // The process's global set-up, run once before main (through
    // InitGlobalData): the CRC table, the erased flash image and its stored
    // base configuration, the defaults of the global copy and the process's
    // variable memory.
    static void LoadDefaults();

    // The record of the global copy as the flash image stores it: the 105
    // bytes that follow the record id in message 11000.
    static void WriteStoredRecord(uint8_t* record);

    // The global copy as a 145-byte message 11000 under `signal` (record id
    // 11000 at 36 and every field in network order, routing word 0).
    static OseBaseMessage* BuildRecordMessage(uint32_t signal);

    // A partner's record (the 105-byte body of message 11000, `size` bytes
    // at `record`) against the global copy: reports INFO 10013, 10014 and
    // 10015 for each of the area, data and code version that differs (own
    // value, partner's value); true only when the six addresses, configWord,
    // singleFlag and autostartFlag are equal and the bus numbers differ.
    // False for a body shorter than 105 bytes.
    static bool MatchesPartner(const uint8_t* record, size_t size);

    // The own / the other instance's IPv4 address of the global copy, host
    // order, chosen by its bus number.
    static uint32_t GetOwnIpAddress();
    static uint32_t GetPartnerIpAddress();

    // A new 145-byte message 11000 as the start-up builds it from the command
    // line, written by the codec's MCM_BaseConf: both addresses (network
    // order), the bus number, interface version and record size, station
    // address from the vendor OUI, phase 1, the partner bytes 255, the rest
    // 0 (the reserved area too, and the routing word); `sender` at byte 8.
    static OseBaseMessage* BuildCommandLineRecord(uint32_t ip1, uint32_t ip2, uint8_t busNumber,
                                                  uint32_t sender);
};

#endif
