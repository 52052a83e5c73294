#include "devices.h"

#include <cstdio>
#include <iterator>

namespace tool {

namespace {

using S = Subtype;

const Device kDevices[] = {
    {14, S::Any, 0, "ITopo", 2, false, 0, 8, 8},
    {19, S::Equals, 1, "ITopo_Spruce", 2, false, 0, 8, 8},
    {19, S::NotEquals, 1, "ITopo_Spruce", 0, false, 0, 8, 8},
    {20, S::Any, 0, "ITopo_Alder", 2, false, 0, 8, 8},
    {21, S::Any, 0, "ITopo", 2, false, 0, 8, 8},
    {22, S::Any, 0, "ITopo", 2, false, 0, 8, 8},
    {23, S::Equals, 0, "ITopo_Larch", 3, false, 0, 8, 8},
    {23, S::NotEquals, 0, "ITopo_Larch", 3, false, 256, 8, 8},
    {24, S::Equals, 0, "ITopo_Rowan", 3, false, 0, 8, 8},
    {24, S::NotEquals, 0, "ITopo_Rowan", 3, false, 256, 8, 8},
    {26, S::Any, 0, "ITopoUmber", 3, true, 256, 8, 8},
    {27, S::Any, 0, "ITopo_Cobalt", 2, true, 0, 4, 4},
    {50, S::Equals, 2, "ITopo_Cobalt", 2, true, 0, 8, 8},
    {50, S::NotEquals, 2, "ITopo_Cobalt", 1, false, 0, 8, 8},
    {51, S::Any, 0, "ITopo_Cobalt_Indigo", 1, false, 0, 8, 8},
    {52, S::Any, 0, "ITopo_Cobalt", 2, true, 0, 8, 8},
    {53, S::Any, 0, "ITopo_Cobalt", 2, true, 0, 8, 8},
    {54, S::Any, 0, "ITopo_Cobalt_Indigo", 1, false, 0, 8, 8},
};

} // namespace

std::span<const Device> devices() {
    return kDevices;
}

const Device* findDevice(int product, int subtype) {
    for (const Device& d : kDevices) {
        if (d.product != product) continue;
        if (d.match == S::Any || (d.match == S::Equals && subtype == d.subtype) ||
            (d.match == S::NotEquals && subtype != d.subtype))
            return &d;
    }
    return nullptr;
}

std::string subtypeText(const Device& d) {
    switch (d.match) {
    case S::Any:
        return "any";
    case S::Equals:
        return std::to_string(d.subtype);
    case S::NotEquals:
        return "not " + std::to_string(d.subtype);
    }
    return "?";
}

int printDevices() {
    std::printf("%-8s %-8s %-20s %4s  %-15s %12s  %s\n", "product", "subtype", "engine", "DSPs",
                "AEC on last DSP", "ext channels", "channels per tag (in/out)");
    for (const Device& d : kDevices) {
        std::printf("%-8d %-8s %-20s %4d  %-15s %12d  %d/%d\n", d.product, subtypeText(d).c_str(),
                    d.engine, d.dspCount, d.aecOnLastDsp ? "yes" : "no", d.extChannelNum,
                    d.type1ChannelsPerTag, d.type16ChannelsPerTag);
    }
    return 0;
}

} // namespace tool
