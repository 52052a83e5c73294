// SPDX-License-Identifier: MIT
// corvel_compile_once PRODUCT TOPOLOGY CATALOGUE OUTPUT: one timed corvel call; prints the
// seconds it took. Built with the walk counters (corvel_count_once), it prints after them the
// walks' seconds, module walks and connections of the loop detections and of the orderings,
// upstream unions, unions that changed a set, and the seconds of the walks spent resolving
// connections.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "corvel.h"
#ifdef CORVEL_WALK_COUNTERS
#include "engine/walk_counters.h"
#endif

int main(int argc, char** argv) {
    if (argc != 5) return 64;
    const auto start = std::chrono::steady_clock::now();
    const int result = corvel(std::atoi(argv[1]), 1, nullptr, argv[2], argv[3], argv[4]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f", took.count());
#ifdef CORVEL_WALK_COUNTERS
    const WalkCounters& c = walkCounters();
    std::printf(" %.6f %llu %llu %llu %llu %llu %llu %.6f", c.seconds,
                static_cast<unsigned long long>(c.detectWalks),
                static_cast<unsigned long long>(c.detectConnections),
                static_cast<unsigned long long>(c.orderWalks),
                static_cast<unsigned long long>(c.orderConnections),
                static_cast<unsigned long long>(c.unions),
                static_cast<unsigned long long>(c.unionsChanged), c.resolveSeconds);
#endif
    std::printf("\n");
    return result == 0 ? 0 : 1;
}
