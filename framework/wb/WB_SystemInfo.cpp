// Host name, local IPv4 addresses and system version.
#include "WB_SystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Program.h"

KO_INIT_GLOBAL_DATA

namespace {

// The IPv4 addresses of the interfaces that are up, in interface order.
std::vector<uint32_t> InterfaceAddresses()
{
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0)
            continue;
        sockaddr_in address{};
        memcpy(&address, entry->ifa_addr, sizeof address);
        addresses.push_back(address.sin_addr.s_addr);
    }
    freeifaddrs(list);
    return addresses;
}

struct AddrTable
{
    std::mutex sourceLock; // guards the source; the table is written once
    WB_NetAddrSource source;
    std::map<uint32_t, uint32_t> addresses; // 1-based index -> address
};

// Lives from first use to process exit, so Init may run from static
// initialisation.
AddrTable& Table()
{
    static AddrTable* table = new AddrTable;
    return *table;
}

bool IsLoopback(uint32_t addr)
{
    return (ntohl(addr) >> 24) == 127;
}

} // namespace

bool WB_SystemInfo::Init()
{
    // Sockets need no start-up here; rilk asks for nothing more.
    if (KoIsRilk())
        return false;
    char name[kHostNameSize];
    if (!GetHostName(name, sizeof name))
        return false;
    AddrTable& table = Table();
    std::lock_guard<std::mutex> guard(table.sourceLock);
    if (!table.addresses.empty())
        return false;
    std::vector<uint32_t> addresses = table.source ? table.source() : InterfaceAddresses();
    // Indexes and the count are 8-bit: the table holds at most 255 entries.
    uint32_t key = 1;
    for (uint32_t address : addresses) {
        if (key > 255)
            break;
        table.addresses.emplace(key++, address);
    }
    return false;
}

bool WB_SystemInfo::GetHostName(char* buffer_p, uint8_t length)
{
    // The caller provides the buffer.
    KO_ASSERT(buffer_p, kErrNullBuffer);
    if (length == 0)
        return false;
    if (gethostname(buffer_p, length) != 0)
        return false;
    // A name that filled the buffer exactly may lack its NUL.
    return memchr(buffer_p, '\0', length) != nullptr;
}

const hostent* WB_SystemInfo::GetLocalHostEntry()
{
    char name[kHostNameSize];
    if (!GetHostName(name, sizeof name))
        return nullptr;
    return gethostbyname(name);
}

uint8_t WB_SystemInfo::GetNetAddrCount()
{
    return static_cast<uint8_t>(Table().addresses.size());
}

bool WB_SystemInfo::GetNetAddrAsLong(uint32_t* addr_p, uint8_t addrNumber)
{
    // A destination and a 1-based index.
    KO_ASSERT(addr_p, kErrAddrIndex);
    KO_ASSERT_AS(addrNumber > 0, "addrNumber >0", kErrAddrIndex);
    auto it = Table().addresses.find(addrNumber);
    if (it == Table().addresses.end()) {
        *addr_p = 0;
        return false;
    }
    *addr_p = it->second;
    return true;
}

uint32_t WB_SystemInfo::NetAddrFromText(const char* text)
{
    if (text == nullptr) {
        return INADDR_NONE;
    }
    return inet_addr(text);
}

bool WB_SystemInfo::IsLocalNetAddr(uint32_t addr)
{
    if (IsLoopback(addr))
        return true;
    for (const auto& entry : Table().addresses) {
        if (entry.second == addr)
            return true;
    }
    return false;
}

uint32_t WB_SystemInfo::GetOSMajorVersion()
{
    utsname system{};
    // The kernel always answers a valid buffer.
    bool bOk = uname(&system) == 0;
    KO_ASSERT(bOk, errno);
    return static_cast<uint32_t>(strtoul(system.release, nullptr, 10));
}

void WB_SystemInfo::SetNetAddrSource(WB_NetAddrSource source)
{
    std::lock_guard<std::mutex> guard(Table().sourceLock);
    Table().source = std::move(source);
}
