// SPDX-License-Identifier: MIT
// The engine object: the log, the two file-level steps and the driver's frame.
#include <gtest/gtest.h>

#include "corvel.h"
#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Keeps the lines equal to a wanted one, in the order they were logged. Comparing the result with
// the wanted list therefore checks presence, order and number while ignoring unrelated lines.
std::vector<std::string> linesMatching(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        for (const auto& w : wanted) {
            if (l == w) out.push_back(l);
        }
    }
    return out;
}
} // namespace

TEST(EngineLog, GoesToCallbackAndFileWithoutAddedLineEnds) {
    TempDir dir;
    LogCapture capture;
    {
        // The inner scope destroys the engine, so that the log is complete on disk before it is
        // read.
        ITopo engine;
        // Logged before a callback is set, so this line reaches the file alone. It has no line end
        // of its own, which is why the next one follows directly as "first 1second x.".
        engine.log(2, 0, "first %d", 1);
        engine.setLogCallback(capture.callback());
        engine.log(1, 5, "second %s.\n", "x");
    }
    EXPECT_EQ(readFile("dsplog.txt"), std::string("first 1second x.") + kLogLineEnd);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], (LogLine{1, 5, "second x.\n"}));
}

TEST(EngineLog, LongLinesAreCutAt255Characters) {
    TempDir dir;
    LogCapture capture;
    const std::string id(1000, 'm');
    {
        ITopo engine;
        engine.setLogCallback(capture.callback());
        engine.log(1, 3, "module %s unfound.\n", id.c_str());
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    // The limit applies to the formatted text: "module " takes 7 characters, 248 of the 1000 m's
    // fill the rest, and the tail with its line end is lost. The file gets the same cut text.
    EXPECT_EQ(capture.lines()[0].text.size(), 255u);
    EXPECT_EQ(readLog().size(), 255u);
}

TEST(EngineLog, WithoutALogFileLinesStillReachTheCallback) {
    TempDir dir;
    std::filesystem::create_directory("dsplog.txt"); // cannot be opened as a file
    LogCapture capture;
    // Created after the directory has taken the name, so the log cannot be opened at whatever
    // moment the engine tries.
    ITopo engine;
    engine.setLogCallback(capture.callback());
    engine.log(2, 0, "x\n");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"x\n"});
}

TEST(EngineSettings, SettersStoreAtTheMembersWidths) {
    TempDir dir;
    ITopo engine;
    EXPECT_EQ(engine.getDspCount(), 0);
    EXPECT_EQ(engine.getType1ChannelsPerTag(), 4);
    engine.setDspConfig(3, true);
    // 256 would turn into 0 in eight bits; reading it back whole shows that this member is wider
    // than the channels-per-tag ones.
    engine.setChannelConfig(256, true);
    engine.setChannelsPerTag(8, 260);
    EXPECT_EQ(engine.getDspCount(), 3);
    EXPECT_TRUE(engine.getAecOnLastDsp());
    EXPECT_EQ(engine.getExtChannelNum(), 256);
    EXPECT_TRUE(engine.getSharedBufferIds());
    EXPECT_EQ(engine.getType1ChannelsPerTag(), 8);
    EXPECT_EQ(engine.getType16ChannelsPerTag(), 4); // 260 in 8 bits
}

TEST(AnalyseFile, ReportsUnreadableInputAndUnwritableOutput) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine();
    writeFile("empty.json", "");
    writeFile("ok.json", R"({"contents":{"version":2}})");
    EXPECT_EQ(engine->analyseFile("missing.json", "out.json"), -1);
    EXPECT_EQ(engine->analyseFile("empty.json", "out.json"), -1);
    // Input that cannot be read ends the call before the output is touched, so no empty out.json
    // appears.
    EXPECT_FALSE(std::filesystem::exists("out.json"));
    EXPECT_EQ(engine->analyseFile("ok.json", "no/such/dir/out.json"), -1);
    // The code separates the causes: 5 for a file that cannot be opened, 6 for one without
    // content. The version line precedes the third failure because the document is read before the
    // output is opened.
    std::vector<LogLine> expected = {
        {1, 5, "open file missing.json fail.\n"},
        {1, 6, "read file empty.json empty.\n"},
        {2, 0, "Topo version 2.\n"},
        {1, 5, "open file no/such/dir/out.json fail.\n"},
    };
    // The device exists on some platforms only, so its two lines are added to the expectation just
    // where the call is made.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(engine->analyseFile("ok.json", "/dev/full"), -1);
        expected.push_back({2, 0, "Topo version 2.\n"});
        // A device is not a file the analysed topology may replace.
        expected.push_back({1, 5, "open file /dev/full fail.\n"});
    }
    EXPECT_EQ(capture.lines(), expected);
}

TEST(AnalyseFile, EmptyDocumentIsWrittenBackWithOnlyTheVersionLine) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine();
    writeFile("in.json", R"({"contents":{"ipaddr":"a","version":7,"list_topo":[]}})");
    EXPECT_EQ(engine->analyseFile("in.json", "out.json"), 0);
    // An empty list is written as null, the same as an absent one, and the call still counts as a
    // success.
    EXPECT_EQ(readFile("out.json"), R"({"contents":{"ipaddr":"a","version":7,"list_topo":null}})");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Topo version 7.\n"});
}

TEST(AnalyseFile, OnlyTheFirstTopologyIsAnalysed) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine();
    // Written with every key in table order, so that its text can be compared unchanged after the
    // round trip. dsp_index 5 and the three buffer counts would show any work done on it.
    const std::string second =
        R"({"id":"b","buffer_num":[1,2,3],"list_module":[{"id":"m","token":"","match_module_id":"",)"
        R"("standalone":0,"nid":0,"level_num":0,"type":3,"tag_id":0,"interface_type":0,)"
        R"("rx_num":0,"tx_num":0,"dsp_index":5,"list_port_rx":null,"list_port_tx":null}],)"
        R"("list_route":null})";
    writeFile("in.json", R"({"contents":{"list_topo":[{"id":"a","buffer_num":[)" +
                             std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20") +
                             R"(]},)" + second + "]}}");
    EXPECT_EQ(engine->analyseFile("in.json", "out.json"), 0);
    TopologyDocument out;
    ASSERT_TRUE(out.fromJson(readFile("out.json")));
    ASSERT_EQ(out.contents.list_topo.vec.size(), 2u);
    // The first topology came in with 20 counts and leaves with 12, while the second keeps its 3.
    EXPECT_EQ(out.contents.list_topo.vec[0]->buffer_num.vec.size(), 12u);
    EXPECT_EQ(out.contents.list_topo.vec[1]->toString(), second);
    // The steps of the driver in the order they must run; other lines in between are filtered out.
    const std::vector<std::string> driver = {"resort module...\n", "alloc resource...\n",
                                             "add dummy...\n"};
    EXPECT_EQ(linesMatching(capture.texts(), driver), driver);
}

TEST(AnalyseFile, BufferCountsAreResizedToTwelve) {
    TempDir dir;
    auto engine = makeEngine();
    // buffer_num is absent here, so the list has to grow from nothing to twelve zeros, the
    // opposite of cutting a longer one.
    writeFile("in.json", R"({"contents":{"list_topo":[{"id":"a"}]}})");
    EXPECT_EQ(engine->analyseFile("in.json", "out.json"), 0);
    TopologyDocument out;
    out.fromJson(readFile("out.json"));
    EXPECT_EQ(out.contents.list_topo.vec.at(0)->buffer_num.vec, std::vector<int>(12, 0));
}

TEST(GenerateFlowchart, NeedsATopologyToWrite) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine();
    // Valid JSON without a topology: the file opens, so the failure is code 6 and not the 5 of a
    // missing file.
    writeFile("out.json", R"({"contents":{"version":1}})");
    EXPECT_EQ(engine->generateFlowchart("out.json"), -1);
    EXPECT_EQ(engine->generateFlowchart("missing.json"), -1);
    const std::vector<LogLine> expected = {{1, 6, "no topology in out.json.\n"},
                                           {1, 5, "open file missing.json fail.\n"}};
    EXPECT_EQ(capture.lines(), expected);
    EXPECT_FALSE(std::filesystem::exists("flowchart.db"));
}

// The image holds one record per module of the analysed file's first topology, in its order,
// with the fields the writer takes from it, and a CRC over the whole image.
void expectImageOf(const std::string& analysed, const std::string& image) {
    using namespace flowchart_image;
    TopologyDocument doc;
    ASSERT_TRUE(doc.fromJson(analysed));
    ASSERT_FALSE(doc.contents.list_topo.vec.empty());
    const jTopo& topo = *doc.contents.list_topo.vec.front();
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    // The checksum lies in the first four bytes of the data it covers, so it is computed with
    // those bytes set to zero. The copy leaves the image itself intact.
    std::string zeroed = image;
    std::fill(zeroed.begin(), zeroed.begin() + 4, '\0');
    EXPECT_EQ(getU32(bytes), crc32(reinterpret_cast<const uint8_t*>(zeroed.data()), zeroed.size()));
    EXPECT_EQ(getU16(bytes + kModuleCountOffset), topo.list_module.vec.size() & 0xffff);
    for (unsigned i = 0; i < kBufferCountEntries; ++i) {
        EXPECT_EQ(getU16(bytes + kBufferCountOffset + 2 * i),
                  static_cast<uint16_t>(topo.buffer_num.vec.at(i)));
    }
    // Records vary in length, so the position of one is known only after walking all those before
    // it.
    size_t p = kHeaderSize;
    for (const auto& m : topo.list_module.vec) {
        ASSERT_LE(p + kRecordFixedSize, image.size()) << m->id;
        EXPECT_EQ(getU32(bytes + p), static_cast<uint32_t>(m->nid)) << m->id;
        EXPECT_EQ(getU16(bytes + p + 4), static_cast<uint16_t>(m->type)) << m->id;
        EXPECT_EQ(bytes[p + 10], static_cast<uint8_t>(m->dsp_index)) << m->id;
        EXPECT_EQ(bytes[p + 11], static_cast<uint8_t>(m->interface_type)) << m->id;
        // The counts are taken from the image, not the document, because they determine the layout
        // of the rest of the record.
        const unsigned rx = bytes[p + 8], tx = bytes[p + 9], kind = bytes[p + 11];
        EXPECT_EQ(rx, static_cast<unsigned>(m->rx_num & 0xff)) << m->id;
        EXPECT_EQ(tx, static_cast<unsigned>(m->tx_num & 0xff)) << m->id;
        for (unsigned j = 0; kind != kPhysicalOutput && j < tx && j < m->list_port_tx.vec.size();
             ++j) {
            // Output buffer ids follow two bytes per input after the 12 fixed bytes. With 2
            // inputs, output 1 is at 12 + 4 + 2 = 18. Records of kind kPhysicalOutput are left out
            // of this comparison.
            EXPECT_EQ(getU16(bytes + p + 12 + 2 * rx + 2 * j),
                      static_cast<uint16_t>(m->list_port_tx.vec[j]->bid))
                << m->id << " output " << j;
        }
        p += recordLength(rx, tx, kind);
    }
    // Ending exactly at the end proves that there are no extra bytes and that each length matched.
    EXPECT_EQ(p, image.size());
}

TEST(GenerateFlowchart, TheWrittenDocumentGivesTheImageTheFileGives) {
    struct Case {
        int product;
        const char* topology;
    };
    // Some topologies recur under several products, since the product is passed to the call as
    // well.
    const Case cases[] = {
        {14, "two_dsp.json"},        {23, "three_dsp.json"},      {24, "three_dsp.json"},
        {20, "echo_canceller.json"}, {27, "echo_reference.json"}, {19, "two_dsp.json"},
        {26, "echo_reference.json"}, {50, "echo_reference.json"}, {51, "echo_reference.json"},
        {52, "echo_reference.json"}, {21, "two_dsp.json"}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string examples = CORVEL_EXAMPLES;
        ASSERT_EQ(corvel(c.product, 1, nullptr, (examples + "/" + c.topology).c_str(),
                         (examples + "/catalogue.json").c_str(), "out.json"),
                  0);
        const std::string fromDocument = readFile("flowchart.db");
        ASSERT_GT(fromDocument.size(), 32u) << c.topology;
        expectImageOf(readFile("out.json"), fromDocument);
        // Removed so that the second read cannot pick up the image of the first run.
        std::filesystem::remove("flowchart.db");
        {
            ITopo fresh; // no document of its own: it parses the file
            EXPECT_EQ(fresh.generateFlowchart("out.json"), 0);
        }
        EXPECT_EQ(readFile("flowchart.db"), fromDocument) << c.product << " " << c.topology;
    }
}

TEST(GenerateFlowchart, AFileChangedAfterTheWriteIsReadAsItStands) {
    TempDir dir;
    auto engine = makeEngine();
    writeFile("in.json", R"({"contents":{"list_topo":[{"list_module":[{"id":"a","nid":1}]}]}})");
    ASSERT_EQ(engine->analyseFile("in.json", "out.json"), 0);
    // The engine still holds the document it wrote, with one module of its own. The image must
    // come from the new text, which has two.
    writeFile("out.json", R"({"contents":{"list_topo":[{"list_module":[{"id":"b","nid":7},)"
                          R"({"id":"c","nid":8}]}]}})");
    EXPECT_EQ(engine->generateFlowchart("out.json"), 0);
    const std::string image = readFile("flowchart.db");
    // A header of 32 bytes and two records of 12, as neither module has ports: they start at 32
    // and 44. Each begins with nid, lowest byte first.
    ASSERT_EQ(image.size(), 32u + 2 * 12u);
    EXPECT_EQ(static_cast<unsigned char>(image[32]), 7);
    EXPECT_EQ(static_cast<unsigned char>(image[44]), 8);

    // A change that keeps the length is seen as well.
    writeFile("in.json",
              R"({"contents":{"list_topo":[{"list_module":[)"
              R"({"id":"a","type":1,"list_port_tx":[{"list_next_port":[{"m_id":"b"}]}]},)"
              R"({"id":"b","type":30,"list_port_rx":[{}]}]}]}})");
    ASSERT_EQ(engine->analyseFile("in.json", "out.json"), 0);
    std::string text = readFile("out.json");
    const size_t at = text.find("\"nid\":1");
    ASSERT_NE(at, std::string::npos);
    // The text "nid": is 6 characters long, so this replaces the digit after it. One digit for
    // another keeps the file's length, so comparing sizes alone would not reveal the change.
    text[at + 6] = '9';
    writeFile("out.json", text);
    EXPECT_EQ(engine->generateFlowchart("out.json"), 0);
    EXPECT_EQ(static_cast<unsigned char>(readFile("flowchart.db")[32]), 9);
}
