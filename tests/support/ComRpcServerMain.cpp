// comrpc_test_server: the transport's tests' program in a process of its own.
//   comrpc_test_server -Embedding   serves CLSID_TestCalc as a local server,
//                                   as a started-by-COM server does: it ends
//                                   once its last object has gone (or when no
//                                   object is made within 30 s), and at once
//                                   when another instance serves the class.
//   comrpc_test_server --client     a client: "ready", then one command per
//                                   line on standard input:
//                                     create  -> "pid <server pid>" or "error <hr>"
//                                     release -> "released"
//                                   and it ends with its input.
#include <cstdio>
#include <iostream>
#include <string>

#include "ComRpc_LocalServer.h"
#include "ComRpc_TestCalc.h"

namespace {

constexpr int kFirstObjectMs = 30000;

int Serve()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Com_Ptr<IUnknown> factory;
    if (FAILED(Com_CreateClassFactory(&TestCalc_Create, IID_IUnknown, factory.OutVoid())))
        return 1;
    DWORD cookie = 0;
    // Another instance serves the class: this one is not needed.
    if (FAILED(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 0;
    factory.Reset();
    if (TestCalc_WaitAnyLive(kFirstObjectMs)) {
        while (!TestCalc_WaitLiveCount(0, kFirstObjectMs)) {
        }
    }
    CoRevokeClassObject(cookie);
    // A client that came in just before the revocation keeps its objects
    // until it lets them go.
    while (!TestCalc_WaitLiveCount(0, kFirstObjectMs)) {
    }
    return 0;
}

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

int Client()
{
    Say("ready");
    Com_Ptr<ITestCalc> calc;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "create") {
            HRESULT hr = CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                                          calc.OutVoid());
            uint32_t pid = 0;
            if (SUCCEEDED(hr))
                hr = calc->GetPid(&pid);
            char text[32];
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
            Say(SUCCEEDED(hr) ? "pid " + std::to_string(pid) : std::string("error ") + text);
        } else if (line == "release") {
            calc.Reset();
            Say("released");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ComRpc_SetExtraInterfaces(TestCalc_Interfaces());
    ComRpc_InstallLocalServer();
    if (argc == 2 && std::string(argv[1]) == "--client")
        return Client();
    return Serve();
}
