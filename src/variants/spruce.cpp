// Product type 19; replaces buildRouteTable. With DSPs it is the base pass. Without them the
// FPGA alone joins inputs to outputs: every used port of an input or output module gets its
// FPGA channel in `bid`, and so do the ports at the other end of its connections; only the
// registers 0x5A05 and 0x5A06 go to the log and to `list_route`.
#include "variants/spruce.h"

#include <unordered_map>
#include <vector>

#include "variants/larch.h"

using fpga_routes::tagPairBits;

namespace {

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

void ITopo_Spruce::setPeerBid(ModuleMap& modules, bool downstream, const std::string& moduleId,
                              uint8_t index, uint16_t value) {
    if (downstream)
        setInputBid(modules, moduleId, index, value);
    else
        setFeederBids(FeederIndex(modules), moduleId, index, value);
}

int ITopo_Spruce::buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) {
    if (dspCount >= 1) return ITopo::buildRouteTable(modules, mlist, routes);

    const FeederIndex index(modules);
    uint16_t regA = 0, regB = 0;

    for (jModule* m : inOrder(modules, mlist)) {
        if (!m || m->dsp_index < 0 || m->dsp_index > 1) continue;
        const long long t = m->tag_id;
        const auto& tx = m->list_port_tx.vec;
        const auto& rx = m->list_port_rx.vec;

        // The port keeps the whole channel, its peers the low 16 bits.
        auto numberOutput = [&](jOutPort& p, long long c) {
            p.bid = static_cast<int>(c);
            for (const auto& e : p.list_next_port.vec)
                setInputBid(modules, e->m_id, e->id, static_cast<uint16_t>(c));
        };
        auto numberInput = [&](jInPort& p, long long c) {
            p.bid = static_cast<int>(c);
            setFeederBids(index, m->id, p.id, static_cast<uint16_t>(c));
        };

        switch (m->type) {
        case 1:
        case 5:
            for (size_t i = 0; i < tx.size() && i < 4; ++i) {
                if (tx[i]->list_next_port.vec.empty()) continue;
                regB |= tagPairBits(t);
                numberOutput(*tx[i], 32 + 4 * t + tx[i]->id);
            }
            break;
        case 2:
            for (const auto& p : tx) {
                if (!p->list_next_port.vec.empty()) numberOutput(*p, 288 + t * m->tx_num + p->id);
            }
            break;
        case 3:
            // Without DSPs the players are numbered by port alone, whatever their tag.
            for (const auto& p : tx) {
                if (!p->list_next_port.vec.empty()) numberOutput(*p, 64LL + p->id);
            }
            break;
        case 16:
            for (const auto& p : rx) {
                regB &= static_cast<uint16_t>(~tagPairBits(t));
                numberInput(*p, 32 + 4 * t + p->id);
            }
            break;
        case 17:
            for (const auto& p : rx)
                numberInput(*p, 288 + t * m->rx_num + p->id);
            break;
        case 18:
            for (const auto& p : rx)
                numberInput(*p, 64LL + p->id);
            break;
        case 20:
            for (const auto& p : rx) {
                if (p->bid == 0) continue;
                regA &= static_cast<uint16_t>(~tagPairBits(t));
                numberInput(*p, 4 * t + p->id);
            }
            break;
        default:
            break;
        }
    }

    // Register values with bit 15 set are stored and printed negative, as the devices read
    // them.
    const int a = static_cast<int16_t>(regA);
    const int b = static_cast<int16_t>(regB);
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
