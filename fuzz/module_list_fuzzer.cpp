// Device module list text through the CPU estimate, with a fixed catalogue.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enterPrivateDirectory();
    writeFile("catalogue.json", kCatalogue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The entry point takes a zero-terminated text; anything after an embedded zero is not
    // part of it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const float load = topo_cal_cpu(text.c_str(), "catalogue.json");
    // Costs are products of 16-bit channel counts, 32-bit tags and the catalogue's small
    // figures, so no text can make the sum infinite or undefined.
    if (!std::isfinite(load)) __builtin_trap();
    return 0;
}
