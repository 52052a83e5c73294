// SPDX-License-Identifier: MIT
// Player and recorder offsets, the FPGA routes of each interface type, the two register
// entries and the log lines of the two-DSP route table; the append behind routes already
// present, for every route table.
#include <gtest/gtest.h>

#include <functional>

#include "engine/itopo.h"
#include "test_support.h"
#include "variants/larch.h"
#include "variants/rowan.h"
#include "variants/spruce.h"

using namespace testing_support;

// Offsets are a running sum over tags 0, 1, 2 and onwards, stopping at the first tag without a
// module, and the return value is the sum of the channels placed. Type 3 counts tx and type 18
// counts rx. With 2 outputs on tag 0 and 4 on tag 1, the offsets are 0 and 2 and the total is 6.
TEST(RouteTable, ChannelOffsets) {
    struct Mod {
        std::string id;
        int type, tag, rx, tx;
    };
    struct Case {
        const char* name;
        int type;
        std::vector<Mod> mods;
        std::vector<int> want; // leading entries; the rest keep their previous value
        int total;
    };
    // Where two modules share a tag, the id decides and not the list position: "a" with 1 output
    // wins over "b" with 5, so tag 1 starts at 1 and the total is 1 + 2 = 3.
    const std::vector<Case> cases = {
        {"players by tx_num", 3, {{"p1", 3, 1, 0, 4}, {"p0", 3, 0, 0, 2}}, {0, 2}, 6},
        {"recorders by rx_num", 18, {{"r0", 18, 0, 3, 0}, {"r1", 18, 1, 2, 0}}, {0, 3}, 5},
        {"first of a tag in ascending id order",
         3,
         {{"b", 3, 0, 0, 5}, {"a", 3, 0, 0, 1}, {"c", 3, 1, 0, 2}},
         {0, 1},
         3},
        {"a gap ends the table", 3, {{"p0", 3, 0, 0, 2}, {"p2", 3, 2, 0, 4}}, {0}, 2},
        {"no tag 0, nothing", 3, {{"p1", 3, 1, 0, 2}}, {}, 0},
        {"tags outside the table are never placed",
         3,
         {{"p0", 3, 0, 0, 2}, {"neg", 3, -1, 0, 9}, {"big", 3, 32, 0, 9}},
         {0},
         2},
        {"other types ignored", 3, {{"r0", 18, 0, 3, 3}, {"p0", 3, 0, 0, 1}}, {0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo>(2);
        ModuleVec list;
        for (const auto& m : c.mods)
            list.push_back(makeModule(m.id, m.type, m.rx, m.tx, m.tag));
        ModuleMap modules = mapOf(list);
        uint16_t table[32];
        // The pattern shows which entries were written. An entry beyond the placed tags must still
        // hold 0xAAAA afterwards, so clearing the whole table first would fail here.
        std::fill(std::begin(table), std::end(table), uint16_t{0xAAAA});
        EXPECT_EQ(engine->channelOffsets(modules, c.type, table), c.total);
        for (size_t i = 0; i < 32; ++i)
            EXPECT_EQ(table[i], i < c.want.size() ? c.want[i] : 0xAAAA) << i;
    }

    // All 32 tags present: the table is filled to its end and no further.
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    ModuleVec list;
    // Tags 32 to 39 have no slot. They must neither be written past the array nor counted, so 40
    // one-channel players still total 32.
    for (int t = 0; t < 40; ++t)
        list.push_back(makeModule("p" + std::to_string(t), 3, 0, 1, t));
    ModuleMap modules = mapOf(list);
    uint16_t table[32] = {};
    EXPECT_EQ(engine->channelOffsets(modules, 3, table), 32);
    EXPECT_EQ(table[31], 31);
}

TEST(RouteTable, RoutesAndRegisters) {
    // Each route is a pair of destination and source. DSP 0 uses numbers from 96 and DSP 1 from
    // 192, with inputs and outputs of a DSP counted separately.
    struct Case {
        const char* name;
        std::function<Graph()> build;
        Routes want; // before the two register entries
        int reg5A05, reg5A06;
    };
    const std::vector<Case> cases = {
        {"no interface modules", [] { return graphOf({makeModule("p", 50, 1, 1)}); }, {}, 0, 0},
        {"type 1: the first four outputs, a fifth ignored",
         [] {
             // Tag 2 gives source 32 + 4 * 2 = 40 for port 0, and the two register bits are 3 <<
             // (2 * 2) = 0x30.
             return graphOf({source("in", 1, 2, 0, 5, {0, 1, 2, 3, 4})});
         },
         {{96, 40}, {97, 41}, {98, 42}, {99, 43}},
         0,
         0x30},
        {"type 1: an unconnected output still counts toward the four",
         [] {
             // Port 4 is the fifth output and is dropped although only three routes result. The
             // destinations stay dense: port 2 takes 97, not 98.
             return graphOf({source("in", 1, 2, 0, 5, {0, 2, 3, 4})});
         },
         {{96, 40}, {97, 42}, {98, 43}},
         0,
         0x30},
        {"type 5 on DSP 1",
         [] { return graphOf({source("ref", 5, 0, 1, 1, {0})}); },
         {{192, 32}},
         0,
         0x3},
        {"type 4: the first two outputs, one bit",
         [] {
             // The type takes two of the tag's four sources, 36 and 37, and sets just the lower
             // bit of the pair, 1 << 2.
             return graphOf({source("in", 4, 1, 0, 3, {0, 1, 2})});
         },
         {{96, 36}, {97, 37}},
         0,
         0x4},
        {"type 16 clears the pair the input set",
         [] {
             // The two inputs set 0x30 and 0xC0. The output shares tag 2 with the first of them
             // and comes later in the list, so 0x30 is cleared and 0xC0 stays.
             return graphOf({source("in", 1, 2, 0, 1, {0}), source("in3", 1, 3, 0, 1, {0}),
                             withBuffers("out", 16, 2, 1, 3, 0, {0, 1})});
         },
         {{96, 40}, {97, 44}, {40, 192}, {41, 193}},
         0,
         0xC0},
        {"type 19 clears the upper bit only",
         [] {
             // Destination 43 is 32 + 4 * 2 + 2 + 1, the upper half of the tag's four. Port 0 has
             // no buffer and uses up no DSP output, so port 1 still gets source 96.
             return graphOf(
                 {source("in", 1, 2, 0, 1, {0}), withBuffers("out", 19, 2, 0, 2, 0, {1})});
         },
         {{96, 40}, {43, 96}},
         0,
         0x10},
        {"a module with no qualifying port changes no register",
         [] {
             // Neither the 0xC0 of "idle" is set nor the 0x30 of tag 2 cleared, because a register
             // change needs at least one route from the module.
             return graphOf({source("in", 1, 2, 0, 1, {0}), source("idle", 1, 3, 0, 2, {}),
                             withBuffers("out", 16, 2, 0, 2, 0, {})});
         },
         {{96, 40}},
         0,
         0x30},
        {"type 20",
         [] {
             return graphOf({withBuffers("amp", 20, 1, 0, 2, 0, {0, 1})});
         },
         {{4, 96}, {5, 97}},
         0,
         0},
        {"type 2 and type 17 by channel count",
         [] {
             // These numbers start at 288 and step by the module's own channel count: 288 + 1 * 8
             // + 3 = 299 for the input, 288 + 2 * 3 + 1 = 295 for the output.
             return graphOf(
                 {source("net", 2, 1, 0, 8, {3}), withBuffers("netout", 17, 2, 0, 3, 0, {1})});
         },
         {{96, 299}, {295, 96}},
         0,
         0},
        {"players and recorders from their offsets",
         [] {
             // Offsets are added to 64 on both sides. Port 1 of p1 is 64 + 2 + 1 = 67, and port 1
             // of r1 is 64 + 3 + 1 = 68.
             return graphOf(
                 {withBuffers("p0", 3, 0, 0, 0, 2, {0}), withBuffers("p1", 3, 1, 0, 0, 4, {1}),
                  withBuffers("r0", 18, 0, 1, 3, 0, {2}), withBuffers("r1", 18, 1, 1, 2, 0, {1})});
         },
         {{96, 64}, {97, 67}, {66, 192}, {68, 193}},
         0,
         0},
        {"players and recorders without an offset add nothing",
         [] {
             // Tag 3 lies behind the gap at tag 2, and -1 and 40 are outside the table. None of
             // them uses up a DSP input, so p1 follows p0 directly at 97.
             return graphOf(
                 {withBuffers("p0", 3, 0, 0, 0, 1, {0}), withBuffers("p3", 3, 3, 0, 0, 1, {0}),
                  withBuffers("pn", 3, -1, 0, 0, 1, {0}), withBuffers("rbig", 18, 40, 0, 1, 0, {0}),
                  withBuffers("p1", 3, 1, 0, 0, 1, {0})});
         },
         {{96, 64}, {97, 65}},
         0,
         0},
        {"links between the two DSPs, not within one",
         [] {
             // Only the first output of d0 crosses over, giving DSP 1's first input from DSP 0's
             // first output. The reverse link lands on 97 because x already took 96. The peers a0
             // and b1 are not in the id list and are found through the module map.
             auto a = source("x", 1, 0, 0, 1, {0});
             auto d0 = makeModule("dummy_output0", 21, 3, 3);
             connect(d0, 0, "b1", 0);
             connect(d0, 1, "a0", 0);
             connect(d0, 2, "ghost", 0);
             auto d1 = makeModule("dummy_output1", 21, 1, 1);
             d1->dsp_index = 1;
             connect(d1, 0, "a0", 0);
             auto b1 = makeModule("b1", 50, 1, 0);
             b1->dsp_index = 1;
             auto a0 = makeModule("a0", 50, 1, 0);
             return Graph{{a, d0, d1, b1, a0}, {"x", "dummy_output0", "dummy_output1"}};
         },
         {{96, 32}, {192, 96}, {97, 192}},
         0,
         0x3},
        {"modules on other DSPs add nothing and count nothing",
         [] {
             return graphOf({source("in2", 1, 0, 2, 1, {0}), source("inn", 1, 0, -1, 1, {0}),
                             source("in", 1, 1, 0, 1, {0})});
         },
         {{96, 36}},
         0,
         0xC},
        {"tags without a register pair leave the registers alone",
         [] {
             // The 16-bit register has room for tags 0 to 7. Routes are still made from the plain
             // formula, so tag -1 gives 32 - 4 = 28, and the huge tag is cut to 16 bits, which
             // leaves 32.
             return graphOf({source("in", 1, 8, 0, 1, {0}), source("neg", 1, -1, 0, 1, {0}),
                             source("huge", 1, 1 << 20, 0, 1, {0}),
                             withBuffers("o", 16, 9, 0, 1, 0, {0})});
         },
         {{96, 64}, {97, 28}, {98, static_cast<int16_t>((1 << 22) + 32)}, {68, 96}},
         0,
         0},
        {"register and routes with bit 15 set are widened with sign",
         [] {
             // Raising tx_num after the module is built moves tag 1 to 288 + 40000 = 40288, which
             // reads as negative in 16 signed bits. Tag 7 does the same to the register: 0xC000
             // becomes -16384.
             auto net = source("net", 2, 1, 0, 1, {0});
             net->tx_num = 40000;
             return graphOf({source("in", 1, 7, 0, 1, {0}), net});
         },
         {{96, 60}, {97, 40288 - 65536}},
         0,
         -16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo>(2);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        RouteVec routes;
        engine->buildRouteTable(modules, g.mlist, routes);
        Routes want = c.want;
        // The register entries close the table even when no module adds a route. Their
        // destinations are the register numbers themselves, 0x5A05 = 23045 and 0x5A06 = 23046.
        want.emplace_back(23045, c.reg5A05);
        want.emplace_back(23046, c.reg5A06);
        EXPECT_EQ(routesOf(routes), want);
    }
}

TEST(RouteTable, LogLines) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    auto in = source("in", 1, 0, 0, 2, {0, 1});
    auto out = withBuffers("out", 16, 1, 1, 1, 0, {0});
    auto net = source("net", 2, 0, 0, 1, {0});
    // The source follows the port's id, not its position in the list: 288 + 0 + 20000 = 20288.
    net->list_port_tx.vec[0]->id = 20000;
    ModuleMap modules = mapOf({in, out, net});
    IdList mlist{"in", "out", "net"};
    RouteVec routes;
    engine->buildRouteTable(modules, mlist, routes);

    EXPECT_EQ(routesOf(routes),
              (Routes{{96, 32}, {97, 33}, {36, 192}, {98, 20288}, {23045, 0}, {23046, 3}}));
    // The counter lines come before the routes and number the DSPs from 1. They leave out the two
    // register entries, so the three inputs are 96, 97 and 98.
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {2, 0, "dsp1 input num=3, output num=0.\n"},
                                   {2, 0, "dsp2 input num=0, output num=1.\n"},
                                   {2, 0, "FPGA route output 96 from input 32.\n"},
                                   {2, 0, "FPGA route output 97 from input 33.\n"},
                                   {2, 0, "FPGA route output 36 from input 192.\n"},
                                   {2, 0, "FPGA route output 98 from input 20288.\n"},
                                   {2, 0, "FPGA route output 23045 from input 0.\n"},
                                   {2, 0, "FPGA route output 23046 from input 3.\n"},
                               }));
}

// Every route table appends behind the routes list_route already holds and leaves them as
// they are.
TEST(RouteTables, RoutesAlreadyPresent) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ITopo>()> engine;
        Routes want; // behind the route already present
    };
    // One graph gives different numbers per variant. In the TDM variant the destination comes from
    // phy_id, which is not set here, so the three DSP 0 inputs share 227. The id "in" has no
    // number, hence sources from 20 and the bits 0x1800.
    const std::vector<Case> cases = {
        {"two DSPs",
         [] { return makeEngine<ITopo>(2); },
         {{96, 32}, {97, 33}, {36, 192}, {98, 20288}, {23045, 0}, {23046, 3}}},
        {"three DSPs",
         [] { return makeEngine<ITopo_Larch>(3); },
         {{228, 0}, {229, 1}, {4, 420}, {230, 20100}, {23045, 3}, {23046, 0}, {23047, 0}}},
        {"three DSPs with TDM channels",
         [] { return makeEngine<ITopo_Rowan>(3); },
         {{227, 20}, {227, 21}, {4, 419}, {227, 20100}, {23045, 0x1800}, {23046, 0}, {23047, 0}}},
        {"FPGA only", [] { return makeEngine<ITopo_Spruce>(0); }, {{23045, 0}, {23046, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = c.engine();
        auto in = source("in", 1, 0, 0, 2, {0, 1});
        auto out = withBuffers("out", 16, 1, 1, 1, 0, {0});
        auto net = source("net", 2, 0, 0, 1, {0});
        net->list_port_tx.vec[0]->id = 20000;
        ModuleMap modules = mapOf({in, out, net});
        IdList mlist{"in", "out", "net"};
        RouteVec routes;
        auto old = std::make_shared<jRoutes>();
        old->dest = 7;
        old->source = 8;
        routes.push_back(old);
        EXPECT_EQ(engine->buildRouteTable(modules, mlist, routes), 0);

        ASSERT_FALSE(routes.empty());
        // This compares the pointers, so the entry must be the same object and not an equal copy.
        EXPECT_EQ(routes.front(), old);
        Routes want{{7, 8}};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(routesOf(routes), want);
    }
}
