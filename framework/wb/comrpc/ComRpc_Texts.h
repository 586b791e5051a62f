// The transport's log texts.
#ifndef COMRPC_TEXTS_H
#define COMRPC_TEXTS_H

namespace ComRpc_Text {

// A connection closed for what its peer sent; the detail names the
// connection.
inline constexpr const char* BodyTooLong = "Connection closed: frame body longer than 16 MiB,";
inline constexpr const char* UnknownKind = "Connection closed: unknown frame kind,";
inline constexpr const char* TooMuchHeld =
    "Connection closed: its calls in work would hold more than 32 MiB,";
inline constexpr const char* UnknownReply = "Connection closed: reply to a call nobody waits for,";
// The detail names the bound ("10000 ms, ") before the connection.
inline constexpr const char* FrameNotWhole =
    "Connection closed: a frame begun did not come whole within";
// The detail names the bound ("2000 ms, ") before the connection.
inline constexpr const char* NoFirstCall = "Connection closed: no call came within";
// A silent connection closed to give its place to a new client; the detail
// names the connection and how long its peer had been silent.
inline constexpr const char* GaveWay =
    "Connection closed: silent longest, its place goes to a new client,";
// Connections refused since the last such line, at most one line a
// minute; the detail names the socket and the number refused.
inline constexpr const char* ConnectionsRefused =
    "Connections refused: the server serves 64 connections already, each with a call in work,";
// A client not served for want of a resource of the process (a
// descriptor, a thread); the detail names the reason with the system's
// error number, then the socket or the connection.
inline constexpr const char* ClientRefused = "Client refused:";
// A connection that got no thread for the work it had queued; the detail
// names the system's error number and the connection.
inline constexpr const char* NoThread = "Connection closed: no thread for its calls,";
// The peer did not answer a call, or took none of its bytes, within the
// connection's answer limit; the detail names the connection and the limit.
inline constexpr const char* NoAnswer = "Connection closed: no answer within the limit,";
// A class object that other processes cannot reach; the detail names the
// socket and the system's error number.
inline constexpr const char* NotServed = "Class object not served on its socket:";
// Activation: the detail names the program (and the error number).
inline constexpr const char* ServerNotStarted = "Local server not started:";
inline constexpr const char* ServerNotListening = "Local server did not answer in time:";

} // namespace ComRpc_Text

#endif
