// SPDX-License-Identifier: MIT
// The compile and estimate subcommands: check the files the caller names, run the library's
// two entry points on them, and tell in the design's terms what came out.
#pragma once

#include <string>

namespace tool {

enum class Verbosity { Quiet, Normal, Verbose };

struct CompileOptions {
    int product = 0;
    int subtype = 0;
    std::string topology;
    std::string resource;
    std::string output; // empty: "<topology stem>.analysed.json" in the working directory
    std::string directory = ".";
    Verbosity verbosity = Verbosity::Normal;
    bool json = false;
};

int compile(const CompileOptions& options);

struct EstimateOptions {
    std::string resource;
    std::string list = "-";
    std::string directory = ".";
    bool json = false;
};

int estimate(const EstimateOptions& options);

} // namespace tool
