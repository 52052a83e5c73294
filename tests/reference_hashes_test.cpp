// SPDX-License-Identifier: MIT
// Whole outputs of generated cross-connected designs of 1,000 modules, pinned by hash: the
// analysed file, flowchart.db and dsplog.txt (without its build-date line) of each product
// must stay byte for byte as they were, whatever the walks do to get there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "../bench/topology_generator.h"
#include "corvel.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// FNV-1a, 64 bits.
std::string hashOf(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string withoutBuildDate(const std::string& log) {
    std::istringstream in(log);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.find("Build Date") != std::string::npos) continue;
        out += line;
        out += '\n';
    }
    return out;
}

// "product file hash" lines; lines starting with # are comments.
std::map<std::string, std::string> expectedHashes() {
    std::istringstream in(readFile(CORVEL_REFERENCE_HASHES));
    std::map<std::string, std::string> hashes;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string product, file, hash;
        if (fields >> product >> file >> hash) hashes[product + " " + file] = hash;
    }
    return hashes;
}

TEST(ReferenceHashes, CrossConnectedThousandModules) {
    const auto expected = expectedHashes();
    ASSERT_FALSE(expected.empty());
    for (const int product : {14, 20, 23, 24, 26, 52}) {
        SCOPED_TRACE("product " + std::to_string(product));
        TempDir dir;
        const int dsps = product == 23 || product == 24 || product == 26 ? 3 : 2;
        const GeneratedFiles files = generateCrossTopology(1000, product, dsps, 1);
        writeFile("t.json", files.topology);
        writeFile("c.json", files.catalogue);
        ASSERT_EQ(corvel(product, 1, nullptr, "t.json", "c.json", "a.json"), 0);
        const std::string p = std::to_string(product);
        EXPECT_EQ(hashOf(readFile("a.json")), expected.at(p + " analysed"));
        EXPECT_EQ(hashOf(readFile("flowchart.db")), expected.at(p + " flowchart"));
        EXPECT_EQ(hashOf(withoutBuildDate(testing_support::readLog())), expected.at(p + " log"));
    }
}

} // namespace
