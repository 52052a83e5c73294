// Topology text through the whole pipeline of the main entry point, for every device
// of the device table (the harness is in fuzz_support.h).
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enterPrivateDirectory();
    fuzz_support::setUpTopology();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_support::runTopology(data, size)) __builtin_trap();
    return 0;
}
