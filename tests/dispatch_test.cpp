// SPDX-License-Identifier: MIT
// Interface types, link port types, buffer ids, physical channels, node ids and levels.
#include <gtest/gtest.h>

#include "engine/itopo.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A template so that it takes input and output port lists alike. Values come in port order, with 0
// for a port that got no buffer.
template <class Ports> std::vector<int> bids(const Ports& ports) {
    std::vector<int> v;
    for (const auto& p : ports)
        v.push_back(p->bid);
    return v;
}

template <class Ports> std::vector<int> phys(const Ports& ports) {
    std::vector<int> v;
    for (const auto& p : ports)
        v.push_back(p->phy_id);
    return v;
}

} // namespace

// Types 1 and 7 must give interface 1, and 16 and 22 interface 2, while the neighbours 0, 8, 15
// and 23 give 0. Moving either boundary by one breaks a case.
TEST(Dispatch, InterfaceTypeFollowsModuleType) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    const std::vector<std::pair<int, int>> cases = {{1, 1},  {5, 1},  {6, 1},  {7, 1},  {16, 2},
                                                    {20, 2}, {21, 2}, {22, 2}, {0, 0},  {8, 0},
                                                    {15, 0}, {23, 0}, {46, 0}, {100, 0}};
    ModuleVec list;
    IdList mlist;
    for (const auto& [type, _] : cases) {
        list.push_back(makeModule("m" + std::to_string(type), type, 0, 0));
        // Preset to a value that is never expected, so a 0 in the results was really written and
        // is not just a default.
        list.back()->interface_type = 9;
        mlist.push_back(list.back()->id);
    }
    ModuleMap modules = mapOf(list);
    engine->assignInterfaceTypes(mlist, modules);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(list[i]->interface_type, cases[i].second) << "type " << cases[i].first;
}

// A link connection sets two types: the one on the sending module's input and the one on the
// output it feeds in the receiving module. For 0 -> 2 these are 2 and 1. A backward pair such as 1
// -> 0 writes 0 to both, which differs from the -1 cases, where nothing is written.
TEST(Dispatch, LinkPortsTakeTheTypesOfTheirDspPair) {
    struct Case {
        int src, dst, ext, inputPos, entryPos;
        int wantIn, wantOut; // -1: left as it was (7)
    };
    const std::vector<Case> cases = {
        {0, 1, 1, 0, 0, 1, 2},    {0, 2, 1, 0, 0, 2, 1},    {1, 2, 1, 0, 0, 1, 2},
        {1, 0, 1, 0, 0, 0, 0},    {2, 0, 1, 0, 0, 0, 0},    {0, 2, 0, 0, 0, -1, -1},
        {0, 3, 1, 0, 0, -1, -1}, // destination DSP not below dspCount
        {-1, 1, 1, 0, 0, -1, -1}, {12, 1, 1, 0, 0, -1, -1}, {0, -1, 1, 0, 0, -1, -1},
        {0, 2, 1, 5, 0, -1, 1}, // output id without an input at that position
        {0, 2, 1, 0, 5, 2, -1}, // entry position without an output there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << "->" << c.dst << " ext " << c.ext);
        TempDir dir;
        auto engine = makeEngine<ITopo>(3);
        // The first setting switches the typing on. The case with ext 0 uses the valid pair 0 -> 2
        // and still expects both ports untouched.
        engine->setChannelConfig(c.ext, false);
        auto link = onDsp(makeModule("dummy_output", 21, 1, 1), c.src);
        auto dst = onDsp(makeModule("dummy_input", 6, 1, 1), c.dst);
        // The id of the link's output is used as a position among its inputs. With 5 there is no
        // such input, so that side is skipped, but the receiving side still gets its type.
        link->list_port_tx.vec[0]->id = c.inputPos;
        connect(link, 0, "dummy_input", c.entryPos);
        // A second destination that is not in the module map. It has to be passed over without
        // disturbing the first.
        connect(link, 0, "ghost", 0);
        // 7 is none of the types the table can give, so it reveals whether a port was written at
        // all.
        link->list_port_rx.vec[0]->int_type = 7;
        dst->list_port_tx.vec[0]->int_type = 7;
        ModuleMap modules = mapOf({link, dst});
        IdList mlist{"dummy_output", "dummy_input"};
        engine->assignInterfaceTypes(mlist, modules);
        EXPECT_EQ(link->list_port_rx.vec[0]->int_type, c.wantIn < 0 ? 7 : c.wantIn);
        EXPECT_EQ(dst->list_port_tx.vec[0]->int_type, c.wantOut < 0 ? 7 : c.wantOut);
    }
}

TEST(Dispatch, LinkIntTypesTableAndIndicesOutsideIt) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(3);
    struct Case {
        int src, dst;
        std::pair<int, int> want;
    };
    // Only the three forward pairs among DSPs 0 to 2 carry types. Pair 11, 11 gives zeros, and so
    // do -1, 12 and 1 << 30: an index outside the table must yield 0, 0 and not a read beyond it.
    const std::vector<Case> cases = {
        {0, 1, {1, 2}},  {0, 2, {2, 1}},  {1, 2, {1, 2}},        {1, 0, {0, 0}},
        {2, 1, {0, 0}},  {0, 0, {0, 0}},  {11, 11, {0, 0}},      {-1, 1, {0, 0}},
        {0, 12, {0, 0}}, {12, 0, {0, 0}}, {1 << 30, -5, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine->linkIntTypes(c.src, c.dst), c.want) << c.src << "," << c.dst;
}

// In the base engine a channel is simply the next count of the module's DSP. Types 1 and 6 count
// in the first row, 16 and 21 in the second. Types 7, 22, 0 and 100 and DSPs outside the row
// return 0 and leave both rows alone.
TEST(Dispatch, BaseChannelCountersByType) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    struct Case {
        int type, dsp;
        int want;
        bool countsIn, countsOut;
    };
    const std::vector<Case> cases = {
        {1, 3, 1, true, false},    {6, 3, 1, true, false},    {16, 3, 1, false, true},
        {21, 3, 1, false, true},   {7, 3, 0, false, false},   {22, 3, 0, false, false},
        {0, 3, 0, false, false},   {100, 3, 0, false, false}, {1, 12, 0, false, false},
        {16, -1, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " dsp " << c.dsp);
        PhyRow in{}, out{};
        EXPECT_EQ(engine->nextPhyChannel(c.dsp, 0, 0, in, out, c.type, 1, 0), c.want);
        PhyRow none{};
        // Every counting case uses DSP 3, so the expected row has a single 1 at index 3. Comparing
        // whole rows also catches a count stored in the wrong place.
        PhyRow oneAt3 = none;
        oneAt3[3] = 1;
        EXPECT_EQ(in, c.countsIn ? oneAt3 : none);
        EXPECT_EQ(out, c.countsOut ? oneAt3 : none);
    }
    // These rows live across the calls, unlike those above, so repeated calls must give 1, 2, 3.
    PhyRow in{}, out{};
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(engine->nextPhyChannel(0, 0, 0, in, out, 2, 1, 0), i);
}

// A buffer belongs to an output, and its destinations share it: output 0 gets 1, seen by both B
// and C. Output 1 leads nowhere and gets 0 without using a number, so output 2 gets 2. The missing
// module "ghost" and C's missing input 4 are skipped.
TEST(Dispatch, BuffersSharedByDestinationsAndSummary) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    auto a = makeModule("A", 1, 0, 3);
    auto b = makeModule("B", 50, 2, 0);
    auto c = makeModule("C", 50, 1, 0);
    connect(a, 0, "B", 0);
    connect(a, 0, "C", 0);
    connect(a, 2, "B", 1);
    connect(a, 2, "ghost", 0);
    connect(a, 2, "C", 4);
    ModuleMap modules = mapOf({a, b, c});
    IdList mlist{"A", "B", "C"};
    std::vector<int> buffers; // a file without buffer_num
    engine->dispatchModules(mlist, modules, buffers);

    EXPECT_EQ(bids(a->list_port_tx.vec), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(bids(b->list_port_rx.vec), (std::vector<int>{1, 2}));
    EXPECT_EQ(bids(c->list_port_rx.vec), (std::vector<int>{1}));
    // The empty list has been extended to twelve counts. The size is asserted before the first
    // entry is read.
    ASSERT_EQ(buffers.size(), 12u);
    EXPECT_EQ(buffers[0], 2);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back(),
              (LogLine{2, 0, "DSP 0 buffer number is 2.\nDSP 1 buffer number is 0.\n"}));
}

// Numbers go on from the counts passed in, one sequence per DSP. With 5, 10, 0 and modules on DSPs
// 0, 1, 0, 2 the buffers are 6, 11, 7, 1 and the counts end at 7, 11, 1. When shared, all DSPs
// draw on the first count: 6, 7, 8, 9, leaving 9, 10, 0.
TEST(Dispatch, BufferNumberingResumesPerDsp) {
    struct Case {
        const char* name;
        std::vector<int> dsps; // one module per entry, in mlist order, one connected output
        std::vector<int> base;
        bool shared;
        std::vector<int> wantBids;
        std::vector<int> wantBuffers; // first three entries
    };
    const std::vector<Case> cases = {
        {"0, 1, 0 from empty counts", {0, 0, 1, 1, 0}, {}, false, {1, 2, 1, 2, 3}, {3, 2, 0}},
        {"resumes from counts in the file",
         {0, 1, 0, 2},
         {5, 10, 0},
         false,
         {6, 11, 7, 1},
         {7, 11, 1}},
        {"one sequence when shared", {0, 1, 0, 2}, {5, 10, 0}, true, {6, 7, 8, 9}, {9, 10, 0}},
        {"modules outside the table get none and switch nothing",
         {0, 12, 1, -1, 1},
         {},
         false,
         {1, 0, 1, 0, 2},
         {1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto engine = makeEngine<ITopo>(3);
        engine->setChannelConfig(0, c.shared);
        ModuleVec list;
        IdList mlist;
        auto sink = makeModule("sink", 50, 1, 0);
        for (size_t i = 0; i < c.dsps.size(); ++i) {
            list.push_back(onDsp(makeModule("m" + std::to_string(i), 50, 0, 2), c.dsps[i]));
            // Only the second output is connected. The first must keep buffer 0 and must not push
            // the numbering on.
            connect(list.back(), 1, "sink", 0);
            mlist.push_back(list.back()->id);
        }
        ModuleVec all = list;
        all.push_back(sink);
        ModuleMap modules = mapOf(all);
        std::vector<int> buffers = c.base;
        // Pads the short lists of the cases with zeros to twelve counts, keeping the values they
        // start with.
        buffers.resize(12, 0);
        engine->dispatchModules(mlist, modules, buffers);
        std::vector<int> got;
        for (const auto& m : list) {
            EXPECT_EQ(m->list_port_tx.vec[0]->bid, 0);
            got.push_back(m->list_port_tx.vec[1]->bid);
        }
        EXPECT_EQ(got, c.wantBids);
        EXPECT_EQ(std::vector<int>(buffers.begin(), buffers.begin() + 3), c.wantBuffers);
    }
}

// Channels run on from module to module on one DSP: in1 takes 1 and 2, in2 goes on with 3. Its
// unconnected output gets 0, and its output with int_type 1 starts again at 1. "other" gets 1
// because DSP 0 has its own count, and "far" on DSP 12 gets neither channel nor buffer.
TEST(Dispatch, PhysicalChannelsPerDspAndInterfaceType) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    auto in1 = onDsp(makeModule("in1", 1, 0, 2), 1);
    auto in2 = onDsp(makeModule("in2", 1, 0, 3), 1);
    auto gen = onDsp(makeModule("gen", 7, 0, 1), 1);
    auto proc = onDsp(makeModule("proc", 50, 6, 1), 1);
    auto outA = onDsp(makeModule("outA", 16, 3, 0), 1);
    auto outB = onDsp(makeModule("outB", 22, 1, 0), 1);
    auto other = onDsp(makeModule("other", 1, 0, 1), 0);
    auto far = onDsp(makeModule("far", 1, 0, 1), 12);
    for (int i = 0; i < 2; ++i)
        connect(in1, i, "proc", i);
    connect(in2, 0, "proc", 2);
    connect(in2, 2, "proc", 3);
    in2->list_port_tx.vec[2]->int_type = 1; // counted on its own row
    connect(gen, 0, "proc", 4);
    connect(other, 0, "proc", 5);
    connect(far, 0, "proc", 5);
    connect(proc, 0, "outA", 0);
    connect(proc, 0, "outA", 2);
    connect(proc, 0, "outB", 0);
    outA->list_port_rx.vec[2]->int_type = 3; // no such interface: no channel
    ModuleMap modules = mapOf({in1, in2, gen, proc, outA, outB, other, far});
    IdList mlist{"in1", "in2", "gen", "other", "far", "proc", "outA", "outB"};
    std::vector<int> buffers(12, 0);
    // Supplies the interface_type values checked below. It runs after the int_type values were set
    // by hand and has to leave them as they are.
    engine->assignInterfaceTypes(mlist, modules);
    engine->dispatchModules(mlist, modules, buffers);

    EXPECT_EQ(phys(in1->list_port_tx.vec), (std::vector<int>{1, 2}));
    EXPECT_EQ(phys(in2->list_port_tx.vec), (std::vector<int>{3, 0, 1}));
    // An interface type does not by itself bring a channel: "gen" (type 7) has interface 1 and
    // outB (type 22) has interface 2, yet both get channel 0.
    EXPECT_EQ(gen->interface_type, 1);
    EXPECT_EQ(phys(gen->list_port_tx.vec), (std::vector<int>{0}));
    EXPECT_EQ(phys(other->list_port_tx.vec), (std::vector<int>{1}));
    EXPECT_EQ(phys(far->list_port_tx.vec), (std::vector<int>{0}));
    EXPECT_EQ(far->list_port_tx.vec[0]->bid, 0);
    EXPECT_EQ(phys(proc->list_port_tx.vec), (std::vector<int>{0}));
    EXPECT_EQ(phys(outA->list_port_rx.vec), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(outB->interface_type, 2);
    EXPECT_EQ(phys(outB->list_port_rx.vec), (std::vector<int>{0}));
}

// The signal crosses from DSP 0 to DSP 1 through a link pair. src's output takes buffer 1 on DSP
// 0, which the link's input shares. The link's own output and the input it feeds stay at 0, and
// the receiving module starts a new buffer 1 on DSP 1, so each DSP ends with one.
TEST(Dispatch, LinkModulesGetNoBuffersOnTheirSendingSide) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    auto src = onDsp(makeModule("src", 1, 0, 1), 0);
    auto out = onDsp(makeModule("dummy_output0", 21, 1, 1), 0);
    auto in = onDsp(makeModule("dummy_input1", 6, 1, 1), 1);
    auto sink = onDsp(makeModule("sink", 16, 1, 0), 1);
    connect(src, 0, "dummy_output0", 0);
    connect(out, 0, "dummy_input1", 0);
    connect(in, 0, "sink", 0);
    ModuleMap modules = mapOf({src, out, in, sink});
    IdList mlist{"src", "dummy_output0", "dummy_input1", "sink"};
    std::vector<int> buffers(12, 0);
    engine->dispatchModules(mlist, modules, buffers);

    EXPECT_EQ(out->list_port_rx.vec[0]->bid, 1);
    EXPECT_EQ(out->list_port_rx.vec[0]->phy_id, 1); // output counter of DSP 0
    EXPECT_EQ(out->list_port_tx.vec[0]->bid, 0);
    EXPECT_EQ(out->list_port_tx.vec[0]->phy_id, 0);
    EXPECT_EQ(in->list_port_rx.vec[0]->bid, 0);
    EXPECT_EQ(in->list_port_tx.vec[0]->bid, 1);
    EXPECT_EQ(in->list_port_tx.vec[0]->phy_id, 1); // input counter of DSP 1
    EXPECT_EQ(sink->list_port_rx.vec[0]->phy_id, 1);
    EXPECT_EQ((std::vector<int>{buffers[0], buffers[1]}), (std::vector<int>{1, 1}));
}

// Node ids follow mlist, not the order of the map: src 1, multi 2, unknown 3, single 4. "multi"
// and "single" have the same ports and three levels, but differ in the third catalogue value: with
// 1 the levels are multiplied by the four outputs, 3 * 4 = 12, and with 0 they stay 3.
TEST(Dispatch, NodeIdsLevelsAndTheirLogLines) {
    TempDir dir;
    LogCapture capture;
    auto catalogue = makeCatalogue({{50, 1.0f, 1, 3}, {51, 1.0f, 0, 3}, {1, 1.0f, 0, 1}});
    // Takes a plain pointer to the catalogue, so the catalogue must be declared first in order to
    // outlive it.
    CurrentCatalogue current(catalogue.get());
    auto engine = makeEngine<ITopo>(2);
    auto multi = onDsp(makeModule("multi", 50, 2, 4), 1);
    auto single = makeModule("single", 51, 2, 4);
    auto unknown = makeModule("unknown", 77, 0, 0);
    auto src = makeModule("src", 1, 0, 1);
    // A leftover value that must be reset: type 77 is not in the catalogue, so the level becomes
    // 0. The module still gets its node id.
    unknown->level_num = 9;
    ModuleMap modules = mapOf({multi, single, unknown, src});
    IdList mlist{"src", "multi", "unknown", "single"};
    std::vector<int> buffers(12, 0);
    // No module here has a connected output, so no buffer is handed out and the summary must show
    // this 4 unchanged.
    buffers[1] = 4;
    engine->dispatchModules(mlist, modules, buffers);

    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {2, 0, "module src[1] dispatched to DSP 0,level num 1.\n"},
                                   {2, 0, "module multi[2] dispatched to DSP 1,level num 12.\n"},
                                   {0, 3, "module id unknown is not int the dsp resource file.\n"},
                                   {2, 0, "module unknown[3] dispatched to DSP 0,level num 0.\n"},
                                   {2, 0, "module single[4] dispatched to DSP 0,level num 3.\n"},
                                   {2, 0, "DSP 0 buffer number is 0.\nDSP 1 buffer number is 4.\n"},
                               }));
    EXPECT_EQ(unknown->level_num, 0);
}

// The engine is set up for 20 DSPs while the count list is extended to twelve entries, so the
// summary has to stop at the smaller number. With no modules to dispatch, that summary is the only
// log line.
TEST(Dispatch, SummaryNeverReadsPastTheCounts) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(20);
    ModuleMap modules;
    IdList mlist;
    std::vector<int> buffers;
    engine->dispatchModules(mlist, modules, buffers);
    ASSERT_EQ(capture.lines().size(), 1u);
    // Twelve DSP lines, cut at the log's line limit.
    EXPECT_EQ(capture.lines()[0].text.rfind("DSP 0 buffer number is 0.\nDSP 1 ", 0), 0u);
    // DSP numbers start at 0, so with twelve counts the last one is DSP 11 and "DSP 12" must not
    // appear.
    EXPECT_EQ(capture.lines()[0].text.find("DSP 12"), std::string::npos);
}
