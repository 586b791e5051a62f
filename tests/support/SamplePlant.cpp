// The sample plant in a test's own folder and networks.
#include "SamplePlant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

void Replace(std::string& text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string SamplePlant::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SamplePlant::~SamplePlant()
{
    Stop();
}

void SamplePlant::Start(uint8_t second, uint8_t net, int channels, const std::function<void(std::string&)>& edit,
                        bool running)
{
    iSecond = second;
    iNet = net;
    ASSERT_TRUE(iDir.isValid());
    const fs::path root = iDir.path().toStdString();
    for (const char* sub : {"pipes", "registry", "logs"})
        fs::create_directories(root / sub);
    // Sets the mode exactly, whatever the umask left: only the owner may enter the pipe folder.
    fs::permissions(root / "pipes", fs::perms::owner_all, fs::perm_options::replace);

    const std::string prefix = "127." + std::to_string(second) + ".";
    std::string plant = ReadFile(KOVA_SAMPLES_DIR "/plant.xml");
    ASSERT_FALSE(plant.empty());
    Replace(plant, "127.0.1.", prefix + std::to_string(net) + ".");
    Replace(plant, "127.0.2.", prefix + std::to_string(net + 1) + ".");
    Replace(plant, "channels='3'", "channels='" + std::to_string(channels) + "'");
    // Runs last, so `edit` sees the test's own addresses and channel number.
    if (edit)
        edit(plant);
    // The unnamed stream closes at the end of the statement, so the file is complete before kksim
    // gets its path.
    std::ofstream(root / "plant.xml") << plant;
    std::string seed = ReadFile(KOVA_SAMPLES_DIR "/HKEY_LOCAL_MACHINE.json");
    ASSERT_FALSE(seed.empty());
    Replace(seed, "@RUN@", root.string());
    Replace(seed, "@BIN@", fs::path(KOVA_RILK_PATH).parent_path().string());
    std::ofstream(root / "registry" / "HKEY_LOCAL_MACHINE.json") << seed;

    const fs::path simErrors = root / "logs" / "kksim.err";
    iSim = std::make_unique<PipePeerProcess>(KOVA_KKSIM_PATH, std::vector<std::string>{(root / "plant.xml").string()},
                                             simErrors.string());
    ASSERT_TRUE(iSim->Started()) << ReadFile(simErrors.string());

    iVantor = std::make_unique<VantorProcess>(VantorProcess::ShippedProgramPath(), Pipes(), Registry());
    ASSERT_TRUE(iVantor->Start());
    if (running) {
        ASSERT_TRUE(iVantor->WaitForOutput("New OPC status: Running", 120000)) << iVantor->Output().toStdString();
    }
}

// A second call, as from the destructor after an explicit Stop, finds both pointers empty and does
// nothing.
void SamplePlant::Stop()
{
    if (iVantor && iVantor->IsRunning()) {
        iVantor->Terminate();
        iVantor->WaitForEnd(60000);
    }
    if (iSim)
        iSim->Command("quit");
    // A failed test leaves the plant's folder (logs, registry store, the
    // plant file and vantor's output) for a look afterwards.
    if (iVantor && testing::Test::HasFailure() && iDir.isValid()) {
        iDir.setAutoRemove(false);
        std::ofstream(iDir.filePath("logs/vantor.out").toStdString()) << iVantor->Output().toStdString();
        std::cout << "The plant's folder is kept: " << iDir.path().toStdString() << std::endl;
    }
    // Not earlier: the output saved above comes from this object. Resetting iSim then kills a
    // kksim that has not yet followed "quit".
    iVantor.reset();
    iSim.reset();
}

uint32_t SamplePlant::Address(int bus, uint8_t node) const
{
    // Bus 1 is on iNet, bus 2 on the next network. With second 5, net 10, bus 2 and node 7 the
    // result is 0x070B057F, which a little-endian machine stores as the bytes 127, 5, 11, 7.
    const auto third = static_cast<uint8_t>(iNet + bus - 1);
    return uint32_t{127} | uint32_t{iSecond} << 8 | uint32_t{third} << 16 | uint32_t{node} << 24;
}

void SamplePlant::Drain()
{
    // Either pointer is empty before Start and after Stop. The returned text is dropped here; the
    // call is made for the reading.
    if (iVantor)
        iVantor->Output();
    if (iSim)
        iSim->Drain();
}
