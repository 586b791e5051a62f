// The state machine of one channel: every (state, event) pair of its table,
// and its roads against a scripted rilk (pipe_peer as pipe server) and
// against started programs (fake_rilk), with short periods.
#include "KOD_MonoRilkStrategy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_TestLink.h"
#include "KOA_RegistryInterface.h"
#include "KOD_DeviceSideSupport.h"
#include "KOD_Messages.h"
#include "KOD_TestTree.h"
#include "KOD_RilkManager.h"
#include "KOD_Signals.h"
#include "KOE_OrderMsg.h"
#include "KOE_PadtMsg.h"
#include "KOE_RuntimeMsg.h"
#include "KO_Log.h"
#include "PipePeerProcess.h"
#include "PipePeerProtocol.h"
#include "TaskTestSupport.h"
#include "WB_Registry.h"

namespace {

using namespace kodtest;
namespace S = KOD_Sig;
using M = KOD_MonoRilkStrategy;

// Declared after a test's channels, so it goes first: the channel tasks are
// parked on stand-ins (and have run what they held) before a channel they
// were bound to is destroyed, and no late expiry reaches a gone channel.
struct ParkOnExit
{
    ~ParkOnExit() { ParkChannelTasks(); }
};

constexpr uint32_t kOwnLink = 110;

// 127.0.43.x in network order.
uint32_t Loopback(uint8_t last)
{
    const uint8_t bytes[4] = {127, 0, 43, last};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}
// 192.0.2.1, an address of no host.
uint32_t Foreign()
{
    const uint8_t bytes[4] = {192, 0, 2, 1};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

std::string Hex(const OseBaseMessage* msg_p, uint32_t length)
{
    return PipePeer::ToHex(reinterpret_cast<const uint8_t*>(msg_p), length);
}
std::string Hex(const WB_MsgPtr& msg)
{
    return Hex(msg.get(), msg->messageLength);
}
std::string PadtHex(uint32_t signal)
{
    return Hex(KOE_EncodePadtHead(signal));
}
// The line of an accepted subscription, with rilk's words.
const std::string kRilkVersion = "Rilk Version " + std::to_string(KOE_ProtocolWords::INTERFACE_VERSION) + ".56.4 ";
std::string AnswerHex(uint32_t signal, uint16_t major = KOE_ProtocolWords::INTERFACE_VERSION, uint16_t minor = 56,
                      uint16_t build = 4)
{
    return Hex(KOD_Encode(KOD_SubscribeAnswer{major, minor, build}, signal));
}
std::string ControlHex(uint32_t command, bool forPartner)
{
    PG_Control control;
    control.command = command;
    control.object = forPartner ? 0 : 2;
    return Hex(KOE_Encode(control, forPartner ? KOE_ROUTE_VANTOR_PARTNER : KOE_ROUTE_VANTOR));
}

// Takes the next "msg" line of the peer with the signal of `expected` and
// compares what follows the 16-byte head.
void ExpectMsg(PipePeerProcess& peer, const std::string& expected)
{
    std::string line;
    ASSERT_TRUE(peer.Take("msg " + expected.substr(0, 8), &line)) << expected;
    EXPECT_EQ(line.substr(4 + 32), expected.substr(32));
}

// The times for the primary and secondary sides, then the configuration
// start (82003).
void ExpectConfigurationStart(PipePeerProcess& peer)
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    ExpectMsg(peer, Hex(KOE_Encode(KOE_PrimSecTimes{settings.PrimaryTimeout(), settings.SecondaryIntervall(),
                                                    settings.TokenDeliverDelay()})));
    ExpectMsg(peer, PadtHex(KOE_Sig::PadtConfigStart));
}

// Answers each record of a download with 82009, `pace` after it came, up
// to the configuration end (82004), which is left for the test to answer;
// gives the record ids (the message id of a request without record) in the
// order they came.
std::vector<uint32_t> AnswerRecords(PipePeerProcess& peer,
                                    std::chrono::milliseconds pace = std::chrono::milliseconds(0))
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 1000; ++i) {
        std::string line;
        if (!peer.Take("msg ", &line))
            break;
        const std::vector<uint8_t> bytes = PipePeer::FromHex(line.substr(4));
        KOE_PadtHead head;
        if (KOE_DecodePadtHead(bytes.data(), bytes.size(), head) != KOE_Decode::Ok)
            break;
        const bool record = head.signal == KOE_Sig::PadtConfRecord || head.signal == KOE_Sig::PadtSetMemSize;
        ids.push_back(record ? head.recordId : head.signal);
        if (head.signal == KOE_Sig::PadtConfigEnd)
            break;
        std::this_thread::sleep_for(pace);
        peer.Command("padt " + PadtHex(S::PgConfOk));
    }
    return ids;
}

// The download of a leading channel over the test's tree (the own link and
// one other, no pools).
const std::vector<uint32_t> kLeadingRecords = {11005, 11000, 41002, 41003, 51000, 51002,
                                               51001, 51004, 51004, 51003, 82004};

OseBaseMessage* Event(uint32_t event)
{
    return Sys::AllocMsg(sizeof(OseBaseMessage), event);
}

OseBaseMessage* TryConnect(uint32_t ownLink, uint32_t ip1, uint32_t ip2, uint8_t bus, uint8_t single,
                           uint8_t leading)
{
    return KOD_Encode(KOD_TryConnect{ownLink, ip1, ip2, bus, single, leading}).release();
}

void PostTo(uint32_t taskId, OseBaseMessage* msg_p)
{
    Sys::Send(&msg_p, Sys::CurrentThreadId(), taskId);
}

// What every test of the machine shares: a pipe folder, the log with the
// debug lines, the device task with a recorder behind it, and the own link
// (110) with one other (111) in the tree.
class ChannelMachine : public testing::Test
{
protected:
    void SetUp() override
    {
        StartDeviceTasks();
        iDebugBefore = KO_LogTask::Instance().GetDebugMode();
        KO_LogTask::Instance().SetDebugMode(true);
        iSinkBefore = KO_SetLogSink(&iLog);
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        auto* own = AddNode<DTS_Resource>(root, kOwnLink, "Own");
        iOwnLink = AddNode<DTS_KKLink>(own, kOwnLink, "OwnLink", false);
        auto* other = AddNode<DTS_Resource>(root, 111, "Other");
        iOtherLink = AddNode<DTS_KKLink>(other, 111, "OtherLink", false);
        root->UpdateMaps();
    }
    void TearDown() override
    {
        // What the channel logged, for a failed test's reader.
        if (HasFailure()) {
            for (const auto& line : iLog.Lines())
                std::cerr << "log: " << line.text << " | " << line.detail << "\n";
        }
        ParkChannelTasks();
        WaitForTask(gDeviceTaskId);
        {
            KOC_DataTreeGuard guard;
            DTS_Root* root = gConfigManagerTask.Root();
            for (uint32_t index : {kOwnLink, 111u}) {
                DTS_TagBase* node = root->Child(index);
                root->Remove(node);
                delete node;
            }
        }
        KO_SetLogSink(iSinkBefore);
        KO_LogTask::Instance().SetDebugMode(iDebugBefore);
    }

    // Log lines of `text` so far (the detail after a blank when `withDetail`).
    int CountLines(const std::string& text) const
    {
        int count = 0;
        for (const auto& line : iLog.Lines())
            count += line.text == text ? 1 : 0;
        return count;
    }
    // The text of the line that follows the first line of `text`.
    std::string LineAfter(const std::string& text) const
    {
        const auto lines = iLog.Lines();
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].text == text)
                return lines[i + 1].text;
        }
        return "<none>";
    }
    std::string DetailOf(const std::string& text) const
    {
        for (const auto& line : iLog.Lines()) {
            if (line.text == text)
                return line.detail;
        }
        return "<none>";
    }
    // Waits until the log holds `count` lines of `text`.
    bool WaitForLines(const std::string& text, int count = 1, int timeoutMs = 20000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (CountLines(text) < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits until the channel, served by task `taskId`, is in `state`.
    static bool WaitForState(const M& channel, uint32_t taskId, uint16_t state, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            WaitForTask(taskId);
            if (channel.StateNumber() == state)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Binds `channel` to channel task `bus` with the other task as its
    // partner and short periods, and starts it (attach, state 7).
    static void Bind(M& channel, uint8_t bus, uint32_t partnerTaskId, M::Periods periods = ShortPeriods())
    {
        channel.SetBusNumber(bus);
        channel.SetPartnerTaskId(partnerTaskId);
        channel.SetPeriods(periods);
        KOD_RilkTask& task = bus == 1 ? gRilkDriverTask1 : gRilkDriverTask2;
        task.SetRilkDriver(&channel);
        ASSERT_TRUE(channel.Initialize(&gConfigManagerTask));
        ASSERT_TRUE(WaitForState(channel, TaskId(bus), M::STATE_IDLE));
    }
    static uint32_t TaskId(uint8_t bus) { return bus == 1 ? gRilkDriverTask1Id : gRilkDriverTask2Id; }
    static M::Periods ShortPeriods()
    {
        M::Periods periods;
        periods.reconnect = 30;
        periods.subscribeRepeat = 40;
        return periods;
    }
    // A pipe_peer serving the pipe pair of `bus`.
    std::unique_ptr<PipePeerProcess> ServePipes(uint8_t bus)
    {
        auto peer = std::make_unique<PipePeerProcess>(iPipes.path + "/peer" + std::to_string(bus) + ".err");
        EXPECT_TRUE(peer->Started());
        const std::string b = std::to_string(bus);
        peer->Command("server \\\\.\\pipe\\KO_PIPE_OPC_TO_RILK" + b + " \\\\.\\pipe\\KO_PIPE_RILK_TO_OPC" + b);
        EXPECT_TRUE(peer->Take("server 0"));
        return peer;
    }
    std::vector<uint32_t> DeviceEvents() { return iDeviceSide.TakeSignals(); }
    // On the driven clock: while the channel on task 1 waits in state 16
    // for the pipes of the rilk it started, the clock moves on by the
    // repeat period each time both pipes are there, until the channel has
    // opened them. Gives the time passed, or -1 when they never opened.
    int64_t PassUntilOpened(M& channel, uint32_t repeatMs) const
    {
        namespace fs = std::filesystem;
        const fs::path from = fs::path(iPipes.path) / "KO_PIPE_RILK_TO_OPC1";
        const fs::path to = fs::path(iPipes.path) / "KO_PIPE_OPC_TO_RILK1";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int64_t passed = 0;
        for (;;) {
            WaitForTask(TaskId(1));
            if (channel.Pipe().GetState() == WB_DuplexPipe::STATE_CONNECTED)
                return passed;
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            if (channel.StateNumber() == M::STATE_STARTING_RILK && fs::is_socket(from) && fs::is_socket(to)) {
                TaskTestClock::Advance(repeatMs);
                passed += repeatMs;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    PipeFolder iPipes;
    KO_LogMemorySink iLog;
    KO_LogSink* iSinkBefore = nullptr;
    bool iDebugBefore = false;
    Recorder iDeviceSide;
    DeviceRecorder iDevice{iDeviceSide};
    DTS_KKLink* iOwnLink = nullptr;
    DTS_KKLink* iOtherLink = nullptr;
};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- The table ----

// The next state of every (state, event) pair, as the channel's design
// gives it; a pair without a row leaves the state.
std::map<uint32_t, uint16_t> ExpectedRows(uint16_t state)
{
    std::map<uint32_t, uint16_t> rows;
    auto common = [&] {
        rows.emplace(S::ConnectionLost, M::STATE_FAILED);
        rows.emplace(S::Attach, state);
        rows.emplace(S::Suspend, M::STATE_IDLE);
        rows.emplace(S::TokenTimes, state);
    };
    // The way online: its bound, and a failure an action found.
    auto onTheWay = [&] {
        rows.emplace(S::StepOverdue, M::STATE_FAILED);
        rows.emplace(S::StartOverNow, M::STATE_FAILED);
        common();
    };
    auto downloadErrors = [&] {
        for (uint32_t error : {S::PgOpenNok, S::PgConfigurStartNok, S::PgConfigurEndNok, S::PgConfNok,
                               S::PgStoreNok, S::PgRejectLevel2})
            rows.emplace(error, M::STATE_FAILED);
    };
    auto runtime = [&] {
        for (uint32_t event : {S::ReadResponse, S::DataUpdate, S::DDTimeout, S::LedInfo, S::LinkActive1,
                               S::LinkActive2, S::LinkDead1, S::LinkDead2, S::PartnerInitConf, S::OpenPipe})
            rows.emplace(event, state);
        rows.emplace(S::WriteDataError, state == M::STATE_CONNECTED ? M::STATE_FAILED : state);
        // StartOverNow: a rilk that stayed silent past the long bound was ended.
        for (uint32_t error : {S::PgConfNok, S::PgStoreNok, S::PgOnlineError1, S::PgOnlineError2, S::StartOverNow})
            rows.emplace(error, M::STATE_FAILED);
        // An online change: its configuration timer passes.
        if (state != M::STATE_CONNECTED)
            rows.emplace(S::ConfigTimerExpired, M::STATE_FAILED);
        common();
    };
    auto subscribeAnswers = [&] {
        rows.emplace(S::StartRilkFailed, M::STATE_FAILED);
        rows.emplace(S::NeverPosted, state);
        rows.emplace(S::AlreadyConnected, M::STATE_FAILED);
        rows.emplace(S::SubscribeNok, M::STATE_FAILED);
        rows.emplace(S::SubscribeOk, M::STATE_SUBSCRIBED);
    };
    switch (state) {
    case M::STATE_DETACHED:
        rows = {{S::Attach, M::STATE_IDLE}, {S::Suspend, M::STATE_DETACHED},
                {S::ConnectionLost, M::STATE_FAILED}, {S::TokenTimes, M::STATE_DETACHED}};
        break;
    case M::STATE_IDLE:
        rows = {{S::TryConnect, M::STATE_CHECKING_ADDRESS}, {S::ConnectionLost, M::STATE_IDLE},
                {S::Suspend, M::STATE_IDLE}, {S::Attach, M::STATE_IDLE}, {S::TokenTimes, M::STATE_IDLE}};
        break;
    case M::STATE_CHECKING_ADDRESS:
        rows = {{S::OpenPipe, M::STATE_OPENING_PIPE}, {S::AddressNotLocal, M::STATE_IDLE}};
        onTheWay();
        break;
    case M::STATE_OPENING_PIPE:
        rows = {{S::PipeOpened, M::STATE_SUBSCRIBING}, {S::PipeOpenFailed, M::STATE_STARTING_RILK}};
        subscribeAnswers();
        onTheWay();
        break;
    case M::STATE_STARTING_RILK:
        // The started rilk's pipes open, or are tried again on the reconnect
        // timer's expiry (not the partner's call).
        rows = {{S::PipeOpened, M::STATE_SUBSCRIBING}, {S::ReconnectDue, M::STATE_STARTING_RILK}};
        subscribeAnswers();
        onTheWay();
        break;
    case M::STATE_SUBSCRIBING:
        rows = {{S::SubscribeNotReady, M::STATE_SUBSCRIBING}, {S::SubscribeRepeat, M::STATE_SUBSCRIBING}};
        subscribeAnswers();
        onTheWay();
        break;
    case M::STATE_SUBSCRIBED:
        rows = {{S::InitConfSelf, M::STATE_PROG_CONNECTING},  {S::PartnerInitConf, M::STATE_PROG_CONNECTING},
                {S::PartnerOpened, M::STATE_PROG_CONNECTING}, {S::RaiseOwnLevel2, M::STATE_SUBSCRIBED},
                {S::PgLevel2, M::STATE_CONNECTED},            {S::PgRejectLevel2, M::STATE_FAILED},
                // The bound passes: the partner is not working (no partner here).
                {S::PartnerWaitOver, M::STATE_FAILED}};
        onTheWay();
        break;
    case M::STATE_PROG_CONNECTING:
        rows = {{S::ProgConnectOk, M::STATE_CONF_STARTING}, {S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_CONF_STARTING:
        rows = {{S::PgConfigurStartOk, M::STATE_DOWNLOAD_SENDING}, {S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_DOWNLOAD_SENDING:
        rows = {{S::ConfMessageSent, M::STATE_DOWNLOAD_WAITING}, {S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_DOWNLOAD_WAITING:
        rows = {{S::PgConfOk, M::STATE_DOWNLOAD_SENDING}, {S::PgStoreOk, M::STATE_STORED},
                {S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_STORED:
        rows = {{S::InitConfSelf, M::STATE_LEVEL2_WAITING}, {S::PgTransmitToRedOk, M::STATE_PARTNER_RAISED},
                {S::PgTransmitToRedNok, M::STATE_FAILED}, {S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_PARTNER_RAISED:
        // 82205 is passed to the partner, and the own raise (142195) that
        // the handler triggers finds the row of state 10: on to 9.
        // 82015: the raise found no partner to take it.
        rows = {{S::RaiseOwnLevel2, M::STATE_LEVEL2_WAITING}, {S::PgLevel2, M::STATE_LEVEL2_WAITING},
                {S::PgRejectLevel2, M::STATE_LEVEL2_WAITING}};
        for (uint32_t error : {S::PgOpenNok, S::PgConfigurStartNok, S::PgConfigurEndNok, S::PgConfNok, S::PgStoreNok,
                               S::PgNoPartner})
            rows.emplace(error, M::STATE_FAILED);
        onTheWay();
        break;
    case M::STATE_LEVEL2_WAITING:
        rows = {{S::PgLevel2, M::STATE_CONNECTED}};
        downloadErrors();
        onTheWay();
        break;
    case M::STATE_CONNECTED:
        rows = {{S::PartnerPause, M::STATE_PAUSED}, {S::PauseRuntime, M::STATE_PAUSED}};
        runtime();
        break;
    case M::STATE_PAUSED:
        rows = {{S::PartnerResume, M::STATE_CONNECTED}, {S::StartOnlineConfig, M::STATE_ONLINE_OPENING}};
        runtime();
        break;
    case M::STATE_ONLINE_OPENING:
        rows = {{S::ProgConnectOk, M::STATE_ONLINE_STARTED}};
        runtime();
        break;
    case M::STATE_ONLINE_STARTED:
        rows = {{S::PgOnlineStartOk, M::STATE_ONLINE_SENDING}};
        runtime();
        break;
    case M::STATE_ONLINE_SENDING:
        rows = {{S::ConfMessageSent, M::STATE_ONLINE_WAITING}};
        runtime();
        break;
    case M::STATE_ONLINE_WAITING:
        rows = {{S::PgConfOk, M::STATE_ONLINE_SENDING}, {S::PgStoreOk, M::STATE_CONNECTED}};
        runtime();
        break;
    case M::STATE_FAILED:
        rows = {{S::ReconnectDue, M::STATE_OPENING_PIPE}, {S::OpenPipe, M::STATE_OPENING_PIPE},
                {S::ConnectionLost, M::STATE_FAILED},
                {S::Attach, M::STATE_FAILED}, {S::TokenTimes, M::STATE_FAILED}, {S::Suspend, M::STATE_IDLE}};
        break;
    }
    return rows;
}

// Every event the channel knows, and two that no state has a row for.
const std::vector<uint32_t> kEvents = {
    S::TryConnect, S::SubscribeOk, S::SubscribeNok, S::Suspend, S::SubscribeNotReady, S::AlreadyConnected,
    S::ConfMessageSent, S::StartOnlineConfig, S::OpenPipe, S::StartRilkFailed, S::PipeOpened,
    S::SubscribeRepeat, S::PipeOpenFailed, S::NeverPosted, S::ConfigTimerExpired, S::ConnectionLost,
    S::AddressNotLocal, S::PauseRuntime, S::Attach, S::ReconnectDue, S::DDTimeout, S::ReadResponse, S::LedInfo,
    S::TokenTimes, S::DataUpdate, S::WriteDataError, S::LinkActive1, S::LinkDead1, S::LinkActive2,
    S::LinkDead2, S::PartnerPause, S::PartnerResume, S::InitConfSelf, S::PartnerInitConf,
    S::PartnerOpened, S::RaiseOwnLevel2, S::ProgConnectOk, S::PgOpenNok, S::PgConfigurStartOk,
    S::PgConfigurStartNok, S::PgConfigurEndNok, S::PgConfOk, S::PgConfNok, S::PgStoreOk, S::PgStoreNok,
    S::PgTransmitToRedOk, S::PgTransmitToRedNok, S::PgOnlineError1, S::PgOnlineError2,
    S::PgOnlineStartOk, S::PgRejectLevel2, S::PgLevel2, S::PgNoPartner, S::SilenceCheck, S::RilkAlive,
    S::StepOverdue, S::PartnerWaitOver, S::StartOverNow, S::ChannelLast, S::ProgAnswerLast};

OseBaseMessage* MessageFor(uint32_t event)
{
    // The manager's request and rilk's answers carry their layouts; a
    // leading channel of a pair, so that no answer triggers a further row.
    if (event == S::TryConnect)
        return TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1);
    if (event == S::SubscribeOk || event == S::SubscribeNok)
        return KOD_Encode(KOD_SubscribeAnswer{3, 56, 4}, event).release();
    return Event(event);
}

TEST_F(ChannelMachine, everyStateTakesEveryEventAsItsTableSaysAndConsumesEveryMessage)
{
    RilkSettings settings(iPipes.path, "no_such_rilk");
    Recorder own;
    Recorder partner;
    M channel;
    ParkOnExit park;
    channel.SetBusNumber(1);
    channel.SetOwnTaskId(own.Id());
    channel.SetPartnerTaskId(partner.Id());
    M::Periods periods;
    periods.reconnect = periods.subscribeRepeat = 600000;
    channel.SetPeriods(periods);
    // Attach first: it binds the pipe and the timers once.
    EXPECT_EQ(channel.StateNumber(), M::STATE_DETACHED);
    OseBaseMessage* attach_p = Event(S::Attach);
    channel.PostMessage(&attach_p);
    EXPECT_EQ(attach_p, nullptr);
    EXPECT_EQ(channel.StateNumber(), M::STATE_IDLE);

    int pairs = 0;
    for (uint16_t state = 0; state < M::STATE_COUNT; ++state) {
        const std::map<uint32_t, uint16_t> rows = ExpectedRows(state);
        for (uint32_t event : kEvents) {
            if (state == M::STATE_DETACHED && event == S::Attach)
                continue;
            if (channel.ConfMsgCount() != 0) {
                // An online pass left its end marker; a subscription clears it.
                channel.SetStateNumber(M::STATE_SUBSCRIBING);
                OseBaseMessage* clear_p = Event(S::SubscribeRepeat);
                channel.PostMessage(&clear_p);
            }
            channel.SetStateNumber(state);
            OseBaseMessage* msg_p = MessageFor(event);
            channel.PostMessage(&msg_p);
            EXPECT_EQ(msg_p, nullptr);
            const auto row = rows.find(event);
            const uint16_t expected = row != rows.end() ? row->second : state;
            EXPECT_EQ(channel.StateNumber(), expected) << "state " << state << ", event " << event;
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 21 * static_cast<int>(kEvents.size()) - 1);
    channel.Stop();
}

TEST_F(ChannelMachine, theServerAddressOfItsOwnBusAndAValidNodeIdLetTheChannelOpenElseItGoesIdle)
{
    struct Case
    {
        uint8_t bus;
        uint32_t ip1;
        uint32_t ip2;
        uint32_t ownLink;
        bool autoConfig;
        bool goesOn;
        const char* errorText;
    };
    const Case cases[] = {
        {1, Loopback(1), Foreign(), kOwnLink, true, true, nullptr},
        {2, Foreign(), Loopback(2), kOwnLink, true, true, nullptr},
        {2, Loopback(1), Foreign(), kOwnLink, true, false, "IP-Address for Server not found on System."},
        {1, Foreign(), Loopback(2), kOwnLink, true, false, "IP-Address for Server not found on System."},
        {1, Loopback(1), Loopback(2), 106, true, false,
         "Node id 106 of this OPC-Server is not valid for automatic configuration (107 to 120)."},
        {1, Loopback(1), Loopback(2), 121, true, false,
         "Node id 121 of this OPC-Server is not valid for automatic configuration (107 to 120)."},
        {1, Loopback(1), Loopback(2), 121, false, true, nullptr},
        {1, Loopback(1), Loopback(2), 120, true, true, nullptr},
    };
    const bool autoBefore = KOA_RegistryInterface::Instance().AutoConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE("bus " + std::to_string(c.bus) + ", link " + std::to_string(c.ownLink));
        KOA_RegistryInterface::Instance().SetAutoConfig(c.autoConfig);
        Recorder own;
        M channel;
        ParkOnExit park;
        channel.SetBusNumber(c.bus);
        channel.SetOwnTaskId(own.Id());
        channel.SetStateNumber(M::STATE_IDLE);
        iLog.Clear();
        OseBaseMessage* msg_p = TryConnect(c.ownLink, c.ip1, c.ip2, c.bus, 0, 1);
        channel.PostMessage(&msg_p);
        EXPECT_EQ(channel.StateNumber(), M::STATE_CHECKING_ADDRESS);
        const std::vector<uint32_t> posted = own.TakeSignals();
        ASSERT_EQ(posted.size(), 1u);
        if (c.goesOn) {
            EXPECT_EQ(posted[0], S::OpenPipe);
            EXPECT_TRUE(iLog.Lines().empty());
            continue;
        }
        EXPECT_EQ(posted[0], S::AddressNotLocal);
        ASSERT_FALSE(iLog.Lines().empty());
        EXPECT_EQ(iLog.Lines()[0].text, c.errorText);
        EXPECT_EQ(iLog.Lines()[0].category, KO_LogCategory::Error);
        if (std::string(c.errorText).rfind("IP-Address", 0) == 0) {
            EXPECT_EQ(DetailOf("Assigned IP-Address for OPC: "), "192.0.2.1");
        }
        // Back to idle, the device side told, nothing started.
        OseBaseMessage* back_p = Event(posted[0]);
        channel.PostMessage(&back_p);
        EXPECT_EQ(channel.StateNumber(), M::STATE_IDLE);
        EXPECT_EQ(CountLines("Create RILK: "), 0);
        WaitForTask(gDeviceTaskId);
        const uint32_t stopped = S::ChannelStopped + c.bus;
        EXPECT_EQ(DeviceEvents(), (std::vector<uint32_t>{stopped, stopped}));
    }
    KOA_RegistryInterface::Instance().SetAutoConfig(autoBefore);
}

TEST_F(ChannelMachine, aNonLeadingChannelWaitsInStateNineteenUntilItsPartnerHasSubscribed)
{
    Recorder own;
    Recorder partner;
    M channel;
    ParkOnExit park;
    channel.SetBusNumber(2);
    channel.SetOwnTaskId(own.Id());
    channel.SetPartnerTaskId(partner.Id());
    channel.SetStateNumber(M::STATE_IDLE);
    OseBaseMessage* msg_p = TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0);
    channel.PostMessage(&msg_p);
    EXPECT_EQ(channel.StateNumber(), M::STATE_CHECKING_ADDRESS);
    EXPECT_TRUE(own.Take().empty());
    // Only the partner's 142109 moves it.
    for (uint32_t event : {S::PipeOpened, S::SubscribeOk, S::PipeOpenFailed, S::PgLevel2}) {
        OseBaseMessage* other_p = Event(event);
        channel.PostMessage(&other_p);
        EXPECT_EQ(channel.StateNumber(), M::STATE_CHECKING_ADDRESS);
    }
}

// ---- Against a scripted rilk ----

TEST_F(ChannelMachine, aSingleChannelSubscribesDownloadsAndReachesLevelTwoThenClosesInOrder)
{
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    ASSERT_TRUE(peer->Take("connected"));
    ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));
    EXPECT_EQ(channel.StateNumber(), M::STATE_SUBSCRIBING);
    EXPECT_EQ(CountLines("Trying to subscribe for process RILK.EXE."), 1);

    // Subscribed: a single channel starts its configuration by itself.
    peer->Command("send " + AnswerHex(S::SubscribeOk));
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtConnect));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));
    EXPECT_EQ(CountLines(kRilkVersion), 1);

    peer->Command("padt " + PadtHex(S::ProgConnectOk));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_CONF_STARTING));
    ExpectConfigurationStart(*peer);
    // Every record waits for its answer; the leading channel sends the tree's.
    peer->Command("padt " + PadtHex(S::PgConfigurStartOk));
    EXPECT_EQ(AnswerRecords(*peer), kLeadingRecords);
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_DOWNLOAD_WAITING));
    // Stored: a single channel raises itself.
    peer->Command("padt " + PadtHex(S::PgStoreOk));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_LEVEL2_WAITING));
    ExpectMsg(*peer, ControlHex(PG_Control::kRaiseLeading, false));
    EXPECT_EQ(DetailOf("DoSendOwnRL2"), "1");
    DeviceEvents();

    peer->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_CONNECTED));
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtDisconnect));
    ASSERT_TRUE(peer->Take("value 143101"));
    EXPECT_EQ(CountLines("Read and Write updating started."), 1);
    WaitForTask(TaskId(1)); // the step into the state has told the device task
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(DeviceEvents(), std::vector<uint32_t>{S::Channel1Online});
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(iOwnLink->ConnectionState(), 1u);
        EXPECT_EQ(iOtherLink->ConnectionState(), 0u);
        EXPECT_TRUE(iOwnLink->UpdatePending());
        EXPECT_TRUE(iOtherLink->UpdatePending());
    }

    // Suspended: the device side hears of it, the bit goes, rilk is told in
    // order, then the pipe closes.
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    ASSERT_TRUE(peer->Take("value 143101"));
    ExpectMsg(*peer, ControlHex(PG_Control::kClose, false));
    ASSERT_TRUE(peer->Take("value 143016"));
    ASSERT_TRUE(peer->Take("disconnected"));
    EXPECT_EQ(CountLines("Rilk stopped: "), 1);
    EXPECT_EQ(DetailOf("Rilk stopped: "), "1");
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(DeviceEvents(), (std::vector<uint32_t>{S::Channel1Stopped, S::Channel1Stopped}));
    KOC_DataTreeGuard guard;
    EXPECT_EQ(iOwnLink->ConnectionState(), 0u);
}

TEST_F(ChannelMachine, aLeadingAndANonLeadingChannelOpenAndReachLevelTwoInTurn)
{
    auto peer1 = ServePipes(1);
    auto peer2 = ServePipes(2);
    M leading;
    M other;
    ParkOnExit park;
    Bind(leading, 1, gRilkDriverTask2Id);
    Bind(other, 2, gRilkDriverTask1Id);
    PostTo(gRilkDriverTask2Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0));
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
    ASSERT_TRUE(peer1->Take("connected"));
    ExpectMsg(*peer1, Hex(KOE_Encode(KOE_Subscribe{})));
    // The non-leading channel waits for the leading one's subscription.
    WaitForTask(TaskId(2));
    EXPECT_EQ(other.StateNumber(), M::STATE_CHECKING_ADDRESS);
    EXPECT_EQ(peer2->CountUnread("connected"), 0);

    peer1->Command("send " + AnswerHex(S::SubscribeOk));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_SUBSCRIBED));
    ASSERT_TRUE(peer2->Take("connected"));
    ExpectMsg(*peer2, Hex(KOE_Encode(KOE_Subscribe{})));
    // The second subscription asks the leading channel to configure.
    peer2->Command("send " + AnswerHex(S::SubscribeOk));
    ASSERT_TRUE(WaitForState(other, TaskId(2), M::STATE_SUBSCRIBED));
    ExpectMsg(*peer1, PadtHex(KOE_Sig::PadtConnect));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_PROG_CONNECTING));

    peer1->Command("padt " + PadtHex(S::ProgConnectOk));
    ExpectConfigurationStart(*peer1);
    peer1->Command("padt " + PadtHex(S::PgConfigurStartOk));
    EXPECT_EQ(AnswerRecords(*peer1), kLeadingRecords);
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_DOWNLOAD_WAITING));
    peer1->Command("padt " + PadtHex(S::PgStoreOk));
    // Stored: the configuration goes on to the partner's rilk (82020).
    ExpectMsg(*peer1, PadtHex(KOE_Sig::PadtTransmitRed));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_STORED));
    peer1->Command("padt " + PadtHex(S::PgTransmitToRedOk));
    // The partner's rilk is raised first: the partner marking, object 0.
    std::string line;
    ASSERT_TRUE(peer1->Take("msg " + ControlHex(PG_Control::kRaiseToLevel2, true).substr(0, 8), &line));
    const std::vector<uint8_t> raise = PipePeer::FromHex(line.substr(4));
    ASSERT_GE(raise.size(), 40u);
    EXPECT_EQ(raise[28], 0x02);
    EXPECT_EQ(raise[32], 0x00);
    EXPECT_EQ(line.substr(4 + 32), ControlHex(PG_Control::kRaiseToLevel2, true).substr(32));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_PARTNER_RAISED));
    DeviceEvents();

    // The partner reached level 2: its channel hears of it, then the
    // leading channel raises its own rilk (11007).
    peer1->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_LEVEL2_WAITING));
    ASSERT_TRUE(WaitForState(other, TaskId(2), M::STATE_CONNECTED));
    ExpectMsg(*peer1, ControlHex(PG_Control::kRaiseLeading, false));
    ASSERT_TRUE(peer2->Take("value 143101"));
    // Only the leading channel ends the programming connection.
    peer1->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_CONNECTED));
    ExpectMsg(*peer1, PadtHex(KOE_Sig::PadtDisconnect));
    ASSERT_TRUE(peer1->Take("value 143101"));
    EXPECT_EQ(peer2->CountUnread("msg " + PadtHex(KOE_Sig::PadtDisconnect).substr(0, 8)), 0);
    // The leading channel tells the device side after it has entered its
    // state: its report may still be on the way.
    std::vector<uint32_t> online;
    EXPECT_TRUE(WaitUntil([&] {
        for (uint32_t event : DeviceEvents())
            online.push_back(event);
        return online.size() >= 2;
    }, 5000));
    EXPECT_EQ(online, (std::vector<uint32_t>{S::Channel2Online, S::Channel1Online}));
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(iOwnLink->ConnectionState(), 3u);
    }

    // A partner that subscribes again while this one runs is relayed back.
    PostTo(gRilkDriverTask1Id, Event(S::OpenPipe));
    WaitForTask(TaskId(1));
    ASSERT_TRUE(WaitForState(other, TaskId(2), M::STATE_CONNECTED));
    leading.Stop();
    other.Stop();
}

// The leading channel's rilk started anew while its partner runs at level 2:
// it joins the running partner as the other channel does. A download would
// end in a transmit the running partner refuses, and with it a reconnect of
// both channels.
TEST_F(ChannelMachine, aLeadingChannelStartedAgainBesideARunningPartnerJoinsItWithoutADownload)
{
    auto peer = ServePipes(1);
    M leading;
    M other;
    ParkOnExit park;
    Bind(leading, 1, gRilkDriverTask2Id);
    Bind(other, 2, gRilkDriverTask1Id);
    other.SetStateNumber(M::STATE_CONNECTED);
    {
        KOC_DataTreeGuard guard;
        iOwnLink->SetConnectionState(true, 2);
    }
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
    ASSERT_TRUE(peer->Take("connected"));
    ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));
    peer->Command("send " + AnswerHex(S::SubscribeOk));
    // The partner relays the request back: raised as the other channel is
    // (11003), and no programming connection is opened or closed.
    ExpectMsg(*peer, ControlHex(PG_Control::kRaiseToLevel2, false));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_SUBSCRIBED));
    peer->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_CONNECTED));
    ASSERT_TRUE(peer->Take("value 143101"));
    EXPECT_EQ(peer->CountUnread("msg " + PadtHex(KOE_Sig::PadtConnect).substr(0, 8)), 0);
    EXPECT_EQ(peer->CountUnread("msg " + PadtHex(KOE_Sig::PadtDisconnect).substr(0, 8)), 0);
    EXPECT_EQ(other.StateNumber(), M::STATE_CONNECTED);
    // The bit is set after the updating restarts.
    EXPECT_TRUE(WaitUntil([&] {
        KOC_DataTreeGuard guard;
        return iOwnLink->ConnectionState() == 3u;
    }, 5000));
    leading.Stop();
    other.Stop();
}

TEST_F(ChannelMachine, aFailureIsLoggedWithItsNamesClosesAndReconnects)
{
    RilkSettings settings(iPipes.path, "no_such_rilk");
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    ASSERT_TRUE(peer->Take("connected"));
    peer->Command("send " + AnswerHex(S::SubscribeOk));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));

    peer->Command("padt " + PadtHex(S::PgOpenNok));
    ASSERT_TRUE(WaitForLines("Rilk failed. Event: 82002, Channel: 1, Text: PG_OpenNok"));
    // The next attempt may already have failed in turn on a loaded machine:
    // what counts is the line that names the last record of this failure.
    ASSERT_TRUE(WaitForLines("Last config event: 0, text: MCM_SetMemSize"));
    EXPECT_EQ(LineAfter("Rilk failed. Event: 82002, Channel: 1, Text: PG_OpenNok"),
              "Last config event: 0, text: MCM_SetMemSize");
    ASSERT_TRUE(peer->Take("value 143101"));
    ExpectMsg(*peer, ControlHex(PG_Control::kClose, false));
    ASSERT_TRUE(peer->Take("value 143016"));
    ASSERT_TRUE(peer->Take("disconnected"));
    // It keeps trying: the peer serves no second client, the program is
    // missing, and every failure brings the next attempt after the pause.
    ASSERT_TRUE(WaitForLines("Create RILK: ", 2));
    EXPECT_EQ(DetailOf("CreateProcess failed with:"), "2");
    EXPECT_GE(CountLines("Rilk failed. Event: 142110, Channel: 1, Text: "), 1);
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
}

TEST_F(ChannelMachine, rilksSubscriptionAnswersAreCheckedAndANotReadyIsAskedAgainAfterAPause)
{
    struct Case
    {
        std::string answer;
        const char* logged;
        std::string detail;
    };
    // 142101 cut to 20 bytes, a denial, an answer "already connected". The
    // denial names both versions: rilk's in the line, vantor's own after it.
    std::string shortOk = AnswerHex(S::SubscribeOk);
    shortOk = shortOk.substr(0, 24) + "14000000" + shortOk.substr(32, 8);
    const Case cases[] = {
        {shortOk, "Report from RILK too short, dropped. Event: 142101, length: 20", ""},
        {AnswerHex(S::SubscribeNok, 3, 56, 4), "Subscribe denied from RILK with Version 3.56.4.",
         "vantor has version " + std::to_string(KOE_ProtocolWords::INTERFACE_VERSION) + ".56.4"},
        {Hex(KOE_NewMsg(16, S::AlreadyConnected)), "Rilk failed. Event: 142105, Channel: 1, Text: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        iLog.Clear();
        auto peer = ServePipes(1);
        M channel;
        ParkOnExit park;
        M::Periods periods = ShortPeriods();
        periods.reconnect = 600000;
        Bind(channel, 1, gUnboundRilkTaskId, periods);
        PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
        ASSERT_TRUE(peer->Take("connected"));
        ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));
        peer->Command("send " + c.answer);
        ASSERT_TRUE(peer->Take("disconnected"));
        ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_FAILED));
        EXPECT_EQ(CountLines(c.logged), 1);
        EXPECT_EQ(DetailOf(c.logged), c.detail);
        channel.Stop();
        ParkChannelTasks();
    }

    // Not ready: asked again once after the pause, not at once.
    iLog.Clear();
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    const std::string subscribe = Hex(KOE_Encode(KOE_Subscribe{}));
    ExpectMsg(*peer, subscribe);
    const auto asked = std::chrono::steady_clock::now();
    peer->Command("send " + Hex(KOE_NewMsg(16, S::SubscribeNotReady)));
    ExpectMsg(*peer, subscribe);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(40));
    peer->Command("send " + AnswerHex(S::SubscribeOk));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));
    EXPECT_EQ(peer->CountUnread("msg " + subscribe.substr(0, 8)), 0);
    EXPECT_EQ(CountLines("Trying to subscribe for process RILK.EXE."), 2);
    channel.Stop();
}

// A step of the way online that overruns its bound is logged with the
// channel, the step and the bound. Without its partner online the channel
// asks the manager to start the pair over, with its first and longest
// pause (the manager keeps the pair's); with the partner online it starts
// over alone, after a pause of its own.
TEST_F(ChannelMachine, aStepThatOverrunsItsBoundIsLoggedAndStartsOverAfterAGrowingPause)
{
    KOD_RilkManager manager; // active: a channel may ask it to start the pair over
    ASSERT_TRUE(manager.Initialize(&gConfigManagerTask));
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    M::Periods periods = ShortPeriods();
    periods.stepBound = 300;
    periods.reconnect = 200;
    Bind(channel, 1, gUnboundRilkTaskId, periods);
    DeviceEvents();
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
    ASSERT_TRUE(peer->Take("connected"));
    ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));

    // rilk never answers the subscription; the partner is not online.
    ASSERT_TRUE(WaitForLines("Channel 1: step 'subscribe' did not end within 0.3 s; both channels start over."))
        << LineAfter("Trying to subscribe for process RILK.EXE.");
    ASSERT_TRUE(peer->Take("disconnected"));
    WaitForTask(TaskId(1));
    WaitForTask(gDeviceTaskId);
    const std::vector<Bytes> asked = iDeviceSide.Take();
    ASSERT_FALSE(asked.empty());
    KOD_StartOver request;
    ASSERT_EQ(KOD_DecodeMsg(*reinterpret_cast<const OseBaseMessage*>(asked.back().data()), request), KOE_Decode::Ok);
    EXPECT_EQ(request, (KOD_StartOver{200, 30000, 1}));
    EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);

    // Again, now with the partner online: this channel starts over alone,
    // after its own first pause.
    {
        KOC_DataTreeGuard guard;
        iOwnLink->SetConnectionState(true, 2);
    }
    peer = ServePipes(1);
    PostTo(gRilkDriverTask1Id, Event(S::OpenPipe));
    ASSERT_TRUE(peer->Take("connected"));
    ASSERT_TRUE(WaitForLines("Channel 1: step 'subscribe' did not end within 0.3 s; starting over in 0.2 s."));
    ASSERT_TRUE(peer->Take("disconnected"));
    WaitForTask(TaskId(1));
    EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);
    channel.Stop(); // no reconnect: the pipes are gone
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(DeviceEvents(), std::vector<uint32_t>{S::Channel1Stopped});
    ParkChannelTasks();
    manager.Stop();
}

// The lines of step overruns the log holds, in order.
std::vector<std::string> OverrunLines(const KO_LogMemorySink& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
        if (line.text.find(" did not end within ") != std::string::npos)
            lines.push_back(line.text);
    }
    return lines;
}

// A leading and a non-leading channel, each with its own scripted rilk,
// up to where both have subscribed and the leading one asks its rilk for
// the programming connection.
class HandOver : public ChannelMachine
{
protected:
    void SubscribeBoth(const M::Periods& periods)
    {
        Bind(iLeading, 1, gRilkDriverTask2Id, periods);
        Bind(iOther, 2, gRilkDriverTask1Id, periods);
        PostTo(gRilkDriverTask2Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0));
        PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
        ASSERT_TRUE(iPeer1->Take("connected"));
        ExpectMsg(*iPeer1, Hex(KOE_Encode(KOE_Subscribe{})));
        iPeer1->Command("send " + AnswerHex(S::SubscribeOk));
        ASSERT_TRUE(iPeer2->Take("connected"));
        ExpectMsg(*iPeer2, Hex(KOE_Encode(KOE_Subscribe{})));
        iPeer2->Command("send " + AnswerHex(S::SubscribeOk));
        ASSERT_TRUE(WaitForState(iOther, TaskId(2), M::STATE_SUBSCRIBED));
        ExpectMsg(*iPeer1, PadtHex(KOE_Sig::PadtConnect));
    }
    // The download of the leading channel up to its rilk's transfer to the
    // partner's (82020), each record answered `pace` after it came.
    void Download(std::chrono::milliseconds pace)
    {
        iPeer1->Command("padt " + PadtHex(S::ProgConnectOk));
        ExpectConfigurationStart(*iPeer1);
        iPeer1->Command("padt " + PadtHex(S::PgConfigurStartOk));
        EXPECT_EQ(AnswerRecords(*iPeer1, pace), kLeadingRecords);
        std::this_thread::sleep_for(pace);
        iPeer1->Command("padt " + PadtHex(S::PgStoreOk));
        ExpectMsg(*iPeer1, PadtHex(KOE_Sig::PadtTransmitRed));
    }

    // A restart finds no program to start.
    RilkSettings iSettings{iPipes.path, "no_such_rilk"};
    std::unique_ptr<PipePeerProcess> iPeer1 = ServePipes(1);
    std::unique_ptr<PipePeerProcess> iPeer2 = ServePipes(2);
    M iLeading;
    M iOther;
    ParkOnExit iPark;
};

// The subscribed partner waits while the leading channel hands the
// configuration over: a download of many records and the transfer to the
// partner's rilk take far longer together than one step's bound, each of
// the leading channel's states staying within its own. The partner comes
// online with it rather than starting the pair over.
TEST_F(HandOver, theSubscribedPartnerWaitsForADownloadAndTransferLongerThanOneStepsBound)
{
    using std::chrono::milliseconds;
    M::Periods periods = ShortPeriods();
    periods.stepBound = 500;
    periods.longStepBound = 5000;
    SubscribeBoth(periods);
    const auto subscribed = std::chrono::steady_clock::now();
    // Eleven records, each answered within the bound: 1.6 s in all.
    Download(milliseconds(150));
    ASSERT_TRUE(WaitForState(iLeading, TaskId(1), M::STATE_STORED));
    // The transfer to the partner's rilk and the raise of its level 2, each
    // past the short bound.
    std::this_thread::sleep_for(milliseconds(1000));
    iPeer1->Command("padt " + PadtHex(S::PgTransmitToRedOk));
    ASSERT_TRUE(iPeer1->Take("msg " + ControlHex(PG_Control::kRaiseToLevel2, true).substr(0, 8)));
    ASSERT_TRUE(WaitForState(iLeading, TaskId(1), M::STATE_PARTNER_RAISED));
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(iOther.StateNumber(), M::STATE_SUBSCRIBED);
    iPeer1->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(iOther, TaskId(2), M::STATE_CONNECTED));
    ASSERT_TRUE(iPeer2->Take("value 143101"));
    EXPECT_GT(std::chrono::steady_clock::now() - subscribed, milliseconds(3 * periods.stepBound));
    iPeer1->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(iLeading, TaskId(1), M::STATE_CONNECTED));
    EXPECT_EQ(OverrunLines(iLog), std::vector<std::string>{});
    EXPECT_EQ(iPeer2->CountUnread("disconnected"), 0);
    iLeading.Stop();
    iOther.Stop();
}

// The wait stays bounded: once the leading channel's transfer overruns its
// own bound and that channel leaves its way online, the partner's next
// bound passes too, although the leading channel tries again.
TEST_F(HandOver, theSubscribedPartnersWaitEndsWhenTheLeadingChannelOverrunsItsTransfer)
{
    M::Periods periods = ShortPeriods();
    periods.stepBound = 500;
    periods.longStepBound = 1500;
    periods.reconnect = 200;
    SubscribeBoth(periods);
    Download(std::chrono::milliseconds(0));
    // The leading channel's rilk never reports the transfer.
    const std::string transferOverrun =
        "Channel 1: step 'transfer to the redundant rilk' did not end within 1.5 s; starting over in 0.2 s.";
    ASSERT_TRUE(WaitForLines(transferOverrun));
    ASSERT_TRUE(WaitForLines("Channel 2: step 'subscribe' did not end within 0.5 s; starting over in 0.2 s."));
    // The partner waited through the transfer: its bound passed after.
    EXPECT_EQ(OverrunLines(iLog).front(), transferOverrun);
    ASSERT_TRUE(iPeer2->Take("disconnected"));
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    PostTo(gRilkDriverTask2Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(iLeading, TaskId(1), M::STATE_IDLE));
    ASSERT_TRUE(WaitForState(iOther, TaskId(2), M::STATE_IDLE));
}

// A subscribed channel whose call reached a partner that is not on its way
// online (here idle) waits for one bound only.
TEST_F(HandOver, aSubscribedChannelWhosePartnerIsIdleOverrunsItsBound)
{
    M::Periods periods = ShortPeriods();
    periods.stepBound = 500;
    periods.reconnect = 200;
    Bind(iLeading, 1, gRilkDriverTask2Id, periods);
    Bind(iOther, 2, gRilkDriverTask1Id, periods);
    PostTo(gRilkDriverTask2Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0));
    // The leading channel's call, though that channel is idle.
    PostTo(gRilkDriverTask2Id, Event(S::OpenPipe));
    ASSERT_TRUE(iPeer2->Take("connected"));
    ExpectMsg(*iPeer2, Hex(KOE_Encode(KOE_Subscribe{})));
    iPeer2->Command("send " + AnswerHex(S::SubscribeOk));
    ASSERT_TRUE(WaitForLines("Channel 2: step 'subscribe' did not end within 0.5 s; starting over in 0.2 s."));
    EXPECT_EQ(iLeading.StateNumber(), M::STATE_IDLE);
    ASSERT_TRUE(iPeer2->Take("disconnected"));
    PostTo(gRilkDriverTask2Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(iOther, TaskId(2), M::STATE_IDLE));
}

TEST_F(ChannelMachine, anOnlineChangePausesBothChannelsSendsItsPassAndResumesThePartner)
{
    auto peer = ServePipes(1);
    Recorder own;
    Recorder partner;
    M channel;
    ParkOnExit park;
    channel.SetBusNumber(1);
    channel.SetOwnTaskId(own.Id());
    channel.SetPartnerTaskId(partner.Id());
    auto feed = [&](OseBaseMessage* msg_p) {
        channel.PostMessage(&msg_p);
        EXPECT_EQ(msg_p, nullptr);
    };
    feed(Event(S::Attach));
    feed(TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
    feed(Event(S::OpenPipe));
    ASSERT_TRUE(peer->Take("connected"));
    // The opened pipe reports itself to the own task (142111).
    bool opened = false;
    ASSERT_TRUE(WaitUntil([&] {
        for (uint32_t signal : own.TakeSignals())
            opened = opened || signal == S::PipeOpened;
        return opened;
    }));
    channel.SetStateNumber(M::STATE_CONNECTED);

    // The configuration manager's call, from another thread than the
    // channel's: the pause is posted ahead of the start.
    EXPECT_EQ(channel.NewConfiguration(nullptr), 0);
    EXPECT_EQ(own.TakeSignals(), (std::vector<uint32_t>{S::PauseRuntime, S::StartOnlineConfig}));
    EXPECT_EQ(partner.TakeSignals(), std::vector<uint32_t>{S::PartnerPause});
    feed(Event(S::PauseRuntime));
    EXPECT_EQ(channel.StateNumber(), M::STATE_PAUSED);
    feed(Event(S::StartOnlineConfig));
    EXPECT_EQ(channel.StateNumber(), M::STATE_ONLINE_OPENING);
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtConnect));
    EXPECT_EQ(channel.ConfMsgCount(), 1u);
    feed(Event(S::ProgConnectOk));
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtOnlineStart));
    // Started: the queued end marker goes, and the machine waits for its answer.
    feed(Event(S::PgOnlineStartOk));
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtOnlineEnd));
    EXPECT_EQ(channel.StateNumber(), M::STATE_ONLINE_WAITING);
    EXPECT_EQ(channel.ConfMsgCount(), 0u);

    // Read responses meanwhile only count down; the last one releases the cycle.
    channel.SetReadCount(2);
    feed(Event(S::ReadResponse));
    EXPECT_EQ(channel.ReadCount(), 1u);
    feed(Event(S::ReadResponse));
    EXPECT_EQ(channel.ReadCount(), 0u);
    ASSERT_TRUE(peer->Take("value 143101"));
    feed(Event(S::ReadResponse));
    EXPECT_EQ(channel.ReadCount(), 0u);

    // Stored, nothing left: back to running, the partner resumes.
    feed(Event(S::PgStoreOk));
    EXPECT_EQ(channel.StateNumber(), M::STATE_CONNECTED);
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtDisconnect));
    ASSERT_TRUE(peer->Take("value 143101"));
    EXPECT_EQ(CountLines("Online Config Ok."), 1);
    EXPECT_EQ(CountLines("Read and Write updating started."), 1);
    EXPECT_EQ(partner.TakeSignals(), std::vector<uint32_t>{S::PartnerResume});

    // Stored with more to send: paused again for another pass.
    channel.QueueConfMsg(KOE_EncodePadtHead(KOE_Sig::PadtOnlineEnd));
    channel.SetStateNumber(M::STATE_ONLINE_WAITING);
    feed(Event(S::PgStoreOk));
    EXPECT_EQ(channel.StateNumber(), M::STATE_PAUSED);
    EXPECT_EQ(own.TakeSignals(), std::vector<uint32_t>{S::StartOnlineConfig});
    EXPECT_TRUE(partner.Take().empty());

    // The stop closes the pipe and leaves no timer running.
    channel.Stop();
    ASSERT_TRUE(peer->Take("disconnected"));
}

// The pair starts over through the manager, after the channel's first pause
// (the manager's side: KOD_RilkManagerTest); the channel's rilk is closed at
// once.
TEST_F(ChannelMachine, aFailedTransferToThePartnerAndAConfigTimeoutStartThePairOver)
{
    KOD_RilkManager manager;
    ASSERT_TRUE(manager.Initialize(&gConfigManagerTask));
    struct Case
    {
        uint16_t state;
        uint32_t event;
        uint16_t next;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {M::STATE_STORED, S::PgTransmitToRedNok, M::STATE_FAILED,
         {"Problematic: Could not transmit configuration to redundant RILK", "Performing reconnect.",
          "Rilk stopped: "}},
        {M::STATE_ONLINE_WAITING, S::ConfigTimerExpired, M::STATE_FAILED,
         {"RILK Config Timeout happened. Please adjust 'ConfigTimeout' in the registry and restart the "
          "application.",
          "Performing reconnect.", "Rilk stopped: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        iLog.Clear();
        DeviceEvents();
        M channel;
        ParkOnExit park;
        channel.SetBusNumber(2);
        channel.SetStateNumber(c.state);
        OseBaseMessage* msg_p = Event(c.event);
        channel.PostMessage(&msg_p);
        EXPECT_EQ(channel.StateNumber(), c.next);
        std::vector<std::string> texts;
        for (const auto& line : iLog.Lines())
            texts.push_back(line.text);
        EXPECT_EQ(texts, c.lines);
        WaitForTask(gDeviceTaskId);
        // The channel's rilk is closed at once; the manager suspends both.
        const std::vector<Bytes> asked = iDeviceSide.Take();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(reinterpret_cast<const OseBaseMessage*>(asked[0].data())->sig_no, S::Channel2Stopped);
        KOD_StartOver request;
        ASSERT_EQ(KOD_DecodeMsg(*reinterpret_cast<const OseBaseMessage*>(asked[1].data()), request), KOE_Decode::Ok);
        EXPECT_EQ(request.busNumber, 2);
        EXPECT_EQ(request.firstPauseMs, M::Periods{}.reconnect);
        EXPECT_EQ(request.longestPauseMs, M::Periods{}.longestPause);
    }
    // The channel tasks leave the manager's channels before they go.
    ParkChannelTasks();
    manager.Stop();
}

// The raise of the partner travels through the own rilk and the twin link
// to the other rilk, whose answer comes back the same way. An own rilk that
// knows no partner (the twin link started again, or it lost the partner
// before the answer came) answers 82015: that is a failure, logged (an
// answer without a name of its own), and the pair starts over instead of
// waiting out the step's bound.
TEST_F(ChannelMachine, aPartnerRaiseThatFindsNoPartnerFailsAndStartsThePairOver)
{
    KOD_RilkManager manager;
    ASSERT_TRUE(manager.Initialize(&gConfigManagerTask));
    iLog.Clear();
    DeviceEvents();
    {
        M channel;
        ParkOnExit park;
        channel.SetBusNumber(1);
        channel.SetStateNumber(M::STATE_PARTNER_RAISED);
        OseBaseMessage* msg_p = Event(S::PgNoPartner);
        channel.PostMessage(&msg_p);
        EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);
        EXPECT_TRUE(WaitForLines("Rilk failed. Event: 82015, Channel: 1, Text: "));
        WaitForTask(gDeviceTaskId);
        bool startedOver = false;
        for (const Bytes& asked : iDeviceSide.Take()) {
            KOD_StartOver request;
            if (KOD_DecodeMsg(*reinterpret_cast<const OseBaseMessage*>(asked.data()), request) == KOE_Decode::Ok)
                startedOver = request.busNumber == 1;
        }
        EXPECT_TRUE(startedOver);
    }
    ParkChannelTasks();
    manager.Stop();
}

// ---- Timer expiries on the driven clock ----

// A channel whose messages for its own task are kept by a recorder and
// handed on by the test, each through the channel task's routing, so that
// the test decides which of them came first; its timers run on the clock
// the test drives.
class DrivenChannel : public ChannelMachine
{
protected:
    void SetUp() override
    {
        ChannelMachine::SetUp();
        TaskTestClock::Install();
    }
    void TearDown() override
    {
        Channel().Stop();
        TaskTestClock::Remove();
        ChannelMachine::TearDown();
    }
    // Binds the channel to the test's channel task, with the recorders as
    // its own and its partner's task, and attaches it.
    void Attach(uint8_t bus)
    {
        Channel().SetBusNumber(bus);
        Channel().SetPeriods(ShortPeriods());
        iTask.SetRilkDriver(&Channel());
        Channel().SetOwnTaskId(iOwn.Id());
        Channel().SetPartnerTaskId(iPartner.Id());
        ASSERT_TRUE(Channel().Initialize(&gConfigManagerTask));
        ASSERT_TRUE(RouteUntil(M::STATE_IDLE));
    }
    void Route(OseBaseMessage* msg_p)
    {
        iTask.Route(&msg_p);
        EXPECT_EQ(msg_p, nullptr);
    }
    // Routes what the own task got so far, in order.
    void RouteQueued()
    {
        for (const Bytes& block : iOwn.Take()) {
            OseBaseMessage* msg_p = Sys::AllocMsgForFill(static_cast<uint32_t>(block.size()));
            std::memcpy(msg_p, block.data(), block.size());
            Route(msg_p);
        }
    }
    // Routes what the own task gets until the channel is in `state`.
    bool RouteUntil(uint16_t state)
    {
        return WaitUntil([&] {
            RouteQueued();
            return Channel().StateNumber() == state;
        });
    }
    // Opens the pipe to `peer` (the own call, or the partner's) and
    // subscribes.
    void Subscribe(PipePeerProcess& peer)
    {
        Route(Event(S::OpenPipe));
        ASSERT_TRUE(peer.Take("connected"));
        ASSERT_TRUE(RouteUntil(M::STATE_SUBSCRIBING));
        ExpectMsg(peer, Hex(KOE_Encode(KOE_Subscribe{})));
        peer.Command("send " + AnswerHex(S::SubscribeOk));
        ASSERT_TRUE(RouteUntil(M::STATE_SUBSCRIBED));
    }

    // A single channel (no partner) asked to connect: it opens the pipe to
    // `peer`, subscribes and opens the programming connection (82000).
    void ConnectSingle(PipePeerProcess& peer)
    {
        Route(TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
        ASSERT_TRUE(RouteUntil(M::STATE_OPENING_PIPE));
        ASSERT_TRUE(peer.Take("connected"));
        ASSERT_TRUE(RouteUntil(M::STATE_SUBSCRIBING));
        ExpectMsg(peer, Hex(KOE_Encode(KOE_Subscribe{})));
        peer.Command("send " + AnswerHex(S::SubscribeOk));
        ASSERT_TRUE(RouteUntil(M::STATE_PROG_CONNECTING));
        ExpectMsg(peer, PadtHex(KOE_Sig::PadtConnect));
    }

    M& Channel() { return *iChannel_p; }
    // A channel of its own for the next case; the last one stopped.
    void Renew()
    {
        Channel().Stop();
        iOwn.Take();
        iChannel_p = std::make_unique<M>();
    }

    Recorder iOwn;
    Recorder iPartner;
    KOD_RilkTask iTask{1};
    std::unique_ptr<M> iChannel_p = std::make_unique<M>();
};

// The answer to a record arrives just as the bound of that record passes:
// the answer is taken first, the next record goes out and the bound is
// armed for it. The expiry queued meanwhile belongs to a run that has
// ended, so the next record has its whole time, and the channel does not
// start over; only the next record's own expiry ends the wait. The bound is
// the step's in the download and the configuration timer's in an online
// change.
TEST_F(DrivenChannel, anAnswerTakenWhileThePreviousRecordsExpiryIsQueuedKeepsTheRecordsGoing)
{
    // The peer here sends no keep-alive while the clock runs a whole step
    // bound on: a data time-out of an hour keeps the watch on rilk's
    // silence out of this case.
    RilkSettings settings(iPipes.path, "no_such_rilk");
    WB_RegistryWrapper registry;
    ASSERT_TRUE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey("Rilk"), "DdTimeout",
                                    3600 * 1000));
    KOA_RegistryInterface::Instance().Load();
    // The settings outlive the store they came from: the default again for
    // the cases after this one in the same process.
    struct DefaultAgain
    {
        const TOM_String key = KOA_RegistryInterface::SettingsKey("Rilk");
        ~DefaultAgain()
        {
            WB_RegistryWrapper().WriteDword(WB_HKEY_LOCAL_MACHINE, key, "DdTimeout",
                                            KOA_RegistryInterface::kDefaultDdTimeout);
            KOA_RegistryInterface::Instance().Load();
        }
    } defaultAgain;
    const uint32_t configTimeout = KOA_RegistryInterface::Instance().ConfigTimeout();
    struct Case
    {
        bool online;
        uint16_t waiting;
        uint32_t bound;
        std::string endLine;
    };
    const Case cases[] = {
        {false, M::STATE_DOWNLOAD_WAITING, ShortPeriods().stepBound,
         "Channel 1: step 'download' did not end within 30 s; starting over in 0.0 s."},
        {true, M::STATE_ONLINE_WAITING, configTimeout,
         "RILK Config Timeout happened. Please adjust 'ConfigTimeout' in the registry and restart the "
         "application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.online ? "online change" : "download");
        auto peer = ServePipes(1);
        Attach(1);
        ASSERT_NO_FATAL_FAILURE(ConnectSingle(*peer));
        if (c.online) {
            // Online, a change with one record (and its end marker) to send.
            Channel().SetStateNumber(M::STATE_PAUSED);
            Channel().QueueConfMsg(KOE_EncodePadtHead(KOE_Sig::PadtConfigEnd));
            Route(Event(S::StartOnlineConfig));
            ExpectMsg(*peer, PadtHex(KOE_Sig::PadtConnect));
            Route(Event(S::ProgConnectOk));
            ExpectMsg(*peer, PadtHex(KOE_Sig::PadtOnlineStart));
            Route(Event(S::PgOnlineStartOk));
        } else {
            Route(Event(S::ProgConnectOk));
            ExpectConfigurationStart(*peer);
            Route(Event(S::PgConfigurStartOk));
        }
        ASSERT_EQ(Channel().StateNumber(), c.waiting);
        std::string first;
        ASSERT_TRUE(peer->Take("msg ", &first));

        TaskTestClock::Advance(c.bound); // the first record's expiry waits in the queue
        Route(Event(S::PgConfOk));       // the answer is taken before it
        std::string second;
        ASSERT_TRUE(peer->Take("msg ", &second));
        EXPECT_NE(second, first);
        RouteQueued();
        EXPECT_EQ(Channel().StateNumber(), c.waiting);
        EXPECT_EQ(CountLines(c.endLine), 0);

        // The second record's own time passes: that ends the wait.
        TaskTestClock::Advance(c.bound);
        RouteQueued();
        EXPECT_EQ(Channel().StateNumber(), M::STATE_FAILED);
        EXPECT_EQ(CountLines(c.endLine), 1);
        Renew();
    }
}

// rilk refuses a part of the configuration: the channel stops. The end of
// the link to the rilk it told to close may be heard before the suspension
// reaches the channel; that loss starts nothing over.
TEST_F(DrivenChannel, aLinkLostAfterARefusedPartOfTheConfigurationStartsNothingOver)
{
    RilkSettings settings(iPipes.path, "no_such_rilk");
    auto peer = ServePipes(1);
    Attach(1);
    ASSERT_NO_FATAL_FAILURE(ConnectSingle(*peer));
    Route(Event(S::ProgConnectOk));
    ExpectConfigurationStart(*peer);
    Route(Event(S::PgConfigurStartOk));
    // Each record taken up to the station's own identity, which is refused.
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        std::string line;
        ASSERT_TRUE(peer->Take("msg ", &line));
        const std::vector<uint8_t> bytes = PipePeer::FromHex(line.substr(4));
        KOE_PadtHead head;
        ASSERT_EQ(KOE_DecodePadtHead(bytes.data(), bytes.size(), head), KOE_Decode::Ok);
        refused = head.signal == KOE_Sig::PadtConfRecord && head.recordId == KOE_Sig::KkcCtrlIdent;
        Route(Event(refused ? S::PgConfNok : S::PgConfOk));
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(CountLines("Channel 1: rilk refused station 'Own' (node id 110), record KKC_CtrlIdent: the "
                         "configuration cannot run as it is; the channels stop and start over only on the next "
                         "run command."),
              1);
    // The link's end comes before the suspension the channel asked for.
    Route(Event(S::ConnectionLost));
    RouteQueued();
    EXPECT_EQ(Channel().StateNumber(), M::STATE_IDLE);
    int lost = 0;
    for (const auto& line : iLog.Lines())
        lost += line.text.find("lost") != std::string::npos || line.text.find("asks both channels") != std::string::npos;
    EXPECT_EQ(lost, 0);
    TaskTestClock::Advance(2 * M::Periods{}.longestPause);
    RouteQueued();
    EXPECT_EQ(Channel().StateNumber(), M::STATE_IDLE);
    EXPECT_EQ(CountLines("Create RILK: "), 0);
}

// A channel whose partner is online starts over alone after losing its
// rilk, and its reconnect timer runs; within the pause the pair starts
// over (the manager suspends both channels and runs them again), and the
// channel subscribes anew on its partner's call. The reconnect timer's
// expiry, when it comes now, is no call of the partner's: the subscribed
// channel does not answer it as one (142194).
TEST_F(DrivenChannel, aChannelSuspendedWithItsReconnectPendingDoesNotTakeTheStaleExpiryAsItsPartnersCall)
{
    auto peer = ServePipes(2);
    Attach(2);
    Route(TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0)); // waits for its partner's call
    Subscribe(*peer);
    EXPECT_EQ(iPartner.TakeSignals(), std::vector<uint32_t>{S::PartnerInitConf});
    {
        KOC_DataTreeGuard guard;
        iOwnLink->SetConnectionState(true, 1);
    }
    Route(Event(S::ConnectionLost));
    ASSERT_EQ(Channel().StateNumber(), M::STATE_FAILED);
    ASSERT_TRUE(peer->Take("disconnected"));

    // The pair starts over before the channel's own pause has passed.
    Route(Event(S::Suspend));
    Route(TryConnect(kOwnLink, Loopback(1), Loopback(2), 2, 0, 0));
    peer = ServePipes(2);
    Subscribe(*peer);
    EXPECT_EQ(iPartner.TakeSignals(), std::vector<uint32_t>{S::PartnerInitConf});

    TaskTestClock::Advance(ShortPeriods().reconnect);
    RouteQueued();
    EXPECT_EQ(Channel().StateNumber(), M::STATE_SUBSCRIBED);
    EXPECT_EQ(iPartner.TakeSignals(), std::vector<uint32_t>{});
}

// ---- Started programs ----

std::string FakeRilkFolder()
{
    return std::filesystem::path(KOVA_FAKE_RILK_PATH).parent_path().string();
}

// The "start" lines of fake_rilk.log: pid and arguments.
std::vector<std::vector<std::string>> Starts(const std::string& folder)
{
    std::vector<std::vector<std::string>> starts;
    std::ifstream log(folder + "/fake_rilk.log");
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word)
            fields.push_back(word);
        if (!fields.empty() && fields[0] == "start")
            starts.push_back(fields);
    }
    return starts;
}


// A process that is gone from the process table: ended and reaped.
bool Reaped(const std::string& pid)
{
    return !std::filesystem::exists("/proc/" + pid);
}

TEST_F(ChannelMachine, withoutPipesTheChannelStartsRilkAndAfterEachLossANewOneWithNoZombieLeft)
{
    RilkSettings settings(FakeRilkFolder(), "fake_rilk");
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(7), Loopback(8), 1, 1, 1));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));
    EXPECT_EQ(DetailOf("Create RILK: "), std::string(KOVA_FAKE_RILK_PATH) + " 127.0.43.7 127.0.43.8 1");
    ASSERT_EQ(Starts(iPipes.path).size(), 1u);
    const std::vector<std::string> first = Starts(iPipes.path)[0];
    EXPECT_EQ(first, (std::vector<std::string>{"start", first[1], "127.0.43.7", "127.0.43.8", "1"}));
    EXPECT_EQ(DetailOf("Process ID:"), first[1]);
    EXPECT_EQ(CountLines(kRilkVersion), 1);

    for (int cycle = 1; cycle <= 5; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::string pid = Starts(iPipes.path).back()[1];
        DeviceEvents();
        kill(std::stoi(pid), SIGKILL);
        ASSERT_TRUE(WaitForLines("Connection to RILK.EXE lost.", cycle));
        ASSERT_TRUE(WaitUntil([&] { return Starts(iPipes.path).size() == static_cast<size_t>(cycle + 1); }));
        ASSERT_TRUE(WaitForLines(kRilkVersion, cycle + 1));
        ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));
        EXPECT_TRUE(WaitUntil([&] { return Reaped(pid); })) << "pid " << pid;
        WaitForTask(gDeviceTaskId);
        const std::vector<uint32_t> events = DeviceEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0], S::Channel1Stopped);
    }
    // Closed for good: the started rilk ends with its pipe, and is reaped.
    const std::string last = Starts(iPipes.path).back()[1];
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    EXPECT_TRUE(WaitUntil([&] { return Reaped(last); }));
    EXPECT_EQ(Starts(iPipes.path).size(), 6u);
}

// A program that ends before it made its pipes fails the start as soon as
// the channel sees it gone, not on the step bound.
TEST_F(ChannelMachine, aProgramThatEndsWithoutPipesOrIsMissingFailsTheStartAndIsTriedAgain)
{
    struct Case
    {
        const char* program;
        bool ends;
        const char* logged;
    };
    const Case cases[] = {
        {"fake_rilk", true, "RILK ended before its pipes opened."},
        {"no_such_rilk", false, "CreateProcess failed with:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        iLog.Clear();
        PipeFolder pipes;
        if (c.ends)
            std::ofstream(pipes.path + "/fake_rilk.mode") << "end\n";
        RilkSettings settings(FakeRilkFolder(), c.program);
        M channel;
        ParkOnExit park;
        M::Periods periods = ShortPeriods();
        periods.stepBound = 600000;
        Bind(channel, 1, gUnboundRilkTaskId, periods);
        PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
        ASSERT_TRUE(WaitForLines(c.logged, 2));
        EXPECT_GE(CountLines("Rilk failed. Event: 142110, Channel: 1, Text: "), 1);
        EXPECT_GE(CountLines("Create RILK: "), 2);
        PostTo(gRilkDriverTask1Id, Event(S::Suspend));
        ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
        channel.Stop();
        ParkChannelTasks();
        // Each attempt started the program anew (a start under load may
        // write its line late).
        if (c.ends) {
            EXPECT_TRUE(WaitUntil([&] { return Starts(pipes.path).size() >= 2u; }));
        }
    }
}

// The start of rilk on the driven clock.
class StartedRilk : public ChannelMachine
{
protected:
    void SetUp() override
    {
        ChannelMachine::SetUp();
        TaskTestClock::Install();
    }
    void TearDown() override
    {
        TaskTestClock::Remove();
        ChannelMachine::TearDown();
    }
    static void Pass(uint64_t ms)
    {
        TaskTestClock::Advance(ms);
        WaitForTask(TaskId(1));
    }
};

// The channel subscribes to the rilk it started as soon as that rilk's
// pipes take the client: tried right after the start and again each
// repeat period, they open within a period or two of being there (a pipe
// is made a moment before it listens), with no pause after the start.
TEST_F(StartedRilk, isSubscribedToAsSoonAsItsPipesOpen)
{
    RilkSettings settings(FakeRilkFolder(), "fake_rilk");
    M channel;
    ParkOnExit park;
    const M::Periods periods;
    Bind(channel, 1, gUnboundRilkTaskId, periods);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    const int64_t passed = PassUntilOpened(channel, periods.subscribeRepeat);
    ASSERT_GE(passed, 0) << "the pipes never opened";
    EXPECT_LE(passed, 2 * int64_t{periods.subscribeRepeat});
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_PROG_CONNECTING));
    EXPECT_EQ(CountLines("Trying to subscribe for process RILK.EXE."), 1);
    EXPECT_EQ(CountLines(kRilkVersion), 1);
    EXPECT_EQ(Starts(iPipes.path).size(), 1u);
}

// A started rilk whose pipes never come is tried until the bound of the
// start passes, which the log says; the channel then starts over and starts
// rilk anew after its pause.
TEST_F(StartedRilk, whosePipesNeverComeEndsOnTheStepBoundAndIsStartedAnew)
{
    std::ofstream(iPipes.path + "/fake_rilk.mode") << "silent\n";
    RilkSettings settings(FakeRilkFolder(), "fake_rilk");
    M channel;
    ParkOnExit park;
    M::Periods periods;
    periods.stepBound = 2000;
    Bind(channel, 1, gUnboundRilkTaskId, periods);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_STARTING_RILK));
    ASSERT_TRUE(WaitUntil([&] { return Starts(iPipes.path).size() == 1; }));

    const std::string overrun = "Channel 1: step 'start rilk' did not end within 2 s; starting over in 0.5 s.";
    for (uint32_t at = periods.subscribeRepeat; at < periods.stepBound; at += periods.subscribeRepeat)
        Pass(periods.subscribeRepeat);
    Pass(periods.subscribeRepeat - 1);
    EXPECT_EQ(channel.StateNumber(), M::STATE_STARTING_RILK);
    EXPECT_EQ(CountLines(overrun), 0);
    Pass(1);
    EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);
    EXPECT_EQ(CountLines(overrun), 1);
    EXPECT_EQ(CountLines("Rilk failed. Event: 142110, Channel: 1, Text: "), 0);

    Pass(periods.reconnect);
    EXPECT_TRUE(WaitUntil([&] { return Starts(iPipes.path).size() == 2; }));
    EXPECT_TRUE(WaitForState(channel, TaskId(1), M::STATE_STARTING_RILK));
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
}

} // namespace

// ---- The download against a scripted rilk ----

// The leading single channel on task 1, subscribed and asked to configure:
// it has sent 82000 and waits in state 14.
std::unique_ptr<PipePeerProcess> StartDownload(std::unique_ptr<PipePeerProcess> peer)
{
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 1, 1));
    EXPECT_TRUE(peer->Take("connected"));
    ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));
    peer->Command("send " + AnswerHex(S::SubscribeOk));
    ExpectMsg(*peer, PadtHex(KOE_Sig::PadtConnect));
    return peer;
}

// rilk answers the opening (82000) and the configuration start (82003):
// the first record of the download is on its way.
void OpenConfiguration(PipePeerProcess& peer)
{
    peer.Command("padt " + PadtHex(S::ProgConnectOk));
    ExpectConfigurationStart(peer);
    peer.Command("padt " + PadtHex(S::PgConfigurStartOk));
}

TEST_F(ChannelMachine, oneRecordIsInFlightAndAnErrorAnswerNamesItselfAndTheLastRecord)
{
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    peer = StartDownload(std::move(peer));
    OpenConfiguration(*peer);
    // The first record, and nothing behind it until its answer.
    std::string line;
    ASSERT_TRUE(peer->Take("msg ", &line));
    EXPECT_EQ(line.substr(4, 8), "19410100");
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_DOWNLOAD_WAITING));
    EXPECT_EQ(peer->CountUnread("msg "), 0);
    EXPECT_EQ(channel.ConfMsgCount(), kLeadingRecords.size() - 1);
    peer->Command("padt " + PadtHex(S::PgConfOk));
    ASSERT_TRUE(peer->Take("msg ", &line));
    EXPECT_EQ(line.substr(4, 8), "18410100"); // the base configuration
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_DOWNLOAD_WAITING));
    EXPECT_EQ(peer->CountUnread("msg "), 0);
    peer->Command("padt " + PadtHex(S::PgConfOk));
    ASSERT_TRUE(peer->Take("msg ", &line)); // DD_SetMemSize, a memory-size message
    peer->Command("padt " + PadtHex(S::PgConfOk));
    ASSERT_TRUE(peer->Take("msg ", &line)); // DD_SetTimeout

    // rilk refuses it.
    peer->Command("padt " + PadtHex(S::PgConfNok));
    ASSERT_TRUE(WaitForLines("Rilk failed. Event: 82010, Channel: 1, Text: PG_ConfNok"));
    // The line that names the last record follows the failure's own.
    EXPECT_TRUE(WaitForLines("Last config event: 41003, text: DD_SetTimeout"));
    EXPECT_EQ(CountLines("Last config event: 41003, text: DD_SetTimeout"), 1);
    ASSERT_TRUE(peer->Take("disconnected"));
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
}

// Answers each record of a download with 82009 up to the record `refused`
// (its `skip` + 1-th), which it answers 82010; false when that never came.
bool RefuseRecord(PipePeerProcess& peer, uint32_t refused, int skip)
{
    for (int i = 0; i < 100; ++i) {
        std::string line;
        if (!peer.Take("msg ", &line))
            return false;
        const std::vector<uint8_t> bytes = PipePeer::FromHex(line.substr(4));
        KOE_PadtHead head;
        if (KOE_DecodePadtHead(bytes.data(), bytes.size(), head) != KOE_Decode::Ok)
            return false;
        const bool record = head.signal == KOE_Sig::PadtConfRecord || head.signal == KOE_Sig::PadtSetMemSize;
        if ((record ? head.recordId : head.signal) == refused && skip-- == 0) {
            peer.Command("padt " + PadtHex(S::PgConfNok));
            return true;
        }
        peer.Command("padt " + PadtHex(S::PgConfOk));
    }
    return false;
}

// rilk refuses a record of the download. One that carries a part of the
// configuration would be refused at every new start: the line names the
// part and its station and says that the channels stop, and the channel
// stays idle however long it waits. A refusal of another request starts
// over as before. Time is the test's clock.
TEST_F(ChannelMachine, aRefusedPartOfTheConfigurationIsNamedAndStopsTheChannelAnyOtherRefusalStartsOver)
{
    RilkSettings settings(iPipes.path, "no_such_rilk");
    {
        // A read pool of the other station, and with it its read order.
        KOC_DataTreeGuard guard;
        auto* pool = AddNode<DTS_EnPool>(iOtherLink, 31, "In");
        AddEnTag(pool, 1, "T1", DTS_EnTag::DD_DWORD, VT_UI4)->SetAccessRights(1);
        gConfigManagerTask.Root()->UpdateMaps();
    }
    struct DrivenClock
    {
        DrivenClock() { TaskTestClock::Install(); }
        ~DrivenClock() { TaskTestClock::Remove(); }
    } clock;
    const std::string stops =
        ": the configuration cannot run as it is; the channels stop and start over only on the next run command.";
    struct Case
    {
        uint32_t record;
        int skip;
        std::string line; // empty: started over
    };
    const Case cases[] = {
        {KOE_Sig::KkcCtrlIdent, 0,
         "Channel 1: rilk refused station 'Own' (node id 110), record KKC_CtrlIdent" + stops},
        {KOE_Sig::DdAddPool, 0,
         "Channel 1: rilk refused pool 31 of station 'Other' (node id 111), record DD_AddPool" + stops},
        {KOE_Sig::DdAddDescriptor, 0,
         "Channel 1: rilk refused pool 31 of station 'Other' (node id 111), record DD_AddDescriptor" + stops},
        {KOE_Sig::KkcAddLink, 1,
         "Channel 1: rilk refused station 'Other' (node id 111), record KKC_AddLink" + stops},
        {KOE_Sig::KkcAddLinkOrder, 0,
         "Channel 1: rilk refused order 11400 of station 'Other' (node id 111), record KKC_AddLinkOrder" + stops},
        {KOE_Sig::DdSetTimeout, 0, ""},
        {KOE_Sig::KkcCtrlTimes, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        iLog.Clear();
        auto peer = ServePipes(1);
        M channel;
        ParkOnExit park;
        Bind(channel, 1, gUnboundRilkTaskId);
        peer = StartDownload(std::move(peer));
        OpenConfiguration(*peer);
        ASSERT_TRUE(RefuseRecord(*peer, c.record, c.skip));
        ASSERT_TRUE(WaitForLines("Rilk failed. Event: 82010, Channel: 1, Text: PG_ConfNok"));
        ASSERT_TRUE(peer->Take("disconnected"));
        if (c.line.empty()) {
            // The first pause, and the channel starts over.
            ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_FAILED));
            TaskTestClock::Advance(ShortPeriods().reconnect);
            EXPECT_TRUE(WaitForLines("Create RILK: "));
        } else {
            EXPECT_TRUE(WaitForLines(c.line));
            ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
            // Far beyond the longest pause: it does not start over.
            TaskTestClock::Advance(2 * M::Periods{}.longestPause);
            WaitForTask(TaskId(1));
            EXPECT_EQ(channel.StateNumber(), M::STATE_IDLE);
            EXPECT_EQ(CountLines("Create RILK: "), 0);
            EXPECT_EQ(CountLines(c.line), 1);
        }
        PostTo(gRilkDriverTask1Id, Event(S::Suspend));
        ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    }
}

// Each answer the download waits for has one bound, the step's, armed anew
// in each state: a lost answer runs it out (and no other bound with it).
TEST_F(ChannelMachine, aLostAnswerDuringTheDownloadRunsOutTheStepBound)
{
    // ConfigTimeout 150 ms in the settings: it bounds online changes only.
    RilkSettings settings(iPipes.path, "no_such_rilk");
    const TOM_String key = KOA_RegistryInterface::SettingsKey("Rilk");
    WB_RegistryWrapper registry;
    ASSERT_TRUE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "ConfigTimeout", 150));
    KOA_RegistryInterface::Instance().Load();
    M::Periods periods = ShortPeriods();
    periods.stepBound = 400;
    periods.reconnect = 60000; // no second try within the case
    const std::string overrunLine = "Channel 1: step 'download' did not end within 0.4 s; starting over in 60 s.";
    // Where the answer stays away: 82000, 82003, a record.
    const std::vector<std::string> answers[] = {
        {},
        {"padt " + PadtHex(S::ProgConnectOk)},
        {"padt " + PadtHex(S::ProgConnectOk), "padt " + PadtHex(S::PgConfigurStartOk)},
    };
    const uint16_t states[] = {M::STATE_PROG_CONNECTING, M::STATE_CONF_STARTING, M::STATE_DOWNLOAD_WAITING};
    for (size_t i = 0; i < std::size(answers); ++i) {
        SCOPED_TRACE(i);
        auto peer = ServePipes(1);
        M channel;
        ParkOnExit park;
        Bind(channel, 1, gUnboundRilkTaskId, periods);
        peer = StartDownload(std::move(peer));
        for (const std::string& answer : answers[i])
            peer->Command(answer);
        ASSERT_TRUE(WaitForState(channel, TaskId(1), states[i]));
        ASSERT_TRUE(WaitForLines(overrunLine, static_cast<int>(i) + 1));
        EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);
        EXPECT_EQ(CountLines("RILK Config Timeout happened. Please adjust 'ConfigTimeout' in the registry and "
                             "restart the application."),
                  0);
        PostTo(gRilkDriverTask1Id, Event(S::Suspend));
        ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    }
    KOA_RegistryInterface::Instance().Load();
}

TEST_F(ChannelMachine, withoutTheOwnLinkTheDownloadSaysSoAndSuspends)
{
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    Bind(channel, 1, gUnboundRilkTaskId);
    peer = StartDownload(std::move(peer));
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        root->Remove(iOwnLink->Parent());
        delete iOwnLink->Parent();
        root->Add(kOwnLink, new DTS_Resource(root, "Placeholder", true));
        root->UpdateMaps();
    }
    OpenConfiguration(*peer);
    ASSERT_TRUE(WaitForLines("The Node Id for this OPC-Server not found !"));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    ASSERT_TRUE(peer->Take("disconnected"));
    EXPECT_EQ(peer->CountUnread("msg 19410100"), 0);
}

// ---- The runtime cycle against a scripted rilk ----

// Pools of the other link (111): inputs 31, 32, 33 with one big-endian
// dword each, output 34 with a word, output 35 without tags.
class RuntimeCycle : public ChannelMachine
{
protected:
    void SetUp() override
    {
        ChannelMachine::SetUp();
        KOC_DataTreeGuard guard;
        for (uint32_t index : {31u, 32u, 33u}) {
            auto* pool = AddNode<DTS_EnPool>(iOtherLink, index, "In");
            iInputs.push_back(AddTag(pool, 1, DTS_EnTag::DD_DWORD, VT_UI4));
        }
        auto* out = AddNode<DTS_EnPool>(iOtherLink, 34, "Out");
        out->SetDirection(DTS_EnPool::DIRECTION_WRITE);
        iOutput = AddTag(out, 5, DTS_EnTag::DD_WORD, VT_UI2);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI2;
        value.uiVal = 0x1234;
        iOutput->PutValue(&value);
        auto* empty = AddNode<DTS_EnPool>(iOtherLink, 35, "Empty");
        empty->SetDirection(DTS_EnPool::DIRECTION_WRITE);
        gConfigManagerTask.Root()->UpdateMaps();
    }

    static DTS_EnTag* AddTag(DTS_EnPool* pool, uint32_t index, uint8_t type, VARTYPE valueType)
    {
        DTS_EnTag* tag = AddEnTag(pool, index, ("T" + std::to_string(index)).c_str(), type, valueType);
        tag->SetBigEndian(true);
        tag->SetTimeStamp(FILETIME{});
        return tag;
    }

    // The channel of `bus` (task 1 or 2) in the connected state, its pipe
    // connected to a pipe_peer that plays rilk.
    std::unique_ptr<PipePeerProcess> Online(M& channel, uint8_t bus = 1)
    {
        auto peer = ServePipes(bus);
        Bind(channel, bus, gUnboundRilkTaskId);
        // The connect signal finds no row while the channel is idle.
        const std::string b = std::to_string(bus);
        EXPECT_EQ(channel.Pipe().ClientOpen(("\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC" + b).c_str(),
                                            ("\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK" + b).c_str()),
                  0);
        EXPECT_TRUE(peer->Take("connected"));
        WaitForTask(TaskId(bus));
        channel.SetStateNumber(M::STATE_CONNECTED);
        DeviceEvents();
        return peer;
    }
    static std::string Response(uint16_t poolId, std::vector<uint8_t> data, uint8_t included = 1,
                                uint8_t readAll = 0)
    {
        KOD_ReadResponse response;
        response.poolId = poolId;
        response.dataIncluded = included;
        response.readAll = readAll;
        response.data = std::move(data);
        return "send " + Hex(KOE_Encode(response));
    }
    // Runs one data update: the write-order pass follows it; gives the
    // `messages` read requests and write data sent.
    std::vector<std::string> Update(PipePeerProcess& peer, size_t messages)
    {
        peer.Command("send " + Hex(KOE_Encode(KOD_DataUpdate{})));
        std::vector<uint32_t> events;
        EXPECT_TRUE(WaitUntil([&] {
            WaitForTask(gDeviceTaskId);
            for (uint32_t event : DeviceEvents())
                events.push_back(event);
            return !events.empty();
        }, 10000));
        EXPECT_EQ(events, std::vector<uint32_t>{S::WriteOrderPass});
        std::vector<std::string> lines;
        std::string line;
        for (size_t i = 0; i < messages && peer.Take("msg ", &line); ++i)
            lines.push_back(line.substr(4));
        return lines;
    }
    // rilk is released as the last response's handling begins: once the
    // release is in, the task is waited for, so that the response's values
    // are in the tree.
    bool Released(PipePeerProcess& peer)
    {
        const bool released = peer.Take("value 143101", nullptr, 5000);
        WaitForTask(TaskId(1));
        return released;
    }
    uint32_t ValueOf(size_t input)
    {
        KOC_DataTreeGuard guard;
        return iInputs[input]->Value().ulVal;
    }
    uint32_t StampOf(size_t input)
    {
        KOC_DataTreeGuard guard;
        return iInputs[input]->TimeStamp().dwHighDateTime;
    }

    // A client's write of the output pool's word.
    void ClientWrites(uint16_t word)
    {
        KOC_DataTreeGuard guard;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI2;
        value.uiVal = word;
        EXPECT_TRUE(iOutput->ItemSetValue(&value));
    }
    // The write data of the output pool 34 (first descriptor 5) with `word`
    // and the number of its write (`flags`: the record's).
    static std::string WriteOf(uint16_t word, uint32_t number, uint16_t flags = 0)
    {
        const std::string write = Hex(KOE_Encode(KOE_WriteData{
            {{34, 5, {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}, flags, number}}}));
        return write.substr(0, 8) + write.substr(32);
    }
    static std::vector<std::string> Writes(const std::vector<std::string>& sent)
    {
        std::vector<std::string> writes;
        for (const std::string& line : sent) {
            if (line.substr(0, 8) == WriteOf(0, 0).substr(0, 8))
                writes.push_back(line.substr(0, 8) + line.substr(32));
        }
        return writes;
    }

    std::vector<DTS_EnTag*> iInputs;
    DTS_EnTag* iOutput = nullptr;
};

TEST_F(RuntimeCycle, anUpdateReadsEveryInputPoolWritesTheOutputPoolsAndTheThirdResponseReleasesRilk)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);

    const std::vector<std::string> sent = Update(*peer, 4);
    // Map order: the three reads, the write of pool 34 (first descriptor 5,
    // two bytes 12 34); pool 35 has no tags and sends nothing.
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string read = Hex(KOE_Encode(KOE_ReadRequest{static_cast<uint16_t>(31 + i), 0}));
        EXPECT_EQ(sent[i].substr(0, 8), read.substr(0, 8)) << i;
        EXPECT_EQ(sent[i].substr(32), read.substr(32)) << i;
    }
    const std::string write = Hex(KOE_Encode(KOE_WriteData{{{34, 5, {0x12, 0x34}}}}));
    EXPECT_EQ(sent[3].substr(0, 8), write.substr(0, 8));
    EXPECT_EQ(sent[3].substr(32), write.substr(32));
    EXPECT_EQ(channel.ReadCount(), 3);

    peer->Command(Response(31, {0, 0, 0, 7}));
    peer->Command(Response(32, {0, 0, 0, 8}, 0)); // data not included: counts all the same
    ASSERT_TRUE(WaitUntil([&] {
        WaitForTask(TaskId(1));
        return channel.ReadCount() == 1;
    }));
    EXPECT_EQ(peer->CountUnread("value 143101"), 0);
    peer->Command(Response(33, {1, 2, 3, 4}));
    ASSERT_TRUE(Released(*peer));
    EXPECT_EQ(channel.ReadCount(), 0);
    EXPECT_EQ(ValueOf(0), 7u);
    EXPECT_EQ(ValueOf(1), 0u);
    EXPECT_EQ(ValueOf(2), 0x01020304u);
    // Stamped on change only.
    EXPECT_NE(StampOf(0), 0u);
    EXPECT_EQ(StampOf(1), 0u);
    {
        KOC_DataTreeGuard guard;
        iInputs[0]->SetTimeStamp(FILETIME{});
        iInputs[2]->SetTimeStamp(FILETIME{});
    }
    // The same values again: no stamp; with read-all every tag is stamped.
    Update(*peer, 4);
    peer->Command(Response(31, {0, 0, 0, 7}));
    peer->Command(Response(32, {0, 0, 0, 0}, 1, 1));
    peer->Command(Response(33, {1, 2, 3, 4}));
    ASSERT_TRUE(Released(*peer));
    EXPECT_EQ(StampOf(0), 0u);
    EXPECT_NE(StampOf(1), 0u);
    EXPECT_EQ(StampOf(2), 0u);
}

// rilk asks for the output pools' data once per cycle of its station, and a
// cycle may stand for a while (a link waiting out the answer times of a
// silent controller holds the whole station): every value a client wrote in
// between still goes to rilk, in the order written.
TEST_F(RuntimeCycle, eachValueClientsWroteBetweenTwoUpdatesGoesToRilkInTheOrderWritten)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    // No client wrote the pool yet: its value has no number.
    EXPECT_EQ(Writes(Update(*peer, 4)), std::vector<std::string>{WriteOf(0x1234, 0)});

    ClientWrites(0x0001);
    ClientWrites(0x0002);
    ClientWrites(0x0002); // the same value again is no new one
    ClientWrites(0x0003);
    EXPECT_EQ(Writes(Update(*peer, 6)), (std::vector<std::string>{WriteOf(1, 1), WriteOf(2, 2), WriteOf(3, 3)}));
    // Nothing written since: the pool as it is, once, as the write it is.
    EXPECT_EQ(Writes(Update(*peer, 4)), std::vector<std::string>{WriteOf(3, 3)});
    ClientWrites(0x0004);
    EXPECT_EQ(Writes(Update(*peer, 4)), std::vector<std::string>{WriteOf(4, 4)});
    EXPECT_EQ(peer->CountUnread("msg "), 0);

    // More values than are kept: the newest eight, in order.
    for (uint16_t word = 10; word < 20; ++word)
        ClientWrites(word);
    std::vector<std::string> newest;
    for (uint16_t word = 12; word < 20; ++word)
        newest.push_back(WriteOf(word, word - 5u));
    EXPECT_EQ(Writes(Update(*peer, 11)), newest);
}

// Each client write of a pool gets its own number, once: both channels hand
// on the same write with the same number, whenever each updates, so that
// each rilk can tell which write its twin's controller took last. A value
// written again after another one (a pulse or a toggle: A, B, A) is a new
// write with a new number.
TEST_F(RuntimeCycle, bothChannelsHandOnEachWriteWithTheSameNumberAndAValueWrittenAgainGetsANewOne)
{
    M channel1;
    M channel2;
    ParkOnExit park;
    auto peer1 = Online(channel1, 1);
    auto peer2 = Online(channel2, 2);
    const auto first = std::vector<std::string>{WriteOf(0x1234, 0)};
    EXPECT_EQ(Writes(Update(*peer1, 4)), first);
    EXPECT_EQ(Writes(Update(*peer2, 4)), first);

    ClientWrites(0x000A);
    ClientWrites(0x000B);
    const auto aba = std::vector<std::string>{WriteOf(0x000A, 1), WriteOf(0x000B, 2)};
    EXPECT_EQ(Writes(Update(*peer1, 5)), aba);
    ClientWrites(0x000A);
    EXPECT_EQ(Writes(Update(*peer1, 4)), std::vector<std::string>{WriteOf(0x000A, 3)});
    // The other channel updates later: the same writes, the same numbers.
    EXPECT_EQ(Writes(Update(*peer2, 6)),
              (std::vector<std::string>{WriteOf(0x000A, 1), WriteOf(0x000B, 2), WriteOf(0x000A, 3)}));
    EXPECT_EQ(Writes(Update(*peer1, 4)), std::vector<std::string>{WriteOf(0x000A, 3)});
    EXPECT_EQ(Writes(Update(*peer2, 4)), std::vector<std::string>{WriteOf(0x000A, 3)});
}

// A rilk that stops reading holds up its own channel (the pipe's writes
// wait), but not the data tree: the groups' update cycles, the clients'
// reads and the other channel go on. Once rilk reads again, the update's
// requests reach it.
TEST_F(RuntimeCycle, aRilkThatStopsReadingHoldsUpItsChannelButNotTheTree)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    ASSERT_EQ(kill(peer->Pid(), SIGSTOP), 0);
    // Small frames until the pipe is full (each goes whole, so that the
    // writes of two threads do not mix).
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread filler([&] {
        while (!stop.load() && channel.Pipe().SendValue(1) == 0)
            ++sent;
    });
    int before = -1;
    for (int i = 0; i < 100 && sent.load() != before; ++i) {
        before = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(sent.load(), before) << "the pipe never filled";
    PostTo(TaskId(1), KOE_Encode(KOD_DataUpdate{}).release());
    // The update has begun to write into the full pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool treeFree = false;
    for (int i = 0; i < 200 && !treeFree; ++i) {
        treeFree = KOC_ConfigManagerTask::DataTreeLock().try_lock();
        if (treeFree)
            KOC_ConfigManagerTask::DataTreeLock().unlock();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    ASSERT_EQ(kill(peer->Pid(), SIGCONT), 0);
    filler.join();
    EXPECT_TRUE(treeFree) << "the data tree stayed locked while the pipe was full";
    const std::string read = Hex(KOE_Encode(KOE_ReadRequest{31, 0}));
    std::string line;
    ASSERT_TRUE(peer->Take("msg " + read.substr(0, 8), &line));
    EXPECT_EQ(line.substr(4 + 32), read.substr(32));
    ASSERT_TRUE(WaitUntil([&] {
        WaitForTask(TaskId(1));
        return channel.ReadCount() == 3;
    }));
}

// A rilk that takes nothing for longer than the pipe's write bound is
// treated as one that went away: the channel task's own write into the full
// pipe gives up, the log names the pipe and the bound, and the channel
// starts over instead of waiting for ever.
TEST_F(RuntimeCycle, aRilkThatTakesNothingForLongerThanTheWriteBoundIsLostAndTheChannelStartsOver)
{
    RilkSettings settings(iPipes.path, "no_such_rilk");
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    ASSERT_EQ(kill(peer->Pid(), SIGSTOP), 0);
    struct Resume
    {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{peer->Pid()};
    // Messages for rilk that the channel task writes into the pipe: more
    // than the pipe holds.
    for (int i = 0; i < 16; ++i)
        PostTo(TaskId(1), Sys::AllocMsg(WB_PIPE_BUFFER_SIZE, KOD_Sig::ToRilkFirst + 50));
    const auto bound = std::chrono::milliseconds(WB_DuplexPipe::MAX_WRITE_WAIT_MS);
    const int waitMs = static_cast<int>((bound + std::chrono::seconds(10)).count());
    ASSERT_TRUE(WaitForLines("Connection to RILK.EXE lost.", 1, waitMs));
    const std::string pipeLine =
        "Pipe write not done within " + std::to_string(WB_DuplexPipe::MAX_WRITE_WAIT_MS) + " ms, link closed,";
    EXPECT_EQ(CountLines(pipeLine), 1);
    EXPECT_EQ(DetailOf(pipeLine), "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1");
    EXPECT_NE(channel.Pipe().GetState(), WB_DuplexPipe::STATE_CONNECTED);
    // The task takes its messages again: it looks for its rilk anew.
    ASSERT_TRUE(WaitForLines("Create RILK: "));
    EXPECT_NE(channel.StateNumber(), M::STATE_CONNECTED);
}

// A channel that starts updating anew (rilk started again, or back after a
// loss) gets the pool as it is as its one value: the values written while it
// was away went to the controller through the other channel and must not
// come back. They go before it marked as kept, for rilk to go on after the
// one the other channel's controller took last, should the other channel
// give the controller up before it sent them all.
TEST_F(RuntimeCycle, aChannelThatStartsUpdatingAnewGetsOnlyTheNewestValueAndTheKeptOnesMarked)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    Update(*peer, 4);
    ClientWrites(0x0001);
    ClientWrites(0x0002);
    channel.SetStateNumber(M::STATE_LEVEL2_WAITING);
    peer->Command("padt " + PadtHex(S::PgLevel2));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_CONNECTED));
    ASSERT_TRUE(peer->Take("value 143101"));
    // The machine is in its new state while the step that took it there
    // runs: the release above goes out before the device task is told.
    // Once the channel has taken a later message, that step is done.
    WaitForTask(TaskId(1));
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(DeviceEvents(), std::vector<uint32_t>{S::Channel1Online});
    // Each with the number its write had when it first went out.
    EXPECT_EQ(Writes(Update(*peer, 6)),
              (std::vector<std::string>{WriteOf(1, 1, KOE_WriteRecord::KEPT), WriteOf(2, 2, KOE_WriteRecord::KEPT),
                                        WriteOf(2, 2)}));
    // The next update hands on what was written since, as ever.
    ClientWrites(0x0003);
    EXPECT_EQ(Writes(Update(*peer, 4)), std::vector<std::string>{WriteOf(3, 3)});
}

TEST_F(RuntimeCycle, aResponseThatDoesNotFitIsLoggedMarksItsPoolAndStillCountsDown)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    Update(*peer, 4);
    ASSERT_EQ(channel.ReadCount(), 3);

    // A pool the tree does not know.
    peer->Command(Response(999, {1, 2, 3, 4}));
    ASSERT_TRUE(WaitForLines("KOD_MonoRilkStrategy::DoReadResponse(.), pool id 999 not found\n"));
    // n above the pool's four bytes.
    peer->Command(Response(32, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(WaitForLines("Read response of pool 32 does not fit its tags: 5 data bytes, 4 expected. Values dropped."));
    // n that does not fit the block: messageLength 29, n 8.
    std::vector<uint8_t> bad = PipePeer::FromHex(Hex(KOE_Encode(KOD_ReadResponse{33, 1, 1, 0, {9, 9, 9, 9}})));
    bad[21] = 8;
    peer->Command("send " + PipePeer::ToHex(bad.data(), bad.size()));
    ASSERT_TRUE(Released(*peer));
    EXPECT_TRUE(WaitForLines("Read response of pool 33 does not fit its tags: 8 data bytes, 4 expected. Values dropped."));
    EXPECT_EQ(ValueOf(1), 0u);
    EXPECT_EQ(ValueOf(2), 0u);
    {
        KOC_DataTreeGuard guard;
        EXPECT_NE(static_cast<DTS_EnPool*>(iInputs[1]->Parent())->Errors() & DTS_EnPool::ERROR_CONFIG, 0u);
    }
    // A late or stray response finds the counter at 0 and leaves it there;
    // a good one clears the pool's error.
    peer->Command(Response(32, {0, 0, 0, 5}));
    ASSERT_TRUE(WaitUntil([&] {
        WaitForTask(TaskId(1));
        return ValueOf(1) == 5u;
    }));
    EXPECT_EQ(channel.ReadCount(), 0);
    EXPECT_EQ(peer->CountUnread("value 143101"), 0);
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(static_cast<DTS_EnPool*>(iInputs[1]->Parent())->Errors() & DTS_EnPool::ERROR_CONFIG, 0u);
    }
    // Short reports are dropped with a line.
    const uint32_t shortLed[4] = {KOD_Sig::LedInfo, 0, 0, 16};
    KOA_RegistryInterface::Instance().SetStatisticsActive(1);
    peer->Command("send " + PipePeer::ToHex(reinterpret_cast<const uint8_t*>(shortLed), sizeof shortLed));
    ASSERT_TRUE(WaitForLines("Report from RILK too short, dropped. Event: 142160, length: 16"));
    KOA_RegistryInterface::Instance().SetStatisticsActive(0);
    std::string deadHex = Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkDead, 111}));
    deadHex.replace(24, 8, "12000000"); // messageLength 18
    peer->Command("send " + deadHex.substr(0, 36));
    ASSERT_TRUE(WaitForLines("Report from RILK too short, dropped. Event: 142181, length: 18"));
    EXPECT_EQ(CountLines("Mono BG:"), 0);
}

TEST_F(RuntimeCycle, withoutInputPoolsEachUpdateReleasesRilkAtOnce)
{
    {
        KOC_DataTreeGuard guard;
        for (uint32_t index : {31u, 32u, 33u}) {
            DTS_TagBase* pool = iOtherLink->Child(index);
            iOtherLink->Remove(pool);
            delete pool;
        }
        gConfigManagerTask.Root()->UpdateMaps();
    }
    iInputs.clear();
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_EQ(Update(*peer, 1).size(), 1u); // the output pool's write data
        ASSERT_TRUE(Released(*peer)) << cycle;
    }
}

TEST_F(RuntimeCycle, ledAndLinkReportsAreShownWhileTheStatisticsAreOpenAndLinkBitsFollow)
{
    M channel;
    ParkOnExit park;
    auto peer = Online(channel);
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetStatisticsActive(1);
    // The LEDs seen last are the process's: all off first.
    for (uint32_t leds : {0x00u, 0x80u, 0x80u, 0xC0u, 0x00u})
        peer->Command("send " + Hex(KOE_Encode(KOD_LedInfo{leds})));
    peer->Command("send " + Hex(KOE_Encode(KOD_TokenTimes{1, 2, 3})));
    // Reports are served in order: a link report's line follows the LEDs'.
    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkActive, 111})));
    ASSERT_TRUE(WaitForLines("Link 111 Active, Channel: 1 event: 142180"));
    // On after off: the first 0x80 and 0xC0's Redundant.
    EXPECT_EQ(CountLines("Mono BG:"), 1);
    EXPECT_EQ(CountLines("Redundant BG:"), 1);
    EXPECT_EQ(DetailOf("Mono BG:"), "1");
    // The link's line is written before its state is set in the tree.
    const auto linkConnected = [this] {
        KOC_DataTreeGuard guard;
        return iOtherLink->ConnectionState() == 1u;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!linkConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(linkConnected());
    // Closed statistics: the report is dropped unseen.
    settings.SetStatisticsActive(0);
    peer->Command("send " + Hex(KOE_Encode(KOD_LedInfo{0x80})));
    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkActive, 4002})));
    ASSERT_TRUE(WaitForLines("Unknown Link 4002 established"));
    EXPECT_EQ(CountLines("Mono BG:"), 1);
    settings.SetStatisticsActive(1);
    peer->Command("send " + Hex(KOE_Encode(KOD_LedInfo{0x80})));
    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkActive, 4003})));
    ASSERT_TRUE(WaitForLines("Unknown Link 4003 established"));
    settings.SetStatisticsActive(0);
    EXPECT_EQ(CountLines("Mono BG:"), 2);

    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkDeadStandby, 111})));
    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkActiveStandby, 4000})));
    peer->Command("send " + Hex(KOE_Encode(KOD_LinkState{KOE_Sig::LinkDead, 4001})));
    ASSERT_TRUE(WaitForLines("Unknown Link 4001 failed"));
    EXPECT_EQ(CountLines("Unknown Link 4000 established"), 1);
    EXPECT_EQ(CountLines("Link 111 Dead, Channel: 1 event: 142183"), 1);
    KOC_DataTreeGuard guard;
    EXPECT_EQ(iOtherLink->ConnectionState(), 0u);
}

// ---- The watch on rilk's silence, on the driven clock ----

// rilk subscribed for a leading channel of a pair, whose partner task does
// not answer (the channel waits in Subscribed, with a step bound far away);
// the input pools of link 111 read on both channels: 31 from channel 1 with
// data of channel 2 too, 32 from channel 1 alone, 33 from channel 2.
class SilentRilk : public RuntimeCycle
{
protected:
    void SetUp() override
    {
        RuntimeCycle::SetUp();
        TaskTestClock::Install();
    }
    void TearDown() override
    {
        TaskTestClock::Remove();
        RuntimeCycle::TearDown();
    }

    static M::Periods Periods()
    {
        M::Periods periods = ShortPeriods();
        periods.stepBound = 600000;
        return periods;
    }
    // The channel subscribes to the rilk that serves its pipes.
    void Subscribe(M& channel, PipePeerProcess* peer)
    {
        Bind(channel, 1, gUnboundRilkTaskId, Periods());
        PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Loopback(1), Loopback(2), 1, 0, 1));
        if (peer != nullptr) {
            ASSERT_TRUE(peer->Take("connected"));
            ExpectMsg(*peer, Hex(KOE_Encode(KOE_Subscribe{})));
            peer->Command("send " + AnswerHex(S::SubscribeOk));
        }
    }
    void ReadOnBothChannels()
    {
        KOC_DataTreeGuard guard;
        iOtherLink->SetConnectionState(true, 1);
        iOtherLink->SetConnectionState(true, 2);
        Pool(0)->ChannelAnswered(1);
        Pool(0)->ChannelAnswered(2);
        Pool(1)->ChannelAnswered(1);
        Pool(2)->ChannelAnswered(2);
        Pool(2)->ChannelAnswered(1);
    }
    DTS_EnPool* Pool(size_t input) { return static_cast<DTS_EnPool*>(iInputs[input]->Parent()); }
    // The source of each input pool, 0 for none, and the quality of its tag.
    std::vector<std::pair<uint32_t, uint16_t>> Sources()
    {
        KOC_DataTreeGuard guard;
        std::vector<std::pair<uint32_t, uint16_t>> sources;
        for (size_t i = 0; i < iInputs.size(); ++i)
            sources.emplace_back(Pool(i)->SourceChannel(), iInputs[i]->Quality());
        return sources;
    }
    // The driven clock moves on; the channel has taken what fell due.
    static void Pass(uint64_t ms)
    {
        TaskTestClock::Advance(ms);
        WaitForTask(TaskId(1));
    }
    // rilk says it is alive; back once that reached the channel's end of
    // the pipe.
    static void Alive(PipePeerProcess& peer, M& channel)
    {
        const uint64_t now = TaskTestClock::Now().load();
        peer.Command("value " + std::to_string(S::RilkAlive));
        EXPECT_TRUE(WaitUntil([&] { return channel.Pipe().LastHeard() >= now; }));
    }
    static std::string SilentLine(const char* silent, const char* bound, int pools)
    {
        return std::string("Channel 1: rilk sent nothing for ") + silent + " s (bound " + bound +
               " s); the values of " + std::to_string(pools) + " pools it read come from the other channel or are bad now.";
    }
    int SilenceLines() const
    {
        int lines = 0;
        for (const auto& line : iLog.Lines())
            lines += line.text.rfind("Channel 1: rilk sent nothing for ", 0) == 0 ? 1 : 0;
        return lines;
    }
};

constexpr uint16_t kGoodQuality = DTS_EnPool::QUALITY_GOOD;
constexpr uint16_t kCommFailure = DTS_EnPool::QUALITY_COMM_FAILURE;

// A rilk that stands still fails nothing: only its silence shows it. Past
// the data time-out the pools it read take the other channel's values, or
// turn bad (a pool the other channel has no data for); a pool of the other
// channel stays as it is. One line per silence: a rilk heard again, whose
// data makes it a pool's source once more, and then silent again gets a
// second one, and that pool is taken away again.
TEST_F(SilentRilk, aChannelSilentPastTheDataTimeOutGivesItsPoolsToTheOtherChannelOrBadQuality)
{
    ASSERT_EQ(M::SilenceBound(), 2000u);
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    ASSERT_NO_FATAL_FAILURE(Subscribe(channel, peer.get()));
    // The subscription's answer is the last of rilk that arrives.
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_SUBSCRIBED));
    channel.SetStateNumber(M::STATE_CONNECTED);
    ReadOnBothChannels();
    using Sourced = std::vector<std::pair<uint32_t, uint16_t>>;
    const Sourced before = {{1, kGoodQuality}, {1, kGoodQuality}, {2, kGoodQuality}};
    ASSERT_EQ(Sources(), before);

    Pass(1999);
    EXPECT_EQ(Sources(), before);
    EXPECT_EQ(SilenceLines(), 0);
    Pass(1);
    const Sourced taken = {{2, kGoodQuality}, {0, kCommFailure}, {2, kGoodQuality}};
    EXPECT_EQ(Sources(), taken);
    EXPECT_EQ(CountLines(SilentLine("2", "2", 2)), 1);
    Pass(3000);
    EXPECT_EQ(SilenceLines(), 1);

    peer->Command(Response(32, {0, 0, 0, 9}));
    ASSERT_TRUE(WaitUntil([&] {
        WaitForTask(TaskId(1));
        return Sources()[1] == std::make_pair(1u, kGoodQuality);
    }));
    EXPECT_EQ(ValueOf(1), 9u);
    Pass(1999);
    EXPECT_EQ(SilenceLines(), 1);
    Pass(1);
    EXPECT_EQ(Sources(), taken);
    EXPECT_EQ(CountLines(SilentLine("2", "2", 1)), 1);
    EXPECT_EQ(channel.StateNumber(), M::STATE_CONNECTED);
    EXPECT_EQ(channel.Pipe().GetState(), WB_DuplexPipe::STATE_CONNECTED);
}

// Past the long bound the rilk the channel started is ended (it is
// stopped: only SIGKILL ends it), and the channel starts over with a new
// one, as after a lost pipe.
TEST_F(SilentRilk, aRilkSilentPastTheLongBoundIsEndedAndTheChannelStartsOverWithANewOne)
{
    RilkSettings settings(FakeRilkFolder(), "fake_rilk");
    M channel;
    ParkOnExit park;
    ASSERT_NO_FATAL_FAILURE(Subscribe(channel, nullptr));
    // Started, then opened as soon as its pipes are there.
    ASSERT_TRUE(WaitUntil([&] { return Starts(iPipes.path).size() == 1; }));
    ASSERT_GE(PassUntilOpened(channel, Periods().subscribeRepeat), 0);
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_SUBSCRIBED));
    const std::string pid = Starts(iPipes.path)[0][1];
    ASSERT_EQ(kill(std::stoi(pid), SIGSTOP), 0);
    struct Resume
    {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{std::stoi(pid)};
    ReadOnBothChannels();

    Pass(2000);
    EXPECT_EQ(CountLines(SilentLine("2", "2", 2)), 1);
    for (int i = 0; i < 79; ++i)
        Pass(M::SILENCE_POLL_MS);
    EXPECT_EQ(channel.StateNumber(), M::STATE_SUBSCRIBED);
    EXPECT_FALSE(Reaped(pid));
    Pass(M::SILENCE_POLL_MS);
    const std::string ended =
        "Channel 1: rilk sent nothing for 10 s (bound 10 s); its process " + pid + " is ended and the channel starts over.";
    EXPECT_EQ(CountLines(ended), 1);
    EXPECT_TRUE(WaitUntil([&] { return Reaped(pid); })) << "pid " << pid;
    EXPECT_EQ(channel.StateNumber(), M::STATE_FAILED);
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(iOtherLink->ConnectionState(), 2u);
    }
    // The next try finds the ended rilk's pipes dead and starts another.
    Pass(ShortPeriods().reconnect);
    ASSERT_TRUE(WaitUntil([&] { return Starts(iPipes.path).size() == 2; }));
    EXPECT_GE(PassUntilOpened(channel, Periods().subscribeRepeat), 0);
    EXPECT_TRUE(WaitForState(channel, TaskId(1), M::STATE_SUBSCRIBED));
    EXPECT_EQ(CountLines(ended), 1);
}

// A rilk that goes on saying it is alive, however long and however quiet
// its bus, is never touched: its pools keep their source, nothing is
// logged, the channel stays where it is.
TEST_F(SilentRilk, aChannelThatGoesOnSendingIsNeverTouched)
{
    auto peer = ServePipes(1);
    M channel;
    ParkOnExit park;
    ASSERT_NO_FATAL_FAILURE(Subscribe(channel, peer.get()));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_SUBSCRIBED));
    ReadOnBothChannels();
    const auto before = Sources();
    for (int i = 0; i < 25; ++i) {
        Alive(*peer, channel);
        Pass(1900);
    }
    EXPECT_EQ(Sources(), before);
    EXPECT_EQ(SilenceLines(), 0);
    EXPECT_EQ(CountLines("Rilk stopped: "), 0);
    EXPECT_EQ(channel.StateNumber(), M::STATE_SUBSCRIBED);
    EXPECT_EQ(channel.Pipe().GetState(), WB_DuplexPipe::STATE_CONNECTED);
}

// ---- Against the built rilk ----

namespace {

// a.b.c.d in network order.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// A channel that notes the data updates and read responses that reach it,
// with the state it was in, before it runs them.
class WatchedChannel : public M
{
public:
    struct Seen
    {
        uint32_t signal = 0;
        uint16_t state = 0;
        KOD_ReadResponse response; // 142151 only
    };
    // Called on the channel's task with each event and the state it finds
    // before the channel runs it, and the state it left after; set before
    // the channel is bound.
    std::function<void(uint32_t signal, uint16_t state)> before;
    std::function<void(uint32_t signal, uint16_t state)> after;

    void PostMessage(OseBaseMessage** message_pp) override
    {
        const OseBaseMessage* msg_p = *message_pp;
        if (msg_p != nullptr && before)
            before(msg_p->sig_no, StateNumber());
        if (msg_p != nullptr && (msg_p->sig_no == S::DataUpdate || msg_p->sig_no == S::ReadResponse)) {
            Seen seen{msg_p->sig_no, StateNumber(), {}};
            if (msg_p->sig_no == S::ReadResponse) {
                EXPECT_EQ(KOE_DecodeMsg(reinterpret_cast<const uint8_t*>(msg_p), msg_p->messageLength,
                                        seen.response),
                          KOE_Decode::Ok);
            }
            std::lock_guard<std::mutex> guard(iLock);
            iSeen.push_back(seen);
        }
        const uint32_t signal = msg_p != nullptr ? msg_p->sig_no : 0;
        M::PostMessage(message_pp);
        if (msg_p != nullptr && after)
            after(signal, StateNumber());
    }
    std::vector<Seen> SeenSoFar() const
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iSeen;
    }

private:
    mutable std::mutex iLock;
    std::vector<Seen> iSeen;
};

} // namespace

// The tree of several links and pools that a channel downloads into the
// built rilk: the own station 110 (`possiblerole` 12: one of a redundant
// pair, so that rilk's own primary delivers the token when no controller
// answers), controller 111 with input pools 31 and 32, controller 112 with
// input pool 33 and output pool 34. Each test runs in a folder of its own,
// where rilk writes its error log.
class RealRilk : public ChannelMachine
{
protected:
    void SetUp() override
    {
        ChannelMachine::SetUp();
        std::string pattern = testing::TempDir() + "kova-kod-rilk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        iWorkDir = pattern;
        iDirBefore = std::filesystem::current_path();
        std::filesystem::current_path(iWorkDir);
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        auto* third = AddNode<DTS_Resource>(root, 112, "Third");
        iThirdLink = AddNode<DTS_KKLink>(third, 112, "ThirdLink", false);
        UseNetwork(1);
        iInputs = {AddPool(iOtherLink, 31, 7, DTS_EnPool::DIRECTION_READ, DTS_EnTag::DD_DWORD, VT_UI4),
                   AddPool(iOtherLink, 32, 8, DTS_EnPool::DIRECTION_READ, DTS_EnTag::DD_WORD, VT_UI2),
                   AddPool(iThirdLink, 33, 9, DTS_EnPool::DIRECTION_READ, DTS_EnTag::DD_DWORD, VT_UI4)};
        AddPool(iThirdLink, 34, 10, DTS_EnPool::DIRECTION_WRITE, DTS_EnTag::DD_WORD, VT_UI2);
        root->UpdateMaps();
    }
    void TearDown() override
    {
        // A rilk that a failed test left behind waits for its pipes for
        // ever, on the addresses of the next run.
        for (const std::string& pid : DetailsOf("Process ID:")) {
            std::ifstream commandLine("/proc/" + pid + "/cmdline");
            std::string program;
            std::getline(commandLine, program, '\0');
            if (program == KOVA_RILK_PATH)
                kill(std::stoi(pid), SIGKILL);
        }
        if (HasFailure()) {
            std::ifstream errors(iWorkDir + "/error.log");
            std::string line;
            while (std::getline(errors, line))
                std::cerr << "rilk error.log: " << line << "\n";
        }
        {
            KOC_DataTreeGuard guard;
            DTS_Root* root = gConfigManagerTask.Root();
            DTS_TagBase* node = root->Child(112);
            root->Remove(node);
            delete node;
            root->UpdateMaps();
        }
        std::filesystem::current_path(iDirBefore);
        std::filesystem::remove_all(iWorkDir);
        ChannelMachine::TearDown();
    }

    // The own station on 127.44.<net>.1 and .2, the controllers on .11/.12
    // and .21/.22 (where nobody answers).
    void UseNetwork(uint8_t net)
    {
        KOC_DataTreeGuard guard;
        KOD_SetTestLink(iOwnLink, Address(127, 44, net, 1), Address(127, 44, net, 2), 12);
        KOD_SetTestLink(iOtherLink, Address(127, 44, net, 11), Address(127, 44, net, 12), 255);
        KOD_SetTestLink(iThirdLink, Address(127, 44, net, 21), Address(127, 44, net, 22), 255);
    }
    // A pool of three readable tags of one type, descriptors 0 to 2 (rilk
    // takes a pool's descriptors only in order from 0).
    static DTS_EnPool* AddPool(DTS_KKLink* link, uint32_t index, uint16_t remote, uint8_t direction,
                               uint8_t type, VARTYPE valueType)
    {
        auto* pool = AddNode<DTS_EnPool>(link, index, ("P" + std::to_string(index)).c_str());
        pool->SetDirection(direction);
        pool->SetRemotePoolID(remote);
        for (uint32_t tag = 0; tag < 3; ++tag)
            AddEnTag(pool, tag, ("T" + std::to_string(tag)).c_str(), type, valueType)->SetAccessRights(1);
        return pool;
    }
    // The pool ids of the input pools in rilk.
    std::multiset<uint16_t> InputPoolIds() const
    {
        KOC_DataTreeGuard guard;
        std::multiset<uint16_t> ids;
        for (const DTS_EnPool* pool : iInputs)
            ids.insert(static_cast<uint16_t>(pool->LocalPoolId()));
        return ids;
    }
    static std::string RilkFolder() { return std::filesystem::path(KOVA_RILK_PATH).parent_path().string(); }
    static std::string RilkName() { return std::filesystem::path(KOVA_RILK_PATH).filename().string(); }

    // The pool ids of the read responses that followed the first data
    // update of the connected state, up to the next update; whether that
    // next update came (rilk reports one only after the channel's 143101).
    static std::multiset<uint16_t> FirstCycle(const WatchedChannel& channel, bool& released,
                                              std::vector<uint8_t>& results)
    {
        std::multiset<uint16_t> pools;
        released = false;
        bool inCycle = false;
        for (const WatchedChannel::Seen& seen : channel.SeenSoFar()) {
            if (seen.signal == S::DataUpdate && seen.state == M::STATE_CONNECTED) {
                if (inCycle) {
                    released = true;
                    break;
                }
                inCycle = true;
            } else if (seen.signal == S::ReadResponse && inCycle) {
                pools.insert(seen.response.poolId);
                results.push_back(seen.response.result);
            }
        }
        return pools;
    }

    // After level 2: the first data update of the channel is answered with
    // a response for every input pool, and the channel's release lets rilk
    // report the next update. No controller answers here: each response
    // says that the pool holds no value of the controller (result 0).
    void ExpectFirstCycle(const WatchedChannel& channel)
    {
        bool released = false;
        std::vector<uint8_t> results;
        ASSERT_TRUE(WaitUntil([&] {
            results.clear();
            FirstCycle(channel, released, results);
            return released;
        }, 120000)) << "data updates and responses seen: " << channel.SeenSoFar().size();
        results.clear();
        EXPECT_EQ(FirstCycle(channel, released, results), InputPoolIds());
        EXPECT_EQ(results, std::vector<uint8_t>(iInputs.size(), 0));
    }
    // The details of every log line of `text`.
    std::vector<std::string> DetailsOf(const std::string& text) const
    {
        std::vector<std::string> details;
        for (const auto& line : iLog.Lines()) {
            if (line.text == text)
                details.push_back(line.detail);
        }
        return details;
    }

    // The process id of the built rilk of `bus` on the test's network `net`
    // (other tests may run rilk of their own meanwhile), 0 when none runs.
    static pid_t RilkOfBus(uint8_t net, uint8_t bus)
    {
        const std::string ip1 = "127.44." + std::to_string(net) + ".1";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream commandLine(entry.path() / "cmdline");
            std::vector<std::string> args;
            for (std::string arg; std::getline(commandLine, arg, '\0');)
                args.push_back(arg);
            if (args.size() == 4 && args[0] == KOVA_RILK_PATH && args[1] == ip1 && args[3] == std::to_string(bus))
                return static_cast<pid_t>(std::stoi(name));
        }
        return 0;
    }

    // The pair starts; the other rilk (bus 2) stands still (SIGSTOP) from the
    // moment the leading channel takes `atSignal` in `atState`, before the
    // channel sends its next request, which goes through the leading rilk and
    // the twin link to the stopped one. The twin link of the leading rilk
    // starts again once the request has waited its bound for the twin's
    // acknowledgement, which drops it. The leading channel must then hear
    // `answer` within 20 s and leave `waiting`, the state of the step, not
    // wait out the step's long bound. The other rilk goes on afterwards, and
    // the pair is closed.
    void StopTheOtherRilkAt(uint8_t net, uint32_t atSignal, uint16_t atState, uint32_t answer, uint16_t waiting)
    {
        UseNetwork(net);
        RilkSettings settings(RilkFolder(), RilkName());
        WatchedChannel leading;
        WatchedChannel other;
        std::atomic<pid_t> stopped{0};
        std::atomic<int> leftFor{-1}; // the state the answer left the channel in
        leading.before = [&](uint32_t signal, uint16_t state) {
            if (signal == atSignal && state == atState && stopped.load() == 0) {
                const pid_t pid = RilkOfBus(net, 2);
                if (pid != 0 && kill(pid, SIGSTOP) == 0)
                    stopped.store(pid);
            }
        };
        leading.after = [&](uint32_t signal, uint16_t state) {
            if (signal == answer && stopped.load() != 0 && leftFor.load() < 0)
                leftFor.store(state);
        };
        ParkOnExit park;
        M::Periods periods = ShortPeriods();
        Bind(leading, 1, gRilkDriverTask2Id, periods);
        Bind(other, 2, gRilkDriverTask1Id, periods);
        const uint32_t ip1 = Address(127, 44, net, 1), ip2 = Address(127, 44, net, 2);
        PostTo(gRilkDriverTask2Id, TryConnect(kOwnLink, ip1, ip2, 2, 0, 0));
        PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, ip1, ip2, 1, 0, 1));

        EXPECT_TRUE(WaitUntil([&] { return stopped.load() != 0; }, 120000)) << "never reached the step";
        EXPECT_TRUE(WaitUntil([&] { return leftFor.load() >= 0; }, 20000)) << "no answer " << answer;
        EXPECT_NE(leftFor.load(), waiting) << "the answer left the channel waiting";
        if (stopped.load() != 0)
            kill(stopped.load(), SIGCONT);

        ClosePair(leading, other);
    }

    // Both channels suspended: each rilk ends with its pipe and is reaped.
    void ClosePair(M& leading, M& other)
    {
        const std::vector<std::string> pids = DetailsOf("Process ID:");
        PostTo(gRilkDriverTask1Id, Event(S::Suspend));
        PostTo(gRilkDriverTask2Id, Event(S::Suspend));
        ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_IDLE));
        ASSERT_TRUE(WaitForState(other, TaskId(2), M::STATE_IDLE));
        for (const std::string& pid : pids)
            EXPECT_TRUE(WaitUntil([&] { return Reaped(pid); }, 60000)) << "pid " << pid;
    }

    std::string iWorkDir;
    std::filesystem::path iDirBefore;
    DTS_KKLink* iThirdLink = nullptr;
    std::vector<DTS_EnPool*> iInputs;
};

TEST_F(RealRilk, aSingleChannelDownloadsSeveralLinksAndPoolsReachesLevelTwoAndReadsEveryInputPool)
{
    UseNetwork(1);
    RilkSettings settings(RilkFolder(), RilkName());
    WatchedChannel channel;
    ParkOnExit park;
    M::Periods periods = ShortPeriods();
    Bind(channel, 1, gUnboundRilkTaskId, periods);
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Address(127, 44, 1, 1), Address(127, 44, 1, 2), 1, 1, 1));

    ASSERT_TRUE(WaitForLines("Read and Write updating started.", 1, 120000))
        << "Last config event: " << DetailOf("Last config event: ");
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_CONNECTED));
    EXPECT_EQ(CountLines("Create RILK: "), 1);
    EXPECT_EQ(CountLines("Last config event: "), 0);
    // No controller answers: rilk's own primary delivers the token, whose
    // release reports the update.
    ExpectFirstCycle(channel);

    // Closed: rilk ends with its pipe and is reaped.
    const std::string pid = DetailOf("Process ID:");
    PostTo(gRilkDriverTask1Id, Event(S::Suspend));
    ASSERT_TRUE(WaitForState(channel, TaskId(1), M::STATE_IDLE));
    EXPECT_TRUE(WaitUntil([&] { return Reaped(pid); }, 60000)) << "pid " << pid;
    EXPECT_FALSE(std::filesystem::exists(iWorkDir + "/error.log"));
}

// Both channels with the twin link between their rilk: the leading channel
// downloads, transmits the configuration to the partner and raises it, the
// other only sends its base records; both reach level 2 and read.
TEST_F(RealRilk, aRedundantPairDownloadsOverTheTwinReachesLevelTwoOnBothChannelsAndReadsEveryInputPool)
{
    UseNetwork(2);
    RilkSettings settings(RilkFolder(), RilkName());
    WatchedChannel leading;
    WatchedChannel other;
    ParkOnExit park;
    M::Periods periods = ShortPeriods();
    Bind(leading, 1, gRilkDriverTask2Id, periods);
    Bind(other, 2, gRilkDriverTask1Id, periods);
    PostTo(gRilkDriverTask2Id, TryConnect(kOwnLink, Address(127, 44, 2, 1), Address(127, 44, 2, 2), 2, 0, 0));
    PostTo(gRilkDriverTask1Id, TryConnect(kOwnLink, Address(127, 44, 2, 1), Address(127, 44, 2, 2), 1, 0, 1));

    ASSERT_TRUE(WaitForLines("Read and Write updating started.", 2, 120000))
        << "Last config event: " << DetailOf("Last config event: ");
    ASSERT_TRUE(WaitForState(leading, TaskId(1), M::STATE_CONNECTED));
    ASSERT_TRUE(WaitForState(other, TaskId(2), M::STATE_CONNECTED));
    EXPECT_EQ(CountLines("Create RILK: "), 2);
    EXPECT_EQ(CountLines("Last config event: "), 0);
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(iOwnLink->ConnectionState(), 3u);
    }
    ExpectFirstCycle(leading);
    ExpectFirstCycle(other);

    ASSERT_EQ(DetailsOf("Process ID:").size(), 2u);
    ClosePair(leading, other);
    EXPECT_FALSE(std::filesystem::exists(iWorkDir + "/error.log"));
}

// The twin link drops what is on its way when it starts again. The request
// of the transfer (asked when the configuration is stored) is then answered
// as failed, and the raise of the partner (asked once the transfer is done)
// as finding no partner: either ends the step at once.
TEST_F(RealRilk, aTransferWhoseRequestTheTwinLinkDropsIsAnsweredAsFailed)
{
    StopTheOtherRilkAt(3, S::PgStoreOk, M::STATE_DOWNLOAD_WAITING, S::PgTransmitToRedNok, M::STATE_STORED);
}

TEST_F(RealRilk, aPartnerRaiseThatTheTwinLinkDropsIsAnsweredAsFindingNoPartner)
{
    StopTheOtherRilkAt(4, S::PgTransmitToRedOk, M::STATE_STORED, S::PgNoPartner, M::STATE_PARTNER_RAISED);
}
