// Three-DSP device behind one FPGA (product type 23); replaces buildRouteTable. Walks the
// modules of the real DSPs in `mlist` order, hands out DSP channels from the blocks 228,
// 420 and 612, makes one FPGA route per used interface channel and per link between two
// DSPs, and appends the routes and the registers 0x5A05, 0x5A06, 0x5A07 to `list_route`.
#include "variants/larch.h"

using fpga_routes::channel;
using fpga_routes::tagPairBits;

int ITopo_Larch::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    uint16_t offPlayer[32] = {};
    uint16_t offRecorder[32] = {};
    channelOffsets(modules, 3, offPlayer);
    channelOffsets(modules, 18, offRecorder);
    // A player or recorder whose tag got no offset would land on another one's channels,
    // so it gets no route.
    const int playerTags = fpga_routes::offsetTagCount(modules, 3);
    const int recorderTags = fpga_routes::offsetTagCount(modules, 18);

    constexpr int kFirst[3] = {228, 420, 612};
    uint16_t inputs[3] = {}, outputs[3] = {};
    uint16_t mask05 = 0, value06 = 0;
    std::vector<fpga_routes::RoutePair> routeTbl;

    for (const jModule* m : inOrder(modules, mlist)) {
        if (!m || m->dsp_index < 0 || m->dsp_index > dspCount - 1) continue;
        const int d = m->dsp_index;
        const int slot = d < 2 ? d : 2;
        const long long t = m->tag_id;
        auto dspIn = [&] { return channel(kFirst[slot] + inputs[slot]++); };
        auto dspOut = [&] { return channel(kFirst[slot] + outputs[slot]++); };
        const auto& tx = m->list_port_tx.vec;

        switch (m->type) {
        case 1:
        case 5:
            for (size_t i = 0; i < tx.size() && i < 4; ++i) {
                if (tx[i]->list_next_port.vec.empty()) continue;
                mask05 |= tagPairBits(t);
                routeTbl.emplace_back(dspIn(), channel(4 * t + tx[i]->id));
            }
            break;
        case 2:
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(dspIn(), channel(100 + t * m->tx_num + p->id));
            }
            break;
        case 3:
            if (d > 2 || t < 0 || t >= playerTags) break;
            for (const auto& p : tx) {
                if (p->bid == 0) continue;
                routeTbl.emplace_back(dspIn(), channel(68LL + offPlayer[t] + p->id));
            }
            break;
        case 4:
            if (t < 8) break;
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(dspIn(), channel(64 + (t - 8) * m->tx_num + p->id));
            }
            break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
            fpga_routes::appendOutputModuleRoutes(*m, offRecorder, recorderTags, mask05, value06,
                                                  routeTbl,
                                                  [&](const jInPort&) { return dspOut(); });
            break;
        case 21:
            // A link leaves DSP d for the DSP of the dummy input its port feeds.
            if (d > 2) break;
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                const jModule* peer = modules.find(p->list_next_port.vec.front()->m_id);
                if (!peer) continue;
                const int e = peer->dsp_index;
                if (e == d || e < 0 || e > 2) continue;
                const int16_t dest = channel(kFirst[e] + inputs[e]++);
                routeTbl.emplace_back(dest, channel(kFirst[d] + outputs[d]++));
            }
            break;
        default:
            break;
        }
    }

    log(2, 0, "dsp1 input num=%d, output num=%d.\n", inputs[0], outputs[0]);
    log(2, 0, "dsp2 input num=%d, output num=%d.\n", inputs[1], outputs[1]);
    log(2, 0, "dsp3 input num=%d, output num=%d.\n", inputs[2], outputs[2]);
    // Register values with bit 15 set are stored negative, as the devices read them.
    routeTbl.emplace_back(channel(0x5A05), static_cast<int16_t>(mask05));
    routeTbl.emplace_back(channel(0x5A06), static_cast<int16_t>(value06));
    routeTbl.emplace_back(channel(0x5A07), int16_t{0});
    fpga_routes::emitRoutes(*this, routeTbl, routes);
    return 0;
}
