// SPDX-License-Identifier: MIT
// Module ordering: a breadth-first walk from a start list that moves every module behind
// each module feeding it over a connection not marked as closing a loop. Reads the module
// map, the connections and the inputs' loop_checked flags; consumes the start list and
// builds the processing order `mlist`.
#include <memory>

#include "engine/itopo.h"
#include "engine/walk_counters.h"

int ITopo::resortModules(ModuleMap& modules, IdList& caller, IdList& callerOrder) {
    CORVEL_WALK_TIMER;
    // The detection just before may have resolved the same connections.
    std::unique_ptr<ResolvedConnections> handed = takeResolution(modules, caller);
    if (!handed) handed = std::make_unique<ResolvedConnections>(modules, caller, reach());
    const ResolvedConnections& links = *handed;
    auto walk = [&](IdList& work, IdList& mlist) {
        WalkGuard guard;
        while (!work.empty()) {
            // Connections into unmarked inputs that form a cycle (a chain no loop detection ran
            // over) would keep the walk going for ever; the walk is deterministic, so a repeated
            // state proves it and the order built so far is kept.
            if (guard.repeated(work, mlist)) {
                log(1, 3, "module %s order walk cannot finish.\n", work.front().c_str());
                work.clear();
                break;
            }
            walkRound(
                links, work,
                [&](uint32_t n, const IdRef& self) {
                    CORVEL_COUNT(orderWalks);
                    mlist.removeAll(self);
                    mlist.push_back(self);
                    for (const ResolvedConnections::Hop& hop : links.of(n)) {
                        CORVEL_COUNT(orderConnections);
                        // A missing module or an input position out of range names no input: the
                        // connection is not followed.
                        if (!hop.toInput || links.marked(hop)) continue;
                        moveBehind(links.ref(hop), mlist, work);
                    }
                },
                [&](uint32_t n, uint32_t number, int stage) {
                    prefetchMoves(links, n, number, stage, mlist, work);
                });
        }
        return 0;
    };
    // Lists in a numbering of their own would hash every id the walk moves: a walk over much
    // of the map runs on copies in the map's numbering and hands the lists back in the
    // caller's. One over a small part of a large design keeps them: a list in the map's
    // numbering holds a state for every id the map numbers.
    const IdNumbers* numbers = modules.numbering().get();
    if (((!caller.numbering() || caller.numbering() == numbers) &&
         (!callerOrder.numbering() || callerOrder.numbering() == numbers)) ||
        !links.coversMap())
        return walk(caller, callerOrder);
    IdList work(modules.numbering()), mlist(modules.numbering());
    for (const IdRef& ref : caller.refs())
        work.push_back(ref);
    for (const IdRef& ref : callerOrder.refs())
        mlist.push_back(ref);
    const int result = walk(work, mlist);
    caller.clear();
    for (const IdRef& ref : work.refs())
        caller.push_back(ref);
    callerOrder.clear();
    for (const IdRef& ref : mlist.refs())
        callerOrder.push_back(ref);
    return result;
}
