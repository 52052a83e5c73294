// SPDX-License-Identifier: MIT
// The three-DSP route table: channel blocks per DSP, the route and register effect of each
// interface type, links between any two DSPs, the counter lines and the three register
// entries.
#include <gtest/gtest.h>

#include <functional>

#include "corvel.h"
#include "test_support.h"
#include "variants/larch.h"

using namespace testing_support;

// Each table row builds a small module graph, runs the route table builder on it and compares the
// complete list of routes, in order. A route is a pair of output number and input number, the same
// two numbers as in the "FPGA route output 228 from input 0" lines. The DSPs with index 0, 1 and 2
// hand out channels from 228, 420 and 612, and inputs and outputs are counted separately. The
// later tests check the log lines and then a whole run from files, where the placement and the
// linking modules come from the program itself.
TEST(Larch, RoutesAndRegisters) {
    struct Case {
        const char* name;
        // A function rather than a finished graph, so the modules are created only when the row
        // runs and no row shares them with another.
        std::function<Graph()> build;
        Routes want; // before the three register entries
        int reg5A05;
        // Rows that leave this out run with three DSPs; the last row sets 4.
        int dsps = 3;
    };
    const std::vector<Case> cases = {
        {"type 1: the first four outputs, a fifth ignored",
         [] {
             // The input number is four times the tag plus the port, so tag 2 gives 8 to 11. The
             // register holds two bits per tag, and tag 2 sets bits 4 and 5, which is 0x30.
             return graphOf({source("in", 1, 2, 0, 5, {0, 1, 2, 3, 4})});
         },
         {{228, 8}, {229, 9}, {230, 10}, {231, 11}},
         0x30},
        {"type 1: an unconnected output still counts toward the four",
         [] {
             // Port 1 is not connected, so input 1 is missing and port 4 falls outside the first
             // four. The skipped port uses no DSP channel: 229 goes to port 2.
             return graphOf({source("in", 1, 0, 0, 5, {0, 2, 3, 4})});
         },
         {{228, 0}, {229, 2}, {230, 3}},
         0x3},
        {"type 5 on DSP 1 and DSP 2 from their own blocks",
         [] {
             // Tag 1 sets 0xC and tag 3 sets 0xC0, together 0xCC. Each DSP starts at the beginning
             // of its own block.
             return graphOf({source("a", 5, 1, 1, 2, {0, 1}), source("b", 5, 3, 2, 1, {0})});
         },
         {{420, 4}, {421, 5}, {612, 12}},
         0xCC},
        {"type 16 with no buffered input leaves 0x5A05 alone",
         [] {
             // Both modules have tag 2 and so share one bit pair. The output has no buffered input
             // and adds no route, so the bits set by the input stay.
             return graphOf(
                 {source("in", 1, 2, 0, 1, {0}), withBuffers("out", 16, 2, 1, 1, 0, {})});
         },
         {{228, 8}},
         0x30},
        {"the module later in mlist wins: output after input clears",
         [] {
             // For an output module the external number comes first: tag 2 gives outputs 8 and 9,
             // fed from DSP channels 420 and 421. It runs last and clears the bit pair that the
             // input had set.
             return graphOf(
                 {source("in", 1, 2, 0, 1, {0}), withBuffers("out", 16, 2, 1, 2, 0, {0, 1})});
         },
         {{228, 8}, {8, 420}, {9, 421}},
         0},
        {"the module later in mlist wins: input after output sets",
         [] {
             // The same kind of modules in the opposite order: the input now runs last, so the
             // pair ends up set. The routes swap places too, since they follow mlist.
             return graphOf(
                 {withBuffers("out", 16, 2, 1, 1, 0, {0}), source("in", 1, 2, 0, 1, {0})});
         },
         {{8, 420}, {228, 8}},
         0x30},
        {"type 4 below tag 8 adds nothing, from tag 8 every port",
         [] {
             auto low = source("low", 4, 3, 0, 2, {0, 1});
             // All of the ports of this module get a route, and the numbers count up from 67 for
             // tag 9. The register stays 0 because this type does not touch it.
             auto high = source("high", 4, 9, 1, 3, {0, 1, 2});
             return graphOf({low, high});
         },
         {{420, 67}, {421, 68}, {422, 69}},
         0},
        {"type 19 from tag 8 on DSP 2, not below",
         [] {
             // Tag 9 starts at 66 here but at 67 for type 4 in the row above, so the two
             // directions do not share one numbering.
             return graphOf({withBuffers("low", 19, 3, 2, 2, 0, {0, 1}),
                             withBuffers("high", 19, 9, 2, 2, 0, {0, 1})});
         },
         {{66, 612}, {67, 613}},
         0},
        {"types 2 and 17 by channel count from 100",
         [] {
             // The number is 100 plus the tag times the module's own channel count plus the port:
             // 100 + 1 * 8 + 3 = 111 for the first and 100 + 1 * 4 + 2 = 106 for the second.
             return graphOf(
                 {source("net", 2, 1, 0, 8, {3}), withBuffers("netout", 17, 1, 0, 4, 0, {2})});
         },
         {{228, 111}, {106, 228}},
         0},
        {"type 20 into the upper block; its value stays 0",
         [] { return graphOf({withBuffers("ref", 20, 1, 0, 2, 0, {1})}); },
         {{37, 228}},
         0},
        {"players and recorders from their offsets, from 68",
         [] {
             // The module with tag 1 starts after the channels of the one with tag 0. Player p1
             // gets 68 + 2 + 1 = 71 and recorder r1 gets 68 + 3 + 0 = 71, so players and recorders
             // are counted apart. The modules p0 and r0 have no buffers and add only their channel
             // counts.
             return graphOf(
                 {withBuffers("p0", 3, 0, 0, 0, 2, {}), withBuffers("p1", 3, 1, 2, 0, 4, {1}),
                  withBuffers("r0", 18, 0, 1, 3, 0, {}), withBuffers("r1", 18, 1, 1, 2, 0, {0})});
         },
         {{612, 71}, {71, 420}},
         0},
        {"players and recorders without an offset add nothing",
         [] {
             // Only the player with tag 0 gets a route, at offset 0. Tags 3, -1 and 40 and the
             // recorder with tag 5 yield none, and they use up no channel.
             return graphOf(
                 {withBuffers("p0", 3, 0, 0, 0, 1, {0}), withBuffers("p3", 3, 3, 0, 0, 1, {0}),
                  withBuffers("pn", 3, -1, 0, 0, 1, {0}), withBuffers("pbig", 3, 40, 0, 0, 1, {0}),
                  withBuffers("r5", 18, 5, 0, 1, 0, {0})});
         },
         {{228, 68}},
         0},
        {"links between any two DSPs take the next channels of both",
         [] {
             // dsp2 input 420 and dsp3 output 612 are taken before the link.
             auto in = source("in", 1, 0, 1, 1, {0});
             auto out = withBuffers("out", 20, 0, 2, 1, 0, {0});
             // This link goes from index 2 to index 1. It takes the next free input of the target,
             // 421, and the next free output of the sender, 613.
             auto d2 = onDsp(makeModule("dummy_output2", 21, 1, 1), 2);
             connect(d2, 0, "di1", 0);
             auto d0 = onDsp(makeModule("dummy_output0", 21, 2, 2), 0);
             // The first output channel of DSP 0 feeds the first input of DSP 2. That input is 612
             // even though output 612 is already in use, because the directions have separate
             // counters.
             connect(d0, 0, "di2", 0);
             connect(d0, 1, "di1", 0);
             auto di1 = onDsp(makeModule("di1", 6, 0, 2), 1);
             auto di2 = onDsp(makeModule("di2", 6, 0, 1), 2);
             // The receiving modules di1 and di2 are in the map but not in mlist: the link is
             // routed from its sending side alone.
             return Graph{{in, out, d2, d0, di1, di2},
                          {"in", "out", "dummy_output2", "dummy_output0"}};
         },
         {{420, 0}, {32, 612}, {421, 613}, {612, 228}, {422, 229}},
         0x3},
        {"links within one DSP, without an entry or to a missing module add nothing",
         [] {
             // Output 0 stays on the same DSP, output 1 is left without a connection and output 2
             // names a module that is not in the graph.
             auto d = onDsp(makeModule("dummy_output0", 21, 3, 3), 0);
             connect(d, 0, "same", 0);
             connect(d, 2, "ghost", 0);
             auto same = onDsp(makeModule("same", 6, 0, 1), 0);
             // Index 3 is outside the three configured DSPs, so the link to this module is dropped
             // as well.
             auto far = onDsp(makeModule("far", 6, 0, 1), 3);
             auto d3 = onDsp(makeModule("dummy_output1", 21, 1, 1), 1);
             connect(d3, 0, "far", 0);
             return Graph{{d, same, far, d3}, {"dummy_output0", "dummy_output1"}};
         },
         {},
         0},
        {"all tags 0 to 7 give 0x5A05 the value 0xFFFF, written as -1",
         [] {
             // Eight tags with two bits each fill all 16 bits. As a signed 16-bit number 0xFFFF is
             // -1. Types 1 and 5 alternate to show that both set bits the same way.
             ModuleVec v;
             for (int t = 0; t < 8; ++t)
                 v.push_back(source("in" + std::to_string(t), t % 2 ? 5 : 1, t, 0, 1, {0}));
             return graphOf(v);
         },
         {{228, 0}, {229, 4}, {230, 8}, {231, 12}, {232, 16}, {233, 20}, {234, 24}, {235, 28}},
         -1},
        {"tags without a register pair leave 0x5A05 alone",
         [] {
             // The first module sets the pair of tag 0, so any stray change by the others would
             // show. Tags 8, 40, -1 and -3 still get routes by the times-four rule, for example 40
             // * 4 = 160 and -3 * 4 = -12, but no bits.
             return graphOf({source("set", 1, 0, 0, 1, {0}), source("t8", 1, 8, 0, 1, {0}),
                             source("neg", 1, -1, 0, 1, {0}),
                             withBuffers("o40", 16, 40, 0, 1, 0, {0}),
                             withBuffers("oneg", 16, -3, 0, 1, 0, {0})});
         },
         {{228, 0}, {229, 32}, {230, -4}, {160, 228}, {-12, 229}},
         0x3},
        {"modules beyond the configured DSPs add and count nothing",
         [] {
             // The modules on index 3 and -1 come first in mlist, yet the last one still gets 228,
             // so they used up no channel. The register holds only the pair of tag 1, so they set
             // no bits either.
             return graphOf({source("d3", 1, 0, 3, 1, {0}), source("dn", 1, 0, -1, 1, {0}),
                             withBuffers("p0", 3, 0, 3, 0, 1, {0}), source("in", 1, 1, 0, 1, {0})});
         },
         {{228, 4}},
         0xC},
        {"channel numbers keep their low 16 bits, widened with sign",
         [] {
             auto net = source("net", 2, 1, 0, 1, {0});
             // Tag 1 times 40000 plus 100 is 40100, too large for a signed 16-bit number, so it
             // comes out as 40100 - 65536 = -25436.
             net->tx_num = 40000;
             return graphOf({net});
         },
         {{228, 40100 - 65536}},
         0},
        {"DSPs past the third share its block; a player or link there gets no route",
         [] {
             auto d3 = onDsp(makeModule("dummy_output3", 21, 1, 1), 3);
             connect(d3, 0, "di0", 0);
             // The network source on index 3 takes 612, and the input on index 2 then gets 613, so
             // both count in one block. The player and the link on index 3 leave that counter
             // alone.
             return graphOf({source("net", 2, 0, 3, 1, {0}), withBuffers("p0", 3, 0, 3, 0, 1, {0}),
                             d3, onDsp(makeModule("di0", 6, 0, 1), 0),
                             source("in", 1, 0, 2, 1, {0})});
         },
         {{612, 100}, {613, 0}},
         0x3,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo_Larch>(c.dsps);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        RouteVec routes;
        EXPECT_EQ(engine->buildRouteTable(modules, g.mlist, routes), 0);
        Routes want = c.want;
        // The register entries close every table, even an empty one. 23045 is 0x5A05 in decimal,
        // and the two that follow it are 0 in every row.
        want.emplace_back(23045, c.reg5A05);
        want.emplace_back(23046, 0);
        want.emplace_back(23047, 0);
        EXPECT_EQ(routesOf(routes), want);
    }
}

TEST(Larch, LogLines) {
    struct Case {
        const char* name;
        std::function<Graph()> build;
        std::vector<std::string> want;
    };
    // The three counter lines come first, then one line per route in table order, registers
    // included. The names dsp1 to dsp3 stand for the indexes 0 to 2, and a graph without modules
    // still gives six lines.
    const std::vector<Case> cases = {
        {"no modules",
         [] { return Graph{}; },
         {"dsp1 input num=0, output num=0.\n", "dsp2 input num=0, output num=0.\n",
          "dsp3 input num=0, output num=0.\n", "FPGA route output 23045 from input 0.\n",
          "FPGA route output 23046 from input 0.\n", "FPGA route output 23047 from input 0.\n"}},
        {"counters of the three DSPs",
         [] {
             // The source has two connected ports on index 0, hence input num=2 for dsp1. The
             // output on index 2 counts as an output of dsp3. It clears the pair of tag 1, which
             // was not set, so the register keeps the 3 of tag 0.
             return graphOf({source("in", 1, 0, 0, 2, {0, 1}),
                             withBuffers("out", 16, 1, 2, 1, 0, {0}),
                             source("net", 2, 0, 1, 1, {0})});
         },
         {"dsp1 input num=2, output num=0.\n", "dsp2 input num=1, output num=0.\n",
          "dsp3 input num=0, output num=1.\n", "FPGA route output 228 from input 0.\n",
          "FPGA route output 229 from input 1.\n", "FPGA route output 4 from input 612.\n",
          "FPGA route output 420 from input 100.\n", "FPGA route output 23045 from input 3.\n",
          "FPGA route output 23046 from input 0.\n", "FPGA route output 23047 from input 0.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The capture is created before the engine and is not passed to it, so it has to be in
        // place before the table is built.
        LogCapture capture;
        auto engine = makeEngine<ITopo_Larch>(3);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        RouteVec routes;
        engine->buildRouteTable(modules, g.mlist, routes);
        EXPECT_EQ(capture.texts(), c.want);
        // Counter lines and route lines alike are logged with level 2 and code 0.
        for (const auto& l : capture.lines())
            EXPECT_EQ(std::make_pair(l.level, l.code), std::make_pair(2, 0));
    }
}

TEST(Larch, EndToEndThreeDspChain) {
    TempDir dir;
    // Three processing modules of 50 each fill one DSP apiece.
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":50,"cpu_ulitity":50.0,"level_num":2},)"
                        R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})");
    // The chain is in, p1, p2, p3, out. The file gives no DSP indexes and no linking modules; both
    // have to appear in the output file.
    writeFile("t.json", R"({"contents":{"version":1,"list_topo":[{"id":"t","list_module":[)"
                        R"({"id":"in","type":1,"tx_num":1,"list_port_tx":[)"
                        R"({"id":0,"list_next_port":[{"id":0,"m_id":"p1"}]}]},)"
                        R"({"id":"p1","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"p2"}]}]},)"
                        R"({"id":"p2","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"p3"}]}]},)"
                        R"({"id":"p3","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"}]}]},)"
                        R"({"id":"out","type":16,"tag_id":1,"rx_num":1,)"
                        R"("list_port_rx":[{"id":0}]}]}]}})");
    LogCapture capture;
    // Asserted rather than expected, because everything below depends on the output file of a
    // successful run.
    ASSERT_EQ(corvel(23, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);

    TopologyDocument out;
    out.fromJson(readFile("o.json"));
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u);
    const jTopo& topo = *out.contents.list_topo.vec[0];
    std::vector<std::pair<std::string, int>> placed;
    for (const auto& m : topo.list_module.vec)
        placed.emplace_back(m->id, m->dsp_index);
    // The order matters as well as the index: each DSP lists its incoming link first, then its own
    // modules, then its outgoing link.
    EXPECT_EQ(placed, (std::vector<std::pair<std::string, int>>{{"in", 0},
                                                                {"p1", 0},
                                                                {"dummy_output0", 0},
                                                                {"dummy_input1", 1},
                                                                {"p2", 1},
                                                                {"dummy_output1", 1},
                                                                {"dummy_input2", 2},
                                                                {"p3", 2},
                                                                {"out", 2}}));
    // The input, the two links from block to block, the output, then the registers.
    EXPECT_EQ(
        routesOf(topo.list_route.vec),
        (Routes{{228, 0}, {420, 228}, {612, 420}, {4, 612}, {23045, 3}, {23046, 0}, {23047, 0}}));
    std::vector<std::string> routeLines;
    for (const auto& t : capture.texts()) {
        // A full run may log other lines too, so only those starting with one of the two prefixes
        // are compared.
        if (t.rfind("dsp", 0) == 0 || t.rfind("FPGA", 0) == 0) routeLines.push_back(t);
    }
    EXPECT_EQ(
        routeLines,
        (std::vector<std::string>{
            "dsp1 input num=1, output num=1.\n", "dsp2 input num=1, output num=1.\n",
            "dsp3 input num=1, output num=1.\n", "FPGA route output 228 from input 0.\n",
            "FPGA route output 420 from input 228.\n", "FPGA route output 612 from input 420.\n",
            "FPGA route output 4 from input 612.\n", "FPGA route output 23045 from input 3.\n",
            "FPGA route output 23046 from input 0.\n", "FPGA route output 23047 from input 0.\n"}));
    // This covers every captured line, including those the filter above left out: none may have
    // level 1.
    for (const auto& l : capture.lines())
        EXPECT_NE(l.level, 1) << l.text;
}
