// twin_peer: one rilk instance of a redundant pair as far as the link to the
// twin instance goes, for the twin link's tests: the real task
// "HSRLinkHandlerProcess" as bus instance 1 or 2 (the first argument), the
// tick task, and a scripted task "TwinScriptProcess". Both instances of a
// pair use the caller's pipe folder. The scripted task takes commands, one
// per line on standard input:
//   register NAME [ID]   81000 for its own thread id, or for ID
//   deregister [ID]      81001          ended [ID]   81003
//   hunt NAME            Hunt with the answer "found NAME ID"
//   watch ID             IsAlive with the answer "gone ID"
//   send ID TEXT         SendToRemote of a message that carries TEXT
//   burst ID N TEXT      N of them at once, carrying TEXT0 ... TEXT<N-1>
//   sendbytes ID SIG HEX SendToRemote of a message SIG whose bytes from 28
//                        on are HEX (two digits a byte)
//   exit                 ends the process -> "bye"
// and reports on standard output: "ready <own id>" once the link task has
// taken its Init, then "found ...", "gone ...", and "msg <signal> <TEXT>"
// followed by "bytes <signal> <HEX>" (its bytes from 28 on) for every
// message that arrives from the other instance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "CommandLines.h"
#include "NLH_HSRLinkHandler.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

namespace {

using namespace commandlines;

constexpr uint32_t kCommand = 777300;
constexpr uint32_t kFound = 777301;
constexpr uint32_t kGone = 777302;
constexpr uint32_t kUser = 777303;
constexpr uint32_t kTextAt = 28;

uint32_t gInstance = 0;
uint32_t gScriptId = 0;

uint32_t Instance()
{
    return gInstance;
}

std::string TextOf(const OseBaseMessage* msg, uint32_t at, uint32_t most)
{
    const char* text = reinterpret_cast<const char*>(msg) + at;
    uint32_t room = msg->messageLength > at ? msg->messageLength - at : 0;
    return std::string(text, strnlen(text, std::min(room, most)));
}

void SendIdMessage(uint32_t signal, uint32_t id)
{
    OseBaseMessage* msg = Sys::AllocMsg(NL_LinkMsg::CONTROL_SIZE, signal);
    NL_LinkMsg::Put32(msg, 16, id);
    Sys::Send(&msg, gScriptId, gHSRLinkHandlerProcessId);
}

class ScriptTask : public TOS_Task
{
public:
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            switch (msg->sig_no) {
            case kCommand:
                Command(LineOf(msg));
                Sys::FreeMsg(&msg);
                break;
            case kFound:
                Say("found " + TextOf(msg, 28, 40) + " " + std::to_string(NL_LinkMsg::Get32(msg, 16)));
                Sys::FreeMsg(&msg);
                break;
            case kGone:
                Say("gone " + std::to_string(NL_LinkMsg::Get32(msg, 16)));
                Sys::FreeMsg(&msg);
                break;
            default:
                if (msg->sig_no >= SysSig::InitRequest && msg->sig_no <= SysSig::ShutdownConfirm) {
                    Dispatch(&msg);
                    break;
                }
                Say("msg " + std::to_string(msg->sig_no) + " " + TextOf(msg, kTextAt, 4096));
                Say("bytes " + std::to_string(msg->sig_no) + " " + HexOf(msg, kTextAt));
                Sys::FreeMsg(&msg);
                break;
            }
        }
    }

private:
    static void SendText(uint32_t id, const std::string& text)
    {
        uint16_t length = static_cast<uint16_t>(kTextAt + text.size() + 1);
        OseBaseMessage* msg = Sys::AllocMsg(length, kUser);
        NL_InitMsg(msg, kUser, 0, length);
        std::memcpy(reinterpret_cast<char*>(msg) + kTextAt, text.c_str(), text.size() + 1);
        NLH_HSRLinkHandler::SendToRemote(&msg, id);
    }

    void Command(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, first, second;
        in >> verb >> first;
        std::getline(in >> std::ws, second);
        uint32_t self = gScriptId;
        auto idOr = [self](const std::string& text) {
            return text.empty() ? self : static_cast<uint32_t>(std::stoul(text));
        };
        if (verb == "register") {
            OseBaseMessage* msg = Sys::AllocMsg(NLH_HSRLinkHandler::REGISTER_SIZE, NLH_Sig::Register);
            NL_LinkMsg::Put32(msg, 16, idOr(second));
            std::memcpy(reinterpret_cast<char*>(msg) + 28, first.c_str(), std::min<size_t>(first.size(), 40));
            Sys::Send(&msg, self, gHSRLinkHandlerProcessId);
        } else if (verb == "deregister") {
            SendIdMessage(NLH_Sig::Deregister, idOr(first));
        } else if (verb == "ended") {
            SendIdMessage(NLH_Sig::ProcessEnded, idOr(first));
        } else if (verb == "hunt") {
            NLH_HSRLinkHandler::Hunt(first.c_str(), kFound);
        } else if (verb == "watch") {
            NLH_HSRLinkHandler::IsAlive(static_cast<uint32_t>(std::stoul(first)), kGone);
        } else if (verb == "send") {
            SendText(static_cast<uint32_t>(std::stoul(first)), second);
        } else if (verb == "burst") {
            std::istringstream rest(second);
            uint32_t count = 0;
            std::string text;
            rest >> count >> text;
            for (uint32_t i = 0; i < count; ++i)
                SendText(static_cast<uint32_t>(std::stoul(first)), text + std::to_string(i));
        } else if (verb == "sendbytes") {
            std::istringstream rest(second);
            uint32_t signal = 0;
            std::string hex;
            rest >> signal >> hex;
            const auto length = static_cast<uint16_t>(kTextAt + hex.size() / 2);
            OseBaseMessage* msg = Sys::AllocMsg(length, signal);
            NL_InitMsg(msg, signal, 0, length);
            if (!PutHex(msg, kTextAt, hex)) {
                Sys::FreeMsg(&msg);
                Say("unknown " + line);
                return;
            }
            NLH_HSRLinkHandler::SendToRemote(&msg, static_cast<uint32_t>(std::stoul(first)));
        } else if (verb == "exit") {
            Say("bye");
            _exit(0);
        } else {
            Say("unknown " + line);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    gInstance = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 0;
    if (gInstance != 1 && gInstance != 2) {
        std::fprintf(stderr, "usage: twin_peer 1|2\n");
        return 2;
    }
    static NLH_HSRLinkHandlerTask link(&Instance);
    static ScriptTask script;
    WB_TaskManager::AddTask(TOM_String("TickTask"), &gTickTask, &gTickTaskId, 15, 16384, true);
    WB_TaskManager::AddTask(TOM_String("HSRLinkHandlerProcess"), &link, &gHSRLinkHandlerProcessId, 15,
                            16384, true);
    WB_TaskManager::AddTask(TOM_String("TwinScriptProcess"), &script, &gScriptId, 15, 16384, true);
    WB_TaskManager::Start();

    const uint32_t self = Sys::CurrentThreadId();
    InitTask(self, gHSRLinkHandlerProcessId);
    Say("ready " + std::to_string(gScriptId));

    // Every line of standard input goes to the scripted task.
    PostLines(self, gScriptId, kCommand);
    for (;;)
        pause();
}
