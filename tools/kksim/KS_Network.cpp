// The simulator's sockets and threads.
#include "KS_Network.h"

#include <algorithm>
#include <chrono>

#include "KK_ProtoFrames.h"
#include "Sys_Signals.h"
#include "WB_IpAddress.h"

namespace {

// Bounds each wait in ReceiveFrom, so a reader gets back to its iStopping test about every 100 ms
// even when no datagram comes. Stop() joins the readers and so waits up to about this long for
// them.
constexpr uint32_t kReadWaitMs = 100;

// Swaps the two bytes, 6005 (0x1775) to 0x7517. Swapping twice gives the first value back, so the
// same function serves ports going to a socket and ports coming from one.
uint16_t NetPort(uint16_t hostOrder)
{
    return static_cast<uint16_t>(hostOrder >> 8 | hostOrder << 8);
}

} // namespace

KS_Network::KS_Network(KS_Simulator& simulator, Options options) : iSimulator(simulator), iOptions(options) {}

KS_Network::~KS_Network()
{
    // A std::thread destroyed while still joinable ends the process, so the threads are joined
    // before the members go.
    Stop();
}

KS_Network::Socket* KS_Network::Find(size_t controller, int bus, uint16_t port)
{
    for (auto& socket : iSockets)
        if (socket->controller == controller && socket->bus == bus && socket->port == port)
            return socket.get();
    return nullptr;
}

bool KS_Network::Start(std::string& error)
{
    const KS_Plant& plant = iSimulator.Plant();
    for (size_t c = 0; c < plant.controllers.size(); ++c) {
        const KS_Controller& controller = plant.controllers[c];
        for (int bus : {1, 2}) {
            const uint32_t address = controller.Address(bus);
            if (address == 0 || plant.StationAddress(bus) == 0)
                continue;
            for (uint16_t port : {KK_ProtoFrame::ControllerPort, controller.OrderPort(bus)}) {
                // Port 0 means there is no order port on this bus. An order port equal to
                // ControllerPort is already in the list and must not be bound a second time.
                if (port == 0 || Find(c, bus, port))
                    continue;
                auto socket = std::make_unique<Socket>();
                socket->controller = c;
                socket->bus = bus;
                socket->port = port;
                // Addresses are kept in network order throughout, ports in host order, so the port
                // alone is swapped here.
                const int rc = socket->socket.Bind(address, NetPort(port));
                if (rc != 0) {
                    error = "controller " + std::to_string(controller.nodeId) + " cannot bind " +
                            WB_IpAddressText(address, port) + " (error " + std::to_string(rc) + ")";
                    // Closes the sockets bound for earlier controllers. No thread has been started
                    // yet, so there is nothing to join.
                    Stop();
                    return false;
                }
                iSockets.push_back(std::move(socket));
            }
        }
    }
    // A former Stop() leaves the flag set; unless it is cleared before the threads start, they
    // would leave their loops at once.
    iStopping = false;
    // The readers start after the last bind, because their answers search iSockets through Find()
    // while the loop above still grows it. The Socket objects sit behind unique_ptr, so `s` stays
    // valid.
    for (auto& socket : iSockets) {
        Socket* s = socket.get();
        s->reader = std::thread([this, s] { Read(*s); });
    }
    iPacer = std::thread([this] { Pace(); });
    return true;
}

void KS_Network::Stop()
{
    {
        // Set under the lock, so that the pacing thread cannot test its wait condition, miss the
        // notify and then sleep on.
        std::lock_guard<std::mutex> lock(iWaitLock);
        iStopping = true;
    }
    iWake.notify_all();
    // The pacing thread sends through the sockets, so it ends before they are closed. A second
    // Stop() finds no joinable thread and an empty list.
    if (iPacer.joinable())
        iPacer.join();
    {
        std::lock_guard<std::mutex> lock(iWaitLock);
        iLate.clear();
    }
    for (auto& socket : iSockets)
        if (socket->reader.joinable())
            socket->reader.join();
    for (auto& socket : iSockets)
        socket->socket.Close();
    iSockets.clear();
}

void KS_Network::SendNow(const KS_Datagram& d)
{
    Socket* socket = Find(d.controller, d.bus, d.fromPort);
    // A lost datagram is what the station's protocol repeats.
    if (socket && !d.wire.empty())
        socket->socket.SendTo(d.toAddress, NetPort(d.toPort), d.wire.data(), d.wire.size());
}

void KS_Network::Send(const std::vector<KS_Datagram>& datagrams)
{
    for (const KS_Datagram& d : datagrams) {
        if (d.delayMs == 0) {
            SendNow(d);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(iWaitLock);
            // Tested under the lock that Stop() sets the flag with, so nothing enters iLate after
            // Stop() has cleared it.
            if (iStopping.load())
                continue;
            iLate.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(d.delayMs), d);
        }
        iWake.notify_all();
    }
}

void KS_Network::Read(Socket& socket)
{
    std::vector<uint8_t> buffer(SysSig::NetMaxDatagram + 1);
    while (!iStopping.load()) {
        WB_SocketSource from;
        int error = 0;
        const long length = socket.socket.ReceiveFrom(buffer.data(), buffer.size(), kReadWaitMs, from, error);
        // A negative length covers a wait that ran out as well as a failed receive; both lead back
        // to the stop test.
        if (length < 0)
            continue;
        // The buffer holds one byte more than the largest frame: a datagram
        // cut at it is reported as too long.
        const size_t size = std::min(static_cast<size_t>(length), buffer.size());
        Send(iSimulator.Receive(socket.controller, socket.bus, socket.port, from.address, NetPort(from.port),
                                buffer.data(), size));
    }
}

void KS_Network::Pace()
{
    using Clock = std::chrono::steady_clock;
    auto nextCount = Clock::now() + std::chrono::milliseconds(iOptions.countPeriodMs);
    auto nextToken = Clock::now();
    // The route and the period are read once, so a ring token is paced either for the whole run or
    // not at all.
    const bool ring = iSimulator.Route() == KS_Route::Ring && iOptions.tokenPeriodMs > 0;
    std::unique_lock<std::mutex> lock(iWaitLock);
    while (!iStopping.load()) {
        auto until = Clock::now() + std::chrono::seconds(1);
        if (iOptions.countPeriodMs > 0)
            until = std::min(until, nextCount);
        if (ring)
            until = std::min(until, nextToken);
        if (!iLate.empty())
            until = std::min(until, iLate.begin()->first);
        // A delayed datagram queued meanwhile may be due before `until`.
        const size_t late = iLate.size();
        iWake.wait_until(lock, until, [this, late] { return iStopping.load() || iLate.size() != late; });
        if (iStopping.load())
            break;
        const auto now = Clock::now();
        std::vector<KS_Datagram> due;
        while (!iLate.empty() && iLate.begin()->first <= now) {
            due.push_back(std::move(iLate.begin()->second));
            iLate.erase(iLate.begin());
        }
        // Send() takes iWaitLock itself and the mutex is not recursive, so holding it over the
        // token round could deadlock. Readers can also queue copies while this thread sends.
        lock.unlock();
        for (const KS_Datagram& d : due)
            SendNow(d);
        if (iOptions.countPeriodMs > 0 && now >= nextCount) {
            iSimulator.Tick();
            // Absolute deadlines: the count does not drift.
            nextCount += std::chrono::milliseconds(iOptions.countPeriodMs);
            // After a delay longer than a period the missed counts are skipped instead of made up
            // in a burst. With a period of 200, a deadline of 1000 and now at 1450, 1200 is
            // already past and the next count is due at 1650.
            if (nextCount < now)
                nextCount = now + std::chrono::milliseconds(iOptions.countPeriodMs);
        }
        if (ring && now >= nextToken) {
            Send(iSimulator.TokenRound());
            nextToken += std::chrono::milliseconds(iOptions.tokenPeriodMs);
            if (nextToken < now)
                nextToken = now + std::chrono::milliseconds(iOptions.tokenPeriodMs);
        }
        lock.lock();
    }
}
