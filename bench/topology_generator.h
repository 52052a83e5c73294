// SPDX-License-Identifier: MIT
// Generator of realistic topologies of any size, with a matching catalogue.
#pragma once

#include <cstdint>
#include <string>

struct GeneratedFiles {
    std::string topology;
    std::string catalogue;
};

// Zones of a large installation: each has input interfaces, parallel channel strips of
// differing lengths, a mixer with wide fan-in, a feedback loop (except for the bridge device,
// whose topologies are acyclic), an echo canceller for the bridge device, and output
// interfaces. Module costs are scaled so that the design spills over the device's DSPs.
GeneratedFiles generateTopology(int modules, int productType, int dspCount);

// Zones connected as in a large installation: a paging microphone and a music player feed
// every zone's mixer, every zone feeds a central matrix with recorders behind it, about one
// connection in twenty runs from an early zone to a far later one, about 2 % of the modules
// sit in feedback loops (some feed themselves; none for product 20, whose ordering follows
// every connection), and echo cancellers come in the product's own form. About 3.3
// connections per module; the same seed gives the same design on every platform.
GeneratedFiles generateCrossTopology(int modules, int productType, int dspCount, uint64_t seed);

// One source fanning out to modules that each feed one of their own inputs; with
// ownOutputs each of them also feeds an output module of its own.
GeneratedFiles generateFanOutTopology(int modules, bool ownOutputs, int dspCount);
