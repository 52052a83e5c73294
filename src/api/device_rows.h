// SPDX-License-Identifier: MIT
// The device table: which engine class and settings serve a product type (and, for some
// types, a subtype), and the figures of the CPU estimate per device type. Data only, with no
// dependency beyond the language, so the library, the command-line tool and the tests all
// compile this one table.
#pragma once

#include <span>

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

// Rows are tried in order; the first that serves the product type and subtype wins.
inline constexpr DeviceRow kDeviceRows[] = {
    {14, SubtypeMatch::Any, 0, EngineKind::Base, 2, false, 0, 8, 8},
    {21, SubtypeMatch::Any, 0, EngineKind::Base, 2, false, 0, 8, 8},
    {22, SubtypeMatch::Any, 0, EngineKind::Base, 2, false, 0, 8, 8},
    {19, SubtypeMatch::Equals, 1, EngineKind::Spruce, 2, false, 0, 8, 8},
    // Without a DSP the FPGA alone connects inputs to outputs.
    {19, SubtypeMatch::NotEquals, 1, EngineKind::Spruce, 0, false, 0, 8, 8},
    {20, SubtypeMatch::Any, 0, EngineKind::Alder, 2, false, 0, 8, 8},
    {23, SubtypeMatch::Equals, 0, EngineKind::Larch, 3, false, 0, 8, 8},
    {23, SubtypeMatch::NotEquals, 0, EngineKind::Larch, 3, false, 256, 8, 8},
    {24, SubtypeMatch::Equals, 0, EngineKind::Rowan, 3, false, 0, 8, 8},
    {24, SubtypeMatch::NotEquals, 0, EngineKind::Rowan, 3, false, 256, 8, 8},
    {26, SubtypeMatch::Any, 0, EngineKind::Umber, 3, true, 256, 8, 8},
    {27, SubtypeMatch::Any, 0, EngineKind::Cobalt, 2, true, 0, 4, 4},
    {50, SubtypeMatch::Equals, 2, EngineKind::Cobalt, 2, true, 0, 8, 8},
    {50, SubtypeMatch::NotEquals, 2, EngineKind::Cobalt, 1, false, 0, 8, 8},
    {51, SubtypeMatch::Any, 0, EngineKind::CobaltIndigo, 1, false, 0, 8, 8},
    {54, SubtypeMatch::Any, 0, EngineKind::CobaltIndigo, 1, false, 0, 8, 8},
    {52, SubtypeMatch::Any, 0, EngineKind::Cobalt, 2, true, 0, 8, 8},
    {53, SubtypeMatch::Any, 0, EngineKind::Cobalt, 2, true, 0, 8, 8},
};

constexpr std::span<const DeviceRow> deviceRows() {
    return kDeviceRows;
}

constexpr bool rowServes(const DeviceRow& row, int productType, int subType) {
    if (row.productType != productType) return false;
    switch (row.match) {
    case SubtypeMatch::Any:
        return true;
    case SubtypeMatch::Equals:
        return subType == row.subType;
    case SubtypeMatch::NotEquals:
        return subType != row.subType;
    }
    return false;
}

// The row for a device, or nullptr when the product type is not in the table.
constexpr const DeviceRow* findDevice(int productType, int subType) {
    for (const DeviceRow& row : kDeviceRows) {
        if (rowServes(row, productType, subType)) return &row;
    }
    return nullptr;
}

// A subtype that selects this row (the first one tried that does).
constexpr int subtypeServedBy(const DeviceRow& row) {
    for (int sub = 0;; ++sub) {
        if (findDevice(row.productType, sub) == &row) return sub;
    }
}

// The class name of the engine, as the tool and the tests show it.
constexpr const char* engineName(EngineKind kind) {
    switch (kind) {
    case EngineKind::Base:
        return "ITopo";
    case EngineKind::Larch:
        return "ITopo_Larch";
    case EngineKind::Rowan:
        return "ITopo_Rowan";
    case EngineKind::Spruce:
        return "ITopo_Spruce";
    case EngineKind::Alder:
        return "ITopo_Alder";
    case EngineKind::Cobalt:
        return "ITopo_Cobalt";
    case EngineKind::CobaltIndigo:
        return "ITopo_Cobalt_Indigo";
    case EngineKind::Umber:
        return "ITopoUmber";
    }
    return "ITopo";
}

// The CPU estimate divides the summed cost by 0.82 and by the divisor of the module list's
// device type; type 100 counts only where the rule says so. Device types not listed take
// kDefaultEstimateRule.
struct EstimateRule {
    int deviceType;
    int divisor;
    bool countsType100;
};

inline constexpr EstimateRule kEstimateRules[] = {
    {14, 2, false}, {19, 2, false}, {21, 2, false}, {22, 2, false}, {26, 2, false},
    {20, 1, false}, {27, 1, false}, {50, 1, false}, {52, 1, false}, {53, 1, false},
    {23, 3, false}, {24, 3, true},  {51, 1, true},  {54, 1, true},
};

inline constexpr EstimateRule kDefaultEstimateRule = {0, 2, false};

constexpr EstimateRule estimateRule(int deviceType) {
    for (const EstimateRule& rule : kEstimateRules) {
        if (rule.deviceType == deviceType) return rule;
    }
    return kDefaultEstimateRule;
}
