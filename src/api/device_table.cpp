// SPDX-License-Identifier: MIT
// The factory of the engine classes the device table (api/device_rows.h) names.
#include "api/device_table.h"

#include "engine/itopo.h"
#include "variants/alder.h"
#include "variants/cobalt.h"
#include "variants/larch.h"
#include "variants/rowan.h"
#include "variants/spruce.h"

using E = EngineKind;

// Turns an engine kind, such as the one a device table row carries, into a new engine object owned
// by the caller through an ITopo pointer. The row's other figures, such as its DSP count, are not
// applied here.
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
    // Reached only by a value that matches no enumerator, such as a cast integer; engineName falls
    // back to "ITopo" likewise.
    return std::make_unique<ITopo>();
}
