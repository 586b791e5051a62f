// The supervision times that vantor hands to the controller network with
// its prim/sec times message (143040, through the OPC task): the primary
// task's supervision period and the secondary task's interval, in
// milliseconds; 0 means not set, and each task then uses its own default.
// Any thread may set or read them; they are the words of this instance's
// primary and secondary side (KK_Primary, KK_Secondary).
#ifndef KK_TIMES_H
#define KK_TIMES_H

#include <cstdint>

void KK_SetPrimaryTime(uint32_t ms);
void KK_SetSecondaryTime(uint32_t ms);
uint32_t KK_GetPrimaryTime();
uint32_t KK_GetSecondaryTime();

#endif
