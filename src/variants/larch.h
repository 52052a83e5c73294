// SPDX-License-Identifier: MIT
// Three-DSP device behind one FPGA (product type 23): its own route table.
#pragma once

#include "engine/itopo.h"
#include "engine/route_table.h"

class ITopo_Larch : public ITopo {
  public:
    ~ITopo_Larch() override = default;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
};

namespace fpga_routes {

// The numbering plan of the three-DSP FPGA. Its first two rows are input types 1 and 5;
// the device with TDM channels numbers those by module name and serves only the rest.
extern const Plan kThreeDspPlan;
// First DSP channel of each of the three DSPs' blocks.
extern const std::span<const int> kThreeDspBlocks;

} // namespace fpga_routes
