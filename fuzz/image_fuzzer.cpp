// Flowchart image bytes through the check and replay. The harness writes a matching CRC
// into bytes 0 to 3 so that damaged contents reach the replay; the first byte, before that,
// picks the number of DSPs replayed (up to 15, beyond the 12 the header has counts for).
#include <cstdint>
#include <vector>

#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"
#include "fuzz_support.h"

using namespace fuzz_support;
using namespace flowchart_image;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enterPrivateDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    const int dspCount = size ? data[0] % 16 : 2;
    if (image.size() >= 4) {
        putU32(image.data(), 0);
        putU32(image.data(), crc32(image.data(), image.size()));
    }
    writeFile(kFileName, image.data(), image.size());

    ITopo engine;
    engine.setLogCallback(checkedCallback);
    engine.setDspConfig(dspCount, false);
    const int result = engine.simulateDsp();
    // With its CRC right, every image that holds a header passes the check.
    if (image.size() >= kHeaderSize && result != 0) __builtin_trap();
    return 0;
}
