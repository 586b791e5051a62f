// The structures on the wire against their golden bytes, the bodies every
// stub refuses without calling its object, and what a proxy makes of
// replies it cannot read or of a connection that is gone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ComRpc_LoopbackPort.h"
#include "ComRpc_Types.h"
#include "Com_Object.h"

namespace {

using Bytes = ComRpc_Bytes;

// Little-endian pieces of a golden body.
void U16(Bytes& b, uint16_t v)
{
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void U32(Bytes& b, uint32_t v)
{
    U16(b, v & 0xFFFF);
    U16(b, v >> 16);
}
void Text(Bytes& b, const char* text)
{
    U32(b, static_cast<uint32_t>(std::strlen(text)));
    for (const char* c = text; *c != 0; ++c)
        U16(b, static_cast<uint8_t>(*c));
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ComRpcTypes, aFormatTravelsByItsNameAndTheReceiverNumbersIt)
{
    const UINT number = RegisterClipboardFormat("OPCSTMFORMATDATA");
    ComRpc_Encoder out;
    ComRpc_PutFormat(out, FORMATETC{static_cast<CLIPFORMAT>(number), nullptr, DVASPECT_CONTENT,
                                    -1, TYMED_HGLOBAL});
    Bytes golden;
    Text(golden, "OPCSTMFORMATDATA");
    U16(golden, static_cast<uint16_t>(number)); // the sender's number
    U32(golden, 1);                              // DVASPECT_CONTENT
    U32(golden, 0xFFFFFFFF);                     // index -1
    U32(golden, 1);                              // TYMED_HGLOBAL
    EXPECT_EQ(out.Bytes(), golden);

    // Another process numbered the name 0xC123: this one finds its own.
    Bytes other;
    Text(other, "ComRpcTestFormat");
    U16(other, 0xC123);
    U32(other, 1);
    U32(other, 0xFFFFFFFF);
    U32(other, 1);
    ComRpc_Decoder in(other.data(), other.size());
    FORMATETC format{};
    ASSERT_TRUE(ComRpc_GetFormat(in, format));
    EXPECT_TRUE(in.Finished());
    EXPECT_EQ(format.cfFormat, RegisterClipboardFormat("ComRpcTestFormat"));
    EXPECT_NE(format.cfFormat, 0xC123);
    EXPECT_EQ(format.lindex, -1);
    EXPECT_EQ(format.ptd, nullptr);

    // A format without name keeps its number.
    Bytes plain{0xFF, 0xFF, 0xFF, 0xFF};
    U16(plain, 1);
    U32(plain, 1);
    U32(plain, 0);
    U32(plain, 0);
    ComRpc_Decoder plainIn(plain.data(), plain.size());
    ASSERT_TRUE(ComRpc_GetFormat(plainIn, format));
    EXPECT_EQ(format.cfFormat, 1);
}

TEST(ComRpcTypes, opcStructuresFieldByField)
{
    OPCITEMSTATE state{7, {0x11223344, 0x55667788}, 0xC0, 0, {}};
    VariantInit(&state.vDataValue);
    state.vDataValue.vt = VT_I2;
    state.vDataValue.iVal = 5;
    ComRpc_Encoder stateOut;
    ASSERT_TRUE(ComRpc_PutItemState(stateOut, state));
    const Bytes golden = {7,    0,    0,    0,                          // client handle
                          0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, // time
                          0xC0, 0,    0,    0,                          // quality, reserved
                          2,    0,    5,    0};                         // VT_I2 5
    EXPECT_EQ(stateOut.Bytes(), golden);
    EXPECT_EQ(ComRpc_ItemStateSize(state), golden.size());

    // It comes back as it went, in the receiver's memory.
    ComRpc_Decoder in(golden.data(), golden.size());
    OPCITEMSTATE readState{};
    ASSERT_TRUE(ComRpc_GetItemState(in, readState));
    EXPECT_TRUE(in.Finished());
    EXPECT_EQ(readState.ftTimeStamp.dwHighDateTime, 0x55667788u);
    EXPECT_EQ(readState.vDataValue.iVal, 5);
    ComRpc_ClearItemState(readState);

    // Cut anywhere, in its fixed fields or in its value, a state does not
    // decode and leaves nothing behind.
    for (size_t size = 0; size < golden.size(); ++size) {
        ComRpc_Decoder cut(golden.data(), size);
        OPCITEMSTATE partial{};
        EXPECT_FALSE(ComRpc_GetItemState(cut, partial)) << size;
        EXPECT_TRUE(cut.Failed()) << size;
        EXPECT_EQ(partial.hClient, 0u) << size;
        EXPECT_EQ(partial.ftTimeStamp.dwLowDateTime, 0u) << size;
        EXPECT_EQ(partial.wQuality, 0) << size;
        EXPECT_EQ(partial.vDataValue.vt, VT_EMPTY) << size;
    }

    // A state whose value the wire does not carry is not written at all.
    state.vDataValue.vt = VT_UNKNOWN;
    ComRpc_Encoder refused;
    EXPECT_FALSE(ComRpc_PutItemState(refused, state));
    EXPECT_TRUE(refused.Bytes().empty());
}

// Two definitions: a null access path, an item id, a blob; an access path,
// an empty id beyond Latin-1 in the next, no blob.
std::u16string gPath = u"p";
std::u16string gIdA = u"A";
std::u16string gIdB = u"\u4e2d";
BYTE gBlob[] = {1, 2};
const OPCITEMDEF kDefs[] = {{nullptr, gIdA.data(), TRUE, 9, 2, gBlob, VT_R8, 0},
                            {gPath.data(), gIdB.data(), FALSE, 10, 0, nullptr, VT_EMPTY, 3}};

Bytes DefsGolden()
{
    Bytes b;
    U32(b, 2); // count
    U32(b, 6); // text units: "A" 0, "p" 0, U+4E2D 0
    U32(b, 2); // blob bytes
    U32(b, 0xFFFFFFFF), U32(b, 1), U32(b, 1), U32(b, 9), U32(b, 2), U16(b, VT_R8), U16(b, 0);
    U32(b, 1), U32(b, 1), U32(b, 0), U32(b, 10), U32(b, 0), U16(b, VT_EMPTY), U16(b, 3);
    for (uint16_t unit : {0x41, 0, 0x70, 0, 0x4e2d, 0})
        U16(b, unit);
    b.push_back(1), b.push_back(2); // the blob of the first
    return b;
}

TEST(ComRpcTypes, itemDefinitionsTravelAsRecordsAndOneTextArea)
{
    ComRpc_Encoder out;
    ComRpc_PutItemDefs(out, kDefs, 2);
    const Bytes golden = DefsGolden();
    ASSERT_EQ(out.Bytes(), golden);

    ComRpc_Decoder in(golden.data(), golden.size());
    ComRpc_ItemDefs got;
    ASSERT_TRUE(got.Get(in, 2));
    EXPECT_TRUE(in.Finished());
    for (int i = 0; i < 2; ++i) {
        const OPCITEMDEF& def = got.Data()[i];
        const OPCITEMDEF& sent = kDefs[i];
        if (sent.szAccessPath == nullptr)
            EXPECT_EQ(def.szAccessPath, nullptr) << i;
        else
            EXPECT_EQ(std::u16string(def.szAccessPath), sent.szAccessPath) << i;
        EXPECT_EQ(std::u16string(def.szItemID), sent.szItemID) << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(def.szItemID) % 2, 0u) << i;
        EXPECT_EQ(def.bActive, sent.bActive) << i;
        EXPECT_EQ(def.hClient, sent.hClient) << i;
        EXPECT_EQ(def.dwBlobSize, sent.dwBlobSize) << i;
        EXPECT_EQ(def.vtRequestedDataType, sent.vtRequestedDataType) << i;
        EXPECT_EQ(def.wReserved, sent.wReserved) << i;
    }
    ASSERT_NE(got.Data()[0].pBlob, nullptr);
    EXPECT_EQ(got.Data()[0].pBlob[1], 2);
    EXPECT_EQ(got.Data()[1].pBlob, nullptr);

    // No definitions: a block of three counts, and a place to point at.
    ComRpc_Encoder none;
    ComRpc_PutItemDefs(none, kDefs, 0);
    EXPECT_EQ(none.Bytes(), Bytes(12, 0));
    ComRpc_Decoder noneIn(none.Bytes().data(), none.Bytes().size());
    ComRpc_ItemDefs empty;
    ASSERT_TRUE(empty.Get(noneIn, 0));
    EXPECT_NE(empty.Data(), nullptr);
}

// A block that is cut or does not agree with itself is refused, with
// nothing kept (the sanitizer's leak check sees what a refusal forgets).
TEST(ComRpcTypes, aBlockOfItemDefinitionsThatDoesNotAgreeWithItselfIsRefused)
{
    const Bytes golden = DefsGolden();
    auto with = [&](size_t at, uint32_t value) {
        Bytes b = golden;
        for (int k = 0; k < 4; ++k)
            b[at + k] = static_cast<uint8_t>(value >> (8 * k));
        return b;
    };
    const size_t records = 12, text = records + 2 * 24;
    struct Case
    {
        const char* why;
        Bytes body;
        uint32_t count;
    };
    std::vector<Case> cases = {
        {"a count other than the method's", golden, 3},
        {"more text units than the body holds", with(4, 1000), 2},
        {"more blob bytes than the body holds", with(8, 1000), 2},
        {"records beyond the body", with(0, 0x10000000), 0x10000000},
        {"a string running past the text area", with(records + 4, 6), 2},
        {"a string of the null count minus one", with(records + 4, 0xFFFFFFFE), 2},
        {"text units that the strings do not use up", with(records + 4, 0xFFFFFFFF), 2},
        {"blob bytes that the records do not use up", with(records + 16, 0), 2},
        {"a blob running past the blob area", with(records + 16, 3), 2},
    };
    Bytes unterminated = golden;
    unterminated[text + 2] = 'x'; // the zero after "A"
    cases.push_back({"a string without its terminating zero", unterminated, 2});
    for (size_t size = 0; size < golden.size(); ++size)
        cases.push_back({"cut", Bytes(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(size)), 2});
    for (const Case& c : cases) {
        ComRpc_Decoder in(c.body.data(), c.body.size());
        ComRpc_ItemDefs got;
        EXPECT_FALSE(got.Get(in, c.count) && in.Finished()) << c.why << " " << c.body.size();
    }
}

TEST(ComRpcTypes, itemResultsTravelAsRecordsAndOneBlobArea)
{
    BYTE blob[] = {5, 6, 7};
    const OPCITEMRESULT sent[] = {{11, VT_R8, 0, OPC_READABLE, 3, blob},
                                  {12, VT_I2, 1, OPC_READABLE | OPC_WRITEABLE, 0, nullptr}};
    ComRpc_Encoder out;
    ComRpc_PutItemResults(out, sent, 2);
    Bytes golden;
    U32(golden, 2); // count
    U32(golden, 3); // blob bytes
    U32(golden, 11), U16(golden, VT_R8), U16(golden, 0), U32(golden, OPC_READABLE), U32(golden, 3);
    U32(golden, 12), U16(golden, VT_I2), U16(golden, 1), U32(golden, 3), U32(golden, 0);
    golden.push_back(5), golden.push_back(6), golden.push_back(7);
    ASSERT_EQ(out.Bytes(), golden);
    EXPECT_EQ(ComRpc_ItemResultsSize(sent, 2), golden.size());

    ComRpc_Decoder in(golden.data(), golden.size());
    OPCITEMRESULT* got = nullptr;
    ASSERT_TRUE(ComRpc_GetItemResults(in, 2, got));
    EXPECT_TRUE(in.Finished());
    EXPECT_EQ(got[0].hServer, 11u);
    EXPECT_EQ(got[0].vtCanonicalDataType, VT_R8);
    EXPECT_EQ(got[0].dwBlobSize, 3u);
    ASSERT_NE(got[0].pBlob, nullptr);
    EXPECT_EQ(got[0].pBlob[2], 7);
    EXPECT_EQ(got[1].wReserved, 1);
    EXPECT_EQ(got[1].dwAccessRights, static_cast<DWORD>(OPC_READABLE | OPC_WRITEABLE));
    EXPECT_EQ(got[1].pBlob, nullptr);
    for (OPCITEMRESULT* r = got; r != got + 2; ++r)
        ComRpc_ClearItemResult(*r);
    CoTaskMemFree(got);

    // Cut anywhere, or with a blob area other than the records give,
    // nothing is handed out (and nothing left behind).
    Bytes fewer = golden, more = golden;
    fewer[4] = 2;
    more[4] = 4;
    more.push_back(8);
    std::vector<Bytes> refused = {fewer, more};
    for (size_t size = 0; size < golden.size(); ++size)
        refused.emplace_back(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(size));
    for (const Bytes& body : refused) {
        ComRpc_Decoder cut(body.data(), body.size());
        OPCITEMRESULT* none = nullptr;
        EXPECT_FALSE(ComRpc_GetItemResults(cut, 2, none) && cut.Finished()) << body.size();
        EXPECT_EQ(none, nullptr) << body.size();
    }
}

TEST(ComRpcTypes, aGlobalMediumArrivesInANewBlock)
{
    STGMEDIUM medium{TYMED_HGLOBAL, WB_GlobalAlloc(WB_GMEM_MOVEABLE, 3), nullptr};
    std::memcpy(WB_GlobalLock(medium.hGlobal), "abc", 3);
    WB_GlobalUnlock(medium.hGlobal);
    ComRpc_Encoder out;
    ASSERT_TRUE(ComRpc_PutMedium(out, medium));
    EXPECT_EQ(out.Bytes(), (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    ComRpc_Decoder in(out.Bytes().data(), out.Bytes().size());
    STGMEDIUM read{};
    ASSERT_TRUE(ComRpc_GetMedium(in, read));
    EXPECT_NE(read.hGlobal, medium.hGlobal);
    EXPECT_EQ(WB_GlobalSize(read.hGlobal), 3u);
    EXPECT_EQ(std::memcmp(WB_GlobalLock(read.hGlobal), "abc", 3), 0);
    WB_GlobalUnlock(read.hGlobal);
    ReleaseStgMedium(&read);
    ReleaseStgMedium(&medium);

    // Other media do not travel; a byte count beyond the body is refused.
    EXPECT_FALSE(ComRpc_PutMedium(out, STGMEDIUM{4, nullptr, nullptr}));
    for (const Bytes& bad : {Bytes{4, 0, 0, 0}, Bytes{1, 0, 0, 0, 9, 0, 0, 0, 'a'}}) {
        ComRpc_Decoder badIn(bad.data(), bad.size());
        EXPECT_FALSE(ComRpc_GetMedium(badIn, read));
        EXPECT_EQ(read.hGlobal, nullptr);
    }
}

// A shutdown sink that counts its calls.
class CountingShutdown : public Com_ObjectRoot, public IOPCShutdown
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(CountingShutdown, IOPCShutdown)};
        return kTable;
    }
    HRESULT ShutdownRequest(LPCOLESTR) override
    {
        ++calls;
        return S_OK;
    }
    int calls = 0;
};

struct Refused
{
    const char* why;
    const IID* iid;
    uint16_t method;
    Bytes body;
};

std::vector<Refused> RefusedBodies()
{
    Bytes flag1{1}, flag0{0};
    Bytes count2, count1, handle, unknownVariant, longString, hugeCount, adviseAsUnknown;
    U32(count2, 2);
    U32(count1, 1);
    U32(handle, 77);
    U16(unknownVariant, VT_UNKNOWN);
    U32(longString, 1000);
    U16(longString, 'a');
    U32(hugeCount, 0x10000000);
    Bytes iidUnknown(16, 0);
    std::memcpy(iidUnknown.data(), &IID_IUnknown, 16);
    Bytes noFormat{0};
    Bytes target;
    U32(target, 5);
    return {
        {"count disagrees with the count argument", &IID_IOPCItemMgt, 5,
         count2 + flag1 + count1 + handle + flag0},
        {"array flag neither 0 nor 1", &IID_IOPCItemMgt, 5, count1 + Bytes{2} + count1 + handle + flag0},
        {"a VARIANT type the wire does not carry", &IID_IOPCSyncIO, 4,
         count1 + flag1 + count1 + handle + flag1 + count1 + unknownVariant + flag0},
        {"a string longer than the body", &IID_IOPCCommon, 7, longString},
        {"an out flag of 2", &IID_IOPCServer, 6, Bytes{2}},
        {"short", &IID_IOPCDataCallback, 6, Bytes{1, 0, 0, 0}},
        {"a count far beyond the body", &IID_IOPCItemMgt, 3, hugeCount + flag1 + hugeCount},
        {"an interface of another id", &IID_IDataObject, 9,
         noFormat + Bytes{0, 0, 0, 0} + target + iidUnknown + flag1},
        {"trailing bytes after no arguments", &IID_IEnumString, 5, Bytes{0}},
        {"a method the interface does not have", &IID_IOPCShutdown, 4, Bytes{}},
    };
}

TEST(ComRpcStubs, refuseBodiesThatDoNotDecodeExactlyWithoutCallingTheObject)
{
    auto port = std::make_shared<ComRpc_LoopbackPort>();
    for (const Refused& row : RefusedBodies()) {
        const ComRpc_Interface* entry = ComRpc_FindInterface(*row.iid);
        ASSERT_NE(entry, nullptr) << row.why;
        ComRpc_Decoder in(row.body.data(), row.body.size());
        ComRpc_Encoder reply;
        EXPECT_FALSE(entry->stub(*port, nullptr, row.method, in, reply)) << row.why;
        EXPECT_TRUE(reply.Bytes().empty()) << row.why;
    }

    // With a real object: refused, not called; the good body calls it.
    Com_Ptr<Com_Object<CountingShutdown>> sink(new Com_Object<CountingShutdown>);
    const ComRpc_Interface* entry = ComRpc_FindInterface(IID_IOPCShutdown);
    Bytes good, longString;
    Text(good, "bye");
    U32(longString, 1000);
    U16(longString, 'a');
    for (const Bytes& body : {longString, good + Bytes{0}, good}) {
        ComRpc_Decoder in(body.data(), body.size());
        ComRpc_Encoder reply;
        entry->stub(*port, static_cast<IOPCShutdown*>(sink.Get()), 3, in, reply);
    }
    EXPECT_EQ(sink->calls, 1);
}

// A port whose every call answers with the next scripted reply.
class ScriptedPort : public ComRpc_Port
{
public:
    uint32_t Export(IUnknown*, REFIID) override { return 9; }
    HRESULT Import(uint32_t target, REFIID iid, void** object) override
    {
        *object = target == 0 ? nullptr : ComRpc_FindInterface(iid)->makeProxy(shared_from_this(), target);
        return S_OK;
    }
    HRESULT Call(uint32_t, uint16_t, ComRpc_Bytes, ComRpc_Bytes& reply) override
    {
        if (gone)
            return RPC_E_DISCONNECTED;
        reply = next;
        return S_OK;
    }
    void SendRelease(uint32_t) override {}
    Bytes next;
    bool gone = false;
};

template <class I>
Com_Ptr<I> ProxyOn(const std::shared_ptr<ScriptedPort>& port, REFIID iid)
{
    Com_Ptr<I> proxy;
    *proxy.Out() = static_cast<I*>(ComRpc_FindInterface(iid)->makeProxy(port, 3));
    return proxy;
}

TEST(ComRpcProxies, aReplyThatDoesNotDecodeExactlyLeavesNothingBehind)
{
    auto port = std::make_shared<ScriptedPort>();
    auto items = ProxyOn<IOPCItemMgt>(port, IID_IOPCItemMgt);
    OPCHANDLE handles[] = {1, 2};
    // S_OK, the errors array of 2, one byte too many.
    Bytes errors = Bytes{0, 0, 0, 0} + Bytes{1} + Bytes{2, 0, 0, 0} + Bytes(8, 0);
    HRESULT* out = nullptr;
    port->next = errors + Bytes{0};
    EXPECT_EQ(items->RemoveItems(2, handles, &out), RPC_E_CLIENT_CANTUNMARSHAL_DATA);
    EXPECT_EQ(out, nullptr);
    // An array of another count than asked for.
    port->next = Bytes{0, 0, 0, 0} + Bytes{1} + Bytes{1, 0, 0, 0} + Bytes(4, 0);
    EXPECT_EQ(items->RemoveItems(2, handles, &out), RPC_E_CLIENT_CANTUNMARSHAL_DATA);
    EXPECT_EQ(out, nullptr);
    port->next = errors;
    EXPECT_EQ(items->RemoveItems(2, handles, &out), S_OK);
    ASSERT_NE(out, nullptr);
    CoTaskMemFree(out);

    // A failure carries nothing; a reply shorter than its result is refused.
    port->next = Bytes{0x05, 0x40, 0x00, 0x80, 0};
    EXPECT_EQ(items->RemoveItems(2, handles, &out), RPC_E_CLIENT_CANTUNMARSHAL_DATA);
    port->next = Bytes{0x05, 0x40};
    EXPECT_EQ(items->RemoveItems(2, handles, &out), RPC_E_CLIENT_CANTUNMARSHAL_DATA);

    // A status cut short: no half-made status is handed out.
    auto server = ProxyOn<IOPCServer>(port, IID_IOPCServer);
    OPCSERVERSTATUS* status = nullptr;
    port->next = Bytes{0, 0, 0, 0, 1} + Bytes(30, 0);
    EXPECT_EQ(server->GetStatus(&status), RPC_E_CLIENT_CANTUNMARSHAL_DATA);
    EXPECT_EQ(status, nullptr);

    // A Next that fetched more than it was asked for.
    auto strings = ProxyOn<IEnumString>(port, IID_IEnumString);
    LPOLESTR texts[1] = {};
    ULONG fetched = 0;
    port->next = Bytes{0, 0, 0, 0} + Bytes{2, 0, 0, 0};
    EXPECT_EQ(strings->Next(1, texts, &fetched), RPC_E_CLIENT_CANTUNMARSHAL_DATA);

    // The connection gone: every call says so, out pointers null.
    port->gone = true;
    out = reinterpret_cast<HRESULT*>(handles);
    EXPECT_EQ(items->RemoveItems(2, handles, &out), RPC_E_DISCONNECTED);
    EXPECT_EQ(out, nullptr);
}

TEST(ComRpcProxies, aValueTheWireDoesNotCarryIsNotSent)
{
    auto port = std::make_shared<ScriptedPort>();
    port->gone = true; // a call that went out would answer RPC_E_DISCONNECTED
    auto sync = ProxyOn<IOPCSyncIO>(port, IID_IOPCSyncIO);
    OPCHANDLE handle = 1;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    HRESULT* errors = nullptr;
    EXPECT_EQ(sync->Write(1, &handle, &value, &errors), DISP_E_BADVARTYPE);

    // A format with a target device: sent without it, it would ask for
    // another format than the caller's.
    auto data = ProxyOn<IDataObject>(port, IID_IDataObject);
    uint8_t deviceBytes[16] = {16};
    auto* device = reinterpret_cast<DVTARGETDEVICE*>(deviceBytes);
    FORMATETC format{CLIPFORMAT(1), device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    FORMATETC canonical{CLIPFORMAT(1), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{TYMED_NULL, nullptr, nullptr};
    DWORD connection = 7;
    EXPECT_EQ(data->GetData(&format, &medium), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(data->GetDataHere(&format, &medium), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(data->QueryGetData(&format), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(data->GetCanonicalFormatEtc(&format, &canonical), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(canonical.cfFormat, 0);
    EXPECT_EQ(data->SetData(&format, &medium, FALSE), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(data->DAdvise(&format, 0, nullptr, &connection), DV_E_DVTARGETDEVICE);
    EXPECT_EQ(connection, 0u);
    // Without one it goes out.
    format.ptd = nullptr;
    EXPECT_EQ(data->QueryGetData(&format), RPC_E_DISCONNECTED);
}

} // namespace
