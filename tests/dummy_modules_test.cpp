// SPDX-License-Identifier: MIT
// Link modules between DSPs: which connections are cut, the port pairs of the two dummies,
// the redirected entries and the summary lines.
#include <gtest/gtest.h>

#include <functional>

#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// "out>dest.in,dest.in | ..." over the output ports, in order.
std::string edges(const jModule& m) {
    std::string s;
    for (const auto& p : m.list_port_tx.vec) {
        // Between ports a non-empty s is enough to ask for a separator. Between destinations it is
        // not, since s already holds the port id by then, hence the separate flag. A port without
        // destinations still shows, as "1>".
        if (!s.empty()) s += " | ";
        s += std::to_string(p->id) + ">";
        bool first = true;
        for (const auto& e : p->list_next_port.vec) {
            if (!first) s += ",";
            first = false;
            s += e->m_id + "." + std::to_string(e->id);
        }
    }
    return s;
}

// "id:match" over the ports of one list.
template <class Ports> std::string portIds(const Ports& ports) {
    // A template, because it is called with both the input and the output port lists of a module.
    std::string s;
    for (const auto& p : ports) {
        if (!s.empty()) s += " ";
        s += std::to_string(p->id) + ":" + std::to_string(p->match_dsp_index);
    }
    return s;
}

// The connections one module must have after the call, in the notation of edges().
struct Expect {
    std::string id;
    std::string edges;
};

// build is a function so that the graph is made inside the loop, just before the call that
// rewrites it. expected names only the modules worth checking, while log is the complete list of
// lines.
struct Case {
    const char* name;
    std::function<Graph()> build;
    std::vector<Expect> expected;
    std::vector<std::string> log;
};

// Both the arguments and the text put the output count before the input count.
std::string addLine(const std::string& id, int tx, int rx) {
    return "add dummy module " + id + " tx rx num " + std::to_string(tx) + " " +
           std::to_string(rx) + "\n";
}

} // namespace

TEST(DummyModules, OneLinkCarriesEveryDestinationOnTheOtherDsp) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    auto a = onDsp(makeModule("A", 1, 0, 1), 0);
    auto b = onDsp(makeModule("B", 16, 1, 0), 1);
    auto c = onDsp(makeModule("C", 16, 2, 0), 1);
    // One output feeds two modules on DSP 1. The signal needs to cross only once, so both
    // destinations must end up behind a single pair of dummy ports.
    connect(a, 0, "B", 0);
    connect(a, 0, "C", 1);
    ModuleMap modules = mapOf({a, b, c});
    IdList mlist{"A", "B", "C"};

    engine->addDummyModules(modules, mlist);

    // The map shares its modules with the local pointers, so the rewritten connection is visible
    // through a. Its two entries have become one.
    EXPECT_EQ(edges(*a), "0>dummy_output0.0");
    jModule* out = modules.find("dummy_output0");
    jModule* in = modules.find("dummy_input1");
    // The number in a dummy's id is its own DSP: dummy_output0 sits on the sending DSP 0 and
    // dummy_input1 on the receiving DSP 1. Stop here if either is absent, as both are dereferenced
    // below.
    ASSERT_TRUE(out && in);
    EXPECT_EQ(out->type, 21);
    EXPECT_EQ(out->dsp_index, 0);
    EXPECT_EQ(in->type, 6);
    EXPECT_EQ(in->dsp_index, 1);
    EXPECT_EQ(edges(*out), "0>dummy_input1.0");
    EXPECT_EQ(edges(*in), "0>B.0,C.1");
    // Inputs of the dummy output point at the receiving DSP, outputs of the dummy input at
    // the sending one; the other ports keep the default 0.
    EXPECT_EQ(portIds(out->list_port_rx.vec), "0:1");
    EXPECT_EQ(portIds(out->list_port_tx.vec), "0:0");
    EXPECT_EQ(portIds(in->list_port_rx.vec), "0:0");
    EXPECT_EQ(portIds(in->list_port_tx.vec), "0:0");
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{addLine("dummy_output0", 1, 1),
                                                         addLine("dummy_input1", 1, 1)}));
    for (const auto& l : capture.lines())
        EXPECT_EQ(std::make_pair(l.level, l.code), (std::pair{2, 0}));
    // Created modules are left out of the processing order until it is rebuilt.
    EXPECT_EQ(mlist.size(), 3u);
}

TEST(DummyModules, Scenarios) {
    const std::vector<Case> cases = {
        {"single DSP: nothing created, nothing logged",
         [] {
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto b = onDsp(makeModule("B", 16, 1, 0), 0);
             connect(a, 0, "B", 0);
             return Graph{{a, b}, {"A", "B"}};
         },
         {{"A", "0>B.0"}},
         {}},
        {"two outputs of A to DSP 1 get two links",
         [] {
             // Links are made per source output, not per pair of DSPs: the two outputs share the
             // dummies but get ports 0 and 1 on both of them.
             auto a = onDsp(makeModule("A", 1, 0, 2), 0);
             auto b = onDsp(makeModule("B", 16, 2, 0), 1);
             connect(a, 0, "B", 0);
             connect(a, 1, "B", 1);
             return Graph{{a, b}, {"A", "B"}};
         },
         {{"A", "0>dummy_output0.0 | 1>dummy_output0.1"},
          {"dummy_output0", "0>dummy_input1.0 | 1>dummy_input1.1"},
          {"dummy_input1", "0>B.0 | 1>B.1"}},
         {addLine("dummy_output0", 2, 2), addLine("dummy_input1", 2, 2)}},
        {"a second source reuses both dummies",
         [] {
             // Z sends from the same DSP as A, so it takes the next free port, 1, of the existing
             // dummies. The log has one line per dummy with the final count 2, so it is written
             // after all links are made.
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto z = onDsp(makeModule("Z", 1, 0, 1), 0);
             auto b = onDsp(makeModule("B", 16, 2, 0), 1);
             connect(a, 0, "B", 0);
             connect(z, 0, "B", 1);
             return Graph{{a, z, b}, {"A", "Z", "B"}};
         },
         {{"A", "0>dummy_output0.0"},
          {"Z", "0>dummy_output0.1"},
          {"dummy_output0", "0>dummy_input1.0 | 1>dummy_input1.1"},
          {"dummy_input1", "0>B.0 | 1>B.1"}},
         {addLine("dummy_output0", 2, 2), addLine("dummy_input1", 2, 2)}},
        {"back from DSP 1 to DSP 0",
         [] {
             // The summary lines follow the DSP number, not the direction of the signal:
             // dummy_input0 is reported before dummy_output1 although the latter sends.
             auto a = onDsp(makeModule("A", 1, 0, 1), 1);
             auto b = onDsp(makeModule("B", 16, 1, 0), 0);
             connect(a, 0, "B", 0);
             return Graph{{a, b}, {"A", "B"}};
         },
         {{"A", "0>dummy_output1.0"},
          {"dummy_output1", "0>dummy_input0.0"},
          {"dummy_input0", "0>B.0"}},
         {addLine("dummy_input0", 1, 1), addLine("dummy_output1", 1, 1)}},
        {"same-DSP destination kept in place, further ones moved to the link",
         [] {
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto x1 = onDsp(makeModule("X1", 16, 1, 0), 1);
             auto y = onDsp(makeModule("Y", 16, 1, 0), 0);
             auto x2 = onDsp(makeModule("X2", 16, 3, 0), 1);
             // The order of these three calls matters. X1 is the first destination on DSP 1, so
             // its entry is replaced by the link where it stands; Y stays second; the entry for X2
             // disappears from A and joins X1 on port 0 of dummy_input1, keeping its own input 2.
             connect(a, 0, "X1", 0);
             connect(a, 0, "Y", 0);
             connect(a, 0, "X2", 2);
             return Graph{{a, x1, y, x2}, {"A", "X1", "Y", "X2"}};
         },
         {{"A", "0>dummy_output0.0,Y.0"}, {"dummy_input1", "0>X1.0,X2.2"}},
         {addLine("dummy_output0", 1, 1), addLine("dummy_input1", 1, 1)}},
        {"one output to two other DSPs makes one link each",
         [] {
             // Ports are numbered separately on each dummy: the sender's dummy uses ports 0 and 1,
             // one for each receiving DSP, while both receiving dummies start at their own port 0.
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto b = onDsp(makeModule("B", 16, 1, 0), 1);
             auto c = onDsp(makeModule("C", 16, 1, 0), 2);
             connect(a, 0, "B", 0);
             connect(a, 0, "C", 0);
             return Graph{{a, b, c}, {"A", "B", "C"}};
         },
         {{"A", "0>dummy_output0.0,dummy_output0.1"},
          {"dummy_output0", "0>dummy_input1.0 | 1>dummy_input2.0"}},
         {addLine("dummy_output0", 2, 2), addLine("dummy_input1", 1, 1),
          addLine("dummy_input2", 1, 1)}},
        {"DSPs above 3 are linked like the others",
         [] {
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto b = onDsp(makeModule("B", 16, 1, 0), 11);
             connect(a, 0, "B", 0);
             return Graph{{a, b}, {"A", "B"}};
         },
         {{"A", "0>dummy_output0.0"}, {"dummy_input11", "0>B.0"}},
         {addLine("dummy_output0", 1, 1), addLine("dummy_input11", 1, 1)}},
        {"missing destination and DSPs outside the table are left unchanged",
         [] {
             // Together with the case before, this fixes the range: 11 is still linked, 12 and -1
             // are not. The limit holds for the source too, so O on DSP 40 keeps its direct
             // connection to B on DSP 1.
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto far = onDsp(makeModule("F", 16, 1, 0), 12);
             auto neg = onDsp(makeModule("N", 16, 1, 0), -1);
             auto odd = onDsp(makeModule("O", 1, 0, 1), 40);
             auto b = onDsp(makeModule("B", 16, 1, 0), 1);
             connect(a, 0, "ghost", 0);
             connect(a, 0, "F", 0);
             connect(a, 0, "N", 0);
             connect(odd, 0, "B", 0);
             return Graph{{a, far, neg, odd, b}, {"A", "O", "F", "N", "B"}};
         },
         {{"A", "0>ghost.0,F.0,N.0"}, {"O", "0>B.0"}},
         {}},
        {"a topology module holding a dummy's id is never spliced into",
         [] {
             // The id the link would need is already in use by an ordinary module. The connection
             // then stays direct, and no dummy is created on either side.
             auto a = onDsp(makeModule("A", 1, 0, 1), 0);
             auto taken = onDsp(makeModule("dummy_input1", 16, 1, 0), 1);
             connect(a, 0, "dummy_input1", 0);
             return Graph{{a, taken}, {"A", "dummy_input1"}};
         },
         {{"A", "0>dummy_input1.0"}, {"dummy_input1", ""}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture capture;
        // A new engine, directory and capture per case keep ports and log lines of one graph out
        // of the next.
        auto engine = makeEngine<ITopo>(2);
        Graph g = c.build();
        ModuleMap modules = mapOf(g.modules);
        engine->addDummyModules(modules, g.mlist);
        for (const auto& e : c.expected) {
            const jModule* m = modules.find(e.id);
            // A fatal check, because m is dereferenced next; it ends the whole test, so later
            // cases do not run.
            ASSERT_NE(m, nullptr) << e.id;
            EXPECT_EQ(edges(*m), e.edges) << e.id;
        }
        // Comparing the whole log also shows, for the cases with an empty list, that no summary
        // was written.
        EXPECT_EQ(capture.texts(), c.log);
    }
}
