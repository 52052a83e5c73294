// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "engine/id_list.h"

// Detects a walk that cannot finish. The ordering walks are deterministic in their work
// list and order, so the same pair seen again at a restart proves a cycle. One exact
// snapshot is kept, retaken at restarts 1, 2, 4, 8, ...: a cycle of any length meets its
// snapshot once the interval outgrows it, a restart costs at most one comparison that stops
// at the first difference, and a walk that finishes is never cut short.
class WalkGuard {
  public:
    // true when the walk must stop. Takes the same two lists at every restart: the
    // snapshot holds their entries as numbers.
    bool repeated(const IdList& work, const IdList& order);

  private:
    uint64_t restarts_ = 0;
    uint64_t nextSnapshot_ = 1;
    std::vector<uint32_t> snapWork_, snapOrder_;
};
