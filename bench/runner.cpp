// SPDX-License-Identifier: MIT
// corvel_bench [--runs N (5)] [--sizes a,b,c] [--products p,q] [--families f,g]
//              [--timeout SECONDS (300)]
// Times whole corvel calls against the cJSON floor on generated designs, in separate
// processes, and prints medians, peak memory and the ratio corvel/floor. A counting build
// of the same call gives, per design, the module walks and connections of the loop
// detections and orderings, the upstream unions and those that changed a set, and the time
// per walked connection. Families: zoned (zones that never connect), cross (zones connected
// as in a large installation), fanout-a (one source into modules that feed themselves,
// product 20) and fanout-b (the same with an output behind each, every product).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "topology_generator.h"

namespace {

struct Run {
    std::vector<double> values; // what the program printed
    long peakKb = 0;
    bool ok = false;
    bool timedOut = false;
};

// Runs args[0] with the arguments in directory dir, at most timeout seconds, and reads the
// numbers it prints.
Run runChild(const std::string& dir, const std::vector<std::string>& args, int timeout) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        alarm(static_cast<unsigned>(timeout)); // kept across exec
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFd[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    std::istringstream numbers(out);
    for (double v; numbers >> v;)
        r.values.push_back(v);
    r.peakKb = usage.ru_maxrss;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> split(const char* text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        out.push_back(item);
    return out;
}

std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    for (const std::string& item : split(text))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

int dspsOf(int product) {
    return product == 23 || product == 24 || product == 26 ? 3 : 2;
}

GeneratedFiles generate(const std::string& family, int modules, int product) {
    if (family == "cross") return generateCrossTopology(modules, product, dspsOf(product), 1);
    if (family == "fanout-a") return generateFanOutTopology(modules, false, dspsOf(product));
    if (family == "fanout-b") return generateFanOutTopology(modules, true, dspsOf(product));
    return generateTopology(modules, product, dspsOf(product));
}

std::string millions(double v) {
    char text[32];
    if (v >= 1e6) {
        std::snprintf(text, sizeof text, "%.2fM", v / 1e6);
    } else if (v >= 1e3) {
        std::snprintf(text, sizeof text, "%.1fk", v / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f", v);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int timeout = 300;
    std::vector<int> sizes;
    std::vector<int> products;
    std::vector<std::string> families = {"zoned", "cross", "fanout-a", "fanout-b"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (flag == "--sizes")
            sizes = parseList(argv[i + 1]);
        else if (flag == "--products")
            products = parseList(argv[i + 1]);
        else if (flag == "--families")
            families = split(argv[i + 1]);
        else if (flag == "--timeout")
            timeout = std::atoi(argv[i + 1]);
    }
    const std::string bin = CORVEL_BENCH_BIN;
    const auto dir =
        std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    std::printf("%-8s %4s %7s %6s %9s %9s %6s %7s %7s %5s %7s %7s %7s %7s %7s %7s %8s %6s %6s\n",
                "family", "prod", "modules", "conn/m", "corvel s", "floor s", "ratio", "corvelMB",
                "floorMB", "mem x", "dwalks", "owalks", "conns", "unions", "changed", "walk s",
                "ns/conn", "walk%", "resol%");
    for (const std::string& family : families) {
        std::vector<int> familySizes = sizes;
        std::vector<int> familyProducts = products;
        if (familySizes.empty()) {
            if (family == "fanout-a")
                familySizes = {1000, 3000, 10000, 30000};
            else if (family == "fanout-b")
                familySizes = {25000, 100000, 200000};
            else
                familySizes = {1000, 10000, 100000};
        }
        if (familyProducts.empty()) {
            if (family == "fanout-a")
                familyProducts = {20};
            else
                familyProducts = {14, 23, 20};
        }
        for (int product : familyProducts) {
            struct Series {
                std::string dir, topology, catalogue, analysed, floor;
                double connectionsPerModule = 0;
                int modules = 0;
                std::vector<double> c, f;
                long cPeak = 0, fPeak = 0;
                bool ok = true, timedOut = false, countFailed = false;
                std::vector<Run> counts;
                Run counted;
            };
            std::vector<Series> series(familySizes.size());
            for (size_t s = 0; s < familySizes.size(); ++s) {
                const GeneratedFiles files = generate(family, familySizes[s], product);
                Series& one = series[s];
                // Each size works in a directory of its own: a call replaces the log and
                // the image its previous round left there, as a recompiled design does.
                one.dir = (dir / (family + "-" + std::to_string(familySizes[s]))).string();
                std::filesystem::create_directories(one.dir);
                one.topology = one.dir + "/topology.json";
                one.catalogue = one.dir + "/catalogue.json";
                one.analysed = one.dir + "/analysed.json";
                one.floor = one.dir + "/floor.json";
                std::ofstream(one.topology, std::ios::binary) << files.topology;
                std::ofstream(one.catalogue, std::ios::binary) << files.catalogue;
                size_t modules = 0, connections = 0;
                for (size_t at = 0;
                     (at = files.topology.find("\"token\"", at)) != std::string::npos; ++at)
                    ++modules;
                for (size_t at = 0; (at = files.topology.find("\"m_id\"", at)) != std::string::npos;
                     ++at)
                    ++connections;
                one.modules = static_cast<int>(modules);
                one.connectionsPerModule =
                    modules ? static_cast<double>(connections) / static_cast<double>(modules) : 0;
            }
            // The sizes are timed in interleaved rounds after one warm-up round, so that a
            // slow spell of the machine falls on every size alike. A size that ran out of
            // time once is not run again.
            for (int r = -1; r < runs; ++r) {
                for (Series& one : series) {
                    if (one.timedOut) continue;
                    sync();
                    const Run a = runChild(one.dir,
                                           {bin + "/corvel_compile_once", std::to_string(product),
                                            one.topology, one.catalogue, one.analysed},
                                           timeout);
                    sync();
                    const Run b = runChild(
                        one.dir, {bin + "/corvel_floor", one.topology, one.floor}, timeout);
                    one.timedOut = a.timedOut;
                    one.ok = one.ok && a.ok && b.ok;
                    if (r < 0 || a.values.empty() || b.values.empty()) continue;
                    one.c.push_back(a.values[0]);
                    one.f.push_back(b.values[0]);
                    one.cPeak = std::max(one.cPeak, a.peakKb);
                    one.fPeak = std::max(one.fPeak, b.peakKb);
                    // The counting build in the same rounds: walks and unions, and the
                    // walks' time as the median of as many runs (a memory-bound walk drifts
                    // with the machine, and a slow spell then falls on every size alike);
                    // its whole-call time is not compared.
                    if (one.countFailed) continue;
                    const Run k = runChild(one.dir,
                                           {bin + "/corvel_count_once", std::to_string(product),
                                            one.topology, one.catalogue, one.analysed},
                                           timeout);
                    if (k.timedOut || k.values.empty())
                        one.countFailed = true;
                    else
                        one.counts.push_back(k);
                }
            }
            for (Series& one : series) {
                if (one.counts.empty()) continue;
                one.counted = one.counts.front();
                for (size_t v = 0; v < one.counted.values.size(); ++v) {
                    std::vector<double> each;
                    for (const Run& run : one.counts) {
                        if (v < run.values.size()) each.push_back(run.values[v]);
                    }
                    one.counted.values[v] = median(each);
                }
            }
            for (size_t s = 0; s < series.size(); ++s) {
                const Series& one = series[s];
                if (one.timedOut) {
                    std::printf("%-8s %4d %7d %6.2f  more than %d s\n", family.c_str(), product,
                                one.modules, one.connectionsPerModule, timeout);
                    continue;
                }
                const double cm = median(one.c), fm = median(one.f);
                const std::vector<double>& k = one.counted.values;
                const bool counted = k.size() >= 9;
                const double walkSeconds = counted ? k[1] : 0;
                const double conns = counted ? k[3] + k[5] : 0;
                std::printf(
                    "%-8s %4d %7d %6.2f %9.4f %9.4f %6.2f %7.1f %7.1f %5.2f %7s %7s %7s %7s %7s "
                    "%7.4f %8.1f %5.1f%% %5.1f%%%s\n",
                    family.c_str(), product, one.modules, one.connectionsPerModule, cm, fm,
                    fm > 0 ? cm / fm : 0.0, one.cPeak / 1024.0, one.fPeak / 1024.0,
                    one.fPeak > 0 ? static_cast<double>(one.cPeak) / static_cast<double>(one.fPeak)
                                  : 0.0,
                    millions(counted ? k[2] : 0).c_str(), millions(counted ? k[4] : 0).c_str(),
                    millions(conns).c_str(), millions(counted ? k[6] : 0).c_str(),
                    millions(counted ? k[7] : 0).c_str(), walkSeconds,
                    conns > 0 ? walkSeconds / conns * 1e9 : 0.0,
                    counted && k[0] > 0 ? 100.0 * walkSeconds / k[0] : 0.0,
                    walkSeconds > 0 ? 100.0 * k[8] / walkSeconds : 0.0,
                    one.ok ? "" : "  (a run failed)");
            }
            std::fflush(stdout);
        }
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
