// The reader's side of the diagnosis reader protocol.
#include "DiagReaderClient.h"

#include <chrono>

#include "NL_MsgHead.h"
#include "NL_NetAddress.h"
#include "Sys_Signals.h"
#include "WB_SocketNotify.h"

// Sends each request over one UDP socket and waits for the service's answer on that same socket.
// Open has to come first, because Request copies the bound address and port into the body, and
// SetService names the peer that Send writes to and Receive accepts. Ask joins sending and
// receiving, and Register stores the reader id that later requests carry.
int DiagReaderClient::Open(uint32_t address, uint16_t port)
{
    const NL_NetAddress own = NL_NetAddress::FromHostOrder(address, port);
    return iSocket.Bind(own.address, own.port);
}

void DiagReaderClient::Close()
{
    iSocket.Close();
}

void DiagReaderClient::SetService(uint32_t address, uint16_t port)
{
    const NL_NetAddress service = NL_NetAddress::FromHostOrder(address, port);
    iService = WB_SocketSource{service.address, service.port};
}

uint32_t DiagReaderClient::OwnAddress() const
{
    return NL_NetAddress{iSocket.GetAddress(), iSocket.GetPort()}.HostAddress();
}

uint16_t DiagReaderClient::OwnPort() const
{
    return NL_NetAddress{iSocket.GetAddress(), iSocket.GetPort()}.HostPort();
}

DiagRequest DiagReaderClient::Request(uint32_t frameType) const
{
    DiagRequest request;
    request.frameType = frameType;
    request.readerId = iReaderId;
    request.address = OwnAddress();
    request.port = OwnPort();
    return request;
}

bool DiagReaderClient::Send(const DiagRequest& request)
{
    uint8_t block[MsgHead::kSize + 16];
    const uint32_t length = DiagEncodeRequest(request, block, sizeof block);
    // A length of 0 means the encoder refused the request, and testing it first keeps the
    // subtraction from wrapping. A read request encodes to 48 bytes, of which 44 go out: the first
    // 4 belong to the block only.
    return length != 0 &&
           SendBytes(block + MsgHead::kWireOffset, length - MsgHead::kWireOffset);
}

bool DiagReaderClient::SendBytes(const void* wire, size_t length)
{
    return iSocket.SendTo(iService.address, iService.port, wire, length) == 0;
}

bool DiagReaderClient::Receive(DiagAnswer& answer, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is set once, so passed-over datagrams use up the wait: with 5000 ms and a stray
    // datagram after 1200 ms, the next wait is at most 3800 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Received as the frame ports receive: the datagram from byte 4.
    uint8_t block[SysSig::NetWrappedBlock];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return false;
        WB_SocketSource from;
        int error = 0;
        const long length =
            iSocket.ReceiveFrom(block + MsgHead::kWireOffset, SysSig::NetMaxDatagram,
                                static_cast<uint32_t>(left), from, error);
        if (length < 0) {
            // A refusal (the service's port was not there) is the loss of
            // one request; anything else ends the wait as a time-out does.
            if (error == WB_WSAECONNRESET)
                continue;
            return false;
        }
        if (from == iService && length <= static_cast<long>(SysSig::NetMaxDatagram) &&
            DiagDecodeAnswer(block, static_cast<size_t>(length) + MsgHead::kWireOffset, answer))
            return true;
        ++iIgnored;
    }
}

bool DiagReaderClient::Ask(uint32_t frameType, DiagAnswer& answer, uint32_t timeoutMs)
{
    // The answer's type is not compared with the request's, so callers check answer.frameType as
    // Register does.
    return Send(Request(frameType)) && Receive(answer, timeoutMs);
}

bool DiagReaderClient::Register(DiagAnswer& answer, uint32_t timeoutMs)
{
    if (!Ask(DiagFrame::Register, answer, timeoutMs) ||
        answer.frameType != DiagFrame::RegisterAnswer)
        return false;
    // Another status keeps the earlier id and still returns true, so the caller has to look at
    // answer.status too.
    if (answer.status == DiagRegisterStatus::Registered)
        iReaderId = answer.readerId;
    return true;
}
