// The copy of the data dictionary to the twin rilk, beside the bare pipe it
// travels through. The dictionary: 200 pools of 200 DWORD tags (40,000 tags)
// with their initial values.
// BM_TwinCopy/B: this process is bus instance 1 with the real twin link and
// data dictionary task; bench_twin_peer is instance 2 with the same and a
// stand-in of the programming task. The benchmark thread stands in for the
// programming task of instance 1: it asks the data dictionary task for each
// message of the upload to the twin (40009, 40010: the size record, then
// bundles of records), sends it over the twin link, and waits for the
// twin's data dictionary task to answer it before it asks for the next, as
// the transfer to the redundant rilk does. The twin's dictionary is rebuilt
// by every copy. B is the bound of a descriptor record in bytes: 65535
// packs a pool's tags into one record, 1 sends one descriptor per record.
// BM_TwinCopy_Baseline/B: the same records' bytes as pipe frames through one
// Unix-domain socket to bench_twin_peer, which reads them all and answers
// once at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "BenchTwin.h"
#include "KOE_PadtMsg.h"
#include "NLH_HSRLinkHandler.h"
#include "PG_Msg.h"
#include "PG_PadtMsg.h"
#include "WB_ChildProcess.h"
#include "WB_PipeSocket.h"

namespace {

using namespace bench_twin;

constexpr uint16_t kPools = 200;
constexpr uint16_t kTags = 200;
constexpr uint16_t kTagType = 19; // DWORD
constexpr uint16_t kTagSize = 4;

std::string& PipeFolderName()
{
    static std::string folder;
    return folder;
}

// The end of the program: the tasks of instance 1 run until then, with
// their timers armed, so the process ends here, before the destructors of
// the framework's statics would find them still running.
void EndRun()
{
    std::error_code ignored;
    std::filesystem::remove_all(PipeFolderName(), ignored);
    std::fflush(nullptr);
    _exit(0);
}

// A pipe folder of this run, which goes when the program ends.
void UsePipeFolder()
{
    std::string& folder = PipeFolderName();
    if (!folder.empty())
        return;
    std::string pattern = "/tmp/kova-bench-twin-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    setenv("KOVA_PIPE_DIR", pattern.c_str(), 1);
    folder = pattern;
}

// A request of the programming task to the data dictionary task, as the
// transfer sends it: u16 1 at 40, the upload goes to the twin.
OseBaseMessage* Request(uint32_t signal)
{
    OseBaseMessage* msg = Sys::AllocMsg(44, signal);
    static_cast<PG_PadtMsg*>(msg)->hdlcLen = 44;
    static_cast<PG_PadtMsg*>(msg)->confNo = 1;
    const uint16_t toTwin = 1;
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + 40, &toTwin, 2);
    return msg;
}

// Instance 1 with its dictionary, the twin started beside it, both found
// over the twin link. Made at the first use and kept.
class Source
{
public:
    static Source& Get()
    {
        static Source* source = [] {
            auto* made = new Source; // its tasks run until the end
            std::atexit(EndRun);
            return made;
        }();
        return *source;
    }
    const std::string& Error() const { return iError; }
    DD_DataDictionary& Dictionary() { return iInstance.Dictionary(); }

    // The next upload record of the data dictionary task (null at the end,
    // or with the error set).
    OseBaseMessage* NextRecord(bool first)
    {
        OseBaseMessage* request = Request(first ? DD_Sig::UploadStart : DD_Sig::UploadNext);
        Sys::Send(&request, Sys::CurrentThreadId(), gDDDataDictionaryProcessId);
        OseBaseMessage* record = ReceiveWithin(kWaitMs);
        if (!record) {
            iError = "the data dictionary task did not answer within 10 s";
            return nullptr;
        }
        if (record->sig_no == PG_ObjSig::SecondEnd) {
            Sys::FreeMsg(&record);
            return nullptr;
        }
        return record;
    }

    // One whole copy to the twin; false with the error set.
    bool CopyToTwin()
    {
        for (OseBaseMessage* record = NextRecord(true); record; record = NextRecord(false)) {
            // As the configuration object sends it on: the record id in
            // network order, the programming task's signal.
            uint32_t id = 0;
            std::memcpy(&id, reinterpret_cast<const uint8_t*>(record) + 36, 4);
            PG_WriteConfMsgId(record, id);
            record->sig_no = PG_Padt::ConfMsg;
            NLH_HSRLinkHandler::SendToRemote(&record, iTwin);
            OseBaseMessage* answer = ReceiveWithin(kWaitMs);
            if (!answer) {
                iError = "the twin did not answer a record within 10 s";
                return false;
            }
            uint32_t result = 0;
            std::memcpy(&result, reinterpret_cast<const uint8_t*>(answer) + 36, 4);
            const bool taken = answer->sig_no == PG_ObjSig::Accepted ||
                               (answer->sig_no == PG_ObjSig::Result && result == PG_Padt::ConfOk);
            Sys::FreeMsg(&answer);
            if (!taken) {
                iError = "the twin refused record " + std::to_string(id);
                return false;
            }
        }
        return iError.empty();
    }

    // The bytes of every record of one upload.
    std::vector<std::vector<uint8_t>> Records()
    {
        std::vector<std::vector<uint8_t>> records;
        for (OseBaseMessage* record = NextRecord(true); record; record = NextRecord(false)) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            records.emplace_back(bytes, bytes + record->messageLength);
            Sys::FreeMsg(&record);
        }
        return records;
    }

private:
    Source()
    {
        UsePipeFolder();
        WB_ChildProcess::Options options;
        options.endsWithParent = true;
        if (iTwinProcess.Start(KOVA_BENCH_TWIN_PEER, {"twin"}, options) != 0) {
            iError = "bench_twin_peer did not start";
            return;
        }
        if (!iInstance.Start()) {
            iError = "a task of instance 1 refused its Init";
            return;
        }
        Build();
        NLH_HSRLinkHandler::Register(kSourceName, 1);
        char twin[NLH_ProcessName::MAX_LENGTH + 1];
        NLH_ProcessName::Resolve(kPeerName, 2, twin);
        NLH_HSRLinkHandler::Hunt(twin, kFound);
        OseBaseMessage* found = ReceiveWithin(kWaitMs);
        if (!found || found->sig_no != kFound) {
            iError = "the twin was not found within 10 s";
            Sys::FreeMsg(&found);
            return;
        }
        std::memcpy(&iTwin, reinterpret_cast<const uint8_t*>(found) + 16, 4);
        Sys::FreeMsg(&found);
    }

    // 200 pools of 200 DWORD tags, each with an initial value of its own.
    void Build()
    {
        DD_DataDictionary& dd = Dictionary();
        dd.SetTimeout(0);
        // A pool's data area holds its values and their initial values.
        if (!dd.Allocate(kPools, uint32_t{kPools} * kTags, 2u * kPools * kTags * kTagSize)) {
            iError = "the dictionary does not fit";
            return;
        }
        for (uint16_t pool = 1; pool <= kPools; ++pool) {
            if (!dd.AddPool(pool, DD_AddPool::PoolName(pool).c_str(), kTags * kTagSize, kTags, 0)) {
                iError = "a pool was refused";
                return;
            }
            for (uint16_t tag = 0; tag < kTags; ++tag) {
                const uint32_t value = uint32_t{pool} << 16 | tag;
                if (!dd.AddDescriptor(pool, tag, kTagType, kTagSize, &value)) {
                    iError = "a descriptor was refused";
                    return;
                }
            }
        }
    }

    Instance iInstance{1};
    WB_ChildProcess iTwinProcess;
    uint32_t iTwin = 0;
    std::string iError;
};

// The tags copied, and the messages (round trips) of one copy.
void Report(benchmark::State& state, size_t messages)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPools * kTags);
    state.counters["messages"] = static_cast<double>(messages);
}

// The source with the run's record bound; null (the run skipped) when it
// could not be set up.
Source* Prepared(benchmark::State& state)
{
    Source& source = Source::Get();
    source.Dictionary().SetUploadRecordBound(static_cast<uint32_t>(state.range(0)));
    if (!source.Error().empty()) {
        state.SkipWithError(source.Error().c_str());
        return nullptr;
    }
    return &source;
}

void BM_TwinCopy(benchmark::State& state)
{
    Source* prepared = Prepared(state);
    if (!prepared)
        return;
    Source& source = *prepared;
    const size_t records = source.Records().size();
    for (auto _ : state) {
        if (!source.CopyToTwin()) {
            state.SkipWithError(source.Error().c_str());
            return;
        }
    }
    Report(state, records);
}
BENCHMARK(BM_TwinCopy)
    ->Arg(DD_DataDictionary::UPLOAD_RECORD_BOUND)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TwinCopy_Baseline(benchmark::State& state)
{
    Source* source = Prepared(state);
    if (!source)
        return;
    const std::vector<std::vector<uint8_t>> records = source->Records();
    WB_ChildProcess drain;
    std::string path;
    int fd = -1;
    WB_ChildProcess::Options options;
    options.endsWithParent = true;
    if (WB_PipePath("bench-twin-drain", path) != 0 ||
        drain.Start(KOVA_BENCH_TWIN_PEER, {"drain", std::to_string(records.size())}, options) != 0) {
        state.SkipWithError("bench_twin_peer did not start");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (WB_PipeConnect(path, fd) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd < 0) {
        drain.Kill();
        state.SkipWithError("bench_twin_peer did not listen within 10 s");
        return;
    }
    for (auto _ : state) {
        for (const std::vector<uint8_t>& record : records) {
            const WB_PipeHeader header{WB_PIPE_KIND_MESSAGE, static_cast<uint32_t>(record.size())};
            if (WB_PipeWriteFrame(fd, header, record.data(), record.size()) != 0) {
                state.SkipWithError("the pipe was lost");
                break;
            }
        }
        uint32_t ack = 0;
        if (!WB_PipeReceiveAll(fd, &ack, sizeof ack)) {
            state.SkipWithError("the pipe was lost");
            break;
        }
    }
    WB_PipeCloseFd(fd); // the drain ends with its connection
    Report(state, records.size());
}
BENCHMARK(BM_TwinCopy_Baseline)
    ->Arg(DD_DataDictionary::UPLOAD_RECORD_BOUND)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
