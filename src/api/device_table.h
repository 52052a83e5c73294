// SPDX-License-Identifier: MIT
// The factory of the engine classes the device table names.
#pragma once

#include <memory>
#include <span>

#include "api/device_rows.h"

class ITopo;

std::unique_ptr<ITopo> createEngine(EngineKind kind);
