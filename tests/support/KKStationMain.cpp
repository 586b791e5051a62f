// kk_station: one bus instance of a redundant pair as far as the KK tasks
// go, for the tests of the KK control task and of what builds on it. It
// hosts the tick task, the real twin-link task "HSRLinkHandlerProcess" (both
// instances of a pair use the caller's pipe folder, KOVA_PIPE_DIR), the real
// control task "KKKovaControlProcess" over the process's gKKControl and
// flash image, and the protocol task "KKKovaProtoProcess", the primary side
// "KKPrimaryProcess" and the secondary side "KKSecondaryProcess": the real
// ones on ADDRESS (ports 6010, 6005 and 6012) when an address is given, else
// stand-ins. A stand-in registers its hunt name with the twin link and
// confirms at its Init, leaves the twin link and confirms at its Shutdown,
// and reports every message it gets. "OPCProcess" is always a stand-in
// (outside the life cycle): it reports the links' states, the data updates
// and the other reports of the KK tasks. The process image holds pool 1 of
// eight ranges of 4 bytes for the orders of a configuration. The task
// table is kStation in main(): a real task takes a stand-in's place by
// giving its line the task object.
//
// Usage: kk_station BUS [ADDRESS]        (BUS 1 or 2)
//
// Commands, one per line on standard input:
//   init                 101000 to the KK tasks in master control's order
//                        (control, protocol, primary, secondary)
//                        -> "init <task> <answer signal>" for each
//   shutdown             101001 in the reverse order
//                        -> "shutdown <task> <answer signal>" for each
//   send TASK SIG [HEX]  a message SIG from the command task to TASK (a name
//                        of the table); HEX (two digits a byte) are its
//                        bytes from 16 on
//   store                opens block 2 of the flash image, sends 50033 to
//                        the control task and, on its 25011, closes the
//                        block and makes the bytes written partition 2
//                        -> "stored <bytes>"
//   state                -> the state line below, at once
//   events               -> "event <id> <severity> <p1> <p2> <p3> <p4>" for
//                        each record of the diagnosis log, then "events end"
//   exit                 ends the process -> "bye"
// Reports on standard output:
//   command <id>                 the thread id of the command task, then
//   ready                        once the twin link has taken its Init
//   state <State> mode <m> role <r> found <f>
//                                the control machine's state at each change
//                                (f: twinFound in hex)
//   got <task> <signal> <sender> <HEX>
//                                every message a stand-in gets (bytes from 16)
//   pool failed                  at the start, when the process image
//                                refused pool 1
//   answer <signal> <sender> <HEX>
//                                every other message to the command task
// End of input ends the process as "exit" does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "CommandLines.h"
#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_ControlTask.h"
#include "KK_KovaProtoTask.h"
#include "KK_PrimaryTask.h"
#include "KK_SecondaryTask.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_IpAddress.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

namespace {

using namespace commandlines;

constexpr uint32_t kCommand = 777400;
constexpr uint32_t kStoreOffset = 0x40000;
constexpr uint32_t kStoreBlock = 0x10000;

uint32_t gBus = 0;
uint32_t gCommandId = 0;

uint32_t Bus()
{
    return gBus;
}

std::string Report(const OseBaseMessage* msg)
{
    return std::to_string(msg->sig_no) + " " + std::to_string(msg->sender) + " " +
           HexOf(msg, sizeof(OseBaseMessage));
}

// A task that reports what it gets and confirms its Init and Shutdown; as
// the real task does, it registers its hunt name (if it has one) with the
// twin link at its Init and leaves at its Shutdown.
class StandIn : public TOS_Task
{
public:
    StandIn(const char* name, const char* huntName) : iName(name), iHuntName(huntName) {}
    void Init(OseBaseMessage** msg) override
    {
        if (iHuntName)
            NLH_HSRLinkHandler::Register(iHuntName, gBus);
        TOS_Task::Init(msg);
    }
    void Shutdown(OseBaseMessage** msg) override
    {
        if (iHuntName)
            NLH_HSRLinkHandler::Deregister();
        TOS_Task::Shutdown(msg);
    }
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            Say(std::string("got ") + iName + " " + Report(msg));
            Dispatch(&msg);
        }
    }

private:
    const char* iName;
    const char* iHuntName;
};

// One line of the station's task table; `level2` tasks get init and shutdown.
struct Slot
{
    const char* name;
    TOS_Task* task;
    uint32_t* id;
    bool level2;
};

Slot* gSlots = nullptr;
size_t gSlotCount = 0;

const Slot* FindSlot(const std::string& name)
{
    for (size_t i = 0; i < gSlotCount; ++i)
        if (name == gSlots[i].name)
            return &gSlots[i];
    return nullptr;
}

KK_ControlTask* gControl = nullptr;

// Pool 1 of the process image: eight ranges of 4 bytes.
bool AddPool()
{
    DD_DataDictionary& dictionary = DD_DataDictionary::Instance();
    bool ok = dictionary.Allocate(3, 64, 512) && dictionary.AddPool(1, "P", 128, 16, 1);
    for (uint16_t range = 0; ok && range < 8; ++range)
        ok = dictionary.AddDescriptor(1, range, 19, 4, "abcd");
    return ok;
}

std::string StateLine()
{
    char found[8];
    std::snprintf(found, sizeof found, "%x", gKKControl.twinFound.load());
    return std::string("state ") + KK_ControlTask::StateName(gControl->GetState()) + " mode " +
           std::to_string(gKKControl.operatingMode.load()) + " role " +
           std::to_string(gKKControl.role.load()) + " found " + found;
}

// The command task: runs the commands and reports what else reaches it.
class CommandTask : public TOS_Task
{
public:
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == kCommand) {
                const std::string line = LineOf(msg);
                Sys::FreeMsg(&msg);
                Command(line);
                continue;
            }
            if (msg->sig_no == SysSig::InitRequest || msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                continue;
            }
            Say("answer " + Report(msg));
            Sys::FreeMsg(&msg);
        }
    }

private:
    // Sends a life-cycle request to `slot` and waits for its answer.
    static uint32_t LifeCycle(const Slot& slot, uint32_t request)
    {
        static const uint32_t kAnswers[] = {3, SysSig::InitConfirm, SysSig::InitRefused,
                                            SysSig::ShutdownConfirm};
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), request);
        Sys::Send(&msg, Sys::CurrentThreadId(), *slot.id);
        OseBaseMessage* answer = Sys::ReceiveDeferring(kAnswers);
        const uint32_t signal = answer->sig_no;
        Sys::FreeMsg(&answer);
        return signal;
    }

    void Store()
    {
        PG_FlashIf& flash = PG_FlashIf::Instance();
        if (!flash.SetBlock(2, kStoreOffset, kStoreBlock) ||
            flash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE) != PG_FlashIf::FL_OK) {
            Say("stored failed");
            return;
        }
        OseBaseMessage* request = Sys::AllocMsg(40, 50033);
        const uint16_t length = 40;
        std::memcpy(reinterpret_cast<uint8_t*>(request) + 26, &length, 2);
        Sys::Send(&request, Sys::CurrentThreadId(), gKKKovaControlProcessId);
        static const uint32_t kDone[] = {1, PG_ObjSig::StoreDone};
        OseBaseMessage* done = Sys::ReceiveDeferring(kDone);
        Sys::FreeMsg(&done);
        const uint32_t written = flash.GetRWCounter();
        flash.Close(0);
        const uint32_t lengths[3] = {0, 0, written};
        flash.BuildPartitionTable(lengths, 3);
        Say("stored " + std::to_string(written));
    }

    void Command(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "init" || verb == "shutdown") {
            const bool init = verb == "init";
            for (size_t n = 0; n < gSlotCount; ++n) {
                const Slot& slot = gSlots[init ? n : gSlotCount - 1 - n];
                if (!slot.level2)
                    continue;
                const uint32_t answer =
                    LifeCycle(slot, init ? SysSig::InitRequest : SysSig::ShutdownRequest);
                Say(verb + " " + slot.name + " " + std::to_string(answer));
            }
        } else if (verb == "send") {
            std::string task, hex;
            uint32_t signal = 0;
            in >> task >> signal >> hex;
            const Slot* slot = FindSlot(task);
            OseBaseMessage* msg =
                Sys::AllocMsg(static_cast<uint32_t>(sizeof(OseBaseMessage) + hex.size() / 2), signal);
            if (!slot || signal == 0 || !PutHex(msg, sizeof(OseBaseMessage), hex)) {
                Sys::FreeMsg(&msg);
                Say("unknown " + line);
                return;
            }
            Sys::Send(&msg, Sys::CurrentThreadId(), *slot->id);
        } else if (verb == "store") {
            Store();
        } else if (verb == "events") {
            for (const DiagRecord& r : DiagSysLog::Instance().Records())
                Say("event " + std::to_string(r.eventId) + " " + std::to_string(r.severity) + " " +
                    std::to_string(r.param[0]) + " " + std::to_string(r.param[1]) + " " +
                    std::to_string(r.param[2]) + " " + std::to_string(r.param[3]));
            Say("events end");
        } else if (verb == "state") {
            Say(StateLine());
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
    gBus = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 0;
    uint32_t address = 0;
    if ((gBus != 1 && gBus != 2) || (argc > 2 && !WB_ParseIpAddress(argv[2], address))) {
        std::fprintf(stderr, "usage: kk_station 1|2 [ADDRESS]\n");
        return 2;
    }
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        config.busNumber = static_cast<uint8_t>(gBus);
        config.singleFlag = 0;
        (gBus == 1 ? config.ipAddress1 : config.ipAddress2) = address;
    });

    if (!AddPool())
        Say("pool failed");

    static NLH_HSRLinkHandlerTask link(&Bus);
    static KK_ControlTask control;
    static StandIn protoStandIn("KKKovaProtoProcess", NLH_ProcessName::KovaProto);
    static StandIn primaryStandIn("KKPrimaryProcess", NLH_ProcessName::Primary);
    static StandIn secondaryStandIn("KKSecondaryProcess", NLH_ProcessName::Secondary);
    static StandIn opc("OPCProcess", nullptr);
    static CommandTask command;
    gControl = &control;
    // The real tasks live as long as the process.
    const bool real = address != 0;
    TOS_Task* proto = real ? static_cast<TOS_Task*>(new KK_KovaProtoTask()) : &protoStandIn;
    TOS_Task* primary = real ? static_cast<TOS_Task*>(new KK_PrimaryTask()) : &primaryStandIn;
    TOS_Task* secondary = real ? static_cast<TOS_Task*>(new KK_SecondaryTask()) : &secondaryStandIn;
    // The station's tasks in start order; master control's level 2 is the
    // KK tasks in this order.
    static Slot kStation[] = {
        {"TickTask", &gTickTask, &gTickTaskId, false},
        {"HSRLinkHandlerProcess", &link, &gHSRLinkHandlerProcessId, false},
        {"OPCProcess", &opc, &gOPCProcessId, false},
        {"KKKovaControlProcess", &control, &gKKKovaControlProcessId, true},
        {"KKKovaProtoProcess", proto, &gKKKovaProtoProcessId, true},
        {"KKPrimaryProcess", primary, &gKKPrimaryProcessId, true},
        {"KKSecondaryProcess", secondary, &gKKSecondaryProcessId, true},
        {"StationCommandProcess", &command, &gCommandId, false},
    };
    gSlots = kStation;
    gSlotCount = sizeof kStation / sizeof kStation[0];
    for (const Slot& slot : kStation)
        WB_TaskManager::AddTask(TOM_String(slot.name), slot.task, slot.id, 0, 0x10000, true);
    WB_TaskManager::Start();

    const uint32_t self = Sys::CurrentThreadId();
    InitTask(self, gHSRLinkHandlerProcessId);
    Say("command " + std::to_string(gCommandId));
    Say("ready");

    // Every line of standard input goes to the command task; between lines
    // the control machine's state is watched.
    std::string lastState;
    PostLines(self, gCommandId, kCommand, [&] {
        const std::string state = StateLine();
        if (state != lastState) {
            Say(state);
            lastState = state;
        }
    }, 2);
    for (;;)
        pause();
}
