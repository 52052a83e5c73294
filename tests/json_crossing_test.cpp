// SPDX-License-Identifier: MIT
// The library reads and writes documents exactly as the reference serialisers do: nested
// documents handed over as nodes read as the literal crossing through printed and re-parsed
// text reads them, and text written directly is the text the tree writer prints.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "documents/catalogue.h"
#include "documents/topology.h"
#include "json_reference.h"

namespace {

// Each text is read into a fresh document by the library and into another by the reference, and
// both the acceptance flag and the document written back must agree. The expectSame helpers do
// this for one document class, then repeat the read through the call that also reports whether the
// text was JSON. The tests feed them hand-picked edge cases, random numbers from a fixed seed and
// the corpus on disk. One test skips reading: it fills documents in memory and compares only the
// printed text.
struct Outcome {
    bool ok;
    std::string text;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest picks this operator up when a comparison fails, so the message shows the verdict and
// the text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.ok ? "read: " : "refused: ") << o.text;
}

// What reading the text gives: whether it was accepted, and the document written back.
template <class Doc> Outcome library(const std::string& text) {
    Doc doc;
    // The flag does not stop the function: a refused document is still written back, so whatever
    // was stored before the refusal is compared too.
    const bool ok = doc.fromJson(text);
    return {ok, doc.toString()};
}

template <class Doc> Outcome reference(const std::string& text) {
    // The reference needs a document of its own, because reading appends to lists that already
    // hold elements.
    Doc doc;
    const bool ok = json_reference::literalRead(doc, text);
    return {ok, json_reference::literalText(doc)};
}

template <class Doc> void expectSameAsReference(const std::string& text, const std::string& name) {
    const Outcome lib = library<Doc>(text);
    EXPECT_EQ(lib, reference<Doc>(text)) << name;
    // The same document, whether read from a file's text or from a nested one.
    Doc doc;
    bool wasJson = false;
    EXPECT_EQ(doc.fromJsonText(text, wasJson), lib.ok) << name;
    EXPECT_EQ(doc.toString(), lib.text) << name;
    // This prints the document filled by fromJsonText, so the tree writer is checked on real input
    // as well as on the hand-built documents further down.
    EXPECT_EQ(json_reference::treeText(doc), lib.text) << name;
}

template <class Doc> void expectSameBothWays(const std::string& text) {
    expectSameAsReference<Doc>(text, text);
}

std::string readWhole(const std::filesystem::path& path) {
    // Binary mode keeps the bytes of a seed as they are on every platform. A file that cannot be
    // opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(JsonCrossing, TrickyDocumentsReadTheSameAsThroughText) {
    // Most rows aim at values that can change when a nested document is printed and parsed again.
    // For example, 1e999 overflows a double, and JSON text has no way to write infinity. Other
    // rows put a scalar, a string or null where an object or list belongs, or repeat a key in
    // another case.
    const std::vector<std::string> topologies = {
        R"({"contents":{"version":1e999,"list_topo":[{"buffer_num":[1e999,-1e999,2.5,-0.0,)"
        R"("7",true,null,{},[],4294967296,-2147483649,1e16,10000000000000002]}]}})",
        R"({"contents":{"ipaddr":-0.0,"list_topo":[{"id":0.30000000000000004,"list_module":[)"
        R"({"id":10000000000000002,"token":1e999,"type":2.9999999999999996,"tag_id":-0.5,)"
        R"("list_port_tx":[{"list_next_port":[{"m_id":123456789012345678,"id":1e300},null]}]}]}]}})",
        R"({"contents":1e999})",
        R"({"contents":{"list_topo":[null,1]}})",
        R"({"contents":{"list_topo":[{"list_route":[1e999]}]}})",
        R"({"contents":{"list_topo":[{"list_route":[-1e999,{"source":"x\u0000y"}]}]}})",
        R"({"contents":{"list_topo":[{"list_module":[{"id":"a\"b\\c\n\u0001\u00ff"}]}]}})",
        R"({"CONTENTS":{"Version":3,"version":4,"LIST_TOPO":[{"ID":"x"}]}})",
        R"({"contents":{"list_topo":"text"}})",
        R"({"contents":{"list_topo":[{"list_module":[{"list_port_rx":[true]}]}]}})",
        R"({"contents":{"list_topo":[{"list_module":[{"list_port_rx":[false]}]}]}})",
        R"({"contents":{"list_topo":[{"list_module":[{"list_port_rx":[3.5]}]}]}})",
        R"({"contents":{"list_topo":[{"list_module":[{"list_port_rx":["str"]}]}]}})",
    };
    for (const auto& text : topologies)
        expectSameBothWays<TopologyDocument>(text);

    // These values probe single precision: 3.4028235677973366e+38 lies just above the largest
    // finite float, about 3.40282347e+38, and -1e-320 is far below the smallest one.
    const std::vector<std::string> catalogues = {
        R"({"modules":[{"cpu_ulitity":0.1,"level_num":"2"},{"cpu_ulitity":1e999},)"
        R"({"cpu_ulitity":3.4028235677973366e+38},{"cpu_ulitity":-1e-320},{"cpu_ulitity":"nan"}]})",
    };
    for (const auto& text : catalogues)
        expectSameBothWays<ExportModules>(text);
}

TEST(JsonCrossing, RandomNumbersReadTheSameAsThroughText) {
    // The fixed seed makes a failure repeatable. The distributions are not specified bit for bit,
    // so another standard library may draw other numbers.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::string list = R"({"modules":[)";
    std::string ints = R"({"contents":{"list_topo":[{"buffer_num":[)";
    for (int i = 0; i < 2000; ++i) {
        // Magnitudes reach about 1e31, far outside the range of int, so the integer list below
        // meets overflow as well as fractions.
        const double d = mantissa(random) * std::pow(10.0, exponent(random));
        char text[64];
        // Seventeen significant digits are enough to bring back the exact double, and the longest
        // such text fits easily in 64 characters.
        std::snprintf(text, sizeof text, "%.17g", d);
        // The comma goes before every element but the first. Both keys get the same bare, unquoted
        // number.
        list += std::string(i ? "," : "") + R"({"cpu_ulitity":)" + text + R"(,"module_name":)" +
                text + "}";
        ints += std::string(i ? "," : "") + text;
    }
    list += "]}";
    ints += "]}]}}";
    expectSameBothWays<ExportModules>(list);
    expectSameBothWays<TopologyDocument>(ints);
}

TEST(JsonCrossing, TextIsWrittenExactlyAsTheTreePrints) {
    std::string everyByte;
    // The loop starts at 1 because the tree writer passes strings on as C strings, which a zero
    // byte would cut short. The counter is an int so that it can reach 256 and end the loop.
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    TopologyDocument doc;
    doc.contents.ipaddr = everyByte;
    doc.contents.version = INT_MIN;
    auto topo = std::make_shared<jTopo>();
    topo->buffer_num.vec = {INT_MAX, -1, 0};
    auto m = std::make_shared<jModule>();
    m->id = "\"quoted\" \\ back\tslash";
    m->list_port_rx.vec.push_back(std::make_shared<jInPort>());
    // A null pointer is a legal list element and has to print as null, keeping its position after
    // the default port.
    m->list_port_rx.vec.push_back(nullptr);
    topo->list_module.vec.push_back(m);
    topo->list_route.vec.push_back(std::make_shared<jRoutes>());
    doc.contents.list_topo.vec = {topo, std::make_shared<jTopo>()};
    ExportModules catalogue;
    auto entry = std::make_shared<ModuleEntry>();
    entry->cpu_ulitity = 0.1f;
    // The same entry is listed twice, so a shared element must be printed in full both times.
    catalogue.modules.vec = {entry, entry};
    for (const JsonReflect* d :
         {static_cast<const JsonReflect*>(&doc), static_cast<const JsonReflect*>(&catalogue)}) {
        EXPECT_EQ(d->toString(), json_reference::treeText(*d));
        EXPECT_EQ(d->toString(), json_reference::literalText(*d));
    }
    // An empty list on its own prints as empty text, neither "[]" nor "null". Inside an object the
    // same list appears as null.
    EXPECT_EQ(JsonReflectList<int>().toString(), "");
}

// Every fuzz seed of the three document kinds and every example, each read as each kind.
TEST(JsonCrossing, CorpusReadsAndWritesAsTheReference) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* kind : {"topology", "catalogue", "module_list"}) {
        // The iterator throws when the directory does not exist, so a wrong corpus path fails the
        // test.
        for (const auto& entry : fs::directory_iterator(fs::path(CORVEL_FUZZ_CORPUS) / kind)) {
            std::string text = readWhole(entry.path());
            // The topology and catalogue seeds start with the byte that picks the device.
            if (std::string(kind) != "module_list" && !text.empty()) text.erase(0, 1);
            texts.emplace_back(entry.path().string(), text);
        }
    }
    for (const auto& entry : fs::directory_iterator(CORVEL_EXAMPLES)) {
        if (entry.path().extension() == ".json")
            texts.emplace_back(entry.path().string(), readWhole(entry.path()));
    }
    // Without this check, empty directories would let the test pass with nothing compared.
    ASSERT_GT(texts.size(), 20u);
    for (const auto& [name, text] : texts) {
        expectSameAsReference<TopologyDocument>(text, name);
        expectSameAsReference<ExportModules>(text, name);
        expectSameAsReference<jModuleList>(text, name);
    }
}
