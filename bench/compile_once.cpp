// corvel_compile_once PRODUCT TOPOLOGY CATALOGUE OUTPUT: one timed corvel call; prints the
// seconds it took.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "corvel.h"

int main(int argc, char** argv) {
    if (argc != 5) return 64;
    const auto start = std::chrono::steady_clock::now();
    const int result = corvel(std::atoi(argv[1]), 1, nullptr, argv[2], argv[3], argv[4]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return result == 0 ? 0 : 1;
}
