// Echo-reference device family (placeholder until the variants land).
#include "variants/cobalt.h"

int ITopo_Cobalt::nextPhyChannel(int, int, int, PhyRow&, PhyRow&, int, int, int) { return 0; }
int ITopo_Cobalt::buildRouteTable(ModuleMap&, IdList&, RouteVec&) { return 0; }
void ITopo_Cobalt::markStandaloneAec(ModuleVec&) {}
void ITopo_Cobalt::addAecDummies(ModuleVec&) {}
void ITopo_Cobalt::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}
int ITopo_Cobalt_Indigo::nextPhyChannel(int, int, int, PhyRow&, PhyRow&, int, int, int) {
    return 0;
}
int ITopoUmber::nextPhyChannel(int, int, int, PhyRow&, PhyRow&, int, int, int) { return 0; }
std::pair<int, int> ITopoUmber::linkIntTypes(int, int) { return {0, 0}; }
