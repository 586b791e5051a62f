// kksim: simulated KOVA controllers on the loopback network, playing the
// plant of an all-in-one configuration file (the one vantor loads):
//   kksim [--route lone|ring] [--period MS] [--token MS] [--no-echo]
//         [--report-counts] PLANT.xml
// --route: where the token comes from (lone: the station's own primary,
// the default; ring: the first controller hands it on every token period);
// --period: the counting period of the process image (200 ms; 0: none);
// --token: the ring route's token period (100 ms); --no-echo: no echo
// rules by tag name; --report-counts: a line "count N TIME" each period
// (the N-th count of the image, at TIME, UTC). Commands on standard input and report lines on
// standard output are those of KS_Simulator.h and KS_Commands.cpp; "ready"
// once every socket is bound, "bye" at the end (quit, end of input,
// SIGTERM or SIGINT). Exit 0, or 2 for a bad command line or plant, 3 when
// a socket cannot be bound.
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <QDir>

#include "KS_Network.h"
#include "KS_Plant.h"
#include "KS_Simulator.h"
#include "WB_StopSignals.h"

// From the first instruction on, a stop signal waits for the handler below,
// and a stray signal is ignored.
WB_BLOCK_STOP_SIGNALS_AT_LOAD
WB_IGNORE_STRAY_SIGNALS_AT_LOAD

namespace {

std::atomic<bool> gSignalled{false};

extern "C" void OnStopSignal(int)
{
    gSignalled = true;
}

std::mutex gOutLock;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gOutLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool Number(const char* text, uint32_t& value)
{
    const std::string s(text);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

int Usage(const std::string& why)
{
    std::cerr << "kksim: " << why << "\n"
              << "usage: kksim [--route lone|ring] [--period MS] [--token MS] [--no-echo] [--report-counts] "
                 "PLANT.xml\n";
    return 2;
}

// Lines of standard input, handed to the main thread; the end of input
// counts as "quit".
struct Lines
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool ended = false;
};

} // namespace

int main(int argc, char** argv)
{
    WB_SaySignals("kksim");
    KS_Route route = KS_Route::LonePrimary;
    KS_Network::Options options;
    bool echo = true;
    bool reportCounts = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--route" && hasValue) {
            const std::string value = argv[++i];
            if (value != "lone" && value != "ring")
                return Usage("unknown route " + value);
            route = value == "ring" ? KS_Route::Ring : KS_Route::LonePrimary;
        } else if (arg == "--period" && hasValue) {
            if (!Number(argv[++i], options.countPeriodMs))
                return Usage("bad period");
        } else if (arg == "--token" && hasValue) {
            if (!Number(argv[++i], options.tokenPeriodMs) || options.tokenPeriodMs == 0)
                return Usage("bad token period");
        } else if (arg == "--no-echo") {
            echo = false;
        } else if (arg == "--report-counts") {
            reportCounts = true;
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return Usage("unexpected argument " + arg);
        }
    }
    if (path.empty())
        return Usage("no plant file");

    // The builder writes the station's settings back into an existing
    // store; the simulator's go to a store that does not exist.
    qputenv("KOVA_REGISTRY_DIR", QDir::temp().filePath("kksim-writes-no-settings/none").toLocal8Bit());
    KS_Plant plant;
    std::string error;
    if (!KS_LoadPlant(path, plant, error)) {
        std::cerr << "kksim: " << error << "\n";
        return 2;
    }
    KS_Simulator simulator(std::move(plant), route, Say);
    if (echo)
        simulator.AddEchoesByName();
    simulator.ReportCounts(reportCounts);
    KS_Network network(simulator, options);
    if (!network.Start(error)) {
        std::cerr << "kksim: " << error << "\n";
        return 3;
    }
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
    // Blocked since the program was loaded: one that came in the meantime
    // ends the loop below at once, in order.
    WB_UnblockStopSignals();
    Say("ready");

    auto input = std::make_shared<Lines>();
    std::thread([input] {
        for (std::string line; std::getline(std::cin, line);) {
            std::lock_guard<std::mutex> lock(input->lock);
            input->lines.push_back(line);
            input->ready.notify_one();
        }
        std::lock_guard<std::mutex> lock(input->lock);
        input->ended = true;
        input->ready.notify_one();
    }).detach();

    for (bool goOn = true; goOn && !gSignalled.load();) {
        std::unique_lock<std::mutex> lock(input->lock);
        // The wait is bounded so that a stop signal is seen.
        input->ready.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return !input->lines.empty() || input->ended; });
        while (goOn && !input->lines.empty()) {
            const std::string line = input->lines.front();
            input->lines.pop_front();
            lock.unlock();
            goOn = simulator.Command(line);
            lock.lock();
        }
        if (input->ended)
            goOn = false;
    }
    network.Stop();
    Say("bye");
    // The input reader may still wait on standard input, holding its
    // stream's lock: only standard output is flushed, and the process ends
    // without the handlers that would flush every stream.
    std::fflush(stdout);
    std::quick_exit(0);
}
