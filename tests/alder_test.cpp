// SPDX-License-Identifier: MIT
// The echo-canceller bridge device: its driver, its ordering walk, the four bridge modules
// and its fixed channel numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "test_support.h"
#include "variants/alder.h"

using namespace testing_support;

namespace {

using Ids = std::vector<std::string>;

// Equality lets whole vectors of connections be compared, and the stream operator below lets gtest
// print them readably when a comparison fails.
struct Entry {
    std::string module;
    int id;
    bool operator==(const Entry& o) const { return module == o.module && id == o.id; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.module << ":" << e.id;
}

// The stored order is kept, so the expected lists also fix the order of a fan-out.
std::vector<Entry> entriesOf(const jOutPort& port) {
    std::vector<Entry> out;
    for (const auto& e : port.list_next_port.vec)
        out.push_back({e->m_id, e->id});
    return out;
}

// Repeated ids are kept as they stand, which the test with two cancellers relies on.
std::vector<int> inputIds(const jModule& m) {
    std::vector<int> ids;
    for (const auto& p : m.list_port_rx.vec)
        ids.push_back(p->id);
    return ids;
}

std::vector<int> outputIds(const jModule& m) {
    std::vector<int> ids;
    for (const auto& p : m.list_port_tx.vec)
        ids.push_back(p->id);
    return ids;
}

// Collects the lines at level 1, so a test can demand exactly one error or none while other
// progress messages are ignored.
std::vector<LogLine> levelOne(const LogCapture& capture) {
    std::vector<LogLine> out;
    for (const auto& l : capture.lines()) {
        if (l.level == 1) out.push_back(l);
    }
    return out;
}

// Source S (type 1) feeds the canceller on inputs 0 and 1; the canceller's outputs feed X
// and Y, and its output 2 is unconnected.
struct CancellerGraph {
    ModulePtr s = makeModule("S", 1, 0, 2);
    ModulePtr aec = makeModule("AEC", 100, 4, 3);
    ModulePtr x = makeModule("X", 16, 1, 0);
    ModulePtr y = makeModule("Y", 16, 2, 0);
    // Output 1 feeds Y before X, and X is also fed by output 0. That gives the tests a fan-out
    // whose order matters and a destination that is reached twice.
    CancellerGraph() {
        connect(s, 0, "AEC", 0);
        connect(s, 1, "AEC", 1);
        connect(aec, 0, "X", 0);
        connect(aec, 1, "Y", 1);
        connect(aec, 1, "X", 0);
    }
    // Hands out the same module pointers, so a test can look at g.s or g.aec after the engine has
    // changed the graph.
    ModuleVec all() const { return {s, aec, x, y}; }
};

} // namespace

// Each graph is walked from A with a fresh engine and log. The walk must empty its work list, keep
// A in front, list the reached modules once each and log a single error.
TEST(AlderOrder, CycleStopsWithMessageAndKeepsEveryReachedModule) {
    // Where in the cycle the walk notices it is up to the guard; what must hold is the one
    // message naming a module of the cycle and every reached module kept once.
    struct Case {
        const char* name;
        // A function rather than a finished graph, so the modules are built when their case runs.
        std::function<ModuleVec()> graph;
        // Ids that the message may name. In the second case this includes D, which hangs behind
        // the loop and is not part of it.
        Ids cycle;
        // Has to be sorted, because the walk's result is sorted before the two are compared.
        Ids reached;
    };
    std::vector<Case> cases = {
        {"two-module cycle",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 1, 1),
                  c = makeModule("C", 50, 1, 1);
             connect(a, 0, "B", 0);
             connect(b, 0, "C", 0);
             // Closes the loop on the input that A feeds as well, so B is entered from outside and
             // from inside the cycle.
             connect(c, 0, "B", 0);
             return ModuleVec{a, b, c};
         },
         {"B", "C"},
         {"A", "B", "C"}},
        {"cycle with a module behind it",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 1, 1),
                  c = makeModule("C", 50, 1, 2), d = makeModule("D", 16, 1, 0);
             connect(a, 0, "B", 0);
             connect(b, 0, "C", 0);
             connect(c, 0, "B", 0);
             connect(c, 1, "D", 0);
             return ModuleVec{a, b, c, d};
         },
         {"B", "C", "D"},
         {"A", "B", "C", "D"}},
        {"module feeding itself",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 1, 1);
             connect(a, 0, "B", 0);
             connect(b, 0, "B", 0);
             return ModuleVec{a, b};
         },
         {"B"},
         {"A", "B"}},
        // Each self-fed module moves its output behind itself again before the output
        // reaches the front: the outputs are never walked, and are kept behind the order.
        {"self-fed modules with an output behind each",
         [] {
             ModuleVec all{makeModule("A", 1, 0, 1)};
             for (const std::string i : {"0", "1", "2"}) {
                 connect(all.front(), 0, "f" + i, 0);
                 auto f = makeModule("f" + i, 50, 2, 1);
                 // The self-connection is made before the one to the output, so it comes first
                 // among the destinations of f.
                 connect(f, 0, "f" + i, 1);
                 connect(f, 0, "o" + i, 0);
                 all.push_back(f);
                 all.push_back(makeModule("o" + i, 16, 1, 0));
             }
             return all;
         },
         {"f0", "f1", "f2"},
         {"A", "f0", "f1", "f2", "o0", "o1", "o2"}},
    };
    // One source into separate cycles of coprime lengths: the walk's state repeats only
    // after the product of the lengths (6.5e9 rounds), so the walk must stop on what it has
    // walked, not on a repeated state.
    Ids primeCycle, primeReached{"A"};
    // Builds the expected ids: c2_0 and c2_1, then c3_0 to c3_2, and so on. The lengths add up to
    // 129 modules, or 130 with A.
    for (const int length : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29}) {
        for (int k = 0; k < length; ++k) {
            const std::string id = "c" + std::to_string(length) + "_" + std::to_string(k);
            primeCycle.push_back(id);
            primeReached.push_back(id);
        }
    }
    // Sorting is by text, which puts c11_0 before c2_0, so the order in which the ids were
    // generated would not match the sorted result.
    std::sort(primeReached.begin(), primeReached.end());
    cases.push_back({"cycles of coprime lengths",
                     [] {
                         // The lambda captures nothing and needs its own copy of the lengths. It
                         // must stay equal to the list in the loop above, as must the way the
                         // names are formed, or the expected ids no longer fit the graph.
                         const std::vector<int> lengths{2, 3, 5, 7, 11, 13, 17, 19, 23, 29};
                         ModuleVec all{makeModule("A", 1, 0, 1)};
                         for (const int length : lengths) {
                             auto name = [length](int k) {
                                 return "c" + std::to_string(length) + "_" + std::to_string(k);
                             };
                             // One output of A leads into the first module of every cycle, so all
                             // ten are walked at the same time.
                             connect(all.front(), 0, name(0), 0);
                             for (int k = 0; k < length; ++k) {
                                 all.push_back(makeModule(name(k), 50, 1, 1));
                                 // The remainder closes the ring: with length 3, module 0 feeds 1,
                                 // 1 feeds 2 and 2 feeds 0 again.
                                 connect(all.back(), 0, name((k + 1) % length), 0);
                             }
                         }
                         return all;
                     },
                     primeCycle, primeReached});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo_Alder>(2);
        const ModuleVec graph = c.graph();
        ModuleMap modules = mapOf(graph);
        IdList work{"A"};
        IdList mlist;
        engine->resortModules(modules, work, mlist);
        EXPECT_TRUE(work.empty());
        Ids order = mlist.toVector();
        // front() on an empty vector is undefined, so an empty result must end the test here. The
        // check on A has to come before the sort, which discards the walk's order.
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), "A");
        std::sort(order.begin(), order.end());
        // Equality with the sorted list rules out missing modules and duplicates alike, since a
        // repeated id would make the result longer.
        EXPECT_EQ(order, c.reached);
        const std::vector<LogLine> errors = levelOne(capture);
        // An ASSERT because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 3);
        const std::string& text = errors[0].text;
        EXPECT_TRUE(std::any_of(c.cycle.begin(), c.cycle.end(), [&](const std::string& id) {
            return text == "module " + id + " order walk cannot finish.\n";
        })) << text;
    }
}

// The path becomes S, aecPreDummyOutput on DSP 0, aecPreDummyInput and the canceller on DSP 1,
// aecPostDummyOutput on DSP 1, aecPostDummyInput on DSP 0, then X and Y. Each pair is one crossing
// between the DSPs.
TEST(AlderBridges, OneCancellerIsWrappedOnBothSides) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo_Alder>(2);
    CancellerGraph g;
    ModuleMap modules = mapOf(g.all());
    IdList mlist{"S", "AEC", "X", "Y"};
    EXPECT_EQ(engine->addDummyModules(modules, mlist), 0);
    EXPECT_TRUE(capture.lines().empty());
    // The four bridge modules go into the map but not into this list; putting them in order is
    // left to the ordering walk.
    EXPECT_EQ(mlist.toVector(), (Ids{"S", "AEC", "X", "Y"}));

    const jModule* preOut = modules.find("aecPreDummyOutput");
    const jModule* preIn = modules.find("aecPreDummyInput");
    const jModule* postOut = modules.find("aecPostDummyOutput");
    const jModule* postIn = modules.find("aecPostDummyInput");
    // find() yields a null pointer for a missing id, so all four are checked before they are
    // dereferenced.
    ASSERT_TRUE(preOut && preIn && postOut && postIn);
    struct Shape {
        const jModule* m;
        int type, dsp, rx, tx;
    };
    // The pre pair has fixed sizes, 4 ports on the sending side and 8 on the receiving side. The
    // post pair has 2 because two of the canceller's three outputs are connected.
    for (const Shape& s : {Shape{preOut, 21, 0, 4, 4}, Shape{preIn, 6, 1, 8, 8},
                           Shape{postOut, 21, 1, 2, 2}, Shape{postIn, 6, 0, 2, 2}}) {
        SCOPED_TRACE(s.m->id);
        EXPECT_EQ(s.m->type, s.type);
        EXPECT_EQ(s.m->dsp_index, s.dsp);
        EXPECT_EQ(s.m->rx_num, s.rx);
        EXPECT_EQ(s.m->tx_num, s.tx);
    }

    // Into the canceller over the pre pair.
    EXPECT_EQ(entriesOf(*g.s->list_port_tx.vec[0]), (std::vector<Entry>{{"aecPreDummyOutput", 0}}));
    EXPECT_EQ(entriesOf(*g.s->list_port_tx.vec[1]), (std::vector<Entry>{{"aecPreDummyOutput", 1}}));
    // All four inputs exist although S uses just the first two.
    EXPECT_EQ(inputIds(*preOut), (std::vector<int>{0, 1, 2, 3}));
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(entriesOf(*preOut->list_port_tx.vec[j]),
                  (std::vector<Entry>{{"aecPreDummyInput", j}}));
    }
    // All eight outputs are wired to the canceller, while the sending side fills the first four
    // inputs of this module.
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(entriesOf(*preIn->list_port_tx.vec[j]), (std::vector<Entry>{{"AEC", j}}));
    }
    // The canceller had four inputs; the bridge extends it to eight so that each output of the pre
    // pair has a port to arrive at.
    EXPECT_EQ(inputIds(*g.aec), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g.aec->rx_num, 8);
    EXPECT_EQ(g.aec->dsp_index, 1);

    // Out of the canceller over the post pair, in output order.
    EXPECT_EQ(entriesOf(*g.aec->list_port_tx.vec[0]),
              (std::vector<Entry>{{"aecPostDummyOutput", 0}}));
    EXPECT_EQ(entriesOf(*g.aec->list_port_tx.vec[1]),
              (std::vector<Entry>{{"aecPostDummyOutput", 1}}));
    // An output without destinations stays empty and takes no port on the post pair.
    EXPECT_TRUE(g.aec->list_port_tx.vec[2]->list_next_port.vec.empty());
    EXPECT_EQ(inputIds(*postOut), (std::vector<int>{0, 1}));
    EXPECT_EQ(outputIds(*postOut), (std::vector<int>{0, 1}));
    EXPECT_EQ(entriesOf(*postOut->list_port_tx.vec[0]),
              (std::vector<Entry>{{"aecPostDummyInput", 0}}));
    EXPECT_EQ(entriesOf(*postOut->list_port_tx.vec[1]),
              (std::vector<Entry>{{"aecPostDummyInput", 1}}));
    EXPECT_EQ(inputIds(*postIn), (std::vector<int>{0, 1}));
    EXPECT_EQ(entriesOf(*postIn->list_port_tx.vec[0]), (std::vector<Entry>{{"X", 0}}));
    // The whole fan-out of output 1 moves behind the bridge in its old order, so one crossing
    // serves both destinations.
    EXPECT_EQ(entriesOf(*postIn->list_port_tx.vec[1]), (std::vector<Entry>{{"Y", 1}, {"X", 0}}));

    // Nothing else moved off DSP 0.
    for (const auto& m : {g.s, g.x, g.y})
        EXPECT_EQ(m->dsp_index, 0) << m->id;
}

// Both cancellers are fed from a single pre pair. Output j of its receiving side leads to input j
// of A1 and then of A2.
TEST(AlderBridges, PreInputFeedsEveryCancellerAndEndsWithTwelveInputs) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Alder>(2);
    auto s = makeModule("S", 1, 0, 2);
    auto a1 = makeModule("A1", 100, 4, 1), a2 = makeModule("A2", 100, 4, 1);
    connect(s, 0, "A1", 0);
    connect(s, 1, "A2", 3);
    ModuleMap modules = mapOf({s, a1, a2});
    IdList mlist{"S", "A1", "A2"};
    engine->addDummyModules(modules, mlist);

    const jModule* preIn = modules.find("aecPreDummyInput");
    ASSERT_NE(preIn, nullptr);
    EXPECT_EQ(outputIds(*preIn), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(entriesOf(*preIn->list_port_tx.vec[j]),
                  (std::vector<Entry>{{"A1", j}, {"A2", j}}));
    }
    // Ids 4 to 7 occur twice, giving twelve ports, while rx_num stays at 8. With several
    // cancellers the count is therefore not the length of the port list.
    EXPECT_EQ(inputIds(*preIn), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7}));
    EXPECT_EQ(preIn->rx_num, 8);
    EXPECT_EQ(preIn->tx_num, 8);
    // Two cancellers share the pre pair: their inputs map onto the same positions.
    EXPECT_EQ(entriesOf(*s->list_port_tx.vec[0]), (std::vector<Entry>{{"aecPreDummyOutput", 0}}));
    EXPECT_EQ(entriesOf(*s->list_port_tx.vec[1]), (std::vector<Entry>{{"aecPreDummyOutput", 3}}));
    // Unconnected canceller outputs use no post ports.
    EXPECT_EQ(modules.find("aecPostDummyOutput")->rx_num, 0);
    EXPECT_TRUE(modules.find("aecPostDummyInput")->list_port_tx.vec.empty());
}

// The pre pair bridges canceller inputs 0 to 3. A connection to another position, or to a module
// that is not in the map, must keep both its destination and its position.
TEST(AlderBridges, ConnectionsWithoutABridgePositionAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        std::string dest;
        int position;
        Entry expected;
    };
    const std::vector<Case> cases = {
        {"highest bridged input", "AEC", 3, {"aecPreDummyOutput", 3}},
        {"canceller input above the bridge", "AEC", 5, {"AEC", 5}},
        {"negative position", "AEC", -1, {"AEC", -1}},
        {"missing destination", "ghost", 0, {"ghost", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo_Alder>(2);
        auto s = makeModule("S", 1, 0, 1);
        // Six inputs make position 5 a real port of the canceller that still lies above the
        // bridged range.
        auto aec = makeModule("AEC", 100, 6, 1);
        connect(s, 0, c.dest, c.position);
        ModuleMap modules = mapOf({s, aec});
        IdList mlist{"S", "AEC"};
        engine->addDummyModules(modules, mlist);
        EXPECT_EQ(entriesOf(*s->list_port_tx.vec[0]), (std::vector<Entry>{c.expected}));
    }
}

// Having one of the four ids taken is enough to leave out all the bridges, so the graph cannot end
// up half rewired.
TEST(AlderBridges, ABridgeIdHeldByTheTopologyLeavesTheGraphAlone) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Alder>(2);
    CancellerGraph g;
    auto holder = makeModule("aecPostDummyInput", 50, 1, 1);
    ModuleVec all = g.all();
    all.push_back(holder);
    ModuleMap modules = mapOf(all);
    IdList mlist{"S", "AEC", "X", "Y"};
    // Taken before the call, to show that neither the source's nor the canceller's connections
    // were touched.
    const std::string before = g.s->toString() + g.aec->toString();
    engine->addDummyModules(modules, mlist);
    EXPECT_EQ(g.s->toString() + g.aec->toString(), before);
    EXPECT_FALSE(modules.contains("aecPreDummyOutput"));
    // Comparing pointers shows that the entry is still the topology's own module and not a bridge
    // stored under the same id.
    EXPECT_EQ(modules.find("aecPostDummyInput"), holder.get());
}

// Types 1 and 16 use maps that repeat every eight ports: for type 1, port 9 gives 4 like port 1,
// and port -1 gives 6 like port 7. Others add the port to a base, so type 2 with port 3 gives 9 +
// 3 = 12. Types 6 and 21 start at 41 on DSP 0 and at 1 on DSP 1. Types 3, 7, 18 and 100 give 0.
TEST(AlderChannels, FixedMapsAndOffsetsLeaveTheCountersAlone) {
    struct Case {
        int dsp, type, portId, expected;
    };
    const std::vector<Case> cases = {
        {0, 1, 0, 3},   {0, 1, 9, 4},   {1, 1, 7, 6},  {0, 1, -1, 6},  {0, 16, 2, 4},
        {0, 16, 8, 2},  {0, 16, -8, 2}, {0, 2, 3, 12}, {0, 17, 0, 9},  {0, 4, 1, 58},
        {0, 19, 2, 59}, {0, 20, 3, 48}, {1, 6, 2, 3},  {0, 6, 2, 43},  {1, 21, 0, 1},
        {0, 21, 0, 41}, {0, 3, 5, 0},   {0, 18, 5, 0}, {0, 100, 1, 0}, {0, 7, 1, 0},
    };
    TempDir dir;
    auto engine = makeEngine<ITopo_Alder>(2);
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " port " + std::to_string(c.portId));
        PhyRow in{}, out{};
        // Counters that are not zero reveal a reset as well as an increment; the untouched copies
        // below hold the values they must still have afterwards.
        in[0] = 5;
        out[1] = 7;
        EXPECT_EQ(engine->nextPhyChannel(c.dsp, 1, 2, in, out, c.type, 8, c.portId), c.expected);
        PhyRow in0{}, out0{};
        in0[0] = 5;
        out0[1] = 7;
        EXPECT_EQ(in, in0);
        EXPECT_EQ(out, out0);
    }
}

namespace {

// The route from 7 to 5 is a marker: a driver that rebuilt or cleared the route table would lose
// it.
std::shared_ptr<jTopo> addTopology(TopologyDocument& doc, const ModuleVec& modules) {
    auto topo = std::make_shared<jTopo>();
    topo->id = "t";
    topo->list_module.vec = modules;
    auto route = std::make_shared<jRoutes>();
    route->dest = 5;
    route->source = 7;
    topo->list_route.vec.push_back(route);
    // The document and the caller share the topology, so its state can be read through the
    // returned pointer after the analysis.
    doc.contents.list_topo.vec.push_back(topo);
    return topo;
}

Ids moduleIds(const jTopo& topo) {
    Ids ids;
    for (const auto& m : topo.list_module.vec)
        ids.push_back(m->id);
    return ids;
}

} // namespace

// The refusal must come before any work: -1 is returned, the version line is the whole log, the
// document reads the same and no buffer table has been set up.
TEST(AlderDriver, VersionOneIsRefusedUntouched) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo_Alder>(2);
    TopologyDocument doc;
    doc.contents.version = 1;
    CancellerGraph g;
    auto topo = addTopology(doc, g.all());
    const std::string before = doc.toString();
    EXPECT_EQ(engine->analyse(doc), -1);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, 0, "Topo version 1.\n"}}));
    EXPECT_EQ(doc.toString(), before);
    EXPECT_TRUE(topo->buffer_num.vec.empty());
}

// Versions 0 and 2 are both accepted and take the same steps, so one body serves for both.
TEST(AlderDriver, AnalysesWithoutAllocationOrRouteTable) {
    for (int version : {0, 2}) {
        SCOPED_TRACE(version);
        TempDir dir;
        LogCapture capture;
        auto catalogue = makeCatalogue({});
        CurrentCatalogue current(catalogue.get());
        auto engine = makeEngine<ITopo_Alder>(2);
        TopologyDocument doc;
        doc.contents.version = version;
        // No canceller: the bridges are reached by nothing. "lonely" is reached by nothing
        // either and drops out.
        auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 1, 1),
             c = makeModule("C", 16, 1, 0), lonely = makeModule("lonely", 50, 1, 1);
        connect(a, 0, "B", 0);
        connect(b, 0, "C", 0);
        // An index left over from earlier; the analysis must bring it back to 0.
        c->dsp_index = 2;
        // Listed against the direction of the connections, so the order A, B, C in the result has
        // to come from the walk and not from the input.
        auto topo = addTopology(doc, {c, lonely, b, a});
        EXPECT_EQ(engine->analyse(doc), 0);

        const Ids texts = capture.texts();
        // Guards the iterator range below, which takes the first three lines.
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(Ids(texts.begin(), texts.begin() + 3),
                  (Ids{"Topo version " + std::to_string(version) + ".\n", "resort module...\n",
                       "add dummy...\n"}));
        // The missing message stands for the skipped allocation step; the steps that do run are
        // fixed by the three lines above.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "alloc resource...\n"), 0);
        EXPECT_TRUE(levelOne(capture).empty());

        EXPECT_EQ(moduleIds(*topo), (Ids{"A", "B", "C"}));
        for (const auto& m : topo->list_module.vec)
            EXPECT_EQ(m->dsp_index, 0) << m->id;
        // The table has one entry for each of twelve processor indices, not for each of the two
        // DSPs.
        EXPECT_EQ(topo->buffer_num.vec.size(), 12u);
        ASSERT_EQ(topo->list_route.vec.size(), 1u);
        EXPECT_EQ(topo->list_route.vec[0]->dest, 5);
        EXPECT_EQ(topo->list_route.vec[0]->source, 7);
    }
}

TEST(AlderDriver, CancellerChainIsOrderedThroughTheBridges) {
    TempDir dir;
    LogCapture capture;
    auto catalogue = makeCatalogue({});
    CurrentCatalogue current(catalogue.get());
    auto engine = makeEngine<ITopo_Alder>(2);
    TopologyDocument doc;
    CancellerGraph g;
    auto topo = addTopology(doc, g.all());
    EXPECT_EQ(engine->analyse(doc), 0);
    // X is named before Y on the first post output and after Y on the second; it takes the later
    // place and so ends up last.
    EXPECT_EQ(moduleIds(*topo), (Ids{"S", "aecPreDummyOutput", "aecPreDummyInput", "AEC",
                                     "aecPostDummyOutput", "aecPostDummyInput", "Y", "X"}));
    std::vector<int> dsps;
    for (const auto& m : topo->list_module.vec)
        dsps.push_back(m->dsp_index);
    // Just the stretch from the pre pair's receiving side to the post pair's sending side runs on
    // DSP 1.
    EXPECT_EQ(dsps, (std::vector<int>{0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(levelOne(capture).empty());
}

TEST(AlderEndToEnd, OneCancellerDeviceRunsThroughTheWholePipeline) {
    TempDir dir;
    // Types 6 and 21 are not in the topology below. They are listed for the bridge modules,
    // without a processor load.
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":100,"cpu_ulitity":2.0,"level_num":2},)"
                        R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})");
    writeFile("t.json", R"({"contents":{"version":2,"list_topo":[{"id":"t","list_module":[)"
                        R"({"id":"S","type":1,"tx_num":2,"list_port_tx":[)"
                        R"({"id":0,"list_next_port":[{"id":0,"m_id":"AEC"}]},)"
                        R"({"id":1,"list_next_port":[{"id":1,"m_id":"AEC"}]}]},)"
                        R"({"id":"AEC","type":100,"rx_num":4,"tx_num":1,)"
                        R"("list_port_rx":[{"id":0},{"id":1},{"id":2},{"id":3}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"X"}]}]},)"
                        R"({"id":"X","type":16,"rx_num":1,"list_port_rx":[{"id":0}]}]}]}})");
    LogCapture capture;
    // Goes through the public entry point with product type 20, so choosing the engine and reading
    // and writing the files are covered as well.
    EXPECT_EQ(corvel(20, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
    const std::string text = readFile("o.json");
    TopologyDocument out;
    out.fromJson(text);
    // The raw output is attached to the failure, since a text that could not be parsed would also
    // end up here.
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u) << text;
    const jTopo& topo = *out.contents.list_topo.vec[0];
    // Three modules from the topology and four bridge modules.
    EXPECT_EQ(moduleIds(topo), (Ids{"S", "aecPreDummyOutput", "aecPreDummyInput", "AEC",
                                    "aecPostDummyOutput", "aecPostDummyInput", "X"}));
    std::vector<int> dsps, nids;
    for (const auto& m : topo.list_module.vec) {
        dsps.push_back(m->dsp_index);
        nids.push_back(m->nid);
    }
    EXPECT_EQ(dsps, (std::vector<int>{0, 0, 1, 1, 1, 0, 0}));
    // The numbers follow the final order of the list, starting from 1.
    EXPECT_EQ(nids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(topo.list_route.vec.empty());
    EXPECT_EQ(topo.buffer_num.vec.size(), 12u);
    // The parsed list above is empty in any case, so the raw text is checked for null being
    // written.
    EXPECT_TRUE(text.ends_with("\"list_route\":null}]}}")) << text;

    // Channels from the fixed maps: S's outputs 0 and 1, X's input 0, and the two ends of
    // each bridge (DSP 0 from 41, DSP 1 from 1).
    const auto& mods = topo.list_module.vec;
    EXPECT_EQ(mods[0]->list_port_tx.vec[0]->phy_id, 3);
    EXPECT_EQ(mods[0]->list_port_tx.vec[1]->phy_id, 4);
    EXPECT_EQ(mods[1]->list_port_rx.vec[0]->phy_id, 41);
    // The eighth output on DSP 1: 1 + 7 = 8.
    EXPECT_EQ(mods[2]->list_port_tx.vec[7]->phy_id, 8);
    EXPECT_EQ(mods[4]->list_port_rx.vec[0]->phy_id, 1);
    // The same 41 as on the input of aecPreDummyOutput: both modules sit on DSP 0, and the number
    // depends on the DSP and the port, not on the direction.
    EXPECT_EQ(mods[5]->list_port_tx.vec[0]->phy_id, 41);
    EXPECT_EQ(mods[6]->list_port_rx.vec[0]->phy_id, 2);
    // X is now fed from the receiving end of the post pair instead of from the canceller.
    EXPECT_EQ(entriesOf(*mods[5]->list_port_tx.vec[0]), (std::vector<Entry>{{"X", 0}}));

    const std::vector<std::string> texts = capture.texts();
    // The allocation step is skipped on the whole run too, not just when the driver is called
    // directly.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "alloc resource...\n"), 0);
    EXPECT_TRUE(levelOne(capture).empty());
    EXPECT_TRUE(std::filesystem::exists("flowchart.db"));
}
