// WB_SystemInfo: questions about the local machine: its host name, its IPv4
// addresses, whether an address is its own, the system's major version.
// All operations are static. The address table is filled once, by Init at
// start-up, and only read afterwards.
//
// Addresses are 32-bit values in the form of in_addr: the address bytes in
// network order, as the host's interfaces report them.
#ifndef WB_SYSTEM_INFO_H
#define WB_SYSTEM_INFO_H

#include <cstdint>
#include <functional>
#include <vector>

struct hostent;

// Where Init takes the machine's IPv4 addresses from, in order.
using WB_NetAddrSource = std::function<std::vector<uint32_t>()>;

class WB_SystemInfo
{
public:
    // Exit codes of the stops raised by a misuse.
    static constexpr int kErrNullBuffer = 0x6B;
    static constexpr int kErrAddrIndex = 0x72;
    // Host names are read into a buffer of this size.
    static constexpr int kHostNameSize = 40;

    WB_SystemInfo() = delete;

    // vantor: reads the host name and, when the address table is still
    // empty, enters the machine's addresses under the keys 1, 2, 3 ...
    // rilk: nothing beyond the socket start-up, which needs nothing here.
    // The result is always false.
    static bool Init();

    // The host name into `buffer_p` of `length` bytes, NUL-terminated; false
    // when it does not fit or cannot be read. Null `buffer_p` is a caller's
    // fault (assertion).
    static bool GetHostName(char* buffer_p, uint8_t length);

    // The host entry of this machine's name; null when the name or the
    // lookup fails. The entry is the resolver's and lives until its next call.
    static const hostent* GetLocalHostEntry();

    // The number of entries in the address table.
    static uint8_t GetNetAddrCount();

    // The address with the 1-based index `addrNumber` into `*addr_p`; 0 and
    // false when there is no such entry. Null `addr_p` or index 0 is a
    // caller's fault.
    static bool GetNetAddrAsLong(uint32_t* addr_p, uint8_t addrNumber);

    // True when `addr` is in the address table or is a loopback address
    // (127.x.y.z), which always belongs to this machine.
    static bool IsLocalNetAddr(uint32_t addr);

    // The standard dotted-decimal conversion (inet_addr): the address in
    // network order, or 0xFFFFFFFF (255.255.255.255) for text that is no
    // address, empty text included. Null `text` gives 0xFFFFFFFF.
    static uint32_t NetAddrFromText(const char* text);

    // The kernel's major version number. A failure to read it is a fatal
    // assertion.
    static uint32_t GetOSMajorVersion();

    // Replaces the source of the addresses that Init enters (by default the
    // IPv4 addresses of the interfaces that are up, in interface order).
    // For tests, before Init; an empty function restores the default.
    static void SetNetAddrSource(WB_NetAddrSource source);
};

#endif
