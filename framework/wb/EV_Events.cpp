// The custom events of the GUI thread.
#include "EV_Events.h"

#include <cstring>

#include "OseBaseMessage.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

EV_BaseEvent::EV_BaseEvent(int32_t eventNumber) : QEvent(kType), iEventNumber(eventNumber) {}

EV_BaseEvent::~EV_BaseEvent() = default;

EV_RilkTokenTimes::EV_RilkTokenTimes(uint32_t bgNumber, const OseBaseMessage* message_p)
    : EV_BaseEvent(kEventNumber), iBgNumber(bgNumber), iTimes{0, 0, 0}
{
    // The report comes from the communication process: trust its length
    // only as far as its head states it.
    if (message_p == nullptr || message_p->messageLength < kReportSize)
        return;
    memcpy(iTimes, reinterpret_cast<const uint8_t*>(message_p) + kTimesOffset, sizeof iTimes);
}

EV_RilkTokenTimes::~EV_RilkTokenTimes() = default;

EV_RilkLed::EV_RilkLed(uint32_t bgNumber, uint32_t ledState)
    : EV_BaseEvent(kEventNumber), iBgNumber(bgNumber), iLedState(ledState & 0xFF)
{
}

EV_RilkLed::~EV_RilkLed() = default;

EV_Feedback::EV_Feedback(int32_t eventNumber, int32_t value, const TOM_String& text)
    : EV_BaseEvent(eventNumber), iValue(value), iText(text)
{
}

EV_Feedback::~EV_Feedback() = default;
