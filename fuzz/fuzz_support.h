// What the fuzz targets share: a private working directory per process (every entry point
// writes "dsplog.txt" and "flowchart.db" into the current directory), a small catalogue, the
// devices of the device table, and a log callback that checks every line it receives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "corvel.h"

namespace fuzz_support {

inline std::string& privateDirectory() {
    static std::string path;
    return path;
}

inline void removePrivateDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(privateDirectory(), ec);
}

// Made once per process and entered; removed when the process exits normally.
inline void enterPrivateDirectory() {
    if (!privateDirectory().empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "corvel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
        std::perror("corvel fuzz: private directory");
        std::abort();
    }
    privateDirectory() = pattern;
    std::atexit(removePrivateDirectory);
}

inline void writeFile(const char* name, const void* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(name);
        std::abort();
    }
}

inline void writeFile(const char* name, const std::string& text) {
    writeFile(name, text.data(), text.size());
}

// Types of every role the passes give special treatment, with costs small enough that a
// few modules share a DSP and one (31) large enough to overflow it.
constexpr const char* kCatalogue =
    R"({"modules":[)"
    R"({"module_type":1,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":2,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":3,"cpu_ulitity":1.0,"level_num":1},)"
    R"({"module_type":4,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":5,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":6,"cpu_ulitity":0.1,"level_num":1},)"
    R"({"module_type":7,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":16,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":17,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":18,"cpu_ulitity":1.0,"level_num":1},)"
    R"({"module_type":19,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":20,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":21,"cpu_ulitity":0.1,"level_num":1},)"
    R"({"module_type":22,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":30,"cpu_ulitity":4.0,"multiChannel":1,"level_num":2},)"
    R"({"module_type":31,"cpu_ulitity":50.0,"level_num":3},)"
    R"({"module_type":36,"cpu_ulitity":0.01,"level_num":1},)"
    R"({"module_type":46,"cpu_ulitity":0.5,"level_num":1},)"
    R"({"module_type":96,"cpu_ulitity":0.2,"level_num":1},)"
    R"({"module_type":97,"cpu_ulitity":0.2,"level_num":1},)"
    R"({"module_type":99,"cpu_ulitity":0.2,"level_num":1},)"
    R"({"module_type":100,"cpu_ulitity":6.0,"level_num":4},)"
    R"({"module_type":200,"cpu_ulitity":0.05,"multiChannel":1,"level_num":1}]})";

struct Device {
    int productType;
    int subType;
};

// One device per row of the device table.
constexpr Device kDevices[] = {
    {14, 0}, {21, 0}, {22, 0}, {19, 1}, {19, 0}, {20, 0}, {23, 0}, {23, 1}, {24, 0},
    {24, 1}, {26, 0}, {27, 0}, {50, 2}, {50, 0}, {51, 0}, {54, 0}, {52, 0}, {53, 0},
};
constexpr size_t kDeviceCount = sizeof kDevices / sizeof kDevices[0];

inline const Device& deviceFor(uint8_t selector) {
    return kDevices[selector % kDeviceCount];
}

// Every line must arrive formatted, cut to the 255 characters of the log buffer, at one of
// the three levels.
inline void checkedCallback(int level, int code, const char* text) {
    if (!text || std::strlen(text) > 255 || level < 0 || level > 2 || code < 0) __builtin_trap();
}

} // namespace fuzz_support
