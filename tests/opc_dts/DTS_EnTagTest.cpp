// Process-image tags: the data-dictionary types, the value codec in both byte
// orders, the configuration check, client writes as write requests, and the
// configuration comparison.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "DTS_TestValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The value type of a time: an array of VT_I4. The tests pair it with DD_TIME, whose 8 bytes carry
// the two elements.
constexpr VARTYPE kTime = VT_ARRAY | VT_I4;

// A value of `type` with all bits zero (a time array of two zero elements).
void SetZero(Var& var, VARTYPE type)
{
    // A time needs a real array behind it. Setting only the type, as done below for the other
    // types, would leave a value that claims an array it does not have.
    if (type == kTime) {
        SetI4Array(var, {0, 0});
        return;
    }
    // Clear first, because a type changed over old data would make a later clear treat that data
    // as the new type. Callers pass a fresh Var.
    VariantClear(&var.v);
    var.v.vt = type;
}

//   Root ─ 5 Res ─ 5 Link ─ 111 Pool ─ the tags of each test
class DTS_EnTagTest : public testing::Test, public DTS_TestLink {
protected:
    // Member initializers run after the base classes are constructed, so the link the pool hangs
    // on already exists here. Index 111 is also the local pool id that the configuration
    // comparison depends on.
    DTS_EnPool* pool = AddNode<DTS_EnPool>(link, 111, "Pool");

    // Builds a typed tag that clients may read and write. It expects SetDDType to succeed, so it
    // serves only combinations the codec can carry; tests of refused ones add their tags by hand.
    // Tests that need several tags in the pool pass a different index for each.
    DTS_EnTag* MakeTag(uint32_t index, uint8_t ddType, bool modbusReal, bool bigEndian,
                       VARTYPE type)
    {
        auto* tag = AddNode<DTS_EnTag>(pool, index, ("Tag" + std::to_string(index)).c_str());
        Var zero;
        SetZero(zero, type);
        // The value must be in place before SetDDType, which judges the type code against the
        // value type the tag holds at that moment. With the two calls swapped, the check would
        // meet the type of a new tag's value instead.
        tag->PutValue(&zero.v);
        EXPECT_TRUE(tag->SetDDType(ddType, modbusReal));
        tag->SetBigEndian(bigEndian);
        tag->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        return tag;
    }

    // Returns exactly the bytes that StreamOut produces. The buffer is four bytes larger than the
    // tag needs, so a codec that writes too much gives a longer result instead of a short cursor,
    // and the comparison in the test fails.
    static Bytes Out(DTS_EnTag* tag)
    {
        Bytes bytes(tag->DDMemSize() + 4, 0xEE);
        Sys_WriteCursor cursor(bytes.data(), bytes.size());
        tag->StreamOut(cursor);
        EXPECT_FALSE(cursor.IsShort());
        // Keep only what was written: a plain word gets 2 + 4 = 6 bytes, 4 remain after streaming,
        // and 2 are returned.
        bytes.resize(bytes.size() - cursor.Remaining());
        return bytes;
    }
};

TEST_F(DTS_EnTagTest, setDDTypeGivesTypeAndMemorySizes)
{
    struct Row {
        uint8_t type;
        bool modbusReal;
        VARTYPE valueType;
        uint16_t typeSize, memSize, factor;
    };
    // The memory size is the type size times the Modbus factor: a DD_INT used as Modbus real takes
    // 2 * 2 = 4 bytes, which matches a VT_I4. A bool takes one byte in the process image although
    // a VT_BOOL is two bytes wide in memory.
    const Row rows[] = {
        {DTS_EnTag::DD_INT, true, VT_I4, 2, 4, 2},
        {DTS_EnTag::DD_LREAL, false, VT_R8, 8, 8, 1},
        {DTS_EnTag::DD_BOOL, false, VT_BOOL, 1, 1, 1},
    };
    uint32_t index = 1;
    for (const Row& row : rows) {
        DTS_EnTag* tag = MakeTag(index++, row.type, row.modbusReal, false, row.valueType);
        EXPECT_EQ(tag->DDType(), row.type);
        EXPECT_EQ(tag->DDTypeSize(), row.typeSize) << int(row.type);
        EXPECT_EQ(tag->DDMemSize(), row.memSize) << int(row.type);
        EXPECT_EQ(tag->ModbusRealFactor(), row.factor) << int(row.type);
    }
}

// A configuration that the codec cannot carry never gets into the tree:
// SetDDType refuses it and the tag keeps no type. A read response that meets
// such a tag anyway (never typed, or given another value type afterwards)
// stops decoding there, as at a tag whose bytes do not fit, and the process
// goes on.
TEST_F(DTS_EnTagTest, anUnstreamableTypeIsRefusedAndAResponseStopsHarmlesslyAtIt)
{
    struct Row {
        const char* what;
        uint8_t type;
        bool modbusReal;
        VARTYPE valueType;
    };
    // The rows fail for different reasons: a value type that holds no number, a Modbus factor that
    // doubles 8 bytes to 16, a width that does not match the value (a VT_R4 has 4 bytes, a word
    // 2), or a code outside the table.
    const Row rows[] = {
        {"empty value in a word", DTS_EnTag::DD_WORD, false, VT_EMPTY},
        {"Modbus real of 8 bytes", DTS_EnTag::DD_LREAL, true, VT_R8},
        {"Modbus time of 16 bytes", DTS_EnTag::DD_TIME, true, kTime},
        {"integer in a long real", DTS_EnTag::DD_LREAL, false, VT_I4},
        {"text in a word", DTS_EnTag::DD_WORD, false, VT_BSTR},
        {"float in a word", DTS_EnTag::DD_WORD, false, VT_R4},
        {"double in a dword", DTS_EnTag::DD_DWORD, false, VT_R8},
        {"no such code", 13, false, VT_I2},
    };
    // At 32 bytes the response is longer than any row asks for, so a short cursor below can only
    // come from the refused type and not from missing data.
    const Bytes response(32, 0x5A);
    uint32_t index = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(DTS_EnTag::IsStreamable(row.type, row.modbusReal, row.valueType));
        auto* tag = AddNode<DTS_EnTag>(pool, index++, row.what);
        Var zero;
        SetZero(zero, row.valueType);
        tag->PutValue(&zero.v);
        EXPECT_FALSE(tag->SetDDType(row.type, row.modbusReal));
        // After a refusal the type code and the size both read 0, the state of a tag without a
        // type, and the cursor checks below run against that state.
        EXPECT_EQ(tag->DDType(), 0);
        EXPECT_EQ(tag->DDMemSize(), 0);

        Sys_ReadCursor cursor(response.data(), response.size());
        EXPECT_FALSE(tag->StreamIn(cursor));
        // The cursor is marked short although no byte was consumed. The mark is how the caller
        // learns that decoding must not go on to the next tag, whose position in the response is
        // now unknown.
        EXPECT_TRUE(cursor.IsShort());
        EXPECT_EQ(cursor.Remaining(), response.size());
        EXPECT_EQ(tag->Value().vt, row.valueType);
        Bytes out(32, 0xEE);
        Sys_WriteCursor write(out.data(), out.size());
        tag->StreamOut(write);
        // Encoding follows the same rule: the cursor turns short and the 0xEE fill shows that not
        // even part of a value was written.
        EXPECT_TRUE(write.IsShort());
        EXPECT_EQ(out, Bytes(32, 0xEE));
    }

    // A typed tag whose value turns into something else later.
    DTS_EnTag* word = MakeTag(index++, DTS_EnTag::DD_WORD, false, false, VT_I4);
    Var empty;
    // PutValue takes the empty value without looking at the type set earlier, so the check made by
    // SetDDType no longer holds. StreamIn therefore has to test the value type again on each call.
    word->PutValue(&empty.v);
    Sys_ReadCursor cursor(response.data(), response.size());
    EXPECT_FALSE(word->StreamIn(cursor));
    EXPECT_TRUE(cursor.IsShort());
    EXPECT_EQ(word->Value().vt, VT_EMPTY);
}

TEST_F(DTS_EnTagTest, configurationCheckRefusesWhatTheCodecCannotCarry)
{
    struct Row {
        uint8_t type;
        bool modbusReal;
        VARTYPE valueType;
        bool streamable;
    };
    // Accepted and refused combinations stand side by side, so a check that becomes too strict
    // fails here as well as one that becomes too loose. The size alone does not decide: a doubled
    // DD_DINT has the 8 bytes of a double, yet VT_I4 is refused for it. Code 0 is what an untyped
    // tag reports.
    const Row rows[] = {
        {DTS_EnTag::DD_WORD, true, VT_R4, true},     // bus-communication real
        {DTS_EnTag::DD_WORD, false, VT_I4, true},    // bus-communication integer
        {DTS_EnTag::DD_BOOL, false, VT_BOOL, true},
        {DTS_EnTag::DD_TIME, false, kTime, true},
        {DTS_EnTag::DD_LREAL, false, VT_R8, true},
        {DTS_EnTag::DD_LREAL, true, VT_R8, false},   // 16 bytes
        {DTS_EnTag::DD_TIME, true, kTime, false},    // 16 bytes
        {DTS_EnTag::DD_DINT, true, VT_I4, false},    // 8 bytes, but no double or time
        {DTS_EnTag::DD_WORD, false, VT_BSTR, false}, // bits into a string pointer
        {DTS_EnTag::DD_LREAL, false, VT_I4, false},
        {DTS_EnTag::DD_WORD, false, VT_EMPTY, false},
        {DTS_EnTag::DD_WORD, false, VT_R4, false},   // half a float
        {DTS_EnTag::DD_REAL, false, VT_R8, false},   // half a double
        {DTS_EnTag::DD_REAL, false, VT_R4, true},
        {0, false, VT_I2, false},
        {13, false, VT_I2, false},
        {20, false, VT_I2, false},
    };
    for (const Row& row : rows) {
        // IsStreamable is static and needs no tag, so a configuration can be judged before a node
        // exists.
        EXPECT_EQ(DTS_EnTag::IsStreamable(row.type, row.modbusReal, row.valueType), row.streamable)
            << "type " << int(row.type) << " modbus " << row.modbusReal << " vt " << row.valueType;
    }
}

// Bytes of a read response decode into the value, a second identical
// response changes nothing, and streaming out gives the same bytes.
TEST_F(DTS_EnTagTest, codecDecodesEachSizeAndByteOrderAndReportsOnlyChanges)
{
    struct Row {
        const char* what;
        uint8_t type;
        bool modbusReal;
        bool bigEndian;
        VARTYPE valueType;
        Bytes in;
        uint64_t bits;       // the value's data afterwards (not for time arrays)
        const char* time;    // the elements of a time array
        Bytes out;           // what streaming out writes
    };
    // Worked values: the word bytes 12 34 are 0x1234 in big-endian order, and 34 12 give the same
    // number in little-endian order. The real 0x3FC00000 is 1.5 and the long real
    // 0x4004000000000000 is 2.5. A time is swapped as one 8-byte unit, so in big-endian order the
    // second element comes first: 1, then 2 on the wire is the array "2 1". A bool byte of 2
    // becomes true and goes out as 1, which is why the output has its own column.
    const Row rows[] = {
        {"bool byte 2", DTS_EnTag::DD_BOOL, false, false, VT_BOOL, {0x02}, 0xFFFF, nullptr, {0x01}},
        {"byte", DTS_EnTag::DD_BYTE, false, false, VT_UI1, {0xA5}, 0xA5, nullptr, {0xA5}},
        {"word big", DTS_EnTag::DD_WORD, false, true, VT_UI2, {0x12, 0x34}, 0x1234, nullptr,
         {0x12, 0x34}},
        {"word little", DTS_EnTag::DD_WORD, false, false, VT_UI2, {0x34, 0x12}, 0x1234, nullptr,
         {0x34, 0x12}},
        {"dint big", DTS_EnTag::DD_DINT, false, true, VT_I4, {0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFE,
         nullptr, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"modbus real", DTS_EnTag::DD_WORD, true, false, VT_R4, {0x00, 0x00, 0xC0, 0x3F},
         0x3FC00000, nullptr, {0x00, 0x00, 0xC0, 0x3F}},
        {"lreal big", DTS_EnTag::DD_LREAL, false, true, VT_R8, {0x40, 0x04, 0, 0, 0, 0, 0, 0},
         0x4004000000000000, nullptr, {0x40, 0x04, 0, 0, 0, 0, 0, 0}},
        {"time big", DTS_EnTag::DD_TIME, false, true, kTime, {0, 0, 0, 1, 0, 0, 0, 2}, 0, "2 1",
         {0, 0, 0, 1, 0, 0, 0, 2}},
        {"time little", DTS_EnTag::DD_TIME, false, false, kTime, {2, 0, 0, 0, 1, 0, 0, 0}, 0, "2 1",
         {2, 0, 0, 0, 1, 0, 0, 0}},
    };
    uint32_t index = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DTS_EnTag* tag = MakeTag(index++, row.type, row.modbusReal, row.bigEndian, row.valueType);
        DTS_Item item(tag);
        // A new item starts out marked as changed, so the mark must be cleared before it can show
        // what StreamIn does.
        item.SetChanged(false);

        Sys_ReadCursor first(row.in.data(), row.in.size());
        // True means that the value changed, not merely that it was decoded. The tag starts at
        // zero, so each row needs input that differs from zero.
        EXPECT_TRUE(tag->StreamIn(first));
        EXPECT_EQ(first.Remaining(), 0u);
        EXPECT_TRUE(item.IsChanged());
        EXPECT_EQ(tag->Value().vt, row.valueType);
        // For a time the data field holds a pointer to the array, so the elements are compared as
        // text instead of the raw bits.
        if (row.time != nullptr) {
            EXPECT_EQ(ArrayText(tag->Value()), row.time);
        } else {
            // Comparing all 8 data bytes also catches stray bits above a narrow value: for the
            // dint -2 the upper half must still be zero.
            EXPECT_EQ(tag->Value().ullVal, row.bits);
        }

        item.SetChanged(false);
        Sys_ReadCursor second(row.in.data(), row.in.size());
        // False has two meanings, unchanged and not decoded. The cursor tells them apart: here it
        // has consumed the bytes and is at the end, whereas a failure leaves it where it was and
        // marks it short.
        EXPECT_FALSE(tag->StreamIn(second));
        EXPECT_EQ(second.Remaining(), 0u); // the cursor moves on all the same
        EXPECT_FALSE(item.IsChanged());

        EXPECT_EQ(Out(tag), row.out);
    }
}

TEST_F(DTS_EnTagTest, boolStreamsFalseAsZeroAndTrueAsOne)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_BOOL, false, false, VT_BOOL);
    const Bytes one{0x01};
    Sys_ReadCursor in(one.data(), one.size());
    // The order of the two inputs matters. The tag starts as false, so a zero sent first would
    // change nothing and StreamIn would return false; after the one, the zero is a real change.
    ASSERT_TRUE(tag->StreamIn(in));
    EXPECT_EQ(tag->Value().boolVal, VARIANT_TRUE);
    const Bytes zero{0x00};
    Sys_ReadCursor back(zero.data(), zero.size());
    ASSERT_TRUE(tag->StreamIn(back));
    EXPECT_EQ(tag->Value().boolVal, VARIANT_FALSE);
    EXPECT_EQ(Out(tag), zero);
}

// Every type of the table, in both byte orders: a pattern streamed in and
// out again is the same pattern, and a second tag reading it holds the same
// value.
TEST_F(DTS_EnTagTest, everyTypeOfTheTableRoundTrips)
{
    uint32_t index = 1;
    // The loop walks the codec's own table, so a type added there is tested without a change here.
    // The entry must then describe itself correctly, since its code, size and value type are taken
    // as given.
    for (const DTS_DDTypeInfo* info = DTS_EnTag::DDTypesBegin(); info != DTS_EnTag::DDTypesEnd();
         ++info) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(info->name) + (bigEndian ? " big" : " little"));
            EXPECT_TRUE(DTS_EnTag::IsStreamable(info->code, false, info->valueType));
            DTS_EnTag* first = MakeTag(index++, info->code, false, bigEndian, info->valueType);
            DTS_EnTag* second = MakeTag(index++, info->code, false, bigEndian, info->valueType);
            ASSERT_EQ(first->DDMemSize(), info->size);
            Bytes pattern(info->size);
            for (size_t i = 0; i < pattern.size(); ++i) {
                // Gives 0x81, 0x92, 0xA3 and so on up to 0xF8 for the eighth byte. All bytes
                // differ, so a wrong byte order shows, and each has its top bit set, so a faulty
                // sign extension shows too.
                pattern[i] = static_cast<uint8_t>(0x81 + 0x11 * i);
            }
            if (info->valueType == VT_BOOL) {
                // Any nonzero byte decodes to true and is sent as 1, so the 0x81 of the pattern
                // could not come back unchanged.
                pattern[0] = 0x01;
            }
            Sys_ReadCursor in(pattern.data(), pattern.size());
            ASSERT_TRUE(first->StreamIn(in));
            const Bytes out = Out(first);
            EXPECT_EQ(out, pattern);
            Sys_ReadCursor again(out.data(), out.size());
            // The second tag reads what the first one wrote. This catches a decoder and an encoder
            // that cancel each other's error only within one tag.
            ASSERT_TRUE(second->StreamIn(again));
            if (info->valueType == kTime) {
                // The two tags own separate arrays, so the raw data fields hold different pointers
                // even when the times are equal.
                EXPECT_EQ(ArrayText(second->Value()), ArrayText(first->Value()));
            } else {
                EXPECT_EQ(second->Value().ullVal, first->Value().ullVal);
            }
        }
    }
}

TEST_F(DTS_EnTagTest, aTagThatDoesNotFitReadsNothingAndShortensTheCursor)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_DINT, false, true, VT_I4);
    // One byte less than a DD_DINT needs. The three bytes must stay unread, because a value built
    // from part of them would be wrong.
    const Bytes three{1, 2, 3};
    Sys_ReadCursor cursor(three.data(), three.size());
    EXPECT_FALSE(tag->StreamIn(cursor));
    EXPECT_TRUE(cursor.IsShort());
    EXPECT_EQ(cursor.Remaining(), 3u);
    EXPECT_EQ(tag->Value().lVal, 0);

    // Encoding into too small a buffer writes nothing either.
    Bytes buffer(2, 0xEE);
    // Two of the four bytes would fit, but a value is written whole or not at all.
    Sys_WriteCursor out(buffer.data(), buffer.size());
    tag->StreamOut(out);
    EXPECT_TRUE(out.IsShort());
    EXPECT_EQ(buffer, (Bytes{0xEE, 0xEE}));
}

TEST_F(DTS_EnTagTest, aTimeValueWithoutItsArrayGetsOneFromTheResponse)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_TIME, false, false, kTime);
    Var broken;
    // The type still says time, but there are no elements behind it. The codec must not rely on
    // the type alone when it reaches for the array.
    SetI4Array(broken, {}, false);
    tag->PutValue(&broken.v);
    EXPECT_EQ(Out(tag), Bytes(8, 0)); // nothing to send but zero

    const Bytes in{5, 0, 0, 0, 0, 0, 0, 0};
    Sys_ReadCursor cursor(in.data(), in.size());
    // The response supplies both elements, 5 and 0 in little-endian order, so the tag recovers
    // without a new configuration.
    ASSERT_TRUE(tag->StreamIn(cursor));
    EXPECT_EQ(ArrayText(tag->Value()), "5 0");
}

// A new count goes into the tag's own array: the tag holds it, its items are
// marked, and a value handed out before keeps the count it had.
TEST_F(DTS_EnTagTest, aNewTimeCountLeavesValuesHandedOutBeforeAsTheyWere)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_TIME, false, false, kTime);
    const Bytes first{3, 0, 0, 0, 0, 0, 0, 0};
    Sys_ReadCursor in(first.data(), first.size());
    ASSERT_TRUE(tag->StreamIn(in));
    Var before;
    // The copy is taken before the second response arrives. If it shared the tag's array, the new
    // count would show through it and the last comparison with "3 0" would fail.
    tag->ScaledValue(&before.v);
    DTS_Item item(tag);
    item.SetChanged(false);

    const Bytes second{4, 0, 0, 0, 1, 0, 0, 0};
    Sys_ReadCursor again(second.data(), second.size());
    // Little-endian bytes 4 0 0 0 and 1 0 0 0 become the elements 4 and 1, so both halves of the
    // time change at once.
    ASSERT_TRUE(tag->StreamIn(again));
    EXPECT_EQ(ArrayText(tag->Value()), "4 1");
    EXPECT_TRUE(item.IsChanged());
    EXPECT_EQ(ArrayText(before.v), "3 0");
    EXPECT_EQ(Out(tag), second);
}

TEST_F(DTS_EnTagTest, clientWritesAreConvertedToTheStoredTypeAndBecomeWriteRequests)
{
    DTS_EnTag* word = MakeTag(1, DTS_EnTag::DD_WORD, false, true, VT_UI2);
    DTS_EnTag* real = MakeTag(2, DTS_EnTag::DD_WORD, true, false, VT_R4);

    Var value;
    // 4660 is 0x1234. It arrives as VT_I4, is stored as VT_UI2 and leaves in big-endian order as
    // 12 34.
    SetI4(value, 4660);
    EXPECT_TRUE(word->ItemSetValue(&value.v));
    EXPECT_EQ(word->Value().vt, VT_UI2);
    EXPECT_EQ(word->Value().uiVal, 0x1234);
    // The strategy records the tag of each write request in order, which lets the later checks
    // tell which tag was written and how often.
    EXPECT_EQ(strategy.writes, (std::vector<DTS_EnTag*>{word}));
    EXPECT_EQ(Out(word), (Bytes{0x12, 0x34}));

    // A number in a text converts; the Modbus real keeps its VT_R4 bits.
    SetText(value, "7");
    EXPECT_TRUE(word->ItemSetValue(&value.v));
    EXPECT_EQ(word->Value().uiVal, 7);
    // The client sends a double, while the tag holds a VT_R4. 1.5 is 0x3FC00000, sent with its low
    // byte first.
    SetR8(value, 1.5);
    EXPECT_TRUE(real->ItemSetValue(&value.v));
    EXPECT_EQ(real->Value().vt, VT_R4);
    EXPECT_EQ(Out(real), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_EQ(strategy.writes, (std::vector<DTS_EnTag*>{word, word, real}));

    // Raw bits (property writes) take the same road.
    SetUI1(value, 9);
    // The value comes in as VT_UI1 but the tag keeps VT_UI2. Taking over the incoming type would
    // leave a value that no longer matches the word. This is the fourth request.
    EXPECT_TRUE(word->ItemSetRawValue(&value.v));
    EXPECT_EQ(word->Value().vt, VT_UI2);
    EXPECT_EQ(strategy.writes.size(), 4u);
}

TEST_F(DTS_EnTagTest, aWriteThatDoesNotConvertIsRefusedWithoutWriteRequest)
{
    DTS_EnTag* word = MakeTag(1, DTS_EnTag::DD_WORD, false, true, VT_UI2);
    DTS_EnTag* time = MakeTag(2, DTS_EnTag::DD_TIME, false, true, kTime);
    Var start;
    SetI4(start, 5);
    // Start from 5 and not from zero, so that a value lost or reset by a refused write can be
    // noticed. This write is recorded too, so the list is cleared before the real checks.
    ASSERT_TRUE(word->ItemSetValue(&start.v));
    strategy.writes.clear();

    struct Row {
        const char* what;
        DTS_EnTag* tag;
        void (*set)(Var&);
    };
    // 70000 exceeds the 65535 of a VT_UI2, and -1 lies below its range. An array does not become a
    // number nor a number an array, and a time must bring exactly the two elements its 8 bytes
    // hold.
    const Row rows[] = {
        {"text", word, [](Var& v) { SetText(v, "abc"); }},
        {"out of range", word, [](Var& v) { SetI4(v, 70000); }},
        {"negative", word, [](Var& v) { SetI4(v, -1); }},
        {"array into a word", word, [](Var& v) { SetI4Array(v, {1, 2}); }},
        {"number into a time", time, [](Var& v) { SetI4(v, 3); }},
        {"time of one element", time, [](Var& v) { SetI4Array(v, {3}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Var value;
        row.set(value);
        DTS_Item item(row.tag);
        item.SetChanged(false);
        EXPECT_FALSE(row.tag->ItemSetValue(&value.v));
        EXPECT_FALSE(item.IsChanged());
    }
    // Checked once after the loop, so a request from any of the rows fails the test.
    EXPECT_TRUE(strategy.writes.empty());
    EXPECT_EQ(word->Value().vt, VT_UI2);
    EXPECT_EQ(word->Value().uiVal, 5);
}

// A client value is converted to the stored type and must then lie in the
// range of the descriptor, which may be narrower than the stored type (a
// bus-communication integer is a VT_I4 in a DD_WORD). A value outside is
// refused: false, no write request, the value and its items untouched.
// Client values are doubles, so no row depends on how a conversion between
// a signed and an unsigned type of one size treats the sign.
TEST_F(DTS_EnTagTest, aClientWriteOutsideTheDescriptorsRangeIsRefused)
{
    struct Row {
        uint8_t type;
        bool modbusReal;
        VARTYPE valueType;
        double client;
        bool taken;
        Bytes out; // little-endian, when taken
    };
    // The rows sit on the edges of each range: 65535 is taken by a DD_UINT and 65536 is not. Some
    // values already fail in the conversion, such as 128 into VT_I1. Others convert and are
    // stopped only by the descriptor, such as 128 into a VT_I4 that is sent as DD_SINT. A VT_BOOL
    // turns 5 into true, but the same bool stored as VT_UI1 takes just 0 and 1.
    const Row rows[] = {
        {DTS_EnTag::DD_BOOL, false, VT_BOOL, 5, true, {0x01}},
        {DTS_EnTag::DD_BOOL, false, VT_UI1, 2, false, {}},
        {DTS_EnTag::DD_BOOL, false, VT_UI1, 1, true, {0x01}},
        {DTS_EnTag::DD_SINT, false, VT_I1, 128, false, {}},
        {DTS_EnTag::DD_SINT, false, VT_I4, 128, false, {}},
        {DTS_EnTag::DD_SINT, false, VT_I4, -129, false, {}},
        {DTS_EnTag::DD_SINT, false, VT_I4, -128, true, {0x80}},
        {DTS_EnTag::DD_INT, false, VT_I4, 32768, false, {}},
        {DTS_EnTag::DD_INT, false, VT_I4, -32768, true, {0x00, 0x80}},
        {DTS_EnTag::DD_DINT, false, VT_I8, 2147483648.0, false, {}},
        {DTS_EnTag::DD_DINT, false, VT_I8, -2147483648.0, true, {0x00, 0x00, 0x00, 0x80}},
        {DTS_EnTag::DD_USINT, false, VT_I4, 256, false, {}},
        {DTS_EnTag::DD_USINT, false, VT_I4, -1, false, {}},
        {DTS_EnTag::DD_USINT, false, VT_I4, 255, true, {0xFF}},
        {DTS_EnTag::DD_UINT, false, VT_I4, 65536, false, {}},
        {DTS_EnTag::DD_UINT, false, VT_I4, 65535, true, {0xFF, 0xFF}},
        {DTS_EnTag::DD_UDINT, false, VT_I8, 4294967296.0, false, {}},
        {DTS_EnTag::DD_UDINT, false, VT_I8, -1, false, {}},
        {DTS_EnTag::DD_UDINT, false, VT_I8, 4294967295.0, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {DTS_EnTag::DD_REAL, false, VT_R4, 1e300, false, {}},
        {DTS_EnTag::DD_REAL, false, VT_R4, 1.5, true, {0x00, 0x00, 0xC0, 0x3F}},
        {DTS_EnTag::DD_LREAL, false, VT_R8, 2.5, true, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {DTS_EnTag::DD_BYTE, false, VT_I4, 256, false, {}},
        {DTS_EnTag::DD_BYTE, false, VT_I4, 255, true, {0xFF}},
        {DTS_EnTag::DD_WORD, false, VT_I4, 70000, false, {}},
        {DTS_EnTag::DD_WORD, false, VT_I4, -1, false, {}},
        {DTS_EnTag::DD_WORD, false, VT_I4, 65535, true, {0xFF, 0xFF}},
        {DTS_EnTag::DD_WORD, false, VT_UI2, 65536, false, {}},
        {DTS_EnTag::DD_WORD, true, VT_R4, 1.5, true, {0x00, 0x00, 0xC0, 0x3F}},
        {DTS_EnTag::DD_DWORD, false, VT_I8, 4294967296.0, false, {}},
        {DTS_EnTag::DD_DWORD, false, VT_I8, 4294967295.0, true, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    uint32_t index = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << int(row.type) << " vt " << row.valueType
                                        << " value " << row.client);
        DTS_EnTag* tag = MakeTag(index++, row.type, row.modbusReal, false, row.valueType);
        // A plain bit copy that owns nothing and must not be cleared. It is enough here because no
        // row uses a string or an array.
        const VARIANT before = tag->Value();
        DTS_Item item(tag);
        item.SetChanged(false);
        strategy.writes.clear();
        Var value;
        SetR8(value, row.client);
        // Return value, item mark and number of requests must agree: a taken write has all three
        // effects and a refused one has none.
        EXPECT_EQ(tag->ItemSetValue(&value.v), row.taken);
        EXPECT_EQ(item.IsChanged(), row.taken);
        EXPECT_EQ(strategy.writes.size(), row.taken ? 1u : 0u);
        if (row.taken) {
            EXPECT_EQ(Out(tag), row.out);
        } else {
            // Comparing the whole VARIANT covers the type as well as the data, so a converted but
            // refused value cannot slip into the tag unnoticed.
            EXPECT_EQ(std::memcmp(&tag->Value(), &before, sizeof(VARIANT)), 0);
        }
    }
}

// Before main hands the device strategy over, and after shutdown took it
// back, a client's write is refused and stops nothing.
TEST_F(DTS_EnTagTest, aWriteWithoutDeviceStrategyIsRefusedAndKeepsTheValue)
{
    DTS_EnTag* word = MakeTag(1, DTS_EnTag::DD_WORD, false, true, VT_UI2);
    Var value;
    SetI4(value, 5);
    ASSERT_TRUE(word->ItemSetValue(&value.v));
    strategy.writes.clear();

    // The task is a global object that outlives this test, so the strategy is put back before
    // anything is checked. Nothing between the two calls may leave the test early, which is why
    // the results go into locals first.
    gConfigManagerTask.SetDeviceStrategy(nullptr);
    DTS_Item item(word);
    item.SetChanged(false);
    SetI4(value, 6);
    const bool written = word->ItemSetValue(&value.v);
    const bool rawWritten = word->ItemSetRawValue(&value.v);
    gConfigManagerTask.SetDeviceStrategy(&strategy);

    EXPECT_FALSE(written);
    EXPECT_FALSE(rawWritten);
    EXPECT_FALSE(item.IsChanged());
    EXPECT_EQ(word->Value().uiVal, 5);
    EXPECT_TRUE(strategy.writes.empty());
}

TEST_F(DTS_EnTagTest, aWriteWithScalingIsUnscaledIntoTheStoredType)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_INT, false, false, VT_I2);
    Var number;
    SetR8(number, 0.0);
    ASSERT_TRUE(tag->SetOwnProperty(5400, &number.v)); // process range 0..1000
    SetR8(number, 1000.0);
    ASSERT_TRUE(tag->SetOwnProperty(5401, &number.v));
    SetR8(number, 0.0);
    ASSERT_TRUE(tag->SetOwnProperty(103, &number.v)); // EU range 0..100
    SetR8(number, 100.0);
    ASSERT_TRUE(tag->SetOwnProperty(102, &number.v));
    // Without active scaling the write below would store 25 unchanged, and the failure would point
    // at the conversion instead of the setup.
    ASSERT_TRUE(tag->ScalingActive());

    // 25 of the EU range 0..100 is a quarter, and a quarter of the process range 0..1000 is 250.
    // The result is stored as VT_I2, not as the double the scaling works with.
    SetR8(number, 25.0);
    EXPECT_TRUE(tag->ItemSetValue(&number.v));
    EXPECT_EQ(tag->Value().vt, VT_I2);
    EXPECT_EQ(tag->Value().iVal, 250);
    EXPECT_EQ(strategy.writes.size(), 1u);
}

TEST_F(DTS_EnTagTest, compareConfigLooksAtNameCaseAndThePools)
{
    DTS_EnPool* other = AddNode<DTS_EnPool>(link, 112, "Other");
    // Tags from this lambda agree in index, value type, type code and remote id. Any difference
    // the comparison finds therefore comes from the name or from the pool above the tag.
    auto make = [&](DTS_EnPool* parent, const char* name) {
        auto* tag = AddNode<DTS_EnTag>(parent, 3, name);
        Var zero;
        SetZero(zero, VT_I2);
        tag->PutValue(&zero.v);
        EXPECT_TRUE(tag->SetDDType(DTS_EnTag::DD_INT, false));
        tag->SetRemoteDescrID(7);
        return tag;
    };
    DTS_EnTag* a = make(pool, "Speed");
    DTS_EnTag* b = make(other, "Speed");
    // With the remote ids made equal, they cannot be what separates the two tags.
    other->SetRemotePoolID(pool->RemotePoolID());
    // Local pool ids differ (111, 112).
    EXPECT_FALSE(a->CompareConfig(*b));

    // A second tree is needed because two pools of one link cannot share index 111. Here the path
    // to the tag has the same indices and names as in the first tree.
    DTS_Root otherRoot;
    auto* res2 = AddNode<DTS_Resource>(&otherRoot, 5, "Res");
    auto* link2 = AddNode<DTS_KKLink>(res2, 5, "Link", false);
    auto* pool2 = AddNode<DTS_EnPool>(link2, 111, "Pool");
    DTS_EnTag* same = make(pool2, "Speed");
    EXPECT_TRUE(a->CompareConfig(*same));
    // Only the case of the first letter differs, so the comparison of names is exact, unlike the
    // name patterns of the filters.
    same->SetName("speed");
    EXPECT_FALSE(a->CompareConfig(*same));
    same->SetName("Speed");
    same->SetBigEndian(true); // not part of the configuration comparison
    EXPECT_TRUE(a->CompareConfig(*same));
    // The tag itself is untouched: a change in the direction of its pool is enough to make the
    // configurations differ.
    pool2->SetDirection(DTS_EnPool::DIRECTION_WRITE);
    EXPECT_FALSE(a->CompareConfig(*same));
}

TEST_F(DTS_EnTagTest, writableProcessImageTagsPassTheirFilterKind)
{
    DTS_EnTag* tag = MakeTag(1, DTS_EnTag::DD_INT, false, false, VT_I2);
    EXPECT_TRUE(tag->IsOfKind(DTS_Filter::KIND_WRITABLE_EN_TAG));
    EXPECT_TRUE(tag->IsOfKind(DTS_Filter::KIND_EN_TAG));
    // The kind depends on the rights held at the time of the call, so taking away the write right
    // removes the tag from the writable kind at once.
    tag->SetAccessRights(DTS_Tag::RIGHTS_READ);
    EXPECT_FALSE(tag->IsOfKind(DTS_Filter::KIND_WRITABLE_EN_TAG));
    EXPECT_EQ(tag->EnTag(), tag);
}

} // namespace
