// SPDX-License-Identifier: MIT
// Product type 19; replaces buildRouteTable. With DSPs it is the base pass. Without them the
// FPGA alone joins inputs to outputs: every used port of an input or output module gets its
// FPGA channel in `bid`, and so do the ports at the other end of its connections; only the
// registers 0x5A05 and 0x5A06 go to the log and to `list_route`.
#include "variants/spruce.h"

#include <unordered_map>
#include <vector>

#include "engine/route_table.h"

namespace {

using namespace fpga_routes;

// The FPGA alone numbers the interface channels as the two-DSP devices do, but a player or
// recorder by its port alone, and every input of an output module, buffered or not, but the
// echo reference's (type 20). Types 4 and 19 and the link modules get no channel.
constexpr InterfaceRule kFpgaOnlyPlan[] = {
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
    {.type = 2, .first = 288, .tagTerm = TagTerm::PortsPerTag, .ports = Ports::Connected},
    {.type = 3, .first = 64, .tagTerm = TagTerm::None, .ports = Ports::Connected},
    {.type = 16,
     .output = true,
     .first = 32,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::All,
     .effect = {Register::Reg5A06, 3, false}},
    {.type = 17,
     .output = true,
     .first = 288,
     .tagTerm = TagTerm::PortsPerTag,
     .ports = Ports::All},
    {.type = 18, .output = true, .first = 64, .tagTerm = TagTerm::None, .ports = Ports::All},
    {.type = 20,
     .output = true,
     .first = 0,
     .tagTerm = TagTerm::FourPerTag,
     .ports = Ports::Buffered,
     .effect = {Register::Reg5A05, 3, false}},
};

// The output ports feeding each input (module id, input position), built once so that
// numbering an output module's inputs does not scan the whole map per port. An output port
// with two entries for the same input is listed once.
class FeederIndex {
  public:
    explicit FeederIndex(const ModuleMap& modules) {
        for (const auto& [id, m] : modules.inKeyOrder()) {
            for (const auto& p : m->list_port_tx.vec) {
                for (const auto& e : p->list_next_port.vec) {
                    auto& feeders = byInput_[e->m_id][e->id];
                    // A port's own entries come one after the other, so a repeat is last.
                    if (feeders.empty() || feeders.back() != p.get()) feeders.push_back(p.get());
                }
            }
        }
    }
    const std::vector<jOutPort*>* feeders(const std::string& moduleId, long long pos) const {
        auto m = byInput_.find(moduleId);
        if (m == byInput_.end()) return nullptr;
        auto f = m->second.find(pos);
        return f == m->second.end() ? nullptr : &f->second;
    }

  private:
    std::unordered_map<std::string, std::unordered_map<long long, std::vector<jOutPort*>>> byInput_;
};

// Port positions are taken whole here: a module with more than 256 inputs must not have
// the channel of input 300 written into input 44.
void setInputBid(const ModuleMap& modules, const std::string& moduleId, long long position,
                 uint16_t value) {
    const jModule* m = modules.find(moduleId);
    if (!m) return;
    if (jInPort* in = inputAt(*m, position)) in->bid = value;
}

void setFeederBids(const FeederIndex& index, const std::string& moduleId, long long position,
                   uint16_t value) {
    if (const auto* feeders = index.feeders(moduleId, position)) {
        for (jOutPort* p : *feeders)
            p->bid = value;
    }
}

} // namespace

int ITopo_Spruce::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    if (dspCount >= 1) return ITopo::buildRouteTable(modules, mlist, routes);

    // The port keeps the whole channel, the ports at the other end of its connections the
    // low 16 bits.
    class Numbering : public InterfaceWalk {
      public:
        explicit Numbering(const ModuleMap& modules) : modules_(modules), index_(modules) {}
        void input(const jModule&, jOutPort& p, long long c) override {
            p.bid = static_cast<int>(c);
            for (const auto& e : p.list_next_port.vec)
                setInputBid(modules_, e->m_id, e->id, static_cast<uint16_t>(c));
        }
        void output(const jModule& m, jInPort& p, long long c) override {
            p.bid = static_cast<int>(c);
            setFeederBids(index_, m.id, p.id, static_cast<uint16_t>(c));
        }

      private:
        const ModuleMap& modules_;
        const FeederIndex index_;
    };

    Numbering numbering(modules);
    const Registers registers = walkInterfaces(modules, mlist, 1, kFpgaOnlyPlan, numbering);
    const int a = registerValue(registers.reg5A05);
    const int b = registerValue(registers.reg5A06);
    log(2, 0, "FPGA write regs 0x5a05:0x%04x\n", static_cast<unsigned>(a));
    log(2, 0, "FPGA write regs 0x5a06:0x%04x\n", static_cast<unsigned>(b));
    for (const auto& [dest, source] : {std::pair{0x5A05, a}, std::pair{0x5A06, b}}) {
        auto r = std::make_shared<jRoutes>();
        r->dest = dest;
        r->source = source;
        routes.push_back(r);
    }
    return 0;
}
