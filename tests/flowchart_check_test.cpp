// SPDX-License-Identifier: MIT
// The flowchart check and DSP replay: CRC verification, the per-DSP replay lines, and
// images that are short, damaged or of another version.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Builds an image with the writer and returns its bytes.
std::string imageOf(ITopo& engine, const std::vector<int>& buffers, const ModuleVec& modules) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so can't
    // be used in a function that returns a string; after a failed write the read below still runs.
    EXPECT_EQ(engine.writeFlowchart(buffers, modules), 0);
    return readFile("flowchart.db");
}

// Stores an edited image with its CRC recomputed, so the check passes and the replay runs.
void storeSealed(std::string image) {
    // Images under four bytes have no room for the CRC field and are stored as they are, which the
    // "abc" style of case relies on.
    if (image.size() >= 4) {
        // The CRC covers the whole image with its own field counted as zero, so the field has to
        // be cleared before the sum is taken.
        std::memset(image.data(), 0, 4);
        const uint32_t crc = crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size());
        // Least significant byte first: a CRC of 0x510419DD is stored as DD 19 04 51.
        for (int i = 0; i < 4; ++i)
            image[i] = static_cast<char>(crc >> (8 * i));
    }
    writeFile("flowchart.db", image);
}

// Report lines carry 2 and 0 ahead of the text; the error lines in these tests carry 1 and a
// nonzero number, such as 11 for a CRC failure.
LogLine info(const std::string& text) {
    return {2, 0, text};
}

// Builds the four lines that close the replay of one DSP: the module and buffer counts, then one
// line per physical interface. Both arrays are indexed by interface type (0 TDM, 1 LP0, 2 LP1),
// and taking them by const reference lets callers pass a braced list such as {0, 7, 0}.
std::vector<LogLine> summary(int dsp, int modules, int buffers, const int (&in)[3],
                             const int (&out)[3]) {
    const char* names[] = {"TDM", "LP0", "LP1"};
    const std::string d = "DSP" + std::to_string(dsp);
    std::vector<LogLine> lines = {info(d + " modules num " + std::to_string(modules) +
                                       ", buffer num " + std::to_string(buffers) + ".\n")};
    for (int t = 0; t < 3; ++t)
        lines.push_back(info(d + " Phy[" + names[t] + "] InputNum " + std::to_string(in[t]) +
                             ", Output Num " + std::to_string(out[t]) + "\n"));
    return lines;
}

void append(std::vector<LogLine>& to, const std::vector<LogLine>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

const int kNone[3] = {0, 0, 0};

} // namespace

// The modules are listed out of DSP order on purpose: module 5 belongs to DSP 0 but follows those
// of DSP 1, so the expected lines show that each DSP picks its own records out of the whole image.
// A port is written as {buffer id, channel, interface type}.
TEST(FlowchartCheck, ReplaysEveryDspOfATwoDspImage) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    const ModuleVec modules = {
        imageModule(1, 1, 0, 0, 1, {}, {{5, 7, 1}, {0, 9, 1}}), // port 1 has no buffer: silent
        imageModule(2, 40, 0, 1, 0, {{5}}, {{6}}),
        imageModule(3, 16, 0, 1, 2, {{6, 4, 0}}, {}),
        imageModule(4, 16, 0, 1, 2, {{6, 2, 0}, {7, 3, 2}}, {}),
        imageModule(5, 40, 0, 0, 0, {}, {}),
    };
    imageOf(*engine, {3, 8}, modules);
    EXPECT_EQ(engine->simulateDsp(), 0);

    // The version line appears once for the image, not once per DSP. Module 1's silent second port
    // also leaves LP0 at 7 in the summary, although its channel value is 9.
    std::vector<LogLine> expected = {
        info("DSP data version 1.\n"),
        info("Module ID 1 type 1 rxnum 0 txnum 2 in DSP 0. \n"),
        info("DSP0 Set Module 1 input port0 from LP0 7.\n"),
        info("Module ID 5 type 40 rxnum 0 txnum 0 in DSP 0. \n"),
    };
    append(expected, summary(0, 2, 3, {0, 7, 0}, kNone));
    append(expected, {
                         info("Module ID 2 type 40 rxnum 1 txnum 1 in DSP 1. \n"),
                         info("Module ID 3 type 16 rxnum 1 txnum 0 in DSP 1. \n"),
                         info("DSP1 Set Module 3 output port0 to TDM 4.\n"),
                         info("Module ID 4 type 16 rxnum 2 txnum 0 in DSP 1. \n"),
                         info("DSP1 Set Module 4 output port0 to TDM 2.\n"),
                         info("DSP1 Set Module 4 output port1 to LP1 3.\n"),
                     });
    // TDM is 4 here: modules 3 and 4 use values 4 and 2, and the result is neither their sum, 6,
    // nor the last one seen, 2.
    append(expected, summary(1, 3, 8, kNone, {4, 0, 3}));
    EXPECT_EQ(capture.lines(), expected);
}

// The engine has three DSPs, but the sole module sits on DSP 0 and two buffer counts are given.
// DSP 1 therefore reports the 8 from the header with no modules, and DSP 2 reports 0 for both.
TEST(FlowchartCheck, ADspWithoutModulesReportsZeros) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(3);
    imageOf(*engine, {3, 8}, {imageModule(1, 40, 0, 0, 0, {}, {})});
    EXPECT_EQ(engine->simulateDsp(), 0);
    // Stops the test before end() - 8 could point ahead of the first line; eight is two summaries
    // of four lines.
    ASSERT_GE(capture.lines().size(), 8u);
    std::vector<LogLine> tail(capture.lines().end() - 8, capture.lines().end());
    std::vector<LogLine> expected = summary(1, 0, 8, kNone, kNone);
    append(expected, summary(2, 0, 0, kNone, kNone));
    EXPECT_EQ(tail, expected);
}

// Type 3 is the first value past LP1, and 400 is one that doesn't fit in a byte. Each bad port
// logs an error and adds nothing to the summary, while port 1 of module 1 is still handled, both
// modules are counted and the result stays 0.
TEST(FlowchartCheck, UnknownInterfaceTypeIsAnErrorButTheModuleCounts) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(1);
    imageOf(*engine, {2},
            {imageModule(1, 1, 0, 0, 1, {}, {{5, 7, 3}, {6, 2, 0}}),
             imageModule(2, 16, 0, 0, 2, {{5, 9, 400}}, {})});
    EXPECT_EQ(engine->simulateDsp(), 0);
    std::vector<LogLine> expected = {
        info("DSP data version 1.\n"),
        info("Module ID 1 type 1 rxnum 0 txnum 2 in DSP 0. \n"),
        {1, 12, "Module 1 input port0 data type error.\n"},
        info("DSP0 Set Module 1 input port1 from TDM 2.\n"),
        info("Module ID 2 type 16 rxnum 1 txnum 0 in DSP 0. \n"),
        {1, 12, "Module 2 output port0 data type error.\n"},
    };
    append(expected, summary(0, 2, 2, {2, 0, 0}, kNone));
    EXPECT_EQ(capture.lines(), expected);
}

TEST(FlowchartCheck, AnyChangedByteFailsTheCrc) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    const std::string image =
        imageOf(*engine, {3, 8}, {imageModule(1, 1, 0, 0, 1, {}, {{5, 7, 1}})});
    // Not even the version line may show up, which proves that the CRC is verified before the
    // header is interpreted.
    const std::vector<LogLine> crcOnly = {{1, 11, "CRC verify error.\n"}};
    // The loop starts at byte 0, so damage to the stored CRC itself is covered as well as damage
    // to the data it protects.
    for (size_t i = 0; i < image.size(); ++i) {
        std::string damaged = image;
        // XOR with a nonzero mask is sure to change the byte, whatever it held; overwriting with a
        // constant might leave it equal.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
        writeFile("flowchart.db", damaged);
        capturedLines().clear(); // only this round's lines
        EXPECT_EQ(engine->simulateDsp(), -1) << i;
        EXPECT_EQ(capture.lines(), crcOnly) << i;
    }
}

// An unsupported version is logged and then ignored with result 0, not treated as a failure.
// Version 1 with no DSPs gives the same single line, since there is nothing to replay.
TEST(FlowchartCheck, OnlyVersionOneIsReplayed) {
    struct Case {
        int version;
        int dspCount;
        size_t lines;
    };
    // Version 1 on one DSP: the version line, one module line and the four summary lines.
    const Case cases[] = {{0, 2, 1}, {2, 2, 1}, {255, 2, 1}, {1, 0, 1}, {1, 1, 1 + 1 + 4}};
    for (const auto& c : cases) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(c.dspCount);
        std::string image = imageOf(*engine, {3}, {imageModule(1, 40, 0, 0, 0, {}, {})});
        // Byte 7 of the header holds the version. The value 255 must come back as 255 in the log,
        // so the reader has to take the byte as unsigned.
        image[7] = static_cast<char>(c.version);
        // Without a new CRC the edited byte would fail verification, and the version would not be
        // looked at.
        storeSealed(image);
        EXPECT_EQ(engine->simulateDsp(), 0) << c.version;
        ASSERT_EQ(capture.lines().size(), c.lines) << c.version;
        EXPECT_EQ(capture.lines()[0],
                  info("DSP data version " + std::to_string(c.version) + ".\n"));
    }
}

// Separates files that can't be opened from files that open but are too short. The sealed cases
// have a correct CRC, so the size alone decides: 7 + 1 + 23 = 31 bytes is rejected and 7 + 1 + 24
// = 32, a full header, is accepted. With a module count of zero that header yields the version
// line and no DSP summaries.
TEST(FlowchartCheck, MissingUnreadableAndShortFiles) {
    struct Case {
        const char* name;
        void (*prepare)();
        int result;
        std::vector<LogLine> lines;
    };
    const LogLine openFail{1, 5, "DSP open file 'flowchart.dat' fail.\n"};
    const LogLine crcFail{1, 11, "CRC verify error.\n"};
    const Case cases[] = {
        {"missing", [] {}, -1, {openFail}},
        {"a directory", [] { std::filesystem::create_directory("flowchart.db"); }, -1, {openFail}},
        {"empty", [] { writeFile("flowchart.db", ""); }, -1, {crcFail}},
        {"shorter than the CRC", [] { writeFile("flowchart.db", "abc"); }, -1, {crcFail}},
        {"only a CRC", [] { storeSealed(std::string(4, '\0')); }, -1, {crcFail}},
        {"shorter than the header",
         [] { storeSealed(std::string(7, '\0') + '\1' + std::string(23, '\0')); },
         -1,
         {crcFail}},
        {"the header alone",
         [] { storeSealed(std::string(7, '\0') + '\1' + std::string(24, '\0')); },
         0,
         {info("DSP data version 1.\n")}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        // The file name is relative, so this has to come after the temporary directory is set up
        // and before the replay reads it.
        c.prepare();
        EXPECT_EQ(engine->simulateDsp(), c.result) << c.name;
        EXPECT_EQ(capture.lines(), c.lines) << c.name;
    }
}

TEST(FlowchartCheck, DamagedRecordsAreNotReadPastTheEnd) {
    // Two records on DSP 0: 16 bytes (ordinary, one port a side) and 18 bytes (physical
    // input on TDM channel 4); the image is 66 bytes.
    struct Case {
        const char* name;
        std::string (*damage)(std::string);
        // Number of modules the summary must still count; a record that doesn't fit, and whatever
        // follows it, is left out.
        int modules;
        bool secondReported;
    };
    const Case cases[] = {
        {"cut inside the last record's table",
         [](std::string s) { return s.substr(0, s.size() - 2); }, 1, false},
        {"cut inside the last record's fixed part",
         [](std::string s) { return s.substr(0, 32 + 16 + 5); }, 1, false},
        {"trailing bytes after the last record", [](std::string s) { return s + "xyz"; }, 2, true},
        {"a port count running past the end",
         [](std::string s) {
             // Input count of the first record. With 200 inputs it would need 12 + 400 + 2 = 414
             // bytes where 34 remain, so neither record is reported.
             s[32 + 8] = static_cast<char>(200);
             return s;
         },
         0, false},
        {"a physical kind adding a table past the end",
         [](std::string s) {
             // Kind 2 gives the second record a table with one entry per input; with 30 inputs it
             // needs 12 + 60 + 2 + 120 = 194 bytes instead of the 18 left.
             s[32 + 16 + 11] = 2;
             s[32 + 16 + 8] = 30;
             return s;
         },
         1, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LogCapture capture;
        auto engine = makeEngine<ITopo>(1);
        const std::string image = imageOf(*engine, {5},
                                          {imageModule(1, 40, 0, 0, 0, {{1}}, {{2}}),
                                           imageModule(2, 1, 0, 0, 1, {}, {{3, 4, 0}})});
        // The offsets used by the damage functions hold for this exact layout: header to byte 31,
        // records at 32 and 48.
        ASSERT_EQ(image.size(), 66u);
        storeSealed(c.damage(image));
        capturedLines().clear();
        // Damaged records don't change the result; the log is where they show.
        EXPECT_EQ(engine->simulateDsp(), 0) << c.name;

        std::vector<LogLine> expected = {info("DSP data version 1.\n")};
        if (c.modules >= 1)
            expected.push_back(info("Module ID 1 type 40 rxnum 1 txnum 1 in DSP 0. \n"));
        if (c.secondReported) {
            expected.push_back(info("Module ID 2 type 1 rxnum 0 txnum 1 in DSP 0. \n"));
            expected.push_back(info("DSP0 Set Module 2 input port0 from TDM 4.\n"));
        }
        // Expected in all five cases, trailing bytes included, and ahead of the summary, which is
        // printed regardless.
        expected.push_back(info("check flowchart some error!\n"));
        const int tdmIn = c.secondReported ? 4 : 0;
        append(expected, summary(0, c.modules, 5, {tdmIn, 0, 0}, kNone));
        EXPECT_EQ(capture.lines(), expected) << c.name;
    }
}

// Calls the replay of one DSP directly, without the file, CRC and version steps, so no version
// line is expected.
TEST(FlowchartCheck, ReplayGuardsItsInputs) {
    TempDir dir;
    LogCapture capture;
    auto engine = makeEngine<ITopo>(2);
    std::vector<int> buffers;
    for (int i = 1; i <= 12; ++i)
        buffers.push_back(i * 10);
    const std::string s =
        imageOf(*engine, buffers,
                {imageModule(1, 40, 0, 11, 0, {}, {}), imageModule(2, 40, 0, 12, 0, {}, {})});
    // Points into s, which must stay alive and unchanged for the calls below.
    const auto* image = reinterpret_cast<const uint8_t*>(s.data());

    EXPECT_EQ(engine->replayDsp(0, nullptr, 100), -1);
    // A bare 32-byte header is refused here, although replaying such a file through simulateDsp
    // gives 0.
    EXPECT_EQ(engine->replayDsp(0, image, 32), -1);
    EXPECT_TRUE(capture.lines().empty());

    // The last DSP with a buffer count, and one beyond the header's twelve entries.
    EXPECT_EQ(engine->replayDsp(11, image, static_cast<unsigned>(s.size())), 0);
    // The module on DSP 12 is found and counted, but its buffer count is reported as 0 because the
    // header's entries end at index 11.
    EXPECT_EQ(engine->replayDsp(12, image, static_cast<unsigned>(s.size())), 0);
    EXPECT_EQ(engine->replayDsp(300, image, static_cast<unsigned>(s.size())), 0);
    std::vector<LogLine> expected = {info("Module ID 1 type 40 rxnum 0 txnum 0 in DSP 11. \n")};
    append(expected, summary(11, 1, 120, kNone, kNone));
    expected.push_back(info("Module ID 2 type 40 rxnum 0 txnum 0 in DSP 12. \n"));
    append(expected, summary(12, 1, 0, kNone, kNone));
    append(expected, summary(300, 0, 0, kNone, kNone));
    EXPECT_EQ(capture.lines(), expected);
}
