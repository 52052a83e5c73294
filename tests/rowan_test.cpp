// SPDX-License-Identifier: MIT
// The three-DSP variant with link ports: the module number of an input's id, the route
// table from the dispatched phy_id with TDM links routed and link-port links logged, the
// reference redirect onto the echo canceller, and the empty chain placement.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>

#include "corvel.h"
#include "test_support.h"
#include "variants/rowan.h"

using namespace testing_support;

namespace {

// A module whose ports carry phy_id 1, 2, ... in list order.
ModulePtr phyModule(const std::string& id, int type, int tag, int dsp, int rx, int tx) {
    // Numbering from 1 matters because the route number is a base plus phy_id. The bases seen in
    // the cases are 227, 419 and 611 for DSPs 0, 1 and 2, so port 0 on DSP 0 is 228.
    auto m = makeModule(id, type, rx, tx, tag);
    m->dsp_index = dsp;
    for (size_t i = 0; i < m->list_port_rx.vec.size(); ++i)
        m->list_port_rx.vec[i]->phy_id = static_cast<int>(i) + 1;
    for (size_t i = 0; i < m->list_port_tx.vec.size(); ++i)
        m->list_port_tx.vec[i]->phy_id = static_cast<int>(i) + 1;
    return m;
}

ModulePtr phySource(const std::string& id, int type, int tag, int dsp, int tx,
                    const std::vector<int>& connected) {
    auto m = phyModule(id, type, tag, dsp, 0, tx);
    // Only the listed outputs get a next port. The others stay unconnected and must not produce a
    // route.
    for (int i : connected)
        connect(m, i, "sink", 0);
    return m;
}

ModulePtr phyWithBuffers(const std::string& id, int type, int tag, int dsp, int rx, int tx,
                         const std::vector<int>& buffered) {
    auto m = phyModule(id, type, tag, dsp, rx, tx);
    for (int i : buffered) {
        // The side is chosen by rx: recorders and outputs are marked on their input ports,
        // players, built with rx 0, on their output ports. A module with both sides would be
        // marked on the inputs only. An index outside the list throws instead of marking nothing.
        if (rx > 0)
            m->list_port_rx.vec.at(static_cast<size_t>(i))->bid = 1;
        else
            m->list_port_tx.vec.at(static_cast<size_t>(i))->bid = 1;
    }
    return m;
}

// A link from dummy output "do" on DSP from (input phy_id, int_type) to dummy input "di" on
// DSP to (output phy_id, int_type).
ModuleVec link(int from, int inPhy, int inType, int to, int outPhy, int outType) {
    // The sending side is described by the input port of the type 21 module and the receiving side
    // by the output port of the type 6 module. The two are joined by port ids, here 0 on both,
    // while phy_id and int_type decide what becomes of the link.
    auto out = makeModule("do", 21, 1, 1);
    out->dsp_index = from;
    out->list_port_rx.vec[0]->phy_id = inPhy;
    out->list_port_rx.vec[0]->int_type = inType;
    connect(out, 0, "di", 0);
    auto in = makeModule("di", 6, 0, 1);
    in->dsp_index = to;
    in->list_port_tx.vec[0]->phy_id = outPhy;
    in->list_port_tx.vec[0]->int_type = outType;
    return {out, in};
}

} // namespace

// The number is the first run of digits behind a non-digit prefix, so "in12x3" gives 12, and a
// value too large for int stops at INT_MAX. It matters to the route table, where number 1 selects
// a different set of physical inputs from all the other numbers.
TEST(Rowan, ModuleNumberFromId) {
    struct Case {
        std::string id;
        int want;
    };
    const std::vector<Case> cases = {
        {"in1", 1},
        {"in2", 2},
        {"input01", 1},
        {"aux", 0},
        {"", 0},
        {"1in", 0}, // an id that starts with a digit has no number
        {"in12x3", 12},
        {"in 1", 1},
        // Long prefixes and long numbers are read whole.
        {std::string(40, 'a') + "1", 1},
        {"in" + std::string(20, '0') + "1", 1},
        {"in99999999999999999999", INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moduleNumberFromId(c.id), c.want) << c.id;
}

// Here a route number follows from the port's phy_id and not from a counter, so skipped ports
// leave gaps in the numbers instead of moving later ports down.
TEST(Rowan, RoutesAndRegisters) {
    struct Case {
        const char* name;
        std::function<Graph()> build;
        Routes want; // before the three register entries
        int reg5A05;
    };
    const std::vector<Case> cases = {
        {"input 1: physical inputs from 0",
         [] {
             // Port 3 carries phy_id 4, so the destination is 227 + 4 = 231, while the source uses
             // the port's place, 0 + 3.
             auto in = phySource("in1", 1, 0, 0, 4, {3});
             in->list_port_tx.vec[3]->phy_id = 4;
             return graphOf({in});
         },
         {{231, 3}},
         0x003F},
        {"any other input: physical inputs from 20",
         [] {
             // The same port as for input 1 now reads from 20 + 3 = 23, and the register gets a
             // different group of bits, 0x1800 in place of 0x3F.
             auto in = phySource("in2", 1, 0, 0, 4, {3});
             in->list_port_tx.vec[3]->phy_id = 4;
             return graphOf({in});
         },
         {{231, 23}},
         0x1800},
        {"every connected output, on each DSP's block",
         [] {
             // All six outputs are routed, with no limit of four as in the two-DSP table. The id
             // "input01" counts as number 1 and "aux" as none, so the two groups of bits combine
             // to 0x3F | 0x1800 = 0x183F.
             return graphOf({phySource("input01", 5, 0, 1, 6, {0, 1, 2, 3, 4, 5}),
                             phySource("aux", 1, 0, 2, 1, {0})});
         },
         {{420, 0}, {421, 1}, {422, 2}, {423, 3}, {424, 4}, {425, 5}, {612, 20}},
         0x183F},
        {"no connected output: no route and no bits",
         [] { return graphOf({phySource("in1", 1, 0, 0, 3, {})}); },
         {},
         0},
        {"type 16 clears its tag's pair",
         [] {
             // Tag 0 owns the lowest pair, so 0x3F & ~0x03 = 0x3C. The route goes to 4 * 0 + 1
             // from 419 + 2 = 421, the second port on DSP 1.
             return graphOf(
                 {phySource("in1", 1, 0, 0, 1, {0}), phyWithBuffers("out", 16, 0, 1, 2, 0, {1})});
         },
         {{228, 0}, {1, 421}},
         0x003C},
        {"types 2, 17, 4 and 19",
         [] {
             // Types 2 and 17 start at 100 and step by the channel count: 100 + 1 * 8 + 3 = 111
             // and 100 + 1 * 4 + 2 = 106. For types 4 and 19, tag 3 yields no route at all while
             // tag 9 does. None of the four types touches the register.
             return graphOf({phySource("net", 2, 1, 1, 8, {3}),
                             phyWithBuffers("netout", 17, 1, 0, 4, 0, {2}),
                             phySource("low4", 4, 3, 0, 1, {0}), phySource("hi4", 4, 9, 0, 2, {1}),
                             phyWithBuffers("low19", 19, 3, 2, 1, 0, {0}),
                             phyWithBuffers("hi19", 19, 9, 2, 2, 0, {0, 1})});
         },
         {{423, 111}, {106, 230}, {229, 67}, {66, 612}, {67, 613}},
         0},
        {"type 20 into the upper block",
         [] { return graphOf({phyWithBuffers("ref", 20, 1, 0, 2, 0, {1})}); },
         {{37, 229}},
         0},
        {"players and recorders from their offsets; without one, nothing",
         [] {
             // Offsets are added to 68. p0 has no buffered port and gets no route, yet its 2
             // channels still push p1 up, so port 1 of p1 is 68 + 2 + 1 = 71. Tag 7 lies behind a
             // gap and tag 99 outside the table.
             return graphOf({phyWithBuffers("p0", 3, 0, 0, 0, 2, {}),
                             phyWithBuffers("p1", 3, 1, 0, 0, 4, {1}),
                             phyWithBuffers("p7", 3, 7, 0, 0, 1, {0}),
                             phyWithBuffers("r0", 18, 0, 1, 1, 0, {0}),
                             phyWithBuffers("rbig", 18, 99, 1, 1, 0, {0})});
         },
         {{229, 71}, {68, 420}},
         0},
        {"modules beyond the configured DSPs add nothing",
         [] {
             // With three DSPs the valid indexes are 0 to 2. Modules at 3 and -1 are skipped
             // before the register is touched, so its value stays 0 as well.
             return graphOf(
                 {phySource("in1", 1, 0, 3, 1, {0}), phySource("in2", 1, 0, -1, 1, {0})});
         },
         {},
         0},
        {"TDM link from DSP 1 to DSP 0",
         [] {
             // With int_type 0 at both ends, the source is 419 + 2 = 421 on DSP 1 and the
             // destination is 227 + 5 = 232 on DSP 0.
             return Graph{link(1, 2, 0, 0, 5, 0), {"do", "di"}};
         },
         {{232, 421}},
         0},
        {"TDM link within one DSP adds nothing",
         [] {
             return Graph{link(2, 2, 0, 2, 5, 0), {"do", "di"}};
         },
         {},
         0},
        {"link-port link: no route",
         [] {
             // Types 1 and 2 mark the two ends of a link-port link. It needs no FPGA route and
             // leaves just a log line, which the LogLines test checks.
             return Graph{link(0, 1, 1, 1, 1, 2), {"do", "di"}};
         },
         {},
         0},
        {"unknown interface types are skipped",
         [] {
             auto a = link(1, 2, 3, 0, 5, 0);
             auto b = link(1, 2, 0, 0, 5, -1);
             // Both links are built with the same ids, so the second pair is renamed to keep the
             // modules apart in the map. Its connection has to be pointed at the new name too, or
             // the link would end at the first pair.
             b[0]->id = "do2";
             b[1]->id = "di2";
             b[0]->list_port_tx.vec[0]->list_next_port.vec[0]->m_id = "di2";
             return Graph{{a[0], a[1], b[0], b[1]}, {"do", "do2"}};
         },
         {},
         0},
        {"a missing peer, a missing peer port or a missing output port skips the link",
         [] {
             // One output port gets three entries: a peer port that does not exist, a peer that
             // does not exist, and a good one last. The single route proves that a bad entry is
             // passed over without ending the walk through the rest.
             auto v = link(1, 2, 0, 0, 5, 0);
             auto& next = v[0]->list_port_tx.vec[0]->list_next_port.vec;
             next[0]->id = 1;
             connect(v[0], 0, "ghost", 0);
             connect(v[0], 0, "di", 0); // still routed
             auto extra = std::make_shared<jInPort>();
             extra->id = 1;
             v[0]->list_port_rx.vec.push_back(extra); // no output port 1
             return Graph{v, {"do"}};
         },
         {{232, 421}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo_Rowan>(3);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        RouteVec routes;
        EXPECT_EQ(engine->buildRouteTable(modules, g.mlist, routes), 0);
        Routes want = c.want;
        // The input bits go to 23045 in this variant, where the two-DSP table uses 23046. The
        // other two registers are written as 0 in each case here, and all three follow the routes.
        want.emplace_back(23045, c.reg5A05);
        want.emplace_back(23046, 0);
        want.emplace_back(23047, 0);
        EXPECT_EQ(routesOf(routes), want);
    }
}

TEST(Rowan, LogLines) {
    struct Case {
        const char* name;
        std::function<Graph()> build;
        std::vector<std::string> want;
    };
    const std::string regs = "FPGA route output 23045 from input 0.\n"
                             "FPGA route output 23046 from input 0.\n"
                             "FPGA route output 23047 from input 0.\n";
    const std::vector<Case> cases = {
        {"no modules: only the register routes, no counter lines",
         [] { return Graph{}; },
         {"FPGA route output 23045 from input 0.\n", "FPGA route output 23046 from input 0.\n",
          "FPGA route output 23047 from input 0.\n"}},
        {"a link-port link is logged with DSP indexes and no route",
         [] {
             // LP0 and LP1 name the sending and receiving side and not the DSP, as the end-to-end
             // test shows with "DSP1 output LP0_1 to DSP2 LP1_1". The number behind them is the
             // phy_id, here 1 and 3.
             return Graph{link(0, 1, 1, 1, 3, 2), {"do", "di"}};
         },
         {"DSP0 output LP0_1 to DSP1 LP1_3.\n", "FPGA route output 23045 from input 0.\n",
          "FPGA route output 23046 from input 0.\n", "FPGA route output 23047 from input 0.\n"}},
        {"a TDM link is routed and not logged as a link",
         [] {
             return Graph{link(1, 2, 0, 0, 5, 0), {"do", "di"}};
         },
         {"FPGA route output 232 from input 421.\n", "FPGA route output 23045 from input 0.\n",
          "FPGA route output 23046 from input 0.\n", "FPGA route output 23047 from input 0.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo_Rowan>(3);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        RouteVec routes;
        engine->buildRouteTable(modules, g.mlist, routes);
        EXPECT_EQ(capture.texts(), c.want);
        // The link lines and the route lines share one level and code, so a caller can tell them
        // apart only by their text.
        for (const auto& l : capture.lines())
            EXPECT_EQ(std::make_pair(l.level, l.code), std::make_pair(2, 0));
    }
}

// Each connection into a type 20 module that names an echo canceller is turned to a new input of
// that canceller. The entry is rewritten in place, so the order of the mixer's connections is
// kept.
TEST(Rowan, ReferenceRedirect) {
    struct Entry {
        std::string mId;
        int id;
    };
    struct Case {
        const char* name;
        std::function<ModuleVec()> build;
        std::vector<Entry> mixerEntries; // of mixer output 0, afterwards
        std::vector<int> aecInputIds;    // of aec1's list_port_rx, afterwards
        int aecRxNum;
    };
    auto graph = [](const std::string& match, int connections, int aecRx, int aecPorts) {
        auto mixer = makeModule("mixer", 50, 0, 1);
        // Repeated connections go to the same reference input. Each of them must still get an
        // input of its own on the canceller, which is why two connections raise rx_num from 2 to
        // 4.
        for (int i = 0; i < connections; ++i)
            connect(mixer, 0, "ref1", 0);
        auto ref = makeModule("ref1", 20, 1, 0);
        ref->match_module_id = match;
        auto aec = makeModule("aec1", 100, aecPorts, 1);
        // Set apart from the number of ports so that the two can disagree. With a count of 1 and
        // two ports, the new port takes id 1 from the count, the connection takes position 2 from
        // the list, and rx_num becomes 2.
        aec->rx_num = aecRx;
        // The checks below rely on this order: 0 is the mixer, 1 the reference and 2 the
        // canceller.
        return ModuleVec{mixer, ref, aec};
    };
    const std::vector<Case> cases = {
        {"one connection into the reference",
         [&] { return graph("aec1", 1, 2, 2); },
         {{"aec1", 2}},
         {0, 1, 2},
         3},
        {"two connections add two inputs",
         [&] { return graph("aec1", 2, 2, 2); },
         {{"aec1", 2}, {"aec1", 3}},
         {0, 1, 2, 3},
         4},
        {"no echo canceller named", [&] { return graph("", 1, 2, 2); }, {{"ref1", 0}}, {0, 1}, 2},
        {"a missing echo canceller",
         [&] { return graph("aec9", 1, 2, 2); },
         {{"ref1", 0}},
         {0, 1},
         2},
        {"a connection to a missing module or a non-reference is left alone",
         [&] {
             // The graph starts without connections, so the output holds only these two. The
             // second goes straight to the canceller, which is not a type 20 module, and so must
             // keep its port 1.
             auto v = graph("aec1", 0, 2, 2);
             connect(v[0], 0, "ghost", 3);
             connect(v[0], 0, "aec1", 1);
             return v;
         },
         {{"ghost", 3}, {"aec1", 1}},
         {0, 1},
         2},
        // The entry names the position the new input takes, not a stale count.
        {"a count that disagrees with the port list",
         [&] { return graph("aec1", 1, 1, 2); },
         {{"aec1", 2}},
         {0, 1, 1},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo_Rowan>(3);
        ModuleVec list = c.build();
        // The call edits the modules in the list directly. No module is added or removed, and
        // nothing is logged, even when the named canceller is missing.
        engine->addAecDummies(list);
        std::vector<std::pair<std::string, int>> entries, want;
        for (const auto& e : list[0]->list_port_tx.vec[0]->list_next_port.vec)
            entries.emplace_back(e->m_id, e->id);
        for (const auto& e : c.mixerEntries)
            want.emplace_back(e.mId, e.id);
        EXPECT_EQ(entries, want);
        std::vector<int> ids;
        for (const auto& p : list[2]->list_port_rx.vec)
            ids.push_back(p->id);
        EXPECT_EQ(ids, c.aecInputIds);
        EXPECT_EQ(list[2]->rx_num, c.aecRxNum);
        EXPECT_EQ(list[1]->list_port_rx.vec.size(), 1u); // the reference keeps its ports
        EXPECT_EQ(list.size(), 3u);
        EXPECT_TRUE(capture.lines().empty());
    }
}

TEST(Rowan, PlaceAecModulesChangesNothing) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Rowan>(3);
    auto aec = makeModule("aec1", 100, 2, 1);
    // The canceller sits on DSP 1 and behind its reference in the id list, so a change of DSP or
    // of order would be noticed.
    aec->dsp_index = 1;
    auto ref = makeModule("ref1", 20, 1, 0);
    ref->match_module_id = "aec1";
    ModuleVec list{aec, ref};
    ModuleMap modules = mapOf(list);
    IdList aecModule{"aec1"};
    IdList mlist{"ref1", "aec1"};
    engine->placeAecModules(list, aecModule, mlist, modules);
    EXPECT_EQ(mlist.toVector(), (std::vector<std::string>{"ref1", "aec1"}));
    EXPECT_EQ(aecModule.toVector(), (std::vector<std::string>{"aec1"}));
    // The lists are compared by pointer, which says nothing about the modules' fields. That is why
    // dsp_index is checked on its own.
    EXPECT_EQ(list, (ModuleVec{aec, ref}));
    EXPECT_EQ(modules.size(), 2u);
    EXPECT_EQ(aec->dsp_index, 1);
}

TEST(Rowan, EndToEndLinkPortsAndRedirect) {
    TempDir dir;
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":50,"cpu_ulitity":50.0,"level_num":2},)"
                        R"({"module_type":100,"cpu_ulitity":5.0,"level_num":3},)"
                        R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})");
    // p1 feeds p2 and the reference from one output, and aec1 starts with a single input that p2
    // feeds. The redirect therefore has to add a second input, and the signal from p1 has to reach
    // it on another DSP.
    writeFile(
        "t.json",
        R"({"contents":{"version":1,"list_topo":[{"id":"t","list_module":[)"
        R"({"id":"in1","type":1,"tx_num":1,"list_port_tx":[)"
        R"({"id":0,"list_next_port":[{"id":0,"m_id":"p1"}]}]},)"
        R"({"id":"p1","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"p2"},{"id":0,"m_id":"ref1"}]}]},)"
        R"({"id":"ref1","type":20,"match_module_id":"aec1","rx_num":1,"list_port_rx":[{"id":0}]},)"
        R"({"id":"p2","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"aec1"}]}]},)"
        R"({"id":"aec1","type":100,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"}]}]},)"
        R"({"id":"out","type":16,"tag_id":1,"rx_num":1,)"
        R"("list_port_rx":[{"id":0}]}]}]}})");
    LogCapture capture;
    // The rest reads the output file, so a failed run must stop the test here.
    ASSERT_EQ(corvel(24, 1, capture.callback(), "t.json", "c.json", "o.json"), 0);

    TopologyDocument out;
    out.fromJson(readFile("o.json"));
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u);
    const jTopo& topo = *out.contents.list_topo.vec[0];
    // The map holds plain pointers into the parsed document, so "out" has to stay alive and
    // unchanged while they are used.
    std::map<std::string, const jModule*> byId;
    std::vector<std::pair<std::string, int>> placed;
    for (const auto& m : topo.list_module.vec) {
        placed.emplace_back(m->id, m->dsp_index);
        byId[m->id] = m.get();
    }
    // The reference is no longer reached; its signal enters the canceller's new input,
    // carried over from DSP 0 by the link that already serves p2.
    EXPECT_EQ(placed, (std::vector<std::pair<std::string, int>>{{"in1", 0},
                                                                {"p1", 0},
                                                                {"dummy_output0", 0},
                                                                {"dummy_input1", 1},
                                                                {"p2", 1},
                                                                {"aec1", 1},
                                                                {"dummy_output1", 1},
                                                                {"dummy_input2", 2},
                                                                {"out", 2}}));
    // Looking up a missing key with [] would insert a null pointer, so the presence of aec1 is
    // settled before it is used.
    ASSERT_EQ(byId.count("aec1"), 1u);
    EXPECT_EQ(byId["aec1"]->rx_num, 2);
    ASSERT_EQ(byId["aec1"]->list_port_rx.vec.size(), 2u);
    // The new port takes the old count as its id, which was 1.
    EXPECT_EQ(byId["aec1"]->list_port_rx.vec[1]->id, 1);
    std::vector<std::pair<std::string, int>> next;
    // One output of the dummy input feeds both receivers, so the redirected signal needs no second
    // link between DSP 0 and DSP 1.
    for (const auto& e : byId["dummy_input1"]->list_port_tx.vec.at(0)->list_next_port.vec)
        next.emplace_back(e->m_id, e->id);
    EXPECT_EQ(next, (std::vector<std::pair<std::string, int>>{{"p2", 0}, {"aec1", 1}}));

    // Both links run over link ports: logged, not routed. in1 sets 0x3F, out (tag 1)
    // clears 0x0C.
    EXPECT_EQ(routesOf(topo.list_route.vec),
              (Routes{{228, 0}, {4, 612}, {23045, 0x33}, {23046, 0}, {23047, 0}}));
    // Placement messages are left out by keeping only lines that begin with "dsp" or "FPGA" or
    // report a link port. Including "dsp" means that a counter line, which this variant does not
    // write, would make the comparison fail.
    std::vector<std::string> routeLines;
    for (const auto& t : capture.texts()) {
        if (t.rfind("dsp", 0) == 0 || t.rfind("FPGA", 0) == 0 ||
            t.find(" output LP") != std::string::npos)
            routeLines.push_back(t);
    }
    // The link lines come before the routes. The register value 0x33 appears in decimal as 51.
    EXPECT_EQ(routeLines, (std::vector<std::string>{"DSP0 output LP0_1 to DSP1 LP1_1.\n",
                                                    "DSP1 output LP0_1 to DSP2 LP1_1.\n",
                                                    "FPGA route output 228 from input 0.\n",
                                                    "FPGA route output 4 from input 612.\n",
                                                    "FPGA route output 23045 from input 51.\n",
                                                    "FPGA route output 23046 from input 0.\n",
                                                    "FPGA route output 23047 from input 0.\n"}));
    // Checked over the whole run and not just the route lines. The text is printed on failure to
    // show which message had level 1.
    for (const auto& l : capture.lines())
        EXPECT_NE(l.level, 1) << l.text;
}
