// HwLeds: the LED bit field of rilk. A change that touches one of the lamps
// the server shows (mask 0xE4: bit 2 Primary, 5 Secondary, 6 Redundant,
// 7 Mono) tells the OPC task with message 142160, which carries the whole LED
// byte after that change; changes of the other bits travel with the next one.
#ifndef HW_LEDS_H
#define HW_LEDS_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "Sys_Signals.h"

struct HwLedMsg : OseBaseMessage
{
    static constexpr uint32_t SIGNAL = SysSig::VantorFromRilk + 160; // 142160
    uint32_t leds; // the LED byte after the change, 0-255
};
static_assert(sizeof(HwLedMsg) == 20, "the LED message is 20 bytes");

class HwLeds
{
public:
    static constexpr uint8_t PRIMARY = 0x04;
    static constexpr uint8_t SECONDARY = 0x20;
    static constexpr uint8_t REDUNDANT = 0x40;
    static constexpr uint8_t MONO = 0x80;
    static constexpr uint8_t SHOWN = 0xE4;

    HwLeds() = delete;

    // Or, and-not and exclusive-or of the mask's low 8 bits into the LED
    // byte, each one atomic change. Any thread.
    static void Set(uint32_t mask);
    static void Clear(uint32_t mask);
    static void Toggle(uint32_t mask);
    // Sets the bits of `set` and clears those of `clear` as one change, told
    // once: the lamps never show a state between the two.
    static void Change(uint32_t set, uint32_t clear);
    static uint8_t Get();

private:
    static void Tell(uint32_t mask, uint8_t leds);
};

#endif
