// The console reader's registration, poll loop and record lines.
#include "LurkReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "LurkMessageNames.h"
#include "NL_NetAddress.h"
#include "Sys_Assert.h"
#include "WB_IpAddress.h"
#include "WB_SocketNotify.h"

namespace {

// Registers the reader with the diagnosis service on the target, then polls it for records and
// prints each as one line. Each Step performs one request through exchangeRequest, either a
// registration or a read, and the phase decides which. A successful registration switches to
// polling, and a re-register answer switches back. Only a hard send or receive error sets
// iExitCode, which Step hands to the caller; lost answers are retried.
constexpr size_t kTitleBuffer = 80;

// One printf field as text.
template <class... Args>
std::string Field(const char* format, Args... args)
{
    // snprintf cuts at 31 characters, so this suits short number fields; event names are appended
    // to the line without it.
    char text[32];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

const char* SeverityText(uint32_t severity)
{
    switch (severity) {
    case LURK_INFO:
        return " INFO ";
    case LURK_WARN:
        return " WARN ";
    case LURK_ERR:
        return " ERR  ";
    default:
        return "invalid ";
    }
}

// Ties the answer type to the request, so that a late registration answer is not taken as the
// reply to a read. A read also accepts the call to register again.
bool Answers(uint32_t request, uint32_t answer)
{
    if (request == DI_REGISTER_READER)
        return answer == DI_REGISTER_ANSWER;
    return answer == DI_READ_ANSWER || answer == DI_REREGISTER;
}

} // namespace

LurkReader::LurkReader(LurkTransport& transport, LurkOutput& output, const LurkSettings& settings)
    : iTransport(transport), iOutput(output), iTargetText(settings.targetText),
      iTarget{settings.targetAddress, NL_NetAddress::FromHostOrder(0, DI_SERVICE_PORT).port},
      iLocalAddress(WB_NetToHost(settings.localAddress)), iLocalPort(settings.localPort)
{
}

DiagRequest LurkReader::Request(uint32_t frameType) const
{
    DiagRequest request;
    request.frameType = frameType;
    // Registering again also sends 0, not the id held before.
    request.readerId = frameType == DI_REGISTER_READER ? 0 : iReaderId;
    request.address = iLocalAddress;
    request.port = iLocalPort;
    return request;
}

LurkReader::Exchange LurkReader::exchangeRequest(const DiagRequest& request, LurkAnswer& answer)
{
    uint8_t wire[LURK_MAX_REQUEST];
    const size_t length = LurkEncodeRequest(request, wire, sizeof wire);
    // The reader builds only requests of the three types it sends.
    KO_ASSERT(length != 0, 1);
    const int sent = iTransport.SendTo(iTarget, wire, length);
    // A send that would block or that a peer refused is a lost request: no
    // answer comes.
    if (sent != 0 && sent != WB_WSAEWOULDBLOCK && sent != WB_WSAECONNRESET) {
        iOutput.Print("SendTo Error\n");
        iOutput.Print(Field("Error Code: %d\n", sent));
        iExitCode = 1;
        return Exchange::Failed;
    }
    // Fixed once per request, so strays cannot prolong the wait: if one arrives 300 ms into a 1000
    // ms wait, the next receive gets 700 ms.
    const uint64_t deadline = iTransport.NowMs() + kAnswerWaitMs;
    for (;;) {
        const uint64_t now = iTransport.NowMs();
        if (now >= deadline)
            return Exchange::NoAnswer;
        // Bytes behind a short datagram are then zero, not leftovers of the one before.
        std::memset(iBuffer, 0, sizeof iBuffer);
        WB_SocketSource from;
        int error = 0;
        const long received = iTransport.ReceiveFrom(
            iBuffer, sizeof iBuffer, static_cast<uint32_t>(deadline - now), from, error);
        if (received < 0) {
            if (error == WB_WSAEWOULDBLOCK)
                return Exchange::NoAnswer;
            // A reset reported here does not end the exchange; the answer may still come before
            // the deadline.
            if (error == WB_WSAECONNRESET)
                continue;
            iOutput.Print("recvfrom Error\n");
            iExitCode = 1;
            return Exchange::Failed;
        }
        const size_t taken = std::min(static_cast<size_t>(received), sizeof iBuffer);
        // A datagram from another source, one that does not decode or one of the wrong type is
        // skipped, and the loop waits on for the remaining time.
        if (from == iTarget && LurkDecodeAnswer(iBuffer, taken, answer) &&
            Answers(request.frameType, answer.messageId))
            return Exchange::Answered;
    }
}

// Folds the outcome into one number: 0 when all readers are busy, kNoAnswer when nothing came or
// the exchange failed, else the new id. The caller tells a failure from silence by iExitCode, so
// it must test that first.
uint32_t LurkReader::registerReader()
{
    LurkAnswer answer;
    if (exchangeRequest(Request(DI_REGISTER_READER), answer) != Exchange::Answered)
        return kNoAnswer;
    return answer.status == DiagRegisterStatus::AllBusy ? 0 : answer.readerId;
}

std::optional<int> LurkReader::Step()
{
    if (iPhase == Phase::Polling)
        PollStep();
    else
        RegisterStep();
    return iExitCode;
}

void LurkReader::RegisterStep()
{
    // Only the first registration prints complaints; after a re-register call the retries run
    // silently, at their own interval.
    const bool complain = iPhase == Phase::Registering;
    const uint32_t retryMs = complain ? kRegisterRetryMs : kReregisterRetryMs;
    const uint32_t id = registerReader();
    if (iExitCode)
        return;
    if (id == 0) {
        // Each complaint is printed once until the cause changes, so a long outage does not fill
        // the log. Busy, then unreachable, then busy again gives three messages.
        if (complain && iComplaint != Complaint::Busy) {
            iOutput.Print("Alle Reader belegt!\n");
            iOutput.Print("Bitte Ethernetkarte neu booten\n");
            iComplaint = Complaint::Busy;
        }
        iTransport.Sleep(retryMs);
        return;
    }
    if (id == kNoAnswer) {
        if (complain && iComplaint != Complaint::Unreachable) {
            iOutput.Print("Ethernetkarte nicht erreichbar\n");
            iComplaint = Complaint::Unreachable;
        }
        iTransport.Sleep(retryMs);
        return;
    }
    iReaderId = id;
    iPhase = Phase::Polling;
    iComplaint = Complaint::None;
    // A new registration starts reading from the first record again, and the message count with
    // it.
    iNextRequest = DI_READ_FIRST;
    iCounter = 1;
}

void LurkReader::PollStep()
{
    LurkAnswer answer;
    switch (exchangeRequest(Request(iNextRequest), answer)) {
    case Exchange::Failed:
        return;
    case Exchange::NoAnswer:
        // The same request again.
        iCounter = 1;
        // iNextRequest stays as it was and the phase stays Polling, so the reader resumes with its
        // old id once the target answers.
        Title("Verbindung verloren mit %s", iTargetText.c_str());
        return;
    case Exchange::Answered:
        break;
    }
    if (answer.messageId == DI_REREGISTER) {
        iCounter = 1;
        iPhase = Phase::Reregistering;
        iNextRequest = DI_READ_FIRST;
        return;
    }
    Title("Verbunden mit %s - Reader ID %u - Message %u", iTargetText.c_str(), iReaderId,
          static_cast<unsigned>(iCounter));
    // NoFurther counts as advanced: the next poll asks for the next record again and so picks up
    // new ones without repeating old ones. Any other status without a record starts over at the
    // first.
    const bool advanced =
        answer.status == DiagReadStatus::Record || answer.status == DiagReadStatus::NoFurther;
    iNextRequest = advanced ? DI_READ_NEXT : DI_READ_FIRST;
    // The title above already showed the old count, so the first record is message 1. The count is
    // 16 bits wide and goes from 65535 to 0.
    iCounter = advanced ? static_cast<uint16_t>(iCounter + 1) : 1;
    if (answer.status == DiagReadStatus::Record) {
        printRecord(answer);
        return;
    }
    Title("Verbunden mit %s - Reader ID %u", iTargetText.c_str(), iReaderId);
    iCounter = 1;
    // Reached only when no record came; while records arrive, the polls follow each other without
    // a pause.
    iTransport.Sleep(kIdleWaitMs);
}

void LurkReader::printRecord(const LurkAnswer& answer)
{
    const DiagRecord& record = answer.record;
    // Seconds and ids are unsigned words: printed as such (note 1).
    std::string line = Field("T:%5u", record.time.seconds) + Field(":%3u", record.time.millis);
    // A named event prints id and name, without its severity. An unnamed one prints module, class,
    // id and severity: 53012 gives module 5 and, by 53012 / 1000 = 53, the class "Second ".
    if (const char* name = lookupMessageName(record.severity, record.eventId)) {
        line += Field(" %u: ", record.eventId) + name + " ";
    } else {
        line += " Modul: " + ModuleCodeOf(record.eventId);
        if (record.eventId / 10000 == 5)
            line += " Class: " + NetClassOf(record.eventId);
        else
            line += std::string(15, ' ');
        line += Field("%6u", record.eventId) + SeverityText(record.severity);
    }
    line += "Param: ";
    // The cast prints 0xFFFFFFFF as -1.
    for (uint32_t p : record.param)
        line += Field("%4d ", static_cast<int32_t>(p));
    line += "\n";
    iOutput.Print(line);
}

void LurkReader::Title(const char* format, ...)
{
    char title[kTitleBuffer];
    va_list args;
    va_start(args, format);
    // Longer titles, such as one with a long target text, are cut to 79 characters.
    std::vsnprintf(title, sizeof title, format, args);
    va_end(args);
    iOutput.SetTitle(title);
}

// Notes
// 1. The seconds since 1970 pass 2^31 in 2038 and would print negative as
//    signed numbers; the parameters keep their signed form, since the
//    reporting code passes signed values too.
