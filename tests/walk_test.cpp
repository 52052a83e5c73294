// SPDX-License-Identifier: MIT
// The walks over a module graph that both drivers run: the processing order each driver's
// ordering walk gives small graphs, side by side, and on a deep chain, restarts run as a
// loop, so a chain neither exhausts the stack nor costs more than linear work.
#include <gtest/gtest.h>

#include <functional>

#include "engine/itopo.h"
#include "test_support.h"
#include "variants/alder.h"

using namespace testing_support;

namespace {
using Ids = std::vector<std::string>;

// m0 (a source) feeds m1, m1 feeds m2 and so on; with a loop, the last module feeds m1.
ModuleVec deepChain(int depth, bool loop) {
    ModuleVec chain;
    for (int i = 0; i < depth; ++i) {
        chain.push_back(makeModule("m" + std::to_string(i), i == 0 ? 1 : 50, 1, 1));
        if (i > 0) connect(chain[static_cast<size_t>(i - 1)], 0, chain.back()->id, 0);
    }
    if (loop) connect(chain.back(), 0, "m1", 0);
    return chain;
}

// The ordering walk of either driver from m0 gives the chain in order, silently.
template <class Engine> void ordersTheChain(const ModuleVec& chain, ModuleMap& modules) {
    LogCapture capture;
    auto engine = makeEngine<Engine>(2);
    IdList work{"m0"}, mlist;
    engine->resortModules(modules, work, mlist);
    ASSERT_EQ(mlist.size(), chain.size());
    size_t i = 0;
    for (const auto& id : mlist)
        ASSERT_EQ(id, "m" + std::to_string(i++));
    EXPECT_TRUE(work.empty());
    EXPECT_TRUE(capture.lines().empty());
}
} // namespace

TEST(Walks, DeepChainsFinish) {
    struct Case {
        const char* name;
        int depth;
        bool loop;
        std::function<void(const ModuleVec&, ModuleMap&)> walk;
    };
    const Case cases[] = {
        {"loop detection marks only the input closing the loop", 3000, true,
         [](const ModuleVec& chain, ModuleMap& modules) {
             LogCapture capture;
             auto engine = makeEngine<ITopo>(2);
             engine->detectLoops(modules, IdList{"m0"});
             EXPECT_EQ(markedInputs(chain), Ids{"m1#0"});
             // m0 is upstream of the loop, not in it.
             EXPECT_EQ(engine->upstreamTable().members("m2999").size(), 2998u);
         }},
        {"base ordering", 100000, false, ordersTheChain<ITopo>},
        // As many restarts as modules: the cycle check must neither cut the walk short nor
        // cost a pass over the order at every restart.
        {"bridge-variant ordering", 100000, false, ordersTheChain<ITopo_Alder>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ModuleVec chain = deepChain(c.depth, c.loop);
        ModuleMap modules = mapOf(chain);
        c.walk(chain, modules);
    }
}

// One graph, two orderings: the base walk holds a module back until every feeder over an
// unmarked input is ordered and skips marked inputs; the bridge variant's walk follows every
// connection, marked or not.
TEST(Walks, BothOrderingsOfSmallGraphs) {
    struct Expect {
        Ids order;
        std::vector<LogLine> log;
        // The graph is a cycle to this walk: how a walk stops on cycles is tested with the
        // cycles, where it notices one is left to its guard.
        bool cycle = false;
    };
    struct Case {
        const char* name;
        std::function<ModuleVec()> build;
        Ids start;
        Ids before; // the order's content at entry
        Expect base;
        Expect bridge;
    };
    const Case cases[] = {
        {"chain", chainGraph, {"A"}, {}, {{"A", "B", "C"}, {}}, {{"A", "B", "C"}, {}}},
        {"fan-in waits for both feeders",
         twoFeedersGraph,
         {"A", "B"},
         {},
         {{"A", "B", "C"}, {}},
         {{"A", "B", "C"}, {}}},
        {"diamond with the near end on the second output",
         [] {
             auto a = makeModule("A", 1, 0, 2), b = makeModule("B", 50, 1, 1),
                  c = makeModule("C", 16, 2, 0);
             connect(a, 0, "C", 0);
             connect(a, 1, "B", 0);
             connect(b, 0, "C", 1);
             return ModuleVec{a, b, c};
         },
         {"A"},
         {},
         {{"A", "B", "C"}, {}},
         {{"A", "B", "C"}, {}}},
        {"diamond with the near end on the first output",
         [] {
             auto a = makeModule("A", 1, 0, 2), b = makeModule("B", 50, 1, 1),
                  c = makeModule("C", 16, 2, 0);
             connect(a, 0, "B", 0);
             connect(a, 1, "C", 0);
             connect(b, 0, "C", 1);
             return ModuleVec{a, b, c};
         },
         {"A"},
         {},
         {{"A", "B", "C"}, {}},
         {{"A", "B", "C"}, {}}},
        {"marked loop input",
         [] {
             auto a = makeModule("A", 1, 1, 1), b = makeModule("B", 50, 1, 1);
             connect(a, 0, "B", 0);
             connect(b, 0, "A", 0);
             a->list_port_rx.vec[0]->loop_checked = 1;
             return ModuleVec{a, b};
         },
         {"A"},
         {},
         {{"A", "B"}, {}},
         // Followed, the marked input closes a cycle.
         {{}, {}, true}},
        {"marked input on an acyclic graph",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 16, 1, 0);
             connect(a, 0, "B", 0);
             b->list_port_rx.vec[0]->loop_checked = 1;
             return ModuleVec{a, b};
         },
         {"A"},
         {},
         {{"A"}, {}},
         {{"A", "B"}, {}}},
        {"empty start",
         [] { return ModuleVec{makeModule("A", 1, 0, 1)}; },
         {},
         {},
         {{}, {}},
         {{}, {}}},
        {"empty start keeps the order",
         [] { return ModuleVec{makeModule("A", 1, 0, 1)}; },
         {},
         {"x", "y"},
         {{"x", "y"}, {}},
         {{"x", "y"}, {}}},
        {"reached ids move, the others keep their places",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 16, 1, 0);
             connect(a, 0, "B", 0);
             return ModuleVec{a, b};
         },
         {"A"},
         {"B", "x", "A"},
         {{"x", "A", "B"}, {}},
         {{"x", "A", "B"}, {}}},
        {"unfound start and unfound destination",
         [] {
             auto a = makeModule("A", 1, 0, 1);
             connect(a, 0, "ghost", 0);
             return ModuleVec{a};
         },
         {"nobody", "A"},
         {},
         {{"A"}, {{1, 3, "module nobody unfound.\n"}}},
         {{"A"}, {{1, 3, "module nobody unfound.\n"}, {1, 3, "module ghost unfound.\n"}}}},
        {"missing start, missing destination, position out of range",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 16, 1, 0);
             connect(a, 0, "ghost", 0);
             connect(a, 0, "B", 1);
             connect(a, 0, "B", -1);
             return ModuleVec{a, b};
         },
         {"nowhere", "A"},
         {},
         {{"A"}, {{1, 3, "module nowhere unfound.\n"}}},
         {{"A", "B"}, {{1, 3, "module nowhere unfound.\n"}, {1, 3, "module ghost unfound.\n"}}}},
    };
    auto order = [](const Case& c, auto make) {
        LogCapture capture;
        auto engine = make();
        const ModuleVec graph = c.build();
        ModuleMap modules = mapOf(graph);
        IdList work, mlist;
        for (const auto& id : c.start)
            work.push_back(id);
        for (const auto& id : c.before)
            mlist.push_back(id);
        EXPECT_EQ(engine->resortModules(modules, work, mlist), 0);
        EXPECT_TRUE(work.empty());
        return Expect{mlist.toVector(), capture.lines()};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.base.cycle) {
            const Expect base = order(c, [] { return makeEngine<ITopo>(2); });
            EXPECT_EQ(base.order, c.base.order) << "base";
            EXPECT_EQ(base.log, c.base.log) << "base";
        }
        if (!c.bridge.cycle) {
            const Expect bridge = order(c, [] { return makeEngine<ITopo_Alder>(2); });
            EXPECT_EQ(bridge.order, c.bridge.order) << "bridge";
            EXPECT_EQ(bridge.log, c.bridge.log) << "bridge";
        }
    }
}
