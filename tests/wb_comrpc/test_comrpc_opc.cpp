// Every method of every OPC, data-transfer, connection-point and enumerator
// interface, called once directly on vantor's real server objects (or on a
// recording sink) and once through a loopback connection: the two runs of
// each row must tell the same story. Then the bodies every stub refuses,
// the golden bytes of the structures, and what a proxy does with replies
// it cannot read.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ComRpc_Connection.h"
#include "ComRpc_LocalServer.h"
#include "ComRpc_LoopbackPort.h"
#include "ComRpc_SocketPair.h"
#include "ComRpc_TestServer.h"
#include "ComRpc_Types.h"
#include "FTB_OPCStream.h"
#include "KOS_Server.h"
#include "Ole_Error.h"

namespace {

std::string Hex(HRESULT hr)
{
    // Eight digits and the terminator need nine of the sixteen bytes. The cast hands the
    // conversion the unsigned type it expects, since an HRESULT is signed and failure codes are
    // negative: S_FALSE gives 00000001 and E_NOTIMPL gives 80004001.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// The parts joined in the order written (a braced list is evaluated in
// order, the operands of + are not).
std::string Cat(std::initializer_list<std::string> parts)
{
    // Rows lean on that order when one part fills a variable that the next part reads. In
    // Cat({Hex(GetErrorString(..., &text)), Narrow(text)}) the call has to be over before text is
    // read; joined with + the two could run the other way round.
    std::string out;
    for (const std::string& part : parts)
        out += part;
    return out;
}

// Turns UTF-16 into plain characters for a row's text. A null pointer reads "(null)", so it stays
// apart from an empty string, which matters where a transport could confuse the two. Units from
// 0x80 up become a question mark, so two non-ASCII texts of the same length compare equal here.
std::string Narrow(const OLECHAR* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    for (; *text != 0; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// The variant's type number comes before its text, so equal-looking values of different types stay
// different: a five held as VT_I2 starts with "vt2:", the same five held as VT_R8 with "vt5:".
std::string Value(const VARIANT& value)
{
    return "vt" + std::to_string(value.vt) + ":" + Text(value);
}

// A UTF-16 copy that stays put while a call uses it.
struct Wide
{
    // Widens char by char, one UTF-16 unit for each byte, which is right for ASCII literals and
    // for nothing beyond them.
    explicit Wide(const char* text) : units(text, text + std::strlen(text)) {}
    // Points into the string itself, so it holds while this Wide stays alive and in place. It is
    // not const because the interfaces take item names and the like as LPOLESTR.
    LPOLESTR p() { return units.data(); }
    std::u16string units;
};

// A recording sink of every callback interface.
class Recorder : public Com_ObjectRoot,
                 public IOPCDataCallback,
                 public IOPCShutdown,
                 public IAdviseSink,
                 public IOPCServerPublicGroups
{
public:
    // Lists the interfaces the sink can be asked for. The four bases each bring their own
    // IUnknown, which is why rows cast the sink to one of them before passing it where an IUnknown
    // is wanted.
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // Static, because the span handed back points into this table after the function has
        // returned.
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(Recorder, IOPCDataCallback),
            COM_INTERFACE_ENTRY(Recorder, IOPCShutdown),
            COM_INTERFACE_ENTRY(Recorder, IAdviseSink),
            COM_INTERFACE_ENTRY(Recorder, IOPCServerPublicGroups)};
        return kTable;
    }

    // Has the same arguments as OnReadComplete, so both share Values and differ in the leading
    // word. Rows search the log by that word and the transaction, as in "change 9".
    HRESULT OnDataChange(DWORD transid, OPCHANDLE group, HRESULT quality, HRESULT error,
                         DWORD count, OPCHANDLE* clients, VARIANT* values, WORD* qualities,
                         FILETIME* times, HRESULT* errors) override
    {
        return Values("change", transid, group, quality, error, count, clients, values,
                      qualities, times, errors);
    }
    HRESULT OnReadComplete(DWORD transid, OPCHANDLE group, HRESULT quality, HRESULT error,
                           DWORD count, OPCHANDLE* clients, VARIANT* values, WORD* qualities,
                           FILETIME* times, HRESULT* errors) override
    {
        return Values("read", transid, group, quality, error, count, clients, values, qualities,
                      times, errors);
    }
    // Carries no values, qualities or times, so it builds its own shorter line. Transaction 4 for
    // group 42 with S_FALSE and the clients 7 and 8 gives "write 4 42 00000001 [7=00000000
    // 8=C0040006 ]" when the second item fails with OPC_E_BADRIGHTS.
    HRESULT OnWriteComplete(DWORD transid, OPCHANDLE group, HRESULT error, DWORD count,
                            OPCHANDLE* clients, HRESULT* errors) override
    {
        std::ostringstream o;
        o << "write " << transid << " " << group << " " << Hex(error) << " [";
        for (DWORD i = 0; i < count; ++i)
            o << clients[i] << "=" << Hex(errors[i]) << " ";
        return Note(o.str() + "]");
    }
    HRESULT OnCancelComplete(DWORD transid, OPCHANDLE group) override
    {
        return Note("cancel " + std::to_string(transid) + " " + std::to_string(group));
    }
    HRESULT ShutdownRequest(LPCOLESTR reason) override { return Note("shutdown " + Narrow(reason)); }
    // The callback of IAdviseSink, an overload of the IOPCDataCallback method of the same name. It
    // returns nothing, so the log line is the whole evidence that it arrived. The medium stays the
    // caller's: it is locked and read here, and not released.
    void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override
    {
        // The name goes into the log rather than the format's number, which is handed out at
        // registration. It starts empty, so a format without a registered name logs as an empty
        // one.
        char name[64] = "";
        GetClipboardFormatName(format->cfFormat, name, sizeof name);
        std::ostringstream o;
        // A stream of an update cycle has transaction 0: "streamchange",
        // the others "streamtx".
        auto* head = static_cast<const uint8_t*>(WB_GlobalLock(medium->hGlobal));
        // The place of the transaction id depends on the stream's header: it starts at byte 8 in
        // the header of a write completion and at byte 12 in that of the data streams.
        const size_t at = std::string(name) == "OPCSTMFORMATWRITECOMPLETE" ? 8 : 12;
        // The size is tested before the four bytes are read, since a medium may be shorter than a
        // header. The three-byte medium of the IAdviseSink row fails 3 >= 16, so nothing is read
        // past its end and the line starts with "streamtx".
        const bool change = WB_GlobalSize(medium->hGlobal) >= at + 4 && head[at] == 0 &&
                            head[at + 1] == 0 && head[at + 2] == 0 && head[at + 3] == 0;
        WB_GlobalUnlock(medium->hGlobal);
        o << (change ? "streamchange " : "streamtx ") << name << " " << format->dwAspect << " " << format->lindex << " "
          << format->tymed << " " << medium->tymed << " [";
        // At most 24 bytes are written as numbers, and the full size follows after the bracket, so
        // a difference in length shows even when the beginnings agree. The three bytes 1, 2, 3 end
        // the line as "[1 2 3 ] 3".
        auto* bytes = static_cast<const uint8_t*>(WB_GlobalLock(medium->hGlobal));
        // The stream of a data change: its bytes up to the values' times.
        for (size_t i = 0; i < std::min<size_t>(WB_GlobalSize(medium->hGlobal), 24); ++i)
            o << int(bytes[i]) << " ";
        WB_GlobalUnlock(medium->hGlobal);
        Note(o.str() + "] " + std::to_string(WB_GlobalSize(medium->hGlobal)));
    }
    void OnViewChange(DWORD aspect, LONG index) override
    {
        Note("view " + std::to_string(aspect) + " " + std::to_string(index));
    }
    void OnSave() override { Note("save"); }
    void OnClose() override { Note("close"); }
    HRESULT GetPublicGroupByName(LPCOLESTR name, REFIID iid, IUnknown** group) override
    {
        *group = nullptr;
        // Note answers S_OK, so the result is OPC_E_NOTFOUND with a null group. The row thereby
        // sees a failure code travel back to the caller, besides the name and the interface id
        // travelling out.
        return Note("public " + Narrow(name) + (iid == IID_IOPCItemMgt ? " items" : " other")) ==
                       S_OK
                   ? OPC_E_NOTFOUND
                   : E_FAIL;
    }
    HRESULT RemovePublicGroup(OPCHANDLE group, BOOL force) override
    {
        // Logs the flag as a number, so handle 4 with TRUE reads "remove 4 1". The E_NOTIMPL below
        // is the answer the caller must receive unchanged.
        Note("remove " + std::to_string(group) + " " + std::to_string(force));
        return E_NOTIMPL;
    }

    // The lines that start with `prefix`.
    std::string Lines(const std::string& prefix)
    {
        // Works on a copy of the log, so callbacks may go on adding lines meanwhile. Rows use it
        // to drop what the update thread sent on its own: of "change 0 ..." and "change 9 ...",
        // the prefix "change 9" keeps the second.
        std::istringstream all(Log());
        std::string line, out;
        while (std::getline(all, line))
            if (line.rfind(prefix, 0) == 0)
                out += line + "\n";
        return out;
    }
    std::string Log()
    {
        // Returns a copy taken under the lock, because callbacks can append from another thread
        // while the row's thread reads.
        std::lock_guard<std::mutex> guard(iLock);
        return iLog;
    }
    // Waits until the log holds `text`.
    void WaitFor(const std::string& text)
    {
        // The condition is tested before the first wait and under the lock that Note takes, so a
        // line that came in earlier ends the wait at once and one coming in now cannot be missed.
        std::unique_lock<std::mutex> guard(iLock);
        // A guard against a hang: a missing line shows in the comparison.
        iChanged.wait_for(guard, std::chrono::seconds(5),
                          [&] { return iLog.find(text) != std::string::npos; });
    }

private:
    // Formats a data callback. Values whose exact size depends on the moment are reduced to what
    // two runs share. Transaction 0 for group 42 with two items reads "change 0 42 00000001
    // 00000001 [1=vt5:.../c0/t/00000000 2=vt0:.../18/0/C0040006 ]" in the IOPCDataCallback row:
    // client handle, value, quality in hex, time present or not, error.
    HRESULT Values(const char* what, DWORD transid, OPCHANDLE group, HRESULT quality,
                   HRESULT error, DWORD count, const OPCHANDLE* clients, const VARIANT* values,
                   const WORD* qualities, const FILETIME* times, const HRESULT* errors)
    {
        std::ostringstream o;
        o << what << " " << transid << " " << group << " " << Hex(quality) << " " << Hex(error)
          << " [";
        // A time counts as present when its high half is not zero: {1, 2} gives "t" and {0, 0}
        // gives "0". The switch back to decimal after the quality is needed because hex is sticky
        // in a stream, and a following client handle of 10 would otherwise print as "a".
        for (DWORD i = 0; i < count; ++i)
            o << clients[i] << "=" << Value(values[i]) << "/" << std::hex << qualities[i]
              << std::dec << "/" << (times[i].dwHighDateTime != 0 ? "t" : "0") << "/"
              << Hex(errors[i]) << " ";
        return Note(o.str() + "]");
    }
    HRESULT Note(const std::string& line)
    {
        // The one place that changes the log. The line is appended and the waiters are woken under
        // the same lock, so a thread in WaitFor finds the complete line when it looks again.
        std::lock_guard<std::mutex> guard(iLock);
        iLog += line + "\n";
        iChanged.notify_all();
        return S_OK;
    }

    // Guards iLog, which the thread running the row and the threads delivering callbacks share.
    // iChanged is waited on with this lock.
    std::mutex iLock;
    std::condition_variable iChanged;
    std::string iLog;
};

// How a row's calls reach the server objects.
enum class Path
{
    Direct,     // in-process, no transport
    Loopback,   // frame bytes served synchronously on the caller's thread
    Connection, // a real connection pair over a socket
};

// One run of a row: directly, or through a transport whose client end
// holds the proxies.
class Env
{
public:
    // The loopback pair is made for every path, a direct run included, so that the destructor can
    // drop both ends without asking. The socket and its two connections exist for Path::Connection
    // alone.
    explicit Env(Path path) : path(path), remote(path != Path::Direct)
    {
        std::tie(client, server) = ComRpc_LoopbackPort::Pair();
        if (path == Path::Connection) {
            iSockets = std::make_unique<SocketPair>();
            iServerEnd = ComRpc_Connection::Start(iSockets->serverFd, nullptr, "table server");
            iClientEnd = ComRpc_Connection::Start(iSockets->clientFd, nullptr, "table client");
        }
    }
    ~Env()
    {
        // A row has returned and let go of its proxies by the time its Env is destroyed. Both
        // loopback ends are dropped first. Of the real connection the client end is closed, and
        // the waits on both ends follow, so no thread of either is still at work on the sockets
        // when the members go.
        client->Drop();
        server->Drop();
        if (path == Path::Connection) {
            iClientEnd->Close();
            iClientEnd->WaitClosed();
            iServerEnd->WaitClosed();
        }
    }

    // A new server object, as the client holds it.
    Com_Ptr<IOPCServer> Server()
    {
        // Every path starts from the same call into the server, and the two remote ones wrap its
        // result in a proxy. What the row then sees differs by the transport and by nothing else.
        Com_Ptr<IOPCServer> direct = ConnectToServer();
        if (!remote)
            return direct;
        // The direct pointer is let go on return, so on a remote path the row holds the object
        // through the proxy, not through a reference of its own. That is how a client in another
        // process would hold it.
        Com_Ptr<IOPCServer> proxy;
        if (path == Path::Connection)
            *proxy.Out() = Across<IOPCServer>(*iServerEnd, *iClientEnd, direct.Get(), IID_IOPCServer);
        else
            *proxy.Out() = client->ProxyOf<IOPCServer>(direct.Get(), IID_IOPCServer);
        return proxy;
    }
    // `local`'s interface `iid` as its caller (the server) holds it.
    template <class I>
    Com_Ptr<I> Callee(I* local, REFIID iid)
    {
        // Mirrors Server in the other direction: the object lives with the client and the proxy
        // with the server. Rows use it to play the server calling a sink. On the direct path the
        // caller gets the object itself.
        if (!remote)
            return Com_Ptr<I>(local);
        Com_Ptr<I> proxy;
        if (path == Path::Connection)
            *proxy.Out() = Across<I>(*iClientEnd, *iServerEnd, local, iid);
        else
            *proxy.Out() = server->ProxyOf<I>(local, iid);
        return proxy;
    }

    // The server end of the connection (Path::Connection).
    ComRpc_Connection& ServerEnd() { return *iServerEnd; }

    // Read again by the destructor to decide whether there are connections to close.
    Path path;
    // True for the loopback and for the connection path; it says that calls go through proxies,
    // not which transport carries them.
    bool remote;
    // The two loopback ends. They carry frames on Path::Loopback alone; on the other paths they
    // exist but stay idle, so their call counts and bodies mean something for a loopback run only.
    std::shared_ptr<ComRpc_LoopbackPort> client, server;

private:
    // A proxy at `to` of `object` exported by `from` as `iid`.
    template <class I>
    static I* Across(ComRpc_Connection& from, ComRpc_Connection& to, IUnknown* object, REFIID iid)
    {
        // Export at one end gives the number by which the other end knows the object, and Import
        // turns that number into a proxy. The two must happen in this order and with the same
        // interface id.
        const uint32_t target = from.Export(object, iid);
        void* proxy = nullptr;
        // A failed import gives null, so the Com_Ptr filled from the result stays empty.
        if (FAILED(to.Import(target, iid, &proxy)))
            return nullptr;
        return static_cast<I*>(proxy);
    }

    // The connections below are started on this pair's descriptors. Members are destroyed in
    // reverse order, so the connection pointers go before the pair.
    std::unique_ptr<SocketPair> iSockets;
    std::shared_ptr<ComRpc_Connection> iServerEnd, iClientEnd;
};

// The pointer returned holds a reference of its own. That lets rows write
// Query(env.Server().Get(), ...): the temporary server pointer lives to the end of that statement,
// and the queried interface keeps the object from there on. A refused query is reported and yields
// an empty pointer, without ending the row.
template <class I>
Com_Ptr<I> Query(IUnknown* object, REFIID iid)
{
    Com_Ptr<I> out;
    EXPECT_EQ(object->QueryInterface(iid, out.OutVoid()), S_OK);
    return out;
}

// A group of the server with the items R1, W1 and Level (client handles
// 1 to 3), with every interface the client uses.
struct Group
{
    // Adds a group without a name, asking for an update rate of 100 and giving 42 as the client's
    // handle, the number that callbacks report as their group. It is inactive unless asked
    // otherwise, which keeps the update thread from sending changes a row did not ask for.
    Group(IOPCServer* server, BOOL active = FALSE)
    {
        DWORD revised = 0;
        EXPECT_EQ(server->AddGroup(nullptr, active, 100, 42, nullptr, nullptr, 0, &handle,
                                   &revised, IID_IOPCGroupStateMgt,
                                   reinterpret_cast<IUnknown**>(state.Out())),
                  S_OK);
        // The other interfaces are queried from the one AddGroup returned. On a remote path these
        // queries cross the transport as well, so a group holds several proxies of one server
        // object.
        items = Query<IOPCItemMgt>(state.Get(), IID_IOPCItemMgt);
        sync = Query<IOPCSyncIO>(state.Get(), IID_IOPCSyncIO);
        async = Query<IOPCAsyncIO>(state.Get(), IID_IOPCAsyncIO);
        async2 = Query<IOPCAsyncIO2>(state.Get(), IID_IOPCAsyncIO2);
        data = Query<IDataObject>(state.Get(), IID_IDataObject);
        container = Query<IConnectionPointContainer>(state.Get(), IID_IConnectionPointContainer);
    }
    void AddItems()
    {
        // The Wide array is complete before the definitions take pointers into it. A short string
        // may keep its text inside the object, so a pointer taken before a move would not follow
        // it. The array then has to outlive the AddItems call.
        Wide ids[] = {Wide("Station1.R1"), Wide("Station1.W1"), Wide("Station1.Level")};
        OPCITEMDEF defs[3];
        for (int i = 0; i < 3; ++i)
            defs[i] = OPCITEMDEF{nullptr, ids[i].p(), TRUE, OPCHANDLE(i + 1), 0, nullptr, VT_EMPTY, 0};
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(items->AddItems(3, defs, &results, &errors), S_OK);
        // Keeps the server's handles in the order of the items: handles[0] is R1, handles[1] is W1
        // and handles[2] is Level. Rows pick items by these places. A call that returned no
        // results leaves the handles at zero.
        for (int i = 0; i < 3 && results != nullptr; ++i)
            handles[i] = results[i].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    // Advises `sink` at the group's IOPCDataCallback point.
    DWORD Advise(IUnknown* sink)
    {
        // The point is let go on return while the advice stays in force, so a row that wants to
        // withdraw it has to look up the point again and pass the cookie.
        Com_Ptr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    // One reference for each interface a client of the group uses. They are released together when
    // the Group goes, which on a remote path lets go of the group's proxies.
    Com_Ptr<IOPCGroupStateMgt> state;
    Com_Ptr<IOPCItemMgt> items;
    Com_Ptr<IOPCSyncIO> sync;
    Com_Ptr<IOPCAsyncIO> async;
    Com_Ptr<IOPCAsyncIO2> async2;
    Com_Ptr<IDataObject> data;
    Com_Ptr<IConnectionPointContainer> container;
    // The handle by which the server knows this group, as RemoveGroup wants it; the 42 given in
    // the constructor is the client's own number for it.
    OPCHANDLE handle = 0;
    OPCHANDLE handles[3] = {};
};

// Writes the codes and also frees the array, so the caller must not touch the pointer again before
// another call has filled it. A null array reads "(null)", which differs from an array of no
// entries, and one S_OK reads "00000000 " with a trailing blank.
std::string Errors(const HRESULT* errors, DWORD count)
{
    std::string text = errors == nullptr ? "(null)" : "";
    for (DWORD i = 0; errors != nullptr && i < count; ++i)
        text += Hex(errors[i]) + " ";
    CoTaskMemFree(const_cast<HRESULT*>(errors));
    return text;
}

// Frees the strings but not the array that holds them, because some rows pass an array on the
// stack and others one the server allocated. The latter free the array themselves afterwards. The
// array is read without a null check, so a null one needs a count of zero.
std::string Strings(LPOLESTR* texts, DWORD count)
{
    std::string out;
    for (DWORD i = 0; i < count; ++i) {
        out += Narrow(texts[i]) + " ";
        CoTaskMemFree(texts[i]);
    }
    return out;
}

// All strings an enumerator hands out, two at a time.
std::string Drain(IEnumString* list)
{
    // The code of every round is part of the text, the last one included, and a final round that
    // comes up short still gives its strings. Four names are read as S_OK with two, S_OK with two,
    // then S_FALSE with none; three names end with S_FALSE and one.
    std::string out;
    LPOLESTR texts[2] = {};
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK) {
        hr = list->Next(2, texts, &fetched);
        out += Hex(hr) + ":" + Strings(texts, fetched);
    }
    return out;
}

std::string States(OPCITEMSTATE* states, DWORD count)
{
    // Releases the value inside each state it prints and then the array, so count has to cover the
    // states that hold a value. A null array gives an empty text and is harmless to free.
    std::ostringstream o;
    for (DWORD i = 0; states != nullptr && i < count; ++i) {
        o << states[i].hClient << "=" << Value(states[i].vDataValue) << "/" << std::hex
          << states[i].wQuality << std::dec << " ";
        VariantClear(&states[i].vDataValue);
    }
    CoTaskMemFree(states);
    return o.str();
}

// The description the group's data object is asked with: the content aspect, index -1 for the
// whole of the data, and global memory as the medium. Registering one name again returns the same
// number, so rows can call this freely.
FORMATETC Format(const char* name)
{
    return FORMATETC{static_cast<CLIPFORMAT>(RegisterClipboardFormat(name)), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The names of Station1's four leaves.
Com_Ptr<IEnumString> Leaves(Env& env)
{
    // The browse position is kept by the server object, so the move to Station1 must come before
    // the listing and go through the same object. The enumerator returned outlives this function's
    // pointer to that object.
    auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                      IID_IOPCBrowseServerAddressSpace);
    Wide to("Station1");
    EXPECT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_TO, to.p()), S_OK);
    Com_Ptr<IEnumString> list;
    EXPECT_EQ(browse->BrowseOPCItemIDs(OPC_LEAF, nullptr, VT_EMPTY, 0, list.Out()), S_OK);
    return list;
}

// One method of one interface and the calls that exercise it. The run function gets an Env and
// turns everything the caller could observe into one string; it does not know the path it runs on.
// The string is then compared across the three paths.
struct Row
{
    const IID* iid;
    // The method's place in the interface's table, counted with the three methods of IUnknown, so
    // an interface's own first method is 3. It must agree with the transport's numbering, as the
    // table test below compares the two.
    uint16_t method;
    const char* name;
    std::function<std::string(Env&)> run;
};

// A row's text may hold only what two runs on fresh server objects share. Handles, times and names
// made up by the server are therefore cut down to a comparison or a yes or no. Out values that own
// memory are freed inside the row, in a direct run as well as a remote one, since the ownership
// rules are the same for both.
std::vector<Row> Rows()
{
    return {
        // IOPCServer
        {&IID_IOPCServer, 3, "AddGroup",
         [](Env& env) {
             auto server = env.Server();
             LONG bias = 60;
             FLOAT deadband = 1.5f;
             OPCHANDLE handle = 0;
             DWORD revised = 0;
             Com_Ptr<IOPCGroupStateMgt> group;
             Wide name("G1");
             // Gives a value for every optional argument, so the bias, the deadband and the
             // language all have to cross.
             std::string out = Hex(server->AddGroup(name.p(), TRUE, 7, 9, &bias, &deadband, 1033,
                                                    &handle, &revised, IID_IOPCGroupStateMgt,
                                                    reinterpret_cast<IUnknown**>(group.Out())));
             LPOLESTR got = nullptr;
             LONG gotBias = 0;
             FLOAT gotBand = 0;
             OPCHANDLE client = 0, serverHandle = 0;
             // Reads the group's state back instead of trusting the code alone. The server handle
             // is compared with the one AddGroup gave, as the number itself may differ between
             // runs.
             group->GetState(nullptr, nullptr, &got, &gotBias, &gotBand, nullptr, &client,
                             &serverHandle);
             out += " " + std::to_string(revised) + " " + Narrow(got) + " " +
                    std::to_string(gotBias) + " " + std::to_string(gotBand) + " " +
                    std::to_string(client) + " " + (serverHandle == handle ? "same" : "other");
             CoTaskMemFree(got);
             // The same name a second time on the same server object; both the name and the server
             // pointer must be those of the first call for the two to meet.
             out += Cat({" dup ", Hex(server->AddGroup(name.p(), TRUE, 7, 9, nullptr, nullptr, 0, &handle, &revised, IID_IOPCGroupStateMgt, reinterpret_cast<IUnknown**>(group.Out())))});
             // With no place to put the group, both the server and the proxy have to give the same
             // answer.
             out += Cat({" bad ", Hex(server->AddGroup(nullptr, TRUE, 7, 9, nullptr, nullptr, 0, &handle, &revised, IID_IOPCGroupStateMgt, nullptr))});
             return out;
         }},
        {&IID_IOPCServer, 4, "GetErrorString",
         [](Env& env) {
             LPOLESTR text = nullptr;
             std::string out = Hex(env.Server()->GetErrorString(OPC_E_UNKNOWNITEMID, 1033, &text));
             out += Narrow(text);
             CoTaskMemFree(text);
             // The null out pointer shows that a proxy answers a caller's mistake with the same
             // code as the object does when called directly.
             return Cat({out, Hex(env.Server()->GetErrorString(OPC_E_UNKNOWNITEMID, 1033, nullptr))});
         }},
        {&IID_IOPCServer, 5, "GetGroupByName",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Wide name("G1");
             EXPECT_EQ(group.state->SetName(name.p()), S_OK);
             Com_Ptr<IOPCItemMgt> found;
             std::string out = Hex(server->GetGroupByName(
                 name.p(), IID_IOPCItemMgt, reinterpret_cast<IUnknown**>(found.Out())));
             out += found ? " found" : " none";
             Wide other("G2");
             // The same pointer is used for a name this row gave to no group, so the text also
             // shows whether a failed lookup leaves something in the out pointer.
             out += Hex(server->GetGroupByName(other.p(), IID_IOPCItemMgt,
                                               reinterpret_cast<IUnknown**>(found.Out())));
             return out + (found ? " found" : " none");
         }},
        {&IID_IOPCServer, 6, "GetStatus",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             OPCSERVERSTATUS* status = nullptr;
             std::ostringstream o;
             o << Hex(server->GetStatus(&status));
             // The start time is reduced to whether it is set, and the other times are left out,
             // since they differ from one run to the next.
             o << " " << status->dwServerState << " " << status->dwGroupCount << " "
               << status->wMajorVersion << "." << status->wMinorVersion << "."
               << status->wBuildNumber << " " << Narrow(status->szVendorInfo) << " "
               << (status->ftStartTime.dwHighDateTime != 0);
             // The vendor string is a separate allocation that the status points to, so it goes
             // first; once the status is freed, its address is gone.
             CoTaskMemFree(status->szVendorInfo);
             CoTaskMemFree(status);
             o << " " << Hex(server->GetStatus(nullptr));
             return o.str();
         }},
        {&IID_IOPCServer, 7, "RemoveGroup",
         [](Env& env) {
             auto server = env.Server();
             // The Group here is a temporary: its interface pointers are released at the end of
             // this line, so the removal below meets a group that this client no longer holds. The
             // second removal uses a handle that has already been used up.
             OPCHANDLE handle = Group(server.Get()).handle;
             std::string out = Hex(server->RemoveGroup(handle, FALSE));
             return Cat({out, Hex(server->RemoveGroup(handle, FALSE))});
         }},
        {&IID_IOPCServer, 8, "CreateGroupEnumerator",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get()), two(server.Get());
             Com_Ptr<IEnumString> names;
             std::string out = Hex(server->CreateGroupEnumerator(
                 OPC_ENUM_ALL_CONNECTIONS, IID_IEnumString,
                 reinterpret_cast<IUnknown**>(names.Out())));
             ULONG fetched = 0;
             LPOLESTR texts[4] = {};
             // The groups were added without names, so the count is compared and the names are
             // not.
             out += Cat({Hex(names->Next(4, texts, &fetched)), std::to_string(fetched)});
             // Called for its freeing alone; the text it returns is not wanted.
             Strings(texts, fetched);
             Com_Ptr<IUnknown> other;
             // Asks for an interface that is not an enumerator, to compare how the request is
             // refused.
             out += Hex(server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IOPCItemMgt, other.Out()));
             return out;
         }},
        // IOPCCommon
        {&IID_IOPCCommon, 3, "SetLocaleID",
         [](Env& env) {
             auto common = Query<IOPCCommon>(env.Server().Get(), IID_IOPCCommon);
             return Cat({Hex(common->SetLocaleID(1033)), Hex(common->SetLocaleID(7))});
         }},
        {&IID_IOPCCommon, 4, "GetLocaleID",
         [](Env& env) {
             auto common = Query<IOPCCommon>(env.Server().Get(), IID_IOPCCommon);
             LCID lcid = 0;
             // The list is worked through from left to right, so the language id is printed after
             // the first call has written it.
             return Cat({Hex(common->GetLocaleID(&lcid)), std::to_string(lcid), Hex(common->GetLocaleID(nullptr))});
         }},
        {&IID_IOPCCommon, 5, "QueryAvailableLocaleIDs",
         [](Env& env) {
             auto common = Query<IOPCCommon>(env.Server().Get(), IID_IOPCCommon);
             DWORD count = 0;
             LCID* ids = nullptr;
             std::string out = Hex(common->QueryAvailableLocaleIDs(&count, &ids));
             for (DWORD i = 0; i < count; ++i)
                 out += " " + std::to_string(ids[i]);
             CoTaskMemFree(ids);
             return Cat({out, Hex(common->QueryAvailableLocaleIDs(&count, nullptr))});
         }},
        {&IID_IOPCCommon, 6, "GetErrorString",
         [](Env& env) {
             auto common = Query<IOPCCommon>(env.Server().Get(), IID_IOPCCommon);
             LPOLESTR text = nullptr;
             std::string out = Cat({Hex(common->GetErrorString(OPC_E_BADRIGHTS, &text)), Narrow(text)});
             CoTaskMemFree(text);
             // Cleared before the next call, so that a call which writes nothing reads as "(null)"
             // and the second free does not meet the string freed above.
             text = nullptr;
             out += Cat({Hex(common->GetErrorString(0x12345678, &text)), Narrow(text)});
             CoTaskMemFree(text);
             return out;
         }},
        {&IID_IOPCCommon, 7, "SetClientName",
         [](Env& env) {
             auto common = Query<IOPCCommon>(env.Server().Get(), IID_IOPCCommon);
             Wide name("opcclient");
             return Cat({Hex(common->SetClientName(name.p())), Hex(common->SetClientName(nullptr))});
         }},
        // IOPCItemProperties
        {&IID_IOPCItemProperties, 3, "QueryAvailableProperties",
         [](Env& env) {
             auto properties = Query<IOPCItemProperties>(env.Server().Get(), IID_IOPCItemProperties);
             Wide id("Station1.Level");
             DWORD count = 0;
             DWORD* ids = nullptr;
             LPOLESTR* texts = nullptr;
             VARTYPE* types = nullptr;
             // Fills three arrays of the same length, one entry of each for a property. The
             // descriptions are strings of their own, so Strings frees them before the arrays are
             // freed below.
             std::string out = Hex(properties->QueryAvailableProperties(id.p(), &count, &ids,
                                                                        &texts, &types));
             for (DWORD i = 0; i < count; ++i)
                 out += " " + std::to_string(ids[i]) + "/" + std::to_string(types[i]);
             out += " " + Strings(texts, count);
             CoTaskMemFree(ids);
             CoTaskMemFree(texts);
             CoTaskMemFree(types);
             Wide unknown("Station1.Nope");
             return Cat({out, Hex(properties->QueryAvailableProperties(unknown.p(), &count, &ids, &texts, &types))});
         }},
        {&IID_IOPCItemProperties, 4, "GetItemProperties",
         [](Env& env) {
             auto properties = Query<IOPCItemProperties>(env.Server().Get(), IID_IOPCItemProperties);
             Wide id("Station1.Level");
             DWORD wanted[] = {1, 2, 3, 5, 102, 103, 9999};
             VARIANT* values = nullptr;
             HRESULT* errors = nullptr;
             std::string out = Hex(properties->GetItemProperties(id.p(), 7, wanted, &values, &errors));
             for (DWORD i = 0; i < 7 && i != 2; ++i) {
                 out += " " + Value(values[i]);
             }
             // A value may own memory, a string for one, that freeing the array would not give
             // back, so the values are cleared first.
             for (DWORD i = 0; i < 7; ++i)
                 VariantClear(&values[i]);
             CoTaskMemFree(values);
             return out + " " + Errors(errors, 7);
         }},
        {&IID_IOPCItemProperties, 5, "LookupItemIDs",
         [](Env& env) {
             auto properties = Query<IOPCItemProperties>(env.Server().Get(), IID_IOPCItemProperties);
             Wide id("Station1.Level");
             DWORD wanted[] = {1, 102, 5000};
             LPOLESTR* ids = nullptr;
             HRESULT* errors = nullptr;
             std::string out = Hex(properties->LookupItemIDs(id.p(), 3, wanted, &ids, &errors));
             // Strings does not look for a null array, so the count drops to zero when the call
             // gave none back.
             out += " " + Strings(ids, ids != nullptr ? 3 : 0);
             CoTaskMemFree(ids);
             out += Errors(errors, 3);
             // Both pointers start again from null because the request for no properties may leave
             // them untouched, and the frees after it must not meet the earlier arrays. Freeing
             // null does nothing.
             ids = nullptr;
             errors = nullptr;
             out += Hex(properties->LookupItemIDs(id.p(), 0, wanted, &ids, &errors));
             CoTaskMemFree(ids);
             CoTaskMemFree(errors);
             return out;
         }},
        // IOPCBrowseServerAddressSpace
        {&IID_IOPCBrowseServerAddressSpace, 3, "QueryOrganization",
         [](Env& env) {
             auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                               IID_IOPCBrowseServerAddressSpace);
             OPCNAMESPACETYPE type = OPC_NS_FLAT;
             return Cat({Hex(browse->QueryOrganization(&type)), std::to_string(type)});
         }},
        {&IID_IOPCBrowseServerAddressSpace, 4, "ChangeBrowsePosition",
         [](Env& env) {
             auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                               IID_IOPCBrowseServerAddressSpace);
             Wide to("Station1"), nope("Nope");
             // The three moves act on one position and so depend on each other: the step up starts
             // from wherever the first two left the browser.
             return Cat({Hex(browse->ChangeBrowsePosition(OPC_BROWSE_TO, to.p())), Hex(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, nope.p())), Hex(browse->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr))});
         }},
        {&IID_IOPCBrowseServerAddressSpace, 5, "BrowseOPCItemIDs",
         [](Env& env) {
             auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                               IID_IOPCBrowseServerAddressSpace);
             Wide to("Station1"), filter("*e*");
             // The listing below starts from the current position, so without this step the filter
             // would be applied at another level of the address space.
             browse->ChangeBrowsePosition(OPC_BROWSE_TO, to.p());
             Com_Ptr<IEnumString> list;
             std::string out = Hex(browse->BrowseOPCItemIDs(OPC_LEAF, filter.p(), VT_EMPTY, 0,
                                                            list.Out()));
             out += Drain(list.Get());
             return Cat({out, Hex(browse->BrowseOPCItemIDs(OPC_LEAF, nullptr, VT_EMPTY, 0, nullptr))});
         }},
        {&IID_IOPCBrowseServerAddressSpace, 6, "GetItemID",
         [](Env& env) {
             auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                               IID_IOPCBrowseServerAddressSpace);
             Wide to("Station1"), name("R1"), nope("Nope");
             browse->ChangeBrowsePosition(OPC_BROWSE_TO, to.p());
             LPOLESTR id = nullptr;
             std::string out = Cat({Hex(browse->GetItemID(name.p(), &id)), Narrow(id)});
             CoTaskMemFree(id);
             // As the second lookup may write nothing, the pointer is cleared here; otherwise the
             // freed name would be read again and freed twice.
             id = nullptr;
             out += Cat({Hex(browse->GetItemID(nope.p(), &id)), Narrow(id)});
             CoTaskMemFree(id);
             return out;
         }},
        {&IID_IOPCBrowseServerAddressSpace, 7, "BrowseAccessPaths",
         [](Env& env) {
             auto browse = Query<IOPCBrowseServerAddressSpace>(env.Server().Get(),
                                                               IID_IOPCBrowseServerAddressSpace);
             Wide id("Station1.R1");
             Com_Ptr<IEnumString> list;
             return Cat({Hex(browse->BrowseAccessPaths(id.p(), list.Out())), (list ? "list" : "none")});
         }},
        // IOPCServerPublicGroups (not offered by the server: a recorder)
        {&IID_IOPCServerPublicGroups, 3, "GetPublicGroupByName",
         [](Env& env) {
             // The recorder stands in for the server. The call goes to it through whatever the
             // path provides, and its log then shows which arguments came through.
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto groups = env.Callee<IOPCServerPublicGroups>(recorder.Get(), IID_IOPCServerPublicGroups);
             Wide name("P");
             Com_Ptr<IUnknown> group;
             return Cat({Hex(groups->GetPublicGroupByName(name.p(), IID_IOPCItemMgt, group.Out())), recorder->Log()});
         }},
        {&IID_IOPCServerPublicGroups, 4, "RemovePublicGroup",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto groups = env.Callee<IOPCServerPublicGroups>(recorder.Get(), IID_IOPCServerPublicGroups);
             return Cat({Hex(groups->RemovePublicGroup(4, TRUE)), recorder->Log()});
         }},
        // IOPCGroupStateMgt
        {&IID_IOPCGroupStateMgt, 3, "GetState",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             DWORD rate = 0;
             BOOL active = 0;
             LPOLESTR name = nullptr;
             LONG bias = 0;
             FLOAT band = 0;
             LCID lcid = 0;
             OPCHANDLE client = 0, handle = 0;
             std::ostringstream o;
             // The name is cut down to whether there is one: the group was added without a name,
             // so the text is the server's choice. The handle is compared with the one AddGroup
             // returned.
             o << Hex(group.state->GetState(&rate, &active, &name, &bias, &band, &lcid, &client,
                                            &handle))
               << rate << " " << active << " " << (name != nullptr) << " " << band << " " << lcid
               << " " << client << " " << (handle == group.handle);
             CoTaskMemFree(name);
             o << Hex(group.state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
             return o.str();
         }},
        {&IID_IOPCGroupStateMgt, 4, "SetState",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             DWORD rate = 250, revised = 0;
             BOOL active = FALSE;
             FLOAT band = 5.0f, badBand = 150.0f;
             OPCHANDLE client = 77;
             std::ostringstream o;
             // Null arguments leave their setting as it is, so this call changes the rate, the
             // active flag, the deadband and the client handle, and a proxy must keep null apart
             // from a pointer to zero. FALSE for the active flag is a value that is sent.
             o << Hex(group.state->SetState(&rate, &revised, &active, nullptr, &band, nullptr,
                                            &client))
               << revised;
             DWORD gotRate = 0;
             OPCHANDLE gotClient = 0;
             FLOAT gotBand = 0;
             // Reads the settings back, to show that the change reached the group and not just
             // that the call answered well.
             group.state->GetState(&gotRate, &active, nullptr, nullptr, &gotBand, nullptr,
                                   &gotClient, nullptr);
             o << " " << gotRate << " " << active << " " << gotBand << " " << gotClient;
             // A deadband is a percentage from 0 to 100, so 150 is out of range and the refusal is
             // what gets compared.
             o << Hex(group.state->SetState(nullptr, &revised, nullptr, nullptr, &badBand,
                                            nullptr, nullptr));
             return o.str();
         }},
        {&IID_IOPCGroupStateMgt, 5, "SetName",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get()), two(server.Get());
             Wide name("Same");
             // Two groups of one server are given the same name in turn, and then the second is
             // given none. Both have to belong to the same server object, since names clash within
             // one server.
             return Cat({Hex(one.state->SetName(name.p())), Hex(two.state->SetName(name.p())), Hex(two.state->SetName(nullptr))});
         }},
        {&IID_IOPCGroupStateMgt, 6, "CloneGroup",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Wide name("Copy");
             Com_Ptr<IOPCItemMgt> copy;
             std::string out = Hex(group.state->CloneGroup(name.p(), IID_IOPCItemMgt,
                                                           reinterpret_cast<IUnknown**>(copy.Out())));
             // The clone is judged by its items: an enumerator on the copy is asked for ten, more
             // than AddItems put into the group, and the count it returns is part of the text.
             Com_Ptr<IEnumOPCItemAttributes> items;
             copy->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                    reinterpret_cast<IUnknown**>(items.Out()));
             OPCITEMATTRIBUTES* records = nullptr;
             ULONG fetched = 0;
             out += Cat({Hex(items->Next(10, &records, &fetched)), std::to_string(fetched)});
             // A record owns strings and a value besides its own bytes, so its contents are
             // released before the array that holds it.
             for (ULONG i = 0; i < fetched; ++i)
                 ComRpc_ClearItemAttributes(records[i]);
             CoTaskMemFree(records);
             return Cat({out, Hex(group.state->CloneGroup(name.p(), IID_IOPCItemMgt, nullptr))});
         }},
        // IOPCItemMgt
        {&IID_IOPCItemMgt, 3, "AddItems",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Wide ids[] = {Wide("Station1.R1"), Wide("Station1.Level"), Wide("Station1.Nope"),
                           Wide("Station1.W1")};
             // Pairs with the ids above to mix good and bad items in one call: R1 in its own type,
             // Level as a string, an id that does not exist, and W1 in a type that is no data type
             // for an item. One bad item must not spoil the results of its neighbours.
             VARTYPE types[] = {VT_EMPTY, VT_BSTR, VT_EMPTY, VT_UNKNOWN};
             OPCITEMDEF defs[4];
             for (int i = 0; i < 4; ++i)
                 defs[i] = OPCITEMDEF{nullptr, ids[i].p(), TRUE, OPCHANDLE(i + 1), 0, nullptr,
                                      types[i], 0};
             OPCITEMRESULT* results = nullptr;
             HRESULT* errors = nullptr;
             std::ostringstream o;
             o << Hex(group.items->AddItems(4, defs, &results, &errors));
             // Prints the result of all four items, the refused ones included, so that their
             // contents must agree too. The handle is cut down to zero or not zero, as its number
             // is the server's.
             for (int i = 0; i < 4; ++i)
                 o << " " << (results[i].hServer != 0) << "/" << results[i].vtCanonicalDataType
                   << "/" << results[i].dwAccessRights << "/" << results[i].dwBlobSize;
             CoTaskMemFree(results);
             o << " " << Errors(errors, 4);
             // The next two calls vary the arguments, first no items at all and then a count of
             // one with no array, where a proxy must not read the definitions.
             o << Hex(group.items->AddItems(0, defs, &results, &errors));
             o << Hex(group.items->AddItems(1, nullptr, &results, &errors));
             return o.str();
         }},
        {&IID_IOPCItemMgt, 4, "ValidateItems",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Wide ids[] = {Wide("Station1.Text"), Wide("Nope")};
             OPCITEMDEF defs[2];
             // The client handle 5 is used for both items, since nothing is added to the group and
             // the handle need not tell them apart.
             for (int i = 0; i < 2; ++i)
                 defs[i] = OPCITEMDEF{nullptr, ids[i].p(), TRUE, 5, 0, nullptr, VT_EMPTY, 0};
             OPCITEMRESULT* results = nullptr;
             HRESULT* errors = nullptr;
             std::ostringstream o;
             o << Hex(group.items->ValidateItems(2, defs, FALSE, &results, &errors));
             o << " " << results[0].vtCanonicalDataType << "/" << results[0].dwAccessRights;
             CoTaskMemFree(results);
             o << " " << Errors(errors, 2);
             return o.str();
         }},
        {&IID_IOPCItemMgt, 5, "RemoveItems",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             // One handle that the group gave and one that plays the unknown, so the call succeeds
             // in part: the overall code and the two single codes all have to come back.
             OPCHANDLE handles[] = {group.handles[0], 99999};
             HRESULT* errors = nullptr;
             std::string out = Hex(group.items->RemoveItems(2, handles, &errors));
             // By now the first item is gone from the group. The call lacks a place for the
             // errors, and that is what it is here to compare.
             return Cat({out, Errors(errors, 2), Hex(group.items->RemoveItems(1, handles, nullptr))});
         }},
        {&IID_IOPCItemMgt, 6, "SetActiveState",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             OPCHANDLE handles[] = {group.handles[1], 99999};
             HRESULT* errors = nullptr;
             std::string out = Hex(group.items->SetActiveState(2, handles, FALSE, &errors));
             return out + Errors(errors, 2);
         }},
        {&IID_IOPCItemMgt, 7, "SetClientHandles",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             OPCHANDLE handles[] = {group.handles[1], 99999};
             OPCHANDLE clients[] = {70, 71};
             HRESULT* errors = nullptr;
             std::string out = Hex(group.items->SetClientHandles(2, handles, clients, &errors));
             out += Errors(errors, 2);
             OPCITEMSTATE* states = nullptr;
             // The state read back carries the client handle, so a change that worked shows up as
             // 70 in front of the value. The handles array is used again with a count of one,
             // which leaves the unknown handle out.
             group.sync->Read(OPC_DS_CACHE, 1, handles, &states, &errors);
             return out + States(states, 1) + Errors(errors, 1);
         }},
        {&IID_IOPCItemMgt, 8, "SetDatatypes",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             OPCHANDLE handles[] = {group.handles[0], group.handles[1]};
             VARTYPE types[] = {VT_BSTR, VT_UNKNOWN};
             HRESULT* errors = nullptr;
             std::string out = Hex(group.items->SetDatatypes(2, handles, types, &errors));
             out += Errors(errors, 2);
             OPCITEMSTATE* states = nullptr;
             // Reading the first item shows the new type in the value's number: a string is
             // VT_BSTR and begins with "vt8:". The second item asked for a type that is no data
             // type and is not read again.
             group.sync->Read(OPC_DS_CACHE, 1, handles, &states, &errors);
             return out + States(states, 1) + Errors(errors, 1);
         }},
        {&IID_IOPCItemMgt, 9, "CreateEnumerator",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<IUnknown> list;
             // Asked first while the group has no items and again once it has some, because an
             // empty list may be answered with another code. The last call asks for a kind of
             // enumerator that does not belong here.
             std::string out = Hex(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, list.Out()));
             group.AddItems();
             out += Hex(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, list.Out()));
             out += list ? "list" : "none";
             return Cat({out, Hex(group.items->CreateEnumerator(IID_IEnumString, list.Out()))});
         }},
        // IOPCSyncIO
        {&IID_IOPCSyncIO, 3, "Read",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             OPCHANDLE handles[] = {group.handles[0], group.handles[2], 99999};
             OPCITEMSTATE* states = nullptr;
             HRESULT* errors = nullptr;
             std::string out = Hex(group.sync->Read(OPC_DS_CACHE, 3, handles, &states, &errors));
             // Two states are printed for three handles. The third handle is the unknown one and
             // has an error instead of a value, so it appears in the list of codes.
             out += States(states, 2) + Errors(errors, 3);
             // The same two items again, this time from the device and without the unknown handle,
             // to compare a read in which both items are good.
             out += Hex(group.sync->Read(OPC_DS_DEVICE, 2, handles, &states, &errors));
             out += States(states, 2) + Errors(errors, 2);
             return Cat({out, Hex(group.sync->Read(OPC_DS_CACHE, 0, handles, &states, &errors))});
         }},
        {&IID_IOPCSyncIO, 4, "Write",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             // W1 comes first and R1 second, the reverse of the order they were added in. The read
             // after the write has a count of one and so looks at W1.
             OPCHANDLE handles[] = {group.handles[1], group.handles[0]};
             VARIANT values[2];
             VariantInit(&values[0]);
             VariantInit(&values[1]);
             values[0].vt = VT_BSTR;
             // The value going in is a string, so its type differs from the number types used
             // elsewhere. The string stays the caller's after the write, which is why it is
             // cleared further down; the VT_I2 value owns nothing.
             values[0].bstrVal = SysAllocString(u"5");
             values[1].vt = VT_I2;
             values[1].iVal = 3;
             HRESULT* errors = nullptr;
             std::string out = Cat({Hex(group.sync->Write(2, handles, values, &errors)), Errors(errors, 2)});
             VariantClear(&values[0]);
             OPCITEMSTATE* states = nullptr;
             group.sync->Read(OPC_DS_CACHE, 1, handles, &states, &errors);
             return out + States(states, 1) + Errors(errors, 1);
         }},
        // IOPCAsyncIO2 and the callbacks it brings
        {&IID_IOPCAsyncIO2, 3, "Read",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             OPCHANDLE handles[] = {group.handles[0], 99999};
             DWORD cancel = 0;
             HRESULT* errors = nullptr;
             // The first read comes before a sink is advised and shows the answer a client without
             // a callback gets. Advising and then reading with the same arguments gives the second
             // answer to compare.
             std::string out = Hex(group.async2->Read(2, handles, 5, &cancel, &errors));
             group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             out += Hex(group.async2->Read(2, handles, 5, &cancel, &errors));
             out += std::to_string(cancel) + Errors(errors, 2);
             return Cat({out, sink->Log()});
         }},
        {&IID_IOPCAsyncIO2, 4, "Write",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             OPCHANDLE handles[] = {group.handles[1], group.handles[0]};
             VARIANT values[2];
             VariantInit(&values[0]);
             VariantInit(&values[1]);
             values[0].vt = VT_I4;
             values[0].lVal = 12;
             values[1].vt = VT_I4;
             values[1].lVal = 13;
             DWORD cancel = 0;
             HRESULT* errors = nullptr;
             // The items are in the order W1, R1, and the callback names them by their client
             // handles 2 and 1. The 8 is the client's transaction number, which the logged line
             // repeats.
             std::string out = Hex(group.async2->Write(2, handles, values, 8, &cancel, &errors));
             return Cat({out, std::to_string(cancel), Errors(errors, 2), sink->Log()});
         }},
        {&IID_IOPCAsyncIO2, 5, "Refresh2",
         [](Env& env) {
             auto server = env.Server();
             // Active, since a refresh covers the active items of an active group.
             Group group(server.Get(), TRUE);
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             DWORD cancel = 0;
             std::string out = Hex(group.async2->Refresh2(OPC_DS_CACHE, 9, &cancel));
             // The group is active, so the update thread may send changes of its own, and those
             // carry transaction 0. Waiting and filtering by 9, the number given to Refresh2,
             // picks out the line that belongs to this call.
             sink->WaitFor("change 9");
             return Cat({out, std::to_string(cancel), sink->Lines("change 9")});
         }},
        {&IID_IOPCAsyncIO2, 6, "Cancel2",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             // Nothing has been started in this row, so the number matches no transaction and the
             // refusal is compared.
             return Hex(group.async2->Cancel2(12345));
         }},
        {&IID_IOPCAsyncIO2, 7, "SetEnable",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             // Called once before a sink is advised and once after, because the setting concerns
             // callbacks and the answer may depend on there being one.
             std::string out = Hex(group.async2->SetEnable(FALSE));
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             return Cat({out, Hex(group.async2->SetEnable(FALSE))});
         }},
        {&IID_IOPCAsyncIO2, 8, "GetEnable",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             group.async2->SetEnable(FALSE);
             // Starts as TRUE although callbacks were just switched off, so a call that failed to
             // write its answer would show as 1.
             BOOL enabled = TRUE;
             return Cat({Hex(group.async2->GetEnable(&enabled)), std::to_string(enabled), Hex(group.async2->GetEnable(nullptr))});
         }},
        // IOPCAsyncIO and IDataObject with the streams of IAdviseSink
        {&IID_IOPCAsyncIO, 3, "Read",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get(), TRUE);
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             FORMATETC format = Format("OPCSTMFORMATDATATIME");
             DWORD connection = 0;
             // The old style of asynchronous call answers through a data advice: the connection
             // number from here tells the calls below which sink to send the stream to, so the
             // advice has to come first.
             group.data->DAdvise(&format, 0, sink.Get(), &connection);
             OPCHANDLE handles[] = {group.handles[0], group.handles[2]};
             DWORD transaction = 0;
             HRESULT* errors = nullptr;
             std::string out = Hex(group.async->Read(connection, OPC_DS_CACHE, 2, handles,
                                                     &transaction, &errors));
             out += Errors(errors, 2);
             // The active group also sends streams from its update cycle. Those have transaction 0
             // and are logged as "streamchange", so this wait and the filter below keep to the
             // answer of the read.
             sink->WaitFor("streamtx");
             return Cat({out, (transaction != 0 ? "t " : "0 "), sink->Lines("streamtx")});
         }},
        {&IID_IOPCAsyncIO, 4, "Write",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get(), TRUE);
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             // This is the format whose header the recorder reads at byte 8, so the sink's line is
             // recognised as the answer to a transaction.
             FORMATETC format = Format("OPCSTMFORMATWRITECOMPLETE");
             DWORD connection = 0;
             group.data->DAdvise(&format, 0, sink.Get(), &connection);
             OPCHANDLE handles[] = {group.handles[1]};
             VARIANT value;
             VariantInit(&value);
             value.vt = VT_I2;
             value.iVal = 4;
             DWORD transaction = 0;
             HRESULT* errors = nullptr;
             std::string out = Hex(group.async->Write(connection, 1, handles, &value,
                                                      &transaction, &errors));
             out += Errors(errors, 1);
             sink->WaitFor("streamtx");
             return Cat({out, sink->Lines("streamtx")});
         }},
        {&IID_IOPCAsyncIO, 5, "Refresh",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get(), TRUE);
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             FORMATETC format = Format("OPCSTMFORMATDATA");
             DWORD connection = 0;
             group.data->DAdvise(&format, 0, sink.Get(), &connection);
             DWORD transaction = 0;
             std::string out = Hex(group.async->Refresh(connection, OPC_DS_CACHE, &transaction));
             // The stream is waited for but is not in the text. The wait gives it time to arrive
             // while the sink and the group still exist.
             sink->WaitFor("streamtx");
             // One more than the number just given, to ask for a refresh on a connection that this
             // row did not make.
             return Cat({out, Hex(group.async->Refresh(connection + 1, OPC_DS_CACHE, &transaction))});
         }},
        {&IID_IOPCAsyncIO, 6, "Cancel",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             return Hex(group.async->Cancel(4711));
         }},
        {&IID_IDataObject, 3, "GetData",
         [](Env& env) {
             auto server = env.Server();
             // Inactive: no update cycle takes the new items before the
             // read.
             Group group(server.Get(), FALSE);
             group.AddItems();
             FORMATETC format = Format("OPCSTMFORMATDATA");
             STGMEDIUM medium{TYMED_NULL, nullptr, nullptr};
             std::string out = Hex(group.data->GetData(&format, &medium));
             // The memory has to be locked before it can be read and unlocked before the medium is
             // released, as a movable block has no fixed address otherwise.
             auto* bytes = static_cast<const uint8_t*>(WB_GlobalLock(medium.hGlobal));
             out += " " + std::to_string(medium.tymed) + " ";
             // Without times the whole stream is the same in both runs
             // except the server handles, which are the server's.
             out += std::to_string(WB_GlobalSize(medium.hGlobal)) + " " + std::to_string(bytes[0]);
             WB_GlobalUnlock(medium.hGlobal);
             ReleaseStgMedium(&medium);
             // Asks for no kind of medium, so the request cannot be met; the call after it passes
             // no format at all.
             format.tymed = 0;
             return Cat({out, Hex(group.data->GetData(&format, &medium)), Hex(group.data->GetData(nullptr, &medium))});
         }},
        {&IID_IDataObject, 4, "GetDataHere",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             FORMATETC format = Format("OPCSTMFORMATDATA");
             // Here the caller brings the memory and remains its owner whatever the call answers,
             // so the row releases it itself.
             STGMEDIUM medium{TYMED_HGLOBAL, WB_GlobalAlloc(WB_GMEM_MOVEABLE, 4), nullptr};
             std::string out = Hex(group.data->GetDataHere(&format, &medium));
             ReleaseStgMedium(&medium);
             return out;
         }},
        {&IID_IDataObject, 5, "QueryGetData",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             FORMATETC format = Format("OPCSTMFORMATDATATIME");
             FORMATETC other = Format("SomethingElse");
             return Cat({Hex(group.data->QueryGetData(&format)), Hex(group.data->QueryGetData(&other)), Hex(group.data->QueryGetData(nullptr))});
         }},
        {&IID_IDataObject, 6, "GetCanonicalFormatEtc",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             FORMATETC format = Format("OPCSTMFORMATDATA"), canonical{};
             return Hex(group.data->GetCanonicalFormatEtc(&format, &canonical));
         }},
        {&IID_IDataObject, 7, "SetData",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             FORMATETC format = Format("OPCSTMFORMATDATA");
             STGMEDIUM medium{TYMED_HGLOBAL, WB_GlobalAlloc(WB_GMEM_MOVEABLE, 4), nullptr};
             // FALSE for the last argument means the callee does not take over the medium, so
             // releasing it below is the caller's duty on a remote path just as on the direct one.
             std::string out = Hex(group.data->SetData(&format, &medium, FALSE));
             ReleaseStgMedium(&medium);
             return out;
         }},
        {&IID_IDataObject, 8, "EnumFormatEtc",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             // Starts as some address that is not null, so that "null" in the text proves the call
             // cleared it. It is tested and not followed.
             IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(&group);
             return Cat({Hex(group.data->EnumFormatEtc(1, &formats)), (formats ? "set" : "null")});
         }},
        {&IID_IDataObject, 9, "DAdvise",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             FORMATETC format = Format("OPCSTMFORMATDATA");
             DWORD connection = 0;
             std::string out = Hex(group.data->DAdvise(&format, 0, sink.Get(), &connection));
             // The connection number is compared with the format's number instead of being
             // printed, as the latter depends on registration.
             out += connection == format.cfFormat ? " own" : " other";
             // Three variations follow: the same advice once more, one for a single index instead
             // of -1, and one without a sink. The connection variable is shared and is not read
             // after this.
             out += Hex(group.data->DAdvise(&format, 0, sink.Get(), &connection));
             FORMATETC bad = format;
             bad.lindex = 0;
             out += Hex(group.data->DAdvise(&bad, 0, sink.Get(), &connection));
             return Cat({out, Hex(group.data->DAdvise(&format, 0, nullptr, &connection))});
         }},
        {&IID_IDataObject, 10, "DUnadvise",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             FORMATETC format = Format("OPCSTMFORMATDATA");
             DWORD connection = 0;
             group.data->DAdvise(&format, 0, sink.Get(), &connection);
             // The second call uses a number that the first has just given back. Their order in
             // the list is what makes it the repeated one.
             return Cat({Hex(group.data->DUnadvise(connection)), Hex(group.data->DUnadvise(connection))});
         }},
        {&IID_IDataObject, 11, "EnumDAdvise",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             IEnumSTATDATA* advises = nullptr;
             return Cat({Hex(group.data->EnumDAdvise(&advises)), (advises ? "set" : "null")});
         }},
        // The sinks, called by their caller through a proxy
        {&IID_IAdviseSink, 3, "OnDataChange",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IAdviseSink>(recorder.Get(), IID_IAdviseSink);
             FORMATETC format = Format("OPCSTMFORMATDATA");
             // Three bytes are shorter than a stream's header on purpose of the check in the
             // recorder: the medium is carried as plain memory, whatever its size. The sink does
             // not take it over, so it is released here after the call.
             STGMEDIUM medium{TYMED_HGLOBAL, WB_GlobalAlloc(WB_GMEM_MOVEABLE, 3), nullptr};
             std::memcpy(WB_GlobalLock(medium.hGlobal), "\x01\x02\x03", 3);
             WB_GlobalUnlock(medium.hGlobal);
             sink->OnDataChange(&format, &medium);
             ReleaseStgMedium(&medium);
             return recorder->Log();
         }},
        {&IID_IAdviseSink, 4, "OnViewChange",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             // The proxy is a temporary and lasts to the end of this statement. The method returns
             // nothing, so the recorder's log is the text of the row; -1 shows that the sign of
             // the index survives.
             env.Callee<IAdviseSink>(recorder.Get(), IID_IAdviseSink)->OnViewChange(1, -1);
             return recorder->Log();
         }},
        {&IID_IAdviseSink, 5, "OnSave",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             env.Callee<IAdviseSink>(recorder.Get(), IID_IAdviseSink)->OnSave();
             return recorder->Log();
         }},
        {&IID_IAdviseSink, 6, "OnClose",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             env.Callee<IAdviseSink>(recorder.Get(), IID_IAdviseSink)->OnClose();
             return recorder->Log();
         }},
        {&IID_IOPCDataCallback, 3, "OnDataChange",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IOPCDataCallback>(recorder.Get(), IID_IOPCDataCallback);
             OPCHANDLE clients[] = {1, 2};
             VARIANT values[2];
             VariantInit(&values[0]);
             VariantInit(&values[1]);
             // The two items differ in every field: a number against an empty value, two
             // qualities, a time against none, success against an error. An array sent in the
             // wrong order or with the wrong length would show.
             values[0].vt = VT_R8;
             values[0].dblVal = 2.5;
             WORD qualities[] = {0xC0, 0x18};
             FILETIME times[] = {{1, 2}, {0, 0}};
             HRESULT errors[] = {S_OK, OPC_E_BADRIGHTS};
             return Cat({Hex(sink->OnDataChange(0, 42, S_FALSE, S_FALSE, 2, clients, values, qualities, times, errors)), recorder->Log()});
         }},
        {&IID_IOPCDataCallback, 4, "OnReadComplete",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IOPCDataCallback>(recorder.Get(), IID_IOPCDataCallback);
             OPCHANDLE clients[] = {7};
             VARIANT value;
             VariantInit(&value);
             value.vt = VT_BSTR;
             value.bstrVal = SysAllocString(u"text");
             WORD quality = 0xC0;
             FILETIME time = {5, 6};
             HRESULT error = S_OK;
             std::string out = Hex(sink->OnReadComplete(3, 42, S_OK, S_OK, 1, clients, &value,
                                                        &quality, &time, &error));
             // The value was passed in and still belongs to the caller, so its string is freed
             // here, after the call and not by the sink.
             VariantClear(&value);
             return Cat({out, recorder->Log()});
         }},
        {&IID_IOPCDataCallback, 5, "OnWriteComplete",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IOPCDataCallback>(recorder.Get(), IID_IOPCDataCallback);
             OPCHANDLE clients[] = {7, 8};
             HRESULT errors[] = {S_OK, OPC_E_BADRIGHTS};
             return Cat({Hex(sink->OnWriteComplete(4, 42, S_FALSE, 2, clients, errors)), recorder->Log()});
         }},
        {&IID_IOPCDataCallback, 6, "OnCancelComplete",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IOPCDataCallback>(recorder.Get(), IID_IOPCDataCallback);
             return Cat({Hex(sink->OnCancelComplete(5, 42)), recorder->Log()});
         }},
        {&IID_IOPCShutdown, 3, "ShutdownRequest",
         [](Env& env) {
             Com_Ptr<Com_Object<Recorder>> recorder(new Com_Object<Recorder>);
             auto sink = env.Callee<IOPCShutdown>(recorder.Get(), IID_IOPCShutdown);
             Wide reason("going");
             // A missing reason has to arrive as null and not as an empty string; the recorder
             // logs it as "(null)".
             return Cat({Hex(sink->ShutdownRequest(reason.p())), Hex(sink->ShutdownRequest(nullptr)), recorder->Log()});
         }},
        // Connection points
        {&IID_IConnectionPointContainer, 3, "EnumConnectionPoints",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             IEnumConnectionPoints* points = nullptr;
             return Cat({Hex(group.container->EnumConnectionPoints(&points)), (points ? "set" : "null")});
         }},
        {&IID_IConnectionPointContainer, 4, "FindConnectionPoint",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<IConnectionPoint> point;
             // Asks the group for the point it does have and then for the shutdown point, which
             // belongs to the server object and not to a group. The same pointer serves both, so
             // the text shows what a failed search leaves in it.
             std::string out = Hex(group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out()));
             out += point ? "point" : "none";
             out += Hex(group.container->FindConnectionPoint(IID_IOPCShutdown, point.Out()));
             return out + (point ? "point" : "none");
         }},
        {&IID_IConnectionPoint, 3, "GetConnectionInterface",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<IConnectionPoint> point;
             group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out());
             // Zeroed, so that "callback" can come only from a call that wrote the id.
             IID iid{};
             return Cat({Hex(point->GetConnectionInterface(&iid)), (iid == IID_IOPCDataCallback ? "callback" : "other"), Hex(point->GetConnectionInterface(nullptr))});
         }},
        {&IID_IConnectionPoint, 4, "GetConnectionPointContainer",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<IConnectionPoint> point;
             group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out());
             Com_Ptr<IConnectionPointContainer> container;
             std::string out = Hex(point->GetConnectionPointContainer(container.Out()));
             Com_Ptr<IConnectionPoint> again;
             // The container is tested by using it. A comparison of addresses would say nothing,
             // because a remote client sees proxies and not the group itself.
             return Cat({out, Hex(container->FindConnectionPoint(IID_IOPCDataCallback, again.Out()))});
         }},
        {&IID_IConnectionPoint, 5, "Advise",
         [](Env& env) {
             auto server = env.Server();
             // Active, since the row waits for a change sent by the update cycle.
             Group group(server.Get(), TRUE);
             Com_Ptr<IConnectionPoint> point;
             group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out());
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             DWORD cookie = 0;
             // The cookie is part of the text, so both runs must number the first advice alike.
             // The two calls after it repeat the advice while the first one is in force and then
             // try it without a sink.
             std::string out = Hex(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie));
             out += std::to_string(cookie);
             out += Hex(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie));
             out += Hex(point->Advise(nullptr, &cookie));
             // The items come after the advice: the update thread's next
             // cycle brings every one of them to the sink (a cycle between
             // adding and advising would have sent them to nobody).
             group.AddItems();
             sink->WaitFor("change 0");
             // Keeps the first line, because how many cycles have run by now is a matter of
             // timing. The log is read twice, but it only grows at its end, so the first line
             // break is at the same place both times.
             return Cat({out, " ", sink->Log().substr(0, sink->Log().find('\n'))});
         }},
        {&IID_IConnectionPoint, 6, "Unadvise",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<Com_Object<Recorder>> sink(new Com_Object<Recorder>);
             DWORD cookie = group.Advise(static_cast<IOPCDataCallback*>(sink.Get()));
             Com_Ptr<IConnectionPoint> point;
             // Looks the point up once more, since Group::Advise did not keep it. The cookie
             // counts for the group's point and not for one pointer to it, and the second call
             // finds it used up.
             group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out());
             return Cat({Hex(point->Unadvise(cookie)), Hex(point->Unadvise(cookie))});
         }},
        {&IID_IConnectionPoint, 7, "EnumConnections",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             Com_Ptr<IConnectionPoint> point;
             group.container->FindConnectionPoint(IID_IOPCDataCallback, point.Out());
             IEnumConnections* connections = nullptr;
             return Cat({Hex(point->EnumConnections(&connections)), (connections ? "set" : "null")});
         }},
        // Enumerators
        {&IID_IEnumString, 3, "Next",
         [](Env& env) {
             Com_Ptr<IEnumString> list = Leaves(env);
             LPOLESTR texts[8] = {};
             ULONG fetched = 0;
             // Of the four leaves, three are asked for and come with S_OK; the next call asks for
             // eight, gets the last one and answers S_FALSE.
             std::string out = Cat({Hex(list->Next(3, texts, &fetched)), Strings(texts, fetched)});
             out += Cat({Hex(list->Next(8, texts, &fetched)), Strings(texts, fetched)});
             // The list is used up by now, so neither call hands out a string that would have to
             // be freed. A missing count is allowed when one element is asked for; a missing array
             // is not.
             out += Cat({Hex(list->Next(1, texts, nullptr)), Hex(list->Next(1, nullptr, &fetched))});
             return out;
         }},
        {&IID_IEnumString, 4, "Skip",
         [](Env& env) {
             Com_Ptr<IEnumString> list = Leaves(env);
             std::string out = Hex(list->Skip(3));
             // Three of the four names are skipped, so the drain finds one and ends at once with
             // S_FALSE. The last skip starts at the end.
             return Cat({out, Drain(list.Get()), Hex(list->Skip(1))});
         }},
        {&IID_IEnumString, 5, "Reset",
         [](Env& env) {
             Com_Ptr<IEnumString> list = Leaves(env);
             // Goes past the end of the four names, so the drain after Reset shows that even a
             // list that has run out starts over.
             list->Skip(10);
             return Cat({Hex(list->Reset()), Drain(list.Get())});
         }},
        {&IID_IEnumString, 6, "Clone",
         [](Env& env) {
             Com_Ptr<IEnumString> list = Leaves(env), copy;
             // Moves on before cloning, so that the copy shows whether it took over the position:
             // it must drain three names, not four.
             list->Skip(1);
             std::string out = Hex(list->Clone(copy.Out()));
             return Cat({out, Drain(copy.Get()), Hex(list->Clone(nullptr))});
         }},
        {&IID_IEnumUnknown, 3, "Next",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get()), two(server.Get());
             Com_Ptr<IEnumUnknown> list;
             server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown,
                                           reinterpret_cast<IUnknown**>(list.Out()));
             // Room for three while the server has two groups, so the answer is S_FALSE with a
             // count of two and the third place stays null.
             IUnknown* groups[3] = {};
             ULONG fetched = 0;
             std::string out = Cat({Hex(list->Next(3, groups, &fetched)), std::to_string(fetched)});
             for (ULONG i = 0; i < fetched; ++i) {
                 Com_Ptr<IOPCGroupStateMgt> state;
                 // A pointer from the enumerator has to lead to a usable group, which asking for
                 // the state interface proves. It came with a reference of its own, released on
                 // the next line.
                 out += Hex(groups[i]->QueryInterface(IID_IOPCGroupStateMgt, state.OutVoid()));
                 groups[i]->Release();
             }
             return out;
         }},
        {&IID_IEnumUnknown, 4, "Skip",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get());
             Com_Ptr<IEnumUnknown> list;
             server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown,
                                           reinterpret_cast<IUnknown**>(list.Out()));
             // With one group the first skip reaches the end and the second finds nothing left,
             // giving S_OK and then S_FALSE.
             return Cat({Hex(list->Skip(1)), Hex(list->Skip(1))});
         }},
        {&IID_IEnumUnknown, 5, "Reset",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get());
             Com_Ptr<IEnumUnknown> list;
             server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown,
                                           reinterpret_cast<IUnknown**>(list.Out()));
             // Uses up the list, so the Next after Reset can bring a group only if Reset took
             // effect.
             list->Skip(1);
             ULONG fetched = 0;
             IUnknown* group = nullptr;
             std::string out = Cat({Hex(list->Reset()), Hex(list->Next(1, &group, &fetched))});
             if (group != nullptr)
                 group->Release();
             return out + std::to_string(fetched);
         }},
        {&IID_IEnumUnknown, 6, "Clone",
         [](Env& env) {
             auto server = env.Server();
             Group one(server.Get());
             Com_Ptr<IEnumUnknown> list, copy;
             server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown,
                                           reinterpret_cast<IUnknown**>(list.Out()));
             std::string out = Hex(list->Clone(copy.Out()));
             // The copy is moved to its end and one step further, to show that it holds one group
             // as the list it was made from does.
             out += Hex(copy->Skip(1));
             return Cat({out, Hex(copy->Skip(1))});
         }},
        {&IID_IEnumOPCItemAttributes, 3, "Next",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<IEnumOPCItemAttributes> items;
             group.items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                           reinterpret_cast<IUnknown**>(items.Out()));
             OPCITEMATTRIBUTES* records = nullptr;
             ULONG fetched = 0;
             std::ostringstream o;
             // Takes two of the three items here and asks for five further down, where one is
             // left: first S_OK with two, then S_FALSE with one.
             o << Hex(items->Next(2, &records, &fetched)) << fetched;
             for (ULONG i = 0; i < fetched; ++i) {
                 o << " " << Narrow(records[i].szItemID) << "/" << Narrow(records[i].szAccessPath)
                   << "/" << records[i].bActive << "/" << records[i].hClient << "/"
                   << records[i].dwAccessRights << "/" << records[i].vtCanonicalDataType << "/"
                   << records[i].dwEUType << "/" << Value(records[i].vEUInfo);
                 // Frees the strings and the value that the record owns; the array itself follows
                 // after the loop.
                 ComRpc_ClearItemAttributes(records[i]);
             }
             CoTaskMemFree(records);
             o << Hex(items->Next(5, &records, &fetched)) << fetched;
             for (ULONG i = 0; i < fetched; ++i) {
                 o << " " << Narrow(records[i].szItemID) << "/" << records[i].dwEUType;
                 ComRpc_ClearItemAttributes(records[i]);
             }
             CoTaskMemFree(records);
             o << Hex(items->Next(1, nullptr, &fetched));
             return o.str();
         }},
        {&IID_IEnumOPCItemAttributes, 4, "Skip",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<IEnumOPCItemAttributes> items;
             group.items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                           reinterpret_cast<IUnknown**>(items.Out()));
             // Three items: the first skip passes two, the second finds one where it wants two and
             // answers S_FALSE.
             return Cat({Hex(items->Skip(2)), Hex(items->Skip(2))});
         }},
        {&IID_IEnumOPCItemAttributes, 5, "Reset",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<IEnumOPCItemAttributes> items;
             group.items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                           reinterpret_cast<IUnknown**>(items.Out()));
             items->Skip(3);
             // The list stood at its end, so three more items can be skipped with S_OK only if
             // Reset went back to the start.
             return Cat({Hex(items->Reset()), Hex(items->Skip(3))});
         }},
        {&IID_IEnumOPCItemAttributes, 6, "Clone",
         [](Env& env) {
             auto server = env.Server();
             Group group(server.Get());
             group.AddItems();
             Com_Ptr<IEnumOPCItemAttributes> items, copy;
             group.items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                           reinterpret_cast<IUnknown**>(items.Out()));
             items->Skip(2);
             std::string out = Hex(items->Clone(copy.Out()));
             // The original stood after two of three items. A copy that kept that place cannot
             // skip three and answers S_FALSE; one that began anew would answer S_OK.
             return Cat({out, Hex(copy->Skip(3))});
         }},
    };
}

// The fixture is built anew for each row, and its server environment is set up before the row runs
// and torn down after the last of its three runs.
class ComRpcOpc : public testing::TestWithParam<Row>
{
protected:
    ComRpc_TestServer iServer;
};

// Runs one row directly, over the loopback and over a socket, and compares the three texts. The
// frames recorded on the loopback are then fed to the stubs again, whole and damaged. A new row
// gets both checks without further code.
TEST_P(ComRpcOpc, throughTheTransportAsDirectly)
{
    const Row& row = GetParam();
    std::string direct, remote, connected;
    int calls = 0;
    std::vector<ComRpc_LoopbackPort::Served> bodies;
    {
        // Each run has a block of its own, so its Env, with its connections, is gone before the
        // next run starts.
        Env env(Path::Direct);
        direct = row.run(env);
    }
    {
        Env env(Path::Loopback);
        remote = row.run(env);
        // Counts both ends, because rows with a sink have calls going from the server to the
        // client. The counts and the bodies must be copied here, as they go with the Env.
        calls = env.client->calls + env.server->calls;
        bodies = env.server->Bodies();
        for (const auto& served : env.client->Bodies())
            bodies.push_back(served);
    }
    EXPECT_EQ(remote, direct);
    {
        // Through a real connection pair: readers, workers, a socket.
        Env env(Path::Connection);
        connected = row.run(env);
    }
    EXPECT_EQ(connected, direct);
    // The server objects answered for themselves.
    EXPECT_EQ(direct.find(Hex(RPC_E_DISCONNECTED)), std::string::npos) << direct;
    // A row that made no remote call would have compared the object with itself, and the equality
    // above would prove nothing.
    EXPECT_GT(calls, 0);
    // Every body that went over decodes exactly, and no longer once a byte
    // is missing or one is left over (decoding only: nothing is called).
    auto idle = std::make_shared<ComRpc_LoopbackPort>();
    for (const auto& served : bodies) {
        // Calls below the first method of an interface belong to IUnknown and do not go through
        // the interface's stub.
        if (served.method < kComRpcFirstMethod)
            continue;
        const ComRpc_Interface* entry = ComRpc_FindInterface(served.iid);
        ASSERT_NE(entry, nullptr);
        const std::string what = std::string(entry->name) + " " + std::to_string(served.method);
        // A body of 12 bytes is tried with 12, 11 and 13 bytes, and the stub must accept the first
        // and refuse the others. So a stub has to read its arguments to the last byte and also
        // notice what is left over.
        for (int change : {0, -1, +1}) {
            ComRpc_Bytes body = served.body;
            // An empty body cannot lose a byte, so a method without arguments is tried as it is
            // and with one byte added.
            if (change < 0 && body.empty())
                continue;
            if (change < 0)
                body.pop_back();
            if (change > 0)
                body.push_back(0);
            ComRpc_Decoder in(body.data(), body.size());
            ComRpc_Encoder reply;
            // There is no object behind this call, and the port is connected to nothing. The
            // result says whether the body could be decoded.
            EXPECT_EQ(entry->stub(*idle, nullptr, served.method, in, reply), change == 0)
                << what << " " << change;
            // Holds for the intact body as well: an answer would mean that the stub had gone on to
            // make the call.
            EXPECT_TRUE(reply.Bytes().empty()) << what;
        }
    }
}

// Test names must be unique, and a method name alone is not: GetErrorString belongs to both
// IOPCServer and IOPCCommon. A missing table entry gives "unknown" instead of a crash, since names
// are made while tests are registered, before one can fail.
std::string RowName(const testing::TestParamInfo<Row>& info)
{
    const ComRpc_Interface* entry = ComRpc_FindInterface(*info.param.iid);
    return std::string(entry != nullptr ? entry->name : "unknown") + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, ComRpcOpc, testing::ValuesIn(Rows()), RowName);

// A forced RemoveGroup takes the group from a client in another process: the
// connection gives back what it held of the group, the group goes at once,
// and the client's further calls on it answer RPC_E_DISCONNECTED.
TEST(ComRpcOpcForcedRemove, dropsTheGroupFromEveryConnection)
{
    ComRpc_TestServer testServer;
    // CoDisconnectObject reaches the connections through the transport's
    // hooks, as in vantor.
    ComRpc_InstallLocalServer();
    // Declared before the server and the group, so the proxies those hold are released while the
    // connection still exists.
    Env env(Path::Connection);
    auto server = env.Server();
    // Both counts are taken as a base before the group exists. The server object is exported by
    // then, so it is part of the second one and does not disturb the comparison at the end.
    const uint32_t groupsBefore = OPCGroupBase::LiveCount();
    const size_t exportsBefore = env.ServerEnd().ExportCount();
    Group group(server.Get());
    group.AddItems();
    // These two must hold for the rest to mean anything: if the group or its exports had not been
    // counted, their return to the base would prove nothing.
    ASSERT_EQ(OPCGroupBase::LiveCount(), groupsBefore + 1);
    ASSERT_GT(env.ServerEnd().ExportCount(), exportsBefore);

    // The client still holds its pointers to the group at this point, and TRUE asks for removal in
    // spite of that.
    EXPECT_EQ(server->RemoveGroup(group.handle, TRUE), S_OK);
    // A thread of the group's own may hold it for the round it is in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the count to fall, and for ten seconds at most. Running out of time is no failure
    // here; the check after the loop reports it.
    while (OPCGroupBase::LiveCount() > groupsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(OPCGroupBase::LiveCount(), groupsBefore);
    // The proxies in the Group are still alive on the client's side, so the exports went because
    // of the removal and not because the client let go.
    EXPECT_EQ(env.ServerEnd().ExportCount(), exportsBefore);
    Wide name("G2");
    // The call is made through a proxy from before the removal, which has to answer with an error
    // code and not reach for the group.
    EXPECT_EQ(group.state->SetName(name.p()), RPC_E_DISCONNECTED);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    // A call with out arrays must leave both null when it fails, so that a client which frees them
    // regardless does no harm.
    EXPECT_EQ(group.sync->Read(OPC_DS_CACHE, 1, group.handles, &states, &errors), RPC_E_DISCONNECTED);
    EXPECT_EQ(states, nullptr);
    EXPECT_EQ(errors, nullptr);
    // The server object itself serves on.
    Group other(server.Get());
    EXPECT_NE(other.handle, 0u);
}

TEST(ComRpcOpcTable, hasARowForEveryMethodOfEveryInterface)
{
    // The key is the interface's name and the method's number, so methods with the same number in
    // different interfaces stay apart.
    std::set<std::pair<std::string, uint16_t>> rows;
    for (const Row& row : Rows())
        rows.insert({ComRpc_FindInterface(*row.iid)->name, row.method});
    // Goes through the transport's own table, so an interface or method added there fails here
    // until Rows has an entry for it. The method count includes IUnknown's methods, hence the
    // start at the first method after those.
    for (const ComRpc_Interface& entry : ComRpc_OpcInterfaces())
        for (uint16_t method = kComRpcFirstMethod; method < entry.methodCount; ++method)
            EXPECT_TRUE(rows.count({entry.name, method})) << entry.name << " " << method;
    // Two rows for the same method fall together in the set and make it smaller than the list, so
    // this finds a number that was copied from another row and not changed.
    EXPECT_EQ(rows.size(), Rows().size());
}

} // namespace
