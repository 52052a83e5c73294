// SPDX-License-Identifier: MIT
// The CPU cost of one module: the catalogue's cost for its type, scaled by the rule of the
// type and its size. One model for the resource pass, the CPU estimate and the command-line
// tool, so the figures they show agree.
#pragma once

#include <cstdint>

#include "engine/saturating.h"

namespace cpu_cost {

// Largest matrix (type 36, inputs times outputs) that has a cost; a larger one costs 0.
constexpr int32_t kMatrixLimit = 16384;

// Cost of a module of `type` with tag `tag`, tx outputs and rx inputs, whose catalogue entry
// gives cost `cpu` and the multi-channel flag `multi`.
inline float moduleCost(int type, int tag, int16_t tx, int16_t rx, float cpu, bool multi) {
    const int32_t n = static_cast<int32_t>(rx) * static_cast<int32_t>(tx);
    float cost;
    switch (type) {
    case 36:
        if (n <= 4096) {
            cost = static_cast<float>(n) * cpu * 1.0f;
        } else if (n <= 9216) {
            cost = static_cast<float>(n) * cpu * 0.5f;
        } else if (n <= kMatrixLimit) {
            cost = static_cast<float>(n) * cpu * 0.3f;
        } else {
            cost = 0.0f;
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
    double scaled = cost;
    if (multi) scaled *= static_cast<float>(rx > tx ? rx : tx);
    return boundedLoad(scaled);
}

// True when a matrix of this size is over the limit and so has no cost.
inline bool matrixOverLimit(int type, int16_t tx, int16_t rx) {
    return type == 36 && static_cast<int32_t>(rx) * static_cast<int32_t>(tx) > kMatrixLimit;
}

} // namespace cpu_cost
