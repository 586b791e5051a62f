// BM_DatagramReceive: a task sends kBurst frames of 36 block bytes from a bare
// socket to its own NL_NetPort on 127.0.13.x, then takes each through
// Sys::Receive as 32250, reads its source (Sys::DatagramSource, what the
// source check of every frame does first), checks it (NL_AcceptFrame) and
// frees it. Threads: 1 task, or 4 tasks on ports of their own at once.
// BM_DatagramReceive_Baseline: the same burst on bare sockets in as many
// threads, each started once and set off for every round: recvfrom with
// the source into a block from malloc, the same frame check, free.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUdp.h"
#include "NL_MsgHead.h"
#include "NL_NetPort.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"

namespace {

constexpr int kBurst = 64;
constexpr int kMaxTasks = 4;
constexpr uint32_t kFrameSize = 36;
constexpr uint32_t kRun = 779001;  // order to a receiving task: one burst
constexpr uint32_t kDone = 779002; // its report

NL_NetAddress At(int host, uint16_t port)
{
    const std::string dotted = "127.0.13." + std::to_string(host);
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    return NL_NetAddress{address.s_addr, htons(port)};
}

// A frame of kFrameSize block bytes as it goes on the wire.
std::vector<uint8_t> WireFrame()
{
    std::vector<uint8_t> block(kFrameSize);
    MsgHead head;
    head.frameType = 51001;
    head.frameLength = kFrameSize - MsgHead::kWireOffset;
    head.WriteFrameFields(block.data(), kFrameSize);
    return {block.begin() + MsgHead::kWireOffset, block.end()};
}

void SendBurst(int fd, const NL_NetAddress& to, const std::vector<uint8_t>& wire)
{
    const sockaddr_in address = SocketAddress(to);
    for (int i = 0; i < kBurst; ++i)
        sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
}

// For each order: a burst to its own port, every frame received, its
// source read and its frame checked.
class ReceiverTask : public TOS_Task
{
public:
    explicit ReceiverTask(int index) : iIndex(index) {}
    void Run() override
    {
        const NL_NetAddress own = At(10 + iIndex, 6010);
        iPort.Open(own);
        const int sender = BoundSocket(At(100 + iIndex, 6005));
        const std::vector<uint8_t> wire = WireFrame();
        Sys_SourceLog malformed;
        for (;;) {
            OseBaseMessage* order = Sys::Receive();
            if (order->sig_no != kRun) {
                Sys::FreeMsg(&order);
                continue;
            }
            SendBurst(sender, own, wire);
            for (int got = 0; got < kBurst;) {
                OseBaseMessage* msg = Sys::Receive();
                uint32_t address = 0;
                uint16_t port = 0;
                if (msg->sig_no == SysSig::NetDatagram && Sys::DatagramSource(msg, address, port) &&
                    NL_AcceptFrame(&msg, malformed)) {
                    benchmark::DoNotOptimize(address + port);
                    ++got;
                }
                Sys::FreeMsg(&msg);
            }
            order->sig_no = kDone;
            Sys::Send(&order, Sys::CurrentThreadId(), order->sender);
        }
    }

private:
    int iIndex;
    NL_NetPort iPort;
};

// The receiving tasks, started once for the whole program.
const std::vector<uint32_t>& ReceiverThreads()
{
    static const std::vector<uint32_t> threadIds = [] {
        static std::vector<std::unique_ptr<ReceiverTask>> tasks;
        static uint32_t ids[kMaxTasks] = {};
        for (int i = 0; i < kMaxTasks; ++i) {
            tasks.push_back(std::make_unique<ReceiverTask>(i));
            WB_TaskManager::AddTask(TOM_String(("BenchReceiver" + std::to_string(i)).c_str()),
                                    tasks.back().get(), &ids[i], 0, 0x4000, true);
        }
        WB_TaskManager::Start();
        return std::vector<uint32_t>(ids, ids + kMaxTasks);
    }();
    return threadIds;
}

void BM_DatagramReceive(benchmark::State& state)
{
    const std::vector<uint32_t>& receivers = ReceiverThreads();
    const int tasks = static_cast<int>(state.range(0));
    static const uint32_t kSelectDone[] = {1, kDone};
    for (auto _ : state) {
        for (int i = 0; i < tasks; ++i) {
            OseBaseMessage* run = Sys::AllocMsg(sizeof(OseBaseMessage), kRun);
            Sys::Send(&run, Sys::CurrentThreadId(), receivers[static_cast<size_t>(i)]);
        }
        for (int i = 0; i < tasks; ++i) {
            OseBaseMessage* done = Sys::Receive(kSelectDone);
            Sys::FreeMsg(&done);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst * tasks);
}
BENCHMARK(BM_DatagramReceive)->Arg(1)->Arg(kMaxTasks)->UseRealTime();

// One bare receiver: its burst, each datagram read with its source into a
// block of its own, checked and freed.
void BareBurst(int receiver, int sender, const NL_NetAddress& own, const std::vector<uint8_t>& wire)
{
    SendBurst(sender, own, wire);
    for (int got = 0; got < kBurst;) {
        auto* block = static_cast<OseBaseMessage*>(std::malloc(SysSig::NetWrappedBlock));
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length = recvfrom(receiver, reinterpret_cast<uint8_t*>(block) + 4,
                                        SysSig::NetMaxDatagram, 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length > 0) {
            block->sig_no = SysSig::NetDatagram;
            block->messageLength = static_cast<uint32_t>(length) + 4;
            if (NL_CheckFrame(block) == NL_FrameCheck::Ok) {
                benchmark::DoNotOptimize(from.sin_addr.s_addr + from.sin_port);
                ++got;
            }
        }
        std::free(block);
    }
}

void BM_DatagramReceive_Baseline(benchmark::State& state)
{
    const int tasks = static_cast<int>(state.range(0));
    const std::vector<uint8_t> wire = WireFrame();
    struct Pair
    {
        NL_NetAddress own;
        int receiver;
        int sender;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < tasks; ++i) {
        // Same addresses, ports of their own.
        const NL_NetAddress own = At(10 + i, 7010);
        pairs.push_back(Pair{own, BoundSocket(own), BoundSocket(At(100 + i, 7005))});
    }
    // Threads that live as long as the run, each a burst per round, as the
    // tasks do for their orders.
    std::barrier round(tasks + 1);
    bool stop = false;
    std::vector<std::thread> threads;
    for (const Pair& pair : pairs)
        threads.emplace_back([&round, &stop, &wire, pair] {
            for (;;) {
                round.arrive_and_wait();
                if (stop)
                    return;
                BareBurst(pair.receiver, pair.sender, pair.own, wire);
                round.arrive_and_wait();
            }
        });
    for (auto _ : state) {
        round.arrive_and_wait();
        round.arrive_and_wait();
    }
    stop = true;
    round.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    for (const Pair& pair : pairs) {
        close(pair.receiver);
        close(pair.sender);
    }
    state.SetItemsProcessed(state.iterations() * kBurst * tasks);
}
BENCHMARK(BM_DatagramReceive_Baseline)->Arg(1)->Arg(kMaxTasks)->UseRealTime();

} // namespace
