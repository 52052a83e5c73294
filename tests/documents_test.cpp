// SPDX-License-Identifier: MIT
// The topology document and the module catalogue: keys, defaults, round trips, lookups.
#include <gtest/gtest.h>

#include "documents/catalogue.h"
#include "documents/topology.h"
#include "test_support.h"

using namespace testing_support;

TEST(TopologyDocument, RoundTripWritesEveryKeyInTableOrder) {
    // Keys are out of order, one is spelled ID, extra is unknown and many are absent, so one exact
    // comparison covers case-insensitive lookup, dropped keys and writing order.
    const std::string in =
        R"({"contents":{"list_topo":[{"list_module":[{"type":2,"ID":"src","extra":1,)"
        R"("list_port_tx":[{"list_next_port":null,"id":0}],"level_num":2.5}],"id":"t"}],)"
        R"("version":3,"ipaddr":"10.0.0.1"}})";
    TopologyDocument doc;
    EXPECT_TRUE(doc.fromJson(in));
    // Absent strings become empty text, absent numbers 0 and absent lists null. level_num 2.5
    // loses its fraction, and tx_num stays 0 although one output port is listed: reading does not
    // derive counts from the lists.
    const std::string expected =
        R"({"contents":{"ipaddr":"10.0.0.1","version":3,"list_topo":[{"id":"t","buffer_num":null,)"
        R"("list_module":[{"id":"src","token":"","match_module_id":"","standalone":0,"nid":0,)"
        R"("level_num":2,"type":2,"tag_id":0,"interface_type":0,"rx_num":0,"tx_num":0,)"
        R"("dsp_index":0,"list_port_rx":null,"list_port_tx":[{"id":0,"bid":0,"phy_id":0,)"
        R"("int_type":0,"match_dsp_index":0,"list_next_port":null}]}],"list_route":null}]}})";
    EXPECT_EQ(doc.toString(), expected);
}

TEST(TopologyDocument, BrokenTextReadsAsTheEmptyDocument) {
    for (const char* text : {"{", "null", "[]", "{\"contents\":5}", "\xEF\xBB\xBF{}"}) {
        TopologyDocument doc;
        // The result is ignored because only the state left behind matters: text that parses but
        // has the wrong shape must end up like text that does not parse.
        doc.fromJson(text);
        EXPECT_EQ(doc.toString(), R"({"contents":{"ipaddr":"","version":0,"list_topo":null}})")
            << text;
    }
}

TEST(TopologyDocument, NumbersForStringKeysBecomeTheirText) {
    TopologyDocument doc;
    doc.fromJson(R"({"contents":{"list_topo":[{"list_module":[{"id":5,"list_port_tx":)"
                 R"([{"list_next_port":[{"m_id":7,"id":"1"}]}]}]}]}})");
    const auto& m = doc.contents.list_topo.vec.at(0)->list_module.vec.at(0);
    // A number under a string key becomes text with six decimals. The reverse is checked below:
    // the string "1" is read into the integer id as 1.
    EXPECT_EQ(m->id, "5.000000");
    EXPECT_EQ(m->list_port_tx.vec.at(0)->list_next_port.vec.at(0)->m_id, "7.000000");
    EXPECT_EQ(m->list_port_tx.vec.at(0)->list_next_port.vec.at(0)->id, 1);
}

TEST(Catalogue, LoadsAndFindsTheFirstEntryOfAType) {
    TempDir dir;
    // Two entries share type 7, the second under an upper-case key. Getting 0.35 rather than 9
    // shows that the first match wins and that a number held in a string is converted.
    writeFile("cat.json", R"({"modules":[{"module_type":7,"cpu_ulitity":"0.35","level_num":2.5},)"
                          R"({"MODULE_TYPE":7,"cpu_ulitity":9},{"module_type":8}]})");
    ExportModules c;
    EXPECT_GT(c.loadCatalogue("cat.json"), 0);
    const ModuleEntry* e = findModule(&c, 7);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->cpu_ulitity, 0.35f);
    EXPECT_EQ(e->level_num, 2);
    EXPECT_NE(findModule(&c, 8), nullptr);
    EXPECT_EQ(findModule(&c, 9), nullptr);
    EXPECT_EQ(findModule(nullptr, 7), nullptr);
}

TEST(Catalogue, LoadResultTellsMissingFromBroken) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text; // nullptr: no file
        bool loaded;
        size_t entries;
    };
    // A positive result means the file had content, not that it held a usable catalogue. In
    // partial.json the list ends at the element 3, which is no object, so 1 entry remains, not 2.
    const Case cases[] = {
        {"missing.json", nullptr, false, 0},
        {"empty.json", "", false, 0},
        {"object.json", "{}", true, 0},
        {"bom.json", "\xEF\xBB\xBF{\"modules\":[{\"module_type\":1}]}", true, 0},
        {"garbage.json", "not json", true, 0},
        {"partial.json", R"({"modules":[{"module_type":1},3,{"module_type":2}]})", true, 1},
    };
    for (const Case& c : cases) {
        if (c.text) writeFile(c.name, c.text);
        ExportModules cat;
        EXPECT_EQ(cat.loadCatalogue(c.name) > 0, c.loaded) << c.name;
        EXPECT_EQ(cat.modules.vec.size(), c.entries) << c.name;
    }
}

TEST(Catalogue, DeviceModuleListDefaults) {
    jModuleList a;
    a.fromJson(R"({"DeviceType":24,"ModuleList":null})");
    EXPECT_EQ(a.DeviceType, 24);
    EXPECT_TRUE(a.ModuleList.vec.empty());
    jModuleList b;
    b.fromJson("{{{");
    EXPECT_EQ(b.DeviceType, 0);
}

TEST(Catalogue, CurrentCatalogueIsAPlainReference) {
    ExportModules c;
    setCurrentCatalogue(&c);
    EXPECT_EQ(currentCatalogue(), &c);
    // The setter keeps the address, not a copy, so it is reset before c goes out of scope and
    // leaves a dangling pointer behind.
    setCurrentCatalogue(nullptr);
    EXPECT_EQ(currentCatalogue(), nullptr);
}
