// What the stubs and proxies of the OPC and data-transfer interfaces share:
// one Put/Get/Clear per element type, the arrays and optional values of the
// argument lists, the stub's call (decode, run, reply) and the proxy's
// reading of the out arguments (note 1 gives the rules).
#ifndef COMRPC_MARSHAL_INTERNAL_H
#define COMRPC_MARSHAL_INTERNAL_H

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ComRpc_Port.h"
#include "ComRpc_Types.h"

namespace ComRpc_Marshal {

// The most elements one Next hands out across the transport: a reply could
// not carry more (every element takes at least four bytes).
constexpr uint32_t kMaxFetch = kComRpcMaxBody / 4;

// Elements: numbers, times, VARIANTs, strings and the OPC structures.
inline bool Put(ComRpc_Encoder& out, uint32_t value) { out.PutU32(value); return true; }
inline bool Put(ComRpc_Encoder& out, int32_t value) { out.PutI32(value); return true; }
inline bool Put(ComRpc_Encoder& out, uint16_t value) { out.PutU16(value); return true; }
inline bool Put(ComRpc_Encoder& out, float value) { out.PutF32(value); return true; }
inline bool Put(ComRpc_Encoder& out, const FILETIME& value) { ComRpc_PutFileTime(out, value); return true; }
inline bool Put(ComRpc_Encoder& out, const VARIANT& value) { return out.PutVariant(value); }
inline bool Put(ComRpc_Encoder& out, const OLECHAR* value) { out.PutString(value); return true; }
inline bool Put(ComRpc_Encoder& out, const FORMATETC& value) { ComRpc_PutFormat(out, value); return true; }
inline bool Put(ComRpc_Encoder& out, const OPCITEMSTATE& value) { return ComRpc_PutItemState(out, value); }
inline bool Put(ComRpc_Encoder& out, const OPCITEMATTRIBUTES& value) { return ComRpc_PutItemAttributes(out, value); }

inline bool Get(ComRpc_Decoder& in, uint32_t& value) { return in.GetU32(value); }
inline bool Get(ComRpc_Decoder& in, int32_t& value) { return in.GetI32(value); }
inline bool Get(ComRpc_Decoder& in, uint16_t& value) { return in.GetU16(value); }
inline bool Get(ComRpc_Decoder& in, float& value) { return in.GetF32(value); }
inline bool Get(ComRpc_Decoder& in, FILETIME& value) { return ComRpc_GetFileTime(in, value); }
inline bool Get(ComRpc_Decoder& in, VARIANT& value) { return in.GetVariant(value); }
inline bool Get(ComRpc_Decoder& in, LPOLESTR& value) { return in.GetString(value); }
inline bool Get(ComRpc_Decoder& in, FORMATETC& value) { return ComRpc_GetFormat(in, value); }
inline bool Get(ComRpc_Decoder& in, OPCITEMSTATE& value) { return ComRpc_GetItemState(in, value); }
inline bool Get(ComRpc_Decoder& in, OPCITEMATTRIBUTES& value) { return ComRpc_GetItemAttributes(in, value); }

template <class T>
inline void Clear(T&) {}
inline void Clear(VARIANT& value) { VariantClear(&value); }
inline void Clear(LPOLESTR& value) { CoTaskMemFree(value); value = nullptr; }
inline void Clear(OPCITEMRESULT& value) { ComRpc_ClearItemResult(value); }
inline void Clear(OPCITEMSTATE& value) { ComRpc_ClearItemState(value); }
inline void Clear(OPCITEMATTRIBUTES& value) { ComRpc_ClearItemAttributes(value); }

// The fewest bytes one element takes on the wire.
template <class T>
constexpr size_t kMinWire = sizeof(T) < 4 ? sizeof(T) : 4;
template <>
inline constexpr size_t kMinWire<VARIANT> = 2;
template <>
inline constexpr size_t kMinWire<FILETIME> = 8;
template <>
inline constexpr size_t kMinWire<OPCITEMSTATE> = 18;
template <>
inline constexpr size_t kMinWire<OPCITEMATTRIBUTES> = 38;

// Frees `count` elements (each by `clear`) and the task-memory array.
template <class T, class ClearOne>
void FreeArrayWith(T* array, uint32_t count, ClearOne clear)
{
    if (array == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        clear(array[i]);
    CoTaskMemFree(array);
}
template <class T>
void FreeArray(T* array, uint32_t count)
{
    FreeArrayWith(array, count, [](T& value) { Clear(value); });
}

// A pointer argument: u8 1 and the value, or u8 0 for null.
inline void PutFlag(ComRpc_Encoder& out, bool given) { out.PutU8(given ? 1 : 0); }
inline bool GetFlag(ComRpc_Decoder& in, bool& given)
{
    uint8_t flag = 0;
    if (!in.GetU8(flag))
        return false;
    if (flag > 1) {
        in.Refuse();
        return false;
    }
    given = flag == 1;
    return true;
}

// The room of an array on the wire (its flag, count and elements), to be
// had at once: item results (the answer of an AddItems) and item states
// (the values of a read) by their measure, other elements by their least
// size.
template <class T>
size_t ArrayRoom(const T* array, uint32_t count)
{
    if (array == nullptr)
        return 1;
    if constexpr (std::is_same_v<T, OPCITEMRESULT>)
        return 1 + ComRpc_ItemResultsSize(array, count);
    size_t room = 1 + 4;
    if constexpr (std::is_same_v<T, OPCITEMSTATE>) {
        for (uint32_t i = 0; i < count; ++i)
            room += ComRpc_ItemStateSize(array[i]);
    } else {
        room += size_t{count} * kMinWire<T>;
    }
    return room;
}

// An array: the flag, then u32 count (which must equal `count`) and the
// elements; item definitions and results as their blocks (ComRpc_Types.h
// note 3). False (with `out` unusable) for an element the wire does not
// carry.
template <class T>
bool PutArray(ComRpc_Encoder& out, const T* array, uint32_t count)
{
    PutFlag(out, array != nullptr);
    if (array == nullptr)
        return true;
    if constexpr (std::is_same_v<T, OPCITEMDEF>) {
        ComRpc_PutItemDefs(out, array, count);
    } else if constexpr (std::is_same_v<T, OPCITEMRESULT>) {
        ComRpc_PutItemResults(out, array, count);
    } else {
        out.PutCount(count);
        out.Reserve(ArrayRoom(array, count));
        for (uint32_t i = 0; i < count; ++i)
            if (!Put(out, array[i]))
                return false;
    }
    return true;
}

// Reads an array of `count` elements in task memory (null for the null
// flag), each by `get`; what a failed read made is freed again by `clear`.
template <class T, class GetOne, class ClearOne>
bool GetArrayWith(ComRpc_Decoder& in, uint32_t count, T*& array, GetOne get, ClearOne clear)
{
    array = nullptr;
    bool given = false;
    if (!GetFlag(in, given))
        return false;
    if (!given)
        return true;
    if (!in.GetCount(count))
        return false;
    if (count > in.Remaining() / kMinWire<T>) {
        in.Refuse();
        return false;
    }
    if (count == 0) {
        array = static_cast<T*>(CoTaskMemAlloc(1));
        return array != nullptr || (in.Refuse(), false);
    }
    auto* made = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
    if (made == nullptr) {
        in.Refuse();
        return false;
    }
    // Not cleared first: a get that succeeds sets its element whole, a
    // failed one undoes what it made, and only the elements before it are
    // freed. (The megabytes of a large reply would be written twice.)
    for (uint32_t i = 0; i < count; ++i) {
        if (!get(in, made[i])) {
            FreeArrayWith(made, i, clear);
            return false;
        }
    }
    array = made;
    return true;
}
template <class T>
bool GetArray(ComRpc_Decoder& in, uint32_t count, T*& array)
{
    if constexpr (std::is_same_v<T, OPCITEMRESULT>) {
        array = nullptr;
        bool given = false;
        return GetFlag(in, given) && (!given || ComRpc_GetItemResults(in, count, array));
    } else {
        return GetArrayWith(
            in, count, array, [](ComRpc_Decoder& from, T& value) { return Get(from, value); },
            [](T& value) { Clear(value); });
    }
}

// An in array of the stub, freed when the call is done.
template <class T>
struct InArray
{
    T* p = nullptr;
    uint32_t n = 0;
    bool Get(ComRpc_Decoder& in, uint32_t count)
    {
        n = count;
        return GetArray(in, count, p);
    }
    ~InArray() { FreeArray(p, n); }
};

// The item definitions of an AddItems or ValidateItems: the flag and the
// block, held until the call is done.
struct InItemDefs
{
    ComRpc_ItemDefs block;
    bool given = false;
    bool Get(ComRpc_Decoder& in, uint32_t count)
    {
        return GetFlag(in, given) && (!given || block.Get(in, count));
    }
    OPCITEMDEF* p() { return given ? block.Data() : nullptr; }
};

// An in value given by pointer (an optional number, a FORMATETC): the flag
// and the value.
template <class T>
void PutOptional(ComRpc_Encoder& out, const T* value)
{
    PutFlag(out, value != nullptr);
    if (value != nullptr)
        Put(out, *value);
}
template <class T>
bool GetOptional(ComRpc_Decoder& in, std::optional<T>& value)
{
    bool given = false;
    if (!GetFlag(in, given))
        return false;
    if (!given)
        return true;
    value.emplace();
    return Get(in, *value);
}
template <class T>
T* Pointer(std::optional<T>& value)
{
    return value ? &*value : nullptr;
}

// What the stub made for an out argument, freed once the reply is written:
// a task-memory array of `n` elements, or a single value.
template <class T>
struct OutArray
{
    T* p = nullptr;
    uint32_t n = 0;
    ~OutArray() { FreeArray(p, n); }
};

// A value of the stub (an in or out string, VARIANT, structure), freed
// when the call is done.
template <class T>
struct Owned
{
    T v{};
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Clear(v); }
};

// An interface pointer of the stub (an in sink's proxy or an object the
// method handed out), released when the call is done.
struct Held
{
    IUnknown* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p != nullptr)
            p->Release();
    }
    template <class I>
    I** Out()
    {
        return reinterpret_cast<I**>(&p);
    }
    bool Get(ComRpc_Port& port, ComRpc_Decoder& in, REFIID iid)
    {
        return ComRpc_GetInterface(port, in, iid, p);
    }
};

// Leaves a stub whose arguments did not decode exactly (nothing called),
// and one called without an object once they did.
#define COMRPC_DECODED(decoded)            \
    do {                                   \
        if (!(decoded) || !in.Finished())  \
            return false;                  \
        if (object == nullptr)             \
            return true;                   \
    } while (false)

class ProxyOuts;

// The out arguments of a proxy call that end its argument list (note 1):
// a number or string, an array of `count` elements, an interface pointer
// of `iid`.
template <class T>
struct ValueOut
{
    T* place;
};
template <class T>
struct ArrayOut
{
    T** place;
    uint32_t count;
};
template <class I>
struct InterfaceOut
{
    I** place;
    const IID& iid;
};
// Deduction guides: clang does not deduce the arguments of an aggregate
// template from its members.
template <class T>
ValueOut(T*) -> ValueOut<T>;
template <class T>
ArrayOut(T**, uint32_t) -> ArrayOut<T>;
template <class I>
InterfaceOut(I**, const IID&) -> InterfaceOut<I>;

// The common proxy with the calls of note 1: `read` takes the out arguments
// of a successful reply through a ProxyOuts.
template <class Interface>
class ProxyBase : public ComRpc_Proxy<Interface>
{
public:
    ProxyBase(std::shared_ptr<ComRpc_Port> port, uint32_t target, REFIID iid)
        : ComRpc_Proxy<Interface>(std::move(port), target, iid)
    {
    }

protected:
    template <class Read>
    HRESULT Call(uint16_t method, ComRpc_Encoder& arguments, Read&& read);
    HRESULT Call(uint16_t method, ComRpc_Encoder& arguments)
    {
        return this->Invoke(method, arguments);
    }
    // A call whose argument list ends with `outs` (ValueOut, ArrayOut,
    // InterfaceOut): their flags go last, the places of pointers are
    // cleared, and a successful reply fills them in the same order.
    template <class... Outs>
    HRESULT CallOuts(uint16_t method, ComRpc_Encoder& arguments, const Outs&... outs);

private:
    template <class T>
    bool Fill(ProxyOuts& o, const ValueOut<T>& out);
    template <class T>
    bool Fill(ProxyOuts& o, const ArrayOut<T>& out);
    template <class I>
    bool Fill(ProxyOuts& o, const InterfaceOut<I>& out);
};

// The stub's reply, built aside so that a value the wire cannot carry
// turns the whole reply into RPC_E_SERVERFAULT (note 1).
class StubReply
{
public:
    explicit StubReply(HRESULT result) : iResult(result) { iOut.PutU32(static_cast<uint32_t>(result)); }
    bool Succeeded() const { return SUCCEEDED(iResult); }
    ComRpc_Encoder& Out() { return iOut; }
    // Notes a value that could not be written.
    void Fail() { iFailed = true; }
    bool Check(bool written)
    {
        if (!written)
            iFailed = true;
        return written;
    }
    template <class T>
    void Array(bool wanted, const T* array, uint32_t count)
    {
        if (wanted)
            Check(PutArray(iOut, array, count));
    }
    // The room of the arrays of `count` elements that follow (each with
    // whether it is wanted) in one growth: the error codes behind the
    // results of tens of thousands of items would otherwise grow the reply
    // once more and copy the megabytes before them.
    template <class... T>
    void ArraysRoom(uint32_t count, std::pair<bool, T*>... arrays)
    {
        iOut.Reserve((size_t{0} + ... + (arrays.first ? ArrayRoom(arrays.second, count) : 1)));
    }
    template <class T>
    void Value(bool wanted, const T& value)
    {
        if (wanted)
            Check(Put(iOut, value));
    }
    // Appends the reply to `reply`: the method's, or RPC_E_SERVERFAULT when
    // a value did not go onto the wire. True (the arguments decoded).
    bool Commit(ComRpc_Encoder& reply)
    {
        if (iFailed) {
            reply.PutU32(static_cast<uint32_t>(RPC_E_SERVERFAULT));
            return true;
        }
        if (reply.Size() == 0)
            reply = std::move(iOut);
        else
            reply.PutBytes(iOut.Bytes().data(), iOut.Size());
        return true;
    }

private:
    HRESULT iResult;
    ComRpc_Encoder iOut;
    bool iFailed = false;
};

// The proxy's reading of the out arguments: each Get that makes something
// notes how to free it, and Done frees all of it again unless the reply was
// read exactly.
class ProxyOuts
{
public:
    explicit ProxyOuts(ComRpc_Decoder& in) : iIn(in) {}
    ~ProxyOuts()
    {
        for (auto it = iUndo.rbegin(); it != iUndo.rend(); ++it)
            (*it)();
    }
    ComRpc_Decoder& In() { return iIn; }
    // An out array the caller asked for (`place` non-null).
    template <class T>
    bool Array(T** place, uint32_t count)
    {
        if (place == nullptr)
            return true;
        if (!GetArray(iIn, count, *place))
            return false;
        iUndo.push_back([place, count] {
            FreeArray(*place, count);
            *place = nullptr;
        });
        return true;
    }
    // An out value the caller asked for.
    template <class T>
    bool Value(T* place)
    {
        if (place == nullptr)
            return true;
        T value{};
        if (!Get(iIn, value))
            return false;
        *place = value;
        iUndo.push_back([place] { Clear(*place); });
        return true;
    }
    // An out interface pointer of `iid`.
    template <class I>
    bool Interface(ComRpc_Port& port, I** place, REFIID iid)
    {
        if (place == nullptr)
            return true;
        IUnknown* object = nullptr;
        if (!ComRpc_GetInterface(port, iIn, iid, object))
            return false;
        *place = static_cast<I*>(object);
        iUndo.push_back([place] {
            if (*place != nullptr)
                (*place)->Release();
            *place = nullptr;
        });
        return true;
    }
    bool Interface(ComRpc_Port& port, void** place, REFIID iid)
    {
        return Interface(port, reinterpret_cast<IUnknown**>(place), iid);
    }
    // Frees a value this way when the reply goes wrong later.
    void OnFailure(std::function<void()> undo) { iUndo.push_back(std::move(undo)); }
    // True, keeping what was made, when the whole reply was read.
    bool Done()
    {
        if (!iIn.Finished())
            return false;
        iUndo.clear();
        return true;
    }

private:
    ComRpc_Decoder& iIn;
    std::vector<std::function<void()>> iUndo;
};

template <class Interface>
template <class Read>
HRESULT ProxyBase<Interface>::Call(uint16_t method, ComRpc_Encoder& arguments, Read&& read)
{
    return this->Invoke(method, arguments, [&](ComRpc_Decoder& in) {
        ProxyOuts outs(in);
        return read(outs) && outs.Done();
    });
}

// The proxy factory of a table entry.
template <class Proxy, const IID& kIid>
IUnknown* Make(std::shared_ptr<ComRpc_Port> port, uint32_t target)
{
    return new Proxy(std::move(port), target, kIid);
}

// Sets an out pointer to null before the call (COM has a failed method's
// out pointers null).
template <class T>
void Reset(T** place)
{
    if (place != nullptr)
        *place = nullptr;
}

// The same for the out arguments of CallOuts; a number keeps its place.
template <class T>
void ClearOut(const ValueOut<T>& out)
{
    if constexpr (std::is_pointer_v<T>)
        Reset(out.place);
}
template <class T>
void ClearOut(const ArrayOut<T>& out)
{
    Reset(out.place);
}
template <class I>
void ClearOut(const InterfaceOut<I>& out)
{
    Reset(out.place);
}

template <class Interface>
template <class... Outs>
HRESULT ProxyBase<Interface>::CallOuts(uint16_t method, ComRpc_Encoder& arguments,
                                       const Outs&... outs)
{
    (PutFlag(arguments, outs.place != nullptr), ...);
    (ClearOut(outs), ...);
    return Call(method, arguments, [&](ProxyOuts& o) { return (Fill(o, outs) && ...); });
}

template <class Interface>
template <class T>
bool ProxyBase<Interface>::Fill(ProxyOuts& o, const ValueOut<T>& out)
{
    return o.Value(out.place);
}

template <class Interface>
template <class T>
bool ProxyBase<Interface>::Fill(ProxyOuts& o, const ArrayOut<T>& out)
{
    return o.Array(out.place, out.count);
}

template <class Interface>
template <class I>
bool ProxyBase<Interface>::Fill(ProxyOuts& o, const InterfaceOut<I>& out)
{
    return o.Interface(this->Port(), out.place, out.iid);
}

} // namespace ComRpc_Marshal

// Each file's table entries, which ComRpc_OpcInterfaces collects.
std::span<const ComRpc_Interface> ComRpc_ServerInterfaces();
std::span<const ComRpc_Interface> ComRpc_GroupInterfaces();
std::span<const ComRpc_Interface> ComRpc_TransferInterfaces();
std::span<const ComRpc_Interface> ComRpc_EnumInterfaces();

// Notes
// 1. Argument lists. Numbers travel at their width; every pointer argument
//    carries a flag (u8 1 given, 0 null) so that the real method sees a
//    null where the caller passed one and answers as it does in-process:
//    an in pointer (an optional number, a FORMATETC, an array) is the flag
//    and the value, an out pointer is the flag in the call and, when the
//    caller gave it and the method succeeded, its value in the reply. An
//    array's value is its count, which must equal the method's count
//    argument, and the elements; the out array of a Next counts the
//    elements fetched, which the reply carries first. Strings, GUIDs and
//    interface pointers need no flag (null has its own form). A value that
//    the wire cannot carry (a VARIANT of another type) makes a proxy
//    answer DISP_E_BADVARTYPE without calling, and a stub reply
//    RPC_E_SERVERFAULT. A stub called without an object only decodes (the
//    fuzz target's way of reaching every decoder).

#endif
