// corvel_generate MODULES PRODUCT DSPS TOPOLOGY CATALOGUE: writes a generated design.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "topology_generator.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: corvel_generate MODULES PRODUCT DSPS TOPOLOGY CATALOGUE\n");
        return 64;
    }
    const GeneratedFiles f =
        generateTopology(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
    std::ofstream(argv[4], std::ios::binary) << f.topology;
    std::ofstream(argv[5], std::ios::binary) << f.catalogue;
    return 0;
}
