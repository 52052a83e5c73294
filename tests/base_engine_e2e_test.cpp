// SPDX-License-Identifier: MIT
// The base two-DSP engine through the whole pipeline: a chain too heavy for one DSP spills
// onto DSP 1 and comes back linked, numbered and routed in the analysed file and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "corvel.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Keeps the texts that start with one of the prefixes, in their logged order, so that other
// messages can change without breaking the test. The inner loop stops at the first match, so a
// text is taken once at most. The prefix "module " does not pick up "add dummy module", because it
// has to stand at the very start.
std::vector<std::string> passLines(const std::vector<std::string>& texts) {
    static const std::vector<std::string> prefixes = {
        "add dummy module", "module ", "DSP 0 buffer", "dsp1 ", "dsp2 ", "FPGA route"};
    std::vector<std::string> out;
    for (const auto& t : texts) {
        for (const auto& p : prefixes) {
            if (t.rfind(p, 0) == 0) {
                out.push_back(t);
                break;
            }
        }
    }
    return out;
}

} // namespace

TEST(BaseEngineEndToEnd, ChainSpillingOntoTheSecondDsp) {
    TempDir dir;
    // Two processing modules of 50 each cannot share one budget of 82.
    writeFile("c.json", R"({"modules":[{"module_type":1,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":50,"cpu_ulitity":50.0,"level_num":2},)"
                        R"({"module_type":16,"cpu_ulitity":1.0,"level_num":1},)"
                        R"({"module_type":6,"level_num":1},{"module_type":21,"level_num":1}]})");
    writeFile("t.json", R"({"contents":{"version":1,"list_topo":[{"id":"t","list_module":[)"
                        R"({"id":"in","type":1,"tx_num":1,"list_port_tx":[)"
                        R"({"id":0,"list_next_port":[{"id":0,"m_id":"p1"}]}]},)"
                        R"({"id":"p1","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"p2"}]}]},)"
                        R"({"id":"p2","type":50,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                        R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"}]}]},)"
                        R"({"id":"out","type":16,"tag_id":1,"rx_num":1,)"
                        R"("list_port_rx":[{"id":0}]}]}]}})");
    LogCapture capture;
    ASSERT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);

    const std::string text = readFile("o.json");
    // The output is read back through the document classes, so the checks below look at fields and
    // do not depend on the layout of the text.
    TopologyDocument out;
    out.fromJson(text);
    ASSERT_EQ(out.contents.list_topo.vec.size(), 1u) << text;
    const jTopo& topo = *out.contents.list_topo.vec[0];
    const auto& mods = topo.list_module.vec;
    std::vector<std::string> ids;
    std::vector<int> dsps, nids, levels;
    for (const auto& m : mods) {
        ids.push_back(m->id);
        dsps.push_back(m->dsp_index);
        nids.push_back(m->nid);
        levels.push_back(m->level_num);
    }
    // Fatal, because everything below picks modules by position: 1 is p1, 2 and 3 are the inserted
    // pair, 4 is p2 and 5 is out. The pair stands between the two modules whose connection it
    // carries.
    ASSERT_EQ(ids,
              (std::vector<std::string>{"in", "p1", "dummy_output0", "dummy_input1", "p2", "out"}));
    EXPECT_EQ(dsps, (std::vector<int>{0, 0, 0, 1, 1, 1}));
    // Numbers run on across the DSPs and include the inserted modules, so p2 is 5 and not 3.
    EXPECT_EQ(nids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Levels follow the catalogue entry of each type: 2 for both type 50 modules, 1 for the
    // others.
    EXPECT_EQ(levels, (std::vector<int>{1, 2, 1, 1, 2, 1}));

    const jModule& link = *mods[2];
    const jModule& entry = *mods[3];
    EXPECT_EQ(link.type, 21);
    EXPECT_EQ(link.interface_type, 2);
    EXPECT_EQ(entry.type, 6);
    EXPECT_EQ(entry.interface_type, 1);
    // A single successor shows that the direct connection from p1 to p2 was replaced and not
    // merely joined by a second one. The path is now p1, dummy_output0, dummy_input1, p2.
    ASSERT_EQ(mods[1]->list_port_tx.vec[0]->list_next_port.vec.size(), 1u);
    EXPECT_EQ(mods[1]->list_port_tx.vec[0]->list_next_port.vec[0]->m_id, "dummy_output0");
    ASSERT_EQ(link.list_port_tx.vec.size(), 1u);
    EXPECT_EQ(link.list_port_tx.vec[0]->list_next_port.vec[0]->m_id, "dummy_input1");
    ASSERT_EQ(entry.list_port_tx.vec.size(), 1u);
    EXPECT_EQ(entry.list_port_tx.vec[0]->list_next_port.vec[0]->m_id, "p2");

    // Buffers restart on DSP 1; the link's sending side has none.
    EXPECT_EQ(mods[0]->list_port_tx.vec[0]->bid, 1);
    EXPECT_EQ(mods[1]->list_port_tx.vec[0]->bid, 2);
    // A receiving port carries the buffer number of the port that feeds it: p1 sends on 2, so the
    // link receives on 2. The same holds between p2 and out on DSP 1.
    EXPECT_EQ(link.list_port_rx.vec[0]->bid, 2);
    EXPECT_EQ(link.list_port_tx.vec[0]->bid, 0);
    EXPECT_EQ(entry.list_port_tx.vec[0]->bid, 1);
    EXPECT_EQ(mods[4]->list_port_tx.vec[0]->bid, 2);
    EXPECT_EQ(mods[5]->list_port_rx.vec[0]->bid, 2);
    // The list has twelve entries although only two DSPs are in use. The first two hold the count
    // for each DSP, which here equals the highest buffer number seen on it.
    ASSERT_EQ(topo.buffer_num.vec.size(), 12u);
    EXPECT_EQ(topo.buffer_num.vec[0], 2);
    EXPECT_EQ(topo.buffer_num.vec[1], 2);

    std::vector<std::pair<int, int>> routes;
    // Each pair is destination first, then source, the same order as in the log text "output 96
    // from input 32". The first three entries form a path in which each source is the destination
    // before it: 32 to 96, 96 to 192, 192 to 36.
    for (const auto& r : topo.list_route.vec)
        routes.emplace_back(r->dest, r->source);
    EXPECT_EQ(routes, (std::vector<std::pair<int, int>>{
                          {96, 32}, {192, 96}, {36, 192}, {23045, 0}, {23046, 3}}));

    // The list fixes the order of the steps as well as their texts: modules are inserted before
    // any is reported as dispatched, and buffers are counted before the routes are printed. The
    // number in brackets is the nid checked above. The buffer counts of both DSPs arrive as one
    // text with two line ends, so the filter sees a single entry.
    EXPECT_EQ(passLines(capture.texts()),
              (std::vector<std::string>{
                  "add dummy module dummy_output0 tx rx num 1 1\n",
                  "add dummy module dummy_input1 tx rx num 1 1\n",
                  "module in[1] dispatched to DSP 0,level num 1.\n",
                  "module p1[2] dispatched to DSP 0,level num 2.\n",
                  "module dummy_output0[3] dispatched to DSP 0,level num 1.\n",
                  "module dummy_input1[4] dispatched to DSP 1,level num 1.\n",
                  "module p2[5] dispatched to DSP 1,level num 2.\n",
                  "module out[6] dispatched to DSP 1,level num 1.\n",
                  "DSP 0 buffer number is 2.\nDSP 1 buffer number is 2.\n",
                  "dsp1 input num=1, output num=1.\n",
                  "dsp2 input num=1, output num=1.\n",
                  "FPGA route output 96 from input 32.\n",
                  "FPGA route output 192 from input 96.\n",
                  "FPGA route output 36 from input 192.\n",
                  "FPGA route output 23045 from input 0.\n",
                  "FPGA route output 23046 from input 3.\n",
              }));
    // Level 1 is the level used for failures such as a file that cannot be opened, so a clean run
    // must not produce it.
    for (const auto& l : capture.lines())
        EXPECT_NE(l.level, 1) << l.text;
    EXPECT_TRUE(std::filesystem::exists("flowchart.db"));
}
