// The base configuration: its defaults, the record the start-up builds from
// the command line (golden bytes), taking a record over, and the global copy
// read by other tasks while master control takes records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "WB_RilkProcess.h"
#include "WB_ThreadQueue.h"

namespace {

uint32_t Net(const char* text)
{
    uint32_t address = 0;
    EXPECT_TRUE(WB_ParseIpAddress(text, address)) << text;
    return address;
}

const uint8_t* Bytes(const OseBaseMessage* msg)
{
    return reinterpret_cast<const uint8_t*>(msg);
}

// The answer code at 36, in host order: how the programming side's objects
// read the code of every answer.
uint32_t AnswerCode(const OseBaseMessage* answer)
{
    uint32_t code = 0;
    std::memcpy(&code, Bytes(answer) + 36, 4);
    return code;
}

// The answer of TakeBaseConfig, taken from the calling thread's queue.
OseBaseMessage* TakeAnswer()
{
    if (!WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000))
        return nullptr;
    return Sys::Receive();
}

// Hands a record over that must be refused: the global copy keeps its
// defaults, and the sender gets 25009 with 82010 and the request's word at 32.
void ExpectRefused(OseBaseMessage* record)
{
    uint16_t reference = 0;
    std::memcpy(&reference, Bytes(record) + 32, 2);
    MC_Master::TakeBaseConfig(&record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(MC_BaseConfig::Get().ipAddress1, Net("192.168.0.34"));
    EXPECT_EQ(MC_BaseConfig::Get().busNumber, 1);
    OseBaseMessage* answer = TakeAnswer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, 25009u);
    uint16_t answerReference = 0;
    std::memcpy(&answerReference, Bytes(answer) + 32, 2);
    EXPECT_EQ(answerReference, reference);
    EXPECT_EQ(AnswerCode(answer), 82010u);
    Sys::FreeMsg(&answer);
}

class McBaseConfig : public testing::Test
{
protected:
    void SetUp() override { MC_BaseConfig::LoadDefaults(); }
};

TEST_F(McBaseConfig, DefaultsBeforeTheCommandLine)
{
    const MC_BaseConfig config = MC_BaseConfig::Get();
    EXPECT_EQ(config.ipAddress1, Net("192.168.0.34"));
    EXPECT_EQ(config.ipAddress2, Net("192.168.0.34"));
    EXPECT_EQ(config.subnetMask1, Net("255.255.255.0"));
    EXPECT_EQ(config.subnetMask2, Net("255.255.255.0"));
    EXPECT_EQ(config.gateway1, Net("192.168.0.1"));
    EXPECT_EQ(config.gateway2, Net("192.168.0.1"));
    EXPECT_EQ(config.interfaceVersion, 5);
    EXPECT_EQ(config.recordSize, 56);
    EXPECT_EQ(config.configWord, 1);
    EXPECT_STREQ(config.moduleIdent, "Invalid");
    EXPECT_EQ(config.busNumber, 1);
    const uint8_t station[6] = {MC_VENDOR_OUI[0], MC_VENDOR_OUI[1], MC_VENDOR_OUI[2],
                                0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(config.stationAddress, station, 6), 0);
    EXPECT_EQ(config.phase, 16);
    EXPECT_EQ(config.monoFlag, 1);
    EXPECT_EQ(config.singleFlag, 1);
    EXPECT_EQ(config.partnerByte1, 255);
    EXPECT_EQ(config.partnerByte2, 255);
    EXPECT_EQ(config.autostartFlag, 0);
}

TEST_F(McBaseConfig, CommandLineRecordHasItsGoldenBytes)
{
    OseBaseMessage* record =
        MC_BaseConfig::BuildCommandLineRecord(Net("127.0.11.1"), Net("127.0.11.2"), 2, 77);
    ASSERT_EQ(record->messageLength, 145u);
    EXPECT_EQ(record->sig_no, 11000u);
    EXPECT_EQ(record->sender, 77u);
    uint16_t hdlcLen;
    std::memcpy(&hdlcLen, Bytes(record) + 26, 2);
    EXPECT_EQ(hdlcLen, 145);
    const uint8_t o0 = MC_VENDOR_OUI[0], o1 = MC_VENDOR_OUI[1], o2 = MC_VENDOR_OUI[2];
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x2A, 0xF8, // 36 record id 11000
        127, 0, 11, 1,          // 40 ipAddress1
        0, 0, 0, 0,             // 44 subnetMask1
        0, 0, 0, 0,             // 48 gateway1
        127, 0, 11, 2,          // 52 ipAddress2
        0, 0, 0, 0,             // 56 subnetMask2
        0, 0, 0, 0,             // 60 gateway2
        0x00, 0x05,             // 64 interfaceVersion 5
        0x00, 0x38,             // 66 recordSize 56
        0, 0, 0, 0, 0, 0, 0, 0, // 68 area, data, code version, configWord
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 76 moduleIdent, empty
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
        2,                                // 108 busNumber
        o0, o1, o2, 0xFF, 0xFF, 0xFF,     // 109 stationAddress
        1, 0, 0, 255, 255,                // 115 phase, mono, single, partner bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 120 reserved
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
        0,                                  // 144 autostartFlag
    };
    ASSERT_EQ(expected.size(), 145u - 36);
    EXPECT_EQ(std::vector<uint8_t>(Bytes(record) + 36, Bytes(record) + 145), expected);
    Sys::FreeMsg(&record);
}

TEST_F(McBaseConfig, TakingTheCommandLineRecordOverlaysTheDefaults)
{
    for (uint8_t bus : {1, 2}) {
        SCOPED_TRACE(int{bus});
        MC_BaseConfig::LoadDefaults();
        OseBaseMessage* record = MC_BaseConfig::BuildCommandLineRecord(
            Net("127.0.11.1"), Net("127.0.11.2"), bus, Sys::CurrentThreadId());
        // The request reference comes back in the answer.
        uint16_t reference = 0x4711;
        std::memcpy(reinterpret_cast<uint8_t*>(record) + 32, &reference, 2);
        MC_Master::TakeBaseConfig(&record);
        EXPECT_EQ(record, nullptr);

        const MC_BaseConfig config = MC_BaseConfig::Get();
        EXPECT_EQ(config.ipAddress1, Net("127.0.11.1"));
        EXPECT_EQ(config.ipAddress2, Net("127.0.11.2"));
        EXPECT_EQ(config.subnetMask1, 0u);
        EXPECT_EQ(config.gateway2, 0u);
        EXPECT_EQ(config.busNumber, bus);
        EXPECT_EQ(config.configWord, 0);
        EXPECT_EQ(config.singleFlag, 0);
        EXPECT_EQ(config.autostartFlag, 0);
        // Not taken from the record: the global copy keeps its own.
        EXPECT_STREQ(config.moduleIdent, "Invalid");
        EXPECT_EQ(config.monoFlag, 1);
        EXPECT_EQ(config.phase, 16);
        EXPECT_EQ(config.interfaceVersion, 5);
        EXPECT_EQ(config.recordSize, 56);
        uint32_t own = bus == 1 ? 0x7F000B01 : 0x7F000B02;
        uint32_t partner = bus == 1 ? 0x7F000B02 : 0x7F000B01;
        EXPECT_EQ(MC_BaseConfig::GetOwnIpAddress(), own);
        EXPECT_EQ(MC_BaseConfig::GetPartnerIpAddress(), partner);

        OseBaseMessage* answer = TakeAnswer();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, 25009u);
        EXPECT_EQ(answer->messageLength, 40u);
        uint16_t hdlcLen, answerReference;
        std::memcpy(&hdlcLen, Bytes(answer) + 26, 2);
        std::memcpy(&answerReference, Bytes(answer) + 32, 2);
        EXPECT_EQ(hdlcLen, 40);
        EXPECT_EQ(answerReference, 0x4711);
        EXPECT_EQ(AnswerCode(answer), 82009u);
        Sys::FreeMsg(&answer);
    }
}

TEST_F(McBaseConfig, AShortRecordOrABadBusNumberIsRefusedAndChangesNothing)
{
    struct Case
    {
        uint32_t length;
        uint8_t bus;
    };
    for (const Case& c : {Case{144, 2}, Case{145, 0}, Case{145, 3}}) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, bus " << int{c.bus});
        OseBaseMessage* record = MC_BaseConfig::BuildCommandLineRecord(
            Net("10.1.1.1"), Net("10.1.1.2"), c.bus, Sys::CurrentThreadId());
        record->messageLength = c.length;
        ExpectRefused(record);
    }
}

// A record whose layout does not hold is refused alike: hdlcLen short of
// the record or beyond it, or another record id at 36. The request's word at
// 32 still comes back.
TEST_F(McBaseConfig, ARecordWithABrokenLayoutIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* what;
        uint32_t blockSize;
        uint16_t hdlcLen;
        uint8_t recordIdLow; // byte 39; 0xF8 is 11000's
    };
    for (const Case& c : {Case{"hdlcLen 144", 145, 144, 0xF8}, Case{"hdlcLen 146", 146, 146, 0xF8},
                          Case{"hdlcLen beyond the block", 145, 146, 0xF8},
                          Case{"record id 11005", 145, 145, 0xFD}}) {
        SCOPED_TRACE(c.what);
        OseBaseMessage* built = MC_BaseConfig::BuildCommandLineRecord(
            Net("10.1.1.1"), Net("10.1.1.2"), 2, Sys::CurrentThreadId());
        OseBaseMessage* record = Sys::AllocMsg(c.blockSize, 11000);
        std::memcpy(record, built, 145);
        Sys::FreeMsg(&built);
        auto* bytes = reinterpret_cast<uint8_t*>(record);
        record->messageLength = c.blockSize;
        std::memcpy(bytes + 26, &c.hdlcLen, 2);
        const uint16_t reference = 0x0815; // comes back in the refusal
        std::memcpy(bytes + 32, &reference, 2);
        bytes[39] = c.recordIdLow;
        ExpectRefused(record);
    }
}

} // namespace

// The global copy as the flash image stores it: written as the factory
// record and loaded by another interface, its station address, ident and
// reserved area lie where the start-up takes them from.
TEST_F(McBaseConfig, TheStoredRecordGivesTheStartUpItsStationIdentAndReservedArea)
{
    const uint8_t station[6] = {0x02, 0x4B, 0x56, 0x01, 0x02, 0x03};
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        std::memcpy(config.stationAddress, station, 6);
        std::memset(config.moduleIdent, 0, sizeof config.moduleIdent);
        std::strcpy(config.moduleIdent, "KOVA-CM 4711");
        for (uint32_t i = 0; i < sizeof config.reserved; ++i)
            config.reserved[i] = static_cast<uint8_t>(0xA0 + i);
    });

    std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf writer(image.data());
    writer.LoadBaseConf();
    writer.SetRecordSource(&MC_BaseConfig::WriteStoredRecord);
    writer.DoFlashPatchData();

    PG_FlashIf reader(image.data());
    reader.LoadBaseConf();
    ASSERT_TRUE(reader.IsPatchDataValid());
    const uint8_t* stored = reader.GetBaseConfRam();
    EXPECT_EQ(std::memcmp(stored + MC_BaseConfig::STORED_STATION_ADDRESS, station, 6), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(stored + MC_BaseConfig::STORED_MODULE_IDENT), "KOVA-CM 4711");
    const MC_BaseConfig config = MC_BaseConfig::Get();
    EXPECT_EQ(std::memcmp(stored + MC_BaseConfig::STORED_RESERVED, config.reserved, sizeof config.reserved), 0);
}

// Master control takes records on its thread while another task reads the
// global copy (as the data dictionary and the programming task do): every
// read sees one whole record, its addresses and bus number together, and
// no read meets a write half done (ThreadSanitizer reports one as a race).
TEST_F(McBaseConfig, OtherTasksReadWholeRecordsWhileMasterControlTakesThem)
{
    struct Record
    {
        uint32_t ip1, ip2;
        uint8_t bus;
    };
    const Record records[] = {{Net("127.0.12.1"), Net("127.0.12.2"), 1},
                              {Net("127.0.13.1"), Net("127.0.13.2"), 2}};
    auto take = [](const Record& r) {
        OseBaseMessage* record =
            MC_BaseConfig::BuildCommandLineRecord(r.ip1, r.ip2, r.bus, Sys::CurrentThreadId());
        MC_Master::TakeBaseConfig(&record);
        OseBaseMessage* answer = TakeAnswer();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(AnswerCode(answer), 82009u);
        Sys::FreeMsg(&answer);
    };
    take(records[0]);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, mixed{0};
    std::thread reader([&] {
        while (!done.load() || reads.load() == 0) {
            OseBaseMessage* msg = MC_BaseConfig::BuildRecordMessage(MC_BaseConfig::RECORD_ID);
            uint32_t ip1 = 0, ip2 = 0;
            std::memcpy(&ip1, Bytes(msg) + 40, 4);
            std::memcpy(&ip2, Bytes(msg) + 52, 4);
            const uint8_t bus = Bytes(msg)[108];
            Sys::FreeMsg(&msg);
            bool whole = false;
            for (const Record& r : records)
                whole = whole || (ip1 == r.ip1 && ip2 == r.ip2 && bus == r.bus);
            // The own address (host order) is the one of the record's bus.
            const uint32_t own = MC_BaseConfig::GetOwnIpAddress();
            whole = whole && (own == 0x7F000C01 || own == 0x7F000D02);
            if (!whole)
                ++mixed;
            ++reads;
        }
    });
    for (int i = 1; i <= 400; ++i)
        take(records[i % 2]);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
    MC_BaseConfig::LoadDefaults();
}
