// Echo-cancellation modules (placeholder until the passes land).
#include "engine/itopo.h"

void ITopo::addAecDummies(ModuleVec&) {}
void ITopo::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}
