// SPDX-License-Identifier: MIT
// Module ordering of the base driver: a self-loop behind the front, the bound on a walk that
// cannot finish, and on random graphs the order that loop detection and ordering give
// together. The small graphs of both drivers' orderings are in walk_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <unordered_map>

#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {
using Ids = std::vector<std::string>;
} // namespace

// n2 feeds its own second input and n1 closes a loop back into n0. Once n2's walk moved it
// behind n1, n1 must still be walked: otherwise the loop through n1 stays unmarked and the
// ordering walk never ends. Both orderings of an analysis finish with the same order.
TEST(ResortModules, SelfLoopBehindTheFrontFinishesBothOrderings) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    auto n0 = makeModule("n0", 1, 1, 2), n1 = makeModule("n1", 50, 1, 1),
         n2 = makeModule("n2", 50, 2, 1);
    connect(n0, 0, "n2", 0);
    connect(n0, 1, "n1", 0);
    connect(n1, 0, "n0", 0);
    connect(n2, 0, "n2", 1);
    ModuleMap modules = mapOf({n0, n1, n2});
    IdList mlist;
    for (int ordering = 0; ordering < 2; ++ordering) {
        IdList start{"n0"};
        engine->resetOrdering(modules, mlist);
        engine->detectLoops(modules, start);
        engine->resortModules(modules, start, mlist);
        EXPECT_EQ(mlist.toVector(), (Ids{"n0", "n2", "n1"})) << ordering;
        EXPECT_EQ(n0->list_port_rx.vec[0]->loop_checked, 1);
        EXPECT_EQ(n2->list_port_rx.vec[0]->loop_checked, 0);
        EXPECT_EQ(n2->list_port_rx.vec[1]->loop_checked, 1);
    }
    for (const auto& line : capture.lines())
        EXPECT_NE(line.level, 1) << line;
}

// Cycles over unmarked inputs (no loop detection ran) cannot be ordered; the walk is
// stopped once its state repeats, with the order built so far.
TEST(ResortModules, AWalkThatCannotFinishIsStopped) {
    struct Cycle {
        const char* name;
        std::function<ModuleVec()> build;
    };
    const Cycle cases[] = {
        {"two modules",
         [] {
             auto a = makeModule("A", 1, 1, 1), b = makeModule("B", 50, 1, 1);
             connect(a, 0, "B", 0);
             connect(b, 0, "A", 0);
             return ModuleVec{a, b};
         }},
        {"self-connection",
         [] {
             auto a = makeModule("A", 1, 1, 1);
             connect(a, 0, "A", 0);
             return ModuleVec{a};
         }},
        {"cycle behind a chain",
         [] {
             ModuleVec v;
             for (int i = 0; i < 30; ++i) {
                 v.push_back(makeModule("c" + std::to_string(i), 50, 1, 1));
                 if (i > 0) connect(v[i - 1], 0, v[i]->id, 0);
             }
             connect(v.back(), 0, "c20", 0);
             return v;
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        const ModuleVec graph = c.build();
        ModuleMap modules = mapOf(graph);
        IdList work{graph.front()->id};
        IdList mlist;
        engine->resortModules(modules, work, mlist);
        EXPECT_TRUE(work.empty()) << c.name;
        ASSERT_EQ(capture.lines().size(), 1u) << c.name;
        const LogLine& line = capture.lines().front();
        EXPECT_EQ(line.level, 1) << c.name;
        EXPECT_EQ(line.code, 3) << c.name;
        EXPECT_TRUE(line.text.starts_with("module ") &&
                    line.text.ends_with(" order walk cannot finish.\n"))
            << line;
        for (const auto& id : mlist)
            EXPECT_TRUE(modules.contains(id)) << c.name;
    }
}

// Random graphs with loops: after loop detection, the ordering walk from the same start
// finishes, holds every module once, and puts each module behind every module feeding it
// over an unmarked input.
TEST(ResortModules, RandomGraphsAreOrderedBehindTheirFeeders) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 1500; ++round) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        const int count = 2 + static_cast<int>(rng() % 14);
        ModuleVec graph;
        for (int i = 0; i < count; ++i) {
            graph.push_back(makeModule("n" + std::to_string(i), i < 2 ? 1 : 50, 3, 3));
        }
        const int edges = static_cast<int>(rng() % (3 * count));
        for (int e = 0; e < edges; ++e) {
            const int from = static_cast<int>(rng() % count), to = static_cast<int>(rng() % count);
            connect(graph[from], static_cast<int>(rng() % 3), graph[to]->id,
                    static_cast<int>(rng() % 3));
        }
        ModuleMap modules = mapOf(graph);
        IdList start{"n0", "n1"}, mlist;
        engine->detectLoops(modules, start);
        engine->resortModules(modules, start, mlist);
        for (const auto& line : capture.lines())
            ASSERT_NE(line.level, 1) << round << line;
        std::unordered_map<std::string, size_t> position;
        for (const auto& id : mlist) {
            ASSERT_TRUE(position.emplace(id, position.size()).second) << round << " " << id;
        }
        for (const auto& id : mlist) {
            for (const auto& port : modules.find(id)->list_port_tx.vec) {
                for (const auto& e : port->list_next_port.vec) {
                    if (modules.find(e->m_id)->list_port_rx.vec[e->id]->loop_checked) continue;
                    ASSERT_TRUE(position.count(e->m_id)) << round << " " << e->m_id;
                    ASSERT_LT(position[id], position[e->m_id]) << round << " " << id;
                }
            }
        }
    }
}
