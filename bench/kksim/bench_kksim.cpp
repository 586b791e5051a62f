// BM_EndToEndLatency/<rate>: the whole road of a value. The simulator plays
// one controller of the sample plant (Controller1, on 127.47.1.0/24, one
// channel) in this process; the shipped vantor, started through its
// registered class, loads the plant and starts the built rilk; opcclient's
// watch runs in this process with a group update rate of <rate> ms. Measured
// is the time from the simulator's change of the controller's counter to the
// client's data callback that shows the new value. The plant starts once,
// outside the timed part; the sample's token period (its inter-token time)
// is no longer than the update rate, so a change waits for the next token
// and then for the next group update.
//
// BM_EndToEndLatency_Baseline/<rate>: one wait of the update period (<rate>
// ms) to an absolute monotonic deadline. The goal is a ratio of at most 2: a
// change reaches the client within two update periods.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "ComRpc_LocalServer.h"
#include "KS_Network.h"
#include "KS_Plant.h"
#include "KS_Simulator.h"
#include "OC_Client.h"
#include "WB_Registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kItem = "Controller1.Inputs.Counter";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Replace(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The watch's output: each whole line of the counter's good values is taken
// as it is written (in the client's data callback).
class Seen : public std::streambuf
{
public:
    // Waits until the counter shows `value`; false after `timeout`.
    bool WaitFor(uint32_t value, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, timeout, [&] { return iHas && iValue == value; });
    }
    bool WaitForAny(std::chrono::milliseconds timeout, uint32_t& value)
    {
        std::unique_lock<std::mutex> lock(iLock);
        const bool has = iChanged.wait_for(lock, timeout, [&] { return iHas; });
        value = iValue;
        return has;
    }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        if (c != '\n') {
            iLine.push_back(static_cast<char>(c));
            return c;
        }
        // value <tab> id <tab> value <tab> quality <tab> time
        std::istringstream fields(iLine);
        std::string kind, id, value, quality;
        std::getline(fields, kind, '\t');
        std::getline(fields, id, '\t');
        std::getline(fields, value, '\t');
        std::getline(fields, quality, '\t');
        iLine.clear();
        if (kind == "value" && id == kItem && quality == "0x00C0") {
            std::lock_guard<std::mutex> lock(iLock);
            iValue = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            iHas = true;
            iChanged.notify_all();
        }
        return c;
    }

private:
    std::string iLine;
    std::mutex iLock;
    std::condition_variable iChanged;
    uint32_t iValue = 0;
    bool iHas = false;
};

// The plant, started once for the run with the watch at `rate` ms.
struct Plant
{
    explicit Plant(int rate) : out(&seen), err(nullptr)
    {
        const fs::path root = dir.path().toStdString();
        for (const char* sub : {"pipes", "registry", "logs"})
            fs::create_directories(root / sub);
        fs::permissions(root / "pipes", fs::perms::owner_all, fs::perm_options::replace);
        setenv("KOVA_PIPE_DIR", (root / "pipes").c_str(), 1);
        setenv("KOVA_REGISTRY_DIR", (root / "registry").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        // Controller1 of the sample alone, on one channel of its own networks.
        std::string plant = ReadFile(fs::path(KOVA_SAMPLES_DIR) / "plant.xml");
        const size_t second = plant.find("  <am name='Controller2'");
        const size_t end = plant.find("</plant>");
        if (second == std::string::npos || end == std::string::npos) {
            error = "the sample plant has not its three controllers";
            return;
        }
        plant.erase(second, end - second);
        Replace(plant, "127.0.1.", "127.47.1.");
        Replace(plant, "127.0.2.", "127.47.2.");
        Replace(plant, "channels='3'", "channels='1'");
        std::ofstream(root / "plant.xml") << plant;
        std::string seed = ReadFile(fs::path(KOVA_SAMPLES_DIR) / "HKEY_LOCAL_MACHINE.json");
        Replace(seed, "@RUN@", root.string());
        Replace(seed, "@BIN@", fs::path(KOVA_RILK).parent_path().string());
        std::ofstream(root / "registry" / "HKEY_LOCAL_MACHINE.json") << seed;

        KS_Plant played;
        if (!KS_LoadPlant((root / "plant.xml").string(), played, error))
            return;
        simulator = std::make_unique<KS_Simulator>(std::move(played), KS_Route::LonePrimary,
                                                   [](const std::string&) {});
        // The benchmark changes the counter itself.
        network = std::make_unique<KS_Network>(*simulator, KS_Network::Options{0, 100});
        if (!network->Start(error))
            return;

        ComRpc_InstallLocalServer();
        // vantor's class, started from the shipped program.
        const TOM_String key("CLSID\\{5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}\\LocalServer32");
        WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, key);
        WB_RegistryWrapper().WriteString(WB_HKEY_CLASSES_ROOT, key, TOM_String(""), TOM_String(KOVA_VANTOR));
        client = std::make_unique<OC_Client>(out, err, [](const CLSID& clsid, IOPCServer** server) {
            return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                    reinterpret_cast<void**>(server));
        });
        watch = std::thread([this, rate] {
            client->Run({"watch", "--rate", std::to_string(rate), kItem});
        });
        // The first good value: the channel is up and the group updates.
        if (!seen.WaitForAny(std::chrono::minutes(3), counter)) {
            error = "no good value of " + kItem + " within 3 minutes";
            return;
        }
        ready = true;
    }
    ~Plant()
    {
        if (client)
            client->Stop();
        if (watch.joinable())
            watch.join();
        client.reset();
        if (network)
            network->Stop();
    }

    // Sets the controller's counter (its range in its own byte order).
    bool SetCounter(uint32_t value)
    {
        const KS_Range& range = simulator->Plant().controllers[0].pools.at(1).ranges.at(0);
        std::vector<uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i)
            bytes[range.bigEndian ? i : 3 - i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
        return simulator->SetValue(1, 1, 0, bytes);
    }

    QTemporaryDir dir;
    Seen seen;
    std::ostream out;
    std::ostream err;
    std::unique_ptr<KS_Simulator> simulator;
    std::unique_ptr<KS_Network> network;
    std::unique_ptr<OC_Client> client;
    std::thread watch;
    uint32_t counter = 0;
    std::string error;
    bool ready = false;
};

void BM_EndToEndLatency(benchmark::State& state)
{
    static Plant plant(static_cast<int>(state.range(0)));
    if (!plant.ready) {
        state.SkipWithError(plant.error.c_str());
        return;
    }
    for (auto _ : state) {
        const uint32_t next = ++plant.counter;
        const auto changed = Clock::now();
        if (!plant.SetCounter(next) || !plant.seen.WaitFor(next, std::chrono::seconds(10))) {
            state.SkipWithError("the change did not reach the client within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - changed).count());
    }
}

void BM_EndToEndLatency_Baseline(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable never;
    const auto period = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        std::unique_lock<std::mutex> hold(lock);
        // An absolute deadline on the monotonic clock.
        never.wait_until(hold, start + period, [] { return false; });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

BENCHMARK(BM_EndToEndLatency)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EndToEndLatency_Baseline)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
