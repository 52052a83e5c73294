// SPDX-License-Identifier: MIT
// The working containers and the bookkeeping around the passes: the id list against a plain
// model, the walk guard, the start points, the reset between the two
// orderings and the write-back of the final order.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_map>

#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {
using Ids = std::vector<std::string>;

Ids idsIn(const ModuleVec& list) {
    Ids ids;
    for (const auto& m : list)
        ids.push_back(m->id);
    return ids;
}
} // namespace

// Random operations on an IdList and on a deque must agree at every step, through the
// compactions the list makes on the way: by text, by references in the numbering the list
// shares, and by references from a numbering the list does not share; and with many
// distinct ids and runs of duplicates, so that compactions relink long chains of entries.
TEST(IdList, AgreesWithAPlainSequence) {
    enum class By { Text, SharedNumbers, ForeignNumbers };
    // Out of every `pushes + pops + removes + lookups` draws, so many do each operation.
    struct Mix {
        unsigned pushes, pops, removes, lookups;
    };
    struct Case {
        const char* name;
        By by;
        unsigned seed;
        unsigned ids;
        int repeat; // copies of an id each push appends
        int steps;
        Mix mix;
    };
    const Mix lookupHeavy{2, 1, 1, 1}, popHeavy{3, 3, 1, 1};
    const Case cases[] = {
        {"by text", By::Text, 7, 40, 1, 20000, lookupHeavy},
        {"by references in the shared numbering", By::SharedNumbers, 7, 40, 1, 20000, lookupHeavy},
        {"by references from a foreign numbering", By::ForeignNumbers, 7, 40, 1, 20000,
         lookupHeavy},
        {"few ids in runs of four", By::Text, 7, 3, 4, 12000, popHeavy},
        {"many ids", By::Text, 501, 500, 1, 12000, popHeavy},
        {"many ids in runs of three", By::Text, 503, 500, 3, 12000, popHeavy},
        {"thousands of ids in pairs", By::Text, 5002, 5000, 2, 12000, popHeavy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        auto numbering = std::make_shared<IdNumbers>();
        IdList list = c.by == By::SharedNumbers ? IdList(numbering) : IdList();
        // Another list on the same numbering numbers ids the first never holds.
        IdList neighbour(numbering);
        std::deque<std::string> model;
        auto op = [&](const std::string& id, auto&& byText, auto&& byRef) {
            if (c.by == By::Text) return byText(id);
            return byRef(IdRef{&numbering->id(numbering->insert(id).first), numbering->find(id),
                               numbering.get()});
        };
        const unsigned draws = c.mix.pushes + c.mix.pops + c.mix.removes + c.mix.lookups;
        for (int i = 0; i < c.steps; ++i) {
            const std::string id = "m" + std::to_string(rng() % c.ids);
            if (i % 7 == 0) neighbour.push_back("n" + std::to_string(i));
            const unsigned draw = rng() % draws;
            if (draw < c.mix.pushes) {
                for (int k = 0; k < c.repeat; ++k) {
                    op(
                        id, [&](const std::string& t) { list.push_back(t); },
                        [&](const IdRef& r) { list.push_back(r); });
                    model.push_back(id);
                }
            } else if (draw < c.mix.pushes + c.mix.pops) {
                if (!model.empty()) {
                    list.pop_front();
                    model.pop_front();
                }
            } else if (draw < c.mix.pushes + c.mix.pops + c.mix.removes) {
                const auto expected =
                    static_cast<size_t>(std::count(model.begin(), model.end(), id));
                std::erase(model, id);
                const size_t removed = op(
                    id, [&](const std::string& t) { return list.removeAll(t); },
                    [&](const IdRef& r) { return list.removeAll(r); });
                ASSERT_EQ(removed, expected) << i;
            } else {
                ASSERT_EQ(list.contains(id),
                          std::find(model.begin(), model.end(), id) != model.end())
                    << i;
            }
            ASSERT_EQ(list.size(), model.size());
            if (!model.empty()) {
                ASSERT_EQ(list.front(), model.front());
                ASSERT_EQ(*list.frontRef().id, model.front());
            }
        }
        EXPECT_EQ(list.toVector(), Ids(model.begin(), model.end()));
        IdList copy = list;
        copy.pop_front();
        copy.push_back("only in the copy");
        EXPECT_EQ(list.toVector(), Ids(model.begin(), model.end())) << "a copy is independent";
        EXPECT_FALSE(list.contains("only in the copy"));
        list.clear();
        EXPECT_FALSE(list.contains("m0"));
        list.push_back("m0");
        EXPECT_EQ(list.toVector(), Ids{"m0"});
    }
}

TEST(IdList, FrontSeqTellsWhetherTheFrontEntryMoved) {
    IdList list{"a", "b"};
    const uint64_t a = list.frontSeq();
    list.removeAll("a");
    list.push_back("a");
    EXPECT_NE(list.frontSeq(), a) << "a moved to the back, b is in front";
    EXPECT_EQ(list.front(), "b");
    list.clear();
    EXPECT_EQ(list.front(), "") << "an empty list has no front to read past";
    list.pop_front();
    EXPECT_TRUE(list.empty());
}

// Numbers against a plain map, over enough ids to grow the table many times; stored ids
// stay where they are while the table grows.
TEST(IdIndex, AgreesWithAPlainMap) {
    std::mt19937 rng(3);
    IdIndex<int> index;
    std::unordered_map<std::string, uint32_t> model;
    const std::string* first = nullptr;
    for (int i = 0; i < 50000; ++i) {
        const std::string id = "z" + std::to_string(rng() % 30000);
        if (i == 20000) index.reserve(80000); // a reserve places the ids held so far again
        if (rng() % 3) {
            const auto [number, added] = index.insert(id);
            const auto [it, modelAdded] = model.emplace(id, static_cast<uint32_t>(model.size()));
            ASSERT_EQ(added, modelAdded) << id;
            ASSERT_EQ(number, it->second) << id;
            if (added) index.value(number) = i;
            if (!first) first = &index.id(number);
        } else {
            auto it = model.find(id);
            ASSERT_EQ(index.find(id), it == model.end() ? IdIndex<int>::kNone : it->second) << id;
        }
    }
    ASSERT_EQ(index.size(), model.size());
    for (const auto& [id, number] : model)
        ASSERT_EQ(index.id(number), id);
    EXPECT_EQ(&index.id(0), first);
    EXPECT_EQ(index.find(""), IdIndex<int>::kNone);
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(model.begin()->first), IdIndex<int>::kNone);
    EXPECT_EQ(index.insert("").first, 0u) << "the empty id is an id like any other";
}

// States run through a lead-in of distinct states into a cycle. The guard must not fire
// before a state repeats, and must fire within a few turns of the cycle.
TEST(WalkGuard, StopsOnlyARepeatingWalk) {
    struct Case {
        int leadIn;
        int period; // 0: the states never repeat
    };
    for (const Case c :
         {Case{0, 1}, Case{1, 1}, Case{5, 3}, Case{40, 17}, Case{3, 100}, Case{300, 0}}) {
        WalkGuard guard;
        IdList order{"x"}, work;
        int stoppedAt = -1;
        for (int step = 0; step < 2000; ++step) {
            int state = step;
            if (c.period > 0 && step >= c.leadIn) state = c.leadIn + (step - c.leadIn) % c.period;
            work.clear();
            work.push_back("s" + std::to_string(state));
            if (guard.repeated(work, order)) {
                stoppedAt = step;
                break;
            }
        }
        if (c.period == 0) {
            EXPECT_EQ(stoppedAt, -1) << "lead-in " << c.leadIn;
            continue;
        }
        EXPECT_GE(stoppedAt, c.leadIn + c.period) << "lead-in " << c.leadIn;
        EXPECT_LE(stoppedAt, 4 * (c.leadIn + c.period) + 2) << "lead-in " << c.leadIn;
    }
}

TEST(WalkGuard, TheOrderIsPartOfTheState) {
    WalkGuard guard;
    IdList work{"a"}, order;
    for (int i = 0; i < 100; ++i) {
        order.clear();
        for (int k = 0; k <= i; ++k)
            order.push_back("m" + std::to_string(k));
        ASSERT_FALSE(guard.repeated(work, order)) << i;
    }
}

TEST(CollectModules, StartPointsAndTheEchoReferenceList) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    ModuleVec list;
    // Every start type with a connection, in document order, plus the ones that are not.
    for (int type : {1, 2, 3, 4, 5, 7, 46, 6, 16, 100}) {
        auto m = makeModule("t" + std::to_string(type), type, 1, 2);
        connect(m, 1, "sink", 0);
        m->dsp_index = 5;
        list.push_back(m);
    }
    list.push_back(makeModule("unconnected2", 2, 0, 2));
    list.push_back(makeModule("sink", 16, 1, 0));
    auto dup = makeModule("t1", 50, 0, 0);
    list.push_back(dup);
    ModuleMap modules;
    IdList start, aec;
    engine->collectModules(list, modules, start, aec);
    EXPECT_EQ(start.toVector(), (Ids{"t1", "t2", "t3", "t4", "t7", "t46"}));
    EXPECT_EQ(aec.toVector(), Ids{"t5"});
    EXPECT_EQ(modules.size(), 12u);
    EXPECT_EQ(modules.find("t1"), list[0].get()) << "the first module of an id stays";
    for (const auto& m : list)
        EXPECT_EQ(m->dsp_index, 0) << m->id;
}

TEST(ResetOrdering, ClearsTheMarksOfTheOrderedModulesAndTheTables) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    auto a = makeModule("A", 50, 2, 0);
    auto b = makeModule("B", 50, 1, 0);
    for (const auto& m : {a, b}) {
        for (const auto& p : m->list_port_rx.vec)
            p->loop_checked = 1;
    }
    ModuleMap modules = mapOf({a, b});
    IdList mlist{"A"};
    engine->upstreamTable().addFeeder("A", "B");
    EXPECT_EQ(engine->resetOrdering(modules, mlist), 0);
    EXPECT_EQ(a->list_port_rx.vec[0]->loop_checked, 0);
    EXPECT_EQ(a->list_port_rx.vec[1]->loop_checked, 0);
    EXPECT_EQ(b->list_port_rx.vec[0]->loop_checked, 1) << "B is not in the order";
    EXPECT_TRUE(mlist.empty());
    EXPECT_TRUE(engine->upstreamTable().empty());
}

TEST(WriteBackModules, ListHoldsTheOrderOfFirstOccurrence) {
    struct Case {
        const char* name;
        Ids document;
        Ids created;
        Ids mlist;
        Ids expected;
    };
    const Case cases[] = {
        {"reorder and drop the unreached",
         {"c", "u", "a", "b"},
         {},
         {"a", "b", "c"},
         {"a", "b", "c"}},
        // A repeat must not swap a placed module out of its place.
        {"repeated id keeps its first place",
         {"w", "r", "z", "y", "x"},
         {},
         {"x", "y", "z", "r", "y", "w"},
         {"x", "y", "z", "r", "w"}},
        {"created module at its position",
         {"a", "b"},
         {"dummy_output0"},
         {"a", "dummy_output0", "b"},
         {"a", "dummy_output0", "b"}},
        {"created module not ordered stays out", {"a"}, {"dummy_input1"}, {"a"}, {"a"}},
        {"empty order empties the list", {"a", "b"}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto engine = makeEngine<ITopo>(2);
        ModuleVec list;
        for (const auto& id : c.document)
            list.push_back(makeModule(id, 50, 0, 0));
        ModuleMap modules = mapOf(list);
        for (const auto& id : c.created)
            modules.insert(id, makeModule(id, 21, 0, 0));
        IdList mlist;
        for (const auto& id : c.mlist)
            mlist.push_back(id);
        engine->writeBackModules(mlist, modules, list);
        EXPECT_EQ(idsIn(list), c.expected) << c.name;
        EXPECT_EQ(mlist.toVector(), c.mlist) << c.name;
    }
}

// Two document modules with one id: the first is the one the analysis worked on; the later
// one was never walked and does not reach the result.
TEST(WriteBackModules, ALaterModuleWithTheSameIdIsDropped) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    auto first = makeModule("a", 50, 0, 0);
    auto second = makeModule("a", 51, 0, 0);
    auto b = makeModule("b", 50, 0, 0);
    ModuleVec list{first, b, second};
    ModuleMap modules = mapOf({first, b});
    IdList mlist{"b", "a"};
    engine->writeBackModules(mlist, modules, list);
    ASSERT_EQ(idsIn(list), (Ids{"b", "a"}));
    EXPECT_EQ(list[1], first);
}
