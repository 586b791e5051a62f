// opcclient: queries a running vantor (or starts one) through its class
// object and prints what it finds; see OC_Client.h.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "ComRpc_LocalServer.h"
#include "OC_Client.h"
#include "WB_Process.h"
#include "WB_StopSignals.h"

// A stray signal is ignored from the first instruction on.
WB_IGNORE_STRAY_SIGNALS_AT_LOAD

namespace {

OC_Client* gClient = nullptr;

extern "C" void OnInterrupt(int)
{
    if (gClient != nullptr)
        gClient->Stop();
}

} // namespace

int main(int argc, char** argv)
{
    WB_SaySignals("opcclient");
    // The lines of a read or a browse of tens of thousands of items go out
    // in large writes; a watch flushes each line itself. (Without a buffer
    // of its own the C library keeps its small one.) 64 KiB: a larger
    // buffer saves few calls, and each of its pages is a first touch in a
    // process that lives for one command.
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    // A read of tens of thousands of items passes megabytes through a few
    // calls (the ids, the request, the reply, the values): the blocks of one
    // call are reused by the next instead of being mapped and faulted in
    // anew each time.
    WB_KeepFreedMemory(32 * 1024 * 1024, 64 * 1024 * 1024);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The server is reached through its class object in the pipe folder.
    ComRpc_InstallLocalServer();
    OC_Client client(std::cout, std::cerr, [](const CLSID& clsid, IOPCServer** server) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                reinterpret_cast<void**>(server));
    });
    gClient = &client;
    std::signal(SIGINT, OnInterrupt);
    // The arguments stay where the system put them: a read of tens of
    // thousands of ids makes no text of its own per id.
    const int code = client.Run(std::vector<std::string_view>(argv + 1, argv + argc));
    gClient = nullptr;
    CoUninitialize();
    return code;
}
