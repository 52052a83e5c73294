// Topology text through the whole pipeline of the main entry point, for every device of the
// device table: the first byte picks the device, the rest is the topology file.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enterPrivateDirectory();
    writeFile("catalogue.json", kCatalogue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Device& device = deviceFor(data[0]);
    writeFile("topology.json", data + 1, size - 1);
    // Each run starts from nothing a previous input left behind.
    std::remove("analysed.json");
    std::remove("flowchart.db");
    // A known device with a catalogue on disk runs the pipeline to its end, whatever the
    // topology holds.
    if (corvel(device.productType, device.subType, checkedCallback, "topology.json",
               "catalogue.json", "analysed.json") != 0)
        __builtin_trap();
    return 0;
}
