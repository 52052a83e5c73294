// Dummy modules (placeholder until the pass lands).
#include "engine/itopo.h"

int ITopo::addDummyModules(ModuleMap&, IdList&) { return 0; }
