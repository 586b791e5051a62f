// BenchEchoPeer: the bare mechanism of the transport's baselines: an echo
// process (bench_echo_peer, built in bench/wb_comrpc) on a Unix-domain socket
// in the current pipe folder, and one request with its reply of given sizes.
// A baseline of a call through the transport (BM_RemoteSum_Baseline, and
// BM_RemoteRead_Baseline with the sizes of IOPCSyncIO::Read's frames) sends
// the call's frame size and gets its reply's.
#ifndef BENCH_ECHO_PEER_H
#define BENCH_ECHO_PEER_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "WB_ChildProcess.h"
#include "WB_PipeSocket.h"

class BenchEchoPeer
{
public:
    // Starts `program` (the path of bench_echo_peer) and connects to it.
    explicit BenchEchoPeer(const std::string& program)
    {
        std::string path;
        WB_PipePath("bench-echo", path);
        if (iChild.Start(program, {"bench-echo"}) != 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WB_PipeConnect(path, iFd) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The peer ends with its socket.
    ~BenchEchoPeer() { WB_PipeCloseFd(iFd); }
    BenchEchoPeer(const BenchEchoPeer&) = delete;
    BenchEchoPeer& operator=(const BenchEchoPeer&) = delete;

    bool Ready() const { return iFd >= 0; }
    // Sends `request` and reads a reply of `reply`'s size into it.
    bool RoundTrip(std::span<const uint8_t> request, std::span<uint8_t> reply)
    {
        const uint32_t sizes[2] = {static_cast<uint32_t>(request.size()),
                                   static_cast<uint32_t>(reply.size())};
        return WB_PipeWriteBytes(iFd, sizes, sizeof sizes, request.data(), request.size()) == 0 &&
               WB_PipeReceiveAll(iFd, reply.data(), reply.size());
    }

private:
    WB_ChildProcess iChild;
    int iFd = -1;
};

#endif
