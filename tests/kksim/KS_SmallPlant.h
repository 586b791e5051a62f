// A plant of one controller built in code, for the tests that play the
// station themselves and the fuzz target: the controller's pool 1 is read
// (ranges of 4, 4, 2 and 1 bytes, 11 in all), its pool 2 written (one range
// of 2 bytes); the station's pools have the same ids.
#ifndef KS_SMALL_PLANT_H
#define KS_SMALL_PLANT_H

#include <cstdint>

#include "KS_Plant.h"

inline constexpr uint16_t kSmallPlantRanges[] = {4, 4, 2, 1};

// Addresses network order; the controller's order port `port` on bus 1.
inline KS_Plant SmallPlant(uint32_t stationId, uint32_t stationIp, uint32_t nodeId, uint32_t nodeIp,
                           uint16_t port, uint16_t major, uint16_t minor = 0)
{
    KS_Plant plant;
    plant.stationId = stationId;
    plant.stationIp1 = stationIp;
    KS_Controller c;
    c.nodeId = nodeId;
    c.ip1 = nodeIp;
    c.port1 = port;
    c.major = major;
    c.minor = minor;
    KS_Pool in;
    in.id = 1;
    in.stationPool = 1;
    uint32_t offset = 0;
    for (uint16_t size : kSmallPlantRanges) {
        in.ranges.push_back(KS_Range{offset, size, true, ""});
        offset += size;
    }
    in.bytes.assign(offset, 0);
    c.pools[1] = in;
    KS_Pool out;
    out.id = 2;
    out.stationPool = 2;
    out.readable = false;
    out.ranges.push_back(KS_Range{0, 2, true, ""});
    out.bytes.assign(2, 0);
    c.pools[2] = out;
    plant.controllers.push_back(c);
    return plant;
}

#endif
