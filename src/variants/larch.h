// Three-DSP device behind one FPGA (product type 23): its own route table.
#pragma once

#include "engine/itopo.h"
#include "engine/route_table.h"

class ITopo_Larch : public ITopo {
  public:
    ~ITopo_Larch() override = default;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
};
