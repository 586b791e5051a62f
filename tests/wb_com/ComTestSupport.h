// The sample objects of the object-layer tests: a class with two interfaces
// and a connection point for a sink interface, a sink that records the
// calls it gets, and a registry store in a temporary folder.
#ifndef COM_TEST_SUPPORT_H
#define COM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "Com_ConnectionPoint.h"
#include "Com_Object.h"

namespace comtest {

inline constexpr IID IID_IFoo = {
    0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IBar = {
    0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
inline constexpr IID IID_ISampleSink = {
    0x1A2B3C4D, 0x0003, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
inline constexpr IID IID_INothing = {
    0x1A2B3C4D, 0x0004, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
inline constexpr CLSID CLSID_Sample = {
    0x1A2B3C4D, 0x0005, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};

class IFoo : public IUnknown
{
public:
    virtual HRESULT Foo(LONG value, LONG* doubled) = 0;

protected:
    ~IFoo() = default;
};

class IBar : public IUnknown
{
public:
    virtual HRESULT Bar() = 0;
    // Calls every advised sink with `value` under the object lock.
    virtual HRESULT Fire(LONG value) = 0;

protected:
    ~IBar() = default;
};

class ISampleSink : public IUnknown
{
public:
    virtual HRESULT OnEvent(LONG value) = 0;

protected:
    ~ISampleSink() = default;
};

// Counts the destructions of samples.
inline std::atomic<int> gSamplesDestroyed{0};

class Sample : public Com_ObjectRoot,
               public IFoo,
               public IBar,
               public Com_ConnectionPointContainer
{
public:
    Sample() : Com_ConnectionPointContainer(this), iPoint(*this, *this, IID_ISampleSink)
    {
        AddConnectionPoint(iPoint);
    }
    ~Sample() override { ++gSamplesDestroyed; }

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(Sample, IFoo), COM_INTERFACE_ENTRY(Sample, IBar),
            COM_INTERFACE_ENTRY(Sample, IConnectionPointContainer)};
        return kTable;
    }

    HRESULT Foo(LONG value, LONG* doubled) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (doubled == nullptr)
            return E_POINTER;
        *doubled = 2 * value;
        return S_OK;
    }
    HRESULT Bar() override
    {
        COM_RETURN_IF_DISCONNECTED();
        return S_OK;
    }
    HRESULT Fire(LONG value) override
    {
        COM_RETURN_IF_DISCONNECTED();
        return iPoint.CallSinks<ISampleSink>([value](ISampleSink* s) { return s->OnEvent(value); });
    }

    Com_ConnectionPoint& Point() { return iPoint; }

private:
    Com_ConnectionPoint iPoint;
};

inline HRESULT CreateSample(REFIID iid, void** result)
{
    return Com_CreateObject<Sample>(iid, result);
}

// A sink that records its calls by its own number; it may answer with a
// set result or throw.
class RecordingSink : public Com_ObjectRoot, public ISampleSink
{
public:
    struct Log
    {
        std::mutex lock;
        std::vector<std::pair<int, LONG>> calls; // {sink number, value}
    };

    RecordingSink(Log& log, int number) : iLog(log), iNumber(number) {}

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(RecordingSink, ISampleSink)};
        return kTable;
    }

    HRESULT OnEvent(LONG value) override
    {
        {
            std::lock_guard<std::mutex> guard(iLog.lock);
            iLog.calls.emplace_back(iNumber, value);
        }
        if (iThrow)
            throw std::runtime_error("sink failure");
        return iAnswer;
    }

    HRESULT iAnswer = S_OK;
    bool iThrow = false;

private:
    Log& iLog;
    int iNumber;
};

// An object with IFoo only: no sink of the sample's point.
class FooOnly : public Com_ObjectRoot, public IFoo
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(FooOnly, IFoo)};
        return kTable;
    }
    HRESULT Foo(LONG, LONG*) override { return S_OK; }
};

// Makes a Com_Object<T> and holds it as interface I.
template <class T, class I, class... Args>
Com_Ptr<I> Make(REFIID iid, Args&&... args)
{
    Com_Ptr<I> result;
    EXPECT_EQ(Com_CreateObject<T>(iid, result.OutVoid(), std::forward<Args>(args)...), S_OK);
    return result;
}

// The registry store in a folder of its own for the test's life.
class ScopedRegistry
{
public:
    ScopedRegistry()
    {
        EXPECT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
    }
    ~ScopedRegistry() { qunsetenv("KOVA_REGISTRY_DIR"); }

private:
    QTemporaryDir iDir;
};

} // namespace comtest

#endif
