// The three-DSP variant with link ports: the module number of an input's id, the route
// table from the dispatched phy_id with TDM links routed and link-port links logged, the
// reference redirect onto the echo canceller, and the empty chain placement.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "test_support.h"
#include "variants/rowan.h"

using namespace testing_support;

namespace {

// A module whose ports carry phy_id 1, 2, ... in list order.
ModulePtr phyModule(const std::string& id, int type, int tag, int dsp, int rx, int tx) {
    auto m = makeModule(id, type, rx, tx, tag);
    m->dsp_index = dsp;
    for (size_t i = 0; i < m->list_port_rx.vec.size(); ++i)
        m->list_port_rx.vec[i]->phy_id = static_cast<int>(i) + 1;
    for (size_t i = 0; i < m->list_port_tx.vec.size(); ++i)
        m->list_port_tx.vec[i]->phy_id = static_cast<int>(i) + 1;
    return m;
}

ModulePtr source(const std::string& id, int type, int tag, int dsp, int tx,
                 const std::vector<int>& connected) {
    auto m = phyModule(id, type, tag, dsp, 0, tx);
    for (int i : connected)
        connect(m, i, "sink", 0);
    return m;
}

ModulePtr withBuffers(const std::string& id, int type, int tag, int dsp, int rx, int tx,
                      const std::vector<int>& buffered) {
    auto m = phyModule(id, type, tag, dsp, rx, tx);
    for (int i : buffered) {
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

using Routes = std::vector<std::pair<int, int>>; // (dest, source)

Routes routesOf(const RouteVec& v) {
    Routes r;
    for (const auto& e : v)
        r.emplace_back(e->dest, e->source);
    return r;
}

struct Graph {
    ModuleVec modules;
    IdList mlist;
};

Graph graphOf(ModuleVec modules) {
    Graph g;
    for (const auto& m : modules)
        g.mlist.push_back(m->id);
    g.modules = std::move(modules);
    return g;
}

} // namespace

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

TEST(Rowan, RoutesAndRegisters) {
    struct Case {
        const char* name;
        std::function<Graph()> build;
        Routes want; // before the three register entries
        int value05;
    };
    const std::vector<Case> cases = {
        {"input 1: physical inputs from 0",
         [] {
             auto in = source("in1", 1, 0, 0, 4, {3});
             in->list_port_tx.vec[3]->phy_id = 4;
             return graphOf({in});
         },
         {{231, 3}},
         0x003F},
        {"any other input: physical inputs from 20",
         [] {
             auto in = source("in2", 1, 0, 0, 4, {3});
             in->list_port_tx.vec[3]->phy_id = 4;
             return graphOf({in});
         },
         {{231, 23}},
         0x1800},
        {"every connected output, on each DSP's block",
         [] {
             return graphOf({source("input01", 5, 0, 1, 6, {0, 1, 2, 3, 4, 5}),
                             source("aux", 1, 0, 2, 1, {0})});
         },
         {{420, 0}, {421, 1}, {422, 2}, {423, 3}, {424, 4}, {425, 5}, {612, 20}},
         0x183F},
        {"no connected output: no route and no bits",
         [] { return graphOf({source("in1", 1, 0, 0, 3, {})}); },
         {},
         0},
        {"type 16 clears its tag's pair",
         [] {
             return graphOf(
                 {source("in1", 1, 0, 0, 1, {0}), withBuffers("out", 16, 0, 1, 2, 0, {1})});
         },
         {{228, 0}, {1, 421}},
         0x003C},
        {"types 2, 17, 4 and 19",
         [] {
             return graphOf({source("net", 2, 1, 1, 8, {3}),
                             withBuffers("netout", 17, 1, 0, 4, 0, {2}),
                             source("low4", 4, 3, 0, 1, {0}), source("hi4", 4, 9, 0, 2, {1}),
                             withBuffers("low19", 19, 3, 2, 1, 0, {0}),
                             withBuffers("hi19", 19, 9, 2, 2, 0, {0, 1})});
         },
         {{423, 111}, {106, 230}, {229, 67}, {66, 612}, {67, 613}},
         0},
        {"type 20 into the upper block",
         [] { return graphOf({withBuffers("ref", 20, 1, 0, 2, 0, {1})}); },
         {{37, 229}},
         0},
        {"players and recorders from their offsets; without one, nothing",
         [] {
             return graphOf(
                 {withBuffers("p0", 3, 0, 0, 0, 2, {}), withBuffers("p1", 3, 1, 0, 0, 4, {1}),
                  withBuffers("p7", 3, 7, 0, 0, 1, {0}), withBuffers("r0", 18, 0, 1, 1, 0, {0}),
                  withBuffers("rbig", 18, 99, 1, 1, 0, {0})});
         },
         {{229, 71}, {68, 420}},
         0},
        {"modules beyond the configured DSPs add nothing",
         [] {
             return graphOf({source("in1", 1, 0, 3, 1, {0}), source("in2", 1, 0, -1, 1, {0})});
         },
         {},
         0},
        {"TDM link from DSP 1 to DSP 0",
         [] {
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
             return Graph{link(0, 1, 1, 1, 1, 2), {"do", "di"}};
         },
         {},
         0},
        {"unknown interface types are skipped",
         [] {
             auto a = link(1, 2, 3, 0, 5, 0);
             auto b = link(1, 2, 0, 0, 5, -1);
             b[0]->id = "do2";
             b[1]->id = "di2";
             b[0]->list_port_tx.vec[0]->list_next_port.vec[0]->m_id = "di2";
             return Graph{{a[0], a[1], b[0], b[1]}, {"do", "do2"}};
         },
         {},
         0},
        {"a missing peer, a missing peer port or a missing output port skips the link",
         [] {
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
        want.emplace_back(23045, c.value05);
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
        for (const auto& l : capture.lines())
            EXPECT_EQ(std::make_pair(l.level, l.code), std::make_pair(2, 0));
    }
}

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
        for (int i = 0; i < connections; ++i)
            connect(mixer, 0, "ref1", 0);
        auto ref = makeModule("ref1", 20, 1, 0);
        ref->match_module_id = match;
        auto aec = makeModule("aec1", 100, aecPorts, 1);
        aec->rx_num = aecRx;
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
    aec->dsp_index = 1;
    auto ref = makeModule("ref1", 20, 1, 0);
    ref->match_module_id = "aec1";
    ModuleVec list{aec, ref};
    ModuleMap modules = mapOf(list);
    IdList aecModule{"aec1"};
    IdList mlist{"ref1", "aec1"};
    engine->placeAecModules(list, aecModule, mlist, modules);
    EXPECT_EQ(idsOf(mlist), (std::vector<std::string>{"ref1", "aec1"}));
    EXPECT_EQ(idsOf(aecModule), (std::vector<std::string>{"aec1"}));
    EXPECT_EQ(list, (ModuleVec{aec, ref}));
    EXPECT_EQ(modules.size(), 2u);
    EXPECT_EQ(aec->dsp_index, 1);
}
