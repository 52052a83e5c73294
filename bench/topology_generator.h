// Generator of realistic topologies of any size, with a matching catalogue.
#pragma once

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
