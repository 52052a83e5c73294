// SPDX-License-Identifier: MIT
// JSON layer: serialisation and deserialisation of registered classes, reflected lists and
// the element handle.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "documents/topology.h"
#include "reflect/json.h"

// Small literal texts with exact expected results pin down how reflected objects and lists are
// written, read and copied. The read tests check the returned flag and the fields separately,
// since a refused read can leave earlier values behind and an accepted one can change nothing. The
// last test works on the element handle directly, and its results for empty and malformed text
// explain several of the reading rules before it.
TEST(Json, ClassNamesAreTheSystemsOwn) {
    EXPECT_EQ(jModule().className(), "jModule");
    EXPECT_EQ(JsonReflectList<jModule>().className(), "JsonReflectList<jModule>");
}

TEST(Json, WritesOneLineInDeclarationOrder) {
    jRoutes r;
    r.source = 3;
    r.dest = 7;
    EXPECT_EQ(r.toString(), R"({"source":3,"dest":7})");
    jTopo t;
    // An empty string is written as "", but an empty list is written as null, not [].
    EXPECT_EQ(t.toString(), R"({"id":"","buffer_num":null,"list_module":null,"list_route":null})");
    t.buffer_num.vec = {1, -2};
    t.list_route.vec.push_back(std::make_shared<jRoutes>());
    EXPECT_EQ(
        t.toString(),
        R"({"id":"","buffer_num":[1,-2],"list_module":null,"list_route":[{"source":0,"dest":0}]})");
}

TEST(Json, ReadsFieldsByTheRulesOfTextCrossing) {
    struct Case {
        const char* text;
        bool ok;
        int source;
        int dest;
    };
    // Text that cannot be parsed is accepted and changes nothing, while "[1,2]" and "5" parse well
    // but are not objects and are refused.
    const Case cases[] = {
        {R"({"SOURCE":5})", true, 5, -1},            // keys ignore case
        {R"({"source":5.9})", true, 5, -1},          // fractions cut
        {R"({"source":"12"})", true, 12, -1},        // numeric strings read
        {R"({"source":true})", true, 0, -1},         // true reads as text "true"
        {R"({"source":[1]})", true, -1, -1},         // arrays leave a scalar field
        {R"({"source":null})", true, -1, -1},        // null leaves it
        {R"({"source":1,"source":2})", true, 1, -1}, // the first occurrence wins
        {R"({"source":1e300})", true, INT_MAX, -1},  // huge numbers saturate
        {R"({"source":-1e300})", true, INT_MIN, -1},
        {R"({"other":1})", true, -1, -1}, // unknown keys ignored
        {"not json", true, -1, -1},
        {"", true, -1, -1},
        {"null", true, -1, -1},
        {"[1,2]", false, -1, -1},
        {"5", false, -1, -1},
        {"\xEF\xBB\xBF{\"source\":1}", true, -1, -1}, // a byte order mark is not JSON
    };
    for (const Case& c : cases) {
        jRoutes r;
        // A default route holds 0, so starting from -1 tells a field that was set to 0 from one
        // that was left alone.
        r.source = -1;
        r.dest = -1;
        EXPECT_EQ(r.fromJson(c.text), c.ok) << c.text;
        EXPECT_EQ(r.source, c.source) << c.text;
        EXPECT_EQ(r.dest, c.dest) << c.text;
    }
}

TEST(Json, StringFieldsTakeTheTextOfAnyValue) {
    struct Case {
        const char* text;
        const char* mId;
    };
    // Numbers become text with six decimals, so 12 gives "12.000000". An object or array does not
    // leave the field alone but empties it, which the starting value "before" makes visible.
    const Case cases[] = {
        {R"({"m_id":12})", "12.000000"}, {R"({"m_id":"x\u00e9"})", "x\xC3\xA9"},
        {R"({"m_id":false})", "false"},  {R"({"m_id":{"a":1}})", ""},
        {R"({"m_id":[1]})", ""},
    };
    for (const Case& c : cases) {
        jNextPorts n;
        n.m_id = "before";
        EXPECT_TRUE(n.fromJson(c.text));
        EXPECT_EQ(n.m_id, c.mId) << c.text;
    }
}

TEST(Json, IntListsReadEveryElementKind) {
    JsonReflectList<int> list;
    EXPECT_TRUE(list.fromJson(R"([1,"2",true,null,3.9,{"a":1}])"));
    // Every element yields one int: true, null and the object give 0, "2" is parsed, and 3.9 is
    // cut to 3.
    EXPECT_EQ(list.vec, (std::vector<int>{1, 2, 0, 0, 3, 0}));
    EXPECT_TRUE(list.fromJson("[7]"));
    EXPECT_EQ(list.vec.size(), 7u); // reading appends
    // Empty text counts as an empty object and is refused like {}, whereas garbage counts as null
    // and is accepted.
    EXPECT_FALSE(list.fromJson(""));
    EXPECT_FALSE(list.fromJson("{}"));
    EXPECT_TRUE(list.fromJson("garbage"));
}

TEST(Json, ObjectListsRefuseScalarElements) {
    JsonReflectList<jRoutes> list;
    // The null element is not skipped; it becomes a route with default values, so the list has two
    // entries.
    EXPECT_TRUE(list.fromJson(R"([null,{"dest":4}])"));
    ASSERT_EQ(list.vec.size(), 2u);
    EXPECT_EQ(list.vec[0]->source, 0);
    EXPECT_EQ(list.vec[1]->dest, 4);
    EXPECT_TRUE(list.fromJson(R"([null,{"dest":4}])"));
    EXPECT_EQ(list.vec.size(), 4u);
    JsonReflectList<jRoutes> bad;
    EXPECT_FALSE(bad.fromJson(R"([{"dest":1},1,{"dest":2}])"));
    ASSERT_EQ(bad.vec.size(), 1u); // what was read before the bad element stays
    // A string, a boolean and a nested array are refused as elements too, each as the only element
    // of its list.
    for (const char* text : {R"(["x"])", "[true]", "[[1]]"}) {
        JsonReflectList<jRoutes> l;
        EXPECT_FALSE(l.fromJson(text)) << text;
    }
}

TEST(Json, NestedFailureAbortsTheRead) {
    jOutPort p;
    // The list field receives an object instead of an array. By then id has been stored, and it
    // keeps the value 3 although the read fails.
    EXPECT_FALSE(p.fromJson(R"({"id":3,"list_next_port":{"id":1},"bid":9})"));
    EXPECT_EQ(p.id, 3);
    EXPECT_TRUE(p.list_next_port.vec.empty());
    jOutPort q;
    EXPECT_FALSE(q.fromJson(R"({"list_next_port":"text"})"));
}

TEST(Json, DeeplyNestedOrHugeInputIsHandled) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    jTopos t;
    // The parser may either refuse this text or accept it, as long as no topology is added. What
    // matters is that 100000 open brackets do not exhaust the stack.
    EXPECT_FALSE(t.fromJson(deep) && !t.list_topo.vec.empty());
    std::string nested = R"({"list_topo":[{"list_module":[{"id":")" + std::string(1000, 'm') +
                         R"(","list_port_tx":[{"list_next_port":[{"m_id":"x","id":1}]}]}]}]})";
    jTopos u;
    EXPECT_TRUE(u.fromJson(nested));
    // The size is asserted before the indexing below, which would otherwise run past the end of an
    // empty list.
    ASSERT_EQ(u.list_topo.vec.size(), 1u);
    EXPECT_EQ(u.list_topo.vec[0]->list_module.vec[0]->id.size(), 1000u);
}

TEST(Json, CopyFromMatchesFieldsByKey) {
    jOutPort out;
    out.id = 4;
    out.bid = 9;
    out.phy_id = 2;
    auto e = std::make_shared<jNextPorts>();
    e->m_id = "dst";
    out.list_next_port.vec.push_back(e);
    jInPort in;
    // Source and target are different classes here, so values can only be matched by key, not by
    // position or type.
    EXPECT_TRUE(in.copyFrom(out));
    EXPECT_EQ(in.id, 4);
    EXPECT_EQ(in.bid, 9);
    EXPECT_EQ(in.phy_id, 2);
    jOutPort copy;
    EXPECT_TRUE(copy.copyFrom(out));
    ASSERT_EQ(copy.list_next_port.vec.size(), 1u);
    EXPECT_EQ(copy.list_next_port.vec[0]->m_id, "dst");
    // The pointers are compared, not the contents: the copied list must own new elements, so that
    // changing one port leaves the other as it was.
    EXPECT_NE(copy.list_next_port.vec[0], e); // a copy, not the same element
}

TEST(Json, ElementHandleBuildsAndReadsTrees) {
    JsonElement r;
    r["a"] = 1;
    // Indexing a new element with 2 makes it an array and fills positions 0 and 1 with empty
    // objects.
    r["b"][2] = std::string("x");
    EXPECT_EQ(r.toString(), R"({"a":1,"b":[{},{},"x"]})");
    EXPECT_EQ(r.get("A").asInt(), 1);
    EXPECT_EQ(r.get("b").size(), 3);
    EXPECT_TRUE(r.get("missing").isNull());
    // Reading one past the last of the three elements gives a null handle, not an error.
    EXPECT_TRUE(r.get("b").at(3).isNull());
    JsonElement n("3");
    EXPECT_EQ(n.asString(), "3.000000");
    // The child is a handle into r, so setting it also changes what r prints.
    JsonElement child = r["c"];
    EXPECT_TRUE(child.setJson("[1,2]"));
    EXPECT_EQ(r.toString(), R"({"a":1,"b":[{},{},"x"],"c":[1,2]})");
    // The refused call still has an effect: c held [1,2] before it and prints as [] afterwards.
    EXPECT_FALSE(child.setJson(" 1")); // no white space skipped before the value
    JsonElement other = r["d"];
    // Empty text succeeds and stores null under the key, but the handle itself no longer has a
    // node.
    EXPECT_TRUE(other.setJson(""));
    EXPECT_FALSE(other.hasNode());
    EXPECT_EQ(r.toString(), R"({"a":1,"b":[{},{},"x"],"c":[],"d":null})");
    JsonElement empty("");
    EXPECT_TRUE(empty.isObject());
}
