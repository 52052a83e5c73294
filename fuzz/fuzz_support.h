// The fuzz harnesses, shared by the libFuzzer targets and by the regression test that replays
// the seed corpora and past findings: a private working directory per process (every entry
// point writes "dsplog.txt" and "flowchart.db" into the current directory), a small
// catalogue, the devices of the device table, a log callback that checks every line it
// receives, and one run function per input kind that says whether every expectation held.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "corvel.h"
#include "documents/catalogue.h"
#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"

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
    // A name nobody holds yet: create_directory fails on one that exists.
    std::random_device random;
    std::filesystem::path made;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path(ec) / ("corvel-fuzz-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec)) made = candidate;
    }
    if (made.empty() || (std::filesystem::current_path(made, ec), ec)) {
        std::perror("corvel fuzz: private directory");
        std::abort();
    }
    const std::string pattern = made.string();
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

// Types of every role the passes give special treatment and the ordinary types of the
// examples, with costs small enough that a few modules share a DSP and one (31) large
// enough to overflow it.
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
    R"({"module_type":40,"cpu_ulitity":0.1,"multiChannel":1,"level_num":1},)"
    R"({"module_type":41,"cpu_ulitity":1.6,"multiChannel":1,"level_num":2},)"
    R"({"module_type":42,"cpu_ulitity":1.4,"multiChannel":1,"level_num":1},)"
    R"({"module_type":43,"cpu_ulitity":0.3,"multiChannel":1,"level_num":1},)"
    R"({"module_type":44,"cpu_ulitity":1.5,"multiChannel":0,"level_num":1},)"
    R"({"module_type":45,"cpu_ulitity":0.7,"multiChannel":1,"level_num":1},)"
    R"({"module_type":46,"cpu_ulitity":0.1,"multiChannel":0,"level_num":1},)"
    R"({"module_type":47,"cpu_ulitity":1.6,"multiChannel":1,"level_num":3},)"
    R"({"module_type":48,"cpu_ulitity":1.2,"multiChannel":0,"level_num":1},)"
    R"({"module_type":49,"cpu_ulitity":0.6,"multiChannel":1,"level_num":1},)"
    R"({"module_type":50,"cpu_ulitity":3.2,"multiChannel":1,"level_num":4},)"
    R"({"module_type":51,"cpu_ulitity":6.0,"multiChannel":0,"level_num":2},)"
    R"({"module_type":52,"cpu_ulitity":0.05,"multiChannel":1,"level_num":1},)"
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

inline bool& badLineSeen() {
    static bool seen = false;
    return seen;
}

// Every line must arrive formatted, cut to the 255 characters of the log buffer, at one of
// the three levels.
inline void checkedCallback(int level, int code, const char* text) {
    if (!text || std::strlen(text) > 255 || level < 0 || level > 2 || code < 0)
        badLineSeen() = true;
}

// Topology text through the whole pipeline: the first byte picks the device, the rest is the
// topology file. Needs setUpTopology() in the working directory.
inline void setUpTopology() {
    writeFile("catalogue.json", kCatalogue);
}

inline bool runTopology(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    const Device& device = deviceFor(data[0]);
    writeFile("topology.json", data + 1, size - 1);
    // Each run starts from nothing a previous input left behind.
    std::remove("analysed.json");
    std::remove("flowchart.db");
    badLineSeen() = false;
    // A known device with a catalogue on disk runs the pipeline to its end, whatever the
    // topology holds.
    const int result = corvel(device.productType, device.subType, checkedCallback, "topology.json",
                              "catalogue.json", "analysed.json");
    return result == 0 && !badLineSeen();
}

// Interfaces, a chain across the CPU budget, a loop, an echo reference chain and a player
// and recorder, so every catalogue field reaches a pass.
constexpr const char* kCatalogueTopology =
    R"({"contents":{"version":2,"list_topo":[{"id":"t","buffer_num":[1,2],"list_module":[)"
    R"({"id":"in","type":1,"tag_id":0,"rx_num":0,"tx_num":2,"list_port_tx":[)"
    R"({"id":0,"list_next_port":[{"id":0,"m_id":"mix"}]},{"id":1,"list_next_port":[{"id":1,"m_id":"mix"}]}]},)"
    R"({"id":"mix","type":30,"rx_num":3,"tx_num":2,"list_port_rx":[{"id":0},{"id":1},{"id":2}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"big"}]},)"
    R"({"id":1,"list_next_port":[{"id":0,"m_id":"mat"}]}]},)"
    R"({"id":"big","type":31,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"},{"id":2,"m_id":"mix"}]}]},)"
    R"({"id":"mat","type":36,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":1,"m_id":"out"}]}]},)"
    R"({"id":"out","type":16,"tag_id":1,"rx_num":2,"tx_num":0,"list_port_rx":[{"id":0},{"id":1}]},)"
    R"({"id":"ref","type":5,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":1,"m_id":"aec"}]}]},)"
    R"({"id":"mic","type":2,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"aec"}]}]},)"
    R"({"id":"aec","type":100,"tag_id":250,"rx_num":2,"tx_num":1,"list_port_rx":[{"id":0},{"id":1}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"rec"}]}]},)"
    R"({"id":"rm","type":20,"match_module_id":"aec","rx_num":0,"tx_num":0},)"
    R"({"id":"play","type":3,"tag_id":1,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"rec"}]}]},)"
    R"({"id":"rec","type":18,"tag_id":2,"rx_num":1,"tx_num":0,"list_port_rx":[{"id":0}]}],)"
    R"("list_route":[{"source":1,"dest":2}]}]}})";

constexpr const char* kCatalogueModuleList =
    R"({"DeviceType":24,"DspCount":3,"ModuleList":[{"ModuleType":1,"Tx":2},)"
    R"({"ModuleType":30,"Rx":3,"Tx":2},{"ModuleType":36,"Rx":64,"Tx":65},)"
    R"({"ModuleType":100,"tag_id":250,"Tx":1,"Rx":2},{"ModuleType":99,"tag_id":3}]})";

// Catalogue text through the loader and both entry points, with a fixed topology and module
// list: the first byte picks the device, the rest is the DSP resource file.
inline void setUpCatalogue() {
    writeFile("topology.json", kCatalogueTopology);
}

inline bool runCatalogue(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    const Device& device = deviceFor(data[0]);
    writeFile("catalogue.json", data + 1, size - 1);

    ExportModules catalogue;
    const int loaded = catalogue.loadCatalogue("catalogue.json");
    if (loaded < 0 || (loaded == 0) != (size == 1)) return false;
    for (const auto& entry : catalogue.modules.vec)
        if (findModule(&catalogue, entry->module_type) == nullptr) return false;

    std::remove("analysed.json");
    std::remove("flowchart.db");
    badLineSeen() = false;
    const int result = corvel(device.productType, device.subType, checkedCallback, "topology.json",
                              "catalogue.json", "analysed.json");
    // Only a catalogue that failed to load may end the pipeline early.
    if (result != (loaded == 0 ? -1 : 0) || badLineSeen()) return false;
    const float load = topo_cal_cpu(kCatalogueModuleList, "catalogue.json");
    return !std::isnan(load);
}

// Device module list text through the CPU estimate, with the fixed catalogue.
inline void setUpModuleList() {
    writeFile("catalogue.json", kCatalogue);
}

inline bool runModuleList(const uint8_t* data, size_t size) {
    // The entry point takes a zero-terminated text; anything after an embedded zero is not
    // part of it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const float load = topo_cal_cpu(text.c_str(), "catalogue.json");
    // Costs are products of 16-bit channel counts, 32-bit tags and the catalogue's small
    // figures, so no text can make the sum infinite or undefined.
    return std::isfinite(load);
}

// Flowchart image bytes through the check and replay. A matching CRC goes into bytes 0 to 3
// so that damaged contents reach the replay; the first byte, before that, picks the number
// of DSPs replayed (up to 15, beyond the 12 the header has counts for).
inline void setUpImage() {}

inline bool runImage(const uint8_t* data, size_t size) {
    using namespace flowchart_image;
    std::vector<uint8_t> image(data, data + size);
    const int dspCount = size ? data[0] % 16 : 2;
    if (image.size() >= 4) {
        putU32(image.data(), 0);
        putU32(image.data(), crc32(image.data(), image.size()));
    }
    writeFile(kFileName, image.data(), image.size());

    ITopo engine;
    engine.setLogCallback(checkedCallback);
    engine.setDspConfig(dspCount, false);
    badLineSeen() = false;
    const int result = engine.simulateDsp();
    // With its CRC right, every image that holds a header passes the check.
    if (image.size() >= kHeaderSize && result != 0) return false;
    return !badLineSeen();
}

} // namespace fuzz_support
