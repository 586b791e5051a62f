// The own address of the programming link's handler and send queue.
#include "PG_Link.h"

#include <atomic>

namespace {
std::atomic<uint32_t> gHandlerAddress{0};
std::atomic<uint32_t> gQueueAddress{0};
} // namespace

void PG_LinkHandler::SetOwnAddress(uint32_t address) { gHandlerAddress.store(address); }
uint32_t PG_LinkHandler::GetOwnAddress() { return gHandlerAddress.load(); }
void PG_LinkQueue::SetOwnAddress(uint32_t address) { gQueueAddress.store(address); }
uint32_t PG_LinkQueue::GetOwnAddress() { return gQueueAddress.load(); }
