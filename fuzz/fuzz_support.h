// SPDX-License-Identifier: MIT
// The fuzz harnesses, shared by the libFuzzer targets and by the regression test that replays
// the seed corpora and past findings: a private working directory per process (every entry
// point writes "dsplog.txt" and "flowchart.db" into the current directory), a small
// catalogue, the devices of the device table, a log callback that checks every line it
// receives, and one run function per input kind that says whether every expectation held.
// With CORVEL_FUZZ_REPORT_ONLY=1 (or a list of expectation names) a broken expectation is
// printed (and the input kept in CORVEL_FUZZ_REPORT_DIR when that is set) but does not fail
// the input, so that a run goes on past faults already known.
#pragma once

#include <cjson/cJSON.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/device_table.h"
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

// One device per row of the device table, in its order; the first byte of an input picks one.
inline const Device& deviceFor(uint8_t selector) {
    static const std::vector<Device> devices = [] {
        std::vector<Device> all;
        for (const DeviceRow& row : deviceRows())
            all.push_back({row.productType, subtypeServedBy(row)});
        return all;
    }();
    return devices[selector % devices.size()];
}

inline bool& badLineSeen() {
    static bool seen = false;
    return seen;
}

// What the lines of one call showed beyond their form.
struct CallLog {
    bool imageError = false;
    bool nonFiniteLoad = false;
    bool failure = false;
};

inline CallLog& callLog() {
    static CallLog log;
    return log;
}

inline void resetLog() {
    badLineSeen() = false;
    callLog() = CallLog{};
}

// The figure after `label` in a line such as "DSP 1 resource 12.500000.\n".
inline bool finiteAfter(const char* text, const char* label) {
    const char* at = std::strstr(text, label);
    if (!at) return true;
    return std::isfinite(std::strtod(at + std::strlen(label), nullptr));
}

// Every line must arrive formatted, cut to the 255 characters of the log buffer, at one of
// the three levels; the replay of an image the call wrote must pass, and every load it logs
// must be a number.
inline void checkedCallback(int level, int code, const char* text) {
    if (!text || std::strlen(text) > 255 || level < 0 || level > 2 || code < 0) {
        badLineSeen() = true;
        return;
    }
    CallLog& log = callLog();
    if (level == 1) log.failure = true;
    if (std::strstr(text, "check flowchart some error!") || std::strstr(text, "CRC verify error."))
        log.imageError = true;
    if (std::strncmp(text, "DSP ", 4) == 0 &&
        (!finiteAfter(text, " resource ") || !finiteAfter(text, " upperlimit ")))
        log.nonFiniteLoad = true;
}

// CORVEL_FUZZ_REPORT_ONLY is 1 for every expectation, or a comma-separated list of the
// names of those to report only.
inline bool reportOnly(const char* what) {
    static const std::string names = [] {
        const char* v = std::getenv("CORVEL_FUZZ_REPORT_ONLY");
        return "," + std::string(v ? v : "") + ",";
    }();
    return names == ",1," || names.find("," + std::string(what) + ",") != std::string::npos;
}

// Whether the input passes an expectation: a broken one is printed, and in report-only mode
// the input is kept under the expectation's name and let through.
inline bool expect(bool held, const char* what, const uint8_t* data, size_t size) {
    if (held) return true;
    std::fprintf(stderr, "corvel fuzz: expectation broken: %s\n", what);
    if (!reportOnly(what)) return false;
    if (const char* dir = std::getenv("CORVEL_FUZZ_REPORT_DIR")) {
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ data[i]) * 1099511628211ull;
        char name[4096];
        std::snprintf(name, sizeof name, "%s/%s-%016llx", dir, what,
                      static_cast<unsigned long long>(hash));
        if (FILE* f = std::fopen(name, "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    return true;
}

// The time check runs in the fuzzer only (the tests take no timings): an input may cost
// CPU time in proportion to its size; CORVEL_FUZZ_TIME_SCALE stretches the bound for slow
// machines.
inline bool& timeBoundOn() {
    static bool on = false;
    return on;
}

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double timeBound(size_t size) {
    static const double scale = [] {
        const char* v = std::getenv("CORVEL_FUZZ_TIME_SCALE");
        const double s = v ? std::strtod(v, nullptr) : 1.0;
        return s > 0 ? s : 1.0;
    }();
    return scale * (0.5 + 100e-6 * static_cast<double>(size));
}

// A topology input: the device byte, the topology text and, after a zero byte, a catalogue
// of its own. An input without the zero byte uses the fixed catalogue, so inputs written
// before catalogues travelled with them keep their meaning.
struct TopologyInput {
    uint8_t device = 0;
    std::string topology;
    bool hasCatalogue = false;
    std::string catalogue;
};

inline TopologyInput splitTopologyInput(const uint8_t* data, size_t size) {
    TopologyInput in;
    if (size == 0) return in;
    in.device = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const void* zero = std::memchr(text, 0, length);
    const size_t at = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
    in.topology.assign(text, at);
    if (zero) {
        in.hasCatalogue = true;
        in.catalogue.assign(text + at + 1, length - at - 1);
    }
    return in;
}

inline std::string joinTopologyInput(const TopologyInput& in) {
    std::string out(1, static_cast<char>(in.device));
    out += in.topology;
    if (in.hasCatalogue) {
        out += '\0';
        out += in.catalogue;
    }
    return out;
}

using JsonDoc = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

inline JsonDoc parseFile(const char* name) {
    std::string text;
    if (FILE* f = std::fopen(name, "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return JsonDoc(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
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

// The modules of a document's first topology, the one the analysis works on (the others are
// written back as they were read).
template <typename F> void forEachModule(const cJSON* doc, F&& f) {
    const cJSON* topos = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(doc, "contents"), "list_topo");
    const cJSON* m = nullptr;
    cJSON_ArrayForEach(
        m, cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(topos, 0), "list_module")) {
        f(m);
    }
}

// A module's id as the analysis names it: a number in the id's place reads as its "%f" text.
inline std::string idOf(const cJSON* m) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(m, "id");
    if (cJSON_IsString(id)) return id->valuestring;
    if (cJSON_IsNumber(id)) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", id->valuedouble);
        return text;
    }
    return {};
}

// Whether a document holds an echo canceller, a reference chain or an echo reference
// module, whose modules may take processors of their own behind the DSPs.
inline bool hasEchoModules(const cJSON* doc) {
    bool found = false;
    forEachModule(doc, [&](const cJSON* m) {
        const double type = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m, "type"));
        found |= type == 5 || type == 20 || type == 100;
    });
    return found;
}

// The ids that name more than one module of a document.
inline std::set<std::string> repeatedIds(const cJSON* doc) {
    std::set<std::string> seen, repeated;
    forEachModule(doc, [&](const cJSON* m) {
        const std::string id = idOf(m);
        if (!seen.insert(id).second) repeated.insert(id);
    });
    return repeated;
}

// Every module of the analysed document sits on a DSP the device has: [0, DSP count), or
// one of the 12 per-DSP table entries when the input has echo modules. Modules whose id the
// input repeats are left out: the analysis places one of them, and a module that shares its
// id with an echo module may take its place. The row without a DSP places nothing, so its
// modules keep the figure they came with, and so do those of a document the bridge
// device's engine writes back unanalysed (format version 1).
inline bool dspIndexesInRange(const cJSON* doc, const cJSON* input, const DeviceRow& row) {
    const int dspCount = row.dspCount;
    // The readers take a number's integer part, and the number in a numeric string.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(input, "contents"), "version");
    const double version =
        cJSON_IsString(item) ? std::strtod(item->valuestring, nullptr) : cJSON_GetNumberValue(item);
    const bool unanalysed = row.engine == EngineKind::Alder && version >= 1 && version < 2;
    if (dspCount == 0 || unanalysed) return true;
    const int limit = input && hasEchoModules(input)
                          ? static_cast<int>(flowchart_image::kBufferCountEntries)
                          : dspCount;
    const std::set<std::string> repeated = input ? repeatedIds(input) : std::set<std::string>{};
    bool ok = true;
    forEachModule(doc, [&](const cJSON* m) {
        const cJSON* index = cJSON_GetObjectItemCaseSensitive(m, "dsp_index");
        if (!index || !ok) return;
        const std::string id = idOf(m);
        if (repeated.count(id)) return;
        const double v = cJSON_GetNumberValue(index);
        if (v >= 0 && v < limit) return;
        std::fprintf(stderr, "corvel fuzz: module %s on DSP %g of %d\n", id.c_str(), v, limit);
        ok = false;
    });
    return ok;
}

// Topology text through the whole pipeline (the input's layout is TopologyInput). Needs
// setUpTopology() in the working directory.
inline void setUpTopology() {
    writeFile("catalogue.json", kCatalogue);
}

inline bool runTopology(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    const TopologyInput in = splitTopologyInput(data, size);
    const Device& device = deviceFor(in.device);
    writeFile("topology.json", in.topology);
    const char* catalogue = "catalogue.json";
    int expected = 0;
    if (in.hasCatalogue) {
        catalogue = "own_catalogue.json";
        writeFile(catalogue, in.catalogue);
        // Only a catalogue that does not load ends the pipeline early.
        ExportModules loaded;
        if (loaded.loadCatalogue(catalogue) == 0) expected = -1;
    }
    // Each run starts from nothing a previous input left behind.
    std::remove("analysed.json");
    std::remove("flowchart.db");
    resetLog();
    const double start = timeBoundOn() ? cpuSeconds() : 0;
    const int result = corvel(device.productType, device.subType, checkedCallback, "topology.json",
                              catalogue, "analysed.json");
    const double spent = timeBoundOn() ? cpuSeconds() - start : 0;
    const CallLog log = callLog();

    bool ok = expect(result == expected, "result", data, size);
    ok &= expect(!badLineSeen(), "log-line", data, size);
    ok &= expect(!timeBoundOn() || spent <= timeBound(size), "slow", data, size);
    if (result != 0) return ok;
    ok &= expect(!log.imageError, "image-replay", data, size);
    ok &= expect(!log.nonFiniteLoad, "load", data, size);
    // The analysed file may be missing only when the call said why.
    if (FILE* f = std::fopen("analysed.json", "rb")) {
        std::fclose(f);
        const JsonDoc doc = parseFile("analysed.json");
        ok &= expect(doc != nullptr, "analysed-parse", data, size);
        const DeviceRow* row = findDevice(device.productType, device.subType);
        if (doc && row) {
            const JsonDoc input(cJSON_ParseWithLength(in.topology.data(), in.topology.size()),
                                cJSON_Delete);
            ok &= expect(dspIndexesInRange(doc.get(), input.get(), *row), "dsp-index", data, size);
        }
    } else {
        ok &= expect(log.failure, "analysed-missing", data, size);
    }
    ok &= expect(std::isfinite(topo_cal_cpu(kCatalogueModuleList, catalogue)), "estimate", data,
                 size);
    return ok;
}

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
    resetLog();
    const int result = corvel(device.productType, device.subType, checkedCallback, "topology.json",
                              "catalogue.json", "analysed.json");
    // Only a catalogue that failed to load may end the pipeline early.
    bool ok = expect(result == (loaded == 0 ? -1 : 0), "result", data, size);
    ok &= expect(!badLineSeen(), "log-line", data, size);
    if (result == 0) ok &= expect(!callLog().nonFiniteLoad, "load", data, size);
    ok &= expect(std::isfinite(topo_cal_cpu(kCatalogueModuleList, "catalogue.json")), "estimate",
                 data, size);
    return ok;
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
