// SPDX-License-Identifier: MIT
// Loop detection: which inputs get marked, what it logs, what ends up upstream (a module's
// set keeps only the members of its strongly connected part, the only ones that can close a
// loop), that this gives the marks the whole sets give, and that the walk is safe on
// connections that name nothing.
#include <gtest/gtest.h>

#include <functional>

#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {
using Ids = std::vector<std::string>;

struct Case {
    const char* name;
    std::function<ModuleVec()> build;
    Ids start;
    Ids marked;
    std::vector<LogLine> log;
    std::vector<std::pair<std::string, Ids>> upstream;
};

LogLine loopLine(const std::string& at) {
    const auto hash = at.find('#');
    return {0, 0,
            "Detected a loop in module input " + at.substr(0, hash) + "#" + at.substr(hash + 1) +
                ".\n"};
}
} // namespace

TEST(DetectLoops, MarksLogsAndUpstream) {
    const Case cases[] = {
        {"chain", chainGraph, {"A"}, {}, {}, {{"B", {}}, {"C", {}}}},
        {"two-module loop marks the input that closes it",
         [] {
             auto a = makeModule("A", 1, 2, 1), b = makeModule("B", 50, 1, 1);
             connect(a, 0, "B", 0);
             connect(b, 0, "A", 1);
             return ModuleVec{a, b};
         },
         {"A"},
         {"A#1"},
         {loopLine("A#1")},
         {{"B", {"A"}}}},
        {"positions outside the inputs are overflow and not followed",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 2, 1),
                  c = makeModule("C", 16, 1, 0);
             connect(a, 0, "B", 2);
             connect(a, 0, "B", -1);
             connect(a, 0, "C", 0);
             return ModuleVec{a, b, c};
         },
         {"A"},
         {},
         {{1, 4, "module:B id:2 overflow\n"}, {1, 4, "module:B id:-1 overflow\n"}},
         {{"C", {}}}},
        {"missing start and missing destination",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 16, 1, 0);
             connect(a, 0, "ghost", 0);
             connect(a, 0, "B", 0);
             return ModuleVec{a, b};
         },
         {"nowhere", "A"},
         {},
         {{1, 3, "module nowhere unfound.\n"}},
         {{"B", {}}}},
        {"a marked input is neither followed nor logged",
         [] {
             auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 16, 1, 0);
             connect(a, 0, "B", 0);
             b->list_port_rx.vec[0]->loop_checked = 1;
             return ModuleVec{a, b};
         },
         {"A"},
         {"B#0"},
         {},
         {{"B", {}}}},
        {"empty start", [] { return ModuleVec{makeModule("A", 1, 0, 1)}; }, {}, {}, {}, {}},
        // n2 feeds its own input: walking it moves it behind n1, which must still be walked,
        // or the loop through n1 stays unmarked.
        {"self-loop does not drop the module behind it",
         [] {
             auto n0 = makeModule("n0", 1, 1, 2), n1 = makeModule("n1", 50, 1, 1),
                  n2 = makeModule("n2", 50, 1, 1);
             connect(n0, 0, "n2", 0);
             connect(n0, 1, "n1", 0);
             connect(n1, 0, "n0", 0);
             connect(n2, 0, "n2", 0);
             return ModuleVec{n0, n1, n2};
         },
         {"n0"},
         {"n0#0", "n2#0"},
         {loopLine("n0#0"), loopLine("n2#0")},
         {{"n1", {"n0"}}, {"n2", {"n2"}}}},
        // D is reached again over C and walked after it; by then both D and C hold the
        // cycle B -> C -> D upstream, so both of its closing inputs are marked.
        {"diamond with a loop from its far end",
         [] {
             auto a = makeModule("A", 1, 0, 2), b = makeModule("B", 50, 2, 1),
                  c = makeModule("C", 50, 1, 1), d = makeModule("D", 50, 2, 1);
             connect(a, 0, "B", 0);
             connect(a, 1, "D", 0);
             connect(b, 0, "C", 0);
             connect(c, 0, "D", 1);
             connect(d, 0, "B", 1);
             return ModuleVec{a, b, c, d};
         },
         {"A"},
         {"B#1", "D#1"},
         {loopLine("B#1"), loopLine("D#1")},
         {{"D", {"B", "C"}}, {"C", {"B", "D"}}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        const ModuleVec graph = c.build();
        ModuleMap modules = mapOf(graph);
        IdList start;
        for (const auto& id : c.start)
            start.push_back(id);
        engine->detectLoops(modules, start);
        EXPECT_EQ(markedInputs(graph), c.marked) << c.name;
        EXPECT_EQ(capture.lines(), c.log) << c.name;
        EXPECT_EQ(start.toVector(), c.start) << c.name << ": the caller's list is not changed";
        for (const auto& [id, members] : c.upstream) {
            EXPECT_EQ(engine->upstreamTable().members(id), members) << c.name << " " << id;
        }
    }
}

// A table that already holds a set makes the walk unite whole sets; on random graphs with
// loops, self-loops and overflowing positions both walks mark and log exactly the same.
namespace {
// Runs a detection and the ordering after it as a driver does, with the walks resolving
// as given and with or without the hand-over between the two.
struct DrivenEngine : ITopo {
    void detectThenOrder(ModuleMap& modules, IdList start, IdList& mlist,
                         ResolvedConnections::Reach reach, bool handOver, IdList orderFrom) {
        if (handOver) {
            const ShareResolution share(*this, reach);
            detectLoops(modules, start);
            resortModules(modules, orderFrom, mlist);
            return;
        }
        {
            const ShareResolution resolve(*this, reach);
            detectLoops(modules, start);
        }
        const ShareResolution resolve(*this, reach);
        resortModules(modules, orderFrom, mlist);
    }
};
} // namespace

TEST(DetectLoops, PartsGiveTheMarksOfWholeSets) {
    uint64_t state = 7;
    auto next = [&state](uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % n);
    };
    for (int round = 0; round < 40; ++round) {
        const int count = 5 + static_cast<int>(next(60));
        std::vector<std::vector<std::pair<int, int>>> edges(count);
        for (int i = 0; i < count; ++i) {
            const int out = 1 + static_cast<int>(next(3));
            for (int k = 0; k < out; ++k) {
                // Mostly forward, some back (loops), some onto itself, a few past the inputs.
                const int to = next(5) == 0
                                   ? static_cast<int>(next(count))
                                   : std::min(count - 1, i + 1 + static_cast<int>(next(4)));
                edges[i].push_back({to, static_cast<int>(next(4))});
            }
        }
        auto build = [&] {
            ModuleVec graph;
            for (int i = 0; i < count; ++i)
                graph.push_back(makeModule("m" + std::to_string(i), i == 0 ? 1 : 50, 3, 1));
            for (int i = 0; i < count; ++i) {
                for (const auto& [to, position] : edges[i])
                    connect(graph[i], 0, "m" + std::to_string(to), position);
            }
            return graph;
        };
        std::vector<Ids> marked;
        std::vector<std::vector<LogLine>> logs;
        for (const bool prefilled : {false, true}) {
            TempDir dir;
            LogCapture capture;
            auto engine = makeEngine<ITopo>(2);
            if (prefilled) engine->upstreamTable().addFeeder("elsewhere", "before");
            const ModuleVec graph = build();
            ModuleMap modules = mapOf(graph);
            engine->detectLoops(modules, IdList{"m0"});
            marked.push_back(markedInputs(graph));
            logs.push_back(capture.lines());
        }
        EXPECT_EQ(marked[0], marked[1]) << "round " << round;
        EXPECT_EQ(logs[0], logs[1]) << "round " << round;
    }
}

// However the walks resolve their connections (the reached part or the whole map, handed
// from the detection to the ordering or resolved again, from the start the detection had or
// from another), a detection and the ordering after it mark, log and order the same, on
// random graphs with loops, self-loops, fan-in into one input, positions past the inputs,
// connections to missing modules and modules no walk reaches.
TEST(DetectLoops, EveryWayOfResolvingGivesTheSameWalks) {
    using Reach = ResolvedConnections::Reach;
    uint64_t state = 11;
    auto next = [&state](uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % n);
    };
    struct Way {
        const char* name;
        Reach reach;
        bool handOver;
        bool otherStart; // the ordering starts from the detection's start and one more
        bool apart;      // the start lists number their ids themselves
    };
    const Way ways[] = {
        {"reached part, resolved again", Reach::Part, false, false, false},
        {"reached part, handed over", Reach::Part, true, false, false},
        {"whole map, resolved again", Reach::WholeMap, false, false, false},
        {"whole map, handed over", Reach::WholeMap, true, false, false},
        {"whole map, handed over, another start", Reach::WholeMap, true, true, false},
        {"reached part, another start", Reach::Part, false, true, false},
        // The map holds eight times as many modules as the walks can reach, so the walks
        // keep such lists in their own numbering instead of copying them into the map's.
        {"reached part, lists numbered apart", Reach::Part, true, false, true},
        {"whole map, lists numbered apart", Reach::WholeMap, false, false, true},
    };
    for (int round = 0; round < 60; ++round) {
        const int count = 4 + static_cast<int>(next(50));
        struct Edge {
            int output;
            std::string to;
            int position;
        };
        std::vector<std::vector<Edge>> edges(count);
        for (int i = 0; i < count; ++i) {
            const int out = static_cast<int>(next(4));
            for (int k = 0; k < out; ++k) {
                const uint32_t kind = next(10);
                const int to = kind < 2   ? static_cast<int>(next(count))
                               : kind < 3 ? i
                                          : std::min(count - 1, i + 1 + static_cast<int>(next(3)));
                const std::string id = kind == 9 ? "missing" : "m" + std::to_string(to);
                edges[i].push_back({static_cast<int>(next(2)), id, static_cast<int>(next(3))});
            }
        }
        std::vector<Ids> marked, orders;
        std::vector<std::vector<LogLine>> logs;
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            TempDir dir;
            LogCapture capture;
            auto engine = makeEngine<DrivenEngine>(2);
            ModuleVec graph;
            for (int i = 0; i < count; ++i)
                graph.push_back(makeModule("m" + std::to_string(i), 50, 2, 2));
            for (int i = 0; i < count; ++i) {
                for (const Edge& edge : edges[i])
                    connect(graph[i], edge.output, edge.to, edge.position);
            }
            // Modules nothing connects to, in every way alike.
            for (int i = 0; i < 8 * count; ++i)
                graph.push_back(makeModule("idle" + std::to_string(i), 50, 2, 2));
            ModuleMap modules = mapOf(graph);
            IdList start = way.apart ? IdList() : IdList(modules.numbering());
            start.push_back(std::string("m0"));
            IdList orderFrom = start;
            if (way.otherStart) orderFrom.push_back("m" + std::to_string(count / 2));
            IdList mlist;
            engine->detectThenOrder(modules, start, mlist, way.reach, way.handOver, orderFrom);
            marked.push_back(markedInputs(graph));
            orders.push_back(mlist.toVector());
            logs.push_back(capture.lines());
        }
        for (size_t w = 1; w < std::size(ways); ++w) {
            // Ways that order from another start compare with each other.
            const size_t base = ways[w].otherStart ? 4 : 0;
            if (w == base) continue;
            EXPECT_EQ(marked[w], marked[base]) << "round " << round << ", " << ways[w].name;
            EXPECT_EQ(orders[w], orders[base]) << "round " << round << ", " << ways[w].name;
            EXPECT_EQ(logs[w], logs[base]) << "round " << round << ", " << ways[w].name;
        }
    }
}
