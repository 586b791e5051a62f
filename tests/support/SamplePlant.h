// SamplePlant: the sample plant run the way scripts/run lays it out, in a
// temporary folder of the test's own (pipes, registry store from the seed,
// logs, the plant file): the built kksim plays the sample's controllers and
// the shipped vantor of this build loads the sample and starts rilk. The
// sample's two networks 127.0.1.0/24 and 127.0.2.0/24 are moved to a pair of
// the test's own, 127.<second>.<net>.0/24 and 127.<second>.<net + 1>.0/24.
// Start and the accessors are for one test thread; Start uses the test's
// assertions (call it with ASSERT_NO_FATAL_FAILURE).
#ifndef SAMPLE_PLANT_H
#define SAMPLE_PLANT_H

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "PipePeerProcess.h"
#include "VantorProcess.h"

class SamplePlant
{
public:
    SamplePlant() = default;
    // Ends vantor (and with it its rilk) and kksim.
    ~SamplePlant();
    SamplePlant(const SamplePlant&) = delete;
    SamplePlant& operator=(const SamplePlant&) = delete;

    // Lays out the folders and the sample on the networks above with
    // `channels` (the sample ships 3: both), changed by `edit` when one is
    // given, starts kksim and vantor, and waits until vantor's OPC status is
    // Running (unless not `running`: a plant that is not to run).
    void Start(uint8_t second, uint8_t net, int channels,
               const std::function<void(std::string&)>& edit = nullptr, bool running = true);
    // Ends vantor (SIGTERM, then waits for its end) and kksim.
    void Stop();

    QString Pipes() const { return iDir.filePath("pipes"); }
    QString Registry() const { return iDir.filePath("registry"); }
    // The folder of vantor's log "vantor.log", rilk's "error.log" and
    // kksim's standard error "kksim.err".
    QString Logs() const { return iDir.filePath("logs"); }
    // The address of `node` on bus 1 or 2, in network byte order.
    uint32_t Address(int bus, uint8_t node) const;
    PipePeerProcess& Sim() { return *iSim; }
    VantorProcess& Vantor() { return *iVantor; }
    // Reads what kksim and vantor have written by now: neither may block on
    // a full pipe.
    void Drain();

    static std::string ReadFile(const std::string& path);

private:
    QTemporaryDir iDir;
    uint8_t iSecond = 0;
    uint8_t iNet = 0;
    std::unique_ptr<PipePeerProcess> iSim;
    std::unique_ptr<VantorProcess> iVantor;
};

#endif
