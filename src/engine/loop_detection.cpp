// Loop detection (placeholder until the pass lands).
#include "engine/itopo.h"

void ITopo::detectLoops(ModuleMap&, IdList) {}
