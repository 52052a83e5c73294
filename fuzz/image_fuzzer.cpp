// SPDX-License-Identifier: MIT
// Flowchart image bytes, with a matching CRC, through the check and replay (harness in
// fuzz_support.h).
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enterPrivateDirectory();
    fuzz_support::setUpImage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_support::runImage(data, size)) __builtin_trap();
    return 0;
}
