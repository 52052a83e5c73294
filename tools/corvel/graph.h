// SPDX-License-Identifier: MIT
// Draws a topology as a Graphviz graph: one cluster per processor with its CPU load,
// interface and link modules set apart, module names from the catalogue, buffer ids on the
// edges, port numbers at both edge ends, link channels on the edges between processors,
// loop-closing connections dashed, and a legend. DOT is written directly; SVG, PNG and PDF
// come from Graphviz's `dot` program.
#pragma once

#include <map>
#include <string>

#include "topology.h"

namespace tool {

struct GraphOptions {
    std::string input;
    std::string format; // dot, svg, png or pdf; empty: from the output's extension, else dot
    std::string output;
    std::string resource; // catalogue: module names and cluster loads
    int product = -1;
    int subtype = 0;
    bool legend = true;
};

// What the drawing knows beyond the topology.
struct GraphContext {
    int dspCount = -1;                // < 0: unknown (echo processors are then guessed)
    std::map<int, std::string> names; // module type -> catalogue name
    bool haveCatalogue = false;
    std::map<int, double> loads; // cluster -> load, a full DSP reading 100
    bool legend = true;
};

// dspCount < 0: unknown; a cluster then counts as an echo-reference processor when it holds
// an echo reference source (type 5). A topology without node ids has not been analysed and
// is drawn without clusters.
std::string toDot(const Topology& topo, const GraphContext& context);

// Runs `dot -T<format>` on the text; output to the file, or to standard output when it is
// empty. A missing `dot` is reported and gives EX_UNAVAILABLE.
int render(const std::string& dot, const std::string& format, const std::string& outputFile);

// The whole subcommand.
int graph(const GraphOptions& options);

} // namespace tool
