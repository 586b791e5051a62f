// Decoding of pipe frames from bytes, the bounded writer, and pipe names and
// folders.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "PG_PadtMsg.h"
#include "WB_PipeFrame.h"
#include "WB_PipeSocket.h"

namespace {

// Frame bytes: the 8-byte head (host order) and `body`.
std::vector<uint8_t> Frame(uint32_t kind, uint32_t size, const std::vector<uint8_t>& body)
{
    // The size field is copied as given and not taken from `body`, so a test can build a head that
    // disagrees with the bytes behind it.
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &kind, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The caller must have sized `body` to at least `at` + 4 bytes, since memcpy neither checks the
// range nor grows the vector.
void PutU32(std::vector<uint8_t>& body, size_t at, uint32_t value)
{
    std::memcpy(body.data() + at, &value, 4);
}

void PutU16(std::vector<uint8_t>& body, size_t at, uint16_t value)
{
    std::memcpy(body.data() + at, &value, 2);
}

// The posted block keeps sig_no at byte 0 and messageLength at byte 12. A bare 4-byte value fills
// only sig_no, so messageLength counts the 4 bytes received and not the size of the block.
TEST(PipeFrameTest, AValueFrameBecomesASixteenByteBlockWithLengthFour)
{
    std::vector<uint8_t> value(4);
    PutU32(value, 0, 143101);
    std::vector<uint8_t> bytes = Frame(WB_PIPE_KIND_VALUE, 4, value);
    WB_PipeBufferSource source(bytes.data(), bytes.size());
    WB_PipeFrame frame = WB_ReadPipeFrame(source);
    ASSERT_EQ(frame.status, WB_PipeFrameStatus::Message);
    EXPECT_EQ(frame.block->sig_no, 143101u);
    EXPECT_EQ(frame.block->messageLength, 4u);
    EXPECT_EQ(frame.block->receiver, 0u);
}

// Each row puts a claimed length into the body and compares the length found in the posted block.
// A claim is kept if it lies between the fixed part of its kind and the bytes received; otherwise
// the received size takes its place.
TEST(PipeFrameTest, LengthFieldsThatCannotBeTrueAreSetToTheBytesReceived)
{
    struct Row
    {
        const char* name;
        uint32_t kind;
        // Goes into the frame head and is also the true number of body bytes, so it is the value a
        // wrong claim falls back to.
        uint32_t size;
        uint32_t messageLength;
        uint32_t hdlcLen; // kind 3 only
        uint32_t postedMessageLength;
        uint32_t postedHdlcLen;
    };
    // With 40 bytes received, a message claiming 30 or 16 keeps its claim, while 15 is less than
    // the 16-byte head and becomes 40. With 20 received, a claim of 1000 becomes 20. A padt frame
    // has two such fields, checked against a fixed part of 36 bytes: an hdlcLen of 35 in a
    // 100-byte frame becomes 100.
    const Row rows[] = {
        {"message claims more", WB_PIPE_KIND_MESSAGE, 20, 1000, 0, 20, 0},
        {"message claims less (raw frame)", WB_PIPE_KIND_MESSAGE, 40, 30, 0, 30, 0},
        {"message exact", WB_PIPE_KIND_MESSAGE, 16, 16, 0, 16, 0},
        {"message at its head", WB_PIPE_KIND_MESSAGE, 40, 16, 0, 16, 0},
        {"message below its head", WB_PIPE_KIND_MESSAGE, 40, 15, 0, 40, 0},
        {"message of length 0", WB_PIPE_KIND_MESSAGE, 16, 0, 0, 16, 0},
        {"padt claims more", WB_PIPE_KIND_PADT, 36, 36, 65535, 36, 36},
        {"padt exact", WB_PIPE_KIND_PADT, 100, 100, 100, 100, 100},
        {"padt at its fixed part", WB_PIPE_KIND_PADT, 36, 36, 36, 36, 36},
        {"padt below its fixed part", WB_PIPE_KIND_PADT, 100, 100, 35, 100, 100},
        {"padt of length 0", WB_PIPE_KIND_PADT, 65535, 65535, 0, 65535, 65535},
        {"padt message length below the head", WB_PIPE_KIND_PADT, 36, 15, 36, 36, 36},
        {"padt message length claims more", WB_PIPE_KIND_PADT, 40, 0xA5A5A5A5u, 40, 40, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The filler is a recognisable non-zero byte, so that a body byte lost or overwritten in
        // decoding shows up in the check of the last byte.
        std::vector<uint8_t> body(row.size, 0xA5);
        PutU32(body, 0, 142500);
        PutU32(body, 12, row.messageLength);
        if (row.kind == WB_PIPE_KIND_PADT)
            PutU16(body, PG_PADT_HDLC_LEN_OFFSET, static_cast<uint16_t>(row.hdlcLen));
        std::vector<uint8_t> bytes = Frame(row.kind, row.size, body);
        WB_PipeBufferSource source(bytes.data(), bytes.size());
        WB_PipeFrame frame = WB_ReadPipeFrame(source);
        ASSERT_EQ(frame.status, WB_PipeFrameStatus::Message);
        EXPECT_EQ(frame.block->sig_no, 142500u);
        EXPECT_EQ(frame.block->messageLength, row.postedMessageLength);
        if (row.kind == WB_PIPE_KIND_PADT) {
            EXPECT_EQ(reinterpret_cast<PG_PadtMsg*>(frame.block.get())->hdlcLen, row.postedHdlcLen);
        }
        // The rest of the body is as sent.
        if (row.size > sizeof(OseBaseMessage)) {
            // A 16-byte body is left out because its last byte belongs to messageLength at bytes
            // 12 to 15, which the row sets and decoding may correct.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(frame.block.get())[row.size - 1], 0xA5);
        }
        // The reader must take exactly head and body; a byte left over or taken too many would put
        // the next frame of a stream out of step.
        EXPECT_EQ(source.Remaining(), 0u);
    }
}

// The head is checked alone first, then through the full reader, which must come to the same
// status without touching the body.
TEST(PipeFrameTest, BrokenHeadsAreReportedBeforeAnyBodyIsRead)
{
    struct Row
    {
        uint32_t kind;
        uint32_t size;
        WB_PipeFrameStatus status;
    };
    // The general limit of 65536 is inclusive and is tested before the rules of the kind: a value
    // frame of 0xFFFFFFFC is Oversized, not BadValueSize. A padt frame of 65536 passes the general
    // limit but is Malformed, as its 16-bit length ends at 65535.
    const Row rows[] = {
        {WB_PIPE_KIND_MESSAGE, 65536, WB_PipeFrameStatus::Message},
        {WB_PIPE_KIND_MESSAGE, 65537, WB_PipeFrameStatus::Oversized},
        {WB_PIPE_KIND_MESSAGE, 0x80000000u, WB_PipeFrameStatus::Oversized},
        {WB_PIPE_KIND_PADT, 0xFFFFFFFFu, WB_PipeFrameStatus::Oversized},
        {WB_PIPE_KIND_VALUE, 0xFFFFFFFCu, WB_PipeFrameStatus::Oversized},
        {WB_PIPE_KIND_VALUE, 0, WB_PipeFrameStatus::BadValueSize},
        {WB_PIPE_KIND_VALUE, 16, WB_PipeFrameStatus::BadValueSize},
        {WB_PIPE_KIND_MESSAGE, 15, WB_PipeFrameStatus::Malformed},
        {WB_PIPE_KIND_MESSAGE, 0, WB_PipeFrameStatus::Malformed},
        {WB_PIPE_KIND_PADT, 35, WB_PipeFrameStatus::Malformed},
        {WB_PIPE_KIND_PADT, 36, WB_PipeFrameStatus::Message},
        {WB_PIPE_KIND_PADT, 65535, WB_PipeFrameStatus::Message},
        {WB_PIPE_KIND_PADT, 65536, WB_PipeFrameStatus::Malformed}, // beyond what hdlcLen can say
        {0, 16, WB_PipeFrameStatus::Malformed},
        {4, 16, WB_PipeFrameStatus::Malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.size));
        WB_PipeHeader header;
        header.kind = row.kind;
        header.size = row.size;
        // Rows with a good head end here, because the 64 body bytes built below would not match
        // their size.
        EXPECT_EQ(WB_CheckPipeHeader(header), row.status);
        if (row.status == WB_PipeFrameStatus::Message)
            continue;
        // Bytes after a broken head stay unread.
        std::vector<uint8_t> bytes = Frame(row.kind, row.size, std::vector<uint8_t>(64, 1));
        WB_PipeBufferSource source(bytes.data(), bytes.size());
        WB_PipeFrame frame = WB_ReadPipeFrame(source);
        EXPECT_EQ(frame.status, row.status);
        EXPECT_EQ(frame.block, nullptr);
        // The head is handed back even for a refused frame, so a caller can still tell which size
        // was claimed.
        EXPECT_EQ(frame.header.size, row.size);
        // 72 bytes went in and 64 remain: only the 8 bytes of the head were consumed.
        EXPECT_EQ(source.Remaining(), 64u);
    }
}

TEST(PipeFrameTest, AFrameCutShortIsLostAndPostsNothing)
{
    std::vector<uint8_t> body(100, 7);
    std::vector<uint8_t> whole = Frame(WB_PIPE_KIND_MESSAGE, 100, body);
    // The whole frame is 108 bytes. The cuts leave nothing at all, a head one byte short, a head
    // without body, 42 of 100 body bytes, and a body one byte short.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{8}, size_t{50}, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        WB_PipeBufferSource source(whole.data(), cut);
        WB_PipeFrame frame = WB_ReadPipeFrame(source);
        EXPECT_EQ(frame.status, WB_PipeFrameStatus::Lost);
        EXPECT_EQ(frame.block, nullptr);
    }
}

// The constant and the struct layout must agree, since the length test above writes hdlcLen
// through the offset and reads it back through the struct.
TEST(PipeFrameTest, TheProgrammingMessageLengthLiesAtByte26)
{
    PG_PadtMsg msg{};
    msg.hdlcLen = 0x1234;
    uint16_t atOffset = 0;
    std::memcpy(&atOffset, reinterpret_cast<uint8_t*>(&msg) + PG_PADT_HDLC_LEN_OFFSET, 2);
    EXPECT_EQ(atOffset, 0x1234);
}

// A bounded write against readers of three kinds: one that never reads, one
// that takes a little now and then, one that takes everything. The bound
// holds for the whole write, however many sends it takes; a reader that
// keeps up gets every byte in order.
TEST(PipeWriterTest, ABoundedWriteEndsWithinItsBoundUnlessTheReaderKeepsUp)
{
    enum class Reader { None, Trickle, Prompt };
    struct Row
    {
        const char* name;
        Reader reader;
        std::chrono::milliseconds limit;
        int error;
    };
    // Taking 4 KiB every 50 ms, the trickle reader would need about 51 seconds for 4 MiB. It makes
    // progress all the time, so a limit restarted with each send would never run out; only one
    // limit over the whole write ends at 300 ms.
    const Row rows[] = {
        {"never reads", Reader::None, std::chrono::milliseconds(300), ETIMEDOUT},
        {"takes 4 KiB every 50 ms", Reader::Trickle, std::chrono::milliseconds(300), ETIMEDOUT},
        {"takes all", Reader::Prompt, std::chrono::seconds(20), 0},
    };
    std::vector<uint8_t> head(8, 0x5A);
    // Far more than a default socket buffer holds, so the write cannot finish unless the other end
    // reads.
    std::vector<uint8_t> body(4 * 1024 * 1024);
    // i * 13 alone would repeat every 256 bytes and hide a lost or doubled chunk of 4096. The
    // second term shifts the pattern by one every 251 bytes: byte 251 is 3263 + 1 = 3264, cut to
    // 192.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 13 + i / 251);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::atomic<bool> stop{false};
        std::vector<uint8_t> received;
        // `received` needs no lock, because the main thread looks at it only after the join.
        // `stop` is read while both threads run and is therefore atomic.
        std::thread reader([&] {
            const bool trickle = row.reader == Reader::Trickle;
            std::vector<uint8_t> chunk(trickle ? 4096 : 65536);
            // For Reader::None the condition fails at once, so that thread ends without reading a
            // byte.
            while (row.reader != Reader::None && !stop.load()) {
                // The prompt reader waits in recv; the trickle reader's
                // wait ends with the write.
                const ssize_t got = recv(fds[1], chunk.data(), chunk.size(), trickle ? MSG_DONTWAIT : 0);
                if (got > 0)
                    received.insert(received.end(), chunk.begin(), chunk.begin() + got);
                // Zero from recv means the writing end was shut down. A negative result, as when
                // the trickle reader finds nothing waiting, falls through to the next round.
                if (got == 0 || received.size() == head.size() + body.size())
                    return;
                if (trickle)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const int error = WB_PipeWriteBytes(fds[0], head.data(), head.size(), body.data(), body.size(), row.limit);
        const auto took = std::chrono::steady_clock::now() - start;
        // After a successful write the flag stays false: bytes may still lie in the socket buffer,
        // and a reader stopped here would leave before it had drained them.
        if (row.error != 0)
            stop.store(true);
        shutdown(fds[0], SHUT_WR); // a reader still waiting finds the end
        // The join comes before the closes because the reader still uses fds[1].
        reader.join();
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(error, row.error);
        if (row.error == ETIMEDOUT) {
            // The lower bound shows that the writer did not give up early; the upper one leaves 2
            // seconds for a loaded machine.
            EXPECT_GE(took, row.limit);
            EXPECT_LT(took, row.limit + std::chrono::seconds(2));
        } else {
            std::vector<uint8_t> sent = head;
            sent.insert(sent.end(), body.begin(), body.end());
            EXPECT_TRUE(received == sent);
        }
    }
}

// The tests change environment variables, which belong to the whole process, so each one is saved
// before and put back after.
class PipeNameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"KOVA_PIPE_DIR", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is recorded apart from an empty one, so that TearDown removes it
            // again and does not leave it set to nothing.
            iSaved.push_back({name, value ? value : "", value != nullptr});
        }
    }
    void TearDown() override
    {
        for (const Saved& s : iSaved) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    struct Saved
    {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> iSaved;
};

// KOVA_PIPE_DIR is used as it stands, XDG_RUNTIME_DIR gets a subfolder, and the last resort under
// /tmp carries the user id so that users do not share one folder. Unsetting the variables one by
// one uncovers the next choice.
TEST_F(PipeNameTest, TheFolderComesFromTheEnvironmentInOrder)
{
    setenv("KOVA_PIPE_DIR", "/x/pipes", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(WB_PipeFolder(), "/x/pipes");
    unsetenv("KOVA_PIPE_DIR");
    EXPECT_EQ(WB_PipeFolder(), "/run/user/7/kova");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(WB_PipeFolder(), "/tmp/kova-" + std::to_string(getuid()));
}

TEST_F(PipeNameTest, PipeNamesBecomeSocketsInTheFolder)
{
    setenv("KOVA_PIPE_DIR", "/p", 1);
    struct Row
    {
        std::string name;
        int error;
        std::string path;
    };
    // The pipe prefix is dropped whatever its case, and a plain name needs none. What remains must
    // be a single file name: empty, ".." or a name with a slash would lead out of the folder or to
    // no file. The name of 200 characters exceeds the 108 bytes that a Unix socket address holds
    // for its path on Linux.
    const Row rows[] = {
        {"\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1", 0, "/p/KO_PIPE_OPC_TO_RILK1"},
        {"\\\\.\\PIPE\\KO_PIPE_RILK_TO_OPC2", 0, "/p/KO_PIPE_RILK_TO_OPC2"},
        {"PLAIN", 0, "/p/PLAIN"},
        {"\\\\.\\pipe\\", EINVAL, ""},
        {"", EINVAL, ""},
        {"..", EINVAL, ""},
        {"a/b", EINVAL, ""},
        {std::string(200, 'n'), ENAMETOOLONG, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path;
        EXPECT_EQ(WB_PipePath(row.name, path), row.error);
        if (row.error == 0) {
            EXPECT_EQ(path, row.path);
        }
    }
}

} // namespace
