// bench_echo_peer NAME: the bare mechanism of the transport's baselines. It
// listens on the pipe NAME, takes one client and answers each request
// (u32 request size, u32 reply size, then the request's bytes) with that
// many reply bytes, until the client goes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "WB_PipeSocket.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string path;
    int lockFd = -1, listenFd = -1, fd = -1;
    if (WB_PipePath(argv[1], path) != 0 || WB_PipeListen(path, lockFd, listenFd) != 0 ||
        WB_PipeAccept(listenFd, fd) != 0)
        return 1;
    std::vector<uint8_t> request, reply;
    for (;;) {
        uint32_t sizes[2];
        if (!WB_PipeReceiveAll(fd, sizes, sizeof sizes))
            break;
        request.resize(sizes[0]);
        if (!request.empty() && !WB_PipeReceiveAll(fd, request.data(), request.size()))
            break;
        reply.assign(sizes[1], 0x5A);
        if (WB_PipeWriteBytes(fd, reply.data(), reply.size(), nullptr, 0) != 0)
            break;
    }
    WB_PipeUnlink(path);
    return 0;
}
