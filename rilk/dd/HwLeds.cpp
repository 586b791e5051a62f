// The LED bit field.
#include "HwLeds.h"

#include <atomic>

#include "Sys.h"
#include "WB_RilkTaskIds.h"

namespace {
// Keeps one byte that threads change through single atomic operations. Each changer works out the
// byte as it stood right after its own change from the value the operation returned, not from a
// second read, and hands it with its mask to Tell, which decides whether a message goes out.
std::atomic<uint8_t> gLeds{0};
} // namespace

void HwLeds::Set(uint32_t mask)
{
    auto bits = static_cast<uint8_t>(mask);
    Tell(mask, static_cast<uint8_t>(gLeds.fetch_or(bits) | bits));
}

void HwLeds::Clear(uint32_t mask)
{
    auto bits = static_cast<uint8_t>(mask);
    Tell(mask, static_cast<uint8_t>(gLeds.fetch_and(static_cast<uint8_t>(~bits)) & ~bits));
}

void HwLeds::Toggle(uint32_t mask)
{
    auto bits = static_cast<uint8_t>(mask);
    Tell(mask, static_cast<uint8_t>(gLeds.fetch_xor(bits) ^ bits));
}

void HwLeds::Change(uint32_t set, uint32_t clear)
{
    const auto on = static_cast<uint8_t>(set);
    const auto off = static_cast<uint8_t>(clear);
    uint8_t before = gLeds.load();
    uint8_t after = 0;
    // A failed exchange reloads before, so after is computed anew. A bit in both masks ends
    // cleared.
    do {
        after = static_cast<uint8_t>((before | on) & ~off);
    } while (!gLeds.compare_exchange_weak(before, after));
    Tell(set | clear, after);
}

uint8_t HwLeds::Get()
{
    return gLeds.load();
}

void HwLeds::Tell(uint32_t mask, uint8_t leds)
{
    if ((mask & SHOWN) == 0)
        return;
    // Before the OPC task runs the byte is only kept: the next message
    // carries it.
    uint32_t opcTask = gOPCProcessId;
    if (opcTask == 0)
        return;
    auto* msg = static_cast<HwLedMsg*>(Sys::AllocMsg(sizeof(HwLedMsg), HwLedMsg::SIGNAL));
    msg->leds = leds;
    Sys::Send(&msg, Sys::CurrentThreadId(), opcTask);
}
