// Module ordering (placeholder until the pass lands).
#include "engine/itopo.h"

int ITopo::resortModules(ModuleMap&, IdList& work, IdList&) {
    work.clear();
    return 0;
}
