// SPDX-License-Identifier: MIT
// The two entry points: the device table, the pipeline frame, the CPU estimate, and the
// exported surface of the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "api/device_table.h"
#include "corvel.h"
#include "flowchart/crc32.h"
#include "test_support.h"
#include "variants/alder.h"
#include "variants/cobalt.h"
#include "variants/larch.h"
#include "variants/rowan.h"
#include "variants/spruce.h"

using namespace testing_support;

namespace {

// Four module types, which several tests below cost by hand: 1 costs 1.0, 100 costs 2.0, 30 costs
// 4.1 per channel, 36 costs 0.5. Changing a figure here changes the expected loads in TopoCalCpu.
// The two raw literals join into one JSON text, and cpu_ulitity keeps this spelling in the
// catalogues and in the expected log lines.
const char* kCatalogue =
    R"({"modules":[{"module_type":1,"cpu_ulitity":1.0},{"module_type":100,"cpu_ulitity":2.0},)"
    R"({"module_type":30,"cpu_ulitity":4.1,"multiChannel":1},{"module_type":36,"cpu_ulitity":0.5}]})";

// Names the dynamic type of a built engine. A dynamic_cast also succeeds for an object of a class
// derived from the one asked for, so a derived class must be tested before its base, and plain
// ITopo is left as the answer when no cast matches.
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

// Each product compiles an example with the engine class the device needs; the DSPs it
// replays and the files it writes show the row's settings at work.
TEST(DeviceTable, EveryRowCompilesItsExample) {
    struct Case {
        int product;
        int subtype;
        const char* example;
        const char* engine;
        // Number of callback texts that contain " modules num "; 0 means the call succeeded
        // without replaying a DSP, as for 19/0 and 19/2.
        int dspsReplayed;
        // CRC of out.json, the analysed topology. Any change in its bytes, even in number
        // formatting or field order, changes this figure.
        uint32_t analysedCrc;
        uint32_t imageCrc;
    };
    // Equal CRC pairs show rows that give the same result: 14/0, 21/9, 22/0 and 19/1 all end in
    // the same two files. Subtypes can matter too: 19/1 replays two DSPs but 19/0 none, and 23/0
    // and 23/1 build the same engine class yet write different files.
    const Case cases[] = {
        {14, 0, "two_dsp", "ITopo", 2, 0x89bddd76u, 0xa76f6febu},
        {21, 9, "two_dsp", "ITopo", 2, 0x89bddd76u, 0xa76f6febu},
        {22, 0, "two_dsp", "ITopo", 2, 0x89bddd76u, 0xa76f6febu},
        {19, 1, "two_dsp", "ITopo_Spruce", 2, 0x89bddd76u, 0xa76f6febu},
        {19, 0, "two_dsp", "ITopo_Spruce", 0, 0x3c127abeu, 0xc55b2014u},
        {19, 2, "two_dsp", "ITopo_Spruce", 0, 0x3c127abeu, 0xc55b2014u},
        {20, 3, "echo_canceller", "ITopo_Alder", 2, 0x6435710du, 0x7fb21274u},
        {23, 0, "three_dsp", "ITopo_Larch", 3, 0xa8786d55u, 0x1e688f34u},
        {23, 1, "three_dsp", "ITopo_Larch", 3, 0xb9dfcda0u, 0x4733f44fu},
        {24, 0, "three_dsp", "ITopo_Rowan", 3, 0x90b6f622u, 0x76730abdu},
        {24, -1, "three_dsp", "ITopo_Rowan", 3, 0xa912d157u, 0x7fa7c01cu},
        {26, 0, "echo_reference", "ITopoUmber", 3, 0xeacf4a89u, 0xa19414abu},
        {27, 0, "echo_reference", "ITopo_Cobalt", 2, 0x1033df52u, 0x310e87d2u},
        {50, 2, "echo_reference", "ITopo_Cobalt", 2, 0x1033df52u, 0x310e87d2u},
        {50, 0, "two_dsp", "ITopo_Cobalt", 1, 0x979462f4u, 0xc42f0c4fu},
        {51, 0, "two_dsp", "ITopo_Cobalt_Indigo", 1, 0x312430f3u, 0x17293040u},
        {54, 7, "two_dsp", "ITopo_Cobalt_Indigo", 1, 0x312430f3u, 0x17293040u},
        {52, 0, "echo_reference", "ITopo_Cobalt", 2, 0x1033df52u, 0x310e87d2u},
        {53, 0, "echo_reference", "ITopo_Cobalt", 2, 0x1033df52u, 0x310e87d2u},
    };
    auto crcOf = [](const std::string& text) {
        return crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    // Rows are collected by address, so two cases that reach the same row count once. This relies
    // on findDevice handing out the same pointer for the same row on each call.
    std::set<const DeviceRow*> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + "/" + std::to_string(c.subtype));
        const DeviceRow* row = findDevice(c.product, c.subtype);
        // Fatal, because the lines below dereference row.
        ASSERT_NE(row, nullptr);
        covered.insert(row);
        // Checks the object that the factory really built, while the next line checks the name
        // given for the engine value in the table. A factory that built the wrong class would fail
        // only here.
        EXPECT_EQ(engineName(*createEngine(row->engine)), c.engine);
        EXPECT_STREQ(engineName(row->engine), c.engine);
        // Round trip: the subtype reported for a row must lead back to that same row, not merely
        // to one with equal settings.
        EXPECT_EQ(findDevice(c.product, subtypeServedBy(*row)), row);

        // out.json and flowchart.db are relative names, so each case gets its own directory; a
        // leftover file from the previous row could otherwise be taken for this row's output.
        TempDir dir;
        const std::string examples = CORVEL_EXAMPLES;
        LogCapture capture;
        ASSERT_EQ(corvel(c.product, c.subtype, capture.callback(),
                         (examples + "/" + c.example + ".json").c_str(),
                         (examples + "/catalogue.json").c_str(), "out.json"),
                  0);
        // The comparison with npos yields 0 or 1, so the sum is the number of matching texts and
        // not the number of matches within them.
        int replayed = 0;
        for (const std::string& text : capture.texts())
            replayed += text.find(" modules num ") != std::string::npos;
        EXPECT_EQ(replayed, c.dspsReplayed);
        EXPECT_EQ(crcOf(readFile("out.json")), c.analysedCrc);
        EXPECT_EQ(crcOf(readFile("flowchart.db")), c.imageCrc);
    }
    // A row added to the table without a case leaves the set one short and fails here, which keeps
    // the case list complete.
    EXPECT_EQ(covered.size(), deviceRows().size()) << "a row of the table has no case";
}

TEST(Corvel, UnknownProductTypesAreRefusedWithoutTouchingTheLog) {
    TempDir dir;
    // The old text must survive the refusals, so the product type has to be checked before the log
    // is opened for writing.
    writeFile("dsplog.txt", "previous");
    // The gaps between and around the accepted products: below 14, 15 to 18, 25, samples from 28
    // to 49, and 55 upwards. A product added to the table has to leave this list.
    for (int product : {-1, 0, 13, 15, 16, 17, 18, 25, 28, 40, 49, 55, 1000}) {
        LogCapture capture;
        EXPECT_EQ(corvel(product, 0, capture.callback(), "t.json", "c.json", "o.json"), -1);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, 1, "device type error."}})) << product;
        // The callback is optional: a null one must give the same -1 and must not be called.
        EXPECT_EQ(corvel(product, 0, nullptr, "t.json", "c.json", "o.json"), -1);
    }
    EXPECT_EQ(readLog(), "previous");
}

TEST(Corvel, MissingCatalogueEndsTheLogWithoutALineEnd) {
    TempDir dir;
    writeFile("empty.json", "");
    // An empty catalogue file is treated like an absent one, with the same message and the same
    // -1.
    for (const char* resource : {"missing.json", "empty.json"}) {
        LogCapture capture;
        EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", resource, "o.json"), -1);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, 10, "dsp resource file unfound."}}));
        const std::string log = readLog();
        // rfind with position 0 can match only at the start, so this asks whether the log begins
        // with the text.
        EXPECT_EQ(log.rfind("product type 14 subtype 0.\nDLL Build Date:", 0), 0u) << log;
        // The last 27 characters are the line end before the message plus its 26 characters, which
        // proves that nothing, not even a line end, follows it.
        EXPECT_EQ(log.substr(log.size() - 27), "\ndsp resource file unfound.");
    }
}

// The date and time come from the build system, not the compiler, in the compiler's layout:
// English month, day padded with a blank, four-digit year.
TEST(Corvel, BuildDateHasTheCompilerDateLayout) {
    TempDir dir;
    // A missing catalogue is enough here: the date line is already in the log when the call gives
    // up with -1.
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "missing.json", "o.json"), -1);
    const std::string log = readLog();
    // A one-digit day needs its blank inside the group, so 5 June reads "Jun  5" with two blanks,
    // while "Jun 05" does not match.
    const std::regex line("DLL Build Date:(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "( [1-9]|[12][0-9]|3[01]) [0-9]{4},Time ([01][0-9]|2[0-3]):[0-5][0-9]:"
                          "[0-5][0-9]\\.\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    // The match must start right after the first line end, so the date is the second line of the
    // log.
    EXPECT_EQ(static_cast<std::size_t>(match.position(0)), log.find('\n') + 1) << log;
}

TEST(Corvel, MissingTopologyStillRunsTheLaterSteps) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    LogCapture capture;
    // An unreadable topology is reported but is no failure of the call: the result stays 0. Since
    // o.json was not written, the later step that opens it reports it in the same way, and the
    // replay is still announced.
    EXPECT_EQ(corvel(14, 0, capture.callback(), "missing.json", "c.json", "o.json"), 0);
    ASSERT_GE(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], (LogLine{1, 5, "open file missing.json fail.\n"}));
    EXPECT_EQ(capture.lines()[1], (LogLine{1, 5, "open file o.json fail.\n"}));
    EXPECT_EQ(capture.lines()[2], (LogLine{2, 0, "Simulate the behavior of DSP.\n"}));
    const std::string log = readLog();
    EXPECT_EQ(log.rfind("product type 14 subtype 0.\nDLL Build Date:", 0), 0u);
}

TEST(Corvel, WritesTheDocumentBack) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", R"({"contents":{"version":2,"list_topo":[]}})");
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "c.json", "o.json"), 0);
    // The output is written from the parsed objects and is not a copy of the input: ipaddr appears
    // although t.json lacks it, and the empty list_topo comes out as null.
    EXPECT_EQ(readFile("o.json"), R"({"contents":{"ipaddr":"","version":2,"list_topo":null}})");
}

TEST(TopoCalCpu, AddsCostsAndDividesByTheDevicesFigure) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    struct Case {
        const char* list;
        double expected;
    };
    // The expected value is the summed cost divided by 0.82 and then by the device's figure. One
    // type 1 module gives 1 / 0.82 / 2 = 0.61 on 14, a third instead of a half on 23, and 1.22 on
    // 20. Device 99 is computed like 14, type 77 has no catalogue entry and adds nothing, and a
    // missing list or broken JSON gives 0. Type 100 counts on 24 and 51 but not on 23.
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
        // The expected values are worked out in double and narrowed once, because the function
        // returns a float and EXPECT_FLOAT_EQ compares floats within 4 units in the last place.
        const float expected = static_cast<float>(c.expected);
        EXPECT_FLOAT_EQ(topo_cal_cpu(c.list, "c.json"), expected) << c.list;
    }
    // Without a readable catalogue the result is exactly 0, not an error value.
    EXPECT_EQ(topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", "none.json"),
              0.0f);
}

TEST(CostModel, FollowsTheTypeRules) {
    TempDir dir;
    ITopo engine;
    struct Case {
        // The initialisers are positional, with tx before rx. The tag multiplies the cost for
        // types 96 and 99 (3 * 0.5 = 1.5). For type 100 it is divided by 100 as an integer,
        // rounding toward zero: 250 gives 2, 99 gives 0 and -150 gives -1, so the cost may come
        // out negative, as in 2 * (1 - 4) = -6.
        int type, tag, tx, rx;
        float cpu;
        // For the ordinary type 7 this flag decides whether the cost is multiplied by the larger
        // of tx and rx: 6 * 2.0 = 12 with it, 2.0 without.
        bool multi;
        float expected;
    };
    // Type 36 scales with tx * rx in steps, and the rows sit on both sides of each: 4096 has the
    // full cost, 4160 half of it, 16384 is taken at 0.3, and 16512 costs 0. Type 200 uses the
    // plain product, 3 * 4 * 0.5 = 6.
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
#if defined(_WIN32)
    GTEST_SKIP() << "the DLL's export table is checked with objdump by the Windows build script";
#else
    // The -D option reads the dynamic symbol table, the one other programs link against, and
    // --defined-only leaves out the symbols the library imports.
    const std::string command = std::string("nm -D --defined-only ") + CORVEL_SHARED_LIB;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // A defined symbol prints as address, kind and name; lines without three fields are
        // skipped. Each width is one less than its buffer, which leaves room for the terminating
        // zero.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) symbols.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(symbols, (std::set<std::string>{"corvel", "topo_cal_cpu"}));
#endif
}

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#endif

TEST(Corvel, ExhaustedMemoryFailsTheCallInsteadOfTheHost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#elif defined(_WIN32)
    GTEST_SKIP() << "needs fork and an address-space limit";
#else
    TempDir dir;
    writeFile("c.json", kCatalogue);
    // Ten thousand modules with long ids: far more than the 64 MB the child may use.
    std::string topology = R"({"contents":{"list_topo":[{"list_module":[)";
    // The ids alone make 10000 * 3000 characters, about 30 MB of text. The child inherits this
    // string through fork, so it already counts toward the limit before parsing begins.
    for (int i = 0; i < 10000; ++i) {
        topology += std::string(i ? "," : "") + R"({"id":")" + std::string(3000, 'a') +
                    std::to_string(i) +
                    R"(","type":1,"list_port_tx":[{"list_next_port":[{"m_id":"x"}]}]})";
    }
    topology += "]}]}}";
    writeFile("t.json", topology);
    // The limit is set in a child process so that the test runner keeps its own memory and
    // outlives a crash of the call.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &limit);
        const int result = corvel(14, 0, nullptr, "t.json", "c.json", "o.json");
        // Success is passed on as exit status 0, meaning that the call returned -1. Leaving by
        // _exit skips destructors and exit handlers, so the child neither cleans up the parent's
        // TempDir nor flushes its copied output buffers.
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // An allocation failure that escaped the call would end the child by a signal, and WIFEXITED
    // would then be false.
    ASSERT_TRUE(WIFEXITED(status)) << "the call brought the process down";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

// in -> two heavy modules -> out, with a module of every invalid cost in between.
std::string costChain() {
    // Modules m5 and m6, both type 41, are the heavy pair. Type 16 occurs at m1 and again at m7,
    // which lets a test tell one message per catalogue entry from one per module.
    const int types[] = {1, 16, 30, 31, 36, 41, 41, 16};
    std::string modules;
    for (int i = 0; i < 8; ++i) {
        modules += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","type":)" +
                   std::to_string(types[i]) + R"(,"rx_num":)" + (i ? "1" : "0") + R"(,"tx_num":)" +
                   (i < 7 ? "1" : "0") + (i ? R"(,"list_port_rx":[{"id":0}])" : "");
        // Each module feeds the next one. The last has no sending port, as it would otherwise name
        // an m8 that does not exist.
        if (i < 7)
            modules += R"(,"list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"m)" +
                       std::to_string(i + 1) + R"("}]}])";
        modules += "}";
    }
    return R"({"contents":{"list_topo":[{"id":"t","list_module":[)" + modules + "]}]}}";
}

} // namespace

// A cost that is no finite number >= 0 would make loads NaN (every later module then fits
// on DSP 0), infinite or negative: it counts as 0, said once per catalogue entry.
TEST(CatalogueCosts, InvalidCostsCountAsZero) {
    TempDir dir;
    // JSON has no literal for nan or inf, so they come as strings. 1e39 is a valid double but
    // exceeds the float range of about 3.4e38 and is therefore reported as inf. Minus zero passes,
    // since -0 >= 0 holds, so six entries give four messages.
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":"nan"},)"
                        R"({"module_type":16,"cpu_ulitity":"inf"},)"
                        R"({"module_type":30,"cpu_ulitity":1e39},)"
                        R"({"module_type":31,"cpu_ulitity":-5},)"
                        R"({"module_type":36,"cpu_ulitity":-0},)"
                        R"({"module_type":41,"cpu_ulitity":50}]})");
    writeFile("t.json", costChain());
    const std::vector<LogLine> zeroed = {
        {0, 0, "module type 1 cpu_ulitity nan is not a finite number >= 0, taken as 0.\n"},
        {0, 0, "module type 16 cpu_ulitity inf is not a finite number >= 0, taken as 0.\n"},
        {0, 0, "module type 30 cpu_ulitity inf is not a finite number >= 0, taken as 0.\n"},
        {0, 0, "module type 31 cpu_ulitity -5.000000 is not a finite number >= 0, taken as 0.\n"},
    };
    LogCapture capture;
    EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
    std::vector<LogLine> findings;
    for (const LogLine& l : capture.lines())
        if (l.level == 0 && l.text.find("cpu_ulitity") != std::string::npos) findings.push_back(l);
    // Comparing the whole list fixes the order and the number of messages, so a repeated one fails
    // as well.
    EXPECT_EQ(findings, zeroed);
    // The second heavy module no longer fits beside the first.
    const auto has = [&](const char* text) {
        return std::count(capture.lines().begin(), capture.lines().end(), LogLine{2, 0, text});
    };
    // With the other costs at 0, each DSP carries just one type 41 module; both together would
    // need 100.
    EXPECT_EQ(has("DSP 0 resource 50.000000.\n"), 1);
    EXPECT_EQ(has("DSP 1 resource 50.000000.\n"), 1);

    const char* list = R"({"DeviceType":14,"ModuleList":[{"ModuleType":1},{"ModuleType":16},)"
                       R"({"ModuleType":30},{"ModuleType":31},{"ModuleType":41}]})";
    // Only type 41 still counts: 50 / 0.82 / 2 = 30.49.
    EXPECT_FLOAT_EQ(topo_cal_cpu(list, "c.json"), static_cast<float>(50 / 0.82 / 2));
    const std::string log = readLog();
    for (const LogLine& l : zeroed)
        EXPECT_NE(log.find(l.text), std::string::npos) << l.text;
}

// Costs that are valid but overflow a float once multiplied or summed stay numbers.
TEST(CatalogueCosts, LoadsOfHugeCostsStayFinite) {
    TempDir dir;
    // 3e38 is a valid float, just below the maximum of about 3.4e38, but two of them make 6e38,
    // which no float can hold.
    writeFile("c.json", R"({"modules":[{"module_type":41,"cpu_ulitity":3e38,"multiChannel":1}]})");
    writeFile("t.json", costChain());
    LogCapture capture;
    EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
    int resourceLines = 0;
    for (const LogLine& l : capture.lines()) {
        if (l.text.rfind("DSP ", 0) != 0 || l.text.find(" resource ") == std::string::npos)
            continue;
        ++resourceLines;
        EXPECT_EQ(l.text.find("inf"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("nan"), std::string::npos) << l.text;
    }
    // Guards the loop above, which would pass without checking anything if the wording of the
    // resource lines changed.
    EXPECT_EQ(resourceLines, 2);
    const float load = topo_cal_cpu(
        R"({"DeviceType":20,"ModuleList":[{"ModuleType":41,"Rx":2,"Tx":2},{"ModuleType":41}]})",
        "c.json");
    EXPECT_TRUE(std::isfinite(load));
    // The load is capped at the largest float: 2 * 3e38 already overflows, and the second module
    // and the division by 0.82 would only raise it further.
    EXPECT_EQ(load, FLT_MAX);
}

// An image from an earlier call is not replayed as this call's result, and it stays.
TEST(Corvel, AnOlderImageIsNotReplayed) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("good.json", costChain());
    // This call must succeed, since it leaves the flowchart.db that the later calls find in the
    // same directory.
    ASSERT_EQ(corvel(14, 0, nullptr, "good.json", "c.json", "o.json"), 0);
    const std::string image = readFile("flowchart.db");
    writeFile("broken.json", "{not json");
    // Valid JSON whose topology has no modules, so this case goes past the parser and still
    // produces no image.
    writeFile("empty.json", R"({"contents":{"list_topo":[{"id":"t"}]}})");
    for (const char* topology : {"broken.json", "empty.json"}) {
        LogCapture capture;
        EXPECT_EQ(corvel(14, 0, capture.callback(), topology, "c.json", "o.json"), 0);
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(capture.lines().back(),
                  (LogLine{1, 5, "no flowchart written by this call, DSP replay skipped.\n"}))
            << topology;
        EXPECT_EQ(capture.lines()[capture.lines().size() - 2],
                  (LogLine{2, 0, "Simulate the behavior of DSP.\n"}));
        // The older image must keep its exact bytes: it is neither replayed nor deleted or
        // overwritten.
        EXPECT_EQ(readFile("flowchart.db"), image);
    }
}
