// GUID equality and the braced registry text form.
#include "Ole_Guid.h"

#include "Ole_Error.h"
#include "Ole_Memory.h"

#include <cstring>

namespace {

// Compares GUIDs and converts them to and from braced text. Ordering, formatting and parsing share
// one 16-byte form, most significant byte first, which makes their results independent of the
// machine's byte order. Formatting and parsing also share a 38-character frame and a table of
// digit positions, so these must change together.
constexpr int kTextChars = 38;  // {8-4-4-4-12}

// The 16 bytes in text order: Data1..Data3 most significant first, then Data4.
void ToBytes(const GUID& g, BYTE out[16])
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<BYTE>(g.Data1 >> (24 - 8 * i));
    }
    out[4] = static_cast<BYTE>(g.Data2 >> 8);
    out[5] = static_cast<BYTE>(g.Data2);
    out[6] = static_cast<BYTE>(g.Data3 >> 8);
    out[7] = static_cast<BYTE>(g.Data3);
    std::memcpy(out + 8, g.Data4, 8);
}

GUID FromBytes(const BYTE in[16])
{
    GUID g{};
    // The casts come before the shifts because a byte promotes to signed int, where a value of
    // 0x80 or more shifted by 24 would reach the sign bit.
    g.Data1 = (DWORD(in[0]) << 24) | (DWORD(in[1]) << 16) | (DWORD(in[2]) << 8) | in[3];
    g.Data2 = static_cast<WORD>((in[4] << 8) | in[5]);
    g.Data3 = static_cast<WORD>((in[6] << 8) | in[7]);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}

// Byte index of each pair of hex digits in the text, after the '{'.
constexpr int kPairPos[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};

int HexValue(OLECHAR c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

} // namespace

bool IsEqualGUID(REFGUID a, REFGUID b)
{
    // Comparing raw memory works because the fields fill all 16 bytes, leaving no padding.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool operator==(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b);
}

bool operator!=(const GUID& a, const GUID& b)
{
    return !IsEqualGUID(a, b);
}

bool operator<(const GUID& a, const GUID& b)
{
    // Raw memory would order Data1 by its lowest byte first on a little-endian machine; the
    // text-order bytes put 0x00000001 before 0x00000100.
    BYTE x[16], y[16];
    ToBytes(a, x);
    ToBytes(b, y);
    return std::memcmp(x, y, 16) < 0;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int maxChars)
{
    if (text == nullptr || maxChars < kTextChars + 1) {
        return 0;
    }
    static const char kHex[] = "0123456789ABCDEF";
    BYTE bytes[16];
    ToBytes(guid, bytes);
    const char* frame = "{........-....-....-....-............}";
    for (int i = 0; i < kTextChars; ++i) {
        text[i] = static_cast<OLECHAR>(frame[i]);
    }
    // The 16 pairs overwrite all 32 dots of the frame. A first byte of 0x1A puts '1' at index 1
    // and 'A' at index 2.
    for (int i = 0; i < 16; ++i) {
        text[kPairPos[i]] = static_cast<OLECHAR>(kHex[bytes[i] >> 4]);
        text[kPairPos[i] + 1] = static_cast<OLECHAR>(kHex[bytes[i] & 0xF]);
    }
    text[kTextChars] = 0;
    return kTextChars + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    if (text == nullptr) {
        return E_POINTER;
    }
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kTextChars + 1) * sizeof(OLECHAR)));
    if (*text == nullptr) {
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(clsid, *text, kTextChars + 1);
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
{
    if (text == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    const char* frame = "{........-....-....-....-............}";
    for (int i = 0; i < kTextChars; ++i) {
        // Stopping at an early terminator keeps the loop from reading past the end of a short
        // text.
        if (text[i] == 0) {
            return CO_E_CLASSSTRING;
        }
        if (frame[i] == '.' ? HexValue(text[i]) < 0 : text[i] != static_cast<OLECHAR>(frame[i])) {
            return CO_E_CLASSSTRING;
        }
    }
    // Rejects anything after the closing brace, even a space.
    if (text[kTextChars] != 0) {
        return CO_E_CLASSSTRING;
    }
    // Every digit is verified by now, so HexValue cannot return -1 here: "A5" gives 10 * 16 + 5 =
    // 165. The output is written only after this, so a failed parse leaves it unchanged.
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<BYTE>(HexValue(text[kPairPos[i]]) * 16 + HexValue(text[kPairPos[i] + 1]));
    }
    *clsid = FromBytes(bytes);
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid)
{
    return CLSIDFromString(text, iid);
}
