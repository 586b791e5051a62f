// OC_Stream: the client's reading of an OPC DA 1.0 data stream
// ("OPCSTMFORMATDATA" or "OPCSTMFORMATDATATIME"): the group header, one
// item header per item and the values at their offsets, read with the
// bounds-checked Sys_ByteCursor. Values are the scalars and strings a data
// change carries; an array value is reported as not read.
#ifndef OC_STREAM_H
#define OC_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Com_Opc.h"

struct OC_StreamItem
{
    OPCHANDLE clientHandle = 0;
    WORD quality = 0;
    FILETIME timeStamp{};
    // VT_EMPTY with `read` false for a value this reader does not take.
    VARIANT value{};
    bool read = false;
};

// The items of the stream in `bytes`; false for a stream that does not fit
// its own header (every value made so far is cleared again).
bool OC_ReadDataStream(const uint8_t* bytes, size_t size, bool withTime,
                       std::vector<OC_StreamItem>& items);
// Clears the values of `items`.
void OC_ClearStreamItems(std::vector<OC_StreamItem>& items);

#endif
