// FPGA-only route table (placeholder until the variant lands).
#include "variants/spruce.h"

int ITopo_Spruce::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    return ITopo::buildRouteTable(modules, mlist, routes);
}
void ITopo_Spruce::setPeerBid(ModuleMap&, bool, const std::string&, uint8_t, uint16_t) {}
