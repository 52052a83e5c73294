// Loop detection: a breadth-first walk from the start modules that records, for every module
// reached, the modules upstream of it, and marks each input whose incoming connection closes
// a loop. Reads the module map and the ports' connections; writes `upstream` and the
// inputs' loop_checked flags.
#include "engine/itopo.h"

void ITopo::detectLoops(ModuleMap& modules, IdList work) {
    // Each round walks as many entries as the list held when the round began; the rounds are
    // a loop rather than a call of the operation so that a deep topology cannot exhaust the
    // stack.
    while (!work.empty()) {
        const size_t rounds = work.size();
        for (size_t step = 0; step < rounds && !work.empty(); ++step) {
            const uint64_t taken = work.frontSeq();
            const std::string id = work.front();
            jModule* module = modules.find(id);
            if (!module) {
                log(1, 3, "module %s unfound.\n", id.c_str());
                work.pop_front();
                continue;
            }
            // A walk never changes the port lists; reading them by index up to the current
            // size would stay in bounds even if one did.
            const auto& outputs = module->list_port_tx.vec;
            for (size_t o = 0; o < outputs.size(); ++o) {
                const jOutPort* output = outputs[o].get();
                if (!output) continue;
                for (const auto& entry : output->list_next_port.vec) {
                    if (!entry) continue;
                    const Destination dest = follow(modules, *entry);
                    // A connection to a module the topology does not hold leads nowhere.
                    if (!dest.module) continue;
                    if (!dest.port) {
                        log(1, 4, "module:%s id:%d overflow\n", entry->m_id.c_str(), entry->id);
                        continue;
                    }
                    if (dest.port->loop_checked != 0) continue;
                    if (upstream.contains(module->id, dest.module->id)) {
                        log(0, 0, "Detected a loop in module input %s#%d.\n", entry->m_id.c_str(),
                            entry->id);
                        dest.port->loop_checked = 1;
                        continue;
                    }
                    work.removeAll(dest.module->id);
                    work.push_back(dest.module->id);
                    upstream.addFeeder(dest.module->id, module->id);
                }
            }
            // A module feeding one of its own inputs has just moved itself to the back; the
            // entry at the front is then another module that was not walked yet, so nothing
            // is removed and the module is walked again from the back, where its
            // self-connection is found to close a loop.
            if (work.frontSeq() == taken) work.pop_front();
        }
    }
}
