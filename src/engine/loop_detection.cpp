// SPDX-License-Identifier: MIT
// Loop detection: a breadth-first walk from the start modules that records, for every module
// reached, the modules upstream of it within its strongly connected part, and marks each
// input whose incoming connection closes a loop. Reads the module map and the ports'
// connections; writes `upstream` and the inputs' loop_checked flags.
#include "engine/itopo.h"
#include "engine/walk_counters.h"

void ITopo::detectLoops(ModuleMap& modules, IdList work) {
    CORVEL_WALK_TIMER;
    auto resolved = std::make_unique<ResolvedConnections>(modules, work, reach());
    ResolvedConnections& links = *resolved;
    // A list in a numbering of its own would hash every id the walk moves; one in the map's
    // holds a state for every id the map numbers, which a walk over a small part of a large
    // design (an echo-reference chain) would fill for every walk.
    if (!work.empty() && work.numbering() != modules.numbering().get() && links.coversMap()) {
        IdList shared(modules.numbering());
        for (const IdRef& ref : work.refs())
            shared.push_back(ref);
        work = std::move(shared);
    }
    std::vector<uint32_t> start = work.keysIn(modules.numbering().get());
    // A connection closes a loop only if its destination is upstream of its source, which
    // makes the two reach each other: only connections inside one strongly connected part
    // can. Uniting sets along those alone gives every answer the whole sets would give, and
    // the sets stay as small as the parts. A table that already holds sets (filled by a
    // caller) keeps the whole-set walk, since its members came from elsewhere.
    const bool withinParts = upstream.empty();
    if (withinParts) links.findParts();
    while (!work.empty()) {
        walkRound(
            links, work,
            [&](uint32_t from, const IdRef& self) {
                CORVEL_COUNT(detectWalks);
                for (const ResolvedConnections::Hop& hop : links.of(from)) {
                    CORVEL_COUNT(detectConnections);
                    // A connection to a module the topology does not hold leads nowhere.
                    if (!hop.inMap) continue;
                    if (!hop.toInput) {
                        const jNextPorts& entry = links.entry(hop);
                        log(1, 4, "module:%s id:%d overflow\n", entry.m_id.c_str(), entry.id);
                        continue;
                    }
                    if (links.marked(hop)) continue;
                    const IdRef to = links.ref(hop);
                    const bool inside = !withinParts || hop.samePart;
                    if (inside && upstream.contains(self, to)) {
                        const jNextPorts& entry = links.entry(hop);
                        log(0, 0, "Detected a loop in module input %s#%d.\n", entry.m_id.c_str(),
                            entry.id);
                        links.mark(hop);
                        continue;
                    }
                    work.removeAll(to);
                    work.push_back(to);
                    if (inside) upstream.addFeeder(to, self);
                }
            },
            [&](uint32_t n, uint32_t, int stage) {
                for (const ResolvedConnections::Hop& hop : links.of(n))
                    work.prefetch(hop.number, stage);
            });
    }
    handOver(std::move(resolved), modules, std::move(start));
}

void ITopo::handOver(std::unique_ptr<ResolvedConnections> links, const ModuleMap& modules,
                     std::vector<uint32_t> start) {
    if (!sharing_) return;
    handedOver_ = std::make_unique<HandedOver>();
    handedOver_->links = std::move(links);
    handedOver_->numbers = modules.numbering().get();
    handedOver_->start = std::move(start);
}

std::unique_ptr<ResolvedConnections> ITopo::takeResolution(const ModuleMap& modules,
                                                           const IdList& work) {
    const std::unique_ptr<HandedOver> given = std::move(handedOver_);
    if (!given || given->numbers != modules.numbering().get()) return nullptr;
    const bool same = work.numbering() == given->numbers
                          ? work.hasKeys(given->start)
                          : work.keysIn(given->numbers) == given->start;
    if (!same) return nullptr;
    return std::move(given->links);
}
