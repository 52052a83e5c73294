#include "compile.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "console.h"
#include "corvel.h"
#include "devices.h"
#include "topology.h"

namespace fs = std::filesystem;

namespace tool {

namespace {

constexpr double kBudget = 82.0;

// The log callback has no user pointer, so the state of the one running compile lives here.
struct LogState {
    bool quiet = false;
    bool colourOut = false;
    bool colourErr = false;
    int errors = 0;
    int warnings = 0;
    std::map<int, double> load; // DSP index -> load placed by the resource pass
};
LogState g_log;

void CORVEL_CDECL onLog(int level, int code, const char* text) {
    if (!text) text = "";
    // One message may carry several lines; each is shown on its own.
    std::vector<std::string> lines;
    for (const char* p = text; *p;) {
        const char* e = std::strchr(p, '\n');
        const std::size_t n = e ? static_cast<std::size_t>(e - p) : std::strlen(p);
        if (n) lines.emplace_back(p, n);
        p += n + (e ? 1 : 0);
    }
    int dsp = 0;
    double load = 0;
    if (level == 2 && std::sscanf(text, "DSP %d resource %lf", &dsp, &load) == 2)
        g_log.load[dsp] = load;

    for (const std::string& line : lines) {
        if (level == 1) {
            ++g_log.errors;
            std::fprintf(
                stderr, "%s %s %s\n", paint(g_log.colourErr, "1", "corvel:").c_str(),
                paint(g_log.colourErr, "1;31", "error[" + std::to_string(code) + "]:").c_str(),
                line.c_str());
        } else if (level == 0) {
            ++g_log.warnings;
            std::fprintf(
                stderr, "%s %s %s\n", paint(g_log.colourErr, "1", "corvel:").c_str(),
                paint(g_log.colourErr, "1;35", "warning[" + std::to_string(code) + "]:").c_str(),
                line.c_str());
        } else if (!g_log.quiet) {
            std::printf("%s\n", paint(g_log.colourOut, "2", line).c_str());
        }
    }
    std::fflush(stdout);
}

struct Stamp {
    bool exists = false;
    struct timespec mtime {};
    off_t size = 0;
    ino_t inode = 0;
    bool operator==(const Stamp& o) const {
        return exists == o.exists && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && size == o.size && inode == o.inode;
    }
};

Stamp stamp(const fs::path& p) {
    Stamp s;
    struct stat st {};
    if (::stat(p.string().c_str(), &st) == 0) {
        s.exists = true;
#if defined(_WIN32)
        s.mtime.tv_sec = st.st_mtime;
#else
        s.mtime = st.st_mtim;
#endif
        s.size = st.st_size;
        s.inode = st.st_ino;
    }
    return s;
}

std::string bar(double load, bool colour) {
    constexpr int kWidth = 20;
    const double share = load / kBudget;
    int filled = static_cast<int>(share * kWidth + 0.5);
    if (filled > kWidth) filled = kWidth;
    if (filled < 0) filled = 0;
    std::string b = std::string(filled, '#') + std::string(kWidth - filled, '.');
    const char* c = share > 1.0 ? "31" : share > 0.9 ? "33" : "32";
    return "[" + paint(colour, c, b) + "]";
}

struct ProcessorRow {
    int modules = 0;
    std::vector<std::string> links;
};

void report(const CompileOptions& o, const Device* device, const fs::path& output,
            const fs::path& image, bool imageWritten, const fs::path& logFile) {
    const bool c = g_log.colourOut;
    Topology topo;
    std::string why;
    bool haveTopo = false;
    {
        std::ifstream in(output, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            haveTopo = parseTopology(text, topo, why);
        } else {
            why = "not written";
        }
    }

    // DSPs of the device, then any further processor the output uses (echo reference chains
    // sit behind the DSPs).
    int dspCount = device ? device->dspCount : 0;
    if (!device && !g_log.load.empty()) dspCount = g_log.load.rbegin()->first + 1;
    std::map<int, ProcessorRow> rows;
    for (int i = 0; i < dspCount; ++i)
        rows[i];
    for (const Module& m : topo.modules) {
        ProcessorRow& r = rows[m.dsp];
        ++r.modules;
        if (isLink(m.type)) r.links.push_back(m.id);
    }

    // A blank line parts the report from the progress lines above it.
    if (!o.quiet) std::printf("\n");
    std::printf("%s\n", paint(c, "1",
                              "product " + std::to_string(o.product) + " subtype " +
                                  std::to_string(o.subtype) +
                                  (device ? std::string(", ") + device->engine + ", " +
                                                std::to_string(device->dspCount) + " DSP" +
                                                (device->dspCount == 1 ? "" : "s")
                                          : std::string(", not in the device table")))
                            .c_str());
    if (!haveTopo) std::printf("  no analysed topology: %s\n", why.c_str());
    for (const auto& [index, row] : rows) {
        const bool dsp = index >= 0 && index < dspCount;
        const std::string name = (dsp ? "DSP " : "echo ref ") + std::to_string(index);
        std::string cpu;
        auto it = g_log.load.find(index);
        if (it != g_log.load.end()) {
            char pct[64];
            std::snprintf(pct, sizeof pct, " %6.1f%% (%.1f of %.1f)", it->second / kBudget * 100,
                          it->second, kBudget);
            cpu = bar(it->second, c) + pct;
        } else {
            cpu = std::string("[") + std::string(20, ' ') + "]  load not reported";
        }
        const int buffers = index >= 0 && static_cast<std::size_t>(index) < topo.buffers.size()
                                ? topo.buffers[index]
                                : 0;
        std::string links;
        for (std::size_t k = 0; k < row.links.size(); ++k)
            links += (k ? ", " : "") + row.links[k];
        std::printf("  %-10s %3d modules  %s  %4d buffers  links: %s\n", name.c_str(), row.modules,
                    cpu.c_str(), buffers, links.empty() ? "none" : links.c_str());
    }
    std::printf("  routes:  %zu\n", topo.routes);
    std::printf("  output:  %s%s\n", output.string().c_str(), haveTopo ? "" : " (not readable)");
    std::printf("  image:   %s%s\n", image.string().c_str(),
                imageWritten ? "" : " (not written by this run)");
    std::printf("  log:     %s\n", logFile.string().c_str());
    std::printf("  %d error%s, %d warning%s\n", g_log.errors, g_log.errors == 1 ? "" : "s",
                g_log.warnings, g_log.warnings == 1 ? "" : "s");
}

bool enterDirectory(const fs::path& dir, const std::string& shown) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error(shown, "no such directory");
        return false;
    }
    fs::current_path(dir, ec);
    if (ec) {
        error(shown, ec.message());
        return false;
    }
    return true;
}

} // namespace

int compile(const CompileOptions& o) {
    const fs::path start = fs::current_path();
    const fs::path topology = absoluteFrom(start, o.topology);
    const fs::path resource = absoluteFrom(start, o.resource);
    const fs::path dir = absoluteFrom(start, o.directory);
    const fs::path output = o.output.empty()
                                ? dir / (fs::path(o.topology).stem().string() + ".analysed.json")
                                : absoluteFrom(start, o.output);

    // Report what the tool can see before the library is called: the library would only log
    // a missing topology and go on with whatever the output file held.
    bool ok = checkReadable(o.topology, topology);
    ok = checkReadable(o.resource, resource) && ok;
    if (!ok) return kExitFailed;
    std::error_code ec;
    if (fs::equivalent(topology, output, ec)) {
        error(o.output, "the output would overwrite the topology it is made from");
        return kExitUsage;
    }
    if (!enterDirectory(dir, o.directory)) return kExitFailed;

    g_log = LogState{};
    g_log.quiet = o.quiet;
    g_log.colourOut = useColour(stdout);
    g_log.colourErr = useColour(stderr);

    const fs::path image = dir / "flowchart.db";
    const Stamp before = stamp(image);
    const int rc = corvel(o.product, o.subtype, onLog, topology.string().c_str(),
                          resource.string().c_str(), output.string().c_str());
    const bool imageWritten = !(stamp(image) == before) && stamp(image).exists;
    if (rc != 0) return kExitFailed;

    report(o, findDevice(o.product, o.subtype), output, image, imageWritten, dir / "dsplog.txt");
    return g_log.errors > 0 ? kExitLogged : kExitOk;
}

int estimate(const EstimateOptions& o) {
    const fs::path start = fs::current_path();
    const fs::path resource = absoluteFrom(start, o.resource);
    if (!checkReadable(o.resource, resource)) return kExitFailed;
    // An empty catalogue makes the library answer 0 without a word.
    std::error_code ec;
    if (fs::file_size(resource, ec) == 0 && !ec) {
        error(o.resource, "file is empty");
        return kExitFailed;
    }
    std::string text;
    const std::string shown = o.list == "-" ? "<stdin>" : o.list;
    if (!readText(shown, o.list == "-" ? "-" : absoluteFrom(start, o.list).string(), text))
        return kExitFailed;
    // The library reads text that is not JSON as an empty list and answers 0; say so instead.
    cJSON* doc = cJSON_ParseWithLength(text.data(), text.size());
    const bool isObject = cJSON_IsObject(doc);
    cJSON_Delete(doc);
    if (!isObject) {
        error(shown, "not a device module list (a JSON object with DeviceType and ModuleList)");
        return kExitFailed;
    }
    const fs::path dir = absoluteFrom(start, o.directory);
    if (!enterDirectory(dir, o.directory)) return kExitFailed;
    const float load = topo_cal_cpu(text.c_str(), resource.string().c_str());
    std::printf("%.2f\n", static_cast<double>(load));
    return kExitOk;
}

} // namespace tool
