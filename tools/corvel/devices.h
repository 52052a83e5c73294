// The tool's own copy of the device table: the library keeps its table private, and the tool
// needs the DSP count of a product for its report and its drawings.
#pragma once

#include <span>
#include <string>

namespace tool {

enum class Subtype { Any, Equals, NotEquals };

struct Device {
    int product;
    Subtype match;
    int subtype;
    const char* engine;
    int dspCount;
    bool aecOnLastDsp;
    int extChannelNum;
    int type1ChannelsPerTag;
    int type16ChannelsPerTag;
};

std::span<const Device> devices();

// The row that serves a product and subtype, or nullptr when the library refuses the product.
const Device* findDevice(int product, int subtype);

// "any", "0", "not 1", ...
std::string subtypeText(const Device& d);

int printDevices();

} // namespace tool
