// Device table as data, one row per product type and subtype rule, and the factory of the
// engine classes it names.
#include "api/device_table.h"

#include <iterator>

#include "engine/itopo.h"
#include "variants/alder.h"
#include "variants/cobalt.h"
#include "variants/larch.h"
#include "variants/rowan.h"
#include "variants/spruce.h"

namespace {

using M = SubtypeMatch;
using E = EngineKind;

const DeviceRow kDevices[] = {
    {14, M::Any, 0, E::Base, 2, false, 0, 8, 8},
    {21, M::Any, 0, E::Base, 2, false, 0, 8, 8},
    {22, M::Any, 0, E::Base, 2, false, 0, 8, 8},
    {19, M::Equals, 1, E::Spruce, 2, false, 0, 8, 8},
    // Without a DSP the FPGA alone connects inputs to outputs.
    {19, M::NotEquals, 1, E::Spruce, 0, false, 0, 8, 8},
    {20, M::Any, 0, E::Alder, 2, false, 0, 8, 8},
    {23, M::Equals, 0, E::Larch, 3, false, 0, 8, 8},
    {23, M::NotEquals, 0, E::Larch, 3, false, 256, 8, 8},
    {24, M::Equals, 0, E::Rowan, 3, false, 0, 8, 8},
    {24, M::NotEquals, 0, E::Rowan, 3, false, 256, 8, 8},
    {26, M::Any, 0, E::Umber, 3, true, 256, 8, 8},
    {27, M::Any, 0, E::Cobalt, 2, true, 0, 4, 4},
    {50, M::Equals, 2, E::Cobalt, 2, true, 0, 8, 8},
    {50, M::NotEquals, 2, E::Cobalt, 1, false, 0, 8, 8},
    {51, M::Any, 0, E::CobaltIndigo, 1, false, 0, 8, 8},
    {54, M::Any, 0, E::CobaltIndigo, 1, false, 0, 8, 8},
    {52, M::Any, 0, E::Cobalt, 2, true, 0, 8, 8},
    {53, M::Any, 0, E::Cobalt, 2, true, 0, 8, 8},
};

bool matches(const DeviceRow& row, int productType, int subType) {
    if (row.productType != productType) return false;
    switch (row.match) {
    case M::Any:
        return true;
    case M::Equals:
        return subType == row.subType;
    case M::NotEquals:
        return subType != row.subType;
    }
    return false;
}

} // namespace

std::span<const DeviceRow> deviceRows() {
    return kDevices;
}

const DeviceRow* findDevice(int productType, int subType) {
    for (const DeviceRow& row : kDevices) {
        if (matches(row, productType, subType)) return &row;
    }
    return nullptr;
}

std::unique_ptr<ITopo> createEngine(EngineKind kind) {
    switch (kind) {
    case E::Base:
        return std::make_unique<ITopo>();
    case E::Larch:
        return std::make_unique<ITopo_Larch>();
    case E::Rowan:
        return std::make_unique<ITopo_Rowan>();
    case E::Spruce:
        return std::make_unique<ITopo_Spruce>();
    case E::Alder:
        return std::make_unique<ITopo_Alder>();
    case E::Cobalt:
        return std::make_unique<ITopo_Cobalt>();
    case E::CobaltIndigo:
        return std::make_unique<ITopo_Cobalt_Indigo>();
    case E::Umber:
        return std::make_unique<ITopoUmber>();
    }
    return std::make_unique<ITopo>();
}
