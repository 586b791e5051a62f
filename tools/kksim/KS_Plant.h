// KS_Plant: the plant the controller simulator plays, as the station sees
// it: the OPC station's node id and bus addresses, and each controller with
// its addresses, ports, data version and pools. A controller's pool is the
// station pool's remote pool id; its ranges are the tags' descriptors in
// order with their sizes, so that pools, ranges and sizes agree with what
// vantor loads from the same configuration. Made from a data tree (a test's
// own) or from the all-in-one XML file through its builder.
#ifndef KS_PLANT_H
#define KS_PLANT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DTS_TagGroup;

// One range (descriptor) of a controller's pool: where its bytes lie in the
// pool's image and how many there are; size 0 marks a descriptor the pool
// does not have.
struct KS_Range
{
    uint32_t offset = 0;
    uint16_t size = 0;
    bool bigEndian = true;
    std::string tagName;
};

struct KS_Pool
{
    uint16_t id = 0;          // the controller's pool id
    uint16_t stationPool = 0; // the station's pool id
    bool readable = true;     // the station reads it (else it writes it)
    std::string name;
    std::vector<KS_Range> ranges; // by descriptor
    std::vector<uint8_t> bytes;   // the image, zero at the start

    // The bytes of ranges [first, first + count), or of `length` bytes from
    // the start of range `first`; false when they run past the pool or name
    // a descriptor it does not have.
    bool RangesSpan(uint16_t first, uint16_t count, uint32_t& offset, uint32_t& length) const;
    bool StretchSpan(uint16_t first, uint32_t length, uint32_t& offset) const;
};

struct KS_Controller
{
    uint32_t nodeId = 0;
    std::string name;
    uint32_t ip1 = 0; // network order; 0: no address on that bus
    uint32_t ip2 = 0;
    uint16_t port1 = 0; // host order
    uint16_t port2 = 0;
    uint16_t major = 0; // the data version the station expects of it
    uint16_t minor = 0;
    std::map<uint16_t, KS_Pool> pools; // by controller pool id

    uint32_t Address(int bus) const { return bus == 1 ? ip1 : ip2; }
    uint16_t OrderPort(int bus) const { return bus == 1 ? port1 : port2; }
};

struct KS_Plant
{
    uint32_t stationId = 0;
    uint32_t stationIp1 = 0; // network order
    uint32_t stationIp2 = 0;
    std::vector<KS_Controller> controllers;

    uint32_t StationAddress(int bus) const { return bus == 1 ? stationIp1 : stationIp2; }
};

// The plant of a data tree: its OPC-station resource gives the station,
// every other resource with a link a controller. False with `error` set when
// the tree has no OPC station or no controller, or a pool's tags do not
// fit one pool image.
bool KS_PlantFromTree(const DTS_TagGroup& root, KS_Plant& plant, std::string& error);

// Reads the all-in-one XML file `path` through its builder into a tree of
// its own and makes the plant of it. The builder's first error line, or the
// plant's, comes back in `error`.
bool KS_LoadPlant(const std::string& path, KS_Plant& plant, std::string& error);

#endif
