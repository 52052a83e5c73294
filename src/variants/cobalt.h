// SPDX-License-Identifier: MIT
// Echo-reference device family (product types 26, 27, 50-54): reference modules mapped onto
// their echo canceller, no FPGA route table, channels from fixed tables.
#pragma once

#include <cstdint>

#include "engine/itopo.h"

class ITopo_Cobalt : public ITopo {
  public:
    ~ITopo_Cobalt() override = default;
    int nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow, int type,
                       int count, int portId) override;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
    void markStandaloneAec(ModuleVec& list) override;
    void addAecDummies(ModuleVec& list) override;
    void placeAecModules(ModuleVec& list, IdList& aecModule, IdList& mlist,
                         ModuleMap& modules) override;
};

class ITopo_Cobalt_Indigo : public ITopo_Cobalt {
  public:
    ~ITopo_Cobalt_Indigo() override = default;
    int nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow, int type,
                       int count, int portId) override;
};

class ITopoUmber : public ITopo_Cobalt {
  public:
    ~ITopoUmber() override = default;
    int nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow, int type,
                       int count, int portId) override;
    std::pair<int, int> linkIntTypes(int srcDsp, int dstDsp) override;

  protected:
    // Link ends on DSP 2: [0], [1] receiving, [2], [3] sending, by the DSP at the other end.
    uint32_t linkCount[4] = {0, 0, 0, 0};
};
