// KS_Network: the simulator on the network. Every controller binds port
// 6005 and its order port on each bus address it has (port1 on bus 1, port2
// on bus 2); one thread per socket reads datagrams and sends the
// simulator's answers from the socket the request reached. A pacing thread
// counts the process image every period and, in the ring route, hands the
// station the ring's token every token period.
#ifndef KS_NETWORK_H
#define KS_NETWORK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KS_Simulator.h"
#include "WB_NetSocket.h"

class KS_Network
{
public:
    struct Options
    {
        uint32_t countPeriodMs = 200; // 0: the image does not count
        uint32_t tokenPeriodMs = 100; // ring route only
    };

    KS_Network(KS_Simulator& simulator, Options options);
    ~KS_Network();
    KS_Network(const KS_Network&) = delete;
    KS_Network& operator=(const KS_Network&) = delete;

    // Binds every socket and starts the threads; false with `error` set
    // (nothing left running) when a socket cannot be bound.
    bool Start(std::string& error);
    // Stops the threads and closes the sockets; also at destruction.
    void Stop();
    // Sends datagrams the simulator made; one with a delay waits for the
    // pacing thread (dropped at Stop).
    void Send(const std::vector<KS_Datagram>& datagrams);

private:
    struct Socket
    {
        size_t controller = 0;
        int bus = 1;
        uint16_t port = 0; // host order
        WB_NetSocket socket;
        std::thread reader;
    };

    void Read(Socket& socket);
    void Pace();
    void SendNow(const KS_Datagram& datagram);
    Socket* Find(size_t controller, int bus, uint16_t port);

    KS_Simulator& iSimulator;
    Options iOptions;
    std::vector<std::unique_ptr<Socket>> iSockets;
    std::thread iPacer;
    std::atomic<bool> iStopping{false};
    std::mutex iWaitLock;
    std::condition_variable iWake;
    // Delayed datagrams by when they are due (under iWaitLock).
    std::multimap<std::chrono::steady_clock::time_point, KS_Datagram> iLate;
};

#endif
