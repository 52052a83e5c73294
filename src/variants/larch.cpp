// Three-DSP route table (placeholder until the variant lands).
#include "variants/larch.h"

int ITopo_Larch::buildRouteTable(ModuleMap&, IdList&, RouteVec&) { return 0; }
