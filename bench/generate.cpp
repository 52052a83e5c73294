// SPDX-License-Identifier: MIT
// corvel_generate [--cross [SEED]] MODULES PRODUCT DSPS TOPOLOGY CATALOGUE: writes a generated
// design, zoned by default, cross-connected with --cross (seed 1 unless given).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "topology_generator.h"

int main(int argc, char** argv) {
    bool cross = false;
    uint64_t seed = 1;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--cross") == 0) {
        cross = true;
        ++at;
        if (argc - at == 6) seed = std::strtoull(argv[at++], nullptr, 10);
    }
    if (argc - at != 5) {
        std::fprintf(stderr,
                     "usage: corvel_generate [--cross [SEED]] MODULES PRODUCT DSPS TOPOLOGY "
                     "CATALOGUE\n");
        return 64;
    }
    const int modules = std::atoi(argv[at]);
    const int product = std::atoi(argv[at + 1]);
    const int dsps = std::atoi(argv[at + 2]);
    const GeneratedFiles f = cross ? generateCrossTopology(modules, product, dsps, seed)
                                   : generateTopology(modules, product, dsps);
    std::ofstream(argv[at + 3], std::ios::binary) << f.topology;
    std::ofstream(argv[at + 4], std::ios::binary) << f.catalogue;
    return 0;
}
