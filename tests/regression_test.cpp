// SPDX-License-Identifier: MIT
// Inputs that once broke the library, and the fuzzers' seed corpora, run through the fuzz
// harnesses so that the ordinary (and the sanitizer) test builds keep checking them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "test_support.h"

namespace {

struct Target {
    const char* name;
    void (*setUp)();
    bool (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"topology", fuzz_support::setUpTopology, fuzz_support::runTopology},
    {"catalogue", fuzz_support::setUpCatalogue, fuzz_support::runCatalogue},
    {"module_list", fuzz_support::setUpModuleList, fuzz_support::runModuleList},
    {"image", fuzz_support::setUpImage, fuzz_support::runImage},
};

bool runInput(const Target& t, const std::string& bytes) {
    testing_support::TempDir dir;
    t.setUp();
    return t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(Regression, SeedCorporaRunCleanly) {
    const std::filesystem::path corpus = std::filesystem::path(CORVEL_FUZZ_CORPUS);
    for (const Target& t : kTargets) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(corpus / t.name))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        EXPECT_FALSE(files.empty()) << t.name;
        for (const auto& file : files)
            EXPECT_TRUE(runInput(t, testing_support::readFile(file.string()))) << file;
    }
}

// A directory opens for reading on this platform and reports a length no buffer can hold;
// reading it whole once ended the host process. It is no file to read or replace.
TEST(Regression, DirectoryGivenForAFileIsReportedNotFatal) {
    using testing_support::LogLine;
    struct Case {
        const char* topology;
        const char* resource;
        const char* output;
        int result;
        std::vector<LogLine> failures;
    };
    const Case cases[] = {
        {"sub",
         "catalogue.json",
         "out.json",
         0,
         {{1, 5, "open file sub fail.\n"},
          {1, 5, "open file out.json fail.\n"},
          {1, 5, "no flowchart written by this call, DSP replay skipped.\n"}}},
        {"topology.json",
         "catalogue.json",
         "sub",
         0,
         {{1, 5, "open file sub fail.\n"},
          {1, 5, "open file sub fail.\n"},
          {1, 5, "no flowchart written by this call, DSP replay skipped.\n"}}},
        {"topology.json", "sub", "out.json", -1, {{1, 10, "dsp resource file unfound."}}},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        std::filesystem::create_directory("sub");
        testing_support::writeFile("catalogue.json", fuzz_support::kCatalogue);
        testing_support::writeFile("topology.json", fuzz_support::kCatalogueTopology);
        testing_support::LogCapture capture;
        EXPECT_EQ(corvel(14, 0, capture.callback(), c.topology, c.resource, c.output), c.result);
        std::vector<LogLine> failures;
        for (const LogLine& line : capture.lines())
            if (line.level == 1) failures.push_back(line);
        EXPECT_EQ(failures, c.failures) << c.topology << " " << c.resource << " " << c.output;
    }
}
