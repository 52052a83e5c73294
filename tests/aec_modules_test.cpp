// SPDX-License-Identifier: MIT
// Echo-canceller dummies and the placement of echo reference chains.
#include <gtest/gtest.h>

#include <map>

#include "corvel.h"
#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Flattens one output's connections into (module id, input position) pairs in stored order, so a
// single comparison covers the destinations, their positions and the order of the fan-out.
std::vector<std::pair<std::string, int>> entriesOf(const jOutPort& port) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : port.list_next_port.vec)
        out.emplace_back(e->m_id, e->id);
    return out;
}

// List order is kept, so comparing the result also pins where added modules land.
std::vector<std::string> idsOfList(const ModuleVec& list) {
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m->id);
    return out;
}

// Reads the id field of the ports, not their place in the list. The two can differ: a canceller
// that started with two inputs ends with ids 0, 1, 4, 5, 6, 7 at positions 0 to 5.
std::vector<int> portIds(const JsonReflectList<jInPort>& ports) {
    std::vector<int> out;
    for (const auto& p : ports.vec)
        out.push_back(p->id);
    return out;
}

// The text must match in full, including the closing newline; a line that merely contains it does
// not count, and neither does the right text at another level.
bool logged(const LogCapture& capture, int level, const std::string& text) {
    for (const auto& l : capture.lines()) {
        if (l.level == level && l.text == text) return true;
    }
    return false;
}

} // namespace

// Follows one canceller with tag 3 and two connected outputs. The input dummy takes over the
// outputs with their old destinations, and the canceller's own outputs are turned towards the
// output dummy, so the former path is cut between the two.
TEST(AecDummies, SplitsACancellerThroughADummyPair) {
    TempDir dir;
    auto engine = makeEngine();
    auto aec = makeModule("aec", 100, 4, 2, 3);
    auto x = makeModule("x", 16, 1, 0);
    auto y = makeModule("y", 16, 2, 0);
    connect(aec, 0, "x", 0);
    connect(aec, 1, "y", 1);
    connect(aec, 1, "x", 0);
    // A value that differs from the default shows that the copied port takes its bid along, not
    // just its id and connections.
    aec->list_port_tx.vec[1]->bid = 7;
    ModuleVec list{aec, x, y};

    engine->addAecDummies(list);

    // The pair is appended behind the existing modules and named after the tag. This is an ASSERT
    // because list[3] and list[4] are read next.
    ASSERT_EQ(idsOfList(list),
              (std::vector<std::string>{"aec", "x", "y", "aecDummyInput3", "aecDummyOutput3"}));
    const jModule& in = *list[3];
    EXPECT_EQ(in.type, 1);
    EXPECT_EQ(in.tag_id, 3);
    EXPECT_EQ(in.tx_num, 2);
    EXPECT_EQ(in.rx_num, 0);
    EXPECT_TRUE(in.list_port_rx.vec.empty());
    ASSERT_EQ(in.list_port_tx.vec.size(), 2u);
    EXPECT_EQ(entriesOf(*in.list_port_tx.vec[0]),
              (std::vector<std::pair<std::string, int>>{{"x", 0}}));
    EXPECT_EQ(entriesOf(*in.list_port_tx.vec[1]),
              (std::vector<std::pair<std::string, int>>{{"y", 1}, {"x", 0}}));
    EXPECT_EQ(in.list_port_tx.vec[1]->id, 1);
    EXPECT_EQ(in.list_port_tx.vec[1]->bid, 7);

    const jModule& out = *list[4];
    EXPECT_EQ(out.type, 21);
    // The tag 3 shows up in this module's id, but its tag field stays 0, unlike the input dummy's.
    EXPECT_EQ(out.tag_id, 0);
    EXPECT_EQ(out.rx_num, 2);
    EXPECT_EQ(out.tx_num, 0);
    EXPECT_TRUE(out.list_port_tx.vec.empty());
    EXPECT_EQ(portIds(out.list_port_rx), (std::vector<int>{0, 1}));

    // Output k of the canceller now leads to input k of the output dummy. The second destination
    // of output 1 has moved away with the copy, so one entry is left.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(entriesOf(*aec->list_port_tx.vec[static_cast<size_t>(k)]),
                  (std::vector<std::pair<std::string, int>>{{"aecDummyOutput3", k}}));
    }
    // The copy owns its ports and connections.
    EXPECT_NE(in.list_port_tx.vec[0].get(), aec->list_port_tx.vec[0].get());
    // The pointer check above covers the port object; writing through the copy and reading the
    // original shows that the connection entry below it is separate too.
    in.list_port_tx.vec[0]->list_next_port.vec[0]->m_id = "changed";
    EXPECT_EQ(aec->list_port_tx.vec[0]->list_next_port.vec[0]->m_id, "aecDummyOutput3");
}

// Both pairs come after all the original modules, in the order in which the cancellers stand in
// the list, with the suffixes 1 and 2 taken from their tags.
TEST(AecDummies, TwoCancellersGetTwoPairsInTheirOrderAndOthersAreUntouched) {
    TempDir dir;
    auto engine = makeEngine();
    auto a = makeModule("a", 100, 4, 1, 1);
    auto plain = makeModule("p", 36, 1, 1);
    auto b = makeModule("b", 100, 4, 0, 2);
    connect(a, 0, "p", 0);
    // A module that feeds itself, but is not of type 100, must keep its connection exactly as it
    // is.
    connect(plain, 0, "p", 0);
    ModuleVec list{a, plain, b};

    engine->addAecDummies(list);

    EXPECT_EQ(idsOfList(list),
              (std::vector<std::string>{"a", "p", "b", "aecDummyInput1", "aecDummyOutput1",
                                        "aecDummyInput2", "aecDummyOutput2"}));
    EXPECT_EQ(entriesOf(*plain->list_port_tx.vec[0]),
              (std::vector<std::pair<std::string, int>>{{"p", 0}}));
    // A canceller without outputs still gets its pair, with no ports.
    EXPECT_TRUE(list[5]->list_port_tx.vec.empty());
    EXPECT_TRUE(list[6]->list_port_rx.vec.empty());

    // Without a type 100 module the call must be a no-op, so the list length and the serialised
    // modules are compared with a snapshot taken before.
    ModuleVec none{makeModule("q", 1, 0, 1), makeModule("r", 16, 1, 0)};
    connect(none[0], 0, "r", 0);
    const std::string before = none[0]->toString() + none[1]->toString();
    engine->addAecDummies(none);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0]->toString() + none[1]->toString(), before);
}

// Separates port id from port position. The second output has id 5 but stands at position 1: the
// dummy's input copies the id, giving {0, 5}, while the redirected connection names position 1.
TEST(AecDummies, RedirectNamesTheInputMadeForEachOutputWhateverThePortIds) {
    TempDir dir;
    auto engine = makeEngine();
    auto aec = makeModule("aec", 100, 4, 2, 0);
    aec->list_port_tx.vec[1]->id = 5;
    ModuleVec list{aec};

    engine->addAecDummies(list);

    const jModule& out = *list.back();
    EXPECT_EQ(portIds(out.list_port_rx), (std::vector<int>{0, 5}));
    EXPECT_EQ(entriesOf(*aec->list_port_tx.vec[1]),
              (std::vector<std::pair<std::string, int>>{{"aecDummyOutput0", 1}}));
}

namespace {

// ref (type 5) -> f -> aec input 0; "main" stands for the second ordering's result.
struct ChainFixture {
    // Members are destroyed in reverse order of declaration, so the directory and the log capture
    // outlive the engine declared after them.
    TempDir dir;
    LogCapture capture;
    std::unique_ptr<ITopo> engine;
    ModulePtr ref, f, aec, main;
    ModuleVec all;
    ModuleMap modules;
    // Ids of the modules at which the reference chains start; emptying this list turns the
    // placement into a no-op.
    IdList aecModule{"ref"};
    IdList mlist{"main", "aec"};

    // withAec = false leaves out the connection from f to the canceller, so the chain ends at f.
    // The canceller then still exists, but is reached from main alone.
    explicit ChainFixture(int dspCount = 2, int tag = 0, int aecInputs = 4, bool withAec = true) {
        engine = makeEngine(dspCount);
        ref = makeModule("ref", 5, 0, 1, tag);
        // Input 1 stays free here so that the loop test can close a cycle on it.
        f = makeModule("f", 36, 2, 1);
        aec = makeModule("aec", 100, aecInputs, 1);
        main = makeModule("main", 1, 0, 1);
        connect(ref, 0, "f", 0);
        if (withAec) connect(f, 0, "aec", 0);
        connect(main, 0, "aec", 1);
        // Starting main and the canceller on DSP 1 makes a move visible: the canceller must change
        // to the chain's index, while main, which is not in the chain, must stay.
        main->dsp_index = 1;
        aec->dsp_index = 1;
        all = {ref, f, aec, main};
        modules = mapOf(all);
    }
    // The module list and the map have to describe the same modules, so a test that adds or
    // renames one updates both before calling this.
    void run() { engine->placeAecModules(all, aecModule, mlist, modules); }
};

} // namespace

// The chain is ref, f and the canceller. They get index dspCount + tag = 2 + 0 = 2, one past the
// DSPs 0 and 1.
TEST(AecPlacement, ChainGoesBehindTheDspsWithReferenceInputsWired) {
    ChainFixture fx;
    // A marker put in before the call: if the walk over the chain replaced or cleared the table,
    // it would be gone afterwards.
    fx.engine->upstreamTable().addFeeder("main", "earlier");

    fx.run();

    for (const auto& m : {fx.ref, fx.f, fx.aec})
        EXPECT_EQ(m->dsp_index, 2) << m->id;
    EXPECT_EQ(fx.main->dsp_index, 1);
    EXPECT_EQ(fx.aec->rx_num, 8);
    EXPECT_EQ(portIds(fx.aec->list_port_rx), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // One output of its own plus four added ones; the canceller likewise goes from four inputs to
    // eight.
    EXPECT_EQ(fx.ref->tx_num, 5);
    ASSERT_EQ(fx.ref->list_port_tx.vec.size(), 5u);
    for (int k = 4; k < 8; ++k) {
        // The added outputs have ids 4 to 7 but stand at positions 1 to 4 behind the original
        // output, hence k - 3.
        const jOutPort& p = *fx.ref->list_port_tx.vec[static_cast<size_t>(k - 3)];
        EXPECT_EQ(p.id, k);
        EXPECT_EQ(entriesOf(p), (std::vector<std::pair<std::string, int>>{{"aec", k}}));
    }
    // The chain is appended in its own order without removing the earlier entry, so the canceller
    // is listed twice at this stage.
    EXPECT_EQ(fx.mlist.toVector(), (std::vector<std::string>{"main", "aec", "ref", "f", "aec"}));
    // The engine's upstream table is the one the second ordering left.
    EXPECT_TRUE(fx.engine->upstreamTable().contains("main", "earlier"));
    EXPECT_TRUE(fx.engine->upstreamTable().members("f").empty());
}

// The highest index accepted is 2 + 9 = 11. The sums 2 + 10 = 12, 3 + 12 = 15 and 2 - 3 = -1 are
// refused, and the modules then keep the index they had.
TEST(AecPlacement, ProcessorIndexIsDspCountPlusTagWithinTheTables) {
    struct Case {
        int dspCount;
        int tag;
        int expectedDsp; // -1: left where the resource pass put it
    };
    const Case cases[] = {
        {2, 0, 2}, {2, 1, 3}, {2, 9, 11}, {1, 0, 1}, {2, 10, -1}, {3, 12, -1}, {2, -3, -1},
    };
    for (const Case& c : cases) {
        ChainFixture fx(c.dspCount, c.tag);
        // f starts on 1 while ref starts on 0, so a refused placement has to preserve two
        // different values.
        fx.f->dsp_index = 1;
        fx.run();
        const std::string where =
            "dspCount " + std::to_string(c.dspCount) + " tag " + std::to_string(c.tag);
        const bool outOfRange = c.expectedDsp < 0;
        EXPECT_EQ(fx.ref->dsp_index, outOfRange ? 0 : c.expectedDsp) << where;
        EXPECT_EQ(fx.f->dsp_index, outOfRange ? 1 : c.expectedDsp) << where;
        const std::string message = "aec module ref: processor index " +
                                    std::to_string(c.dspCount + c.tag) +
                                    " out of range, chain left in place.\n";
        // Comparing with outOfRange checks both directions: the message appears for a refused
        // index and is absent for an accepted one.
        EXPECT_EQ(logged(fx.capture, 1, message), outOfRange) << where;
        // Wiring and order do not depend on the placement.
        EXPECT_EQ(fx.aec->rx_num, 8) << where;
        EXPECT_EQ(fx.mlist.size(), 5u) << where;
    }
}

// With two inputs to start from, the added ports have ids 4 to 7 but positions 2 to 5. The
// connections must name the positions; with a four-input canceller the two numbers agree and a
// mix-up would go unnoticed.
TEST(AecPlacement, ReferenceFeedsTheInputsAddedWhateverTheCancellersSize) {
    ChainFixture fx(2, 0, 2);
    fx.run();
    EXPECT_EQ(portIds(fx.aec->list_port_rx), (std::vector<int>{0, 1, 4, 5, 6, 7}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entriesOf(*fx.ref->list_port_tx.vec[static_cast<size_t>(1 + i)]),
                  (std::vector<std::pair<std::string, int>>{{"aec", 2 + i}}));
    }
}

// ref gets its four extra outputs even though the chain reaches no canceller, while the canceller
// reached from main keeps its four inputs and its DSP.
TEST(AecPlacement, ChainWithoutCancellerNamesTheEmptyIdAndLaterPassesSkipIt) {
    ChainFixture fx(2, 0, 4, false);
    fx.run();
    EXPECT_EQ(fx.aec->rx_num, 4);
    EXPECT_EQ(fx.aec->dsp_index, 1);
    for (int k = 4; k < 8; ++k) {
        EXPECT_EQ(entriesOf(*fx.ref->list_port_tx.vec[static_cast<size_t>(k - 3)]),
                  (std::vector<std::pair<std::string, int>>{{"", k}}));
    }
    EXPECT_EQ(fx.mlist.toVector(), (std::vector<std::string>{"main", "aec", "ref", "f"}));
    // Sized by the processor table rather than by the DSP count, because the placement can hand
    // out indices beyond the last DSP.
    std::vector<int> buffers(kDspTableSize, 0);
    fx.engine->assignInterfaceTypes(fx.mlist, fx.modules);
    fx.engine->dispatchModules(fx.mlist, fx.modules, buffers);
    // The four outputs count as connected but lead nowhere: every module is still
    // numbered and the canceller's free inputs get no buffer.
    for (const auto& m : {fx.main, fx.aec, fx.ref, fx.f})
        EXPECT_GT(m->nid, 0) << m->id;
    // Input 1 is left out because main feeds it.
    for (size_t k : {0u, 2u, 3u})
        EXPECT_EQ(fx.aec->list_port_rx.vec[k]->bid, 0) << k;
}

// The loop is reported at level 0 and the placement carries on: g, which hangs off f, joins the
// chain on index 2 and the canceller still gets its inputs.
TEST(AecPlacement, LoopInsideAChainIsMarkedAndTheOrderingFinishes) {
    ChainFixture fx;
    // f -> g -> f closes a loop on f's input 1.
    auto g = makeModule("g", 36, 1, 1);
    connect(fx.f, 0, "g", 0);
    connect(g, 0, "f", 1);
    fx.all.push_back(g);
    fx.modules.insert("g", g);
    fx.engine->upstreamTable().addFeeder("main", "earlier");

    fx.run();

    EXPECT_EQ(fx.f->list_port_rx.vec[1]->loop_checked, 1);
    EXPECT_TRUE(logged(fx.capture, 0, "Detected a loop in module input f#1.\n"));
    EXPECT_EQ(g->dsp_index, 2);
    EXPECT_EQ(fx.aec->rx_num, 8);
    EXPECT_TRUE(fx.engine->upstreamTable().contains("main", "earlier"));
    EXPECT_TRUE(fx.engine->upstreamTable().members("g").empty());
}

// Neither the modules, the order list nor the log may change when no reference is named.
TEST(AecPlacement, EmptyReferenceListChangesNothing) {
    ChainFixture fx;
    fx.aecModule.clear();
    const std::string before = fx.ref->toString() + fx.f->toString() + fx.aec->toString();
    fx.run();
    EXPECT_EQ(fx.ref->toString() + fx.f->toString() + fx.aec->toString(), before);
    EXPECT_EQ(fx.mlist.toVector(), (std::vector<std::string>{"main", "aec"}));
    EXPECT_TRUE(fx.capture.lines().empty());
}

namespace {

// Type 21 does not occur in the topology below; its entry is for the output dummy that the engine
// adds, and it costs no processor time.
const char* kCatalogue = R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                         R"({"module_type":5,"cpu_ulitity":1.0,"level_num":1},)"
                         R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                         R"({"module_type":21,"cpu_ulitity":0.0,"level_num":1},)"
                         R"({"module_type":36,"cpu_ulitity":2.0,"level_num":2},)"
                         R"({"module_type":100,"cpu_ulitity":10.0,"level_num":3}]})";

// mic -> aec -> spk; the echo reference ref -> eq -> aec input 1.
const char* kReferenceTopology = R"({"contents":{"version":2,"list_topo":[{"id":"t",
 "list_module":[
  {"id":"mic","type":1,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"m_id":"aec","id":0}]}]},
  {"id":"ref","type":5,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"m_id":"eq","id":0}]}]},
  {"id":"eq","type":36,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"aec","id":1}]}]},
  {"id":"aec","type":100,"rx_num":4,"tx_num":1,"list_port_rx":[{"id":0},{"id":1},{"id":2},{"id":3}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"spk","id":0}]}]},
  {"id":"spk","type":16,"rx_num":1,"list_port_rx":[{"id":0}]}],
 "list_route":null}]}})";

} // namespace

TEST(AecEndToEnd, ReferenceChainRunsBehindTheDspsOfATwoDspDevice) {
    TempDir dir;
    LogCapture capture;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", kReferenceTopology);
    // The remaining checks read the files written by this call, so a failure ends the test here.
    ASSERT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);

    TopologyDocument doc;
    ASSERT_TRUE(doc.fromJson(readFile("o.json")));
    ASSERT_EQ(doc.contents.list_topo.vec.size(), 1u);
    const jTopo& topo = *doc.contents.list_topo.vec[0];
    std::map<std::string, ModulePtr> byId;
    for (const auto& m : topo.list_module.vec)
        byId[m->id] = m;
    // The dummy pair has been sorted into the order, and the reference chain stands at the end.
    // The canceller appears once, although the placement itself appends it a second time.
    EXPECT_EQ(idsOfList(topo.list_module.vec),
              (std::vector<std::string>{"mic", "aecDummyInput0", "aec", "spk", "aecDummyOutput0",
                                        "ref", "eq"}));

    // Two DSPs and tag 0 give index 2. The output dummy goes there with the canceller, while the
    // input dummy stays on DSP 0 with the modules it feeds.
    for (const char* id : {"ref", "eq", "aec", "aecDummyOutput0"}) {
        EXPECT_EQ(byId.at(id)->dsp_index, 2) << id;
    }
    for (const char* id : {"mic", "aecDummyInput0", "spk"}) {
        EXPECT_EQ(byId.at(id)->dsp_index, 0) << id;
    }
    const jModule& aec = *byId.at("aec");
    const jModule& ref = *byId.at("ref");
    EXPECT_EQ(aec.rx_num, 8);
    ASSERT_EQ(aec.list_port_rx.vec.size(), 8u);
    EXPECT_EQ(ref.tx_num, 5);
    ASSERT_EQ(ref.list_port_tx.vec.size(), 5u);
    for (int k = 4; k < 8; ++k) {
        const jOutPort& out = *ref.list_port_tx.vec[static_cast<size_t>(k - 3)];
        EXPECT_EQ(entriesOf(out), (std::vector<std::pair<std::string, int>>{{"aec", k}}));
        // Needed beside the equality below, which two unnumbered ports with bid 0 would also
        // satisfy.
        EXPECT_GT(out.bid, 0);
        EXPECT_EQ(aec.list_port_rx.vec[static_cast<size_t>(k)]->bid, out.bid) << k;
    }
    // The canceller's former connection now leaves from its dummy input.
    EXPECT_EQ(entriesOf(*byId.at("aecDummyInput0")->list_port_tx.vec[0]),
              (std::vector<std::pair<std::string, int>>{{"spk", 0}}));
    EXPECT_EQ(entriesOf(*aec.list_port_tx.vec[0]),
              (std::vector<std::pair<std::string, int>>{{"aecDummyOutput0", 0}}));
    // DSP 0 numbers mic's and the dummy input's outputs; index 2 numbers the chain's.
    EXPECT_EQ(topo.buffer_num.vec[0], 2);
    EXPECT_GT(topo.buffer_num.vec[2], 0);

    for (const auto& l : capture.lines())
        EXPECT_NE(l.level, 1) << l;
    EXPECT_TRUE(std::filesystem::exists("flowchart.db"));
    const std::string image = readFile("flowchart.db");
    ASSERT_GE(image.size(), 32u);
    // Five modules from the topology plus the dummy pair. The size check above makes sure that
    // byte 4 exists.
    EXPECT_EQ(static_cast<uint8_t>(image[4]), 7); // modules in the image
}

// A canceller whose id is the empty string is still a canceller: the reference feeds the
// inputs added to it, not positions 4-7.
TEST(AecPlacement, CancellerWithAnEmptyIdIsFedLikeAnyOther) {
    ChainFixture fx(2, 0, 2);
    fx.aec->id = "";
    // The connections refer to modules by id, so both that led to the canceller are renamed with
    // it; the map and the order list are rebuilt for the same reason.
    fx.f->list_port_tx.vec[0]->list_next_port.vec[0]->m_id = "";
    fx.main->list_port_tx.vec[0]->list_next_port.vec[0]->m_id = "";
    fx.modules = mapOf(fx.all);
    fx.mlist = IdList{"main", ""};
    fx.run();
    EXPECT_EQ(fx.aec->rx_num, 6);
    EXPECT_EQ(portIds(fx.aec->list_port_rx), (std::vector<int>{0, 1, 4, 5, 6, 7}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entriesOf(*fx.ref->list_port_tx.vec[static_cast<size_t>(1 + i)]),
                  (std::vector<std::pair<std::string, int>>{{"", 2 + i}}));
    }
    EXPECT_EQ(fx.aec->dsp_index, 2);
}

// Counts at the top of their range stay there when the placement adds ports.
TEST(AecPlacement, CountsAtTheirLimitSaturate) {
    ChainFixture fx;
    fx.aec->rx_num = INT32_MAX - 1;
    fx.ref->tx_num = INT32_MAX;
    fx.run();
    EXPECT_EQ(fx.aec->rx_num, INT32_MAX);
    EXPECT_EQ(fx.ref->tx_num, INT32_MAX);
}
