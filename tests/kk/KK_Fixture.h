// A control object of the test's own (KK_TestControl: a variable memory and
// a data dictionary of its own, whose pools the multi orders measure, over
// the process's flash image). The test thread plays the programming
// side: it sends records from its own queue and reads the answers there.
#ifndef KK_FIXTURE_H
#define KK_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DD_DataDictionary.h"
#include "DiagEvents.h"
#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_Signals.h"
#include "KK_TestControl.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "TOM_VarMemory.h"
#include "WB_ThreadQueue.h"

namespace kktest {

// A record block as the programming task hands it on: the record id as
// signal, sent from this thread.
template <class R>
OseBaseMessage* Record(const R& record)
{
    OseBaseMessage* msg = KOE_Encode(record).release();
    msg->sig_no = R::kRecordId;
    msg->sender = Sys::CurrentThreadId();
    return msg;
}

// A record of `size` bytes from raw bytes (the head words as vantor writes
// them: hdlcLen at 26 = size, `word` at 32).
inline OseBaseMessage* RawRecord(uint32_t signal, const std::vector<uint8_t>& bytes)
{
    OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(bytes.size()), signal);
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + 16, bytes.data() + 16, bytes.size() - 16);
    msg->sender = Sys::CurrentThreadId();
    return msg;
}

// The 51007 record with the given entries (each a byte string beginning at
// the link id), in network order from byte 40.
struct Entry
{
    uint32_t linkId;
    uint16_t orderId;
    uint16_t param1;
    uint16_t param2;
    uint8_t kind;
    // Ranges: pool, first descriptor, byte length, descriptor count, partner pool.
    std::vector<std::array<uint16_t, 5>> ranges;
    // The range count word (kinds 3, 8, 9, 11: the number of ranges).
    int rangeCountWord = -1;
};

inline std::vector<uint8_t> OrderRecordBytes(const std::vector<Entry>& entries)
{
    std::vector<uint8_t> bytes(44, 0);
    auto put16 = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    };
    bytes[40] = static_cast<uint8_t>(entries.size() >> 8);
    bytes[41] = static_cast<uint8_t>(entries.size());
    for (const Entry& e : entries) {
        put16(static_cast<uint16_t>(e.linkId >> 16));
        put16(static_cast<uint16_t>(e.linkId));
        put16(e.orderId);
        put16(e.param1);
        put16(e.param2);
        put16(static_cast<uint16_t>(e.rangeCountWord >= 0 ? e.rangeCountWord : e.ranges.size()));
        bytes.insert(bytes.end(), {e.kind, 0, 0, 0});
        for (const auto& r : e.ranges) {
            for (uint16_t w : r)
                put16(w);
            put16(0);
        }
    }
    const auto size = static_cast<uint16_t>(bytes.size());
    std::memcpy(bytes.data() + 26, &size, 2);
    const uint16_t word = 2;
    std::memcpy(bytes.data() + 32, &word, 2);
    Sys_WriteCursor id(bytes.data() + 36, 4);
    id.WriteU32BE(KK_Sig::AddLinkOrder);
    return bytes;
}

inline OseBaseMessage* OrderRecord(const std::vector<Entry>& entries)
{
    return RawRecord(KK_Sig::AddLinkOrder, OrderRecordBytes(entries));
}

inline KKC_AddLink LinkRecord(uint32_t id)
{
    KKC_AddLink r;
    r.linkId = id;
    r.name = "Link" + std::to_string(id);
    r.tokengroup = 3;
    r.ip1 = 0x0100000A + (id << 24);  // 10.0.0.x, network order
    r.ip2 = 0x0101000A + (id << 24);  // 10.1.0.x
    r.port1 = 6010;
    r.port2 = 6011;
    r.mode = 2;
    r.possiblerole = 12;
    r.majorver = 7;
    r.minorver = 9;
    r.timeout = 16;
    r.errortimeout = 3;
    r.redtimeout = 17;
    r.rederrortimeout = 4;
    return r;
}

// A received block as bytes.
struct Answer
{
    uint32_t signal = 0;
    std::vector<uint8_t> bytes;
    uint32_t U32Host(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint16_t U16Host(size_t at) const
    {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    }
    uint32_t U32Net(size_t at) const
    {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    }
};

// Blocks of 8-aligned objects, as the control object lays out its pools.
struct LocalPool
{
    LocalPool(uint32_t count, uint32_t size)
        : area(count * (size + 8) / 8 + 2),
          pool(reinterpret_cast<uint8_t*>(area.data()) + 4, count * (size + 8), size + 4, 0x7777)
    {
    }
    std::vector<uint64_t> area;
    TOM_FixMemoryBase pool;
};

class KkFixture : public testing::Test
{
protected:
    KkFixture()
    {
        WB_GetCurrentThreadId();
        DiagSysLog::Instance().Clear();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.singleFlag = 0;
        });
        EXPECT_TRUE(iKk->AssignFirstMemory());
        Drain();
    }
    ~KkFixture() override
    {
        iKk.reset();
        Drain();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.busNumber = 1; });
    }

    void Bus(uint8_t number)
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.busNumber = number; });
    }

    // Every block that reached this thread, oldest first.
    std::vector<Answer> Drain()
    {
        std::vector<Answer> answers;
        WB_Msg msg;
        while (WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
            auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
            const auto* bytes = reinterpret_cast<const uint8_t*>(block);
            answers.push_back({block->sig_no, std::vector<uint8_t>(bytes, bytes + block->messageLength)});
            Sys::FreeMsg(&block);
        }
        return answers;
    }

    // Sends a record as the control task takes it while Unconfigured and
    // returns the one answer.
    Answer Send(OseBaseMessage* record, bool unconfigured = true)
    {
        iKk->HandleRecord(&record, unconfigured);
        EXPECT_EQ(record, nullptr);
        std::vector<Answer> answers = Drain();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Answer{} : answers.front();
    }
    // The result word of a 25009 answer.
    uint32_t Result(OseBaseMessage* record, bool unconfigured = true)
    {
        Answer a = Send(record, unconfigured);
        EXPECT_EQ(a.signal, KK_Sig::RecordResult);
        EXPECT_EQ(a.bytes.size(), 40u);
        return a.bytes.size() >= 40 ? a.U32Host(36) : 0;
    }
    bool AddLink(uint32_t id) { return Result(Record(LinkRecord(id))) == KK_Sig::Done; }

    std::vector<uint32_t> LinkIds()
    {
        std::vector<uint32_t> ids;
        iKk->ForEachLink([&](const KK_KovaLink& link) { ids.push_back(link.GetNodeId()); });
        return ids;
    }

    std::vector<DiagRecord> Events(uint32_t eventId) { return DiagEvents(eventId); }

    KK_TestControl iTest;
    TOM_VarMemory& iSource = iTest.memory;
    std::unique_ptr<DD_DataDictionary>& iDd = iTest.dictionary;
    std::unique_ptr<KK_Control>& iKk = iTest.control;
};

} // namespace kktest

#endif
