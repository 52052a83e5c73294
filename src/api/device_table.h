// The device table: product type and subtype -> engine class and its settings.
#pragma once

#include <memory>
#include <span>

class ITopo;

enum class EngineKind { Base, Larch, Rowan, Spruce, Alder, Cobalt, CobaltIndigo, Umber };

enum class SubtypeMatch { Any, Equals, NotEquals };

struct DeviceRow {
    int productType;
    SubtypeMatch match;
    int subType;
    EngineKind engine;
    int dspCount;
    bool aecOnLastDsp;
    int extChannelNum;
    int type1ChannelsPerTag;
    int type16ChannelsPerTag;
};

// Every row, in the order they are matched.
std::span<const DeviceRow> deviceRows();
// The row for a device, or nullptr when the product type is not in the table.
const DeviceRow* findDevice(int productType, int subType);
std::unique_ptr<ITopo> createEngine(EngineKind kind);
