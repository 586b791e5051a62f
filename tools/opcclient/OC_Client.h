// OC_Client: the command-line OPC client `opcclient`. It runs one command
// (status, browse, props, read, write, watch) against a server object that
// a connect function hands it, and prints one record per line, fields
// separated by a tab, each record flushed at once (note 1). The program
// connects through CoCreateInstance with CLSCTX_LOCAL_SERVER; tests hand it
// a server object of their own.
#ifndef OC_CLIENT_H
#define OC_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Com_Opc.h"

// Exit codes.
constexpr int kOcDone = 0;
constexpr int kOcCallFailed = 1;
constexpr int kOcUsage = 2;
constexpr int kOcNoServer = 3;

// Makes the server object of class `clsid`; a failure means no server was
// reached.
using OC_Connect = std::function<HRESULT(const CLSID& clsid, IOPCServer** server)>;

class OC_Client
{
public:
    OC_Client(std::ostream& out, std::ostream& err, OC_Connect connect);

    // Runs the command line (without the program's name); the exit code.
    // The texts of `arguments` (the program's own) outlive the call: tens
    // of thousands of item ids are taken where they stand, neither copied
    // nor allocated one by one, and their list becomes the command's.
    int Run(std::vector<std::string_view> arguments);
    // Ends a running watch as SIGINT does; safe from any thread and from a
    // signal handler (it only sets a flag).
    void Stop();

    // The usage text.
    static const char* Usage();

    // Called by the sinks of a watch (any thread).
    void OnValue(OPCHANDLE client, const VARIANT& value, WORD quality, const FILETIME& time,
                 HRESULT error);
    void OnShutdown(const std::string& reason);

private:
    struct Options;

    int Status();
    int Browse(const Options& options);
    int Props(const Options& options);
    int Read(const Options& options);
    int Write(const Options& options);
    int Watch(const Options& options);

    // A group with the items of `ids` (client handles from 1); error
    // records for items the server refused. False when the group could not
    // be made.
    bool AddGroup(bool active, DWORD rate, FLOAT deadband);
    std::vector<OPCHANDLE> AddItems(const std::vector<std::string_view>& ids);

    // One line of output. A watch's lines are flushed one by one, as they
    // come; the lines of one answer (a read, a browse) go out together, when
    // the command ends.
    void Record(std::initializer_list<std::string_view> fields);
    void RecordLocked(std::initializer_list<std::string_view> fields);
    // A value record, built in `line` (its room kept from one to the next)
    // and written whole.
    static void ValueLine(std::string& line, std::string_view id, const VARIANT& value,
                          WORD quality, const FILETIME& time);
    void LineLocked(std::string_view line);
    // An error record for `what` (an item id or a call's name).
    void Error(std::string_view what, HRESULT hr);

    std::ostream& iOut;
    std::ostream& iErr;
    OC_Connect iConnect;
    IOPCServer* iServer_p = nullptr;
    IUnknown* iGroup_p = nullptr;
    OPCHANDLE iGroupHandle = 0;
    std::vector<std::string> iItemIds;
    std::string iLine; // a watch's value record (under iLock)
    bool iFailed = false;
    bool iServerLost = false; // a watch found the server gone
    bool iFlushEachLine = false;

    std::mutex iLock;
    std::condition_variable iChanged;
    uint64_t iRecords = 0;
    uint64_t iRecordLimit = 0;
    bool iReceived = false;
    bool iShutdown = false;
    std::atomic<bool> iStop{false};
};

// Notes
// 1. Records: "status", state, state text, version, group count, vendor,
//    start time; "item", text; "prop", id, description, type, value or
//    error text; "value", item id, value, quality as 0x00C0, time (and,
//    with watch --received, the time the client got it);
//    "error", item id or call name, code as 0xC0040007, the server's text;
//    "shutdown", reason. Values are the en-US text of the VARIANT
//    conversion, times UTC ISO 8601 with milliseconds.
// 2. Callbacks. The sinks of a watch only print: they never call into the
//    group from inside its callback, which would wait for locks the
//    calling thread holds.
// 3. A watch that gets no values cannot tell a quiet server from a gone
//    one: it asks the server for its status every second (of the timer
//    clock). A connection that closed (the server ended, or was killed)
//    fails the next question at once; a question that waits 10 s (a
//    stopped or hung server) counts as failed too. Either ends the watch
//    with an error record "GetStatus" and exit code 1, without asking
//    the gone server anything more.

#endif
