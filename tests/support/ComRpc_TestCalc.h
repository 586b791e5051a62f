// ComRpc_TestCalc: a small interface of the transport's tests with its stub
// and proxy, the object that implements it, and its class. The test binary
// and comrpc_test_server link it; both put its table into the transport with
// ComRpc_SetExtraInterfaces.
#ifndef COMRPC_TEST_CALC_H
#define COMRPC_TEST_CALC_H

#include <cstdint>
#include <span>

#include "Com_Object.h"
#include "ComRpc_Port.h"

inline constexpr IID IID_ITestCalc = {
    0x6F1D2C44, 0x0B7E, 0x4C61, {0x9A, 0x35, 0x1E, 0x52, 0xC8, 0x0D, 0x77, 0x21}};
// An interface the test object has but no table carries.
inline constexpr IID IID_ITestHidden = {
    0x6F1D2C45, 0x0B7E, 0x4C61, {0x9A, 0x35, 0x1E, 0x52, 0xC8, 0x0D, 0x77, 0x21}};
// The class that comrpc_test_server serves.
inline constexpr CLSID CLSID_TestCalc = {
    0x2B8E6A10, 0x4F3C, 0x4D59, {0x8E, 0x27, 0x61, 0xA4, 0x0C, 0x93, 0xD5, 0x1F}};

class ITestCalc : public IUnknown
{
public:
    // 3: `sum` = a + b.
    virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
    // 4: a copy of `text` in task memory.
    virtual HRESULT Echo(LPCOLESTR text, LPOLESTR* copy) = 0;
    // 5: calls `sink`->Add(value, 1, result) and answers its result.
    virtual HRESULT CallBack(ITestCalc* sink, int32_t value, int32_t* result) = 0;
    // 6: waits until the process's gate opens (TestCalc_OpenGate).
    virtual HRESULT Wait() = 0;
    // 7: the process id of the object's process.
    virtual HRESULT GetPid(uint32_t* pid) = 0;
    // 8: the sum of `count` values.
    virtual HRESULT Sum(uint32_t count, const int32_t* values, int32_t* sum) = 0;

protected:
    ~ITestCalc() = default;
};

class ITestHidden : public IUnknown
{
protected:
    ~ITestHidden() = default;
};

// The transport's table of ITestCalc.
std::span<const ComRpc_Interface> TestCalc_Interfaces();

// A new test object, as IClassFactory::CreateInstance wants it.
HRESULT TestCalc_Create(REFIID iid, void** object);
// Test objects alive in this process; waits until the count is `count` (at
// most `timeoutMs`); true when it was reached.
long TestCalc_LiveCount();
bool TestCalc_WaitLiveCount(long count, int timeoutMs);
// Waits until at least one test object lives.
bool TestCalc_WaitAnyLive(int timeoutMs);
// How many Wait calls are waiting now; waits until that many do.
bool TestCalc_WaitWaiting(int count, int timeoutMs);
// Opens (and closes) the gate that Wait waits for.
void TestCalc_OpenGate(bool open);

#endif
