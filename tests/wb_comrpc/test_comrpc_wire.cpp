// The transport's bytes: the frame head and the argument encoders and
// decoders, against golden bytes and against what must be refused.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ComRpc_Wire.h"

namespace {

using Bytes = ComRpc_Bytes;

// A VARIANT that frees what it holds.
struct Var {
    VARIANT v;
    // VariantInit sets VT_EMPTY, so clearing a Var that nothing was ever put into frees nothing.
    Var() { VariantInit(&v); }
    // VariantClear goes by the vt tag: it frees a BSTR, or an array together with the strings and
    // variants in it. The tag must therefore fit the payload when a Var goes out of scope.
    ~Var() { VariantClear(&v); }
};

// A VT_ARRAY variant of `vt` elements with lower bound `lower`.
SAFEARRAY* Vector(VARTYPE vt, LONG lower, ULONG count)
{
    // The caller owns the array until it is stored in the parray of a Var, whose VariantClear then
    // destroys it.
    SAFEARRAY* array = SafeArrayCreateVector(vt, lower, count);
    EXPECT_NE(array, nullptr);
    return array;
}

TEST(ComRpcWire, HeadIsSixteenHostOrderBytes)
{
    ComRpc_Encoder encoder;
    // The length goes in as 0, yet the finished frame starts with 4, the size of the one number
    // behind the head. FinishFrame therefore comes after the whole body has been put.
    encoder.PutHead({0, static_cast<uint16_t>(ComRpc_Kind::Call), 3, 0x01020304, 0x0A0B0C0D});
    encoder.PutU32(0xDEADBEEF);
    encoder.FinishFrame();
    // Length in bytes 0 to 3, kind in 4 and 5, method in 6 and 7, call id in 8 to 11, target in 12
    // to 15, then the body. Each number has its low byte first, so 0x01020304 stands as 04 03 02
    // 01, which is host order on a little-endian machine.
    const Bytes expected = {0x04, 0, 0, 0, 0x01, 0, 0x03, 0, 0x04, 0x03, 0x02, 0x01,
                            0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(encoder.Bytes(), expected);

    Sys_ReadCursor cursor(expected.data(), expected.size());
    ComRpc_Head head;
    ASSERT_EQ(ComRpc_ReadHead(cursor, head), ComRpc_HeadStatus::Ok);
    EXPECT_EQ(head.bodyLength, 4u);
    EXPECT_EQ(head.kind, 1);
    EXPECT_EQ(head.method, 3);
    EXPECT_EQ(head.callId, 0x01020304u);
    EXPECT_EQ(head.target, 0x0A0B0C0Du);
    // Reading the head takes 16 of the 20 bytes and leaves the cursor on the first byte of the
    // body.
    EXPECT_EQ(cursor.Remaining(), 4u);
}

TEST(ComRpcWire, HeadsThatAreRefused)
{
    struct Case {
        const char* name;
        Bytes bytes;
        ComRpc_HeadStatus status;
    };
    // The length {0, 0, 0, 1} is 0x01000000, exactly 16 MiB and still accepted, although no body
    // follows: the head is judged by its own fields. Kinds 1 to 3 are known. The kind is compared
    // as a full 16-bit number, because 0x0101 would pass for a call if its low byte alone were
    // looked at. The 15 zero bytes also hold kind 0, but being too short is reported first.
    const Case cases[] = {
        {"15 bytes", Bytes(15, 0), ComRpc_HeadStatus::Short},
        {"body of 16 MiB", {0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ComRpc_HeadStatus::Ok},
        {"body of 16 MiB + 1", {1, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ComRpc_HeadStatus::BodyTooLong},
        {"kind 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ComRpc_HeadStatus::UnknownKind},
        {"kind 3 (release)", {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}, ComRpc_HeadStatus::Ok},
        {"kind 4", {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ComRpc_HeadStatus::UnknownKind},
        {"kind 0x0101", {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ComRpc_HeadStatus::UnknownKind},
    };
    for (const Case& c : cases) {
        Sys_ReadCursor cursor(c.bytes.data(), c.bytes.size());
        ComRpc_Head head;
        EXPECT_EQ(ComRpc_ReadHead(cursor, head), c.status) << c.name;
    }
}

TEST(ComRpcWire, NumbersStringsAndGuidGoldenBytes)
{
    // Nothing in the bytes tells one field from the next, so the decoder below has to take them in
    // exactly the order they are put here.
    ComRpc_Encoder encoder;
    encoder.PutU8(0x7F);
    encoder.PutI16(-2);
    encoder.PutI32(-1000);
    encoder.PutI64(0x0102030405060708);
    encoder.PutF32(1.5f);
    encoder.PutF64(-2.0);
    // A string is a 32-bit count of UTF-16 units and then the units, without a terminator. Null is
    // written as the count 0xFFFFFFFF and the empty string as the count 0, so the two stay
    // distinct.
    encoder.PutString(u"Ab");
    encoder.PutString(nullptr);
    encoder.PutString(u"");
    // {5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}
    const GUID guid = {0x5C3E91A4, 0x7D28, 0x4B6F, {0xA0, 0xE3, 0x2F, 0x84, 0xC6, 0xD1, 0x7B, 0x95}};
    // The first three GUID members are numbers and go low byte first; the last eight bytes keep
    // their order.
    encoder.PutGuid(guid);
    // As worked examples, -1000 is 0xFFFFFC18 and gives 18 FC FF FF, and 1.5f is 0x3FC00000 and
    // gives 00 00 C0 3F.
    const Bytes expected = {
        0x7F,                                           // u8
        0xFE, 0xFF,                                     // i16 -2
        0x18, 0xFC, 0xFF, 0xFF,                         // i32 -1000
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // i64
        0x00, 0x00, 0xC0, 0x3F,                         // 1.5f
        0, 0, 0, 0, 0, 0, 0x00, 0xC0,                   // -2.0
        2, 0, 0, 0, 'A', 0, 'b', 0,                     // "Ab"
        0xFF, 0xFF, 0xFF, 0xFF,                         // null
        0, 0, 0, 0,                                     // ""
        0xA4, 0x91, 0x3E, 0x5C, 0x28, 0x7D, 0x6F, 0x4B, // GUID
        0xA0, 0xE3, 0x2F, 0x84, 0xC6, 0xD1, 0x7B, 0x95,
    };
    ASSERT_EQ(encoder.Bytes(), expected);

    // The decoder is fed the golden bytes and not the encoder's output, so a mistake made alike on
    // both sides cannot cancel out.
    ComRpc_Decoder decoder(expected.data(), expected.size());
    uint8_t u8 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    LPOLESTR ab = nullptr;
    // Starts as a non-null pointer, so that the check for null below proves GetString wrote it.
    LPOLESTR null = reinterpret_cast<LPOLESTR>(1);
    LPOLESTR empty = nullptr;
    GUID back{};
    decoder.GetU8(u8);
    decoder.GetI16(i16);
    decoder.GetI32(i32);
    decoder.GetI64(i64);
    decoder.GetF32(f32);
    decoder.GetF64(f64);
    decoder.GetString(ab);
    decoder.GetString(null);
    decoder.GetString(empty);
    decoder.GetGuid(back);
    // The results of the single takes can be ignored above, because a failed take sticks and would
    // make Finished false here.
    EXPECT_TRUE(decoder.Finished());
    EXPECT_EQ(u8, 0x7F);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i32, -1000);
    EXPECT_EQ(i64, 0x0102030405060708);
    EXPECT_EQ(f32, 1.5f);
    EXPECT_EQ(f64, -2.0);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(std::u16string(ab), u"Ab");
    EXPECT_EQ(null, nullptr);
    // The empty string comes back as an allocated string holding just its terminator, not as null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(std::memcmp(&back, &guid, sizeof guid), 0);
    // The decoded strings belong to the caller and come from the COM task allocator. The null one
    // needs no free.
    CoTaskMemFree(ab);
    CoTaskMemFree(empty);
}

// Each VARIANT kind the wire carries, by its golden bytes, and back.
TEST(ComRpcWire, VariantGoldenBytesRoundTrip)
{
    struct Case {
        const char* name;
        // Fills a VARIANT that is still VT_EMPTY. What it allocates passes to the Var around it.
        void (*make)(VARIANT&);
        Bytes bytes;
    };
    // A value starts with its vt as 16 bits, low byte first, so VT_BOOL is {11, 0} and
    // VARIANT_TRUE, which is -1, follows as FF FF. A currency holds ten-thousandths: 10000 is
    // 0x2710, written 10 27 and six zero bytes.
    const Case cases[] = {
        {"empty", [](VARIANT& v) { v.vt = VT_EMPTY; }, {0, 0}},
        {"null", [](VARIANT& v) { v.vt = VT_NULL; }, {1, 0}},
        {"i1", [](VARIANT& v) { v.vt = VT_I1; v.cVal = -1; }, {16, 0, 0xFF}},
        {"bool", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }, {11, 0, 0xFF, 0xFF}},
        {"i4", [](VARIANT& v) { v.vt = VT_I4; v.lVal = 5; }, {3, 0, 5, 0, 0, 0}},
        {"r4", [](VARIANT& v) { v.vt = VT_R4; v.fltVal = 1.5f; }, {4, 0, 0, 0, 0xC0, 0x3F}},
        {"error", [](VARIANT& v) { v.vt = VT_ERROR; v.scode = static_cast<SCODE>(0xC0040007u); },
         {10, 0, 0x07, 0x00, 0x04, 0xC0}},
        {"r8", [](VARIANT& v) { v.vt = VT_R8; v.dblVal = -2.0; }, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"date", [](VARIANT& v) { v.vt = VT_DATE; v.date = 1.0; }, {7, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"cy", [](VARIANT& v) { v.vt = VT_CY; v.cyVal.int64 = 10000; }, {6, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0}},
        {"bstr", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"5"); }, {8, 0, 1, 0, 0, 0, '5', 0}},
        {"null bstr", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = nullptr; },
         {8, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"array of i2",
         [](VARIANT& v) {
             // After the vt, whose VT_ARRAY bit 0x2000 shows as 0x20 in the second byte, come a
             // 32-bit count, the 32-bit lower bound and the elements. Here that is 2, then -1 as
             // four FF bytes, then 1 and -1 as 16-bit numbers.
             v.vt = VT_ARRAY | VT_I2;
             v.parray = Vector(VT_I2, -1, 2);
             static_cast<SHORT*>(v.parray->pvData)[0] = 1;
             static_cast<SHORT*>(v.parray->pvData)[1] = -1;
         },
         {0x02, 0x20, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0xFF, 0xFF}},
        {"array of bstr",
         [](VARIANT& v) {
             // The element type is given once by the array's vt; each string still brings its own
             // count.
             v.vt = VT_ARRAY | VT_BSTR;
             v.parray = Vector(VT_BSTR, 0, 1);
             static_cast<BSTR*>(v.parray->pvData)[0] = SysAllocString(u"x");
         },
         {0x08, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0}},
        {"array of variant",
         [](VARIANT& v) {
             // Elements of a variant array each carry their own vt: {17, 0, 9} is the byte 9, and
             // {8, 0, 0, 0, 0, 0} is an empty BSTR with count 0.
             v.vt = VT_ARRAY | VT_VARIANT;
             v.parray = Vector(VT_VARIANT, 0, 2);
             VARIANT* e = static_cast<VARIANT*>(v.parray->pvData);
             e[0].vt = VT_UI1;
             e[0].bVal = 9;
             e[1].vt = VT_BSTR;
             e[1].bstrVal = SysAllocString(u"");
         },
         {0x0C, 0x20, 2, 0, 0, 0, 0, 0, 0, 0, 17, 0, 9, 8, 0, 0, 0, 0, 0}},
        {"empty array of r8",
         [](VARIANT& v) {
             // The lower bound 3 travels even though no element follows it, so an empty array
             // keeps its bounds.
             v.vt = VT_ARRAY | VT_R8;
             v.parray = Vector(VT_R8, 3, 0);
         },
         {0x05, 0x20, 0, 0, 0, 0, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Var in;
        c.make(in.v);
        ComRpc_Encoder encoder;
        ASSERT_TRUE(encoder.PutVariant(in.v)) << c.name;
        EXPECT_EQ(encoder.Bytes(), c.bytes) << c.name;
        // The measure of a value is its bytes; an array's only the least.
        EXPECT_EQ(ComRpc_Encoder::VariantSize(in.v), (in.v.vt & VT_ARRAY) ? 2 : c.bytes.size())
            << c.name;

        ComRpc_Decoder decoder(c.bytes.data(), c.bytes.size());
        Var out;
        ASSERT_TRUE(decoder.GetVariant(out.v)) << c.name;
        EXPECT_TRUE(decoder.Finished()) << c.name;
        // Encoding what was decoded gives the same bytes again.
        ComRpc_Encoder again;
        ASSERT_TRUE(again.PutVariant(out.v)) << c.name;
        EXPECT_EQ(again.Bytes(), c.bytes) << c.name;
        // Together with the equal bytes this stands in for comparing the payloads type by type.
        EXPECT_EQ(out.v.vt, in.v.vt) << c.name;
    }
}

TEST(ComRpcWire, VariantsTheWireDoesNotCarryAreNotWritten)
{
    Var byRef;
    LONG target = 1;
    byRef.v.vt = VT_BYREF | VT_I4;
    // VT_BYREF only points at the local; the VARIANT does not own it.
    byRef.v.plVal = &target;
    Var unknown;
    unknown.v.vt = VT_UNKNOWN;
    unknown.v.punkVal = nullptr;
    Var nested;
    nested.v.vt = VT_ARRAY | VT_VARIANT;
    nested.v.parray = Vector(VT_VARIANT, 0, 1);
    ComRpc_Encoder encoder;
    // One byte goes in first, so that the last check can tell cutting back to the former size from
    // emptying the encoder.
    encoder.PutU8(1);
    EXPECT_FALSE(encoder.PutVariant(byRef.v));
    EXPECT_FALSE(encoder.PutVariant(unknown.v));
    // The outer array is of a carried type and the refusal comes from its element, so whatever was
    // already written for the outer part has to go as well.
    static_cast<VARIANT*>(nested.v.parray->pvData)[0].vt = VT_ARRAY | VT_I4; // no array inside
    EXPECT_FALSE(encoder.PutVariant(nested.v));
    // The element has to be a plain empty value again before its Var is cleared, because
    // VariantClear would otherwise take it for an array and look for one to free.
    static_cast<VARIANT*>(nested.v.parray->pvData)[0].vt = VT_EMPTY;
    // The local it points at is declared after byRef and so is gone before byRef's destructor
    // runs.
    byRef.v.vt = VT_EMPTY;
    EXPECT_EQ(encoder.Bytes(), Bytes{1}); // nothing half-written
}

// The encoder keeps its room between fields: looking at the bytes, cutting
// back and taking them leave it writing in the right place.
TEST(ComRpcWire, EncoderWritesOnAfterItsBytesWereReadCutOrTaken)
{
    ComRpc_Encoder encoder;
    encoder.PutU32(0x04030201);
    EXPECT_EQ(encoder.Bytes(), (Bytes{1, 2, 3, 4}));
    // Past the first room, which has to grow.
    Bytes expected = {1, 2, 3, 4};
    // With the first four there are 204 bytes. Growing must carry over the bytes written before
    // and go on right behind them.
    for (uint8_t i = 0; i < 200; ++i) {
        encoder.PutU8(i);
        expected.push_back(i);
    }
    EXPECT_EQ(encoder.Size(), expected.size());
    EXPECT_EQ(encoder.Bytes(), expected);

    // These four bytes are written and cut off again, so the 16-bit number has to land at offset
    // 204, where they began, as 5 and 6.
    encoder.PutU32(0xFFFFFFFF);
    encoder.CutBack(expected.size());
    encoder.PutU16(0x0605);
    expected.push_back(5);
    expected.push_back(6);
    EXPECT_EQ(encoder.Take(), expected);

    // Take hands the bytes over and leaves an empty encoder that can be written to again from
    // offset 0.
    EXPECT_EQ(encoder.Size(), 0u);
    EXPECT_TRUE(encoder.Bytes().empty());
    encoder.PutU8(7);
    EXPECT_EQ(encoder.Bytes(), Bytes{7});
}

// Bodies that do not decode exactly: the decoder fails, frees what it
// began, and leaves its output empty.
TEST(ComRpcWire, BodiesThatDoNotDecode)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each body breaks at one point. A count of 3 units needs 6 bytes where 4 are left; 0xFFFFFFFE
    // is one below the mark for null and so counts as a length. In the BSTR array "x" is already
    // decoded when the second string runs out. The inner array of the nested case is complete in
    // itself, so nesting alone is what gets it refused, and the last row is refused although its
    // count is 0.
    const Case cases[] = {
        {"vt cut", {3}},
        {"i4 value cut", {3, 0, 5, 0, 0}},
        {"type not carried (VT_UNKNOWN)", {13, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type not carried (VT_BYREF|VT_I4)", {3, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type not carried (VT_DECIMAL)", {14, 0}},
        {"string longer than the body", {8, 0, 3, 0, 0, 0, 'a', 0, 'b', 0}},
        {"huge string count", {8, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"array count beyond the body", {0x03, 0x20, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0}},
        {"array cut inside the elements", {0x03, 0x20, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"bstr array, second string cut", {0x08, 0x20, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 5, 0, 0, 0}},
        {"variant array holding an array", {0x0C, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"variant array holding a bad type", {0x0C, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 13, 0}},
        {"array of a type not carried", {0x0D, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ComRpc_Decoder decoder(c.bytes.data(), c.bytes.size());
        Var out;
        EXPECT_FALSE(decoder.GetVariant(out.v)) << c.name;
        // With VT_EMPTY the Var has nothing to free, so pieces decoded before the failure must
        // have been released by the decoder.
        EXPECT_EQ(out.v.vt, VT_EMPTY) << c.name;
        EXPECT_FALSE(decoder.Finished()) << c.name;
        // Once refused, every later take fails too.
        uint8_t more = 1;
        // In the VT_BYREF row, for instance, eight bytes are still unread, and a take of one byte
        // is refused all the same.
        EXPECT_FALSE(decoder.GetU8(more)) << c.name;
    }
}

TEST(ComRpcWire, CountsMustEqualTheCountArgumentAndNothingMayTrail)
{
    const Bytes two = {2, 0, 0, 0};
    ComRpc_Decoder matches(two.data(), two.size());
    // GetCount reads a 32-bit count and compares it with the one the caller already knows from
    // another argument.
    EXPECT_TRUE(matches.GetCount(2));
    EXPECT_TRUE(matches.Finished());
    ComRpc_Decoder differs(two.data(), two.size());
    EXPECT_FALSE(differs.GetCount(3));
    // All four bytes were there to read; the mismatch alone puts the decoder in the failed state.
    EXPECT_FALSE(differs.Finished());

    const Bytes trailing = {5, 0, 0, 0, 0};
    ComRpc_Decoder decoder(trailing.data(), trailing.size());
    uint32_t value = 0;
    EXPECT_TRUE(decoder.GetU32(value));
    EXPECT_FALSE(decoder.Failed());
    // Finished asks for more than the absence of a failure: the body must also be used up to its
    // last byte.
    EXPECT_FALSE(decoder.Finished()); // one byte left over

    const Bytes shortGuid(15, 0xAB);
    ComRpc_Decoder guidDecoder(shortGuid.data(), shortGuid.size());
    GUID guid{};
    EXPECT_FALSE(guidDecoder.GetGuid(guid));
    // The GUID is left as it was and not filled in part, which would show here as 0xABABABAB.
    EXPECT_EQ(guid.Data1, 0u);
}

} // namespace
