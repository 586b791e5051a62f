// The command-line OPC client: commands, records and the sinks of a watch.
#include "OC_Client.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "Brand_Kit.h"
#include "Com_Object.h"
#include "OC_Format.h"
#include "OC_Stream.h"
#include "TXT_Catalogue.h"
#include "WB_WinTimerManager.h"

// Carries out one command against an OPC DA server and writes the results as tab-separated lines.
// Run parses the arguments into Options, connects, calls one command method and then releases the
// group that method may have left. Read, Write and Watch go through AddGroup, AddItems and
// KeepAdded in that order. Error notes a failure in iFailed, by which Run changes a successful
// exit code. During a watch the COM sinks hand their calls to OnValue and OnShutdown, which share
// the output, the record count and the end flag with the waiting Watch under iLock.
struct OC_Client::Options
{
    std::string command;
    // Views into the caller's argument texts, which therefore have to outlive Run.
    std::vector<std::string_view> operands;
    OPCBROWSETYPE browseType = OPC_FLAT;
    std::string at, filter;
    // Tells a given --at from none, so that an empty id still counts as given.
    bool hasAt = false;
    // VT_EMPTY and rights 0 are the values with which OPC DA browses without a filter on type or
    // access.
    VARTYPE type = VT_EMPTY;
    DWORD rights = 0;
    bool device = false;
    bool da1 = false;
    bool received = false;
    DWORD rate = 1000;
    FLOAT deadband = 0.0f;
    // 0 stands for no limit; Run refuses a 0 from the command line, so it comes only from this
    // default.
    uint64_t changes = 0;
    // 0 stands for no time limit, and --seconds 0 is accepted with the same meaning.
    double seconds = 0.0;
};

namespace {

// A text up to its first zero, as a C string ends.
QByteArrayView CText(std::string_view text)
{
    // Without a zero, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string Wide(std::string_view text)
{
    return QString::fromUtf8(CText(text)).toStdU16String();
}

std::string Narrow(const OLECHAR* text)
{
    std::string narrow;
    OC_AppendText(narrow, text);
    return narrow;
}

std::string Code(HRESULT hr)
{
    // "0x", eight digits and the closing zero take 11 of the 16 bytes; E_FAIL becomes
    // "0x80004005".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// "2026-12-12T10:11:12.345Z"
std::string Time(const FILETIME& time)
{
    std::string text;
    OC_AppendTime(text, time);
    return text;
}

// The en-US text of a value.
std::string ValueText(const VARIANT& value)
{
    std::string text;
    OC_AppendValue(text, value);
    return text;
}

std::string StateText(DWORD state)
{
    // A state outside the list gives an empty text; the status record carries the number beside
    // it, so nothing is lost.
    switch (state) {
    case OPC_STATUS_RUNNING: return Txt::StateRunning.toStdString();
    case OPC_STATUS_FAILED: return Txt::StateFailed.toStdString();
    case OPC_STATUS_NOCONFIG: return Txt::StateNoConfig.toStdString();
    case OPC_STATUS_SUSPENDED: return Txt::StateSuspended.toStdString();
    case OPC_STATUS_TEST: return Txt::StateTestMode.toStdString();
    default: return std::string();
    }
}

// The update rate of a read's group: an hour, longer than any read.
constexpr DWORD kReadGroupRate = 3600 * 1000;

// The longest watch: what the clock's wait holds, with room to spare.
constexpr double kMaxSeconds = 1e9;

// How often a watch asks its server for the status, and how long it waits
// for the answer before it takes the server as gone (note 3 of the header).
constexpr uint64_t kServerCheckMs = 1000;
// Counted from the moment a question is sent. A server that falls silent right after an answer is
// thus given up roughly 11 s later: 1 s until the next question and 10 s of waiting.
constexpr uint64_t kServerAnswerMs = 10000;
// The step of the waits that look at the time of the timer clock.
constexpr std::chrono::milliseconds kClockStep{100};

// A decimal number of 64 bits at most.
bool Number(const std::string& text, uint64_t& value)
{
    // strtoull itself would accept leading blanks and a sign, and turn "-1" into
    // 18446744073709551615; the test of the first character keeps those out.
    char* end = nullptr;
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    // Refuses trailing characters ("12a") and values above 64 bits, which strtoull reports as
    // ERANGE.
    return *end == 0 && errno != ERANGE;
}

// A finite number, not below 0.
bool Decimal(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // For an empty text strtod stops at once on the closing zero, so *end alone would let it pass
    // as 0. "nan" and "inf" are numbers to strtod and fall at isfinite.
    return !text.empty() && *end == 0 && errno != ERANGE && std::isfinite(value) && value >= 0;
}

// The data type of a browse filter: its number, or the name the server
// gives it ("VT_I2").
bool DataType(const std::string& text, VARTYPE& type)
{
    static constexpr std::pair<const char*, VARTYPE> kNames[] = {
        {"VT_EMPTY", VT_EMPTY}, {"VT_I2", VT_I2},     {"VT_I4", VT_I4},     {"VT_R4", VT_R4},
        {"VT_R8", VT_R8},       {"VT_DATE", VT_DATE}, {"VT_BSTR", VT_BSTR}, {"VT_BOOL", VT_BOOL},
        {"VT_I1", VT_I1},       {"VT_UI1", VT_UI1},   {"VT_UI2", VT_UI2},   {"VT_UI4", VT_UI4},
        {"VT_INT", VT_INT},     {"VT_UINT", VT_UINT}};
    // Names are compared exactly, case included. A name missing from the table goes on to Number,
    // which refuses it for its first letter, while any number up to 65535 is taken, listed here or
    // not: "3" gives the same type as "VT_I4".
    for (const auto& [name, value] : kNames) {
        if (text == name) {
            type = value;
            return true;
        }
    }
    uint64_t number = 0;
    if (!Number(text, number) || number > 0xFFFF)
        return false;
    type = static_cast<VARTYPE>(number);
    return true;
}

// The data-change sink of a watch (OPC DA 2.0).
class DataSink : public Com_ObjectRoot, public IOPCDataCallback
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // Static, because the returned span only refers to the table and must not outlive it.
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(DataSink, IOPCDataCallback)};
        return kTable;
    }
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE* clients,
                         VARIANT* values, WORD* qualities, FILETIME* times,
                         HRESULT* errors) override
    {
        // The arrays belong to the caller and are used only during the call. OnValue takes iLock
        // anew for each item, so the watch can end in the middle of a batch and the remaining
        // items are then dropped.
        for (DWORD i = 0; i < count; ++i)
            client->OnValue(clients[i], values[i], qualities[i], times[i], errors[i]);
        return S_OK;
    }
    // The client reads and writes through IOPCSyncIO, so the completions of asynchronous calls
    // have nothing to deliver here.
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                           WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    // Not owned. Watch sets it before it advises the sink, since the callbacks use it without a
    // test.
    OC_Client* client = nullptr;
};

// The stream sink of a watch with --da1.
class StreamSink : public Com_ObjectRoot, public IAdviseSink
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(StreamSink, IAdviseSink)};
        return kTable;
    }
    void OnDataChange(FORMATETC*, STGMEDIUM* medium) override
    {
        // Only global memory is asked for in the DAdvise of Watch; a medium of another kind is
        // passed over. The block stays the caller's: it is locked and unlocked here, not freed.
        if (medium == nullptr || medium->tymed != TYMED_HGLOBAL || medium->hGlobal == nullptr)
            return;
        std::vector<OC_StreamItem> items;
        const auto* bytes = static_cast<const uint8_t*>(WB_GlobalLock(medium->hGlobal));
        const bool read = OC_ReadDataStream(bytes, WB_GlobalSize(medium->hGlobal), true, items);
        WB_GlobalUnlock(medium->hGlobal);
        if (!read)
            return;
        // A value that could not be read from the stream still counts as a record: it goes on with
        // DISP_E_BADVARTYPE, and OnValue prints an error line for its item.
        for (OC_StreamItem& item : items)
            client->OnValue(item.clientHandle, item.value, item.quality, item.timeStamp,
                            item.read ? S_OK : DISP_E_BADVARTYPE);
        // The items are cleared only after the last OnValue, which takes the values by reference.
        OC_ClearStreamItems(items);
    }
    void OnViewChange(DWORD, LONG) override {}
    void OnSave() override {}
    void OnClose() override {}

    OC_Client* client = nullptr;
};

// The shutdown sink of a watch.
class ShutdownSink : public Com_ObjectRoot, public IOPCShutdown
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(ShutdownSink, IOPCShutdown)};
        return kTable;
    }
    HRESULT ShutdownRequest(LPCOLESTR reason) override
    {
        // The text is converted before OnShutdown takes iLock, so the lock is held only for the
        // record and the flag.
        client->OnShutdown(Narrow(reason));
        return S_OK;
    }

    OC_Client* client = nullptr;
};

// Advises `sink` at `object`'s connection point of `iid`; the cookie, or
// 0 with `hr` set.
DWORD AdvisePoint(IUnknown* object, REFIID iid, IUnknown* sink, IConnectionPoint** point,
                  HRESULT& hr)
{
    // Each step runs only if the one before it succeeded, so `hr` keeps the first failure. The
    // connection point goes to the caller, who needs it together with the cookie to end the
    // advice.
    Com_Ptr<IConnectionPointContainer> container;
    hr = object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid());
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(iid, point);
    DWORD cookie = 0;
    if (SUCCEEDED(hr))
        hr = (*point)->Advise(sink, &cookie);
    return SUCCEEDED(hr) ? cookie : 0;
}

// A watch's look at its server: every kServerCheckMs of the timer clock a
// status question, on a thread of its own, so that a server that does not
// answer cannot hold the watch. The watch stops it, and lets it go when its
// question still waits.
class ServerCheck
{
public:
    explicit ServerCheck(IOPCServer* server) : iState(std::make_shared<State>())
    {
        // The thread gets its own share of the state and its own reference to the server. Both
        // thus stay alive when the destructor detaches a thread whose question has not come back.
        iThread = std::thread(&ServerCheck::Ask, iState, Com_Ptr<IOPCServer>(server));
    }
    ~ServerCheck()
    {
        bool asking = false;
        {
            // Ask sets `asking` under the same hold of the lock in which it last saw `stop` unset.
            // Either this sees the question under way, or the thread sees `stop` before it sends
            // another.
            std::lock_guard<std::mutex> guard(iState->lock);
            iState->stop = true;
            asking = iState->asking;
        }
        iState->changed.notify_all();
        // Joining would wait for GetStatus to return, possibly without end. A detached thread sees
        // `stop` once its call returns, and leaves by itself.
        if (asking)
            iThread.detach();
        else
            iThread.join();
    }
    ServerCheck(const ServerCheck&) = delete;
    ServerCheck& operator=(const ServerCheck&) = delete;

    // S_OK while the server answers; the failure of its last answer, or
    // RPC_E_TIMEOUT when a question has waited kServerAnswerMs.
    HRESULT Lost() const
    {
        // Watch calls this with iLock held, so the order is iLock first, then the state's lock.
        // Ask never takes iLock, which keeps the two from blocking each other.
        std::lock_guard<std::mutex> guard(iState->lock);
        if (FAILED(iState->failure))
            return iState->failure;
        if (iState->asking && WB_WinTimerManager::Now() - iState->askedAt >= kServerAnswerMs)
            return RPC_E_TIMEOUT;
        return S_OK;
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool stop = false;
        bool asking = false;
        uint64_t askedAt = 0;
        // Once set it stays: the thread ends with the first failed answer, so a single failure is
        // enough to end the watch.
        HRESULT failure = S_OK;
    };

    static void Ask(std::shared_ptr<State> state, Com_Ptr<IOPCServer> server)
    {
        // Starts as if an answer had just come, so the first question goes out about 1 s after the
        // start.
        uint64_t answered = WB_WinTimerManager::Now();
        std::unique_lock<std::mutex> lock(state->lock);
        for (;;) {
            // Waits in short steps and compares the timer clock itself, since the second between
            // questions is measured on that clock and not on the one behind wait_for. A stop ends
            // the wait early.
            if (state->changed.wait_for(lock, kClockStep, [&] { return state->stop; }))
                return;
            const uint64_t now = WB_WinTimerManager::Now();
            if (now - answered < kServerCheckMs)
                continue;
            state->asking = true;
            state->askedAt = now;
            // The lock is released for the call; otherwise Lost and the destructor would hang
            // along with a server that does not answer.
            lock.unlock();
            OPCSERVERSTATUS* status = nullptr;
            const HRESULT hr = server->GetStatus(&status);
            // Only the HRESULT matters here, but the structure and its vendor text were allocated
            // for the caller and would leak with every question.
            if (status != nullptr) {
                CoTaskMemFree(status->szVendorInfo);
                CoTaskMemFree(status);
            }
            lock.lock();
            state->asking = false;
            // The next second runs from the answer, not from the question, so a slow server is not
            // asked again at once.
            answered = WB_WinTimerManager::Now();
            if (FAILED(hr)) {
                state->failure = hr;
                return;
            }
        }
    }

    std::shared_ptr<State> iState;
    std::thread iThread;
};

} // namespace

OC_Client::OC_Client(std::ostream& out, std::ostream& err, OC_Connect connect)
    : iOut(out), iErr(err), iConnect(std::move(connect))
{
}

const char* OC_Client::Usage()
{
    return "usage: opcclient [--clsid {CLSID}] <command>\n"
           "  status\n"
           "  browse [--flat|--branch|--leaf] [--at ID] [--filter P] [--type VT] [--rights N]\n"
           "  props ID\n"
           "  read [--device] ID...\n"
           "  write ID=TEXT...\n"
           "  watch [--rate MS] [--deadband P] [--da1] [--received] [--changes N] [--seconds S] ID...\n";
}

int OC_Client::Run(std::vector<std::string_view> arguments)
{
    Options options;
    CLSID clsid = Brand_Kit::OPCServerClsid();
    size_t at = 0;
    auto usage = [this] {
        iErr << Usage();
        iErr.flush();
        return kOcUsage;
    };
    // --clsid is taken only as the first argument. Without a value behind it, it becomes the
    // command and fails the test of the commands below.
    if (at + 1 < arguments.size() && arguments[at] == "--clsid") {
        std::u16string text = Wide(arguments[at + 1]);
        if (FAILED(CLSIDFromString(text.c_str(), &clsid)))
            return usage();
        at += 2;
    }
    if (at >= arguments.size())
        return usage();
    // Copied, because the operands will overwrite this place: in "watch --rate 500 A B", A goes to
    // place 0 and B to place 1.
    options.command = std::string(arguments[at++]);
    // The operands move to the front of the arguments as they come (each
    // one's place is behind the words already taken) and then become the
    // list of operands: tens of thousands of item ids need no second list.
    size_t operands = 0;
    for (; at < arguments.size(); ++at) {
        const std::string_view arg = arguments[at];
        if (!arg.starts_with("--")) {
            arguments[operands++] = arg;
            continue;
        }
        // The value is looked up before it is known whether the option takes one. The switches
        // below leave with `continue` and do not advance `at`, so their next argument is read as
        // usual.
        const bool hasValue = at + 1 < arguments.size();
        const std::string value(hasValue ? arguments[at + 1] : std::string_view());
        uint64_t number = 0;
        double decimal = 0;
        if (options.command == "browse" && (arg == "--flat" || arg == "--branch" || arg == "--leaf")) {
            options.browseType = arg == "--flat" ? OPC_FLAT : arg == "--branch" ? OPC_BRANCH : OPC_LEAF;
            continue;
        }
        if (options.command == "read" && arg == "--device") {
            options.device = true;
            continue;
        }
        if (options.command == "watch" && arg == "--da1") {
            options.da1 = true;
            continue;
        }
        if (options.command == "watch" && arg == "--received") {
            options.received = true;
            continue;
        }
        // From here on each option needs a value. One that belongs to another command also gets
        // here and ends in the usage, either now or in the last branch.
        if (!hasValue)
            return usage();
        // Steps over the value, which the loop would otherwise take as an operand.
        ++at;
        // A value out of its option's range is named before the usage.
        auto outOfRange = [&](const char* range) {
            iErr << "opcclient: " << arg << " " << value << ": not in " << range << "\n";
            return usage();
        };
        const bool browse = options.command == "browse";
        const bool watch = options.command == "watch";
        if (browse && arg == "--at") {
            options.at = value;
            options.hasAt = true;
        } else if (browse && arg == "--filter") {
            options.filter = value;
        } else if (browse && arg == "--type") {
            if (!DataType(value, options.type))
                return outOfRange("0 to 65535 or a type name such as VT_I2");
        } else if (browse && arg == "--rights") {
            if (!Number(value, number) || number > 0xFFFFFFFF)
                return outOfRange("0 to 4294967295");
            options.rights = static_cast<DWORD>(number);
        } else if (watch && arg == "--rate") {
            if (!Number(value, number) || number > 0xFFFFFFFF)
                return outOfRange("0 to 4294967295");
            options.rate = static_cast<DWORD>(number);
        } else if (watch && arg == "--deadband") {
            if (!Decimal(value, decimal) || decimal > 100)
                return outOfRange("0 to 100");
            options.deadband = static_cast<FLOAT>(decimal);
        } else if (watch && arg == "--changes") {
            if (!Number(value, number) || number == 0)
                return outOfRange("1 to 18446744073709551615");
            options.changes = number;
        } else if (watch && arg == "--seconds") {
            if (!Decimal(value, decimal) || decimal > kMaxSeconds)
                return outOfRange("0 to 1000000000");
            options.seconds = decimal;
        } else {
            return usage();
        }
    }
    // Cuts off what is left of options and values behind the moved operands, before the list is
    // handed on.
    arguments.resize(operands);
    options.operands = std::move(arguments);
    const std::string& command = options.command;
    const bool fits = (command == "status" && operands == 0) ||
                      (command == "browse" && operands == 0) ||
                      (command == "props" && operands == 1) ||
                      ((command == "read" || command == "write" || command == "watch") && operands > 0);
    if (!fits)
        return usage();
    // Checked before connecting, so that a malformed operand stops the command before any item is
    // written. Write relies on each operand having an '=' behind at least one character.
    if (command == "write")
        for (std::string_view operand : options.operands)
            if (operand.find('=') == std::string_view::npos || operand[0] == '=')
                return usage();

    Com_Ptr<IOPCServer> server;
    HRESULT hr = iConnect(clsid, server.Out());
    // A success without a pointer is treated as a failure too, under E_NOINTERFACE, since
    // everything below uses the server.
    if (FAILED(hr) || !server) {
        const HRESULT failed = FAILED(hr) ? hr : E_NOINTERFACE;
        Record({"error", "CoCreateInstance", Code(failed), Ole_ErrorText(failed)});
        iOut.flush();
        return kOcNoServer;
    }
    // Borrowed from `server`, which holds the reference until Run returns; the member is cleared
    // before that.
    iServer_p = server.Get();
    int code = kOcDone;
    if (command == "status")
        code = Status();
    else if (command == "browse")
        code = Browse(options);
    else if (command == "props")
        code = Props(options);
    else if (command == "read")
        code = Read(options);
    else if (command == "write")
        code = Write(options);
    else
        code = Watch(options);
    // Cleaning up here lets the command methods return early at any point after AddGroup. Our
    // reference is given back before RemoveGroup, which is called without force. A lost server is
    // not asked to remove the group, as that call could wait for it.
    if (iGroup_p != nullptr) {
        iGroup_p->Release();
        iGroup_p = nullptr;
        if (!iServerLost)
            iServer_p->RemoveGroup(iGroupHandle, FALSE);
    }
    iServer_p = nullptr;
    iOut.flush();
    // A command that ran through still reports a failure if Error recorded one on the way: with
    // "read A B" and B refused, the line of A is printed and the exit code is kOcCallFailed.
    return code == kOcDone && iFailed ? kOcCallFailed : code;
}

void OC_Client::Stop()
{
    iStop = true;
}

void OC_Client::Record(std::initializer_list<std::string_view> fields)
{
    // The mutex is not recursive, so code that already holds iLock has to use RecordLocked.
    std::lock_guard<std::mutex> guard(iLock);
    RecordLocked(fields);
}

void OC_Client::RecordLocked(std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (std::string_view field : fields) {
        if (!first)
            iOut.put('\t');
        first = false;
        iOut.write(field.data(), static_cast<std::streamsize>(field.size()));
    }
    iOut.put('\n');
    // Set only by Watch, whose lines should appear as they come; other commands leave the flush to
    // the end of Run.
    if (iFlushEachLine)
        iOut.flush();
}

void OC_Client::ValueLine(std::string& line, std::string_view id, const VARIANT& value,
                          WORD quality, const FILETIME& time)
{
    // assign keeps the room of the text, so a caller that passes the same string each time soon
    // stops allocating. The line ends with '\n', which OnValue relies on to add a column.
    line.assign("value\t");
    line.append(id);
    line += '\t';
    OC_AppendValue(line, value);
    line += '\t';
    OC_AppendQuality(line, quality);
    line += '\t';
    OC_AppendTime(line, time);
    line += '\n';
}

void OC_Client::LineLocked(std::string_view line)
{
    // Writes the text as it is: the caller holds iLock and brings the line ends, whether for one
    // line or a whole batch.
    iOut.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (iFlushEachLine)
        iOut.flush();
}

void OC_Client::Error(std::string_view what, HRESULT hr)
{
    // Read by Run at the end. This method takes iLock through Record and asks the server for a
    // text before that, so it must not be called with iLock held.
    iFailed = true;
    LPOLESTR text = nullptr;
    std::string message;
    if (iServer_p != nullptr && SUCCEEDED(iServer_p->GetErrorString(hr, LOCALE_EN_US, &text)))
        message = Narrow(text);
    // Freed without a test, since CoTaskMemFree accepts the null left when no text came.
    CoTaskMemFree(text);
    // A call that did not reach the server (a broken connection) has the
    // system's text.
    if (message.empty())
        message = Ole_ErrorText(hr);
    Record({"error", what, Code(hr), message});
}

int OC_Client::Status()
{
    OPCSERVERSTATUS* status = nullptr;
    HRESULT hr = iServer_p->GetStatus(&status);
    // A success that brings no structure is reported as E_POINTER, so the fields below are never
    // read through null.
    if (FAILED(hr) || status == nullptr) {
        Error("GetStatus", FAILED(hr) ? hr : E_POINTER);
        return kOcCallFailed;
    }
    Record({"status", std::to_string(status->dwServerState), StateText(status->dwServerState),
            std::to_string(status->wMajorVersion) + "." + std::to_string(status->wMinorVersion) +
                "." + std::to_string(status->wBuildNumber),
            std::to_string(status->dwGroupCount), Narrow(status->szVendorInfo),
            Time(status->ftStartTime)});
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return kOcDone;
}

int OC_Client::Browse(const Options& options)
{
    Com_Ptr<IOPCBrowseServerAddressSpace> browse;
    HRESULT hr = iServer_p->QueryInterface(IID_IOPCBrowseServerAddressSpace, browse.OutVoid());
    if (FAILED(hr)) {
        Error("QueryInterface", hr);
        return kOcCallFailed;
    }
    // Without --at the position is left as the server has it; with it, a failed move ends the
    // command instead of listing another branch.
    if (options.hasAt) {
        std::u16string at = Wide(options.at);
        hr = browse->ChangeBrowsePosition(OPC_BROWSE_TO, at.c_str());
        if (FAILED(hr)) {
            Error("ChangeBrowsePosition", hr);
            return kOcCallFailed;
        }
    }
    std::u16string filter = Wide(options.filter);
    Com_Ptr<IEnumString> list;
    hr = browse->BrowseOPCItemIDs(options.browseType, filter.c_str(), options.type, options.rights,
                                  list.Out());
    if (FAILED(hr)) {
        Error("BrowseOPCItemIDs", hr);
        return kOcCallFailed;
    }
    if (!list)
        return kOcDone; // S_FALSE: nothing to list
    // Each Next is a call to the server and back: a flat browse of a large
    // plant takes its ids in batches of a thousand, not of a few dozen.
    constexpr ULONG kBatch = 1000;
    // The records of a batch are built in one text (its room kept from one
    // batch to the next) and written whole.
    std::vector<LPOLESTR> texts(kBatch);
    std::string lines;
    for (;;) {
        ULONG fetched = 0;
        // An enumerator returns S_OK for a full batch and S_FALSE for a shorter one. 2500 ids take
        // three calls, of 1000, 1000 and 500; 2000 ids also take three, the last of which brings
        // none and writes an empty text.
        hr = list->Next(kBatch, texts.data(), &fetched);
        if (FAILED(hr)) {
            Error("Next", hr);
            return kOcCallFailed;
        }
        lines.clear();
        for (ULONG i = 0; i < fetched; ++i) {
            lines += "item\t";
            OC_AppendText(lines, texts[i]);
            lines += '\n';
            // Each string belongs to the caller and is freed once copied; the array is reused by
            // the next batch.
            CoTaskMemFree(texts[i]);
        }
        {
            std::lock_guard<std::mutex> guard(iLock);
            LineLocked(lines);
        }
        if (hr != S_OK)
            return kOcDone;
    }
}

int OC_Client::Props(const Options& options)
{
    Com_Ptr<IOPCItemProperties> properties;
    HRESULT hr = iServer_p->QueryInterface(IID_IOPCItemProperties, properties.OutVoid());
    if (FAILED(hr)) {
        Error("QueryInterface", hr);
        return kOcCallFailed;
    }
    std::u16string id = Wide(options.operands[0]);
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPOLESTR* texts = nullptr;
    VARTYPE* types = nullptr;
    hr = properties->QueryAvailableProperties(id.data(), &count, &ids, &texts, &types);
    if (FAILED(hr)) {
        Error(options.operands[0], hr);
        return kOcCallFailed;
    }
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    // An item without properties skips the call: `values` and `errors` stay null, and the loops
    // below do not run.
    hr = count == 0 ? S_OK : properties->GetItemProperties(id.data(), count, ids, &values, &errors);
    if (FAILED(hr))
        Error("GetItemProperties", hr);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        std::string value;
        // A property that cannot be read shows the server's error text in place of its value. This
        // does not go through Error, so the exit code stays that of a success.
        if (FAILED(errors[i])) {
            LPOLESTR text = nullptr;
            if (SUCCEEDED(iServer_p->GetErrorString(errors[i], LOCALE_EN_US, &text)))
                value = Narrow(text);
            CoTaskMemFree(text);
        } else {
            value = ValueText(values[i]);
        }
        Record({"prop", std::to_string(ids[i]), Narrow(texts[i]), std::to_string(types[i]), value});
    }
    // Runs after a failed GetItemProperties as well, because the texts came from the earlier call;
    // `values` may then still be null. The variants are cleared before their array is freed, as
    // they can own strings.
    for (DWORD i = 0; i < count; ++i) {
        CoTaskMemFree(texts[i]);
        if (values != nullptr)
            VariantClear(&values[i]);
    }
    CoTaskMemFree(ids);
    CoTaskMemFree(texts);
    CoTaskMemFree(types);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    return FAILED(hr) ? kOcCallFailed : kOcDone;
}

bool OC_Client::AddGroup(bool active, DWORD rate, FLOAT deadband)
{
    DWORD revised = 0;
    // The interface asked for is IOPCItemMgt, and AddItems casts iGroup_p back to it on that
    // ground; changing the IID here would break that cast. The server may revise the rate, and the
    // revised value is not used.
    HRESULT hr = iServer_p->AddGroup(nullptr, active ? TRUE : FALSE, rate, 1, nullptr, &deadband,
                                     LOCALE_EN_US, &iGroupHandle, &revised, IID_IOPCItemMgt,
                                     &iGroup_p);
    if (FAILED(hr)) {
        Error("AddGroup", hr);
        return false;
    }
    return true;
}

std::vector<OPCHANDLE> OC_Client::AddItems(const std::vector<std::string_view>& ids)
{
    // Every id in one buffer, each with its terminating zero: tens of
    // thousands of ids make no allocation each.
    size_t units = 0;
    for (std::string_view id : ids)
        units += id.size() + 1; // a UTF-8 text has no more UTF-16 units than bytes
    // Decoded straight into that buffer, no text of its own per id; an id
    // ends at its first zero, as a C string does. The buffer and the
    // definitions are written once, not cleared first: megabytes for a
    // large plant.
    const std::unique_ptr<char16_t[]> wide(new char16_t[units]);
    std::vector<OPCITEMDEF> defs;
    defs.reserve(ids.size());
    // Stateless, so that a UTF-8 sequence cut off at the end of one id does not run on into the
    // next.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QChar* const first = reinterpret_cast<QChar*>(wide.get());
    QChar* out = first;
    for (std::string_view id : ids) {
        // The client handle is the id's place plus 1: the first id gets 1, and OnValue subtracts
        // the 1 again, with 0 left to mean no item. VT_EMPTY asks for the item's own type. The
        // pointer leads into `wide`, which has to live until the server's AddItems returns.
        defs.push_back(OPCITEMDEF{nullptr, reinterpret_cast<LPOLESTR>(out), TRUE,
                                  static_cast<OPCHANDLE>(defs.size() + 1), 0, nullptr, VT_EMPTY,
                                  0});
        out = decoder.appendToBuffer(out, CText(id));
        *out++ = QChar(u'\0');
    }
    // A 0 left in place marks an id that was not added; KeepAdded drops those.
    std::vector<OPCHANDLE> handles(ids.size(), 0);
    auto* items = static_cast<IOPCItemMgt*>(iGroup_p);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // A failure of the whole call leaves every handle 0, so the callers see an empty list after
    // KeepAdded. A refused single id is only recorded, and the others go on.
    HRESULT hr = items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    if (FAILED(hr)) {
        Error("AddItems", hr);
        return handles;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        if (FAILED(errors[i]))
            Error(ids[i], errors[i]);
        else
            handles[i] = results[i].hServer;
        CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return handles;
}

// The added items: their server handles and ids, without those refused.
namespace {
void KeepAdded(std::vector<OPCHANDLE>& handles, std::vector<size_t>& which)
{
    // Handles {7, 0, 9} become {7, 9}, and `which` becomes {0, 2}, so that which[i] finds the
    // operand of the i-th kept handle. `which` is only appended to and has to come in empty.
    std::vector<OPCHANDLE> kept;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] != 0) {
            kept.push_back(handles[i]);
            which.push_back(i);
        }
    }
    handles.swap(kept);
}
} // namespace

int OC_Client::Read(const Options& options)
{
    // Active, for its items' values from the cache; a read takes them from
    // the tree itself, and no sink is advised, so the group's update rate
    // asks for no cycle while the read lasts: a cycle would walk every item
    // for nobody.
    if (!AddGroup(true, kReadGroupRate, 0.0f))
        return kOcCallFailed;
    std::vector<OPCHANDLE> handles = AddItems(options.operands);
    std::vector<size_t> which;
    KeepAdded(handles, which);
    // Each refusal has already been recorded by AddItems, so nothing more is printed.
    if (handles.empty())
        return kOcCallFailed;
    Com_Ptr<IOPCSyncIO> sync;
    HRESULT hr = iGroup_p->QueryInterface(IID_IOPCSyncIO, sync.OutVoid());
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    if (SUCCEEDED(hr))
        hr = sync->Read(options.device ? OPC_DS_DEVICE : OPC_DS_CACHE,
                        static_cast<DWORD>(handles.size()), handles.data(), &states, &errors);
    if (FAILED(hr)) {
        Error("Read", hr);
        return kOcCallFailed;
    }
    std::string line;
    for (size_t i = 0; i < handles.size(); ++i) {
        // states and errors follow the kept handles, not the operands; which[i] leads back to the
        // id as it was typed.
        const std::string_view id = options.operands[which[i]];
        if (FAILED(errors[i])) {
            Error(id, errors[i]);
        } else {
            ValueLine(line, id, states[i].vDataValue, states[i].wQuality, states[i].ftTimeStamp);
            // Taken only in this branch, because Error in the other one locks iLock itself.
            std::lock_guard<std::mutex> guard(iLock);
            LineLocked(line);
        }
        // Clears the variant of a failed item too; freeing the array alone would leave strings in
        // the values behind.
        VariantClear(&states[i].vDataValue);
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return kOcDone;
}

int OC_Client::Write(const Options& options)
{
    std::vector<std::string_view> ids;
    std::vector<std::string_view> texts;
    for (std::string_view operand : options.operands) {
        // The first '=' separates: "A=x=1" writes "x=1" to A, and "A=" writes an empty text.
        const size_t equals = operand.find('=');
        ids.push_back(operand.substr(0, equals));
        texts.push_back(operand.substr(equals + 1));
    }
    // The group is inactive, since a write needs no updates of the items.
    if (!AddGroup(false, 0, 0.0f))
        return kOcCallFailed;
    std::vector<OPCHANDLE> handles = AddItems(ids);
    std::vector<size_t> which;
    KeepAdded(handles, which);
    if (handles.empty())
        return kOcCallFailed;
    std::vector<VARIANT> values(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        VariantInit(&values[i]);
        std::u16string text = Wide(texts[which[i]]);
        // Values go out as the typed text; turning it into the item's type is left to the server.
        values[i].vt = VT_BSTR;
        values[i].bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    Com_Ptr<IOPCSyncIO> sync;
    HRESULT hr = iGroup_p->QueryInterface(IID_IOPCSyncIO, sync.OutVoid());
    HRESULT* errors = nullptr;
    if (SUCCEEDED(hr))
        hr = sync->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), &errors);
    // Cleared before the result is looked at, so that both ways out free the strings.
    for (VARIANT& value : values)
        VariantClear(&value);
    if (FAILED(hr)) {
        Error("Write", hr);
        return kOcCallFailed;
    }
    for (size_t i = 0; i < handles.size(); ++i)
        if (FAILED(errors[i]))
            Error(ids[which[i]], errors[i]);
    CoTaskMemFree(errors);
    return kOcDone;
}

int OC_Client::Watch(const Options& options)
{
    {
        std::lock_guard<std::mutex> guard(iLock);
        iFlushEachLine = true;
    }
    // The shutdown notice first: it ends the watch whenever it comes.
    auto* shutdown = new Com_Object<ShutdownSink>;
    shutdown->client = this;
    Com_Ptr<IOPCShutdown> shutdownHeld(shutdown);
    Com_Ptr<IConnectionPoint> shutdownPoint;
    HRESULT hr = S_OK;
    const DWORD shutdownCookie = AdvisePoint(iServer_p, IID_IOPCShutdown, shutdownHeld.Get(),
                                             shutdownPoint.Out(), hr);
    if (FAILED(hr))
        Error("Advise", hr);
    {
        // Set before the data sink is advised, so that the limit and the extra column hold from
        // the first value on.
        std::lock_guard<std::mutex> guard(iLock);
        iRecordLimit = options.changes;
        iReceived = options.received;
    }
    if (!AddGroup(true, options.rate, options.deadband))
        return kOcCallFailed;

    // The sink first: an update cycle between AddItems and the advice
    // would send the first values to nobody.
    Com_Ptr<IConnectionPoint> dataPoint;
    Com_Ptr<IDataObject> data;
    // Belongs to `data` with --da1 and to `dataPoint` otherwise; only one of the two is set, which
    // the clean-up below relies on.
    DWORD cookie = 0;
    if (options.da1) {
        auto* sink = new Com_Object<StreamSink>;
        sink->client = this;
        Com_Ptr<IAdviseSink> held(sink);
        hr = iGroup_p->QueryInterface(IID_IDataObject, data.OutVoid());
        FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormat("OPCSTMFORMATDATATIME")),
                         nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        if (SUCCEEDED(hr))
            hr = data->DAdvise(&format, 0, held.Get(), &cookie);
        if (FAILED(hr)) {
            Error("DAdvise", hr);
            return kOcCallFailed;
        }
    } else {
        auto* sink = new Com_Object<DataSink>;
        sink->client = this;
        Com_Ptr<IOPCDataCallback> held(sink);
        cookie = AdvisePoint(iGroup_p, IID_IOPCDataCallback, held.Get(), dataPoint.Out(), hr);
        if (FAILED(hr)) {
            Error("Advise", hr);
            return kOcCallFailed;
        }
    }
    // The sinks name a value's item by its client handle, its place here.
    iItemIds.assign(options.operands.begin(), options.operands.end());
    std::vector<OPCHANDLE> handles = AddItems(options.operands);
    std::vector<size_t> which;
    KeepAdded(handles, which);
    // With no item there will be no value to wait for. The advice is ended here, since the sink
    // would otherwise stay connected to the group.
    if (handles.empty()) {
        if (data)
            data->DUnadvise(cookie);
        if (dataPoint)
            dataPoint->Unadvise(cookie);
        return kOcCallFailed;
    }

    HRESULT lost = S_OK;
    {
        // Declared before the lock, so that on leaving the block iLock is released first and the
        // destructor, which may join the thread, runs without it.
        ServerCheck check(iServer_p);
        std::unique_lock<std::mutex> lock(iLock);
        auto ended = [&] {
            // Lost is asked last and only when nothing else has ended the watch. `lost` therefore
            // holds a failure only if the server was the reason for the end.
            return iStop || iShutdown || (iRecordLimit != 0 && iRecords >= iRecordLimit) ||
                   FAILED(lost = check.Lost());
        };
        // Stop comes from a signal handler, which may only set the flag:
        // the wait looks at it every 100 ms.
        using Clock = std::chrono::steady_clock;
        // Worked out even for 0 seconds, where the loop ignores it. The upper limit of 1e9 s is
        // 1e18 ns, which a 64-bit nanosecond clock holds (about 9.2e18).
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.seconds));
        while (!ended()) {
            // The last wait is cut to the deadline: --seconds 0.25 waits 100, 100 and 50 ms. A
            // record or a shutdown notice wakes it sooner through iChanged.
            auto until = Clock::now() + std::chrono::milliseconds(100);
            if (options.seconds > 0) {
                if (Clock::now() >= deadline)
                    break;
                until = std::min(until, deadline);
            }
            iChanged.wait_until(lock, until, ended);
        }
        // No record after the end.
        iRecordLimit = iRecords == 0 ? 1 : iRecords;
        // Callbacks can still arrive until the advice is ended below; with this flag OnValue and
        // OnShutdown return without printing.
        iShutdown = true;
    }
    if (FAILED(lost)) {
        // Nothing more is asked of a server that is gone: it would not
        // answer (note 3).
        iServerLost = true;
        iFailed = true;
        Record({"error", "GetStatus", Code(lost), Ole_ErrorText(lost)});
        return kOcCallFailed;
    }
    // Done without iLock, so that a callback still under way can take the lock and finish.
    if (data)
        data->DUnadvise(cookie);
    if (dataPoint)
        dataPoint->Unadvise(cookie);
    if (shutdownPoint)
        shutdownPoint->Unadvise(shutdownCookie);
    return kOcDone;
}

void OC_Client::OnValue(OPCHANDLE client, const VARIANT& value, WORD quality,
                        const FILETIME& time, HRESULT error)
{
    std::lock_guard<std::mutex> guard(iLock);
    // The limit is tested for each value, so --changes 5 prints five records even when one
    // callback brings eight. Handles outside 1 to the number of ids are dropped before they index
    // the list.
    if (iShutdown || client == 0 || client > iItemIds.size() ||
        (iRecordLimit != 0 && iRecords >= iRecordLimit))
        return;
    const std::string& id = iItemIds[client - 1];
    if (FAILED(error)) {
        // Written directly, because Error would lock iLock again. An item's error during a watch
        // leaves iFailed alone, so the exit code does not change.
        RecordLocked({"error", id, Code(error), Ole_ErrorText(error)});
    } else {
        ValueLine(iLine, id, value, quality, time);
        if (iReceived) {
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            // The line's '\n' becomes the tab in front of the added column, the time at which the
            // client got the value.
            iLine.back() = '\t';
            OC_AppendTime(iLine, now);
            iLine += '\n';
        }
        LineLocked(iLine);
    }
    // Error lines count towards --changes as well as values.
    ++iRecords;
    iChanged.notify_all();
}

void OC_Client::OnShutdown(const std::string& reason)
{
    std::lock_guard<std::mutex> guard(iLock);
    // Set by an earlier notice or by the end of Watch; in both cases a further notice prints
    // nothing.
    if (iShutdown)
        return;
    RecordLocked({"shutdown", reason});
    iShutdown = true;
    iChanged.notify_all();
}
