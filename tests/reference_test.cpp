// SPDX-License-Identifier: MIT
// Whole outputs of the main entry point against stored ones, for every row of the device
// table: the bundled example topologies, whose analysed file, image, log and result are
// stored as files under tests/reference/<case>/, and generated designs of about 2,000
// modules, whose outputs are stored as lengths and hashes in tests/reference/generated.txt
// (the files would be megabytes).
// A file a call does not write is stored as absent. With CORVEL_REGENERATE_REFERENCE set
// (scripts/regenerate-reference.sh) the test writes what the library gives instead of
// comparing; the commit that does so says why the outputs changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/device_table.h"
#include "corvel.h"
#include "test_support.h"
#include "topology_generator.h"

namespace fs = std::filesystem;

namespace {

const char* const kExamples[] = {"two_dsp", "three_dsp", "echo_canceller", "echo_reference"};
// The files a call writes into its working directory, as stored.
const char* const kOutputs[] = {"analysed.json", "flowchart.db", "dsplog.txt"};

// Generated designs of about 2,000 modules; the generator is deterministic, so a design is
// the same on every run. It puts loops and echo cancellers where the product has them.
struct Family {
    const char* name;
    GeneratedFiles (*make)(int productType, int dspCount);
};
const Family kFamilies[] = {
    {"zoned",
     [](int productType, int dspCount) { return generateTopology(2000, productType, dspCount); }},
    {"cross",
     [](int productType, int dspCount) {
         return generateCrossTopology(2000, productType, dspCount, 1);
     }},
};

struct Case {
    std::string name;
    int productType;
    int subType;
    std::string example;            // a bundled example, or
    const Family* family = nullptr; // a generated design
    int dspCount;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const DeviceRow& row : deviceRows()) {
        const int sub = subtypeServedBy(row);
        const std::string stem =
            "p" + std::to_string(row.productType) + "_s" + std::to_string(sub) + "_";
        for (const char* example : kExamples)
            cases.push_back({stem + example, row.productType, sub, example, nullptr, row.dspCount});
        for (const Family& family : kFamilies)
            cases.push_back({stem + family.name, row.productType, sub, "", &family, row.dspCount});
    }
    return cases;
}

bool regenerating() {
    const char* v = std::getenv("CORVEL_REGENERATE_REFERENCE");
    return v && *v && std::string(v) != "0";
}

const fs::path kReference = fs::path(CORVEL_SOURCE_DIR) / "tests" / "reference";
const fs::path kHashFile = kReference / "generated.txt";

std::optional<std::string> readIfPresent(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return testing_support::readFile(path.string());
}

// The log's build-date line differs from build to build.
std::string masked(const std::string& log) {
    static const std::string head = "DLL Build Date:";
    const size_t at = log.find(head);
    if (at == std::string::npos) return log;
    const size_t end = log.find('\n', at);
    return log.substr(0, at) + head + "<masked>" +
           (end == std::string::npos ? "" : log.substr(end));
}

// One call in a fresh directory; every output file by name (absent when not written), and
// the result as "result".
std::map<std::string, std::optional<std::string>> run(const Case& c) {
    testing_support::TempDir dir;
    if (c.family) {
        const GeneratedFiles files = c.family->make(c.productType, c.dspCount);
        testing_support::writeFile("topology.json", files.topology);
        testing_support::writeFile("catalogue.json", files.catalogue);
    } else {
        const fs::path examples(CORVEL_EXAMPLES);
        fs::copy_file(examples / (c.example + ".json"), "topology.json");
        fs::copy_file(examples / "catalogue.json", "catalogue.json");
    }
    const int result = corvel(c.productType, c.subType, nullptr, "topology.json", "catalogue.json",
                              "analysed.json");
    std::map<std::string, std::optional<std::string>> out;
    for (const char* name : kOutputs)
        out[name] = readIfPresent(name);
    // The stored log has the library's "\n" line ends; on Windows the file has "\r\n".
    if (out["dsplog.txt"]) out["dsplog.txt"] = masked(testing_support::readLog("dsplog.txt"));
    out["result"] = std::to_string(result) + "\n";
    return out;
}

// Where two texts first differ, for a message that does not print whole files.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const size_t from = i > 40 ? i - 40 : 0;
    auto excerpt = [&](const std::string& s) {
        return i < s.size() ? "\"" + s.substr(from, 80) + "\"" : std::string("(end)");
    };
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(i) + ": stored " + excerpt(a) + ", now " +
           excerpt(b);
}

std::string describe(const std::optional<std::string>& file) {
    return file ? std::to_string(file->size()) + " bytes" : std::string("absent");
}

uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// "<length> <hash>" of a file, "absent" for one not written; the result as it is.
std::string fingerprint(const std::string& name, const std::optional<std::string>& file) {
    if (!file) return "absent";
    if (name == "result") return file->substr(0, file->size() - 1);
    char text[64];
    std::snprintf(text, sizeof text, "%zu %016llx", file->size(),
                  static_cast<unsigned long long>(fnv1a64(*file)));
    return text;
}

// The hash file: one "<case> <file> <fingerprint>" line per output of every generated case.
std::map<std::string, std::string> readHashes() {
    std::map<std::string, std::string> hashes;
    const std::optional<std::string> text = readIfPresent(kHashFile);
    if (!text) return hashes;
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t first = line.find(' ');
        const size_t second = line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        hashes[line.substr(0, second)] = line.substr(second + 1);
    }
    return hashes;
}

void writeHashes(const std::map<std::string, std::string>& hashes) {
    std::string text = "# case, file, then its length and FNV-1a 64 hash (or \"absent\"), or the "
                       "call's result\n";
    for (const auto& [key, value] : hashes)
        text += key + " " + value + "\n";
    testing_support::writeFile(kHashFile.string(), text);
}

class Reference : public testing::TestWithParam<Case> {};

TEST_P(Reference, OutputsMatchTheStoredOnes) {
    const Case& c = GetParam();
    const auto outputs = run(c);

    if (c.family) {
        std::map<std::string, std::string> hashes = readHashes();
        for (const auto& [name, file] : outputs) {
            const std::string key = c.name + " " + name;
            if (regenerating()) {
                hashes[key] = fingerprint(name, file);
                continue;
            }
            const auto stored = hashes.find(key);
            ASSERT_NE(stored, hashes.end()) << key << " is not in " << kHashFile;
            EXPECT_EQ(stored->second, fingerprint(name, file)) << key;
        }
        if (regenerating()) writeHashes(hashes);
        return;
    }

    const fs::path dir = kReference / c.name;
    for (const auto& [name, file] : outputs) {
        const std::string stored_name = name == "result" ? "result.txt" : name;
        const fs::path path = dir / stored_name;
        if (regenerating()) {
            fs::create_directories(dir);
            if (file)
                testing_support::writeFile(path.string(), *file);
            else
                fs::remove(path);
            continue;
        }
        const std::optional<std::string> stored = readIfPresent(path);
        if (stored && file)
            EXPECT_TRUE(*stored == *file) << path << ": " << firstDifference(*stored, *file);
        else
            EXPECT_EQ(describe(stored), describe(file)) << path;
    }
}

// A stored case that no row asks for any more would never be compared again.
TEST(ReferenceStore, HoldsOnlyCasesOfTheDeviceTable) {
    std::map<std::string, bool> known;
    for (const Case& c : allCases())
        known[c.name] = c.family == nullptr;
    for (const auto& entry : fs::directory_iterator(kReference)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            EXPECT_TRUE(known[name]) << name;
        }
    }
    for (const auto& [key, value] : readHashes()) {
        const std::string name = key.substr(0, key.find(' '));
        EXPECT_TRUE(known.count(name) && !known[name]) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceRow, Reference, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
