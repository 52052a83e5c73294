// Flowchart image writer (placeholder until the image lands).
#include "engine/itopo.h"

int ITopo::writeFlowchart(const std::vector<int>&, const ModuleVec& modules) {
    return modules.empty() ? -1 : 0;
}
