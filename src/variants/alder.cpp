// SPDX-License-Identifier: MIT
// Two-DSP device whose second DSP runs only the echo cancellers (product type 20). Replaces
// the driver (no loop detection, allocation, echo-reference passes or route table), the
// ordering walk (follows every connection), the link pass (four fixed bridge modules around
// the echo cancellers) and the channel numbering (fixed maps instead of counters).
#include "variants/alder.h"

#include <array>

#include "engine/saturating.h"
#include "engine/walk_counters.h"

namespace {

constexpr int kEchoCanceller = 100;
const char* const kPreOutput = "aecPreDummyOutput";
const char* const kPreInput = "aecPreDummyInput";
const char* const kPostOutput = "aecPostDummyOutput";
const char* const kPostInput = "aecPostDummyInput";

// Channels of the paired interfaces, by port id modulo 8.
constexpr std::array<uint16_t, 8> kInputMap{3, 4, 1, 2, 7, 8, 5, 6};
constexpr std::array<uint16_t, 8> kOutputMap{2, 1, 4, 3, 6, 5, 8, 7};

// Slot of a port id in the channel maps; a negative id from the file still lands in 0-7.
size_t mapSlot(int portId) {
    return static_cast<size_t>(((portId % 8) + 8) % 8);
}

// portId + base without signed overflow on an absurd id from the file (wraps instead).
int offset(int portId, unsigned base) {
    return static_cast<int>(static_cast<unsigned>(portId) + base);
}

void addInput(jModule& module, int id) {
    auto port = std::make_shared<jInPort>();
    port->id = id;
    module.list_port_rx.vec.push_back(std::move(port));
}

jOutPort& addOutput(jModule& module, int id) {
    auto port = std::make_shared<jOutPort>();
    port->id = id;
    module.list_port_tx.vec.push_back(port);
    return *port;
}

// A bridge module with `ports` input and output pairs, ids 0 up.
ModulePtr makeBridge(const char* id, int type, int dsp, int ports) {
    auto module = std::make_shared<jModule>();
    module->id = id;
    module->type = type;
    module->dsp_index = dsp;
    module->rx_num = ports;
    module->tx_num = ports;
    for (int i = 0; i < ports; ++i) {
        addOutput(*module, i);
        addInput(*module, i);
    }
    return module;
}

} // namespace

int ITopo_Alder::nextPhyChannel(int dsp, int, int, PhyRow&, PhyRow&, int type, int, int portId) {
    switch (type) {
    case 1:
        return kInputMap[mapSlot(portId)];
    case 16:
        return kOutputMap[mapSlot(portId)];
    case 2:
    case 17:
        return offset(portId, 9);
    case 4:
    case 19:
        return offset(portId, 57);
    case 20:
        return offset(portId, 45);
    // DSP-1 ends of the bridges count from 1, DSP-0 ends from 41.
    case 6:
    case 21:
        return offset(portId, dsp != 0 ? 1 : 41);
    default:
        return 0;
    }
}

int ITopo_Alder::analyse(TopologyDocument& doc) {
    log(2, 0, "Topo version %d.\n", doc.contents.version);
    // Documents of this version are not for this device: written back unanalysed.
    if (doc.contents.version == 1) return -1;
    const auto set = workingSet(doc);
    if (!set) return 0;
    auto& [topo, list, routes, buffers, modules, startModule, startModuleA, aecModule, mlist] =
        *set;

    // Every module but the echo cancellers stays on DSP 0, so there is nothing to allocate,
    // and the route table of this device is made by the host tool (list_route is kept).
    collectModules(list, modules, startModule, aecModule);
    startModuleA = startModule;
    log(2, 0, "resort module...\n");
    {
        const ShareResolution whole(*this, ResolvedConnections::Reach::WholeMap);
        resortModules(modules, startModule, mlist);
    }
    log(2, 0, "add dummy...\n");
    addDummyModules(modules, mlist);
    mlist.clear();
    {
        const ShareResolution whole(*this, ResolvedConnections::Reach::WholeMap);
        resortModules(modules, startModuleA, mlist);
    }
    assignInterfaceTypes(mlist, modules);
    dispatchModules(mlist, modules, buffers);
    writeBackModules(mlist, modules, list);
    return 0;
}

int ITopo_Alder::resortModules(ModuleMap& modules, IdList& work, IdList& mlist) {
    CORVEL_WALK_TIMER;
    // Without loop marks a cycle keeps the walk going for ever. An acyclic walk ends within
    // one generation per reachable module (each generation extends a path by one
    // connection), so it runs unguarded. A walk that can meet a cycle stops as soon as it
    // has walked every module it can reach at least once; or, when a cycle keeps moving
    // some queued modules back behind itself, after the first generation that walks no
    // module for the first time once every module it can reach has been queued; and at the
    // latest at that bound. No reachable module drops out of the order, and the time stays
    // linear in the walk.
    const ResolvedConnections links(modules, work, reach());
    const bool cyclic = links.hasCycle();
    const size_t bound = modules.size() + 1;
    const size_t reached = cyclic ? links.reached() : 0;
    std::vector<bool> walked(reached, false), queued(reached, false);
    size_t walkedCount = 0, queuedCount = 0;
    auto markQueued = [&](uint32_t n) {
        if (n < reached && !queued[n]) {
            queued[n] = true;
            ++queuedCount;
        }
    };
    if (cyclic) {
        for (const IdRef& ref : work.refs())
            markQueued(links.localOf(ref));
    }
    size_t walkedBefore = 0;
    for (size_t generation = 0; !work.empty(); ++generation) {
        const bool noneNew = generation > 0 && walkedCount == walkedBefore;
        walkedBefore = walkedCount;
        if (cyclic && (walkedCount == links.reached() ||
                       (queuedCount == links.reached() && noneNew) || generation > bound)) {
            log(1, 3, "module %s order walk cannot finish.\n", work.front().c_str());
            // The modules still queued go behind the order so far, so that none of them
            // drops out of the document.
            for (const auto& id : work) {
                if (modules.contains(id) && !mlist.contains(id)) mlist.push_back(id);
            }
            work.clear();
            break;
        }
        walkRound(
            links, work,
            [&](uint32_t n, const IdRef& self) {
                CORVEL_COUNT(orderWalks);
                if (cyclic && n < walked.size() && !walked[n]) {
                    walked[n] = true;
                    ++walkedCount;
                }
                mlist.removeAll(self);
                mlist.push_back(self);
                // Every connection is followed, marked or not, and queued without a lookup: an
                // id the map lacks is reported when it reaches the front.
                for (const ResolvedConnections::Hop& hop : links.of(n)) {
                    CORVEL_COUNT(orderConnections);
                    if (cyclic) markQueued(links.to(hop));
                    moveBehind(links.ref(hop), mlist, work);
                }
            },
            [&](uint32_t n, uint32_t number, int stage) {
                prefetchMoves(links, n, number, stage, mlist, work);
            });
    }
    return 0;
}

int ITopo_Alder::addDummyModules(ModuleMap& modules, IdList& mlist) {
    // A topology module holding a bridge id would receive the redirected connections; the
    // chain only works whole, so then nothing is bridged.
    for (const char* id : {kPreOutput, kPreInput, kPostOutput, kPostInput}) {
        if (modules.contains(id)) return 0;
    }
    ModulePtr preInput = makeBridge(kPreInput, 6, 1, 8);
    ModulePtr preOutput = makeBridge(kPreOutput, 21, 0, 4);
    modules.insert(preInput->id, preInput);
    modules.insert(preOutput->id, preOutput);

    // Pre pass: every canceller gets inputs 4-7, fed by every output of aecPreDummyInput,
    // and the connections into its inputs 0-3 now lead into aecPreDummyOutput.
    for (jModule* g : inOrder(modules, mlist)) {
        if (!g) continue;
        if (g->type == kEchoCanceller) {
            for (int j = 4; j <= 7; ++j) {
                addInput(*g, j);
                g->rx_num = grownCount(g->rx_num, 1);
            }
            for (int j = 0; j < preInput->tx_num; ++j) {
                if (jOutPort* out = outputAt(*preInput, j)) addConnection(*out, j, g->id);
            }
        }
        for (const auto& port : g->list_port_tx.vec) {
            for (const auto& entry : port->list_next_port.vec) {
                const jModule* dest = modules.find(entry->m_id);
                if (!dest || dest->type != kEchoCanceller) continue;
                // aecPreDummyOutput has inputs 0-3 only; a connection into a higher input
                // stays where it was rather than point at a missing position.
                const jInPort* bridgeIn = inputAt(*preOutput, entry->id);
                if (!bridgeIn) continue;
                entry->m_id = preOutput->id;
                entry->id = bridgeIn->id;
            }
        }
    }
    for (int j = 0; j < preOutput->tx_num; ++j) {
        if (jOutPort* out = outputAt(*preOutput, j)) addConnection(*out, j, preInput->id);
    }
    for (int j = preOutput->tx_num; j < preInput->rx_num; ++j)
        addInput(*preInput, j);

    ModulePtr postInput = makeBridge(kPostInput, 6, 0, 0);
    ModulePtr postOutput = makeBridge(kPostOutput, 21, 1, 0);
    modules.insert(postInput->id, postInput);
    modules.insert(postOutput->id, postOutput);

    // Post pass: each used canceller output goes over aecPostDummyOutput (DSP 1) and
    // aecPostDummyInput (DSP 0) to the destinations it had.
    for (jModule* g : inOrder(modules, mlist)) {
        if (!g || g->type != kEchoCanceller) continue;
        g->dsp_index = 1;
        const auto ports = g->list_port_tx.vec;
        for (const auto& port : ports) {
            auto& entries = port->list_next_port.vec;
            if (entries.empty()) continue;
            jOutPort& back = addOutput(*postInput, postInput->tx_num++);
            for (const auto& entry : entries)
                addConnection(back, entry->id, entry->m_id);
            entries.clear();
            const int into = postOutput->rx_num++;
            addConnection(*port, into, postOutput->id);
            addInput(*postOutput, into);
            jOutPort& across = addOutput(*postOutput, postOutput->tx_num++);
            const int home = postInput->rx_num++;
            addConnection(across, home, postInput->id);
            addInput(*postInput, home);
        }
    }
    return 0;
}
