// The compile and estimate subcommands: run the library's two entry points on files the
// caller names, show its log as it arrives and summarise the result.
#pragma once

#include <string>

namespace tool {

struct CompileOptions {
    int product = 0;
    int subtype = 0;
    std::string topology;
    std::string resource;
    std::string output; // empty: "<topology stem>.analysed.json" in the working directory
    std::string directory = ".";
    bool quiet = false;
};

int compile(const CompileOptions& options);

struct EstimateOptions {
    std::string resource;
    std::string list = "-";
    std::string directory = ".";
};

int estimate(const EstimateOptions& options);

} // namespace tool
