// Shared pieces of the FPGA route tables.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/itopo.h"

// Pieces every FPGA route table shares: the two-DSP pass and the device variants.
namespace fpga_routes {

// (FPGA output, FPGA input), or (register number, register value).
using RoutePair = std::pair<int16_t, int16_t>;

// How many tags from 0 on, without a gap, have a module of this type: only their entries of
// the offset tables that channelOffsets fills hold an offset.
int offsetTagCount(const ModuleMap& modules, int type);

// Both bits of a tag's pair in a 16-bit register; 0 for a tag the register has no pair for,
// so such a tag leaves the register as it was.
uint16_t tagPairBits(long long tag);

// Channel numbers are worked out wide and kept as their low 16 bits.
inline int16_t channel(long long value) {
    return static_cast<int16_t>(value);
}

// Appends every pair to list_route in order, each with its log line.
void emitRoutes(ITopo& engine, const std::vector<RoutePair>& routeTbl, RouteVec& routes);

} // namespace fpga_routes
