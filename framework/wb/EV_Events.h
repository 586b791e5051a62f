// The custom events that tasks post to the GUI thread (through
// KOG_CommandInterface::PostEvent). Every event has the Qt type
// QEvent::User and an event number that tells the GUI what it is; the
// sender builds it on the heap and gives it up when posting, the event loop
// deletes it after delivery. Events are neither copied nor assigned.
//
// EV_Context, the event that carries a GUI context, is in EV_Context.h.
#ifndef EV_EVENTS_H
#define EV_EVENTS_H

#include <QEvent>

#include <cstdint>

#include "TOM_String.h"

struct OseBaseMessage;

class KOG_Context;

class EV_BaseEvent : public QEvent
{
public:
    // The Qt type of every event here.
    static constexpr QEvent::Type kType = QEvent::User;

    explicit EV_BaseEvent(int32_t eventNumber);
    ~EV_BaseEvent() override;

    EV_BaseEvent(const EV_BaseEvent&) = delete;
    EV_BaseEvent& operator=(const EV_BaseEvent&) = delete;

    int32_t GetEventNumber() const { return iEventNumber; }
    // The GUI context an event carries (EV_Context's), or null. Asked
    // through the event itself, so that its receiver needs no part of the
    // GUI side's platform library.
    virtual KOG_Context* GetCarriedContext() { return nullptr; }

private:
    int32_t iEventNumber;
};

// The three token times of a network channel, in milliseconds.
class EV_RilkTokenTimes : public EV_BaseEvent
{
public:
    static constexpr int32_t kEventNumber = 10;
    // Offsets of the three times in the report, right behind its head.
    static constexpr uint32_t kTimesOffset = 16;
    static constexpr uint32_t kReportSize = 28;

    // Copies the times from the report `message_p`, which stays the
    // caller's. A report shorter than kReportSize by its head, or none,
    // gives times of 0.
    EV_RilkTokenTimes(uint32_t bgNumber, const OseBaseMessage* message_p);
    ~EV_RilkTokenTimes() override;

    uint32_t GetBgNumber() const { return iBgNumber; }
    uint32_t GetTime(int index) const { return iTimes[index]; } // 0, 1 or 2
    uint32_t GetMinimum() const { return iTimes[0]; }
    uint32_t GetMaximum() const { return iTimes[1]; }
    uint32_t GetMean() const { return iTimes[2]; }

private:
    uint32_t iBgNumber;
    uint32_t iTimes[3];
};

// The LED state of a network channel; only its low byte is used.
class EV_RilkLed : public EV_BaseEvent
{
public:
    static constexpr int32_t kEventNumber = 11;

    EV_RilkLed(uint32_t bgNumber, uint32_t ledState);
    ~EV_RilkLed() override;

    uint32_t GetBgNumber() const { return iBgNumber; }
    bool IsPrimary() const { return (iLedState & 0x04) != 0; }
    bool IsSecondary() const { return (iLedState & 0x20) != 0; }
    bool IsRedundant() const { return (iLedState & 0x40) != 0; }
    bool IsMono() const { return (iLedState & 0x80) != 0; }

private:
    uint32_t iBgNumber;
    uint32_t iLedState;
};

// A number and a text for the operator, under an event number the sender
// chooses.
class EV_Feedback : public EV_BaseEvent
{
public:
    EV_Feedback(int32_t eventNumber, int32_t value, const TOM_String& text);
    ~EV_Feedback() override;

    int32_t GetValue() const { return iValue; }
    const TOM_String& GetText() const { return iText; }

private:
    int32_t iValue;
    TOM_String iText;
};

#endif
