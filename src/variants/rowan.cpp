// SPDX-License-Identifier: MIT
// Three-DSP device with TDM channels and direct link ports (product type 24); replaces
// buildRouteTable, addAecDummies and placeAecModules. The route table takes each DSP channel
// from the port's dispatched phy_id and routes only the links that run over TDM; the
// reference redirect re-points every connection into a reference module (type 20) to a new
// input of the echo canceller it names; the chains keep the DSP the resource pass gave them.
#include "variants/rowan.h"

#include <climits>
#include <unordered_map>

#include "engine/interface_kinds.h"
#include "engine/saturating.h"

namespace {

using interface_kinds::isKind;
using interface_kinds::kKindNames;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int moduleNumberFromId(const std::string& id) {
    // The number is read from the whole remainder, however long the id, and saturates:
    // only whether it is 1 matters.
    size_t i = 0;
    while (i < id.size() && !isDigit(id[i]))
        ++i;
    if (i == 0) return 0;
    long long number = 0;
    for (; i < id.size() && isDigit(id[i]); ++i) {
        number = number * 10 + (id[i] - '0');
        if (number > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(number);
}

int ITopo_Rowan::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    using namespace fpga_routes;

    // Each DSP channel is the port's dispatched phy_id, counted from 1 within the block of
    // its DSP (DSPs past the last block share the last one).
    class PhyChannels : public InterfaceWalk {
      public:
        PhyChannels(ITopo_Rowan& engine, const ModuleMap& modules)
            : engine_(engine), modules_(modules) {}

        void input(const jModule& m, jOutPort& port, long long fpga) override {
            list.add(dspChannel(m.dsp_index, port.phy_id), fpga);
        }
        void output(const jModule& m, jInPort& port, long long fpga) override {
            list.add(fpga, dspChannel(m.dsp_index, port.phy_id));
        }
        void unplanned(jModule& m, Registers& registers) override {
            if (m.type == 1 || m.type == 5)
                physicalInputs(m, registers);
            else if (m.type == 21)
                links(m);
        }

        RouteList list;

      private:
        static long long dspChannel(int dsp, int phyId) {
            const size_t b = dsp == 0 || dsp == 1 ? static_cast<size_t>(dsp) : 2;
            return kThreeDspBlocks[b] - 1 + static_cast<long long>(phyId);
        }
        static bool onBlock(int dsp) {
            return dsp >= 0 && static_cast<size_t>(dsp) < kThreeDspBlocks.size();
        }

        // Input 1 takes the first block of physical inputs, every other input the block
        // from 20.
        void physicalInputs(const jModule& m, Registers& registers) {
            const bool first = moduleNumberFromId(m.id) == 1;
            for (const auto& p : m.list_port_tx.vec) {
                if (p->list_next_port.vec.empty()) continue;
                registers.reg5A05 |= first ? 0x003F : 0x1800;
                list.add(dspChannel(m.dsp_index, p->phy_id), p->id + (first ? 0LL : 20LL));
            }
        }

        // Input k and output k of a dummy output carry one link.
        void links(const jModule& m) {
            const int d = m.dsp_index;
            const auto& rx = m.list_port_rx.vec;
            for (size_t k = 0; k < rx.size(); ++k) {
                const jInPort& in = *rx[k];
                const jOutPort* out = outputAt(m, static_cast<long long>(k));
                if (!out) break;
                for (const auto& e : out->list_next_port.vec) {
                    const jModule* peer = modules_.find(e->m_id);
                    if (!peer) continue;
                    const jOutPort* q = outputAt(*peer, e->id);
                    if (!q || !isKind(in.int_type) || !isKind(q->int_type)) continue;
                    const int ed = peer->dsp_index;
                    if (in.int_type != 0) {
                        // A direct link port needs no FPGA route.
                        engine_.log(2, 0, "DSP%d output %s_%d to DSP%d %s_%d.\n", d,
                                    kKindNames[in.int_type], in.phy_id, ed,
                                    kKindNames[q->int_type], q->phy_id);
                    } else if (ed != d && onBlock(d) && onBlock(ed)) {
                        list.add(dspChannel(ed, q->phy_id), dspChannel(d, in.phy_id));
                    }
                }
            }
        }

        ITopo_Rowan& engine_;
        const ModuleMap& modules_;
    };

    PhyChannels table(*this, modules);
    // Types 1 and 5 are numbered by module name here, so the plan is served from type 2 on.
    const Registers registers =
        walkInterfaces(modules, mlist, dspCount - 1, kThreeDspPlan.subspan(2), table);
    table.list.append(*this, registers, true, routes);
    return 0;
}

void ITopo_Rowan::addAecDummies(ModuleVec& list) {
    // First module of each id, found once; the redirect adds ports but never modules.
    std::unordered_map<std::string, jModule*> byId;
    byId.reserve(list.size());
    for (const auto& m : list)
        byId.emplace(m->id, m.get());
    auto first = [&](const std::string& id) -> jModule* {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second;
    };

    for (const auto& m : list) {
        for (const auto& p : m->list_port_tx.vec) {
            for (const auto& e : p->list_next_port.vec) {
                const jModule* ref = first(e->m_id);
                if (!ref || ref->type != 20) continue;
                jModule* aec = first(ref->match_module_id);
                if (!aec) continue;
                auto in = std::make_shared<jInPort>();
                in->id = aec->rx_num;
                // The connection names the position the new input really takes, which is
                // rx_num unless the file's count and port list disagree.
                e->m_id = aec->id;
                e->id = static_cast<int>(aec->list_port_rx.vec.size());
                aec->list_port_rx.vec.push_back(in);
                aec->rx_num = grownCount(aec->rx_num, 1);
            }
        }
    }
}

void ITopo_Rowan::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}
