// SPDX-License-Identifier: MIT
// Product type 19: the base engine with DSPs, or an FPGA-only route table without them.
#pragma once

#include "engine/itopo.h"

class ITopo_Spruce : public ITopo {
  public:
    ~ITopo_Spruce() override = default;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
};
