// SPDX-License-Identifier: MIT
// The bookkeeping around the passes: filling the module map and the start lists, clearing
// the ordering state between the two orderings, and writing the final processing order back
// into the document's module list.
#include <algorithm>

#include "engine/itopo.h"
#include "engine/working_graph.h"

namespace {
bool isStartType(int type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 46:
        return true;
    default:
        return false;
    }
}
} // namespace

void ITopo::collectModules(ModuleVec& list, ModuleMap& modules, IdList& startModule,
                           IdList& aecModule) {
    modules.reserve(modules.size() + list.size());
    for (const ModulePtr& module : list) {
        if (!module) continue;
        modules.insert(module->id, module);
        module->dsp_index = 0;
        if (!isStartType(module->type)) continue;
        const bool connected =
            std::any_of(module->list_port_tx.vec.begin(), module->list_port_tx.vec.end(),
                        [](const auto& port) { return port && !port->list_next_port.vec.empty(); });
        if (!connected) continue;
        (module->type == 5 ? aecModule : startModule).push_back(module->id);
    }
}

int ITopo::resetOrdering(ModuleMap& modules, IdList& mlist) {
    for (const IdRef& id : mlist.refs()) {
        if (jModule* module = modules.find(id)) {
            for (const auto& port : module->list_port_rx.vec) {
                if (port) port->loop_checked = 0;
            }
        }
    }
    upstream.clear();
    mlist.clear();
    return 0;
}

// The result is the modules of mlist in the order of their first occurrence. An id that
// stands twice (echo reference chains are appended behind the second ordering) keeps its
// first place: a module placed before its feeders would run on stale buffers. For an id the
// document's first module with that id is taken, else the module a pass created; a later
// document module with the same id was never analysed and does not reach the result.
void ITopo::writeBackModules(IdList& mlist, ModuleMap& modules, ModuleVec& list) {
    // Everything is kept by number in the map's numbering; ids it lacks are numbered here,
    // which the map does not see.
    IdNumbers& numbers = *modules.numbering();
    std::vector<ModulePtr> inDocument(numbers.size());
    for (const ModulePtr& module : list) {
        if (!module) continue;
        const uint32_t n = numbers.insert(module->id).first;
        if (n >= inDocument.size()) inDocument.resize(static_cast<size_t>(n) + 1);
        if (!inDocument[n]) inDocument[n] = module;
    }
    ModuleVec ordered;
    ordered.reserve(mlist.size());
    std::vector<bool> placed(numbers.size());
    for (const IdRef& id : mlist.refs()) {
        const uint32_t n = id.numbers == &numbers ? id.number : numbers.insert(*id.id).first;
        if (n >= placed.size()) placed.resize(static_cast<size_t>(n) + 1);
        if (placed[n]) continue;
        placed[n] = true;
        ModulePtr module = n < inDocument.size() && inDocument[n]
                               ? std::move(inDocument[n])
                               : modules.findShared(IdRef{&numbers.id(n), n, &numbers});
        if (module) ordered.push_back(std::move(module));
    }
    list.swap(ordered);
}
