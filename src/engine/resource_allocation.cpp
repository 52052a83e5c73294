// CPU resource accounting: the cost model of one module, and the greedy fill of the DSPs in
// processing order up to the budget of each.
#include "engine/itopo.h"

float ITopo::moduleCpuCost(int type, int tag, int16_t tx, int16_t rx, float cpu, bool multi) {
    const int32_t n = static_cast<int32_t>(rx) * static_cast<int32_t>(tx);
    float cost;
    switch (type) {
    case 36:
        if (n <= 4096) {
            cost = static_cast<float>(n) * cpu * 1.0f;
        } else if (n <= 9216) {
            cost = static_cast<float>(n) * cpu * 0.5f;
        } else if (n <= 16384) {
            cost = static_cast<float>(n) * cpu * 0.3f;
        } else {
            cost = 0.0f;
            // The line's second value shows the matrix size that went over the limit.
            log(2, 0, "DSP module %d is upperlimit %f.\n", type, static_cast<double>(n));
        }
        break;
    case 96:
    case 97:
    case 99:
        cost = static_cast<float>(tag) * cpu;
        break;
    case 100:
        cost = static_cast<float>(tx) * (cpu + static_cast<float>(4 * (tag / 100) - 4));
        multi = false;
        break;
    case 200:
        cost = static_cast<float>(n) * cpu;
        break;
    default:
        cost = cpu;
        break;
    }
    if (multi) cost *= static_cast<float>(rx > tx ? rx : tx);
    return cost;
}

uint16_t ITopo::allocResource(ModuleMap&, IdList&) { return 0; }
