// SPDX-License-Identifier: MIT
// Device module list text through the CPU estimate (harness in fuzz_support.h).
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enterPrivateDirectory();
    fuzz_support::setUpModuleList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_support::runModuleList(data, size)) __builtin_trap();
    return 0;
}
