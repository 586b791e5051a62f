// DiagReaderClient: the reader's side of the diagnosis reader protocol
// (DiagReaderWire.h) over a UDP socket of its own: it sends the seven
// requests with its own address and port in the body and waits for the
// service's answers. What a reader does with the records, and when it asks
// again, is the business of the program that uses it.
#ifndef DIAG_READER_CLIENT_H
#define DIAG_READER_CLIENT_H

#include <cstddef>
#include <cstdint>

#include "DiagReaderWire.h"
#include "WB_NetSocket.h"

class DiagReaderClient
{
public:
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 5000;

    DiagReaderClient() = default;
    DiagReaderClient(const DiagReaderClient&) = delete;
    DiagReaderClient& operator=(const DiagReaderClient&) = delete;

    // Binds the client's socket to `address`:`port` (host order; port 0
    // takes a free one). 0, or the system error.
    int Open(uint32_t address, uint16_t port = 0);
    void Close();
    // Where the requests go (host order).
    void SetService(uint32_t address, uint16_t port = DiagFrame::ServicePort);

    // The socket's own address and port (host order), as bound.
    uint32_t OwnAddress() const;
    uint16_t OwnPort() const;

    // The reader id the requests carry: set by a registration answered with
    // status 0 (Register), or by the caller.
    uint32_t ReaderId() const { return iReaderId; }
    void SetReaderId(uint32_t readerId) { iReaderId = readerId; }

    // A request of `frameType` with the reader id and the client's own
    // address and port in its body.
    DiagRequest Request(uint32_t frameType) const;
    // Sends a request, or any bytes, to the service. False when the socket
    // refused it (the request is lost; a reader asks again).
    bool Send(const DiagRequest& request);
    bool SendBytes(const void* wire, size_t length);

    // The next answer of the service within `timeoutMs`. Datagrams from
    // another address or port, and any that is no well-formed answer, are
    // passed over and counted (Ignored). False when none came in time.
    bool Receive(DiagAnswer& answer, uint32_t timeoutMs = DEFAULT_TIMEOUT_MS);
    // Sends Request(frameType) and takes the answer.
    bool Ask(uint32_t frameType, DiagAnswer& answer, uint32_t timeoutMs = DEFAULT_TIMEOUT_MS);
    // Registers: true when an answer 90008 came; a status 0 sets ReaderId.
    bool Register(DiagAnswer& answer, uint32_t timeoutMs = DEFAULT_TIMEOUT_MS);

    // Datagrams Receive passed over.
    uint32_t Ignored() const { return iIgnored; }

private:
    WB_NetSocket iSocket;
    WB_SocketSource iService;
    uint32_t iReaderId = 0;
    uint32_t iIgnored = 0;
};

#endif
