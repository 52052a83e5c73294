// The two entry points: the device table, the pipeline frame, the CPU estimate, and the
// exported surface of the shared library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "api/device_table.h"
#include "corvel.h"
#include "test_support.h"
#include "variants/alder.h"
#include "variants/cobalt.h"
#include "variants/larch.h"
#include "variants/rowan.h"
#include "variants/spruce.h"

using namespace testing_support;

namespace {

const char* kCatalogue =
    R"({"modules":[{"module_type":1,"cpu_ulitity":1.0},{"module_type":100,"cpu_ulitity":2.0},)"
    R"({"module_type":30,"cpu_ulitity":4.1,"multiChannel":1},{"module_type":36,"cpu_ulitity":0.5}]})";

struct DeviceCase {
    int product;
    int subtype;
    const char* engine;
    int dspCount;
    bool aecOnLastDsp;
    int ext;
    int perTag;
};

std::string engineName(const ITopo& e) {
    if (dynamic_cast<const ITopoUmber*>(&e)) return "ITopoUmber";
    if (dynamic_cast<const ITopo_Cobalt_Indigo*>(&e)) return "ITopo_Cobalt_Indigo";
    if (dynamic_cast<const ITopo_Cobalt*>(&e)) return "ITopo_Cobalt";
    if (dynamic_cast<const ITopo_Rowan*>(&e)) return "ITopo_Rowan";
    if (dynamic_cast<const ITopo_Larch*>(&e)) return "ITopo_Larch";
    if (dynamic_cast<const ITopo_Spruce*>(&e)) return "ITopo_Spruce";
    if (dynamic_cast<const ITopo_Alder*>(&e)) return "ITopo_Alder";
    return "ITopo";
}

} // namespace

TEST(DeviceTable, EveryRowNamesItsEngineAndSettings) {
    const DeviceCase cases[] = {
        {14, 0, "ITopo", 2, false, 0, 8},
        {21, 9, "ITopo", 2, false, 0, 8},
        {22, 0, "ITopo", 2, false, 0, 8},
        {19, 1, "ITopo_Spruce", 2, false, 0, 8},
        {19, 0, "ITopo_Spruce", 0, false, 0, 8},
        {19, 2, "ITopo_Spruce", 0, false, 0, 8},
        {20, 3, "ITopo_Alder", 2, false, 0, 8},
        {23, 0, "ITopo_Larch", 3, false, 0, 8},
        {23, 1, "ITopo_Larch", 3, false, 256, 8},
        {24, 0, "ITopo_Rowan", 3, false, 0, 8},
        {24, -1, "ITopo_Rowan", 3, false, 256, 8},
        {26, 0, "ITopoUmber", 3, true, 256, 8},
        {27, 0, "ITopo_Cobalt", 2, true, 0, 4},
        {50, 2, "ITopo_Cobalt", 2, true, 0, 8},
        {50, 0, "ITopo_Cobalt", 1, false, 0, 8},
        {51, 0, "ITopo_Cobalt_Indigo", 1, false, 0, 8},
        {54, 7, "ITopo_Cobalt_Indigo", 1, false, 0, 8},
        {52, 0, "ITopo_Cobalt", 2, true, 0, 8},
        {53, 0, "ITopo_Cobalt", 2, true, 0, 8},
    };
    TempDir dir;
    for (const DeviceCase& c : cases) {
        const DeviceRow* row = findDevice(c.product, c.subtype);
        ASSERT_NE(row, nullptr) << c.product;
        EXPECT_EQ(engineName(*createEngine(row->engine)), c.engine) << c.product;
        EXPECT_EQ(row->dspCount, c.dspCount) << c.product << "/" << c.subtype;
        EXPECT_EQ(row->aecOnLastDsp, c.aecOnLastDsp) << c.product;
        EXPECT_EQ(row->extChannelNum, c.ext) << c.product << "/" << c.subtype;
        EXPECT_EQ(row->type1ChannelsPerTag, c.perTag) << c.product;
        EXPECT_EQ(row->type16ChannelsPerTag, c.perTag) << c.product;
    }
}

TEST(Corvel, UnknownProductTypesAreRefusedWithoutTouchingTheLog) {
    TempDir dir;
    writeFile("dsplog.txt", "previous");
    for (int product : {-1, 0, 13, 15, 16, 17, 18, 25, 28, 40, 49, 55, 1000}) {
        LogCapture capture;
        EXPECT_EQ(corvel(product, 0, capture.callback(), "t.json", "c.json", "o.json"), -1);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, 1, "device type error."}})) << product;
        EXPECT_EQ(corvel(product, 0, nullptr, "t.json", "c.json", "o.json"), -1);
    }
    EXPECT_EQ(readFile("dsplog.txt"), "previous");
}

TEST(Corvel, MissingCatalogueEndsTheLogWithoutALineEnd) {
    TempDir dir;
    writeFile("empty.json", "");
    for (const char* resource : {"missing.json", "empty.json"}) {
        LogCapture capture;
        EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", resource, "o.json"), -1);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, 10, "dsp resource file unfound."}}));
        const std::string log = readFile("dsplog.txt");
        EXPECT_EQ(log.rfind("product type 14 subtype 0.\nDLL Build Date:", 0), 0u) << log;
        EXPECT_EQ(log.substr(log.size() - 27), "\ndsp resource file unfound.");
    }
}

// The date and time come from the build system, not the compiler, in the compiler's layout:
// English month, day padded with a blank, four-digit year.
TEST(Corvel, BuildDateHasTheCompilerDateLayout) {
    TempDir dir;
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "missing.json", "o.json"), -1);
    const std::string log = readFile("dsplog.txt");
    const std::regex line("DLL Build Date:(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "( [1-9]|[12][0-9]|3[01]) [0-9]{4},Time ([01][0-9]|2[0-3]):[0-5][0-9]:"
                          "[0-5][0-9]\\.\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    EXPECT_EQ(static_cast<std::size_t>(match.position(0)), log.find('\n') + 1) << log;
}

TEST(Corvel, NullPathsAreRefused) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    LogCapture capture;
    EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", nullptr, "o.json"), -1);
    EXPECT_EQ(corvel(14, 0, capture.callback(), nullptr, "c.json", "o.json"), -1);
    EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", nullptr), -1);
    const std::vector<LogLine> expected = {{1, 10, "dsp resource file unfound."},
                                           {1, 5, "open file (null) fail.\n"},
                                           {1, 5, "open file (null) fail.\n"}};
    EXPECT_EQ(capture.lines(), expected);
}

TEST(Corvel, MissingTopologyStillRunsTheLaterSteps) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    LogCapture capture;
    EXPECT_EQ(corvel(14, 0, capture.callback(), "missing.json", "c.json", "o.json"), 0);
    ASSERT_GE(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], (LogLine{1, 5, "open file missing.json fail.\n"}));
    EXPECT_EQ(capture.lines()[1], (LogLine{1, 5, "open file o.json fail.\n"}));
    EXPECT_EQ(capture.lines()[2], (LogLine{2, 0, "Simulate the behavior of DSP.\n"}));
    const std::string log = readFile("dsplog.txt");
    EXPECT_EQ(log.rfind("product type 14 subtype 0.\nDLL Build Date:", 0), 0u);
}

TEST(Corvel, WritesTheDocumentBack) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", R"({"contents":{"version":2,"list_topo":[]}})");
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "c.json", "o.json"), 0);
    EXPECT_EQ(readFile("o.json"), R"({"contents":{"ipaddr":"","version":2,"list_topo":null}})");
}

TEST(TopoCalCpu, AddsCostsAndDividesByTheDevicesFigure) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    struct Case {
        const char* list;
        double expected;
    };
    const Case cases[] = {
        {R"({"DeviceType":14,"ModuleList":[]})", 0.0},
        {R"({"DeviceType":14})", 0.0},
        {R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", 1.0 / 0.82 / 2},
        {R"({"DeviceType":99,"ModuleList":[{"ModuleType":1}]})", 1.0 / 0.82 / 2},
        {R"({"DeviceType":23,"ModuleList":[{"ModuleType":1}]})", 1.0 / 0.82 / 3},
        {R"({"DeviceType":20,"ModuleList":[{"ModuleType":1},{"ModuleType":77}]})", 1.0 / 0.82},
        // type 100: tx * (cpu + 4*(tag/100) - 4) = 2 * (2 + 4) = 12, counted on 24 only
        {R"({"DeviceType":24,"ModuleList":[{"ModuleType":100,"tag_id":250,"Tx":2}]})",
         12.0 / 0.82 / 3},
        {R"({"DeviceType":23,"ModuleList":[{"ModuleType":100,"tag_id":250,"Tx":2}]})", 0.0},
        {R"({"DeviceType":51,"ModuleList":[{"ModuleType":100,"tag_id":250,"Tx":2}]})", 12.0 / 0.82},
        // multiChannel: cost times the larger of Rx and Tx
        {R"({"DeviceType":27,"ModuleList":[{"ModuleType":30,"Rx":2,"Tx":6}]})",
         static_cast<double>(4.1f * 6.0f) / 0.82},
        {"not json", 0.0},
    };
    for (const Case& c : cases) {
        const float expected = static_cast<float>(c.expected);
        EXPECT_FLOAT_EQ(topo_cal_cpu(c.list, "c.json"), expected) << c.list;
    }
    EXPECT_EQ(topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", "none.json"),
              0.0f);
    EXPECT_EQ(topo_cal_cpu(nullptr, "c.json"), 0.0f);
    EXPECT_EQ(topo_cal_cpu("{}", nullptr), 0.0f);
}

TEST(CostModel, FollowsTheTypeRules) {
    TempDir dir;
    ITopo engine;
    struct Case {
        int type, tag, tx, rx;
        float cpu;
        bool multi;
        float expected;
    };
    const Case cases[] = {
        {36, 0, 64, 64, 0.5f, false, 4096 * 0.5f},
        {36, 0, 64, 65, 0.5f, false, 4160 * 0.5f * 0.5f},
        {36, 0, 128, 128, 0.5f, false, 16384 * 0.5f * 0.3f},
        {36, 0, 128, 129, 0.5f, false, 0.0f},
        {96, 3, 1, 1, 0.5f, true, 1.5f},
        {99, 4, 0, 0, 0.25f, false, 1.0f},
        {100, 250, 2, 9, 1.0f, true, 2 * (1.0f + 4)},
        {100, 99, 2, 0, 1.0f, false, 2 * (1.0f - 4)},
        {100, -150, 1, 0, 1.0f, false, 1.0f - 8},
        {200, 0, 3, 4, 0.5f, false, 6.0f},
        {7, 0, 6, 2, 2.0f, true, 12.0f},
        {7, 0, 6, 2, 2.0f, false, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(engine.moduleCpuCost(c.type, c.tag, static_cast<int16_t>(c.tx),
                                             static_cast<int16_t>(c.rx), c.cpu, c.multi),
                        c.expected)
            << c.type << " " << c.tag;
    }
}

TEST(SharedLibrary, ExportsExactlyTheTwoEntryPoints) {
    const std::string command = std::string("nm -D --defined-only ") + CORVEL_SHARED_LIB;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) symbols.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(symbols, (std::set<std::string>{"corvel", "topo_cal_cpu"}));
}

#include <sys/resource.h>
#include <sys/wait.h>

TEST(Corvel, ExhaustedMemoryFailsTheCallInsteadOfTheHost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    TempDir dir;
    writeFile("c.json", kCatalogue);
    // Ten thousand modules with long ids: far more than the 64 MB the child may use.
    std::string topology = R"({"contents":{"list_topo":[{"list_module":[)";
    for (int i = 0; i < 10000; ++i) {
        topology += std::string(i ? "," : "") + R"({"id":")" + std::string(3000, 'a') +
                    std::to_string(i) +
                    R"(","type":1,"list_port_tx":[{"list_next_port":[{"m_id":"x"}]}]})";
    }
    topology += "]}]}}";
    writeFile("t.json", topology);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &limit);
        const int result = corvel(14, 0, nullptr, "t.json", "c.json", "o.json");
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the call brought the process down";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
