// SPDX-License-Identifier: MIT
// Structure-aware mutation of topology fuzz inputs (laid out as fuzz_support::TopologyInput). The
// mutator parses the topology, edits its graph (modules, connections, cycles, boundary numbers) or
// the catalogue's costs, and prints the result back; anything it cannot parse goes to libFuzzer's
// byte-level mutation.
#pragma once

#include <random>
#include <string>

namespace topology_mutator {

// One to three graph edits of the topology text; empty when the text does not parse as a
// JSON object.
std::string mutateTopology(const std::string& topology, std::mt19937& rng);
// A catalogue with one entry's figures set to hostile values; `catalogue` may be empty, then
// the fixed catalogue of the harness is the starting point.
std::string mutateCatalogue(const std::string& catalogue, std::mt19937& rng);
// The first topology with some of the second one's modules added; empty when either does
// not parse.
std::string crossTopologies(const std::string& first, const std::string& second, std::mt19937& rng);

} // namespace topology_mutator
