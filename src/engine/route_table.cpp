// SPDX-License-Identifier: MIT
// The route-table skeleton and the FPGA route table of the two-DSP devices: walks the
// modules of DSPs 0 and 1 in `mlist` order, gives each interface channel its DSP channel and
// an FPGA route, and computes registers 0x5A05 and 0x5A06. Reads types, tags, port ids,
// `bid` and the connections; appends the routes and the two register entries to
// `list_route`.
#include "engine/route_table.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using namespace fpga_routes;

constexpr int kOffsetTableSize = 32;
constexpr int kRegisterTags = 8;

// Offsets by tag, plus how many tags from 0 on, without a gap, have a module of the type:
// only those entries hold an offset.
struct Offsets {
    uint16_t table[kOffsetTableSize] = {};
    uint16_t total = 0;
    int tags = 0;
};

// A recorder records its inputs, a player plays its outputs.
int channelCount(const jModule& m) {
    return m.type == 18 ? m.rx_num : m.tx_num;
}

void collectOffsets(const ModuleMap& modules, int type, Offsets& o) {
    // First module of each tag in ascending id order, found in one walk of the map.
    const jModule* byTag[kOffsetTableSize] = {};
    for (const auto& [id, m] : modules.inKeyOrder()) {
        if (m->type != type || m->tag_id < 0 || m->tag_id >= kOffsetTableSize) continue;
        const jModule*& slot = byTag[m->tag_id];
        if (!slot) slot = m;
    }
    while (o.tags < kOffsetTableSize && byTag[o.tags]) {
        o.table[o.tags] = o.total;
        o.total = static_cast<uint16_t>(o.total + channelCount(*byTag[o.tags]));
        ++o.tags;
    }
}

// Bits of one tag's pair (bits: 1 the low bit, 2 the high bit, 3 both); a tag the 16-bit
// register has no pair for gets 0, so it leaves the register as it was.
uint16_t tagBits(long long tag, unsigned bits) {
    if (tag < 0 || tag >= kRegisterTags) return 0;
    return static_cast<uint16_t>((bits & 3u) << (2 * tag));
}

void applyEffect(const RegisterEffect& e, long long tag, Registers& r) {
    if (e.reg == Register::None) return;
    uint16_t& reg = e.reg == Register::Reg5A05 ? r.reg5A05 : r.reg5A06;
    const uint16_t bits = tagBits(tag, e.bits);
    reg = e.set ? static_cast<uint16_t>(reg | bits) : static_cast<uint16_t>(reg & ~bits);
}

template <class Port> bool counted(Ports ports, const Port& p) {
    switch (ports) {
    case Ports::Connected:
        // Only outputs have connections.
        if constexpr (requires { p.list_next_port; }) return !p.list_next_port.vec.empty();
        return false;
    case Ports::Buffered:
        return p.bid != 0;
    case Ports::All:
        return true;
    }
    return false;
}

// The numbering plan of the two-DSP devices.
constexpr InterfaceRule kTwoDspPlan[] = {
    {.type = 1,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Connected,
     .effect = {Register::Reg5A06, 3, true},
     .maxPorts = 4},
    {.type = 5,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Connected,
     .effect = {Register::Reg5A06, 3, true},
     .maxPorts = 4},
    {.type = 4,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Connected,
     .effect = {Register::Reg5A06, 1, true},
     .maxPorts = 2},
    {.type = 2, .first = 288, .tagTerm = TagTerm::PortsPerTag, .ports = Ports::Connected},
    {.type = 3, .first = 64, .tagTerm = TagTerm::Offset, .ports = Ports::Buffered},
    {.type = 16,
     .output = true,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A06, 3, false}},
    {.type = 19,
     .output = true,
     .first = 34,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A06, 2, false}},
    {.type = 20,
     .output = true,
     .first = 0,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A05, 3, false}},
    {.type = 17,
     .output = true,
     .first = 288,
     .tagTerm = TagTerm::PortsPerTag,
     .ports = Ports::Buffered},
    {.type = 18, .output = true, .first = 64, .tagTerm = TagTerm::Offset, .ports = Ports::Buffered},
};

constexpr int kTwoDspBlocks[] = {96, 192};

} // namespace

namespace fpga_routes {

Registers walkInterfaces(ModuleMap& modules, IdList& mlist, int lastDsp, Plan plan,
                         InterfaceWalk& walk) {
    // Offsets only for the types numbered by them, each found once.
    std::vector<std::pair<int, Offsets>> offsets;
    for (const InterfaceRule& rule : plan) {
        if (rule.tagTerm != TagTerm::Offset) continue;
        offsets.emplace_back(rule.type, Offsets{});
        collectOffsets(modules, rule.type, offsets.back().second);
    }
    auto offsetsOf = [&](int type) -> const Offsets& {
        return std::find_if(offsets.begin(), offsets.end(),
                            [&](const auto& o) { return o.first == type; })
            ->second;
    };

    Registers registers;
    for (jModule* m : inOrder(modules, mlist)) {
        if (!m || m->dsp_index < 0 || m->dsp_index > lastDsp) continue;
        const auto rule = std::find_if(plan.begin(), plan.end(),
                                       [&](const InterfaceRule& r) { return r.type == m->type; });
        if (rule == plan.end()) {
            walk.unplanned(*m, registers);
            continue;
        }
        const long long t = m->tag_id;
        if (t < rule->lowestTag) continue;
        long long tagTerm = 0;
        switch (rule->tagTerm) {
        case TagTerm::None:
            break;
        case TagTerm::FourPerTag:
            tagTerm = 4 * t;
            break;
        case TagTerm::PortsPerTag:
            tagTerm = (t - rule->tagOrigin) * (rule->output ? m->rx_num : m->tx_num);
            break;
        case TagTerm::Offset: {
            const Offsets& o = offsetsOf(rule->type);
            if (t < 0 || t >= o.tags) continue;
            tagTerm = o.table[t];
            break;
        }
        }
        auto number = [&](auto& ports, auto&& give) {
            for (size_t i = 0; i < ports.size() && i < rule->maxPorts; ++i) {
                auto& p = *ports[i];
                if (!counted(rule->ports, p)) continue;
                applyEffect(rule->effect, t, registers);
                give(p, rule->first + tagTerm + p.id);
            }
        };
        if (rule->output)
            number(m->list_port_rx.vec, [&](jInPort& p, long long c) { walk.output(*m, p, c); });
        else
            number(m->list_port_tx.vec, [&](jOutPort& p, long long c) { walk.input(*m, p, c); });
    }
    return registers;
}

void RouteList::append(ITopo& engine, const Registers& registers, bool with0x5A07,
                       RouteVec& routes) {
    pairs_.emplace_back(fpgaNumber(0x5A05), registerValue(registers.reg5A05));
    pairs_.emplace_back(fpgaNumber(0x5A06), registerValue(registers.reg5A06));
    if (with0x5A07) pairs_.emplace_back(fpgaNumber(0x5A07), int16_t{0});
    for (const auto& [dest, source] : pairs_) {
        auto r = std::make_shared<jRoutes>();
        r->dest = dest;
        r->source = source;
        routes.push_back(r);
        engine.log(2, 0, "FPGA route output %d from input %d.\n", r->dest, r->source);
    }
}

int buildCountedRouteTable(ITopo& engine, ModuleMap& modules, IdList& mlist, RouteVec& routes,
                           int lastDsp, const CountedTableShape& shape) {
    struct Counted : InterfaceWalk {
        Counted(const ModuleMap& map, std::span<const int> firsts)
            : modules(map), blocks(firsts), inputs(firsts.size()), outputs(firsts.size()) {}

        void input(const jModule& m, jOutPort&, long long fpga) override {
            // A player on a DSP without a block of its own makes no route.
            if (m.type == 3 && !hasBlock(m.dsp_index)) return;
            const size_t b = blockOf(m.dsp_index);
            list.add(blocks[b] + inputs[b]++, fpga);
        }
        void output(const jModule& m, jInPort&, long long fpga) override {
            const size_t b = blockOf(m.dsp_index);
            list.add(fpga, blocks[b] + outputs[b]++);
        }
        void unplanned(jModule& m, Registers&) override {
            // A link leaves DSP d for the DSP of the dummy input its port feeds first.
            if (m.type != 21 || !hasBlock(m.dsp_index)) return;
            const size_t d = static_cast<size_t>(m.dsp_index);
            for (const auto& p : m.list_port_tx.vec) {
                if (p->list_next_port.vec.empty()) continue;
                const jModule* peer = modules.find(p->list_next_port.vec.front()->m_id);
                if (!peer || peer->dsp_index == m.dsp_index || !hasBlock(peer->dsp_index)) continue;
                const size_t e = static_cast<size_t>(peer->dsp_index);
                const long long dest = blocks[e] + inputs[e]++;
                list.add(dest, blocks[d] + outputs[d]++);
            }
        }
        bool hasBlock(int dsp) const {
            return dsp >= 0 && static_cast<size_t>(dsp) < blocks.size();
        }
        // The walk serves only DSPs from 0 on.
        size_t blockOf(int dsp) const {
            return std::min(static_cast<size_t>(dsp), blocks.size() - 1);
        }

        const ModuleMap& modules;
        std::span<const int> blocks;
        // Channels handed out per block, counted in 16 bits like the channel numbers.
        std::vector<uint16_t> inputs, outputs;
        RouteList list;
    };

    Counted table(modules, shape.blocks);
    const Registers registers = walkInterfaces(modules, mlist, lastDsp, shape.plan, table);
    for (size_t b = 0; b < shape.blocks.size(); ++b) {
        engine.log(2, 0, "dsp%d input num=%d, output num=%d.\n", static_cast<int>(b + 1),
                   table.inputs[b], table.outputs[b]);
    }
    table.list.append(engine, registers, shape.with0x5A07, routes);
    return 0;
}

} // namespace fpga_routes

uint16_t ITopo::channelOffsets(ModuleMap& modules, int type, uint16_t (&table)[32]) {
    Offsets o;
    collectOffsets(modules, type, o);
    std::copy(o.table, o.table + o.tags, table);
    return o.total;
}

int ITopo::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    return fpga_routes::buildCountedRouteTable(*this, modules, mlist, routes, 1,
                                               {kTwoDspPlan, kTwoDspBlocks, false});
}
