// Draws a topology as a Graphviz DOT graph: one cluster per processor, interface and link
// modules set apart, edges labelled with their buffer ids, loop-closing connections dashed.
#pragma once

#include <string>

#include "topology.h"

namespace tool {

// dspCount < 0: unknown; a cluster then counts as an echo-reference processor when it holds
// an echo reference source (type 5).
std::string toDot(const Topology& topo, int dspCount);

// Runs `dot -Tsvg` on the text; output to the file, or to standard output when it is empty.
int renderSvg(const std::string& dot, const std::string& outputFile);

} // namespace tool
