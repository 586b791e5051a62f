// The enumerators the server hands out on the wire: IEnumString,
// IEnumUnknown and IEnumOPCItemAttributes. A Next's reply carries the
// number fetched first (the stub always counts, whether or not the caller
// asked), then the elements; a Next asks for at most kMaxFetch elements
// (note 1 of ComRpc_Marshal_internal.h).
#include "ComRpc_Marshal_internal.h"

#include <algorithm>

using namespace ComRpc_Marshal;

namespace {

// Skip (4), Reset (5) and Clone (6), the same in every enumerator.
template <class Enum>
bool StubCommon(ComRpc_Port& port, Enum* self, uint16_t method, ComRpc_Decoder& in,
                ComRpc_Encoder& reply, const IID& iid, bool decodeOnly)
{
    // Each case reads its arguments to the end and checks Finished before it touches self, so a
    // call with missing or surplus bytes is refused without changing the enumerator.
    switch (method) {
    case 4: { // Skip
        ULONG count = 0;
        if (!in.GetU32(count) || !in.Finished())
            return false;
        // With decodeOnly the arguments are judged but nothing runs; self is then null, so
        // decodeOnly has to stand first in the expression.
        return decodeOnly || StubReply(self->Skip(count)).Commit(reply);
    }
    case 5: // Reset
        if (!in.Finished())
            return false;
        return decodeOnly || StubReply(self->Reset()).Commit(reply);
    case 6: { // Clone
        // The flag stands for the caller's pointer, whose address means nothing in this process.
        // When it is false the object gets a null place, as the caller gave, and answers for that
        // itself.
        bool wantCopy = false;
        if (!GetFlag(in, wantCopy) || !in.Finished())
            return false;
        if (decodeOnly)
            return true;
        Held copy;
        StubReply r(self->Clone(wantCopy ? copy.Out<Enum>() : nullptr));
        if (r.Succeeded() && wantCopy)
            ComRpc_PutInterface(port, r.Out(), copy.p, iid);
        return r.Commit(reply);
    }
    }
    // Next (3) does not get here, since the stubs below take it out first; a number other than 4
    // to 6 counts as refused arguments.
    return false;
}

// The arguments of every Next: the count asked for (at most kMaxFetch)
// and whether the caller gave the element and fetched places.
bool GetNext(ComRpc_Decoder& in, ULONG& count, bool& wantElements, bool& wantFetched)
{
    if (!in.GetU32(count) || !GetFlag(in, wantElements) || !GetFlag(in, wantFetched) ||
        !in.Finished())
        return false;
    // A larger count is cut down, not refused: the client learns from the number fetched that it
    // got fewer. The cut also bounds the vectors that the stubs size by this count.
    count = std::min<ULONG>(count, kMaxFetch);
    return true;
}

// Writes what GetNext reads, in the same order: count, elements flag, fetched flag. The count goes
// out as the caller gave it; the cut to kMaxFetch happens on the stub's side.
void PutNext(ComRpc_Encoder& c, ULONG count, bool elements, bool fetched)
{
    c.PutU32(count);
    PutFlag(c, elements);
    PutFlag(c, fetched);
}

// The number fetched, which may not exceed the count asked for.
bool GetFetched(ProxyOuts& o, ULONG asked, ULONG* fetched, ULONG& got)
{
    // The caller's array has room for `asked` elements, so a larger number would make the proxy
    // write past its end: with 10 asked, a reply that says 12 is refused, and one that says 3 is
    // fine.
    if (!o.In().GetU32(got) || got > asked) {
        o.In().Refuse();
        return false;
    }
    // The caller may leave out the fetched place; `got` still goes back, because the proxies need
    // it to read the elements that follow.
    if (fetched != nullptr)
        *fetched = got;
    return true;
}

// A proxy's Skip, Reset and Clone.
template <class Enum, const IID& kIid>
class EnumProxy : public ProxyBase<Enum>
{
public:
    using ProxyBase<Enum>::ProxyBase;

    // The numbers 4, 5 and 6 in this class are the cases of StubCommon; a change on one side needs
    // the same on the other.
    HRESULT Skip(ULONG count) override
    {
        ComRpc_Encoder c;
        c.PutU32(count);
        return this->Call(4, c);
    }
    HRESULT Reset() override
    {
        ComRpc_Encoder c;
        return this->Call(5, c);
    }
    HRESULT Clone(Enum** copy) override
    {
        ComRpc_Encoder c;
        // StubCommon reads a flag that is not put here: CallOuts adds it for the InterfaceOut.
        // kIid makes the copy arrive as the same kind of enumerator.
        return this->CallOuts(6, c, InterfaceOut{copy, kIid});
    }
};

// IEnumString ----------------------------------------------------------

bool StubEnumString(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                    ComRpc_Encoder& reply)
{
    // A null object asks for the decoding alone, which StubCommon is told through decodeOnly; self
    // must not be used before the arguments have passed COMRPC_DECODED.
    auto* self = static_cast<IEnumString*>(object);
    if (method != 3)
        return StubCommon(port, self, method, in, reply, IID_IEnumString, object == nullptr);
    ULONG count = 0;
    bool wantElements = false, wantFetched = false;
    COMRPC_DECODED(GetNext(in, count, wantElements, wantFetched));
    // Null from the start, so that the clean-up below can walk the whole vector even when Next
    // fails or fills just some of the places.
    std::vector<LPOLESTR> elements(wantElements ? count : 0, nullptr);
    ULONG fetched = 0;
    StubReply r(self->Next(count, wantElements ? elements.data() : nullptr, &fetched));
    // An object that reports more than it was asked for must not make the reply read past the end
    // of the vector.
    fetched = std::min(fetched, count);
    if (r.Succeeded()) {
        r.Out().PutU32(fetched);
        r.Array(wantElements, elements.data(), fetched);
    }
    // The strings Next handed out belong to the stub as its caller. They are freed after r.Array
    // has read them, and on failure too; CoTaskMemFree ignores null.
    for (LPOLESTR text : elements)
        CoTaskMemFree(text);
    return r.Commit(reply);
}

// The caller of this Next brings its own array of string pointers, whereas the reply is decoded
// into a newly allocated one, so the proxy moves the pointers over.
class EnumStringProxy : public EnumProxy<IEnumString, IID_IEnumString>
{
public:
    using EnumProxy::EnumProxy;

    HRESULT Next(ULONG count, LPOLESTR* elements, ULONG* fetched) override
    {
        ComRpc_Encoder c;
        PutNext(c, count, elements != nullptr, fetched != nullptr);
        // Cleared ahead of the call, so that a call that fails before a number arrives leaves 0
        // and not a stale value.
        if (fetched != nullptr)
            *fetched = 0;
        return Call(3, c, [&](ProxyOuts& o) {
            ULONG got = 0;
            LPOLESTR* texts = nullptr;
            if (!GetFetched(o, count, fetched, got) || !o.Array(elements ? &texts : nullptr, got))
                return false;
            if (elements == nullptr)
                return true;
            // The caller's array stays untouched until the reply has passed Done; a reply refused
            // before that hands over no strings.
            if (!o.Done())
                return false;
            // The strings go to the caller's places, the array goes.
            std::copy(texts, texts + got, elements);
            // Just the block of pointers is freed. The strings themselves now belong to the caller
            // and must not be freed here.
            CoTaskMemFree(texts);
            return true;
        });
    }
};

// IEnumUnknown ---------------------------------------------------------

bool StubEnumUnknown(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                     ComRpc_Encoder& reply)
{
    auto* self = static_cast<IEnumUnknown*>(object);
    if (method != 3)
        return StubCommon(port, self, method, in, reply, IID_IEnumUnknown, object == nullptr);
    ULONG count = 0;
    bool wantElements = false, wantFetched = false;
    COMRPC_DECODED(GetNext(in, count, wantElements, wantFetched));
    // Null marks a place Next did not fill, which the release loop below skips.
    std::vector<IUnknown*> elements(wantElements ? count : 0, nullptr);
    ULONG fetched = 0;
    StubReply r(self->Next(count, wantElements ? elements.data() : nullptr, &fetched));
    fetched = std::min(fetched, count);
    if (r.Succeeded()) {
        r.Out().PutU32(fetched);
        if (wantElements)
            for (ULONG i = 0; i < fetched; ++i)
                ComRpc_PutInterface(port, r.Out(), elements[i], IID_IUnknown);
    }
    // Gives back the references Next handed out, also when it failed. It comes after
    // ComRpc_PutInterface, as an export holds a reference of its own.
    for (IUnknown* element : elements)
        if (element != nullptr)
            element->Release();
    return r.Commit(reply);
}

class EnumUnknownProxy : public EnumProxy<IEnumUnknown, IID_IEnumUnknown>
{
public:
    using EnumProxy::EnumProxy;

    HRESULT Next(ULONG count, IUnknown** elements, ULONG* fetched) override
    {
        ComRpc_Encoder c;
        PutNext(c, count, elements != nullptr, fetched != nullptr);
        if (fetched != nullptr)
            *fetched = 0;
        return Call(3, c, [&](ProxyOuts& o) {
            ULONG got = 0;
            if (!GetFetched(o, count, fetched, got))
                return false;
            if (elements == nullptr)
                return true;
            for (ULONG i = 0; i < got; ++i) {
                // The place is cleared before it is decoded, so that a refused interface does not
                // leave the caller's old pointer value in it. Places behind the failing one are
                // not touched.
                elements[i] = nullptr;
                if (!o.Interface(Port(), &elements[i], IID_IUnknown))
                    return false;
            }
            return true;
        });
    }
};

// IEnumOPCItemAttributes -----------------------------------------------

bool StubEnumItems(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                   ComRpc_Encoder& reply)
{
    auto* self = static_cast<IEnumOPCItemAttributes*>(object);
    if (method != 3)
        return StubCommon(port, self, method, in, reply, IID_IEnumOPCItemAttributes,
                          object == nullptr);
    ULONG count = 0;
    bool wantElements = false, wantFetched = false;
    COMRPC_DECODED(GetNext(in, count, wantElements, wantFetched));
    // Unlike the other two enumerators, this one allocates the array itself and returns a pointer
    // to it, so there is no vector to size by count.
    OutArray<OPCITEMATTRIBUTES> records;
    ULONG fetched = 0;
    StubReply r(self->Next(count, wantElements ? &records.p : nullptr, &fetched));
    // The length is known only after Next. It is cut to count first, and records and reply then go
    // by the same number.
    records.n = fetched = std::min(fetched, count);
    if (r.Succeeded()) {
        r.Out().PutU32(fetched);
        r.Array(wantElements, records.p, fetched);
    }
    return r.Commit(reply);
}

class EnumItemsProxy : public EnumProxy<IEnumOPCItemAttributes, IID_IEnumOPCItemAttributes>
{
public:
    using EnumProxy::EnumProxy;

    HRESULT Next(ULONG count, OPCITEMATTRIBUTES** records, ULONG* fetched) override
    {
        ComRpc_Encoder c;
        PutNext(c, count, records != nullptr, fetched != nullptr);
        if (fetched != nullptr)
            *fetched = 0;
        // The name is qualified because a plain Reset would find the enumerator's own method of
        // that name, which takes no argument.
        ComRpc_Marshal::Reset(records);
        return Call(3, c, [&](ProxyOuts& o) {
            ULONG got = 0;
            return GetFetched(o, count, fetched, got) && o.Array(records, got);
        });
    }
};

// The number in each row is one past the interface's last method index: 0 to 2 are IUnknown's, 3
// to 6 the enumerator's, which makes 7. A row ties an IID to its stub and to the maker of its
// proxy, and these two must agree on method numbers and argument order.
const ComRpc_Interface kInterfaces[] = {
    {&IID_IEnumString, "IEnumString", 7, &StubEnumString, &Make<EnumStringProxy, IID_IEnumString>},
    {&IID_IEnumUnknown, "IEnumUnknown", 7, &StubEnumUnknown,
     &Make<EnumUnknownProxy, IID_IEnumUnknown>},
    {&IID_IEnumOPCItemAttributes, "IEnumOPCItemAttributes", 7, &StubEnumItems,
     &Make<EnumItemsProxy, IID_IEnumOPCItemAttributes>},
};

} // namespace

std::span<const ComRpc_Interface> ComRpc_EnumInterfaces()
{
    // The table has static storage, so the span stays valid after the return.
    return kInterfaces;
}
