// SPDX-License-Identifier: MIT
// The FPGA-only device: with DSPs the two-DSP route table; without them the FPGA channel of
// every used interface port in its bid and in its peers' bids, and the two register lines.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "corvel.h"
#include "test_support.h"
#include "variants/spruce.h"

using namespace testing_support;

namespace {

// "module.in3" / "module.out0" -> bid, for every port of every module.
std::map<std::string, int> bidsOf(const ModuleVec& modules) {
    // Keys use the port's id, not its position, so two ports of one module sharing an id would
    // fall on one entry and the later would hide the earlier.
    std::map<std::string, int> b;
    for (const auto& m : modules) {
        for (const auto& p : m->list_port_rx.vec)
            b[m->id + ".in" + std::to_string(p->id)] = p->bid;
        for (const auto& p : m->list_port_tx.vec)
            b[m->id + ".out" + std::to_string(p->id)] = p->bid;
    }
    return b;
}

// The values come in as ready text because the expected digits include a sign-widened form, which
// a fixed four-digit format could not give.
std::string regLines(const char* a, const char* b) {
    return std::string("FPGA write regs 0x5a05:") + a + "\nFPGA write regs 0x5a06:" + b + "\n";
}

} // namespace

TEST(Spruce, WithDspsTheTwoDspTable) {
    // Each run needs its own graph, since buildRouteTable writes bids into the modules it is
    // given. The preset bids 4 and 5 make the starting state differ from the all-zero one used
    // further down.
    auto build = [] {
        auto in = makeModule("in", 1, 0, 2, 1);
        connect(in, 0, "mix", 0);
        connect(in, 1, "mix", 1);
        auto mix = makeModule("mix", 50, 2, 1);
        mix->list_port_rx.vec[0]->bid = 4;
        auto out = makeModule("out", 16, 1, 0, 1);
        out->dsp_index = 1;
        out->list_port_rx.vec[0]->bid = 5;
        auto d = makeModule("dummy_output0", 21, 1, 1);
        connect(d, 0, "out", 0);
        return ModuleVec{in, mix, out, d};
    };
    // Holds copies of the results, so they outlive the graph and the shared list of captured
    // lines, which the next run empties.
    struct Run {
        Routes routes;
        std::vector<std::string> logs;
        std::map<std::string, int> bids;
    };
    // The engine is built before the body starts, so the LogCapture made here drops lines logged
    // during its construction. The list and the map share the modules, which is why bidsOf(list)
    // sees the bids the engine wrote.
    auto run = [&](std::unique_ptr<ITopo> engine) {
        LogCapture capture;
        ModuleVec list = build();
        ModuleMap modules = mapOf(list);
        IdList mlist = orderOf(list);
        RouteVec r;
        EXPECT_EQ(engine->buildRouteTable(modules, mlist, r), 0);
        return Run{routesOf(r), capture.texts(), bidsOf(list)};
    };
    // Must come before the first engine, so that its log file lands in the temporary directory.
    TempDir dir;
    const Run base = run(makeEngine<ITopo>(2));
    // Pairs are (dest, source). The input has tag 1, so its outputs 0 and 1 are sources 36 and 37;
    // 23045 and 23046 are 0x5A05 and 0x5A06 in decimal, and both stay 0 with DSPs.
    EXPECT_EQ(base.routes,
              (Routes{{96, 36}, {97, 37}, {36, 192}, {192, 96}, {23045, 0}, {23046, 0}}));
    // One DSP is still a device with DSPs.
    for (int dsps : {2, 1}) {
        SCOPED_TRACE(dsps);
        // The reference always ran with two DSPs, so the pass with one checks that the table does
        // not shrink with the count.
        const Run spruce = run(makeEngine<ITopo_Spruce>(dsps));
        EXPECT_EQ(spruce.routes, base.routes);
        EXPECT_EQ(spruce.logs, base.logs);
        EXPECT_EQ(spruce.bids, base.bids);
    }
}

// For a type 1 module the expected channel is 32 + 4 * tag + output: tag 1, output 2 gives 32 + 4
// + 2 = 38, and the input it feeds takes the same number. The tag also sets two bits in register
// 0x5A06, 3 << (2 * tag), so tag 1 gives 0x000C.
TEST(Spruce, ChannelsWithoutDsps) {
    struct Case {
        const char* name;
        std::function<ModuleVec()> build;
        std::map<std::string, int> changed; // bids that differ from 0 afterwards
        // Compared as a signed number: all sixteen bits set is expected as -1, not 65535.
        int reg5A06;
    };
    const std::vector<Case> cases = {
        {"input: its port and the input it feeds",
         [] {
             auto in = makeModule("in", 1, 0, 3, 1);
             connect(in, 2, "mix", 0);
             return ModuleVec{in, makeModule("mix", 50, 1, 1)};
         },
         {{"in.out2", 38}, {"mix.in0", 38}},
         0x000C},
        {"input: only the first four outputs, an unconnected one counts",
         [] {
             // Output 0 has no link and keeps bid 0, yet it still takes up channel 32, so output 1
             // gets 33. Output 4 is the fifth, so neither it nor mix.in1 changes although they are
             // linked.
             auto in = makeModule("in", 5, 0, 5, 0);
             for (int i : {1, 4})
                 connect(in, i, "mix", i == 1 ? 0 : 1);
             return ModuleVec{in, makeModule("mix", 50, 2, 1)};
         },
         {{"in.out1", 33}, {"mix.in0", 33}},
         0x0003},
        {"output: its ports and every output feeding them",
         [] {
             // The input on tag 0 would alone leave 0x0003 in the register. With an output on the
             // same tag the expected value is 0, so the output takes that pair of bits back.
             auto in = makeModule("in", 1, 0, 1, 0);
             connect(in, 0, "mix", 0);
             auto mix = makeModule("mix", 50, 1, 2);
             connect(mix, 0, "out", 0);
             connect(mix, 1, "out", 1);
             // A second feeder of out.in1 with a different module id: mix.out1 and amix.out0 must
             // both end with 33, the channel of the input they share.
             auto mix2 = makeModule("amix", 50, 0, 1);
             connect(mix2, 0, "out", 1);
             connect(mix2, 0, "out", 1); // the same input twice: one port, one value
             return ModuleVec{in, mix, mix2, makeModule("out", 16, 2, 0, 0)};
         },
         {{"in.out0", 32},
          {"mix.in0", 32},
          {"mix.out0", 32},
          {"out.in0", 32},
          {"mix.out1", 33},
          {"amix.out0", 33},
          {"out.in1", 33}},
         0},
        {"types 2, 17, 3 and 18",
         [] {
             // Only the linked output of a source gets a channel, here net.out3 and player.out0,
             // while every input of the type 17 and 18 modules gets one without any link. The
             // netout inputs count up from 292 to 295.
             auto net = makeModule("net", 2, 0, 8, 1);
             connect(net, 3, "mix", 0);
             auto player = makeModule("player", 3, 0, 1, 5);
             connect(player, 0, "mix", 1);
             return ModuleVec{net, player, makeModule("mix", 50, 2, 0),
                              makeModule("netout", 17, 4, 0, 1), makeModule("rec", 18, 2, 0, 6)};
         },
         {{"net.out3", 299},
          {"mix.in0", 299},
          {"player.out0", 64},
          {"mix.in1", 64},
          {"netout.in2", 294},
          {"rec.in1", 65},
          {"netout.in0", 292},
          {"netout.in1", 293},
          {"netout.in3", 295},
          {"rec.in0", 64}},
         0},
        {"type 20 only where a buffer is set, and its register stays 0",
         [] {
             auto mix = makeModule("mix", 50, 0, 1);
             connect(mix, 0, "ref", 1);
             auto ref = makeModule("ref", 20, 2, 0, 1);
             // The preset 9 only marks the input as used: it is replaced by 5, and mix.out0
             // follows. Input 0 has no buffer and must stay 0.
             ref->list_port_rx.vec[1]->bid = 9;
             return ModuleVec{mix, ref};
         },
         {{"ref.in1", 5}, {"mix.out0", 5}},
         0},
        {"types 4, 19 and 21 and other DSPs are ignored",
         [] {
             auto a = makeModule("a", 4, 0, 1, 9);
             connect(a, 0, "b", 0);
             auto d = makeModule("d", 21, 1, 1);
             connect(d, 0, "b", 0);
             // Type 1 on tag 0 would otherwise give channel 32 and register 0x0003; its dsp_index
             // of 2 is the reason nothing changes.
             auto far = makeModule("far", 1, 0, 1, 0);
             far->dsp_index = 2;
             connect(far, 0, "b", 0);
             return ModuleVec{a, makeModule("b", 19, 1, 0, 9), d, far};
         },
         {},
         0},
        {"all tags 0 to 7 set 0xFFFF",
         [] {
             ModuleVec v;
             for (int t = 0; t < 8; ++t) {
                 auto in = makeModule("in" + std::to_string(t), 1, 0, 1, t);
                 // No module is called "ghost". The link makes the output count as used without
                 // adding a peer whose bid would also change.
                 connect(in, 0, "ghost", 0);
                 v.push_back(in);
             }
             return v;
         },
         {{"in0.out0", 32},
          {"in1.out0", 36},
          {"in2.out0", 40},
          {"in3.out0", 44},
          {"in4.out0", 48},
          {"in5.out0", 52},
          {"in6.out0", 56},
          {"in7.out0", 60}},
         -1},
        {"tags without a register pair leave the registers alone",
         [] {
             // Tag 0 sets 0x0003 first, so a later tag that wrongly touched the register would
             // show. Channels still follow the formula outside 0 to 7: tag 8 gives 32 + 32 = 64,
             // tag -1 gives 32 - 4 = 28, and the output on tag 16 gives 32 + 64 = 96.
             auto set = makeModule("set", 1, 0, 1, 0);
             connect(set, 0, "ghost", 0);
             auto in = makeModule("in", 1, 0, 1, 8);
             connect(in, 0, "ghost", 0);
             auto neg = makeModule("neg", 1, 0, 1, -1);
             connect(neg, 0, "ghost", 0);
             return ModuleVec{set, in, neg, makeModule("o", 16, 1, 0, 16)};
         },
         {{"set.out0", 32}, {"in.out0", 64}, {"neg.out0", 28}, {"o.in0", 96}},
         0x0003},
        {"peers that are missing or out of range change nothing",
         [] {
             // One output with three links, none of which reaches a port: an unknown module, an
             // input past the end and a negative one. The output itself still gets its channel.
             auto in = makeModule("in", 1, 0, 1, 0);
             connect(in, 0, "ghost", 0);
             connect(in, 0, "mix", 5);
             connect(in, 0, "mix", -1);
             return ModuleVec{in, makeModule("mix", 50, 1, 1)};
         },
         {{"in.out0", 32}},
         0x0003},
        // A port position past 255 is not taken modulo 256.
        {"positions past 255 reach their own port",
         [] {
             auto in = makeModule("in", 1, 0, 1, 0);
             connect(in, 0, "mix", 300);
             auto feeder = makeModule("feeder", 50, 0, 2);
             connect(feeder, 0, "out", 300);
             // 300 modulo 256 is 44, so a position cut to eight bits would give this output the
             // channel of input 300. It is expected to keep bid 0.
             connect(feeder, 1, "out", 44);
             auto out = makeModule("out", 16, 301, 0, 0);
             // Input 300 keeps its id and the others move to 1000 and up, so no input has id 44
             // and the link from feeder.out1 finds nothing.
             for (auto& p : out->list_port_rx.vec)
                 p->id = p->id == 300 ? 300 : 1000 + p->id;
             return ModuleVec{in, makeModule("mix", 50, 301, 1), feeder, out};
         },
         [] {
             std::map<std::string, int> m{
                 {"in.out0", 32}, {"mix.in300", 32}, {"feeder.out0", 332}, {"out.in300", 332}};
             // The channel follows the port's id rather than its place in the list: 32 + 1000 + i,
             // so the first input gets 1032 and the last of these 1331.
             for (int i = 0; i < 300; ++i)
                 m["out.in" + std::to_string(1000 + i)] = 1032 + i;
             return m;
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo_Spruce>(0);
        ModuleVec list = c.build();
        auto before = bidsOf(list);
        ModuleMap modules = mapOf(list);
        IdList mlist = orderOf(list);
        RouteVec routes;
        EXPECT_EQ(engine->buildRouteTable(modules, mlist, routes), 0);
        // Starting from the bids before the call means a port missing from the case's list must
        // keep its value, so stray writes fail too.
        auto want = before;
        for (const auto& [port, bid] : c.changed)
            want[port] = bid;
        EXPECT_EQ(bidsOf(list), want);
        // Without DSPs the two register entries are the whole table; channels show up only in the
        // bids.
        EXPECT_EQ(routesOf(routes), (Routes{{23045, 0}, {23046, c.reg5A06}}));
    }
}

TEST(Spruce, RegisterLines) {
    struct Case {
        const char* name;
        int tags; // inputs on tags 0 .. tags-1
        std::string want;
    };
    const std::vector<Case> cases = {
        {"no modules", 0, regLines("0x0000", "0x0000")},
        {"tag 0", 1, regLines("0x0000", "0x0003")},
        {"bit 15 set: widened with sign", 8, regLines("0x0000", "0xffffffff")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo_Spruce>(0);
        ModuleVec list;
        // Tags 0 to 7 fill all sixteen bits. The value is then negative as a signed 16-bit number,
        // and widening it before printing gives 0xffffffff instead of 0xffff.
        for (int t = 0; t < c.tags; ++t) {
            auto in = makeModule("in" + std::to_string(t), 1, 0, 1, t);
            connect(in, 0, "ghost", 0);
            list.push_back(in);
        }
        ModuleMap modules = mapOf(list);
        IdList mlist = orderOf(list);
        RouteVec routes;
        engine->buildRouteTable(modules, mlist, routes);
        std::string text;
        // The capture began before the engine was made, so lines from its setup would count as
        // well. Joining the texts checks content and order but not how they are split into calls.
        for (const auto& l : capture.lines()) {
            EXPECT_EQ(std::make_pair(l.level, l.code), std::make_pair(2, 0));
            text += l.text;
        }
        EXPECT_EQ(text, c.want);
        EXPECT_EQ(routes.size(), 2u);
    }
}

namespace {

const char* kCatalogue = R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                         R"({"module_type":50,"cpu_ulitity":50.0,"level_num":2},)"
                         R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                         R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})";

// An input of tag 1 through two heavy modules to an output of tag 0.
const char* kTopology =
    R"({"contents":{"version":1,"list_topo":[{"id":"t","list_module":[)"
    R"({"id":"in","type":1,"tag_id":1,"tx_num":1,"list_port_tx":[)"
    R"({"id":0,"list_next_port":[{"id":0,"m_id":"p1"}]}]},)"
    R"({"id":"p1","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"p2"}]}]},)"
    R"({"id":"p2","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"}]}]},)"
    R"({"id":"out","type":16,"tag_id":0,"rx_num":1,"list_port_rx":[{"id":0}]}]}]}})";

} // namespace

// Every line of "dsplog.txt" but the one naming the product.
std::string logWithoutProductLine() {
    // Two products are compared by their logs, and the line naming the product would differ
    // between them. readLog has already turned the line ends into "\n".
    std::istringstream in(readLog());
    std::string line, text;
    while (std::getline(in, line)) {
        if (line.rfind("product type ", 0) != 0) text += line + "\n";
    }
    return text;
}

TEST(Spruce, EndToEndWithoutDsps) {
    TempDir dir;
    // The names are relative, so the TempDir has to exist first; it makes its directory the
    // current one.
    writeFile("c.json", kCatalogue);
    writeFile("t.json", kTopology);
    LogCapture capture;
    ASSERT_EQ(corvel(19, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);

    TopologyDocument out;
    out.fromJson(readFile("o.json"));
    // Stops the test here if the list is empty, because the next line takes its first element.
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u);
    const jTopo& topo = *out.contents.list_topo.vec[0];
    // No DSP to spread over, so no link; the interface ports and their peers carry FPGA
    // channels, the port between the two processing modules keeps its buffer.
    std::vector<std::string> ids;
    std::vector<std::pair<int, int>> bids; // (input bid, output bid), 0 where there is none
    for (const auto& m : topo.list_module.vec) {
        ids.push_back(m->id);
        bids.emplace_back(m->list_port_rx.vec.empty() ? 0 : m->list_port_rx.vec[0]->bid,
                          m->list_port_tx.vec.empty() ? 0 : m->list_port_tx.vec[0]->bid);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"in", "p1", "p2", "out"}));
    // The input on tag 1 has channel 32 + 4 + 0 = 36, shared with p1's input, and the output on
    // tag 0 has 32, shared with p2's output. The 2 between p1 and p2 is an ordinary buffer.
    EXPECT_EQ(bids, (std::vector<std::pair<int, int>>{{0, 36}, {36, 2}, {2, 32}, {32, 0}}));
    EXPECT_EQ(routesOf(topo.list_route.vec), (Routes{{23045, 0}, {23046, 0x000C}}));

    std::vector<std::string> regs;
    for (const auto& t : capture.texts()) {
        // The full run logs other lines too, so only those starting with "FPGA" are compared.
        if (t.rfind("FPGA", 0) == 0) regs.push_back(t);
    }
    EXPECT_EQ(regs, (std::vector<std::string>{"FPGA write regs 0x5a05:0x0000\n",
                                              "FPGA write regs 0x5a06:0x000c\n"}));
    for (const auto& l : capture.lines())
        EXPECT_NE(l.level, 1) << l.text;
}

TEST(Spruce, EndToEndWithDspsAsTheBaseDevice) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", kTopology);
    LogCapture capture;
    ASSERT_EQ(corvel(19, 1, capture.callback(), "t.json", "c.json", "a.json"), 0);
    // These three must be read before the second call, which writes the same log and image files
    // again.
    const auto spruceLines = capture.texts();
    const std::string spruceLog = logWithoutProductLine();
    const std::string spruceImage = readFile("flowchart.db");
    // Both runs report to one process-wide list and no new LogCapture is made, so it is emptied by
    // hand; otherwise the second set of lines would include the first.
    capturedLines().clear();
    ASSERT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "b.json"), 0);

    EXPECT_EQ(readFile("a.json"), readFile("b.json"));
    EXPECT_EQ(readFile("flowchart.db"), spruceImage);
    EXPECT_EQ(spruceLines, capture.texts());
    EXPECT_EQ(spruceLog, logWithoutProductLine());
    // Guards against a match of two logs that hold no routing at all.
    EXPECT_NE(spruceLog.find("FPGA route output 96 from input 36.\n"), std::string::npos);
    // The pipeline did spread the chain and route it, so the comparison means something.
    TopologyDocument out;
    out.fromJson(readFile("a.json"));
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u);
    // The chain can be followed from source to dest: 36, the input's channel, goes to 96, then
    // 192, then 32, the output's channel. The 12 is 0x000C, the bits of tag 1.
    EXPECT_EQ(routesOf(out.contents.list_topo.vec[0]->list_route.vec),
              (Routes{{96, 36}, {192, 96}, {32, 192}, {23045, 0}, {23046, 12}}));
}
