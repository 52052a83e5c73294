// SPDX-License-Identifier: MIT
// Three-DSP device behind one FPGA (product type 23); replaces buildRouteTable. Walks the
// modules of the real DSPs in `mlist` order, hands out DSP channels from the blocks 228,
// 420 and 612, makes one FPGA route per used interface channel and per link between two
// DSPs, and appends the routes and the registers 0x5A05, 0x5A06, 0x5A07 to `list_route`.
#include "variants/larch.h"

namespace fpga_routes {
namespace {

constexpr InterfaceRule kPlan[] = {
    {.type = 1,
     .first = 0,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Connected,
     .effect = {Register::Reg5A05, 3, true},
     .maxPorts = 4},
    {.type = 5,
     .first = 0,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Connected,
     .effect = {Register::Reg5A05, 3, true},
     .maxPorts = 4},
    {.type = 2, .first = 100, .tagTerm = TagTerm::PortsPerTag, .ports = Ports::Connected},
    {.type = 3, .first = 68, .tagTerm = TagTerm::Offset, .ports = Ports::Buffered},
    // Types 4 and 19 have channels from tag 8 on.
    {.type = 4,
     .first = 64,
     .tagTerm = TagTerm::PortsPerTag,
     .ports = Ports::Connected,
     .lowestTag = 8,
     .tagOrigin = 8},
    {.type = 16,
     .output = true,
     .first = 0,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A05, 3, false}},
    {.type = 17,
     .output = true,
     .first = 100,
     .tagTerm = TagTerm::PortsPerTag,
     .ports = Ports::Buffered},
    {.type = 18, .output = true, .first = 68, .tagTerm = TagTerm::Offset, .ports = Ports::Buffered},
    {.type = 19,
     .output = true,
     .first = 64,
     .tagTerm = TagTerm::PortsPerTag,
     .ports = Ports::Buffered,
     .lowestTag = 8,
     .tagOrigin = 8},
    {.type = 20,
     .output = true,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A06, 3, false}},
};

constexpr int kBlocks[] = {228, 420, 612};

} // namespace

const Plan kThreeDspPlan = kPlan;
const std::span<const int> kThreeDspBlocks = kBlocks;

} // namespace fpga_routes

int ITopo_Larch::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    return fpga_routes::buildCountedRouteTable(
        *this, modules, mlist, routes, dspCount - 1,
        {fpga_routes::kThreeDspPlan, fpga_routes::kThreeDspBlocks, true});
}
