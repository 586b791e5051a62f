// The console reader's transport in a test: a driven clock in place of real
// time, the requests it sends recorded with their time, and the service's
// datagrams scripted with their arrival times, so that a test runs the
// reader's steps, time-outs and waits without waiting. The service
// datagrams are built with the service's own codec.
#ifndef LURK_FAKE_TRANSPORT_H
#define LURK_FAKE_TRANSPORT_H

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "LurkReader.h"
#include "NL_MsgHead.h"
#include "NL_NetAddress.h"
#include "WB_SocketNotify.h"

namespace lurktest {

using Bytes = std::vector<uint8_t>;

inline WB_SocketSource Source(uint32_t hostAddress, uint16_t hostPort)
{
    const NL_NetAddress a = NL_NetAddress::FromHostOrder(hostAddress, hostPort);
    return WB_SocketSource{a.address, a.port};
}

// A datagram that arrives `afterMs` after the request it answers, from
// `from`; or, with `error` set, a receive that fails with it.
struct Incoming
{
    uint32_t afterMs = 0;
    WB_SocketSource from;
    Bytes bytes;
    int error = 0;
};

// The wire bytes of a service answer.
inline Bytes AnswerBytes(const DiagAnswer& answer)
{
    uint8_t block[MsgHead::kWireOffset + 68];
    const uint32_t length = DiagEncodeAnswer(answer, block, sizeof block);
    return Bytes(block + MsgHead::kWireOffset, block + length);
}

inline Bytes RegisterAnswer(uint16_t status, uint32_t readerId)
{
    DiagAnswer answer;
    answer.frameType = DiagFrame::RegisterAnswer;
    answer.status = status;
    answer.readerId = readerId;
    return AnswerBytes(answer);
}

inline Bytes ReadAnswer(uint16_t status, const DiagRecord& record = {})
{
    DiagAnswer answer;
    answer.frameType = DiagFrame::ReadAnswer;
    answer.status = status;
    answer.record = record;
    return AnswerBytes(answer);
}

inline Bytes HeadOnly(uint32_t frameType)
{
    DiagAnswer answer;
    answer.frameType = frameType;
    return AnswerBytes(answer);
}

inline DiagRecord Record(uint32_t eventId, uint32_t severity, uint32_t seconds = 1765500000,
                         uint32_t millis = 0)
{
    DiagRecord record;
    record.eventId = eventId;
    record.severity = severity;
    record.time.seconds = seconds;
    record.time.millis = millis;
    return record;
}

class FakeTransport : public LurkTransport
{
public:
    struct Sent
    {
        uint64_t at;
        WB_SocketSource to;
        DiagRequest request;
        Bytes wire;
    };

    explicit FakeTransport(WB_SocketSource service) : iService(service) {}

    // What the service does with the next request: these datagrams (none:
    // silence). Requests beyond the script get no answer.
    void Reply(std::vector<Incoming> datagrams) { iReplies.push_back(std::move(datagrams)); }
    // The service's answer at once.
    void Answer(Bytes bytes) { Reply({Incoming{0, iService, std::move(bytes)}}); }
    void Silence() { Reply({}); }

    int SendTo(const WB_SocketSource& to, const uint8_t* wire, size_t length) override
    {
        Sent sent{now, to, {}, Bytes(wire, wire + length)};
        Bytes block(MsgHead::kWireOffset, 0);
        block.insert(block.end(), wire, wire + length);
        DiagDecodeRequest(block.data(), block.size(), sent.request);
        this->sent.push_back(sent);
        if (sendError != 0)
            return sendError;
        if (!iReplies.empty()) {
            for (Incoming& in : iReplies.front())
                iPending.push_back({now + in.afterMs, in});
            iReplies.pop_front();
            std::stable_sort(iPending.begin(), iPending.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return 0;
    }

    long ReceiveFrom(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, WB_SocketSource& from,
                     int& error) override
    {
        ++receives;
        if (iPending.empty() || iPending.front().first > now + timeoutMs) {
            now += timeoutMs;
            error = WB_WSAEWOULDBLOCK;
            return -1;
        }
        auto [at, in] = iPending.front();
        iPending.pop_front();
        now = std::max(now, at);
        if (in.error != 0) {
            error = in.error;
            return -1;
        }
        from = in.from;
        std::copy_n(in.bytes.begin(), std::min(capacity, in.bytes.size()), buffer);
        return static_cast<long>(in.bytes.size());
    }

    uint64_t NowMs() override { return now; }
    void Sleep(uint32_t ms) override
    {
        sleeps.push_back(ms);
        now += ms;
    }

    uint64_t now = 100000;
    int sendError = 0;
    int receives = 0;
    std::vector<Sent> sent;
    std::vector<uint32_t> sleeps;

private:
    WB_SocketSource iService;
    std::deque<std::vector<Incoming>> iReplies;
    std::deque<std::pair<uint64_t, Incoming>> iPending;
};

// The texts and titles the reader gave out.
class RecordingOutput : public LurkOutput
{
public:
    void Print(const std::string& text) override { texts.push_back(text); }
    void SetTitle(const std::string& title) override { titles.push_back(title); }

    std::vector<std::string> texts;
    std::vector<std::string> titles;
};

} // namespace lurktest

#endif
