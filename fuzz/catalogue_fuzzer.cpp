// SPDX-License-Identifier: MIT
// Catalogue text through the loader and both entry points (harness in fuzz_support.h).
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enterPrivateDirectory();
    fuzz_support::setUpCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_support::runCatalogue(data, size)) __builtin_trap();
    return 0;
}
