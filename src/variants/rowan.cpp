// Three-DSP links over TDM and link ports (placeholder until the variant lands).
#include "variants/rowan.h"

int ITopo_Rowan::buildRouteTable(ModuleMap&, IdList&, RouteVec&) { return 0; }
void ITopo_Rowan::addAecDummies(ModuleVec&) {}
void ITopo_Rowan::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}
int moduleNumberFromId(const std::string&) { return 0; }
