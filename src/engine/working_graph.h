// SPDX-License-Identifier: MIT
// Working containers of one analysis: the module map, the ordered id lists the walks use and
// the upstream table, plus the one way every pass follows a connection or checks an index.
// Each lives in a header of its own; this one gathers them for the passes.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "engine/id_list.h"
#include "engine/module_map.h"
#include "engine/upstream_table.h"
#include "engine/walk.h"
#include "engine/walk_guard.h"
