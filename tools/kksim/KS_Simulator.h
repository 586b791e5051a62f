// KS_Simulator: the controllers of a plant as the station expects its
// peers: each answers the order frames 51040-51048 from its process image,
// the ring and service frames as a ring member does, keeps its own faults,
// and counts and echoes values. It sees only bytes: a datagram in, the
// datagrams to send out, and report lines. The network (KS_Network) and the
// program's command and report lines sit around it; tests drive it
// directly.
//
// Report lines (one per event, through the reporter):
//   write <node> <pool> <range> <length> <hex> <bus> <time>
//                                              a written stretch (network order
//                                              as received), the bus it came on
//                                              and when, UTC ISO 8601 with
//                                              milliseconds
//   fault <node> <kind> <setting>              a fault changed
//   bad <node> <reason> <from> <length>        a received datagram was dropped
//   error <text>                               a command was refused
//   count <n> <time>                           the n-th period of the process
//                                              image, UTC ISO 8601 with
//                                              milliseconds (ReportCounts on)
#ifndef KS_SIMULATOR_H
#define KS_SIMULATOR_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KK_ProtoFrames.h"
#include "KS_Plant.h"

// A datagram to send: from the controller's socket on `bus` at local port
// `fromPort` to `toAddress`:`toPort` (address network order, ports host
// order).
struct KS_Datagram
{
    size_t controller = 0;
    int bus = 1;
    uint16_t fromPort = 0;
    uint32_t toAddress = 0;
    uint16_t toPort = 0;
    std::vector<uint8_t> wire;
    // Sent this late (a copy the network delivers again), 0: at once.
    uint32_t delayMs = 0;
};

// Where the token comes from.
enum class KS_Route
{
    // The station's own primary delivers it; the controllers echo 51001 and
    // answer 51020 with 51024.
    LonePrimary,
    // The simulated ring's primary (the first controller) hands the station
    // a 51001 addressed to itself each token period.
    Ring,
};

struct KS_Faults
{
    bool silent = false;
    bool refuse = false;
    bool wrongVersion = false;
    uint32_t dropEvery = 0; // every k-th frame, 0: none
    uint32_t dropNext = 0;  // the next k frames
    uint32_t received = 0;  // frames counted for dropEvery
    // Every k-th answer to an order frame goes out a second time, copyMinMs
    // to copyMaxMs later (the delays step through the span); 0: none.
    uint32_t copyEvery = 0;
    uint32_t copyMinMs = 0;
    uint32_t copyMaxMs = 0;
    uint32_t answered = 0; // answers counted for copyEvery
    uint32_t copies = 0;   // copies made
};

class KS_Simulator
{
public:
    using Reporter = std::function<void(const std::string& line)>;
    // The protocol port every controller and the station use.
    static constexpr uint16_t kStationPort = 6010;

    KS_Simulator(KS_Plant plant, KS_Route route, Reporter reporter);

    const KS_Plant& Plant() const { return iPlant; }
    KS_Route Route() const { return iRoute; }

    // A datagram (`wire` bytes as received) that reached controller `index`
    // on `bus` at its local port `localPort`, from `fromAddress`:`fromPort`.
    // Returns the answers; a bad datagram gives a report line and none.
    std::vector<KS_Datagram> Receive(size_t index, int bus, uint16_t localPort, uint32_t fromAddress,
                                     uint16_t fromPort, const uint8_t* wire, size_t length);

    // One period of the process image: the first tag of every read pool
    // counts up by one (in its own byte order, wrapping at its size).
    void Tick();
    // Whether each period is reported with its time, once the image has
    // counted (off by default): a load run reads when each step happened.
    void ReportCounts(bool on);
    // One token period of the ring route: the ring's primary hands the
    // station a 51001 addressed to itself on every bus that has both
    // addresses; nothing in the lone-primary route.
    std::vector<KS_Datagram> TokenRound();

    // Runs one command line (KS_Commands.cpp); false once "quit" came.
    bool Command(const std::string& line);

    // The bytes of a range, and setting them; false for an unknown
    // controller, pool or range, or bytes of another size.
    bool Value(uint32_t node, uint16_t pool, uint16_t range, std::vector<uint8_t>& bytes) const;
    bool SetValue(uint32_t node, uint16_t pool, uint16_t range, const std::vector<uint8_t>& bytes);
    // An echo rule: what is written into (pool, range) of `node` is copied
    // into (toPool, toRange) of the same node, as far as both ranges go.
    bool AddEcho(uint32_t node, uint16_t pool, uint16_t range, uint16_t toPool, uint16_t toRange);
    // The default rules: a range of a written pool is echoed into the range
    // of a read pool whose tag has the same name.
    void AddEchoesByName();

    KS_Faults Faults(uint32_t node) const;

private:
    struct Echo
    {
        size_t controller;
        uint16_t pool, range, toPool, toRange;
    };

    KS_Controller* Find(uint32_t node, size_t* index = nullptr);
    const KS_Controller* Find(uint32_t node) const;
    void Report(const std::string& line) const;
    void ReportBad(size_t index, const std::string& reason, uint32_t fromAddress, uint16_t fromPort,
                   size_t length) const;
    // Whether the frame is dropped by a fault (counts it).
    bool Dropped(KS_Faults& faults);
    // How late the answer to an order frame goes out again (counts it); 0:
    // no copy.
    static uint32_t CopyDelay(KS_Faults& faults);
    // Writes bytes into the image and runs the echo rules; reports the write
    // with the bus it came on and the time.
    void Written(size_t index, int bus, uint16_t pool, uint16_t range, uint32_t offset, const uint8_t* data,
                 uint32_t length);
    void SetFault(uint32_t node, const std::string& kind, const std::string& setting);

    // The answer of controller `index` to a checked block (memory layout,
    // `size` bytes), or none.
    std::vector<uint8_t> Answer(size_t index, int bus, const uint8_t* block, size_t size, const MsgHead& head,
                                std::string& bad);
    std::vector<uint8_t> AnswerMultiRead(size_t index, const uint8_t* block, size_t size, std::string& bad);
    std::vector<uint8_t> AnswerMultiWrite(size_t index, int bus, const uint8_t* block, size_t size, std::string& bad);
    std::vector<uint8_t> AnswerRead(size_t index, const uint8_t* block, size_t size, std::string& bad);
    std::vector<uint8_t> AnswerWrite(size_t index, int bus, const uint8_t* block, size_t size, std::string& bad);
    std::vector<uint8_t> AnswerProto(size_t index, const uint8_t* block, size_t size, const MsgHead& head,
                                     std::string& bad);
    uint16_t Major(size_t index) const;

    mutable std::recursive_mutex iLock;
    KS_Plant iPlant;
    KS_Route iRoute;
    Reporter iReporter;
    std::vector<KS_Faults> iFaults;
    std::vector<Echo> iEchoes;
    KK_TokenRecord iToken;
    bool iReportCounts = false;
    uint64_t iTicks = 0;
};

#endif
