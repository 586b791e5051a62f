// Fuzz target of the console reader's answer decoder: any bytes, as a
// datagram of the service brings them. Nothing may read past the datagram
// (the address sanitizer sees it); what the decoder takes is one of the
// three answers and was long enough for the fields of its id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "LurkWire.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > LURK_RECEIVE_BUFFER)
        return 0;
    // A buffer of exactly the input's size, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> wire(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(wire.get(), data, size);

    LurkAnswer answer;
    if (!LurkDecodeAnswer(wire.get(), size, answer))
        return 0;
    switch (answer.messageId) {
    case DI_REREGISTER:
        Check(size >= 16);
        break;
    case DI_REGISTER_ANSWER:
        Check(size >= 36);
        break;
    case DI_READ_ANSWER:
        Check(size >= (answer.status == DiagReadStatus::Record ? 64u : 30u));
        break;
    default:
        Check(false);
    }
    return 0;
}
