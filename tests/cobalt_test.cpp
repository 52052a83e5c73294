// SPDX-License-Identifier: MIT
// Echo-reference device family: stand-alone canceller, reference mapping, channel tables,
// link types and counters.
#include <gtest/gtest.h>

#include <map>

#include "corvel.h"
#include "test_support.h"
#include "variants/cobalt.h"

using namespace testing_support;

namespace {

// Gives each connection as a (module id, input id) pair in stored order, so one comparison checks
// both the target and the order. at() throws when the output does not exist, which fails the test
// instead of reading past the list.
std::vector<std::pair<std::string, int>> entriesOf(const ModulePtr& m, size_t output) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : m->list_port_tx.vec.at(output)->list_next_port.vec) {
        out.emplace_back(e->m_id, e->id);
    }
    return out;
}

// Collects the ids stored in the ports, not their positions, so a test can see whether appended
// inputs carry on the numbering of the existing ones.
std::vector<int> inputIds(const ModulePtr& m) {
    std::vector<int> out;
    for (const auto& p : m->list_port_rx.vec)
        out.push_back(p->id);
    return out;
}

// A reference is a type-20 module without outputs. It is tied to its canceller only by the id in
// match_module_id, so a test can name a canceller that is not in the list.
ModulePtr reference(const std::string& id, int inputs, const std::string& canceller) {
    auto r = makeModule(id, 20, inputs, 0);
    r->match_module_id = canceller;
    return r;
}

using Entries = std::vector<std::pair<std::string, int>>;

} // namespace

// Calls the marking pass on a hand-built list. Only type-100 modules compete, the highest rx_num
// wins, and on a tie the earlier module keeps the mark.
TEST(CobaltStandalone, LargestCancellerFirstMetIsMarkedOnlyWhenAskedFor) {
    struct Case {
        bool aecOnLastDsp;
        std::vector<int> rx;        // of the type-100 modules, in order
        std::vector<int> readMarks; // standalone as read
        std::vector<int> expected;
    };
    // In the first row 4, 6, 6 marks index 1: the second 6 does not replace the first. With the
    // option off the same counts mark nothing. Counts of 0 and -2 never win, so a module needs at
    // least one input. In the last row the 8 is marked and the mark already read on the 2 stays,
    // because the pass sets marks but does not clear them.
    const Case cases[] = {
        {true, {4, 6, 6}, {0, 0, 0}, {0, 1, 0}},
        {false, {4, 6, 6}, {0, 0, 0}, {0, 0, 0}},
        {true, {0, -2}, {0, 0}, {0, 0}},
        {true, {8, 2}, {0, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto engine = makeEngine<ITopo_Cobalt>();
        engine->setDspConfig(2, c.aecOnLastDsp);
        // "big" is asked for 20 inputs, more than any canceller in the cases, but has type 36. Its
        // mark must stay 0, which shows that the type is tested as well as the size.
        ModuleVec list{makeModule("big", 36, 20, 0)};
        for (size_t i = 0; i < c.rx.size(); ++i) {
            auto m = makeModule("aec" + std::to_string(i), 100, 0, 0);
            // The modules are made with no input ports and rx_num is set by hand, so the choice
            // has to come from the field and not from the length of the port list.
            m->rx_num = c.rx[i];
            m->standalone = c.readMarks[i];
            list.push_back(m);
        }
        engine->markStandaloneAec(list);
        std::vector<int> marks;
        // Starts at 1 to skip "big", so that marks lines up index by index with c.expected.
        for (size_t i = 1; i < list.size(); ++i)
            marks.push_back(list[i]->standalone);
        EXPECT_EQ(marks, c.expected);
        EXPECT_EQ(list[0]->standalone, 0);
    }
}

// Each input of the reference gets a new input on the canceller, numbered after those it already
// has. A connection to reference input i then becomes one to canceller input 2 + i, since "aec"
// starts with two: input 0 moves to 2 and input 2 to 4.
TEST(CobaltReferenceMapping, ConnectionsIntoTheReferenceMoveOntoNewCancellerInputs) {
    struct Case {
        std::vector<int> fedInputs; // reference inputs fed by src output 0, 1, ...
        Entries expected;           // the moved connections, in the same order
    };
    const Case cases[] = {
        {{0, 1, 2}, {{"aec", 2}, {"aec", 3}, {"aec", 4}}},
        {{1}, {{"aec", 3}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto engine = makeEngine<ITopo_Cobalt>();
        auto src = makeModule("src", 1, 0, static_cast<int>(c.fedInputs.size()));
        // Output i of src feeds the reference input named in fedInputs[i]. In the second case the
        // only output feeds input 1, so the expected target is 2 + 1 = 3 and not the first new
        // input.
        for (size_t i = 0; i < c.fedInputs.size(); ++i) {
            connect(src, static_cast<int>(i), "ref", c.fedInputs[i]);
        }
        auto ref = reference("ref", 3, "aec");
        auto aec = makeModule("aec", 100, 2, 1);
        ModuleVec list{src, ref, aec};

        engine->addAecDummies(list);

        // Both cases end with five inputs, 2 + 3, although the second feeds just one of the three
        // reference inputs. The extension follows the inputs the reference has, not the ones in
        // use, and rx_num has to grow with the port list.
        EXPECT_EQ(inputIds(aec), (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(aec->rx_num, 5);
        Entries moved;
        for (size_t i = 0; i < c.fedInputs.size(); ++i) {
            for (const auto& e : entriesOf(src, i))
                moved.push_back(e);
        }
        EXPECT_EQ(moved, c.expected);
        // The pass only redirects connections. The reference keeps its own ports and stays in the
        // list, and no helper module is added.
        EXPECT_EQ(ref->list_port_rx.vec.size(), 3u);
        EXPECT_EQ(list.size(), 3u);
    }
}

// Covers several references in one list: one whose canceller is absent, one that extends "aec",
// and a later one naming a different canceller. The offset for moved connections is the input
// count "aec" had before it grew, which is 4, and the later reference uses that same 4.
TEST(CobaltReferenceMapping, InputsAreAddedOnceAndLaterReferencesShareTheOffset) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Cobalt>();
    auto src = makeModule("src", 1, 0, 4);
    connect(src, 0, "ghost", 0); // reference to a canceller that does not exist
    connect(src, 1, "ref", 1);
    connect(src, 2, "ref2", 0);  // another reference, another canceller
    connect(src, 3, "plain", 0); // not a reference
    // Output 3 now has two destinations, neither of which may move. This checks that entries of
    // one output are judged one by one and keep their order.
    connect(src, 3, "ghost", 1);
    auto ghost = reference("ghost", 2, "missing");
    auto ref = reference("ref", 2, "aec");
    auto ref2 = reference("ref2", 1, "aec2");
    auto aec = makeModule("aec", 100, 4, 1);
    auto aec2 = makeModule("aec2", 100, 1, 1);
    auto plain = makeModule("plain", 36, 1, 1);
    // "ghost" stands before "ref" so that the unmatched reference is met first. In another order
    // the test would no longer show that it leaves the offset for the next reference to set.
    ModuleVec list{src, ghost, ref, ref2, aec, aec2, plain};

    engine->addAecDummies(list);

    // The unmatched reference neither extended anything nor kept the first canceller from
    // being extended; its connections are as they were.
    EXPECT_EQ(entriesOf(src, 0), (Entries{{"ghost", 0}}));
    EXPECT_EQ(entriesOf(src, 3), (Entries{{"plain", 0}, {"ghost", 1}}));
    // Four original inputs plus the two of "ref" give ids 0 to 5.
    EXPECT_EQ(inputIds(aec), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(aec->rx_num, 6);
    // Reference input 1 lands on 4 + 1 = 5.
    EXPECT_EQ(entriesOf(src, 1), (Entries{{"aec", 5}}));
    // Input 0 of "ref2" becomes 4 + 0 = 4 on "aec2". The checks that follow pin that "aec2" itself
    // is not extended and still has its single input.
    EXPECT_EQ(entriesOf(src, 2), (Entries{{"aec2", 4}}));
    EXPECT_EQ(aec2->list_port_rx.vec.size(), 1u);
    EXPECT_EQ(aec2->rx_num, 1);
}

TEST(CobaltReferenceMapping, TopologyWithoutReferencesIsUnchanged) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Cobalt>();
    auto src = makeModule("src", 1, 0, 1);
    auto aec = makeModule("aec", 100, 4, 1);
    connect(src, 0, "aec", 0);
    // The target "nowhere" is not in the list. With no reference present, even such a connection
    // must come through untouched.
    connect(aec, 0, "nowhere", 0);
    ModuleVec list{src, aec};
    // The snapshot has to be taken before the call, because the pass edits the modules in place
    // through the shared pointers.
    const std::string before = src->toString() + aec->toString();
    engine->addAecDummies(list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(src->toString() + aec->toString(), before);
}

// For this family both passes are expected to change nothing. The module texts, the id list and
// the routes are checked separately, since they are separate arguments and the module snapshot
// does not cover the other two.
TEST(CobaltPasses, PlacementAndRouteTableLeaveEverythingAsRead) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Cobalt>();
    auto ref = makeModule("ref", 5, 0, 1);
    auto aec = makeModule("aec", 100, 4, 1);
    connect(ref, 0, "aec", 0);
    ModuleVec list{ref, aec};
    ModuleMap modules = mapOf(list);
    // "ref" is in aecModule but not in mlist, so a pass that moved or appended it to mlist would
    // show up in the comparison below.
    IdList aecModule{"ref"}, mlist{"aec"};
    auto route = std::make_shared<jRoutes>();
    route->dest = 23045;
    route->source = -5;
    RouteVec routes{route};
    const std::string before = ref->toString() + aec->toString();

    engine->placeAecModules(list, aecModule, mlist, modules);
    EXPECT_EQ(engine->buildRouteTable(modules, mlist, routes), 0);

    EXPECT_EQ(ref->toString() + aec->toString(), before);
    EXPECT_EQ(mlist.toVector(), std::vector<std::string>{"aec"});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0]->dest, 23045);
    EXPECT_EQ(routes[0]->source, -5);
}

namespace {
// One call of nextPhyChannel with its expected result. The rows are written in the order dsp,
// type, tag, count, portId, expected, which is not the argument order of the call, so take care
// when adding one: the fields are all int and a swap would still compile.
struct ChannelCase {
    int dsp;
    int type;
    int tag;
    int count;
    int portId;
    int expected;
};

// For channels that follow from the arguments alone. Each case gets fresh zeroed rows and both
// must still be zero afterwards, so a table entry that started to count in a row would fail here
// even if its number were right.
template <class Engine> void checkChannels(Engine& engine, const std::vector<ChannelCase>& cases) {
    for (const ChannelCase& c : cases) {
        PhyRow in{}, out{};
        // The second argument, the far DSP, is fixed at 0. Cases that depend on it need a test of
        // their own.
        EXPECT_EQ(engine.nextPhyChannel(c.dsp, 0, c.tag, in, out, c.type, c.count, c.portId),
                  c.expected)
            << "dsp " << c.dsp << " type " << c.type << " tag " << c.tag;
        EXPECT_EQ(in, PhyRow{});
        EXPECT_EQ(out, PhyRow{});
    }
}
} // namespace

TEST(CobaltChannels, FixedTableWithChannelsPerTagFromTheSettings) {
    TempDir dir;
    auto engine = makeEngine<ITopo_Cobalt>();
    engine->setChannelsPerTag(4, 4);
    // For types 1 and 16 the channel is tag * channels per tag + port + 1, so tag 2, port 1 gives
    // 2 * 4 + 1 + 1 = 10. In the last row 2147483647 * 4 + 2 is 8589934590, two short of 2^33,
    // which wraps to -2. Types 1 and 16 with tag 0 on DSP 1 give 0, as do the rows for DSP 2 and
    // -1: no entry means no channel.
    checkChannels(*engine, {
                               {0, 1, 2, 0, 1, 10},
                               {0, 16, 2, 0, 1, 10},
                               {0, 2, 2, 6, 1, 40},
                               {0, 17, 1, 4, 0, 31},
                               {0, 4, 5, 0, 3, 28},
                               {0, 19, 0, 0, 0, 25},
                               {0, 6, 0, 0, 2, 93},
                               {0, 21, 0, 0, 0, 91},
                               {1, 6, 3, 0, 2, 3},
                               {1, 21, 0, 0, 0, 1},
                               {1, 16, 0, 0, 0, 0},
                               {1, 1, 0, 0, 0, 0},
                               {0, 7, 0, 0, 0, 0},
                               {0, 18, 0, 0, 0, 0},
                               {2, 21, 0, 0, 0, 0},
                               {-1, 1, 0, 0, 0, 0},
                               // Kept modulo 2^32 as the 32-bit field holds it.
                               {0, 1, 2147483647, 0, 1, -2},
                           });
    // New settings act on the same engine at once, and the two values are independent: the first
    // serves type 1 (2 * 8 + 1 + 1 = 18), the second type 16 (2 * 6 + 1 + 1 = 14).
    engine->setChannelsPerTag(8, 6);
    checkChannels(*engine, {{0, 1, 2, 0, 1, 18}, {0, 16, 2, 0, 1, 14}});
}

TEST(CobaltChannels, IndigoTableIgnoresTheDspAndGivesLinksNoChannel) {
    TempDir dir;
    // setChannelsPerTag is not called here, yet tags are eight channels apart: tag 2, port 1 gives
    // 18. The type-16 row asks for DSP 5 and still gets 1 * 8 + 0 + 1 = 9, while link types 6 and
    // 21 give 0.
    auto engine = makeEngine<ITopo_Cobalt_Indigo>(1);
    checkChannels(*engine, {
                               {0, 1, 2, 0, 1, 18},
                               {5, 16, 1, 0, 0, 9},
                               {0, 2, 1, 0, 2, 21},
                               {0, 17, 0, 0, 0, 11},
                               {0, 4, 0, 0, 3, 12},
                               {0, 19, 0, 0, 0, 9},
                               {0, 18, 0, 0, 1, 44},
                               {0, 6, 0, 0, 1, 0},
                               {0, 21, 0, 0, 1, 0},
                               {0, 7, 0, 0, 0, 0},
                           });
}

// The two DSPs have different entries: type 1 has a channel on DSP 0 and none on DSP 1, type 16
// the reverse. Tag 1, port 2 of type 1 gives 8 + 2 + 1 = 11. Type 6 on DSP 0 and type 21 on DSP 1
// are fixed entries as well, unlike the link ends counted in the next test.
TEST(UmberChannels, FixedEntriesOnDsp0And1) {
    TempDir dir;
    auto engine = makeEngine<ITopoUmber>(3);
    checkChannels(*engine, {
                               {0, 1, 1, 0, 2, 11},
                               {0, 2, 1, 0, 0, 43},
                               {0, 4, 0, 0, 1, 34},
                               {0, 6, 0, 0, 1, 26},
                               {0, 7, 0, 0, 0, 17},
                               {0, 16, 0, 0, 0, 0},
                               {1, 16, 0, 0, 3, 4},
                               {1, 17, 2, 0, 0, 51},
                               {1, 19, 0, 0, 0, 33},
                               {1, 21, 0, 0, 1, 18},
                               {1, 22, 0, 0, 0, 9},
                               {1, 1, 0, 0, 0, 0},
                               {2, 1, 0, 0, 0, 0},
                           });
}

// One engine and one pair of rows serve all steps, so each expected number depends on the steps
// before it and their order must be kept. Repeating an earlier pair after the refused ones shows
// that a refusal uses up no number: DSP 2, type 6, far DSP 1 gives 17, 18 and later 19.
TEST(UmberChannels, LinkEndsCountPerFarDspAndOutOfRangeTouchesNothing) {
    TempDir dir;
    auto engine = makeEngine<ITopoUmber>(3);
    PhyRow in{}, out{};
    struct Step {
        int dsp;
        int type;
        int matchDsp;
        int expected;
    };
    const Step steps[] = {
        // Ends on DSP 2 count in linkCount, by the far DSP.
        {2, 6, 1, 17},
        {2, 6, 1, 18},
        {2, 6, 0, 1},
        {2, 6, 0, 2},
        {2, 21, 1, 9},
        {2, 21, 0, 1},
        {2, 21, 1, 10},
        {2, 6, 2, 0},
        {2, 6, -1, 0},
        {2, 21, 7, 0},
        {2, 6, 1, 19},
        {2, 21, 0, 2},
        // Ends on DSP 0 and 1 count in the rows, by the far DSP.
        {0, 21, 1, 1},
        {0, 21, 1, 2},
        {0, 21, 11, 1},
        {1, 6, 0, 1},
        {1, 6, 0, 2},
        {0, 21, 12, 0},
        {1, 6, -1, 0},
        {1, 6, 1000, 0},
        {0, 21, 1, 3},
        {1, 6, 0, 3},
    };
    for (const Step& s : steps) {
        // Tag 5, count 2 and port 4 are non-zero on purpose. Counted channels must ignore them,
        // whereas the fixed entries are worked out from such values.
        EXPECT_EQ(engine->nextPhyChannel(s.dsp, s.matchDsp, 5, in, out, s.type, 2, 4), s.expected)
            << "dsp " << s.dsp << " type " << s.type << " matchDsp " << s.matchDsp;
    }
    // Only accepted steps on DSP 0 and 1 leave a trace: three for far DSP 1, one for 11 and three
    // for far DSP 0. Far DSP 11 is still counted while 12, -1 and 1000 are refused, and the steps
    // on DSP 2 add nothing to either row.
    PhyRow wantOut{}, wantIn{};
    wantOut[1] = 3;
    wantOut[11] = 1;
    wantIn[0] = 3;
    EXPECT_EQ(out, wantOut);
    EXPECT_EQ(in, wantIn);
}

// The base ITopo also gives types to 0 -> 2 and 1 -> 2, as the dispatch tests show. Here those
// pairs must give 0, 0, and so must reversed, equal and negative DSP numbers.
TEST(UmberLinks, OnlyDsp0ToDsp1UsesTheLinkPorts) {
    TempDir dir;
    auto engine = makeEngine<ITopoUmber>(3);
    struct Case {
        int src, dst, rx, tx;
    };
    const Case cases[] = {{0, 1, 1, 2}, {0, 2, 0, 0}, {1, 2, 0, 0},   {1, 0, 0, 0},
                          {2, 0, 0, 0}, {0, 0, 0, 0}, {11, 11, 0, 0}, {-1, 1, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(engine->linkIntTypes(c.src, c.dst), (std::pair<int, int>{c.rx, c.tx}))
            << c.src << " -> " << c.dst;
    }
}

namespace {

// Types 6, 20 and 21 cost nothing, so links and references add no load to a DSP. Type 30 costs 50,
// which lets a few modules spread a topology over several DSPs.
const char* kFamilyCatalogue = R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                               R"({"module_type":2,"cpu_ulitity":1.0,"level_num":1},)"
                               R"({"module_type":6,"cpu_ulitity":0.0,"level_num":1},)"
                               R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                               R"({"module_type":18,"cpu_ulitity":1.0,"level_num":1},)"
                               R"({"module_type":20,"cpu_ulitity":0.0,"level_num":1},)"
                               R"({"module_type":21,"cpu_ulitity":0.0,"level_num":1},)"
                               R"({"module_type":30,"cpu_ulitity":50.0,"level_num":1},)"
                               R"({"module_type":100,"cpu_ulitity":10.0,"level_num":3}]})";

// mic (tag 1, two outputs) -> aec inputs 0, 1 -> spk; line -> ref input 0, ref serving aec.
const char* kReferenceTopology = R"({"contents":{"version":2,"list_topo":[{"id":"t",
 "list_module":[
  {"id":"mic","type":1,"tag_id":1,"tx_num":2,"list_port_tx":[
    {"id":0,"list_next_port":[{"m_id":"aec","id":0}]},{"id":1,"list_next_port":[{"m_id":"aec","id":1}]}]},
  {"id":"line","type":2,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"m_id":"ref","id":0}]}]},
  {"id":"ref","type":20,"match_module_id":"aec","rx_num":1,"list_port_rx":[{"id":0}]},
  {"id":"aec","type":100,"rx_num":2,"tx_num":1,"list_port_rx":[{"id":0},{"id":1}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"spk","id":0}]}]},
  {"id":"small","type":100,"rx_num":1,"list_port_rx":[{"id":0}]},
  {"id":"spk","type":16,"rx_num":1,"list_port_rx":[{"id":0}]}],
 "list_route":[{"source":3,"dest":9},{"source":-2,"dest":23045}]}]}})";

// Filled by runPipeline. byId points at the same modules as doc and is only a quicker way in.
// topo() throws if the document holds no topology, so use it only after a successful run.
struct PipelineRun {
    TopologyDocument doc;
    std::map<std::string, ModulePtr> byId;
    std::vector<LogLine> lines;
    const jTopo& topo() const { return *doc.contents.list_topo.vec.at(0); }
};

// Runs the whole pipeline in the current directory and reads the output file back.
void runPipeline(int product, int subtype, const std::string& topology, PipelineRun& run) {
    LogCapture capture;
    writeFile("c.json", kFamilyCatalogue);
    writeFile("t.json", topology);
    // A failed ASSERT returns only from this helper, and GoogleTest allows it only in functions
    // returning void. That is why the result comes back through run and why callers must test
    // HasFatalFailure() before using it.
    ASSERT_EQ(corvel(product, subtype, capture.callback(), "t.json", "c.json", "o.json"), 0);
    ASSERT_TRUE(run.doc.fromJson(readFile("o.json")));
    ASSERT_EQ(run.doc.contents.list_topo.vec.size(), 1u);
    for (const auto& m : run.topo().list_module.vec)
        run.byId[m->id] = m;
    // Copied out because the capture ends with this function, while the callers check the log
    // afterwards.
    run.lines = capture.lines();
    ASSERT_TRUE(std::filesystem::exists("flowchart.db"));
}

std::vector<int> phyIds(const JsonReflectList<jOutPort>& ports) {
    std::vector<int> out;
    for (const auto& p : ports.vec)
        out.push_back(p->phy_id);
    return out;
}

} // namespace

TEST(CobaltEndToEnd, ReferenceMappedStandaloneMarkedAndRoutesKeptOnEachProduct) {
    struct Case {
        int product;
        int subtype;
        int standaloneAec;       // "aec" marked on the devices that put it on the last DSP
        std::vector<int> micPhy; // channels of mic's two outputs (tag 1)
        int linePhy;
    };
    // With tag 1 and four channels per tag, mic's outputs 0 and 1 get 1 * 4 + 1 = 5 and 6. With
    // eight per tag they get 9 and 10.
    const Case cases[] = {
        {27, 0, 1, {5, 6}, 27},  // four channels per tag
        {52, 0, 1, {9, 10}, 27}, // eight channels per tag
        {50, 0, 0, {9, 10}, 27}, // the one-DSP subtype
        {51, 0, 0, {9, 10}, 11},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PipelineRun run;
        runPipeline(c.product, c.subtype, kReferenceTopology, run);
        // Without this return a failed run would go on with an empty document, and the lookups
        // below would throw and hide the first failure.
        if (HasFatalFailure()) return;
        const std::string where = "product " + std::to_string(c.product);

        ASSERT_TRUE(run.byId.count("aec")) << where;
        const jModule& aec = *run.byId.at("aec");
        EXPECT_EQ(aec.standalone, c.standaloneAec) << where;
        // Two inputs of its own plus one taken over from "ref". The other canceller, "small", has
        // a single input, so "aec" is the largest whether counted before or after the mapping.
        EXPECT_EQ(aec.rx_num, 3) << where;
        EXPECT_EQ(aec.list_port_rx.vec.size(), 3u) << where;
        // Nothing leads into the reference any more, so it is not part of the result.
        EXPECT_EQ(run.byId.count("ref"), 0u) << where;
        EXPECT_EQ(run.byId.count("aecDummyInput0"), 0u) << where;
        EXPECT_EQ(phyIds(run.byId.at("mic")->list_port_tx), c.micPhy) << where;
        EXPECT_EQ(phyIds(run.byId.at("line")->list_port_tx), std::vector<int>{c.linePhy}) << where;

        const auto& routes = run.topo().list_route.vec;
        // The size is asserted first because the next lines index into the list. Both routes must
        // come back in order and with the values they were read with, negative source included.
        ASSERT_EQ(routes.size(), 2u) << where;
        EXPECT_EQ(routes[0]->source, 3);
        EXPECT_EQ(routes[0]->dest, 9);
        EXPECT_EQ(routes[1]->source, -2);
        EXPECT_EQ(routes[1]->dest, 23045);
        for (const auto& l : run.lines)
            EXPECT_NE(l.level, 1) << where << " " << l;
    }
}

// Exactly one connection crosses each of 0 -> 1, 0 -> 2, 1 -> 2 and 2 -> 1, the last being aec ->
// spk. Each crossing takes a port on the sending DSP's dummy_output and one on the receiving DSP's
// dummy_input, so the counts below follow from these four.
TEST(UmberEndToEnd, LinksToTheThirdDspCountPerFarDsp) {
    // mic -> p0 -> aec input 0 and mic -> p1 -> p2 -> aec input 1; aec -> spk. Each p fills
    // most of a DSP and the canceller has the last DSP to itself.
    const char* topology = R"({"contents":{"version":2,"list_topo":[{"id":"t",
 "list_module":[
  {"id":"mic","type":1,"tx_num":2,"list_port_tx":[{"id":0,"list_next_port":[{"m_id":"p0","id":0}]},
                                                  {"id":1,"list_next_port":[{"m_id":"p1","id":0}]}]},
  {"id":"p0","type":30,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"aec","id":0}]}]},
  {"id":"p1","type":30,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"p2","id":0}]}]},
  {"id":"p2","type":30,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"aec","id":1}]}]},
  {"id":"aec","type":100,"rx_num":2,"tx_num":1,"list_port_rx":[{"id":0},{"id":1}],
   "list_port_tx":[{"id":0,"list_next_port":[{"m_id":"spk","id":0}]}]},
  {"id":"spk","type":16,"rx_num":1,"list_port_rx":[{"id":0}]}],
 "list_route":null}]}})";
    TempDir dir;
    PipelineRun run;
    runPipeline(26, 0, topology, run);
    if (HasFatalFailure()) return;

    const jModule& aec = *run.byId.at("aec");
    EXPECT_EQ(aec.standalone, 1);
    // With three DSPs the last one has index 2.
    EXPECT_EQ(aec.dsp_index, 2);
    struct PortCase {
        const char* module;
        bool outputs; // else the inputs
        std::vector<int> phy;
        std::vector<int> intType;
    };
    // The second output of dummy_input1 is the crossing from DSP 2. It gets 1 again, not 2,
    // because counting is per far DSP, and its type is 0 because only 0 -> 1 uses the link ports.
    // The 17 on dummy_output1 is the fixed entry for type 21 on DSP 1, not a count.
    const PortCase ports[] = {
        // DSP 0 to 1 runs over the link ports and counts in the rows by far DSP; to 2 on TDM.
        {"dummy_output0", false, {1, 1}, {1, 0}},
        {"dummy_input1", true, {1, 1}, {2, 0}},
        // Ends on DSP 2 count in linkCount: from DSP 1 with 16 added, to DSP 1 with 8.
        {"dummy_input2", true, {1, 17}, {0, 0}},
        {"dummy_output2", false, {9}, {0}},
        {"dummy_output1", false, {17}, {0}},
        {"mic", true, {1, 2}, {0, 0}},
        {"spk", false, {1}, {0}},
    };
    for (const PortCase& c : ports) {
        // Checked before at(), so that a missing link module is reported by name instead of as an
        // exception.
        ASSERT_TRUE(run.byId.count(c.module)) << c.module;
        const jModule& m = *run.byId.at(c.module);
        std::vector<int> phy, intType;
        if (c.outputs) {
            for (const auto& p : m.list_port_tx.vec)
                phy.push_back(p->phy_id);
            for (const auto& p : m.list_port_tx.vec)
                intType.push_back(p->int_type);
        } else {
            for (const auto& p : m.list_port_rx.vec)
                phy.push_back(p->phy_id);
            for (const auto& p : m.list_port_rx.vec)
                intType.push_back(p->int_type);
        }
        EXPECT_EQ(phy, c.phy) << c.module;
        EXPECT_EQ(intType, c.intType) << c.module;
    }
    // The input gives the routes as null, which must end up as an empty list and not as a failed
    // read.
    EXPECT_TRUE(run.topo().list_route.vec.empty());
    for (const auto& l : run.lines)
        EXPECT_NE(l.level, 1) << l;
}
