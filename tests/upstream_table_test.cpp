// SPDX-License-Identifier: MIT
// The upstream table: a set gains its feeder's own upstream, and the shared-subtree sets
// agree with plain sets on random feeder sequences large enough to grow the trees and share
// their subtrees.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/upstream_table.h"

namespace {
using Ids = std::vector<std::string>;
} // namespace

TEST(UpstreamTable, FeedersBringTheirOwnUpstream) {
    UpstreamTable up;
    up.addFeeder("B", "A");
    up.addFeeder("C", "B");
    up.addFeeder("C", "B");
    up.addFeeder("D", "D");
    EXPECT_EQ(up.members("B"), Ids{"A"});
    EXPECT_EQ(up.members("C"), (Ids{"A", "B"}));
    EXPECT_EQ(up.members("D"), Ids{"D"});
    EXPECT_TRUE(up.contains("C", "A"));
    EXPECT_FALSE(up.contains("A", "C"));
    EXPECT_FALSE(up.contains("X", "A"));
    up.clear();
    EXPECT_TRUE(up.empty());
    EXPECT_FALSE(up.contains("C", "A"));
}

TEST(UpstreamTableSharing, MatchesPlainSetsOnRandomFeeders) {
    std::mt19937 random(11);
    for (int round = 0; round < 4; ++round) {
        const int ids = round < 2 ? 50 : 3000; // 3000 ids need a taller tree
        std::uniform_int_distribution<int> pick(0, ids - 1);
        UpstreamTable table;
        std::map<int, std::set<int>> plain;
        auto name = [](int i) { return "m" + std::to_string(i); };
        // Odd rounds share a numbering made in reverse order, as the module map would make
        // it; references then carry numbers. Even rounds give references by text alone.
        auto numbering = std::make_shared<IdNumbers>();
        std::vector<std::string> texts(ids);
        for (int i = ids - 1; i >= 0; --i)
            texts[i] = name(i);
        if (round % 2) {
            for (int i = ids - 1; i >= 0; --i)
                numbering->insert(texts[i]);
            table.shareNumbering(numbering);
        }
        auto ref = [&](int i) {
            return round % 2 ? IdRef{&texts[i], numbering->find(texts[i]), numbering.get()}
                             : IdRef{&texts[i], IdNumbers::kNone, nullptr};
        };
        for (int step = 0; step < 20000; ++step) {
            const int d = pick(random), s = pick(random);
            if (step % 2) {
                table.addFeeder(ref(d), ref(s));
            } else {
                table.addFeeder(name(d), name(s));
            }
            std::set<int> add = plain[s];
            add.insert(s);
            if (d == s) add = {s};
            plain[d].insert(add.begin(), add.end());
            if (step % 97 == 0) {
                const int a = pick(random), b = pick(random);
                const bool expected = plain.count(a) && plain[a].count(b);
                ASSERT_EQ(table.contains(name(a), name(b)), expected) << round << " " << step;
                ASSERT_EQ(table.contains(ref(a), ref(b)), expected) << round << " " << step;
            }
        }
        for (const auto& [d, members] : plain) {
            if (d % 17) continue; // a sample: members() walks every id
            std::vector<std::string> expected;
            for (int m : members)
                expected.push_back(name(m));
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(table.members(name(d)), expected) << d;
        }
        UpstreamTable moved(std::move(table));
        EXPECT_FALSE(moved.empty());
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_FALSE(moved.contains(name(0), name(1)));
    }
}
