// SPDX-License-Identifier: MIT
// Reads the first topology of a topology file (drawn or analysed) into plain structures for
// the report and the drawing. Tolerant like the library: keys match ignoring case, numbers
// may be numeric strings, absent keys read as 0 or empty.
#pragma once

#include <string>
#include <vector>

#include "engine/interface_kinds.h"

namespace tool {

struct Connection {
    int input = 0; // position of the destination input
    std::string module;
};

struct Port {
    int id = 0;
    int bid = 0;
    int phyId = 0;
    int intType = 0;
    int matchDsp = 0;
    int loopChecked = 0;
    std::vector<Connection> next;
};

struct Module {
    std::string id;
    std::string matchModuleId;
    int type = 0;
    int tag = 0;
    int nid = 0;
    int levels = 0;
    int interfaceType = 0;
    int rxNum = 0; // rx_num and tx_num as written, which the cost model reads
    int txNum = 0;
    int dsp = 0;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
};

struct Topology {
    int version = 0;
    std::string name;
    std::vector<int> buffers;
    std::vector<Module> modules;
    std::size_t routes = 0;
};

// Link and interface types, as the library's passes know them.
using interface_kinds::isInputInterface;
using interface_kinds::isLink;
using interface_kinds::isOutputInterface;

// Parses the text; false with a reason when it is not a topology document at all. A document
// without topologies parses as an empty topology.
bool parseTopology(const std::string& text, Topology& out, std::string& why);

} // namespace tool
