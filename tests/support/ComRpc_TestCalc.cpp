// The transport's test interface (see ComRpc_TestCalc.h).
#include "ComRpc_TestCalc.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// State of the whole process, shared by the test objects and the TestCalc_ functions that tests
// call. One mutex guards the three values and one condition variable announces each change to
// them. Waiters with different conditions sleep on that one variable, so a change must use
// notify_all: notify_one could wake a waiter whose condition still fails and leave the right one
// asleep.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    long live = 0;
    int waiting = 0;
    bool open = false;
};

Gate& TheGate()
{
    // Allocated once and never deleted, so a test object or a waiting thread that outlasts the
    // destruction of statics still finds a valid mutex.
    static auto* gate = new Gate;
    return *gate;
}

// Runs `ready` with the gate's mutex held, so `ready` must read the gate directly and must not
// lock it again. Answers at once when the condition already holds, and otherwise gives its value
// when the time is up.
template <class Ready>
bool WaitFor(Ready ready, int timeoutMs)
{
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> lock(gate.lock);
    return gate.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

class TestCalc : public Com_ObjectRoot, public ITestCalc, public ITestHidden
{
public:
    TestCalc()
    {
        std::lock_guard<std::mutex> guard(TheGate().lock);
        ++TheGate().live;
        TheGate().changed.notify_all();
    }
    // The count falls while the destructor still runs, so a waiter that sees 0 knows that the last
    // object is going, not that its memory is already free.
    ~TestCalc() override
    {
        std::lock_guard<std::mutex> guard(TheGate().lock);
        --TheGate().live;
        TheGate().changed.notify_all();
    }

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(TestCalc, ITestCalc),
                                                        COM_INTERFACE_ENTRY(TestCalc, ITestHidden)};
        return kTable;
    }

    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (sum == nullptr)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Echo(LPCOLESTR text, LPOLESTR* copy) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (copy == nullptr)
            return E_POINTER;
        *copy = nullptr;
        // S_FALSE is a success code, so the stub still sends the null copy as the string of the
        // reply.
        if (text == nullptr)
            return S_FALSE;
        size_t length = 0;
        while (text[length] != 0)
            ++length;
        *copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
        if (*copy == nullptr)
            return E_OUTOFMEMORY;
        // Runs up to and including `length` to copy the terminator: for "ab" the length is 2 and
        // three characters are allocated and copied.
        for (size_t i = 0; i <= length; ++i)
            (*copy)[i] = text[i];
        return S_OK;
    }
    HRESULT CallBack(ITestCalc* sink, int32_t value, int32_t* result) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (sink == nullptr || result == nullptr)
            return E_POINTER;
        // With a value of 41 the sink is asked for 41 + 1 and `result` becomes 42.
        return sink->Add(value, 1, result);
    }
    HRESULT Wait() override
    {
        COM_RETURN_IF_DISCONNECTED();
        Gate& gate = TheGate();
        std::unique_lock<std::mutex> lock(gate.lock);
        ++gate.waiting;
        // Wakes TestCalc_WaitWaiting, so a test can tell that this call has arrived before it
        // opens the gate.
        gate.changed.notify_all();
        // Gives up the mutex while it sleeps, which lets other calls and TestCalc_OpenGate in. If
        // the gate is already open the mutex is never given up, so no other thread sees this call
        // counted as waiting.
        gate.changed.wait(lock, [&gate] { return gate.open; });
        --gate.waiting;
        gate.changed.notify_all();
        return S_OK;
    }
    HRESULT GetPid(uint32_t* pid) override
    {
        COM_RETURN_IF_DISCONNECTED();
        *pid = static_cast<uint32_t>(getpid());
        return S_OK;
    }
    HRESULT Sum(uint32_t count, const int32_t* values, int32_t* sum) override
    {
        COM_RETURN_IF_DISCONNECTED();
        int32_t total = 0;
        for (uint32_t i = 0; i < count; ++i)
            total += values[i];
        *sum = total;
        return S_OK;
    }
};

// ---- On the wire ----

enum : uint16_t { kAdd = 3, kEcho, kCallBack, kWait, kGetPid, kSum, kMethodCount };

// The client's side: each method writes its arguments in the order in which Stub reads them, and
// those with a result clear it before the call, so that a failed call does not leave an old value
// there.
class TestCalcProxy final : public ComRpc_Proxy<ITestCalc>
{
public:
    TestCalcProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
        : ComRpc_Proxy(std::move(port), target, IID_ITestCalc)
    {
    }

    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        ComRpc_Encoder arguments;
        arguments.PutI32(a);
        arguments.PutI32(b);
        *sum = 0;
        return Invoke(kAdd, arguments, [sum](ComRpc_Decoder& in) { return in.GetI32(*sum); });
    }
    HRESULT Echo(LPCOLESTR text, LPOLESTR* copy) override
    {
        ComRpc_Encoder arguments;
        arguments.PutString(text);
        *copy = nullptr;
        HRESULT hr = Invoke(kEcho, arguments, [copy](ComRpc_Decoder& in) { return in.GetString(*copy); });
        // The string may have been read although the call as a whole fails; it is freed here
        // because a caller does not expect to own anything after a failure.
        if (FAILED(hr) && *copy != nullptr) {
            CoTaskMemFree(*copy);
            *copy = nullptr;
        }
        return hr;
    }
    HRESULT CallBack(ITestCalc* sink, int32_t value, int32_t* result) override
    {
        ComRpc_Encoder arguments;
        ComRpc_PutInterface(Port(), arguments, sink, IID_ITestCalc);
        arguments.PutI32(value);
        *result = 0;
        return Invoke(kCallBack, arguments, [result](ComRpc_Decoder& in) { return in.GetI32(*result); });
    }
    HRESULT Wait() override
    {
        ComRpc_Encoder arguments;
        return Invoke(kWait, arguments);
    }
    HRESULT GetPid(uint32_t* pid) override
    {
        ComRpc_Encoder arguments;
        *pid = 0;
        return Invoke(kGetPid, arguments, [pid](ComRpc_Decoder& in) { return in.GetU32(*pid); });
    }
    HRESULT Sum(uint32_t count, const int32_t* values, int32_t* sum) override
    {
        ComRpc_Encoder arguments;
        arguments.PutU32(count);
        // The count travels twice, as the argument itself and as the size of the array that
        // follows; the stub reads both, in this order.
        arguments.PutCount(count);
        for (uint32_t i = 0; i < count; ++i)
            arguments.PutI32(values[i]);
        *sum = 0;
        return Invoke(kSum, arguments, [sum](ComRpc_Decoder& in) { return in.GetI32(*sum); });
    }
};

IUnknown* MakeProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
{
    return new TestCalcProxy(std::move(port), target);
}

// The server's side: reads the arguments, calls the object and writes the HRESULT, followed by the
// result only on success. False means an unknown method or arguments that do not fit exactly,
// bytes left over included; the object has not been called then.
bool Stub(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
          ComRpc_Encoder& out)
{
    auto* calc = static_cast<ITestCalc*>(object);
    switch (method) {
    case kAdd: {
        int32_t a = 0, b = 0, sum = 0;
        if (!in.GetI32(a) || !in.GetI32(b) || !in.Finished())
            return false;
        HRESULT hr = calc->Add(a, b, &sum);
        out.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr))
            out.PutI32(sum);
        return true;
    }
    case kEcho: {
        LPOLESTR text = nullptr;
        if (!in.GetString(text) || !in.Finished()) {
            // The string may already be allocated when leftover bytes make the call invalid;
            // freeing null is allowed.
            CoTaskMemFree(text);
            return false;
        }
        LPOLESTR copy = nullptr;
        HRESULT hr = calc->Echo(text, &copy);
        CoTaskMemFree(text);
        out.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr))
            out.PutString(copy);
        CoTaskMemFree(copy);
        return true;
    }
    case kCallBack: {
        IUnknown* sink = nullptr;
        int32_t value = 0, result = 0;
        if (!ComRpc_GetInterface(port, in, IID_ITestCalc, sink) || !in.GetI32(value) ||
            !in.Finished()) {
            // The sink may have been read before a later argument failed, so its reference must be
            // given back on this path too.
            if (sink != nullptr)
                sink->Release();
            return false;
        }
        HRESULT hr = calc->CallBack(static_cast<ITestCalc*>(sink), value, &result);
        if (sink != nullptr)
            sink->Release();
        out.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr))
            out.PutI32(result);
        return true;
    }
    case kWait:
        if (!in.Finished())
            return false;
        // Holds the calling thread until the gate opens; the reply is written only after that.
        out.PutU32(static_cast<uint32_t>(calc->Wait()));
        return true;
    case kGetPid: {
        uint32_t pid = 0;
        if (!in.Finished())
            return false;
        HRESULT hr = calc->GetPid(&pid);
        out.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr))
            out.PutU32(pid);
        return true;
    }
    case kSum: {
        uint32_t count = 0;
        if (!in.GetU32(count) || !in.GetCount(count))
            return false;
        // Grown as the values are read: the count alone allocates nothing.
        std::vector<int32_t> values;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t value = 0;
            if (!in.GetI32(value))
                return false;
            values.push_back(value);
        }
        if (!in.Finished())
            return false;
        int32_t sum = 0;
        // With a count of 0 the loop in Sum never touches the pointer, and the answer is 0.
        HRESULT hr = calc->Sum(count, values.data(), &sum);
        out.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr))
            out.PutI32(sum);
        return true;
    }
    }
    return false;
}

// Methods are numbered from 3, after the three of IUnknown, so the six here end at 8 and
// kMethodCount is 9. A new method needs its number before kMethodCount, a case in Stub and a proxy
// method that agree on the argument order.
const ComRpc_Interface kInterfaces[] = {
    {&IID_ITestCalc, "ITestCalc", kMethodCount, &Stub, &MakeProxy},
};

} // namespace

std::span<const ComRpc_Interface> TestCalc_Interfaces()
{
    return kInterfaces;
}

HRESULT TestCalc_Create(REFIID iid, void** object)
{
    return Com_CreateObject<TestCalc>(iid, object);
}

long TestCalc_LiveCount()
{
    std::lock_guard<std::mutex> guard(TheGate().lock);
    return TheGate().live;
}

bool TestCalc_WaitLiveCount(long count, int timeoutMs)
{
    // Waits for exactly `count`: a value that is reached and left again before this thread wakes
    // goes unnoticed.
    return WaitFor([count] { return TheGate().live == count; }, timeoutMs);
}

bool TestCalc_WaitAnyLive(int timeoutMs)
{
    return WaitFor([] { return TheGate().live > 0; }, timeoutMs);
}

bool TestCalc_WaitWaiting(int count, int timeoutMs)
{
    return WaitFor([count] { return TheGate().waiting == count; }, timeoutMs);
}

// Opening lets all waiting calls go on, and later ones pass until it is closed. A call that has
// not yet woken when the gate closes again stays waiting, so wait for a waiting count of 0 before
// closing.
void TestCalc_OpenGate(bool open)
{
    std::lock_guard<std::mutex> guard(TheGate().lock);
    TheGate().open = open;
    TheGate().changed.notify_all();
}
