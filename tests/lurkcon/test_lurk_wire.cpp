// The console reader's requests, byte for byte, and what it takes as an
// answer.
#include <gtest/gtest.h>

#include <vector>

#include "LurkWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `length` zero bytes with `fields` (offset, bytes) written in.
Bytes Datagram(size_t length, std::initializer_list<std::pair<size_t, Bytes>> fields)
{
    Bytes bytes(length, 0);
    for (const auto& [offset, field] : fields) {
        // Bytes of a field beyond the length are dropped, which lets the tests below cut a
        // datagram in the middle of a field: length 35 with a reader id at 32 keeps three of its
        // four bytes.
        for (size_t i = 0; i < field.size() && offset + i < length; ++i)
            bytes[offset + i] = field[i];
    }
    return bytes;
}

TEST(LurkWire, RequestsCarryTheirFieldsBigEndianAndZerosElsewhere)
{
    struct Case
    {
        uint32_t type;
        Bytes golden;
    };
    // Offset 24 holds the length of the whole request, 0x28 = 40 or 0x2C = 44. A registration has
    // no reader id, so address and port stand at 32 and 36 there, four bytes earlier than in the
    // two reads.
    const Case cases[] = {
        {DI_REGISTER_READER,
         Datagram(40, {{12, {0x00, 0x01, 0x5F, 0x95}}, // 90005
                       {24, {0x00, 0x28}},             // 40
                       {32, {0x7F, 0x35, 0x01, 0x02}}, // 127.53.1.2
                       {36, {0x12, 0x34}}})},          // port
        {DI_READ_FIRST,
         Datagram(44, {{12, {0x00, 0x01, 0x5F, 0x90}}, // 90000
                       {24, {0x00, 0x2C}},             // 44
                       {32, {0x00, 0x00, 0x00, 0x03}}, // reader id
                       {36, {0x7F, 0x35, 0x01, 0x02}},
                       {40, {0x12, 0x34}}})},
        {DI_READ_NEXT,
         Datagram(44, {{12, {0x00, 0x01, 0x5F, 0x91}}, // 90001
                       {24, {0x00, 0x2C}},
                       {32, {0x00, 0x00, 0x00, 0x03}},
                       {36, {0x7F, 0x35, 0x01, 0x02}},
                       {40, {0x12, 0x34}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        DiagRequest request;
        request.frameType = c.type;
        request.readerId = 3; // not sent in a registration
        request.address = 0x7F350102;
        request.port = 0x1234;
        // The buffer is filled with 0xEE, so a byte that the encoder counts but does not write
        // fails the comparison; the zeros between the fields have to be written too.
        Bytes wire(LURK_MAX_REQUEST, 0xEE);
        const size_t length = LurkEncodeRequest(request, wire.data(), wire.size());
        ASSERT_EQ(length, c.golden.size());
        wire.resize(length);
        EXPECT_EQ(wire, c.golden);
    }
}

TEST(LurkWire, OnlyTheThreeRequestsFitTheirBuffer)
{
    DiagRequest request;
    uint8_t wire[LURK_MAX_REQUEST];
    // These four types are not among the requests the encoder writes, so it returns 0 even with
    // room enough.
    for (uint32_t type : {DiagFrame::ReadLast, DiagFrame::Release, DI_READ_ANSWER, 0u}) {
        request.frameType = type;
        EXPECT_EQ(LurkEncodeRequest(request, wire, sizeof wire), 0u) << type;
    }
    request.frameType = DI_READ_FIRST;
    // One byte less than the 44 of a ReadFirst gives 0 as well, instead of a shortened request.
    EXPECT_EQ(LurkEncodeRequest(request, wire, 43), 0u);
}

TEST(LurkWire, AnAnswerIsTakenOnlyWithTheFieldsOfItsId)
{
    // Eight big-endian numbers of four bytes, 32 in total: from offset 32 they end at 64, the
    // least length of an answer with a record.
    const Bytes record = {0x69, 0x5B, 0x2F, 0x00, // seconds
                          0x00, 0x00, 0x03, 0xE7, // 999 ms
                          0x00, 0x00, 0x27, 0x13, // event 10003
                          0x00, 0x00, 0x00, 0x01, // WARN
                          0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22,
                          0x00, 0x00, 0x00, 0x33, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case
    {
        const char* what;
        Bytes datagram;
        bool taken;
        uint16_t status;
        uint32_t readerId;
    };
    const Bytes readAnswer = {0x00, 0x01, 0x5F, 0x97};
    const Bytes registerAnswer = {0x00, 0x01, 0x5F, 0x98};
    // The least length follows from the last field needed: the status ends at 30, the reader id at
    // 36, the record at 64, and RegisterAgain needs no more than its id, which ends at 16. With
    // status 3 no record is asked for. The four bytes after the record in the 68-byte answer do no
    // harm. A release answer or a read request is refused although its id is whole.
    const Case cases[] = {
        {"read answer with its record, as the service sends it",
         Datagram(68, {{12, readAnswer}, {32, record}}), true, 0, 0},
        {"read answer with its record, without the counter", Datagram(64, {{12, readAnswer}, {32, record}}),
         true, 0, 0},
        {"read answer with a record cut short", Datagram(63, {{12, readAnswer}, {32, record}}), false,
         0, 0},
        {"read answer with status 3 and its status only",
         Datagram(30, {{12, readAnswer}, {28, {0x00, 0x03}}}), true, 3, 0},
        {"read answer without its status", Datagram(29, {{12, readAnswer}, {28, {0x00}}}), false, 0,
         0},
        {"register answer", Datagram(36, {{12, registerAnswer}, {32, {0, 0, 0, 4}}}), true, 0, 4},
        {"register answer: all busy",
         Datagram(36, {{12, registerAnswer}, {28, {0x00, 0x01}}}), true, 1, 0},
        {"register answer without its reader id",
         Datagram(35, {{12, registerAnswer}, {32, {0, 0, 0}}}), false, 0, 0},
        {"register again", Datagram(16, {{12, {0x00, 0x01, 0x5F, 0x9A}}}), true, 0, 0},
        {"register again cut in its id", Datagram(15, {{12, {0x00, 0x01, 0x5F}}}), false, 0, 0},
        {"release answer", Datagram(32, {{12, {0x00, 0x01, 0x5F, 0x99}}}), false, 0, 0},
        {"a read request", Datagram(44, {{12, {0x00, 0x01, 0x5F, 0x90}}}), false, 0, 0},
        {"nothing", Bytes{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the datagram's bytes, so that a read past them is seen.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.datagram.size() + 1]);
        std::copy(c.datagram.begin(), c.datagram.end(), bytes.get());
        LurkAnswer answer;
        // A mark to tell a written field from an untouched one: a read answer that is taken sets
        // the reader id to 0, a refused datagram leaves the 77.
        answer.readerId = 77;
        const bool taken = LurkDecodeAnswer(bytes.get(), c.datagram.size(), answer);
        EXPECT_EQ(taken, c.taken);
        if (!taken) {
            EXPECT_EQ(answer.readerId, 77u) << "a refused answer leaves the output alone";
            continue;
        }
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.readerId, c.readerId);
    }

    // The loop above looks at status and reader id; the record's own fields are checked here, with
    // the first and last parameter to show where the four begin and end.
    LurkAnswer answer;
    const Bytes whole = Datagram(64, {{12, readAnswer}, {32, record}});
    ASSERT_TRUE(LurkDecodeAnswer(whole.data(), whole.size(), answer));
    EXPECT_EQ(answer.messageId, DI_READ_ANSWER);
    EXPECT_EQ(answer.record.time.seconds, 0x695B2F00u);
    EXPECT_EQ(answer.record.time.millis, 999u);
    EXPECT_EQ(answer.record.eventId, 10003u);
    EXPECT_EQ(answer.record.severity, 1u);
    EXPECT_EQ(answer.record.param[0], 0x11u);
    EXPECT_EQ(answer.record.param[3], 0xFFFFFFFFu);
}

} // namespace
