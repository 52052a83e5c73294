// SPDX-License-Identifier: MIT
// Three-DSP device with TDM channels and direct link ports (product type 24): route table
// from the dispatched phy_id, reference redirect onto the echo canceller, no chain placement.
#pragma once

#include "variants/larch.h"

class ITopo_Rowan : public ITopo_Larch {
  public:
    ~ITopo_Rowan() override = default;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
    void addAecDummies(ModuleVec& list) override;
    void placeAecModules(ModuleVec& list, IdList& aecModule, IdList& mlist,
                         ModuleMap& modules) override;
};

// Number in the id of an input module: the first run of digits after the leading non-digits
// (input01 -> 1, aux -> 0, 2in -> 0).
int moduleNumberFromId(const std::string& id);
