// Socket readiness as queue messages: the stand-in for binding a socket to a
// task window. The window's thread waits on the socket together with its
// queue; when the socket is readable (or has a pending error) one
// notification joins the queue, and the socket stays quiet until it has been
// read with WB_SocketRecv, so every datagram gives one notification, in
// order with the other messages of the queue. See note 4 at the end of
// WB_ThreadQueue.cpp.
#ifndef WB_SOCKET_NOTIFY_H
#define WB_SOCKET_NOTIFY_H

#include <cstddef>
#include <cstdint>

#include "WB_NetSocket.h"
#include "WB_Window.h"

// Socket error values as the programs know them.
constexpr int WB_WSAEWOULDBLOCK = 10035;
constexpr int WB_WSAEMSGSIZE = 10040;
constexpr int WB_WSAECONNRESET = 10054;

// A socket call's errno as the programs know it: EAGAIN (and EINTR) as
// WB_WSAEWOULDBLOCK; ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH as
// WB_WSAECONNRESET; any other unchanged.
int WB_MapSocketError(int error);

// Starts notifications of socket `socket` to `window` with message
// `message` (WB_WM_SOCKET_WRAPPED or WB_WM_SOCKET_DIRECT). A socket that is
// already watched is moved to the new window and message. 0 on success,
// else the system error.
int WB_AsyncSelectRead(int socket, WB_HWND window, uint32_t message);

// Stops the notifications of `socket` (before it is closed); notifications
// already queued are then ignored by WB_SocketRecv.
void WB_SocketUnwatch(int socket);

// Reads one datagram of the notified socket without waiting, then watches
// the socket again. `watchId` is the notification's lParam. Returns the
// datagram's length (which may exceed `capacity`: the datagram was cut and
// the excess is lost), or -1 with `error` set: WB_WSAEWOULDBLOCK when there
// is nothing to read (or the notification is stale), WB_WSAECONNRESET for the
// errors a peer causes (refused, host or net unreachable), else the system
// error number. `from`, when given, receives the datagram's source.
long WB_SocketRecv(int socket, intptr_t watchId, void* buffer, size_t capacity, int& error,
                   WB_SocketSource* from = nullptr);

// Reads one datagram of `socket` without waiting, with its source when
// `from` is given: the length (beyond `capacity` for a cut datagram) or -1
// with `error` mapped as above. The one read of a datagram of both the
// watched sockets and WB_NetSocket::ReceiveFrom.
long WB_SocketRecvFrom(int socket, void* buffer, size_t capacity, int& error,
                       WB_SocketSource* from);

#endif
