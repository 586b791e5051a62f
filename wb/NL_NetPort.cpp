// The framework's part of a task's UDP port: its socket.
#include "NL_NetPort.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WB_SocketNotify.h"

NL_NetPort::~NL_NetPort()
{
    Close();
}

int NL_NetPort::Bind(uint32_t address, uint16_t port)
{
    if (iSocket)
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = address;
    own.sin_port = port;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        close(fd);
        return error;
    }
    socklen_t length = sizeof own;
    // Reads back what the system assigned: after a request for port 0, own holds the chosen port.
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    iSocket = WB_SocketHandle(fd);
    iAddress = own.sin_addr.s_addr;
    iPort = own.sin_port;
    return 0;
}

void NL_NetPort::Close()
{
    if (!iSocket)
        return;
    // Must precede close: it joins the watcher thread, which would otherwise poll a descriptor
    // number the system may reuse.
    WB_SocketUnwatch(iSocket.Fd());
    close(iSocket.Fd());
    // The empty handle makes a second Close harmless and lets Bind open again.
    iSocket = WB_SocketHandle();
}
