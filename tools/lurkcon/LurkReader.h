// LurkReader: the console reader's work after its start: it registers with
// the diagnosis service of one rilk, then polls the service for one record
// at a time, prints each record as a line, and shows in the console title
// whether it is connected. It runs one step at a time (Step): a
// registration attempt or one poll with its answer and its wait, so that a
// test drives it step by step over a transport of its own, whose clock and
// waits need no real time.
#ifndef LURK_READER_H
#define LURK_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "LurkWire.h"
#include "WB_NetSocket.h"

// The UDP socket of the reader, its clock and its waits.
class LurkTransport
{
public:
    virtual ~LurkTransport() = default;
    // Sends one datagram to `to` (network order). 0, or the error as
    // WB_NetSocket::SendTo gives it.
    virtual int SendTo(const WB_SocketSource& to, const uint8_t* wire, size_t length) = 0;
    // Waits at most `timeoutMs` for one datagram, as WB_NetSocket::ReceiveFrom.
    virtual long ReceiveFrom(uint8_t* buffer, size_t capacity, uint32_t timeoutMs,
                             WB_SocketSource& from, int& error) = 0;
    // Milliseconds of a steady clock.
    virtual uint64_t NowMs() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// Where the reader's texts go: the console (and the log file), and the
// console title.
class LurkOutput
{
public:
    virtual ~LurkOutput() = default;
    virtual void Print(const std::string& text) = 0;
    virtual void SetTitle(const std::string& title) = 0;
};

// The settings of the command line.
struct LurkSettings
{
    std::string localText;       // the local address as given
    std::string targetText;      // the target address as given
    uint32_t localAddress = 0;   // network order
    bool localValid = false;     // the local address is a dotted quad
    uint32_t targetAddress = 0;  // network order; 255.255.255.255 when not a dotted quad
    uint16_t localPort = 0;      // host order
    std::string logFile;         // empty: no log file
};

class LurkReader
{
public:
    // What registerReader returns for a registration that got no answer.
    static constexpr uint32_t kNoAnswer = 0x7FFFFFFF;
    // The wait of an exchange, the retry waits, and the wait after a read
    // that brought no record.
    static constexpr uint32_t kAnswerWaitMs = 1000;
    static constexpr uint32_t kRegisterRetryMs = 500;
    static constexpr uint32_t kReregisterRetryMs = 1000;
    static constexpr uint32_t kIdleWaitMs = 500;

    enum class Exchange
    {
        Answered,
        NoAnswer,
        Failed, // the socket failed: the program ends (ExitCode)
    };

    LurkReader(LurkTransport& transport, LurkOutput& output, const LurkSettings& settings);

    // Sends a register or read request to the target and takes its answer
    // within 1 s: a datagram from the target's port 6011 whose message id
    // answers the request (90008 a registration; 90007 or 90010 a read).
    // Any other datagram is passed over and the rest of the second waited
    // for (note 1).
    Exchange exchangeRequest(const DiagRequest& request, LurkAnswer& answer);
    // One registration: the reader id, 0 when all readers are busy, or
    // kNoAnswer.
    uint32_t registerReader();
    // Prints the line of the record of a read answer.
    void printRecord(const LurkAnswer& answer);

    // One step: a registration attempt while the reader has no id, else one
    // poll. The exit code when the program has to end.
    std::optional<int> Step();

    bool Registered() const { return iPhase == Phase::Polling; }
    uint32_t ReaderId() const { return iReaderId; }
    uint32_t NextRequest() const { return iNextRequest; }
    uint16_t Counter() const { return iCounter; }

private:
    enum class Phase
    {
        Registering,   // at the start: complaints shown, 500 ms between tries
        Reregistering, // after 90010: no complaints, 1000 ms between tries
        Polling,
    };
    enum class Complaint
    {
        None,
        Busy,
        Unreachable,
    };

    void RegisterStep();
    void PollStep();
    void Title(const char* format, ...) __attribute__((format(printf, 2, 3)));
    DiagRequest Request(uint32_t frameType) const;

    LurkTransport& iTransport;
    LurkOutput& iOutput;
    std::string iTargetText;
    WB_SocketSource iTarget;
    uint32_t iLocalAddress = 0; // host order
    uint16_t iLocalPort = 0;    // host order
    uint8_t iBuffer[LURK_RECEIVE_BUFFER] = {};
    Phase iPhase = Phase::Registering;
    Complaint iComplaint = Complaint::None;
    uint32_t iReaderId = 0;
    uint32_t iNextRequest = DI_READ_FIRST;
    uint16_t iCounter = 1;
    std::optional<int> iExitCode;
};

// Notes
// 1. Taking any datagram that arrives as the answer would pair a stray
//    sender's datagram, or an answer that came after its request's second,
//    with the next request, and records would be skipped or printed twice.
//    Only the target's service port answers, and only with an id the
//    request expects; short answers are no answers (LurkDecodeAnswer).
//    Neither a refusal of the target's port (ECONNREFUSED) nor a datagram
//    passed over ends the wait early.

#endif
