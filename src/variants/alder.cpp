// Echo-canceller bridge variant (placeholder until the variant lands).
#include "variants/alder.h"

int ITopo_Alder::nextPhyChannel(int, int, int, PhyRow&, PhyRow&, int, int, int) { return 0; }
int ITopo_Alder::analyse(TopologyDocument& doc) { return ITopo::analyse(doc); }
int ITopo_Alder::resortModules(ModuleMap& m, IdList& w, IdList& l) {
    return ITopo::resortModules(m, w, l);
}
int ITopo_Alder::addDummyModules(ModuleMap&, IdList&) { return 0; }
