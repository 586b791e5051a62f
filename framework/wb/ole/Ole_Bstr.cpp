// BSTR allocation: [u32 byte length][text][u16 zero] in one heap block.
#include "Ole_Bstr.h"

#include "Ole_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// The byte length must fit the 32-bit prefix together with the zero character.
constexpr size_t kMaxBytes = 0xFFFFFFFFu - kPrefix - sizeof(OLECHAR);

BSTR AllocBytes(const void* bytes, size_t length)
{
    if (length > kMaxBytes) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + length + sizeof(OLECHAR) + 1));
    if (block == nullptr) {
        return nullptr;
    }
    const uint32_t prefix = static_cast<uint32_t>(length);
    std::memcpy(block, &prefix, kPrefix);
    if (bytes != nullptr) {
        std::memcpy(block + kPrefix, bytes, length);
    } else {
        std::memset(block + kPrefix, 0, length);
    }
    // Zero character (plus one byte for an odd byte length).
    std::memset(block + kPrefix + length, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

size_t TextLength(LPCOLESTR text)
{
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    if (text == nullptr) {
        return nullptr;
    }
    return AllocBytes(text, TextLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    return AllocBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    return AllocBytes(bytes, length);
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length)
{
    if (bstr == nullptr) {
        return 0;
    }
    // text may point into the old string, with a length that reaches past its
    // end: only the old string's own bytes are read then, the rest of the new
    // one is zero. The copy is made before the old string is freed.
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    size_t readable = bytes;
    if (text != nullptr && *bstr != nullptr) {
        const auto begin = reinterpret_cast<uintptr_t>(*bstr);
        const auto end = begin + SysStringByteLen(*bstr);
        const auto from = reinterpret_cast<uintptr_t>(text);
        if (from >= begin && from <= end && end - from < readable) {
            readable = end - from;
        }
    }
    BSTR fresh = AllocBytes(nullptr, bytes);
    if (fresh == nullptr) {
        return 0;
    }
    if (text != nullptr) {
        std::memcpy(fresh, text, readable);
    }
    SysFreeString(*bstr);
    *bstr = fresh;
    return 1;
}

INT SysReAllocString(BSTR* bstr, LPCOLESTR text)
{
    if (text == nullptr) {
        return SysReAllocStringLen(bstr, nullptr, 0);
    }
    const size_t length = TextLength(text);
    if (length > kMaxBytes / sizeof(OLECHAR)) {
        return 0;
    }
    return SysReAllocStringLen(bstr, text, static_cast<UINT>(length));
}

void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr) {
        std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
    }
}

UINT SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr) {
        return 0;
    }
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(bstr) - kPrefix, kPrefix);
    return prefix;
}

BSTR OleCopyBstr(BSTR bstr)
{
    return bstr == nullptr ? nullptr : AllocBytes(bstr, SysStringByteLen(bstr));
}

UINT SysStringLen(BSTR bstr)
{
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}
