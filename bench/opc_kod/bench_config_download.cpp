// The records of an initial download into rilk, beside the bare pipe they
// travel on.
// BM_ConfigDownload/N: a tree of N input pools of 50 DD_DWORD tags on N/10
// controller links (ten pools each) and the own station; a channel builds
// its download list once. Each iteration starts the built rilk (outside the
// timed part), subscribes, opens the programming connection and starts the
// configuration (82000, 82003 answered 82005); timed are the records from
// the first after 82005 to the 82009 of the last before the configuration
// end (82004, not sent): each record leaves only after the 82009 of the one
// before, as the channel sends them. Reported as records per second.
// BM_ConfigDownload_Baseline/N: the same record blocks, sent one at a time
// over a bare WB_DuplexPipe to bench_pipe_peer, which answers each with a
// 36-byte 82009.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_Messages.h"
#include "KOD_MonoRilkStrategy.h"
#include "KOD_TestTree.h"
#include "KOE_PadtMsg.h"
#include "KOE_RuntimeMsg.h"
#include "KOE_Signals.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_DuplexPipe.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOwnLink = 110;
constexpr uint32_t kTagsPerPool = 50;
constexpr uint32_t kPoolsPerLink = 10;
constexpr uint32_t kPipeLost = 990401;
constexpr uint32_t kConfOk = 82009;
const char* const kToRilk = "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1";
const char* const kFromRilk = "\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC1";
// The pipes of the channel that builds the list (as the server sees them).
const char* const kListToChannel = "\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC2";
const char* const kListFromChannel = "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK2";

// 127.44.250.d in network order.
uint32_t Address(uint8_t d)
{
    const uint8_t bytes[4] = {127, 44, 250, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

template <class T>
T* Add(DTS_TagGroup* parent, uint32_t index, const std::string& name, bool visible = true)
{
    auto* node = new T(parent, name.c_str(), visible);
    if (parent->Add(index, node) != DTS_TagGroup::TAG_ADD_OK) {
        delete node;
        return nullptr;
    }
    return node;
}

// A node's name: the prefix, then the number. (Built by appending: g++
// warns of a false overlap in "P" + std::to_string(n).)
std::string NodeName(const char* prefix, uint32_t number)
{
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

// The tree of `pools` input pools below the process's root; false when a
// node could not be added.
bool BuildTree(uint32_t pools)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root = gConfigManagerTask.Root();
    auto* own = Add<DTS_Resource>(root, kOwnLink, "Own");
    DTS_KKLink* ownLink = own ? Add<DTS_KKLink>(own, kOwnLink, "OwnLink", false) : nullptr;
    if (ownLink == nullptr)
        return false;
    KOD_SetTestLink(ownLink, Address(1), Address(2), 12);
    const uint32_t links = pools / kPoolsPerLink;
    for (uint32_t l = 0; l < links; ++l) {
        const uint32_t id = 200 + l;
        auto* station = Add<DTS_Resource>(root, id, NodeName("Station", id));
        DTS_KKLink* link = station ? Add<DTS_KKLink>(station, id, NodeName("Link", id), false) : nullptr;
        if (link == nullptr)
            return false;
        // Controllers where nobody answers.
        const auto last = static_cast<uint8_t>(10 + l % 200);
        KOD_SetTestLink(link, Address(last), Address(last), 255);
        for (uint32_t p = 0; p < kPoolsPerLink; ++p) {
            const uint32_t index = l * kPoolsPerLink + p + 1;
            auto* pool = Add<DTS_EnPool>(link, index, NodeName("P", index));
            if (pool == nullptr)
                return false;
            pool->SetDirection(DTS_EnPool::DIRECTION_READ);
            pool->SetRemotePoolID(p + 1);
            for (uint32_t t = 0; t < kTagsPerPool; ++t) {
                auto* tag = Add<DTS_EnTag>(pool, t, NodeName("T", t));
                if (tag == nullptr)
                    return false;
                VARIANT zero;
                VariantInit(&zero);
                zero.vt = VT_UI4;
                tag->PutValue(&zero);
                if (!tag->SetDDType(DTS_EnTag::DD_DWORD, false))
                    return false;
                tag->SetAccessRights(1);
            }
        }
    }
    root->UpdateMaps();
    return true;
}

// The next programming answer on the benchmark thread's queue (reports of
// rilk and the channel's own events are dropped); 0 when the pipe is lost.
uint32_t NextAnswer()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        const uint32_t signal = msg->sig_no;
        Sys::FreeMsg(&msg);
        if (signal == kPipeLost)
            return 0;
        if (signal < SysSig::VantorBase)
            return signal;
    }
}

// Sends a programming message and waits for its answer.
uint32_t Program(WB_DuplexPipe& pipe, OseBaseMessage* msg)
{
    auto* padt = static_cast<PG_PadtMsg*>(msg);
    if (pipe.SendPadtMsg(&padt) != 0)
        return 0;
    return NextAnswer();
}

// Fresh blocks of the records, for one run.
std::vector<OseBaseMessage*> Blocks(const std::vector<Bytes>& records)
{
    std::vector<OseBaseMessage*> blocks;
    blocks.reserve(records.size());
    for (const Bytes& record : records) {
        OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(record.size()), 0);
        std::memcpy(msg, record.data(), record.size());
        blocks.push_back(msg);
    }
    return blocks;
}

// Sends the blocks one at a time, each after the 82009 of the one before;
// false at the first other answer.
bool SendRecords(WB_DuplexPipe& pipe, std::vector<OseBaseMessage*>& blocks)
{
    bool ok = true;
    for (OseBaseMessage*& block : blocks) {
        if (ok)
            ok = Program(pipe, block) == kConfOk;
        else
            Sys::FreeMsg(&block);
        block = nullptr;
    }
    return ok;
}

// The records of the download of a tree of `pools` pools, built once per
// argument by a channel whose pipe is connected to a server of the
// benchmark's own (the list is built only on a connected channel): what the
// channel queues for the download up to, not including, the configuration
// end. bench_pipe_peer serves the baseline in the same pipe folder.
class Download
{
public:
    static Download& For(uint32_t pools)
    {
        static std::map<uint32_t, std::unique_ptr<Download>> built;
        auto& entry = built[pools];
        if (!entry)
            entry.reset(new Download(pools));
        return *entry;
    }

    const std::vector<Bytes>& Records() const { return iRecords; }
    const std::string& Error() const { return iError; }
    // The client pipe to bench_pipe_peer, connected at the first call and
    // kept for every later run (the peer serves one client); null when it
    // cannot connect.
    WB_DuplexPipe* PeerPipe()
    {
        if (iPeerPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED)
            return &iPeerPipe;
        setenv("KOVA_PIPE_DIR", iPeer.Dir().c_str(), 1);
        iPeerPipe.Attach(Sys::CurrentThreadId(), 0, kPipeLost);
        return iPeerPipe.ClientOpen(kFromRilk, kToRilk) == 0 ? &iPeerPipe : nullptr;
    }

private:
    explicit Download(uint32_t pools) : iPeer("kova-bench-kod-")
    {
        fs::create_directories(iPeer.Dir() / "registry");
        setenv("KOVA_REGISTRY_DIR", (iPeer.Dir() / "registry").c_str(), 1);
        setenv("KOVA_PIPE_DIR", iPeer.Dir().c_str(), 1);
        iPeer.Spawn(KOVA_BENCH_PIPE_PEER, {"padt", kToRilk, kFromRilk},
                    {"KOVA_PIPE_DIR=" + iPeer.Dir().string()});
        if (!childtest::ChildProgram::WaitFor([&] { return iPeer.Stdout() == "ready\n"; })) {
            iError = "bench_pipe_peer did not start";
            return;
        }
        if (!BuildTree(pools)) {
            iError = "the tree could not be built";
            return;
        }
        WB_DuplexPipe server;
        server.Attach(Sys::CurrentThreadId(), 0, 0);
        KOD_MonoRilkStrategy channel;
        channel.SetBusNumber(1);
        // Its events (and those for the partner) wait in the benchmark thread's queue.
        channel.SetOwnTaskId(Sys::CurrentThreadId());
        channel.SetPartnerTaskId(Sys::CurrentThreadId());
        channel.TakeConnectRequest(KOD_TryConnect{kOwnLink, Address(1), Address(2), 1, 1, 1});
        if (server.ServerCreate(kListFromChannel, kListToChannel) != 0 ||
            !channel.Initialize(&gConfigManagerTask)) {
            iError = "the channel could not be set up";
        } else {
            channel.Pipe().Attach(Sys::CurrentThreadId(), 0, 0);
            if (!childtest::ChildProgram::WaitFor(
                    [&] { return channel.Pipe().ClientOpen(kListToChannel, kListFromChannel) == 0; }) ||
                !channel.FillConfMsgList()) {
                iError = "the download list could not be built";
            } else {
                for (Bytes& bytes : channel.ConfMsgBytes()) {
                    KOE_PadtHead head;
                    if (KOE_DecodePadtHead(bytes.data(), bytes.size(), head) == KOE_Decode::Ok &&
                        head.signal == KOE_Sig::PadtConfigEnd)
                        break;
                    iRecords.push_back(std::move(bytes));
                }
            }
        }
        channel.Stop();
        server.Close(false);
        KOD_ClearTestTree();
    }

    childtest::ChildProgram iPeer;
    WB_DuplexPipe iPeerPipe;
    std::vector<Bytes> iRecords;
    std::string iError;
};

// The built rilk on 127.44.250.1, bus 1, in a folder of its own, with the
// benchmark's client pipe connected and subscribed.
class RilkRun
{
public:
    RilkRun() : iRilk("kova-bench-rilk-")
    {
        fs::create_directories(iRilk.Dir() / "pipes");
        const std::string pipes = (iRilk.Dir() / "pipes").string();
        iRilk.Spawn(KOVA_RILK_PATH, {"127.44.250.1", "127.44.250.2", "1"}, {"KOVA_PIPE_DIR=" + pipes});
        setenv("KOVA_PIPE_DIR", pipes.c_str(), 1);
        iPipe.Attach(Sys::CurrentThreadId(), 0, kPipeLost);
        if (!childtest::ChildProgram::WaitFor([&] { return iPipe.ClientOpen(kFromRilk, kToRilk) == 0; })) {
            iError = "rilk's pipes did not appear: " + iRilk.Stderr();
            return;
        }
        // rilk answers "not ready" until level 1 is complete.
        uint32_t answer = 0;
        childtest::ChildProgram::WaitFor([&] {
            OseBaseMessage* subscribe = KOE_Encode(KOE_Subscribe{}).release();
            if (iPipe.Send(&subscribe) != 0)
                return true;
            do {
                OseBaseMessage* msg = Sys::Receive();
                answer = msg->sig_no;
                Sys::FreeMsg(&msg);
            } while (answer != KOE_Sig::SubscribeOk && answer != KOE_Sig::SubscribeNok &&
                     answer != KOE_Sig::SubscribeNotReady && answer != kPipeLost);
            return answer != KOE_Sig::SubscribeNotReady;
        });
        if (answer != KOE_Sig::SubscribeOk) {
            iError = "the subscription was not taken";
            return;
        }
        if (Program(iPipe, KOE_EncodePadtHead(KOE_Sig::PadtConnect).release()) != SysSig::RilkProgramming + 2 ||
            Program(iPipe, KOE_EncodePadtHead(KOE_Sig::PadtConfigStart).release()) !=
                SysSig::RilkProgrammingLink + 5)
            iError = "the configuration start was refused";
    }
    // Closing the pipes ends rilk in order.
    ~RilkRun()
    {
        iPipe.Close(false);
        if (iRilk.WaitExit() != 0)
            iRilk.Kill();
        fs::remove_all(iRilk.Dir());
    }

    WB_DuplexPipe& Pipe() { return iPipe; }
    const std::string& Error() const { return iError; }

private:
    childtest::ChildProgram iRilk;
    WB_DuplexPipe iPipe;
    std::string iError;
};

void ReportRecords(benchmark::State& state, size_t records)
{
    state.counters["records"] = static_cast<double>(records);
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(records * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConfigDownload(benchmark::State& state)
{
    const Download& download = Download::For(static_cast<uint32_t>(state.range(0)));
    if (!download.Error().empty()) {
        state.SkipWithError(download.Error().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = false;
        {
            RilkRun rilk;
            if (!rilk.Error().empty()) {
                state.SkipWithError(rilk.Error().c_str());
                break;
            }
            std::vector<OseBaseMessage*> blocks = Blocks(download.Records());
            state.ResumeTiming();
            ok = SendRecords(rilk.Pipe(), blocks);
            state.PauseTiming();
        }
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("rilk refused a record");
            break;
        }
    }
    ReportRecords(state, download.Records().size());
}

void BM_ConfigDownload_Baseline(benchmark::State& state)
{
    Download& download = Download::For(static_cast<uint32_t>(state.range(0)));
    if (!download.Error().empty()) {
        state.SkipWithError(download.Error().c_str());
        return;
    }
    WB_DuplexPipe* pipe = download.PeerPipe();
    if (pipe == nullptr) {
        state.SkipWithError("bench_pipe_peer's pipes are gone");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<OseBaseMessage*> blocks = Blocks(download.Records());
        state.ResumeTiming();
        if (!SendRecords(*pipe, blocks)) {
            state.SkipWithError("the peer did not answer 82009");
            break;
        }
    }
    ReportRecords(state, download.Records().size());
}

} // namespace

BENCHMARK(BM_ConfigDownload)->Arg(100)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConfigDownload_Baseline)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
