// FPGA route table of the two-DSP devices: walks the modules of DSPs 0 and 1 in `mlist`
// order, gives each interface channel its DSP channel and an FPGA route, and computes the
// bit pairs of registers 0x5A05 and 0x5A06. Reads types, tags, port ids, `bid` and the
// connections; appends the routes and the two register entries to `list_route`.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/route_table.h"

namespace {

constexpr int kOffsetTableSize = 32;
constexpr int kRegisterTags = 8;
constexpr uint16_t kRegister5A05 = 0x5A05;
constexpr uint16_t kRegister5A06 = 0x5A06;

// Offsets by tag, plus how many tags from 0 on were found: only those entries are
// meaningful.
struct Offsets {
    uint16_t total = 0;
    int tags = 0;
};

// A recorder records its inputs, a player plays its outputs.
int channelCount(const jModule& m) {
    return m.type == 18 ? m.rx_num : m.tx_num;
}

Offsets collectOffsets(const ModuleMap& modules, int type, uint16_t (&table)[32]) {
    // First module of each tag in ascending id order, found in one walk of the map.
    const jModule* byTag[kOffsetTableSize] = {};
    for (const auto& [id, m] : modules.inKeyOrder()) {
        if (m->type != type || m->tag_id < 0 || m->tag_id >= kOffsetTableSize) continue;
        const jModule*& slot = byTag[m->tag_id];
        if (!slot) slot = m;
    }
    Offsets o;
    while (o.tags < kOffsetTableSize && byTag[o.tags]) {
        table[o.tags] = o.total;
        o.total = static_cast<uint16_t>(o.total + channelCount(*byTag[o.tags]));
        ++o.tags;
    }
    return o;
}

// FPGA numbers are 16-bit; wider arithmetic keeps huge tags or counts from overflowing.
uint16_t fpga(long long value) {
    return static_cast<uint16_t>(value);
}

// Bits of one tag's pair; tags the 16-bit register has no pair for touch nothing.
uint16_t tagBits(int tag, bool low, bool high) {
    if (tag < 0 || tag >= kRegisterTags) return 0;
    return static_cast<uint16_t>((low ? 1u << (2 * tag) : 0u) | (high ? 2u << (2 * tag) : 0u));
}

} // namespace

namespace fpga_routes {

int offsetTagCount(const ModuleMap& modules, int type) {
    uint16_t table[kOffsetTableSize] = {};
    return collectOffsets(modules, type, table).tags;
}

uint16_t tagPairBits(long long tag) {
    return tag < 0 || tag >= kRegisterTags ? 0 : tagBits(static_cast<int>(tag), true, true);
}

void emitRoutes(ITopo& engine, const std::vector<RoutePair>& routeTbl, RouteVec& routes) {
    for (const auto& [dest, source] : routeTbl) {
        auto r = std::make_shared<jRoutes>();
        // Register values with bit 15 set are stored negative, as the devices read them.
        r->dest = dest;
        r->source = source;
        routes.push_back(r);
        engine.log(2, 0, "FPGA route output %d from input %d.\n", r->dest, r->source);
    }
}

} // namespace fpga_routes

uint16_t ITopo::channelOffsets(ModuleMap& modules, int type, uint16_t (&table)[32]) {
    return collectOffsets(modules, type, table).total;
}

int ITopo::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    uint16_t offPlayer[kOffsetTableSize] = {};
    uint16_t offRecorder[kOffsetTableSize] = {};
    const int playerTags = collectOffsets(modules, 3, offPlayer).tags;
    const int recorderTags = collectOffsets(modules, 18, offRecorder).tags;

    uint16_t inputs[2] = {}, outputs[2] = {};
    uint16_t reg05 = 0, reg06 = 0;
    std::vector<std::pair<uint16_t, uint16_t>> routeTbl;

    auto base = [](int dsp) { return dsp == 0 ? 96 : 192; };
    for (const jModule* m : inOrder(modules, mlist)) {
        if (!m || (m->dsp_index != 0 && m->dsp_index != 1)) continue;
        const int dsp = m->dsp_index;
        const int t = m->tag_id;
        auto nextIn = [&] { return fpga(base(dsp) + inputs[dsp]++); };
        auto nextOut = [&] { return fpga(base(dsp) + outputs[dsp]++); };
        const auto& tx = m->list_port_tx.vec;
        const auto& rx = m->list_port_rx.vec;

        switch (m->type) {
        case 1:
        case 5:
        case 4: {
            const size_t first = m->type == 4 ? 2 : 4;
            for (size_t i = 0; i < tx.size() && i < first; ++i) {
                if (tx[i]->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(nextIn(), fpga(tx[i]->id + 4LL * t + 32));
                reg06 |= tagBits(t, true, m->type != 4);
            }
            break;
        }
        case 2:
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                routeTbl.emplace_back(nextIn(), fpga(1LL * t * m->tx_num + p->id + 288));
            }
            break;
        case 3:
            // A player whose tag has no offset would land on another player's channels.
            if (t < 0 || t >= playerTags) break;
            for (const auto& p : tx) {
                if (p->bid == 0) continue;
                routeTbl.emplace_back(nextIn(), fpga(offPlayer[t] + p->id + 64LL));
            }
            break;
        case 16:
        case 19:
        case 20:
        case 17:
        case 18:
            if (m->type == 18 && (t < 0 || t >= recorderTags)) break;
            for (const auto& p : rx) {
                if (p->bid == 0) continue;
                long long dest = 0;
                switch (m->type) {
                case 16:
                    dest = p->id + 4LL * t + 32;
                    reg06 &= static_cast<uint16_t>(~tagBits(t, true, true));
                    break;
                case 19:
                    dest = p->id + 4LL * t + 34;
                    reg06 &= static_cast<uint16_t>(~tagBits(t, false, true));
                    break;
                case 20:
                    dest = p->id + 4LL * t;
                    reg05 &= static_cast<uint16_t>(~tagBits(t, true, true));
                    break;
                case 17:
                    dest = 1LL * t * m->rx_num + p->id + 288;
                    break;
                default:
                    dest = offRecorder[t] + p->id + 64LL;
                    break;
                }
                routeTbl.emplace_back(fpga(dest), nextOut());
            }
            break;
        case 21: {
            const int other = 1 - dsp;
            for (const auto& p : tx) {
                if (p->list_next_port.vec.empty()) continue;
                const jModule* d = modules.find(p->list_next_port.vec.front()->m_id);
                if (!d || d->dsp_index != other) continue;
                routeTbl.emplace_back(fpga(base(other) + inputs[other]++),
                                      fpga(base(dsp) + outputs[dsp]++));
            }
            break;
        }
        default:
            break;
        }
    }

    log(2, 0, "dsp1 input num=%d, output num=%d.\n", inputs[0], outputs[0]);
    log(2, 0, "dsp2 input num=%d, output num=%d.\n", inputs[1], outputs[1]);
    routeTbl.emplace_back(kRegister5A05, reg05);
    routeTbl.emplace_back(kRegister5A06, reg06);

    std::vector<fpga_routes::RoutePair> pairs;
    pairs.reserve(routeTbl.size());
    for (const auto& [dest, source] : routeTbl) {
        pairs.emplace_back(static_cast<int16_t>(dest), static_cast<int16_t>(source));
    }
    fpga_routes::emitRoutes(*this, pairs, routes);
    return 0;
}
