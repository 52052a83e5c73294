// SPDX-License-Identifier: MIT
// The skeleton every FPGA route table shares: the walk of the interface modules in `mlist`
// order, the numbering plans that give each used port its FPGA channel, the interface
// registers 0x5A05 and 0x5A06, and the append of routes and registers to `list_route`.
// What differs between devices is data (a plan, the DSP channel blocks) and, for the few
// module types a device numbers its own way, a hook of the walk.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/itopo.h"

namespace fpga_routes {

// (FPGA output, FPGA input), or (register number, register value).
using RoutePair = std::pair<int16_t, int16_t>;

// FPGA and DSP channel numbers are worked out wide, so huge tags or counts cannot overflow,
// and kept as their low 16 bits.
inline int16_t fpgaNumber(long long value) {
    return static_cast<int16_t>(value);
}

// The interface registers: two bits per tag 0-7, low bit first.
struct Registers {
    uint16_t reg5A05 = 0;
    uint16_t reg5A06 = 0;
};

// Register values with bit 15 set are stored (and logged) negative, as the devices read them.
inline int16_t registerValue(uint16_t value) {
    return static_cast<int16_t>(value);
}

enum class Register : uint8_t { None, Reg5A05, Reg5A06 };

// What each counted port does to a register: sets (input modules) or clears (output
// modules) the given bits of its tag's pair.
struct RegisterEffect {
    Register reg = Register::None;
    unsigned bits = 0;
    bool set = false;
};

// Which ports of a module get a channel.
enum class Ports : uint8_t {
    Connected, // outputs that feed something
    Buffered,  // ports given a buffer (`bid` not 0)
    All,
};

// The term a module's tag adds to the FPGA channel of its ports.
enum class TagTerm : uint8_t {
    None,        // numbered by port alone
    FourPerTag,  // 4 * tag
    PortsPerTag, // (tag - tagOrigin) * the module's port count
    Offset,      // the tag's offset among the players or recorders (see channelOffsets);
                 // a tag without one makes no route, it would land on another's channels
};

// One row of a numbering plan: FPGA channel = first + tag term + port id.
struct InterfaceRule {
    int type = 0;
    bool output = false; // an output module: its inputs (rx) are numbered, else its outputs
    long long first = 0;
    TagTerm tagTerm = TagTerm::None;
    Ports ports = Ports::All;
    RegisterEffect effect = {};
    size_t maxPorts = SIZE_MAX;      // only ports at positions below this are looked at
    long long lowestTag = LLONG_MIN; // modules with a lower tag get no channels
    long long tagOrigin = 0;
};

using Plan = std::span<const InterfaceRule>;

// What a table does with the walk: each counted port with its FPGA channel, in walk order,
// and each served module whose type has no row in the plan.
class InterfaceWalk {
  public:
    virtual ~InterfaceWalk() = default;
    virtual void input(const jModule& m, jOutPort& port, long long fpga) = 0;
    virtual void output(const jModule& m, jInPort& port, long long fpga) = 0;
    virtual void unplanned(jModule& /*m*/, Registers& /*registers*/) {}
};

// Walks the modules of DSPs 0 to lastDsp in `mlist` order through the plan; returns the
// registers the counted ports leave.
Registers walkInterfaces(ModuleMap& modules, IdList& mlist, int lastDsp, Plan plan,
                         InterfaceWalk& walk);

// The routes of one table, appended in the order made, then the register entries.
class RouteList {
  public:
    void add(long long dest, long long source) {
        pairs_.emplace_back(fpgaNumber(dest), fpgaNumber(source));
    }
    // Appends every route, then 0x5A05, 0x5A06 and (with0x5A07) 0x5A07 = 0, each to
    // list_route with its log line.
    void append(ITopo& engine, const Registers& registers, bool with0x5A07, RouteVec& routes);

  private:
    std::vector<RoutePair> pairs_;
};

// A table whose DSP channels are counted: each DSP hands out its inputs and outputs in walk
// order from the first channel of its block (DSPs past the last block share the last one,
// and a player there makes no route), and each output of a link module (type 21) whose
// first connection feeds a module on another DSP with a block is routed from the next
// output of its DSP to the next input of that one. Logs the counts per block.
struct CountedTableShape {
    Plan plan;
    std::span<const int> blocks;
    bool with0x5A07 = false;
};
int buildCountedRouteTable(ITopo& engine, ModuleMap& modules, IdList& mlist, RouteVec& routes,
                           int lastDsp, const CountedTableShape& shape);

} // namespace fpga_routes
