// A component task as the programming side sees it ("MCMasterControlProcess",
// "DDDataDictionaryProcess", "KKKovaControlProcess" until they are real, and
// in the programming tests after): it records what it gets, passes a copy of
// each message on to an observer thread (the test), answers the programming
// task on command with 25006/25007/25009/25011/25012/25013/25016-25018, and
// on its store request writes as many bytes as its configuration object's
// size query answers through PG_FlashIf::Write, retrying while no buffer is
// idle, then answers 25011 (or 25012 when told to fail).
//
// Answers are 40-byte programming messages (hdlcLen 40), the request's word
// at byte 32 copied back and the value at byte 36 in host order, sent to the
// sender of the request they answer.
#ifndef PG_FAKE_COMPONENT_H
#define PG_FAKE_COMPONENT_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "OseBaseMessage.h"
#include "PG_FlashIf.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"

class PG_FakeComponent : public TOS_Task
{
public:
    static constexpr uint32_t ANSWER_SIZE = 40;
    static constexpr uint32_t STORE_DONE = 25011;
    static constexpr uint32_t STORE_FAILED = 25012;
    // The observer's copy of a command (never passed on): answer now.
    static constexpr uint32_t COMMAND = 990100;

    // `storeSignal`: the component's store request (10014, 40005, 50033);
    // `seed` makes its bytes its own; `observer`: the thread that gets a copy
    // of every message (0: none).
    PG_FakeComponent(PG_FlashIf& flash, uint32_t storeSignal, uint32_t seed, uint32_t observer)
        : iFlash(flash), iStoreSignal(storeSignal), iSeed(seed), iObserver(observer)
    {
    }

    // The bytes a fake with `seed` stores, `size` of them.
    static std::vector<uint8_t> Bytes(uint32_t seed, uint32_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 31 + seed * 77 + (i >> 9));
        return bytes;
    }

    // The size its object announces; give SizeQuery() to the object.
    void SetSize(uint32_t size) { iSize.store(size); }
    uint32_t Size() const { return iSize.load(); }
    std::function<uint32_t()> SizeQuery()
    {
        return [this] { return iSize.load(); };
    }
    // Bytes written beyond (or, negative, short of) the announced size.
    void SetWriteSkew(int32_t skew) { iSkew.store(skew); }
    // The store answers 25012 after writing.
    void FailStores(bool fail) { iFailStores.store(fail); }
    // Runs on the fake's thread just before a store answers 25012.
    void BeforeFailing(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iBeforeFailing = std::move(hook);
    }

    // Answers every later `request` signal with `answer`, `value` at 36.
    void On(uint32_t request, uint32_t answer, uint32_t value = 0)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iRules[request] = Rule{answer, value};
    }
    // Leaves later `request` signals unanswered.
    void Forget(uint32_t request)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iRules.erase(request);
    }
    // Answers the last request now (from the fake's own thread).
    void AnswerNow(uint32_t answer, uint32_t value = 0)
    {
        OseBaseMessage* command = Sys::AllocMsg(ANSWER_SIZE, COMMAND);
        std::memcpy(reinterpret_cast<uint8_t*>(command) + 16, &answer, 4);
        std::memcpy(reinterpret_cast<uint8_t*>(command) + 20, &value, 4);
        Sys::Send(&command, Sys::CurrentThreadId(), GetThreadId());
    }

    // The signals received so far, oldest first.
    std::vector<uint32_t> Signals() const
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iSignals;
    }

    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                return;
            }
            Handle(msg);
            Sys::FreeMsg(&msg);
        }
    }

private:
    struct Rule
    {
        uint32_t answer;
        uint32_t value;
    };

    void Handle(OseBaseMessage* msg)
    {
        if (msg->sig_no == COMMAND) {
            uint32_t answer = 0, value = 0;
            std::memcpy(&answer, reinterpret_cast<uint8_t*>(msg) + 16, 4);
            std::memcpy(&value, reinterpret_cast<uint8_t*>(msg) + 20, 4);
            Answer(answer, value);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(iLock);
            iSignals.push_back(msg->sig_no);
        }
        iRequester = msg->sender;
        iWord32 = 0;
        if (msg->messageLength >= PG_PADT_CONF_NO_OFFSET + 2)
            std::memcpy(&iWord32, reinterpret_cast<uint8_t*>(msg) + PG_PADT_CONF_NO_OFFSET, 2);
        if (iObserver != 0) {
            OseBaseMessage* copy = Sys::AllocMsg(msg->messageLength, msg->sig_no);
            std::memcpy(copy, msg, msg->messageLength);
            Sys::Send(&copy, Sys::CurrentThreadId(), iObserver);
        }
        if (msg->sig_no == iStoreSignal) {
            const bool done = Store() && !iFailStores.load();
            if (!done)
                RunBeforeFailing();
            Answer(done ? STORE_DONE : STORE_FAILED, 0);
            return;
        }
        Rule rule{};
        {
            std::lock_guard<std::mutex> lock(iLock);
            auto found = iRules.find(msg->sig_no);
            if (found == iRules.end())
                return;
            rule = found->second;
        }
        Answer(rule.answer, rule.value);
    }

    void RunBeforeFailing()
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(iLock);
            hook = iBeforeFailing;
        }
        if (hook)
            hook();
    }

    // Writes the announced size (with its skew) in pieces, waiting while the
    // flash task holds every buffer; false when the block is not open.
    bool Store()
    {
        const int64_t size = int64_t{iSize.load()} + iSkew.load();
        const std::vector<uint8_t> bytes =
            Bytes(iSeed, static_cast<uint32_t>(std::max<int64_t>(size, 0)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (size_t at = 0; at < bytes.size();) {
            const auto piece = static_cast<uint32_t>(std::min<size_t>(kPiece, bytes.size() - at));
            if (iFlash.Write(bytes.data() + at, piece)) {
                at += piece;
                continue;
            }
            if (iFlash.GetState() != PG_FlashIf::IF_WRITING ||
                std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    void Answer(uint32_t signal, uint32_t value)
    {
        if (iRequester == 0)
            return;
        OseBaseMessage* answer = Sys::AllocMsg(ANSWER_SIZE, signal);
        auto* padt = static_cast<PG_PadtMsg*>(answer);
        padt->hdlcLen = ANSWER_SIZE;
        padt->confNo = iWord32;
        std::memcpy(reinterpret_cast<uint8_t*>(answer) + PG_PADT_CONF_MSG_ID_OFFSET, &value, 4);
        Sys::Send(&answer, Sys::CurrentThreadId(), iRequester);
    }

    static constexpr uint32_t kPiece = 5000;

    PG_FlashIf& iFlash;
    const uint32_t iStoreSignal;
    const uint32_t iSeed;
    const uint32_t iObserver;
    std::atomic<uint32_t> iSize{0};
    std::atomic<int32_t> iSkew{0};
    std::atomic<bool> iFailStores{false};
    mutable std::mutex iLock;
    std::map<uint32_t, Rule> iRules;
    std::vector<uint32_t> iSignals;
    std::function<void()> iBeforeFailing;
    uint32_t iRequester = 0;
    uint16_t iWord32 = 0;
};

#endif
