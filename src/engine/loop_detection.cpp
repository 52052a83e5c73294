// Loop detection: a breadth-first walk from the start modules that records, for every module
// reached, the modules upstream of it, and marks each input whose incoming connection closes
// a loop. Reads the module map and the ports' connections; writes `upstream` and the
// inputs' loop_checked flags.
#include "engine/itopo.h"
#include "engine/walk_counters.h"

void ITopo::detectLoops(ModuleMap& modules, IdList work) {
    CORVEL_WALK_TIMER;
    while (!work.empty()) {
        walkRound(modules, work, [&](jModule& module, const IdRef& self) {
            CORVEL_COUNT(detectWalks);
            forEachConnection(module, [&](const jNextPorts& entry) {
                CORVEL_COUNT(detectConnections);
                const Destination dest = follow(modules, entry);
                // A connection to a module the topology does not hold leads nowhere.
                if (!dest.module) return;
                if (!dest.port) {
                    log(1, 4, "module:%s id:%d overflow\n", entry.m_id.c_str(), entry.id);
                    return;
                }
                if (dest.port->loop_checked != 0) return;
                if (upstream.contains(self, dest.ref)) {
                    log(0, 0, "Detected a loop in module input %s#%d.\n", entry.m_id.c_str(),
                        entry.id);
                    dest.port->loop_checked = 1;
                    return;
                }
                work.removeAll(dest.ref);
                work.push_back(dest.ref);
                upstream.addFeeder(dest.ref, self);
            });
        });
    }
}
