// bench_twin_peer: the receiving side of BM_TwinCopy and its baseline.
//   bench_twin_peer twin          rilk's bus instance 2 as far as the copy
//       goes: the twin link, the data dictionary task and a stand-in of the
//       programming task that hands each record from the twin to the data
//       dictionary, as the configuration object does, and its answer back
//   bench_twin_peer drain COUNT   a pipe server "bench-twin-drain" in the
//       pipe folder: reads frames (8-byte head and body) and answers every
//       COUNT of them with 4 bytes
// Ends with its parent, or when the drained connection closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <unistd.h>

#include "BenchTwin.h"
#include "NLH_HSRLinkHandler.h"
#include "PG_PadtMsg.h"
#include "TOS_Task.h"
#include "WB_PipeSocket.h"

namespace {

using namespace bench_twin;

uint32_t gRelayId = 0;

// The programming task's part: a record from the twin goes to the data
// dictionary task as its record id, the answer goes back to the twin.
class Relay : public TOS_Task
{
public:
    void Init(OseBaseMessage** msg) override
    {
        NLH_HSRLinkHandler::Register(kPeerName, 2);
        char source[NLH_ProcessName::MAX_LENGTH + 1];
        NLH_ProcessName::Resolve(kSourceName, 1, source);
        NLH_HSRLinkHandler::Hunt(source, kFound);
        TOS_Task::Init(msg);
    }
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no >= SysSig::InitRequest && msg->sig_no <= SysSig::ShutdownConfirm)
                Dispatch(&msg);
            else if (msg->sig_no == kFound)
                Found(&msg);
            else if (msg->sender == gDDDataDictionaryProcessId)
                Answer(&msg);
            else
                Record(&msg);
            Sys::FreeMsg(&msg);
        }
    }

private:
    void Found(OseBaseMessage** msg)
    {
        std::memcpy(&iSource, reinterpret_cast<const uint8_t*>(*msg) + 16, 4);
        while (!iEarly.empty()) {
            OseBaseMessage* early = iEarly.front();
            iEarly.pop_front();
            NLH_HSRLinkHandler::SendToRemote(&early, iSource);
        }
    }
    void Record(OseBaseMessage** msg)
    {
        uint32_t id = 0;
        if ((*msg)->messageLength < sizeof(PG_PadtMsg) || !PG_ReadConfMsgId(*msg, id)) {
            std::fprintf(stderr, "bench_twin_peer: a message %u without a record id dropped\n",
                         (*msg)->sig_no);
            return;
        }
        (*msg)->sig_no = id;
        Sys::Send(msg, Sys::CurrentThreadId(), gDDDataDictionaryProcessId);
    }
    void Answer(OseBaseMessage** msg)
    {
        if (iSource == 0) {
            iEarly.push_back(*msg);
            *msg = nullptr;
            return;
        }
        NLH_HSRLinkHandler::SendToRemote(msg, iSource);
    }

    uint32_t iSource = 0;
    std::deque<OseBaseMessage*> iEarly;
};

int RunTwin()
{
    static Instance instance(2);
    static Relay relay;
    WB_TaskManager::AddTask(TOM_String("BenchTwinPeer"), &relay, &gRelayId, 15, 16384, true);
    if (!instance.Start())
        return 2;
    OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    Sys::Send(&init, Sys::CurrentThreadId(), gRelayId);
    for (;;)
        pause();
}

int RunDrain(uint32_t count)
{
    std::string path;
    int lockFd = -1, listenFd = -1, fd = -1;
    if (count == 0 || WB_PipePath("bench-twin-drain", path) != 0 ||
        WB_PipeListen(path, lockFd, listenFd) != 0 || WB_PipeAccept(listenFd, fd) != 0)
        return 2;
    std::vector<uint8_t> body(WB_PIPE_BUFFER_SIZE);
    for (uint32_t taken = 0;;) {
        WB_PipeHeader header;
        if (!WB_PipeReceiveAll(fd, &header, sizeof header) || header.size > body.size() ||
            !WB_PipeReceiveAll(fd, body.data(), header.size))
            return 0;
        if (++taken == count) {
            taken = 0;
            const uint32_t ack = count;
            if (WB_PipeWriteBytes(fd, &ack, sizeof ack, nullptr, 0) != 0)
                return 0;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "twin" && argc == 2)
        return RunTwin();
    if (mode == "drain" && argc == 3)
        return RunDrain(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    std::fprintf(stderr, "usage: bench_twin_peer twin | drain COUNT\n");
    return 1;
}
