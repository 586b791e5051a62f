// Signal numbers of the task framework, and the base numbers of the
// application ranges. The layouts of application signals belong to their
// components; the framework's own are given here.
#ifndef SYS_SIGNALS_H
#define SYS_SIGNALS_H

#include <cstdint>

namespace SysSig {

// Task life cycle (100000 + 1000 + n); all head only, length 16.
constexpr uint32_t InitRequest = 101000;
constexpr uint32_t ShutdownRequest = 101001;
constexpr uint32_t InitConfirm = 101002;
constexpr uint32_t InitRefused = 101003;
constexpr uint32_t ShutdownConfirm = 101004;

// Application timer expiry, 36 bytes (timer id, timer, run id, two user words).
constexpr uint32_t TimerExpiry = 100005;

// Sent by a newly started task thread to the thread that runs the task start.
constexpr uint32_t TaskStarted = 17171717;

// A datagram received on a socket registered for wrapped delivery: head,
// then the datagram from byte 4 (messageLength = datagram length + 4).
constexpr uint32_t NetDatagram = 32250;
// Largest datagram taken by the receive path, and the block it is read into.
constexpr uint32_t NetMaxDatagram = 1096;
constexpr uint32_t NetWrappedBlock = 1100;
// Ports (host order) whose datagrams are whole message blocks.
constexpr uint16_t NetDirectPortFirst = 10000;
constexpr uint16_t NetDirectPortLast = 10999;

// Tick task: wake-up from the periodic timer callback, and the identifier of
// its window timer (arrives as a window-timer tick). Head only, length 16.
constexpr uint32_t TickWakeUp = 150301;
constexpr uint32_t TickWindowTimer = 150302;

// vantor's own ranges: 140000 + 1000 * k + n.
constexpr uint32_t VantorBase = 140000;
constexpr uint32_t VantorConfigManager = VantorBase + 1000 * 1; // 141000..
constexpr uint32_t VantorFromRilk = VantorBase + 1000 * 2;      // 142000..
constexpr uint32_t VantorToRilk = VantorBase + 1000 * 3;        // 143000..
constexpr uint32_t VantorLogTask = VantorBase + 1000 * 4;       // 144000..

// rilk's component ranges.
constexpr uint32_t RilkMasterControl = 10000;
constexpr uint32_t RilkProgramming = 20000;
constexpr uint32_t RilkProgramming2 = 25000;
constexpr uint32_t RilkDataDictionary = 40000;
constexpr uint32_t RilkKKProtocol = 50000;
constexpr uint32_t RilkNetLayer = 80000;
constexpr uint32_t RilkTwinLink = 81000;
constexpr uint32_t RilkProgrammingLink = 82000;
constexpr uint32_t RilkDiagnosis = 90000;

} // namespace SysSig

#endif
