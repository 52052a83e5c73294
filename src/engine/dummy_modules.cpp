// SPDX-License-Identifier: MIT
// Link modules: every connection from a module on one DSP to a module on another is cut
// and routed through a dummy output (type 21) on the sending DSP and a dummy input (type 6)
// on the receiving one. Reads `mlist`, `dsp_index` and the connections; writes the
// redirected next-port entries and enters the new modules into `modules`.
#include <array>

#include "engine/itopo.h"

namespace {

struct LinkEnd {
    ModulePtr module;
    // The id is held by a module of the topology itself: no link can use this DSP's slot,
    // since redirecting into that module would splice foreign connections into it.
    bool blocked = false;
};

std::string linkId(const char* prefix, int dsp) {
    return prefix + std::to_string(dsp);
}

// false when the dummy's id is held by a module of the topology (the slot is then blocked).
bool available(const ModuleMap& modules, LinkEnd& end, const char* prefix, int dsp) {
    if (!end.module && !end.blocked && modules.contains(linkId(prefix, dsp))) end.blocked = true;
    return !end.blocked;
}

// The dummy of one DSP, created and entered into the map on first use.
jModule& linkEnd(ModuleMap& modules, LinkEnd& end, const char* prefix, int type, int dsp) {
    if (!end.module) {
        end.module = std::make_shared<jModule>();
        end.module->id = linkId(prefix, dsp);
        end.module->type = type;
        end.module->dsp_index = dsp;
        modules.insert(end.module->id, end.module);
    }
    return *end.module;
}

jInPort& addInput(jModule& m, int matchDsp) {
    auto p = std::make_shared<jInPort>();
    p->id = m.rx_num++;
    p->match_dsp_index = matchDsp;
    m.list_port_rx.vec.push_back(p);
    return *p;
}

jOutPort& addOutput(jModule& m, int matchDsp) {
    auto p = std::make_shared<jOutPort>();
    p->id = m.tx_num++;
    p->match_dsp_index = matchDsp;
    m.list_port_tx.vec.push_back(p);
    return *p;
}

} // namespace

int ITopo::addDummyModules(ModuleMap& modules, IdList& mlist) {
    std::array<LinkEnd, kDspTableSize> dummyInput{}, dummyOutput{};

    for (jModule* src : inOrder(modules, mlist)) {
        if (!src) continue;
        const int s = src->dsp_index;
        // Without a slot for the sending DSP nothing can be linked; the module's
        // connections stay as they are.
        if (!isDspTableIndex(s)) continue;

        for (const auto& port : src->list_port_tx.vec) {
            auto& entries = port->list_next_port.vec;
            if (entries.empty()) continue;
            // Every DSP of the table is linked alike, so no destination is left pointing
            // across DSPs.
            std::array<jOutPort*, kDspTableSize> outPort{};
            std::vector<std::shared_ptr<jNextPorts>> kept;
            kept.reserve(entries.size());

            for (auto& entry : entries) {
                const jModule* dst = modules.find(entry->m_id);
                const int r = dst ? dst->dsp_index : s;
                if (!dst || r == s || !isDspTableIndex(r)) {
                    kept.push_back(entry);
                    continue;
                }
                if (jOutPort* served = outPort[static_cast<size_t>(r)]) {
                    // A further destination on DSP r shares the link already made.
                    addConnection(*served, entry->id, entry->m_id);
                    continue;
                }
                LinkEnd& inEnd = dummyInput[static_cast<size_t>(r)];
                LinkEnd& outEnd = dummyOutput[static_cast<size_t>(s)];
                if (!available(modules, inEnd, "dummy_input", r) ||
                    !available(modules, outEnd, "dummy_output", s)) {
                    kept.push_back(entry);
                    continue;
                }
                jModule* in = &linkEnd(modules, inEnd, "dummy_input", 6, r);
                jModule* out = &linkEnd(modules, outEnd, "dummy_output", 21, s);
                jOutPort& a = addOutput(*in, s);
                outPort[static_cast<size_t>(r)] = &a;
                addInput(*in, 0);
                addConnection(a, entry->id, entry->m_id);
                const jInPort& b = addInput(*out, r);
                entry->m_id = out->id;
                entry->id = b.id;
                jOutPort& c = addOutput(*out, 0);
                addConnection(c, in->rx_num - 1, in->id);
                kept.push_back(entry);
            }
            entries.swap(kept);
        }
    }

    for (size_t dsp = 0; dsp < kDspTableSize; ++dsp) {
        for (const LinkEnd* end : {&dummyInput[dsp], &dummyOutput[dsp]}) {
            if (!end->module) continue;
            const jModule& m = *end->module;
            log(2, 0, "add dummy module %s tx rx num %d %d\n", m.id.c_str(), m.tx_num, m.rx_num);
        }
    }
    return 0;
}
