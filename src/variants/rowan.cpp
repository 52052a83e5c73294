// Three-DSP device with TDM channels and direct link ports (product type 24); replaces
// buildRouteTable, addAecDummies and placeAecModules. The route table takes each DSP channel
// from the port's dispatched phy_id and routes only the links that run over TDM; the
// reference redirect re-points every connection into a reference module (type 20) to a new
// input of the echo canceller it names; the chains keep the DSP the resource pass gave them.
#include "variants/rowan.h"

#include <climits>
#include <unordered_map>

#include "engine/interface_kinds.h"

using fpga_routes::channel;
using fpga_routes::tagPairBits;

namespace {

using interface_kinds::isKind;
using interface_kinds::kKindNames;

// DSP channel of a port: the dispatched phy_id counts from 1 within its DSP's block.
int16_t dspChannel(int dsp, int phyId) {
    constexpr int kBase[3] = {227, 419, 611};
    return channel(kBase[dsp == 0 || dsp == 1 ? dsp : 2] + static_cast<long long>(phyId));
}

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
    uint16_t offPlayer[32] = {};
    uint16_t offRecorder[32] = {};
    channelOffsets(modules, 3, offPlayer);
    channelOffsets(modules, 18, offRecorder);
    // A player or recorder whose tag got no offset would land on another one's channels,
    // so it gets no route.
    const int playerTags = fpga_routes::offsetTagCount(modules, 3);
    const int recorderTags = fpga_routes::offsetTagCount(modules, 18);

    uint16_t value05 = 0, value06 = 0;
    std::vector<fpga_routes::RoutePair> routeTbl;

    for (const jModule* m : inOrder(modules, mlist)) {
        if (!m || m->dsp_index < 0 || m->dsp_index > dspCount - 1) continue;
        const int d = m->dsp_index;
        const long long t = m->tag_id;
        const auto& tx = m->list_port_tx.vec;
        const auto& rx = m->list_port_rx.vec;

        switch (m->type) {
        case 1:
        case 5: {
            // Input 1 takes the first block of physical inputs, every other input the block
            // from 20.
            const bool first = moduleNumberFromId(m->id) == 1;
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                value05 |= first ? 0x003F : 0x1800;
                routeTbl.emplace_back(dspChannel(d, p->phy_id),
                                      channel(p->id + (first ? 0LL : 20LL)));
            }
            break;
        }
        case 2:
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(dspChannel(d, p->phy_id),
                                      channel(100 + t * m->tx_num + p->id));
            }
            break;
        case 3:
            if (t < 0 || t >= playerTags) break;
            for (const auto& p : tx) {
                if (p->bid == 0) continue;
                routeTbl.emplace_back(dspChannel(d, p->phy_id),
                                      channel(68LL + offPlayer[t] + p->id));
            }
            break;
        case 4:
            if (t < 8) break;
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(dspChannel(d, p->phy_id),
                                      channel(64 + (t - 8) * m->tx_num + p->id));
            }
            break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
            fpga_routes::appendOutputModuleRoutes(
                *m, offRecorder, recorderTags, value05, value06, routeTbl,
                [&](const jInPort& p) { return dspChannel(d, p.phy_id); });
            break;
        case 21:
            // Input k and output k of a dummy output carry one link.
            for (size_t k = 0; k < rx.size(); ++k) {
                const jInPort& in = *rx[k];
                const jOutPort* out = outputAt(*m, static_cast<long long>(k));
                if (!out) break;
                for (const auto& e : out->list_next_port.vec) {
                    const jModule* peer = modules.find(e->m_id);
                    if (!peer) continue;
                    const jOutPort* q = outputAt(*peer, e->id);
                    if (!q || !isKind(in.int_type) || !isKind(q->int_type)) continue;
                    const int ed = peer->dsp_index;
                    if (in.int_type != 0) {
                        // A direct link port needs no FPGA route.
                        log(2, 0, "DSP%d output %s_%d to DSP%d %s_%d.\n", d,
                            kKindNames[in.int_type], in.phy_id, ed, kKindNames[q->int_type],
                            q->phy_id);
                    } else if (ed != d && d >= 0 && d <= 2 && ed >= 0 && ed <= 2) {
                        routeTbl.emplace_back(dspChannel(ed, q->phy_id), dspChannel(d, in.phy_id));
                    }
                }
            }
            break;
        default:
            break;
        }
    }

    // Register values with bit 15 set are stored negative, as the devices read them.
    routeTbl.emplace_back(channel(0x5A05), static_cast<int16_t>(value05));
    routeTbl.emplace_back(channel(0x5A06), static_cast<int16_t>(value06));
    routeTbl.emplace_back(channel(0x5A07), int16_t{0});
    fpga_routes::emitRoutes(*this, routeTbl, routes);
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
                aec->rx_num = static_cast<int>(static_cast<long long>(aec->rx_num) + 1);
            }
        }
    }
}

void ITopo_Rowan::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}
