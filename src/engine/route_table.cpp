// Physical I/O and route table (placeholder until the pass lands).
#include "engine/itopo.h"

uint16_t ITopo::channelOffsets(ModuleMap&, int, uint16_t (&)[32]) { return 0; }
int ITopo::buildRouteTable(ModuleMap&, IdList&, RouteVec&) { return 0; }
