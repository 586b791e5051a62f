// bench_pipe_peer: the receiving process of BM_PipeFrames and its baseline,
// and the pipe peer of BM_ConfigDownload_Baseline.
//   bench_pipe_peer link READ WRITE BATCH   a WB_DuplexPipe server: takes
//       message frames and answers every BATCH of them with a bare value
//   bench_pipe_peer padt READ WRITE         a WB_DuplexPipe server: answers
//       every message it takes with a 36-byte programming answer 82009
//       carrying the request's tag
//   bench_pipe_peer socket FD BATCH          the same over the inherited
//       socket FD: reads head and body of each frame into one buffer (one
//       blocking call each) and answers every BATCH frames with 4 bytes
// Writes "ready\n" to standard output once the pipes exist; ends when the
// link or socket closes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "Sys.h"
#include "PG_PadtMsg.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeFrame.h"
#include "WB_PipeSocket.h"

namespace {

constexpr uint32_t kDisconnected = 990102;
constexpr uint32_t kBatchDone = 990103;

void SayReady()
{
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        _exit(3);
}

// The server end of the pipe pair, bound to this thread; "ready" once it
// exists.
bool Serve(WB_DuplexPipe& link, const char* readName, const char* writeName)
{
    link.Attach(Sys::CurrentThreadId(), 0, kDisconnected);
    if (link.ServerCreate(readName, writeName) != 0)
        return false;
    SayReady();
    return true;
}

int RunLink(const char* readName, const char* writeName, uint32_t batch)
{
    WB_DuplexPipe link;
    if (!Serve(link, readName, writeName))
        return 2;
    uint32_t count = 0;
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        bool lost = msg->sig_no == kDisconnected;
        Sys::FreeMsg(&msg);
        if (lost)
            return 0;
        if (++count == batch) {
            count = 0;
            link.SendValue(kBatchDone);
        }
    }
}

int RunPadt(const char* readName, const char* writeName)
{
    constexpr uint32_t kConfOk = 82009;
    WB_DuplexPipe link;
    if (!Serve(link, readName, writeName))
        return 2;
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        if (msg->sig_no == kDisconnected) {
            Sys::FreeMsg(&msg);
            return 0;
        }
        uint16_t tag = 0;
        if (msg->messageLength >= sizeof(PG_PadtMsg))
            tag = static_cast<PG_PadtMsg*>(msg)->requestTag;
        Sys::FreeMsg(&msg);
        auto* answer = static_cast<PG_PadtMsg*>(Sys::AllocMsg(sizeof(PG_PadtMsg), kConfOk));
        answer->command = 1;
        answer->hdlcLen = sizeof(PG_PadtMsg);
        answer->requestTag = tag;
        if (link.SendPadtMsg(&answer) != 0)
            return 0;
    }
}

int RunSocket(int fd, uint32_t batch)
{
    SayReady();
    std::vector<uint8_t> body(WB_PIPE_BUFFER_SIZE);
    uint32_t count = 0;
    for (;;) {
        WB_PipeHeader header;
        if (!WB_PipeReceiveAll(fd, &header, sizeof header) || header.size > body.size() ||
            !WB_PipeReceiveAll(fd, body.data(), header.size))
            return 0;
        if (++count == batch) {
            count = 0;
            uint32_t ack = kBatchDone;
            if (send(fd, &ack, sizeof ack, MSG_NOSIGNAL) != sizeof ack)
                return 0;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "link" && argc == 5)
        return RunLink(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    if (mode == "padt" && argc == 4)
        return RunPadt(argv[2], argv[3]);
    if (mode == "socket" && argc == 4)
        return RunSocket(std::atoi(argv[2]), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    return 1;
}
