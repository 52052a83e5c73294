// SPDX-License-Identifier: MIT
// CPU resource accounting: the cost of one module by type and size, and the greedy fill of
// the DSPs in processing order, at the budget boundary, with a DSP kept for echo cancellers,
// with pinned outputs, with NHS limits and with indices that run past the tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvel.h"
#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

TEST(ModuleCpuCost, ByTypeAndSize) {
    struct Case {
        int type, tag, tx, rx;
        float cpu;
        bool multi;
        float expected;
    };
    // Type 36 costs tx * rx * cpu, scaled down as the product grows: 4096 counts in full, 4160 and
    // 9216 by half, 16384 by 0.3, and 16512 costs nothing and is logged. Types 96, 97 and 99 cost
    // tag * cpu, so a tag of -2 gives -3. For type 100 the tag shifts the load in steps of 4: 250
    // adds 4, 99 takes off 4 and -150 takes off 8.
    const Case cases[] = {
        {36, 0, 64, 64, 0.5f, false, 4096 * 0.5f},
        {36, 0, 64, 65, 0.5f, false, 4160 * 0.5f * 0.5f},
        {36, 0, 96, 96, 1.0f, false, 9216.0f * 0.5f},
        {36, 0, 128, 128, 0.5f, false, 16384 * 0.5f * 0.3f},
        {36, 0, 128, 129, 0.5f, false, 0.0f},
        {36, 0, 2, 3, 1.0f, true, 18.0f},
        {96, 7, 9, 9, 0.5f, false, 3.5f},
        {97, -2, 0, 0, 1.5f, false, -3.0f},
        {99, 3, 1, 1, 2.0f, true, 6.0f},
        {100, 250, 2, 8, 1.0f, false, 2 * (1.0f + 4)},
        {100, 99, 2, 8, 1.0f, true, 2 * (1.0f - 4)},
        {100, -150, 1, 1, 10.0f, false, 10.0f - 8},
        {200, 0, 3, 4, 0.25f, false, 3.0f},
        {50, 0, 6, 2, 1.5f, true, 9.0f},
        {50, 0, 6, 2, 1.5f, false, 1.5f},
        // rx and tx are 16-bit: 65537 reads as 1.
        {200, 0, 65537, 2, 1.0f, false, 2.0f},
    };
    TempDir dir;
    for (const auto& c : cases) {
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        // The casts cut the table's int values to 16 bits, so 65537 arrives as 1 and the last row
        // costs 1 * 2 * 1.0 = 2.
        const float cost = engine->moduleCpuCost(c.type, c.tag, static_cast<int16_t>(c.tx),
                                                 static_cast<int16_t>(c.rx), c.cpu, c.multi);
        EXPECT_FLOAT_EQ(cost, c.expected) << c.type << " " << c.tx << "x" << c.rx;
        // Among the rows only the oversized type 36 reports anything, a single line at level 2.
        // All others must stay silent, including the scaled-down ones.
        if (c.type == 36 && c.expected == 0.0f) {
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.lines()[0].level, 2);
            EXPECT_TRUE(capture.lines()[0].text.starts_with("DSP module 36 is upperlimit "));
        } else {
            EXPECT_TRUE(capture.lines().empty()) << c.type;
        }
    }
}

namespace {

// Catalogue: type 50 costs its cpu, so each case picks loads through the type.
const std::vector<CatalogueEntry> kCosts = {
    {40, 40.0f, 0, 1}, {41, 41.0f, 0, 1},  {3, 3.0f, 0, 1},   {80, 80.0f, 0, 1},
    {10, 10.0f, 0, 1}, {16, 5.0f, 0, 1},   {22, 5.0f, 0, 1},  {17, 5.0f, 0, 1},
    {99, 0.5f, 0, 1},  {100, 46.0f, 0, 1}, {60, 60.0f, 0, 1}, {2, 2.0f, 0, 1},
};

struct Mod {
    int type;
    int standalone = 0;
};

// dsps and log are the expected DSP of each module in list order and the expected lines, one per
// DSP. result is the DSP the fill ended on, not the highest one used: with pinned outputs on DSP 2
// it can still be 1.
struct Case {
    const char* name;
    int dspCount;
    bool aecOnLastDsp;
    int extChannelNum;
    std::vector<Mod> modules;
    std::vector<int> dsps;
    std::vector<std::string> log;
    uint16_t result;
};

std::string resource(int dsp, const char* value) {
    return "DSP " + std::to_string(dsp) + " resource " + value + ".\n";
}

std::vector<Mod> repeat(int type, int count, int standalone = 0) {
    return std::vector<Mod>(static_cast<size_t>(count), Mod{type, standalone});
}

// Joins the runs in argument order, which matters because the modules are placed in the order of
// the list.
template <class... V> std::vector<Mod> join(V... parts) {
    std::vector<Mod> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

// DSPs 0 to 9 carry one module of 80 each in both twelve-DSP cases, so only the last two figures
// are left to the caller.
std::vector<std::string> twelveEighties(const char* last10, const char* last11) {
    std::vector<std::string> log;
    for (int d = 0; d < 10; ++d)
        log.push_back(resource(d, "80.000000"));
    log.push_back(resource(10, last10));
    log.push_back(resource(11, last11));
    return log;
}

} // namespace

TEST(AllocResource, FillsTheDspsInOrder) {
    // The first two rows pin the budget down: 41 + 41 = 82 still fits on a DSP, while 40 + 40 + 3
    // = 83 does not and the third module moves on. The last ordinary DSP has nowhere to move to,
    // so it goes on collecting: 80 + 80 + 3 = 163. In the row where the advance is taken back, 80
    // + 5 = 85 would move the fill, but the output is pinned to DSP 1 anyway, so the next module
    // of 2 still lands on DSP 0 and makes 82.
    const Case cases[] = {
        {"third module over the budget moves on",
         2,
         false,
         0,
         {{40}, {40}, {3}},
         {0, 0, 1},
         {resource(0, "80.000000"), resource(1, "3.000000")},
         1},
        {"exactly the budget stays",
         2,
         false,
         0,
         {{41}, {41}, {3}},
         {0, 0, 1},
         {resource(0, "82.000000"), resource(1, "3.000000")},
         1},
        {"one DSP takes everything",
         1,
         false,
         0,
         {{80}, {80}, {40}},
         {0, 0, 0},
         {resource(0, "200.000000")},
         0},
        {"a full last DSP keeps taking modules",
         2,
         false,
         0,
         {{80}, {80}, {80}, {3}},
         {0, 1, 1, 1},
         {resource(0, "80.000000"), resource(1, "163.000000")},
         1},
        {"stand-alone canceller on the kept DSP, the others never reach it",
         2,
         true,
         0,
         {{80}, {100, 1}, {80}, {100, 0}, {40}},
         {0, 1, 0, 0, 0},
         {resource(0, "246.000000"), resource(1, "46.000000")},
         0},
        {"kept DSP needs a second one: with one DSP the flag is ignored",
         1,
         true,
         0,
         {{80}, {100, 1}},
         {0, 0},
         {resource(0, "126.000000")},
         0},
        {"pinned outputs go to the last ordinary DSP without moving the fill",
         3,
         false,
         1,
         {{60}, {16}, {22}, {17}, {10}, {60}, {16}},
         {0, 2, 2, 2, 0, 1, 2},
         {resource(0, "70.000000"), resource(1, "60.000000"), resource(2, "20.000000")},
         1},
        {"an output that trips the budget takes the advance back",
         2,
         false,
         1,
         {{80}, {16}, {2}},
         {0, 1, 0},
         {resource(0, "82.000000"), resource(1, "5.000000")},
         0},
        {"outputs are ordinary without external channels",
         2,
         false,
         0,
         {{80}, {16}},
         {0, 1},
         {resource(0, "80.000000"), resource(1, "5.000000")},
         1},
        {"pinned with a kept DSP: last ordinary is the one before it",
         3,
         true,
         1,
         {{16}, {100, 1}},
         {1, 2},
         {resource(0, "0.000000"), resource(1, "5.000000"), resource(2, "46.000000")},
         0},
        {"unknown type keeps its index",
         2,
         false,
         0,
         {{40}, {7}, {40}},
         {0, 9, 0},
         {resource(0, "80.000000"), resource(1, "0.000000")},
         0},
        {"no DSP touches nothing", 0, false, 0, {{40}, {7}}, {9, 9}, {}, 0},
        {"a negative count is no DSP", -3, false, 0, {{40}}, {9}, {}, 0},
        {"more DSPs than the tables hold are the twelve they hold",
         20,
         false,
         0,
         repeat(80, 13),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11},
         twelveEighties("80.000000", "160.000000"),
         11},
        // The stand-alone path does not clamp: the fill index runs to 12, past the tables,
        // where the DSP counts as full; it stops there and the next placement clamps it.
        {"fill index past the tables",
         12,
         true,
         0,
         join(repeat(80, 11), repeat(100, 3, 1), repeat(99, 1), repeat(80, 1)),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 11, 10, 10},
         twelveEighties("160.500000", "138.000000"),
         10},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto catalogue = makeCatalogue(kCosts);
        // Declared after the catalogue and so destroyed before it; the raw pointer handed over
        // here never outlives its owner within the loop.
        CurrentCatalogue current(catalogue.get());
        auto engine = makeEngine<ITopo>(c.dspCount);
        engine->setDspConfig(c.dspCount, c.aecOnLastDsp);
        engine->setChannelConfig(c.extChannelNum, false);
        ModuleVec list;
        IdList mlist;
        for (size_t i = 0; i < c.modules.size(); ++i) {
            const int type = c.modules[i].type;
            // tag 100 gives a canceller its plain cost
            auto m = makeModule("m" + std::to_string(i), type, 2, 2, type == 100 ? 100 : 1);
            m->standalone = c.modules[i].standalone;
            m->tx_num = 1;
            // A mark that shows whether allocation touched the module: an unknown type, or a run
            // without any DSP, must leave the 9 in place. Starting from 0 would look like a
            // placement on the first DSP.
            m->dsp_index = 9;
            list.push_back(m);
            // The ids set the processing order. The list keeps the modules at hand so that their
            // DSPs can be read back in the order of the table.
            mlist.push_back(m->id);
        }
        ModuleMap modules = mapOf(list);
        // Created after the setup, so only lines from the allocation are collected. They are
        // compared as a whole, and an extra or missing line fails the case.
        LogCapture capture;
        EXPECT_EQ(engine->allocResource(modules, mlist), c.result) << c.name;
        std::vector<int> dsps;
        for (const auto& m : list)
            dsps.push_back(m->dsp_index);
        EXPECT_EQ(dsps, c.dsps) << c.name;
        EXPECT_EQ(capture.texts(), c.log) << c.name;
    }
}

TEST(AllocResource, NhsLimitPerDsp) {
    // perDsp is the expected number of modules on each DSP, limitLines the expected number of
    // limit messages. With 130 modules on three DSPs, the 65th and the 129th each move on with one
    // line, giving 64, 64 and 2. On two DSPs the last one has to keep 66, so its 65th and 66th are
    // reported too, which makes three lines. One DSP with 300 modules reports 300 - 64 = 236
    // times.
    struct Case {
        int dspCount;
        int nhs;
        std::vector<int> perDsp;
        int limitLines;
    };
    // The module the limit moves on counts on the DSP it lands on, so no DSP but the last
    // takes more than 64. With one DSP every NHS beyond the 64th is reported, however many
    // there are: the count does not wrap round.
    const Case cases[] = {
        {2, 65, {64, 1}, 1},
        {2, 130, {64, 66}, 3},
        {3, 130, {64, 64, 2}, 2},
        {1, 300, {300}, 236},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A load of zero keeps the CPU budget out of play, so that only the number of NHS modules
        // can move the fill on.
        auto catalogue = makeCatalogue({{99, 0.0f, 0, 1}});
        CurrentCatalogue current(catalogue.get());
        auto engine = makeEngine<ITopo>(c.dspCount);
        ModuleVec list;
        IdList mlist;
        for (int i = 0; i < c.nhs; ++i) {
            list.push_back(makeModule("n" + std::to_string(i), 99, 1, 1, 1));
            mlist.push_back(list.back()->id);
        }
        ModuleMap modules = mapOf(list);
        LogCapture capture;
        engine->allocResource(modules, mlist);
        std::vector<int> perDsp(static_cast<size_t>(c.dspCount), 0);
        // at() throws for an index outside the configured DSPs, so a wrong placement fails the
        // test instead of writing past the counters.
        for (const auto& m : list)
            ++perDsp.at(static_cast<size_t>(m->dsp_index));
        EXPECT_EQ(perDsp, c.perDsp) << c.dspCount << " " << c.nhs;
        int limitLines = 0;
        for (const auto& l : capture.lines()) {
            if (l.text.find("NHS is upperlimit") != std::string::npos) {
                ++limitLines;
                EXPECT_EQ(l.level, 2);
                EXPECT_EQ(l.code, 0);
            }
        }
        EXPECT_EQ(limitLines, c.limitLines) << c.nhs;
        // With more than one DSP, the message about DSP 0 has to be the very first line of the
        // run, ahead of the resource lines.
        if (c.dspCount > 1) {
            EXPECT_EQ(capture.texts().front(), "DSP 0 NHS is upperlimit 0.000000.\n");
        }
    }
}

// The analysis through the entry point: order, loop marks and DSP assignment of the output
// file. Later passes may add link modules between the DSPs; only the modules of the input
// are checked here.
TEST(AnalysisCore, EntryPointWritesOrderMarksAndDsps) {
    TempDir dir;
    // The loads are chosen so that the chain splits once: In, A and B make 10 + 30 + 30 = 70, C
    // would bring that to 110 and moves to DSP 1, where Out joins it for 40 + 10 = 50.
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":10.0,"level_num":1},)"
                        R"({"module_type":50,"cpu_ulitity":30.0,"level_num":1},)"
                        R"({"module_type":51,"cpu_ulitity":40.0,"level_num":1},)"
                        R"({"module_type":16,"cpu_ulitity":10.0,"level_num":1},)"
                        R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})");
    // In -> A -> B -> C -> Out, B feeds A's second input back; U feeds Out but nothing
    // reaches U. The document lists the modules back to front.
    writeFile("t.json",
              R"({"contents":{"version":2,"list_topo":[{"id":"t","list_module":[)"
              R"({"id":"Out","type":16,"rx_num":2,"list_port_rx":[{"id":0},{"id":1}]},)"
              R"({"id":"U","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
              R"("list_port_tx":[{"id":0,"list_next_port":[{"id":1,"m_id":"Out"}]}]},)"
              R"({"id":"C","type":51,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
              R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"Out"}]}]},)"
              R"({"id":"B","type":50,"rx_num":1,"tx_num":2,"list_port_rx":[{"id":0}],)"
              R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"C"}]},)"
              R"({"id":1,"list_next_port":[{"id":1,"m_id":"A"}]}]},)"
              R"({"id":"A","type":50,"rx_num":2,"tx_num":1,"list_port_rx":[{"id":0},{"id":1}],)"
              R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"B"}]}]},)"
              R"({"id":"In","type":1,"tx_num":1,"dsp_index":1,)"
              R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"A"}]}]}]}]}})");
    LogCapture capture;
    ASSERT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
    TopologyDocument out;
    out.fromJson(readFile("o.json"));
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u);
    // U is listed although the output should not contain it: if it were kept, it would pass the
    // filter below and break the expected order.
    const std::vector<std::string> mine = {"In", "A", "B", "C", "Out", "U"};
    std::vector<std::string> order, marked;
    std::vector<int> dsps;
    for (const auto& m : out.contents.list_topo.vec[0]->list_module.vec) {
        if (std::find(mine.begin(), mine.end(), m->id) == mine.end()) continue;
        order.push_back(m->id);
        dsps.push_back(m->dsp_index);
        // Ports are named by module and position, the same form the log uses, so the mark in the
        // file and the loop message can be compared by eye.
        for (size_t i = 0; i < m->list_port_rx.vec.size(); ++i) {
            if (m->list_port_rx.vec[i]->loop_checked)
                marked.push_back(m->id + "#" + std::to_string(i));
        }
    }
    // The back-to-front input comes out in signal order, and U is gone because no input interface
    // leads to it.
    EXPECT_EQ(order, (std::vector<std::string>{"In", "A", "B", "C", "Out"}));
    // In arrives with dsp_index 1 in the document and must leave with 0: the allocation replaces
    // what the file said.
    EXPECT_EQ(dsps, (std::vector<int>{0, 0, 0, 1, 1}));
    // B's second output returns to A's second input, so that port alone carries the mark; A's
    // first input, fed by In, stays unmarked.
    EXPECT_EQ(marked, std::vector<std::string>{"A#1"});

    // These texts serve twice, as the filter for the captured lines and as the pieces of the
    // expected sequence. Other lines may come between them without failing the test.
    const std::vector<std::string> passLines = {"Detected a loop in module input A#1.\n",
                                                "resort module...\n",
                                                "alloc resource...\n",
                                                "DSP 0 resource 70.000000.\n",
                                                "DSP 1 resource 50.000000.\n",
                                                "add dummy...\n"};
    std::vector<std::string> seen;
    for (const auto& line : capture.lines()) {
        if (std::find(passLines.begin(), passLines.end(), line.text) != passLines.end()) {
            seen.push_back(line.text);
        }
        EXPECT_FALSE(line.level == 1 && (line.code == 3 || line.code == 4)) << line;
    }
    // Order and repeats both count. The loop message is expected twice, once before the modules
    // are sorted again and once more after the dummy pass.
    EXPECT_EQ(seen,
              (std::vector<std::string>{passLines[0], passLines[1], passLines[2], passLines[3],
                                        passLines[4], passLines[5], passLines[0]}));
}
