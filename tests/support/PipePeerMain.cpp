// pipe_peer: the other end of a duplex pipe link, in its own process, for
// the link's tests. Its main thread owns one link and takes commands, one per
// line on standard input, in order with what the link posts; it reports on
// standard output, one line per event:
//   server R W | client R W   open the link            -> "server <rc>" / "client <rc>"
//   value N                    SendValue(N)             -> "sent <rc>"
//   send HEX | padt HEX        Send / SendPadtMsg       -> "sent <rc>"
//   close                      Close(true)
//   state                                               -> "state <n>"
//   life NAME                  takes and holds the life lock NAME -> "life <rc>"
//   die                        ends at once by SIGKILL
//   exit (or end of input)     destroys the link        -> "bye"
// and for what arrives: "connected", "disconnected", "value <id>" for a bare
// value, "msg <HEX>" for a message (hdlcLen bytes for signals of the
// programming range, else messageLength bytes).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CommandLines.h"
#include "PG_PadtMsg.h"
#include "PipePeerProtocol.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_DuplexPipe.h"
#include "WB_LifeLock.h"

namespace {

using namespace commandlines;

// Posts every line of standard input to the main thread; "exit" at the end.
// The reader takes the descriptor itself: a thread blocked inside stdio
// would hold the stream's lock, which the stop after a failed assertion
// takes to flush.
void ReadCommands(uint32_t mainThread)
{
    PostLines(mainThread, mainThread, PipePeer::kCommand);
}

OseBaseMessage* BlockFromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes = PipePeer::FromHex(hex);
    OseBaseMessage* block = Sys::AllocMsg(static_cast<uint32_t>(bytes.size()), 0);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

void Report(const OseBaseMessage* block)
{
    if (block->messageLength == sizeof(uint32_t)) {
        Say("value " + std::to_string(block->sig_no));
        return;
    }
    uint32_t length = block->messageLength;
    if (block->sig_no >= SysSig::RilkProgramming && block->sig_no < SysSig::RilkProgramming2 + 1000)
        length = reinterpret_cast<const PG_PadtMsg*>(block)->hdlcLen;
    Say("msg " + PipePeer::ToHex(reinterpret_cast<const uint8_t*>(block), length));
}

// Runs one command; false when the peer is to end.
bool Command(WB_DuplexPipe*& link, const std::string& text)
{
    std::istringstream in(text);
    std::string verb;
    std::string first;
    std::string second;
    in >> verb >> first >> second;
    if (verb == "server" || verb == "client") {
        int rc = verb == "server" ? link->ServerCreate(first.c_str(), second.c_str())
                                  : link->ClientOpen(first.c_str(), second.c_str());
        Say(verb + " " + std::to_string(rc));
    } else if (verb == "value") {
        Say("sent " + std::to_string(link->SendValue(static_cast<uint32_t>(std::stoul(first)))));
    } else if (verb == "send") {
        OseBaseMessage* block = BlockFromHex(first);
        Say("sent " + std::to_string(link->Send(&block)));
    } else if (verb == "padt") {
        auto* block = reinterpret_cast<PG_PadtMsg*>(BlockFromHex(first));
        Say("sent " + std::to_string(link->SendPadtMsg(&block)));
    } else if (verb == "close") {
        link->Close(true);
    } else if (verb == "state") {
        Say("state " + std::to_string(link->GetState()));
    } else if (verb == "life") {
        // Held until the peer ends.
        static std::vector<std::unique_ptr<WB_LifeLock>> held;
        held.push_back(std::make_unique<WB_LifeLock>());
        Say("life " + std::to_string(held.back()->Take(first)));
    } else if (verb == "die") {
        kill(getpid(), SIGKILL);
    } else if (verb == "exit") {
        delete link;
        link = nullptr;
        Say("bye");
        return false;
    } else {
        Say("unknown " + text);
    }
    return true;
}

} // namespace

int main()
{
    uint32_t self = Sys::CurrentThreadId();
    auto* link = new WB_DuplexPipe;
    link->Attach(self, PipePeer::kConnected, PipePeer::kDisconnected);
    std::thread commands(ReadCommands, self);
    commands.detach();
    Say("ready");
    for (;;) {
        OseBaseMessage* block = Sys::Receive();
        bool goOn = true;
        if (block->sig_no == PipePeer::kCommand)
            goOn = Command(link, LineOf(block));
        else if (block->sig_no == PipePeer::kConnected)
            Say("connected");
        else if (block->sig_no == PipePeer::kDisconnected)
            Say("disconnected");
        else
            Report(block);
        Sys::FreeMsg(&block);
        if (!goOn)
            break;
    }
    // The command reader may still wait on standard input.
    std::fflush(nullptr);
    _exit(0);
}
