// fake_rilk: what vantor's channel starts in place of rilk in the tests of
// the start: it takes rilk's command line ("IP_for_Bg_1 IP_for_Bg_2
// Bg_Number"), appends "start <pid> <ip1> <ip2> <bus>" to the file
// fake_rilk.log in the pipe folder, and then does what the first word of
// the file fake_rilk.mode in that folder says:
//   serve  (or no file) creates the pipe pair of its bus as server, answers
//          a subscription with 142101 and rilk's version words, and ends
//          when the pipe is lost, as rilk does;
//   silent creates no pipe;
//   end    creates no pipe and ends at once (exit code 0).
// Either way it ends once the pipe folder is gone, so no test leaves it
// behind.
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "KOE_ProtocolWords.h"
#include "OseBaseMessage.h"
#include "Sys.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeSocket.h"
#include "WB_StopSignals.h"

namespace {

constexpr uint32_t kConnected = 990101;
constexpr uint32_t kDisconnected = 990102;
constexpr uint32_t kSubscribe = 143015;
constexpr uint32_t kSubscribeOk = 142101;

bool FolderExists(const std::string& folder)
{
    struct stat info;
    return stat(folder.c_str(), &info) == 0;
}

// Ends the process once the pipe folder is gone.
void WatchFolder(std::string folder)
{
    while (FolderExists(folder))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    _exit(0);
}

void Answer(WB_DuplexPipe& link)
{
    OseBaseMessage* answer_p = Sys::AllocMsg(22, kSubscribeOk);
    const uint16_t words[3] = {KOE_ProtocolWords::INTERFACE_VERSION, KOE_ProtocolWords::RECORD_SIZE,
                               KOE_ProtocolWords::THIRD_WORD};
    std::memcpy(reinterpret_cast<uint8_t*>(answer_p) + 16, words, sizeof words);
    link.Send(&answer_p);
}

} // namespace

int main(int argc, char** argv)
{
    // vantor starts rilk with the stop signals blocked, for rilk's own stop;
    // this stand-in has none and ends by them.
    WB_UnblockStopSignals();
    if (argc != 4)
        return 2;
    const std::string folder = WB_PipeFolder();
    {
        std::ofstream log(folder + "/fake_rilk.log", std::ios::app);
        log << "start " << getpid() << " " << argv[1] << " " << argv[2] << " " << argv[3] << std::endl;
    }
    std::string mode = "serve";
    {
        std::ifstream modeFile(folder + "/fake_rilk.mode");
        modeFile >> mode;
    }
    if (mode == "end")
        return 0;
    std::thread(WatchFolder, folder).detach();
    if (mode == "silent") {
        for (;;)
            pause();
    }
    const std::string bus = argv[3];
    uint32_t self = Sys::CurrentThreadId();
    WB_DuplexPipe link;
    link.Attach(self, kConnected, kDisconnected);
    if (link.ServerCreate(("KO_PIPE_OPC_TO_RILK" + bus).c_str(), ("KO_PIPE_RILK_TO_OPC" + bus).c_str()) != 0)
        return 3;
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        const uint32_t sigNo = msg_p->sig_no;
        Sys::FreeMsg(&msg_p);
        if (sigNo == kSubscribe)
            Answer(link);
        else if (sigNo == kDisconnected)
            _exit(0);
    }
}
