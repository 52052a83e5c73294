// SPDX-License-Identifier: MIT
// Two-DSP device whose second DSP runs only the echo cancellers (product type 20): its own
// driver, an ordering that follows every connection, four bridge modules, fixed channels.
#pragma once

#include "engine/itopo.h"

class ITopo_Alder : public ITopo {
  public:
    ~ITopo_Alder() override = default;
    int nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow, int type,
                       int count, int portId) override;
    int analyse(TopologyDocument& doc) override;
    int resortModules(ModuleMap& modules, IdList& work, IdList& mlist) override;
    int addDummyModules(ModuleMap& modules, IdList& mlist) override;
};
