// SPDX-License-Identifier: MIT
// Topology text through the whole pipeline of the main entry point, for every device
// of the device table (the harness is in fuzz_support.h). Mutation is structure-aware: most
// steps edit the parsed graph or the catalogue that travels with it (topology_mutator.h),
// the rest are libFuzzer's byte-level steps.
#include <cstdint>
#include <cstring>
#include <random>

#include "fuzz_support.h"
#include "topology_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

size_t store(const std::string& bytes, uint8_t* out, size_t maxSize) {
    if (bytes.size() > maxSize) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enterPrivateDirectory();
    fuzz_support::setUpTopology();
    fuzz_support::timeBoundOn() = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_support::runTopology(data, size)) __builtin_trap();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::mt19937 rng(seed);
    if (size == 0 || rng() % 5 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    fuzz_support::TopologyInput in = fuzz_support::splitTopologyInput(data, size);
    switch (rng() % 10) {
    case 0:
        in.device = static_cast<uint8_t>(rng());
        break;
    case 1:
    case 2:
        in.catalogue = topology_mutator::mutateCatalogue(in.hasCatalogue ? in.catalogue : "", rng);
        in.hasCatalogue = true;
        break;
    case 3:
        if (in.hasCatalogue && rng() % 4 == 0) {
            in.hasCatalogue = false;
            in.catalogue.clear();
            break;
        }
        [[fallthrough]];
    default: {
        std::string topology = topology_mutator::mutateTopology(in.topology, rng);
        if (topology.empty()) return LLVMFuzzerMutate(data, size, maxSize);
        in.topology = std::move(topology);
        break;
    }
    }
    const size_t n = store(fuzz_support::joinTopologyInput(in), data, maxSize);
    return n ? n : LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
    std::mt19937 rng(seed);
    fuzz_support::TopologyInput a = fuzz_support::splitTopologyInput(data1, size1);
    const fuzz_support::TopologyInput b = fuzz_support::splitTopologyInput(data2, size2);
    std::string topology = topology_mutator::crossTopologies(a.topology, b.topology, rng);
    if (!topology.empty()) {
        a.topology = std::move(topology);
        if (b.hasCatalogue && rng() % 2) {
            a.hasCatalogue = true;
            a.catalogue = b.catalogue;
        }
        if (size_t n = store(fuzz_support::joinTopologyInput(a), out, maxOutSize)) return n;
    }
    // Texts that do not parse: the first one's head and the second one's tail.
    const size_t head = size1 / 2;
    const size_t tail = size2 - size2 / 2;
    if (head + tail > maxOutSize || head + tail == 0) return 0;
    std::memcpy(out, data1, head);
    std::memcpy(out + head, data2 + size2 / 2, tail);
    return head + tail;
}
