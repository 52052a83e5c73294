// SPDX-License-Identifier: MIT
// The flowchart image writer and its CRC-32: header, records, sizes and file failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Taking ints lets callers write plain numbers without narrowing errors; the cast keeps the low
// eight bits of each.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Anything above 16 bits is dropped, so 0x10003 becomes 03 00. The wide-value cases depend on
// this.
std::string le16(unsigned v) {
    return bytes({int(v & 0xFF), int((v >> 8) & 0xFF)});
}
// Low half first, which gives DD 19 04 51 for 0x510419DD.
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Spells out the 12 bytes that open a record: id (4), type (2), tag (2), then one byte each for
// input count, output count, DSP and interface kind. Built independently of the writer, so that a
// layout change there shows up as a mismatch.
std::string fixedPart(uint32_t nid, unsigned type, unsigned tag, int r, int t, int dsp, int k) {
    return le32(nid) + le16(type) + le16(tag) + bytes({r, t, dsp, k});
}

// Works on a copy, so the caller's image keeps its stored CRC. The image must hold at least four
// bytes, as the field is cleared without a size check.
uint32_t crcOf(std::string image) {
    std::memset(image.data(), 0, 4);
    return crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size());
}

} // namespace

// 0xCBF43926 for "123456789" is the published check value of the common CRC-32. The three zero
// bytes show that zeros still alter the result, so their number matters.
TEST(FlowchartCrc32, MatchesTheStandardCheckValues) {
    struct Case {
        std::string input;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {std::string(3, '\0'), 0xFF41D912u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()),
                  c.expected)
            << c.input;
    }
}

// Pins the complete file for one module with two physical inputs: 32 header bytes plus a record of
// 12 + 2 * 2 ids + 2 * 4 table bytes make 56.
TEST(FlowchartWriter, WritesTheExampleImageByteForByte) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    const ModuleVec modules = {imageModule(7, 1, 3, 1, 1, {}, {{5, 1, 0}, {6, 2, 0}})};
    EXPECT_EQ(engine->writeFlowchart({4, 9}, modules), 0);

    // From offset 4: module count 1, version 1 in byte 7, buffer counts 4 and 9, and 20 zero bytes
    // for the ten unused entries.
    const std::string header = bytes({1, 0, 0, 1, 4, 0, 9, 0}) + std::string(20, '\0');
    // No input ids, output ids 5 and 6, then a channel and interface type pair for each output:
    // (1, 0) and (2, 0).
    const std::string record =
        fixedPart(7, 1, 3, 0, 2, 1, 1) + le16(5) + le16(6) + le16(1) + le16(0) + le16(2) + le16(0);
    const std::string image = readFile("flowchart.db");
    ASSERT_EQ(image.size(), 56u);
    EXPECT_EQ(image, le32(0x510419DDu) + header + record);
    EXPECT_EQ(crcOf(image), 0x510419DDu);
    EXPECT_TRUE(capture.lines().empty());
}

// Ids come first, inputs before outputs, followed by a table for the physical kinds. Kind 1
// (physical input) takes the table from the outputs and kind 2 (physical output) from the inputs;
// the ids on the other side are written as 0.
TEST(FlowchartWriter, RecordLayoutByInterfaceKind) {
    struct Case {
        const char* name;
        ModulePtr module;
        std::string record;
    };
    // The counts are changed after the module is built so that they disagree with the lists. The
    // counts fix the record's size: two input ids, three output ids and three table entries, the
    // last two entries being eight zero bytes.
    auto shortLists = imageModule(4, 2, 0, 0, 1, {{1}}, {{2, 3, 1}});
    shortLists->rx_num = 2; // fewer ports than counted: the missing entries stay 0
    shortLists->tx_num = 3;
    auto longLists = imageModule(5, 2, 0, 0, 0, {{1}, {2}}, {{3}, {4}});
    longLists->rx_num = 1; // more ports than counted: only the counted ones are stored
    longLists->tx_num = 1;
    // Each field is wider than its slot: type 0x10005 is stored as 5, tag -1 as 0xFFFF, DSP 257 as
    // 1, and the port ids 0x10007 and -2 as 7 and 0xFFFE.
    auto wide = imageModule(0x12345678, 0x10005, -1, 257, 0, {{0x10007}}, {{-2}});
    wide->rx_num = 257; // stored as 1, the one port present
    const Case cases[] = {
        {"physical output: output ids 0, table of the inputs",
         imageModule(1, 16, 2, 1, 2, {{3, 4, 1}, {5, 6, 2}}, {{8, 1, 1}, {9, 1, 1}}),
         fixedPart(1, 16, 2, 2, 2, 1, 2) + le16(3) + le16(5) + le16(0) + le16(0) + le16(4) +
             le16(1) + le16(6) + le16(2)},
        {"physical input: input ids 0, table of the outputs",
         imageModule(2, 1, 0, 0, 1, {{3, 4, 1}}, {{8, 7, 2}}),
         fixedPart(2, 1, 0, 1, 1, 0, 1) + le16(0) + le16(8) + le16(7) + le16(2)},
        {"ordinary module: no table whatever phy_id says",
         imageModule(3, 40, 0, 2, 0, {{2, 9, 1}}, {{3, 9, 1}}),
         fixedPart(3, 40, 0, 1, 1, 2, 0) + le16(2) + le16(3)},
        {"unknown kind: no table", imageModule(3, 40, 0, 2, 7, {{2, 9, 1}}, {{3, 9, 1}}),
         fixedPart(3, 40, 0, 1, 1, 2, 7) + le16(2) + le16(3)},
        {"port lists shorter than the counts", shortLists,
         fixedPart(4, 2, 0, 2, 3, 0, 1) + std::string(4, '\0') + le16(2) + std::string(4, '\0') +
             le16(3) + le16(1) + std::string(8, '\0')},
        {"port lists longer than the counts", longLists,
         fixedPart(5, 2, 0, 1, 1, 0, 0) + le16(1) + le16(3)},
        {"wide values keep their low bits", wide,
         fixedPart(0x12345678, 5, 0xFFFF, 1, 1, 1, 0) + le16(7) + le16(0xFFFE)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto engine = makeEngine<ITopo>(2);
        EXPECT_EQ(engine->writeFlowchart({}, {c.module}), 0) << c.name;
        const std::string image = readFile("flowchart.db");
        // substr throws when its start lies past the end, so a short image has to end the test
        // here.
        ASSERT_GE(image.size(), 32u) << c.name;
        EXPECT_EQ(image.substr(32), c.record) << c.name;
        EXPECT_EQ(image.substr(4, 4), bytes({1, 0, 0, 1})) << c.name;
        EXPECT_EQ(le32(crcOf(image)), image.substr(0, 4)) << c.name;
    }
}

// Unused entries stay zero and a longer list is cut: the 13 and 14 in the last case must not spill
// into the first record, which starts at offset 32.
TEST(FlowchartWriter, BufferCountsFillAtMostTwelveEntries) {
    struct Case {
        std::vector<int> buffers;
        std::string entries;
    };
    const Case cases[] = {
        {{}, std::string(24, '\0')},
        {{1, 2, 0x10003}, le16(1) + le16(2) + le16(3) + std::string(18, '\0')},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         le16(1) + le16(2) + le16(3) + le16(4) + le16(5) + le16(6) + le16(7) + le16(8) + le16(9) +
             le16(10) + le16(11) + le16(12)},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 13, 14}, repeated(le16(9), 12)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto engine = makeEngine<ITopo>(2);
        const ModuleVec modules = {imageModule(1, 40, 0, 0, 0, {}, {}),
                                   imageModule(2, 40, 0, 1, 0, {}, {})};
        EXPECT_EQ(engine->writeFlowchart(c.buffers, modules), 0);
        const std::string image = readFile("flowchart.db");
        // Modules without ports take just the 12 fixed bytes each.
        ASSERT_EQ(image.size(), 32u + 2 * 12);
        EXPECT_EQ(image.substr(4, 4), bytes({2, 0, 0, 1}));
        EXPECT_EQ(image.substr(8, 24), c.entries);
        EXPECT_EQ(image.substr(32),
                  fixedPart(1, 40, 0, 0, 0, 0, 0) + fixedPart(2, 40, 0, 0, 0, 1, 0));
    }
}

// Checks the far end of large records, where a wrong size estimate would cut or misplace data.
// Both table kinds are covered, as one takes its entries from the outputs and the other from the
// inputs.
TEST(FlowchartWriter, ModulesWithManyPortsDoNotOverrunTheImage) {
    TempDir dir;
    auto engine = makeEngine<ITopo>(2);
    std::vector<ImagePort> ports;
    // Values differ from port to port, so a shifted entry is noticed; the last port, j = 199, has
    // id 200, channel 201 and type 1.
    for (int j = 0; j < 200; ++j)
        ports.push_back({j + 1, j + 2, j % 3});
    const ModuleVec modules = {imageModule(1, 1, 0, 0, 1, ports, ports),
                               imageModule(2, 16, 0, 0, 2, ports, ports)};
    EXPECT_EQ(engine->writeFlowchart({}, modules), 0);
    const std::string image = readFile("flowchart.db");
    // Fixed part, 200 input ids, 200 output ids and 200 four-byte table entries: 1612 bytes, so
    // the whole image is 3256.
    const size_t record = 12 + 400 + 400 + 800;
    ASSERT_EQ(image.size(), 32 + 2 * record);
    // Last output id and last physical entry of the first record, last input id and last
    // physical entry of the second.
    EXPECT_EQ(image.substr(32 + 12 + 400 + 398, 2), le16(200));
    EXPECT_EQ(image.substr(32 + record - 4, 4), le16(201) + le16(199 % 3));
    EXPECT_EQ(image.substr(32 + record + 12 + 398, 2), le16(200));
    EXPECT_EQ(image.substr(image.size() - 4), le16(201) + le16(199 % 3));
    EXPECT_EQ(le32(crcOf(image)), image.substr(0, 4));
}

// With no modules the writer returns -1 before it touches the file, even though buffer counts were
// passed, and it logs nothing.
TEST(FlowchartWriter, EmptyModuleListLeavesAnExistingImageUntouched) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    writeFile("flowchart.db", "previous image");
    EXPECT_EQ(engine->writeFlowchart({1, 2, 3}, {}), -1);
    EXPECT_EQ(readFile("flowchart.db"), "previous image");
    EXPECT_TRUE(capture.lines().empty());
}

// The result is 0 in both cases, so callers can't learn from it that storing failed; the directory
// case shows up in the log alone. For the link, no message is expected.
TEST(FlowchartWriter, ReportsAnImageThatCannotBeStored) {
    struct Case {
        const char* name;
        void (*prepare)();
        std::vector<LogLine> expected;
        // Marks the case that relies on /dev/full, a device that fails writes as if the disk were
        // full; it is skipped on systems without it.
        bool needsDevFull;
    };
    // A link named like the image is replaced by it, never written through.
    const Case cases[] = {
        {"a directory stands in the way",
         [] { std::filesystem::create_directory("flowchart.db"); },
         {{1, 5, "open file flowchart.db fail.\n"}},
         false},
        {"a link to the full device",
         [] { std::filesystem::create_symlink("/dev/full", "flowchart.db"); },
         {},
         true},
    };
    for (const auto& c : cases) {
        if (c.needsDevFull && !std::filesystem::exists("/dev/full")) continue;
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        c.prepare();
        EXPECT_EQ(engine->writeFlowchart({1}, {imageModule(1, 40, 0, 0, 0, {}, {})}), 0) << c.name;
        EXPECT_EQ(capture.lines(), c.expected) << c.name;
    }
}
