// corvel_bench [--runs N (7)] [--sizes a,b,c] [--products p,q]: times whole corvel calls against
// the cJSON floor on generated designs, in separate processes, and prints medians, peak
// memory, the ratio corvel/floor and the growth exponent between sizes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "topology_generator.h"

namespace {

struct Run {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs args[0] with the arguments in directory dir and reads the seconds it prints.
Run runChild(const std::string& dir, const std::vector<std::string>& args) {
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
    r.seconds = std::atof(out.c_str());
    r.peakKb = usage.ru_maxrss;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

int dspsOf(int product) {
    return product == 23 || product == 24 || product == 26 ? 3 : 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<int> products = {14, 23, 20};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (flag == "--sizes")
            sizes = parseList(argv[i + 1]);
        else if (flag == "--products")
            products = parseList(argv[i + 1]);
    }
    const std::string bin = CORVEL_BENCH_BIN;
    const auto dir =
        std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    std::printf("%-8s %8s %11s %11s %7s %10s %10s %7s\n", "product", "modules", "corvel s",
                "floor s", "ratio", "corvel MB", "floor MB", "mem x");
    // The sizes of a product are timed in interleaved rounds, after one warm-up round, so
    // that a slow spell of the machine falls on every size alike instead of skewing the
    // growth between them.
    std::map<int, std::vector<std::pair<int, double>>> times, floorTimes;
    for (int product : products) {
        struct Series {
            std::string dir, topology, catalogue, analysed, floor;
            std::vector<double> c, f;
            long cPeak = 0, fPeak = 0;
            bool ok = true;
        };
        std::vector<Series> series(sizes.size());
        for (size_t s = 0; s < sizes.size(); ++s) {
            const GeneratedFiles files = generateTopology(sizes[s], product, dspsOf(product));
            // Each size works in a directory of its own: a call replaces the log and the
            // image its previous round left there, as a recompiled design does, and not
            // those of a larger design.
            Series& one = series[s];
            one.dir = (dir / std::to_string(sizes[s])).string();
            std::filesystem::create_directories(one.dir);
            one.topology = one.dir + "/topology.json";
            one.catalogue = one.dir + "/catalogue.json";
            one.analysed = one.dir + "/analysed.json";
            one.floor = one.dir + "/floor.json";
            std::ofstream(one.topology, std::ios::binary) << files.topology;
            std::ofstream(one.catalogue, std::ios::binary) << files.catalogue;
        }
        for (int r = -1; r < runs; ++r) {
            for (Series& one : series) {
                // Each timed run starts with the previous runs' files on disk, so their
                // write-back does not fall into it.
                sync();
                const Run a =
                    runChild(one.dir, {bin + "/corvel_compile_once", std::to_string(product),
                                       one.topology, one.catalogue, one.analysed});
                sync();
                const Run b = runChild(one.dir, {bin + "/corvel_floor", one.topology, one.floor});
                one.ok = one.ok && a.ok && b.ok;
                if (r < 0) continue;
                one.c.push_back(a.seconds);
                one.f.push_back(b.seconds);
                one.cPeak = std::max(one.cPeak, a.peakKb);
                one.fPeak = std::max(one.fPeak, b.peakKb);
            }
        }
        for (size_t s = 0; s < sizes.size(); ++s) {
            const Series& one = series[s];
            const double cm = median(one.c), fm = median(one.f);
            times[product].push_back({sizes[s], cm});
            floorTimes[product].push_back({sizes[s], fm});
            std::printf("%-8d %8d %11.4f %11.4f %7.2f %10.1f %10.1f %7.2f%s\n", product, sizes[s],
                        cm, fm, fm > 0 ? cm / fm : 0.0, one.cPeak / 1024.0, one.fPeak / 1024.0,
                        one.fPeak > 0
                            ? static_cast<double>(one.cPeak) / static_cast<double>(one.fPeak)
                            : 0.0,
                        one.ok ? "" : "  (a run failed)");
        }
        std::fflush(stdout);
    }
    std::printf("\ngrowth exponent log(t2/t1)/log(n2/n1), corvel (floor)\n");
    auto exponent = [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
        return std::log(b.second / a.second) / std::log(static_cast<double>(b.first) / a.first);
    };
    for (const auto& [product, series] : times) {
        const auto& floors = floorTimes[product];
        for (size_t i = 1; i < series.size(); ++i) {
            if (series[i - 1].second > 0 && series[i].second > 0 && floors[i - 1].second > 0 &&
                floors[i].second > 0) {
                std::printf("  product %d: %d -> %d: %.2f (%.2f)\n", product, series[i - 1].first,
                            series[i].first, exponent(series[i - 1], series[i]),
                            exponent(floors[i - 1], floors[i]));
            }
        }
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
