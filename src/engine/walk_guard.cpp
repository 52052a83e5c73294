// SPDX-License-Identifier: MIT
#include "engine/walk_guard.h"

// Compares both lists with the snapshot before retaking it, so a restart is never matched against
// its own snapshot.
bool WalkGuard::repeated(const IdList& work, const IdList& order) {
    ++restarts_;
    if (restarts_ > 1 && work.hasKeys(snapWork_) && order.hasKeys(snapOrder_)) return true;
    if (restarts_ == nextSnapshot_) {
        snapWork_ = work.keys();
        snapOrder_ = order.keys();
        nextSnapshot_ *= 2;
    }
    return false;
}
