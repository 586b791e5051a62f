// Frames through the duplex pipe link to a second process, beside the bare
// mechanism it is built on. BM_PipeFrames/N: the benchmark thread sends
// message frames of N body bytes with WB_DuplexPipe::Send to a link in
// bench_pipe_peer, which answers every batch with a bare value.
// BM_PipeFrames_Baseline/N: the same frames (8-byte head and N bytes, one
// sendmsg each) over a bare Unix-domain socket pair to the same program,
// which reads head and body into one reused buffer and answers every batch
// with 4 bytes. Frames and bytes per second are reported as items and bytes.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Sys.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeSocket.h"

extern char** environ;

namespace {

constexpr uint32_t kBatch = 64;
constexpr uint32_t kFrameSig = 990101;
constexpr uint32_t kConnected = 990104;
constexpr uint32_t kDisconnected = 990105;

// The peer process, started with its arguments; stdout tells when it is ready.
class Peer
{
public:
    explicit Peer(std::vector<std::string> args, int keepFd = -1)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0); // the child inherits this one
        args.insert(args.begin(), KOVA_BENCH_PIPE_PEER);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&iPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            iPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char ready[6] = {};
        iReady = iPid > 0 && read(out[0], ready, sizeof ready) == 6;
        close(out[0]);
    }
    ~Peer()
    {
        if (iPid > 0)
            waitpid(iPid, nullptr, 0);
    }
    bool Ready() const { return iReady; }
    // For a run that gives up: the peer would wait for ever.
    void Kill()
    {
        if (iPid > 0)
            kill(iPid, SIGKILL);
    }

private:
    pid_t iPid = -1;
    bool iReady = false;
};

std::string& PipeFolderName()
{
    static std::string folder;
    return folder;
}

// The pipe folder of this run goes when the program ends.
void RemovePipeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(PipeFolderName(), ignored);
}

std::string PipeFolder()
{
    std::string& folder = PipeFolderName();
    if (folder.empty()) {
        std::string pattern = "/tmp/kova-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("KOVA_PIPE_DIR", pattern.c_str(), 1);
        folder = pattern;
        std::atexit(RemovePipeFolder);
    }
    return folder;
}

void Report(benchmark::State& state, uint32_t size)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                            (sizeof(WB_PipeHeader) + size));
}

void BM_PipeFrames(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    PipeFolder();
    const char* toPeer = "\\\\.\\pipe\\KO_BENCH_TO_PEER";
    const char* fromPeer = "\\\\.\\pipe\\KO_BENCH_FROM_PEER";
    Peer peer({"link", toPeer, fromPeer, std::to_string(kBatch)});
    uint32_t self = Sys::CurrentThreadId();
    auto link = std::make_unique<WB_DuplexPipe>();
    link->Attach(self, kConnected, kDisconnected);
    if (!peer.Ready() || link->ClientOpen(fromPeer, toPeer) != 0) {
        peer.Kill();
        state.SkipWithError("the peer did not come up");
        return;
    }
    OseBaseMessage* connected = Sys::Receive();
    Sys::FreeMsg(&connected);

    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i) {
            OseBaseMessage* msg = Sys::AllocMsg(size, kFrameSig);
            link->Send(&msg);
        }
        OseBaseMessage* ack = Sys::Receive();
        Sys::FreeMsg(&ack);
    }
    Report(state, size);
    link.reset(); // the peer sees the loss and ends
}
BENCHMARK(BM_PipeFrames)->Arg(16)->Arg(1024)->Arg(65536)->UseRealTime();

void BM_PipeFrames_Baseline(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Peer peer({"socket", std::to_string(fds[1]), std::to_string(kBatch)}, fds[1]);
    close(fds[1]);
    if (!peer.Ready()) {
        close(fds[0]);
        state.SkipWithError("the peer did not come up");
        return;
    }
    std::vector<uint8_t> body(size, 0x5A);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i) {
            WB_PipeHeader header;
            header.kind = WB_PIPE_KIND_MESSAGE;
            header.size = size;
            WB_PipeWriteFrame(fds[0], header, body.data(), size);
        }
        uint32_t ack = 0;
        if (recv(fds[0], &ack, sizeof ack, MSG_WAITALL) != sizeof ack) {
            state.SkipWithError("the peer ended");
            break;
        }
    }
    Report(state, size);
    close(fds[0]);
}
BENCHMARK(BM_PipeFrames_Baseline)->Arg(16)->Arg(1024)->Arg(65536)->UseRealTime();

} // namespace
