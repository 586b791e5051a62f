// The console reader's real transport.
#include "LurkSocket.h"

#include <chrono>
#include <thread>

// Hands each socket call to the one WB_NetSocket it owns, with results and errors passed back
// unchanged, and takes clock and waits from the standard library.
int LurkSocket::Create()
{
    return iSocket.Create();
}

int LurkSocket::Bind(uint32_t address, uint16_t port)
{
    return iSocket.BindTo(address, port);
}

int LurkSocket::SendTo(const WB_SocketSource& to, const uint8_t* wire, size_t length)
{
    return iSocket.SendTo(to.address, to.port, wire, length);
}

long LurkSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, uint32_t timeoutMs,
                             WB_SocketSource& from, int& error)
{
    return iSocket.ReceiveFrom(buffer, capacity, timeoutMs, from, error);
}

uint64_t LurkSocket::NowMs()
{
    using namespace std::chrono;
    // The epoch of steady_clock is unspecified, so only differences between two of these values
    // mean anything.
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void LurkSocket::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
