// Dispatch onto DSPs and buffers (placeholder until the passes land).
#include "engine/itopo.h"

int ITopo::assignInterfaceTypes(IdList&, ModuleMap&) { return 0; }
std::pair<int, int> ITopo::linkIntTypes(int, int) { return {0, 0}; }
int ITopo::nextPhyChannel(int, int, int, PhyRow&, PhyRow&, int, int, int) { return 0; }
int ITopo::dispatchModules(IdList&, ModuleMap&, std::vector<int>&) { return 0; }
